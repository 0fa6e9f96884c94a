/*
 * Fills an empty registry inside one SQLite transaction: organisations and their branches, then
 * patients in Reg, three RegStat snapshots computed from Reg, the version option and diagnoses,
 * and last the user accounts with their organisation links. Every generated value comes from one
 * Random seeded from options.seed and is drawn in a fixed order, so the same seed, patient count
 * and date give the same rows. Rows go through prepared statements wrapped by Inserter, and
 * batches of SQL go through exec. Success is shown by a non-empty list of log-ons, each saying
 * whether it is meant to be accepted; on failure the list is empty and error holds the SQLite
 * message.
 */
#include "DemoData.h"

#include "platform/rest/Protocol.h"

#include <sqlite3.h>

#include <array>
#include <cstdio>

namespace talir::server {

namespace {

// Deterministic generator: each next() adds a fixed increment to the state and scrambles the sum
// with xor-shifts and multiplications, so a seed fixes the whole sequence.
class Random {
public:
    explicit Random(quint64 seed) : m_state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    quint64 next()
    {
        quint64 z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in 0..n-1 by taking the remainder; n must be positive, because n of 0 divides by
    // zero.
    int below(int n) { return int(next() % quint64(n)); }
    // Keeps the top 53 bits of a draw and scales them by 2^53, giving a double in [0, 1) that
    // never reaches 1.
    double unit() { return double(next() >> 11) / double(1ull << 53); }
    bool chance(double p) { return unit() < p; }
    // Returns any element of the array with the same chance; N is the array's compile-time size.
    template <typename T, std::size_t N> const T& pick(const std::array<T, N>& a)
    {
        return a[std::size_t(below(N))];
    }

private:
    quint64 m_state;
};

// weight is the organisation's share of the patients, and the six weights add up to 1.00; branches
// is how many branch rows it gets, numbered from 1.
struct Organisation {
    const char* code;
    const char* name;
    double weight;
    int branches;
};

const std::array<Organisation, 6> kOrganisations = {{
    {"440101", "ОГБУЗ «Городская больница г. Костромы»", 0.20, 5},
    {"440103", "ОГБУЗ «Окружная больница Костромского округа № 1»", 0.19, 4},
    {"440107", "ОГБУЗ «Городская поликлиника № 6 г. Костромы»", 0.18, 3},
    {"440201", "ОГБУЗ «Буйская центральная районная больница»", 0.16, 3},
    {"440301", "ОГБУЗ «Галичская окружная больница»", 0.14, 2},
    {"440401", "ОГБУЗ «Нерехтская центральная районная больница»", 0.13, 2},
}};

const std::array<const char*, 40> kSurnames = {
    "Иванов",  "Смирнов", "Кузнецов", "Попов",       "Васильев", "Петров",    "Соколов", "Михайлов",
    "Новиков", "Фёдоров", "Морозов",  "Волков",      "Алексеев", "Лебедев",   "Семёнов", "Егоров",
    "Павлов",  "Козлов",  "Степанов", "Николаев",    "Орлов",    "Андреев",   "Макаров", "Никитин",
    "Захаров", "Зайцев",  "Соловьёв", "Борисов",     "Яковлев",  "Григорьев", "Романов", "Воробьёв",
    "Сергеев", "Кузьмин", "Фролов",   "Александров", "Дмитриев", "Королёв",   "Гусев",   "Киселёв"};
// Surnames ending in "ский", used for about one patient in ten; their female form goes through the
// "ий" rule of femaleSurname.
const std::array<const char*, 6> kSurnamesSky = {"Вишневский", "Покровский",     "Успенский",
                                                 "Троицкий",   "Преображенский", "Вознесенский"};
const std::array<const char*, 24> kMaleNames = {
    "Александр", "Сергей",  "Дмитрий",    "Андрей",  "Алексей",  "Иван",     "Михаил", "Николай",
    "Владимир",  "Евгений", "Юрий",       "Виктор",  "Игорь",    "Олег",     "Павел",  "Максим",
    "Артём",     "Роман",   "Константин", "Василий", "Геннадий", "Анатолий", "Борис",  "Валерий"};
const std::array<const char*, 24> kFemaleNames = {
    "Елена",     "Ольга",     "Татьяна", "Наталья", "Ирина",   "Светлана",  "Мария", "Анна",
    "Екатерина", "Людмила",   "Галина",  "Марина",  "Надежда", "Валентина", "Нина",  "Любовь",
    "Юлия",      "Анастасия", "Вера",    "Лариса",  "Зинаида", "Тамара",    "Дарья", "Ксения"};
// Fathers' names and the two patronymic forms.
struct Patronymic {
    const char* male;
    const char* female;
};
const std::array<Patronymic, 18> kPatronymics = {{{"Александрович", "Александровна"},
                                                  {"Сергеевич", "Сергеевна"},
                                                  {"Дмитриевич", "Дмитриевна"},
                                                  {"Андреевич", "Андреевна"},
                                                  {"Алексеевич", "Алексеевна"},
                                                  {"Иванович", "Ивановна"},
                                                  {"Михайлович", "Михайловна"},
                                                  {"Николаевич", "Николаевна"},
                                                  {"Владимирович", "Владимировна"},
                                                  {"Евгеньевич", "Евгеньевна"},
                                                  {"Юрьевич", "Юрьевна"},
                                                  {"Викторович", "Викторовна"},
                                                  {"Игоревич", "Игоревна"},
                                                  {"Олегович", "Олеговна"},
                                                  {"Павлович", "Павловна"},
                                                  {"Петрович", "Петровна"},
                                                  {"Васильевич", "Васильевна"},
                                                  {"Борисович", "Борисовна"}}};
const std::array<const char*, 16> kStreets = {
    "ул. Советская",   "ул. Ленина",          "ул. Мира",           "пр-т Текстильщиков",
    "ул. Шагова",      "ул. Ивановская",      "ул. Симановского",   "ул. Островского",
    "ул. Юбилейная",   "ул. Северной Правды", "мкр. Давыдовский-2", "ул. Профсоюзная",
    "ул. Калиновская", "ул. Титова",          "ул. Полянская",      "ул. Галичская"};
// Kostroma appears twice among six towns, so a third of the addresses fall there.
const std::array<const char*, 6> kTowns = {"г. Кострома", "г. Кострома", "г. Буй",
                                           "г. Галич",    "г. Нерехта",  "п. Караваево"};

// Share of patients in each group column (in the column order of Reg), before the age factor.
const std::array<double, 16> kGroupShare = {0.22, 0.04, 0.02, 0.08, 0.06, 0.03, 0.07, 0.05,
                                            0.01, 0.02, 0.02, 0.03, 0.05, 0.02, 0.10, 0.05};
// Same order as kGroupShare: index g gives the column name here and its base share there, and its
// value is bound to parameter 14 + g.
const std::array<const char*, 16> kGroupColumns = {
    "AG",       "NovoObr",  "BolKrOr",  "BolEnSis", "BolOrPsh", "BolKozhi", "BolKMSST", "BolMochS",
    "VrAnPorR", "SimtPNOS", "TravmOtr", "FactZdCh", "BolGlaza", "BolUhaSO", "BolSisKr", "BolOrgDh"};

// Builds the female form: an ending "ий" becomes "ая" ("Вишневский" gives "Вишневская"), and any
// other surname gets "а" ("Иванов" gives "Иванова").
QByteArray femaleSurname(const QString& male)
{
    if (male.endsWith(u"ий"))
        return QString(male.chopped(2) + QStringLiteral("ая")).toUtf8();
    return QString(male + u'а').toUtf8();
}

// n random decimal digits; a leading zero is allowed, so the text keeps exactly n characters.
QByteArray digits(Random& rnd, int n)
{
    QByteArray s(n, '0');
    for (int i = 0; i < n; ++i)
        s[i] = char('0' + rnd.below(10));
    return s;
}

// Two 64-bit draws, each zero-padded to 16 hex digits, give 32 digits, which are then laid out in
// the version-4 UUID form.
QByteArray guid(Random& rnd)
{
    QByteArray hex = QByteArray::number(rnd.next(), 16).rightJustified(16, '0') +
                     QByteArray::number(rnd.next(), 16).rightJustified(16, '0');
    // Position 12 begins the third group and holds the version digit; position 16 begins the
    // fourth group and takes one of 8, 9, A or B.
    hex[12] = '4';
    hex[16] = "89AB"[rnd.below(4)];
    hex = hex.toUpper();
    return hex.left(8) + '-' + hex.mid(8, 4) + '-' + hex.mid(12, 4) + '-' + hex.mid(16, 4) + '-' +
           hex.mid(20, 12);
}

// Wraps one prepared statement that is reused for many rows; parameters are numbered from 1, as in
// the ?N placeholders of its SQL.
class Inserter {
public:
    // When preparing fails, m_stmt stays null and ok() reports it.
    Inserter(sqlite3* db, const char* sql) : m_db(db) { sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr); }
    ~Inserter() { sqlite3_finalize(m_stmt); }
    bool ok() const { return m_stmt != nullptr; }
    void text(int i, const QByteArray& v)
    {
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so a temporary QByteArray may be passed
        // and destroyed right after the call.
        sqlite3_bind_text(m_stmt, i, v.constData(), int(v.size()), SQLITE_TRANSIENT);
    }
    void integer(int i, qint64 v) { sqlite3_bind_int64(m_stmt, i, v); }
    // Runs one row, then resets the statement and clears every binding, so the next row starts
    // with all parameters NULL and nothing carries over from the row before.
    bool run()
    {
        const bool done = sqlite3_step(m_stmt) == SQLITE_DONE;
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
        return done;
    }
    // Row id of the connection's latest insert, from whichever table it went into, so it must be
    // read straight after the run() it belongs to.
    qint64 lastId() const { return sqlite3_last_insert_rowid(m_db); }

private:
    sqlite3* m_db;
    sqlite3_stmt* m_stmt = nullptr;
};

// Runs one or more SQL statements; on failure it puts SQLite's message into error, or "sqlite"
// when there is none, and frees that message.
bool exec(sqlite3* db, const QByteArray& sql, QString& error)
{
    char* err = nullptr;
    if (sqlite3_exec(db, sql.constData(), nullptr, nullptr, &err) == SQLITE_OK)
        return true;
    error = QString::fromUtf8(err ? err : "sqlite");
    sqlite3_free(err);
    return false;
}

} // namespace

QList<DemoLogon> createDemoRegistry(RegistryStore& store, const DemoOptions& options, QString& error)
{
    QList<DemoLogon> logons;
    Connection* conn = store.acquire();
    sqlite3* db = RegistryStore::handle(conn);
    if (!db) {
        error = store.errorText();
        return logons;
    }
    // Gives the connection back to the store on every return below, early ones included.
    struct Release {
        RegistryStore& s;
        Connection* c;
        ~Release() { s.release(c); }
    } release{store, conn};

    // The index on Reg is dropped before the bulk insert and created again just before COMMIT.
    if (!exec(db, "PRAGMA synchronous=OFF; BEGIN; DROP INDEX IF EXISTS IndexRegTFOMSCode;", error))
        return logons;
    Random rnd(options.seed);
    const QByteArray today = options.today.toString(Qt::ISODate).toUtf8();

    // Organisations and their branches.
    Inserter mo(db, "INSERT INTO MO(TFOMSCode, Name, DateB, DateE) VALUES(?1, ?2, '2015-01-01', '')");
    // Every branch gets a code, stored as text, and a name: branch 1 is the main unit and the
    // others "Поликлиника № b".
    Inserter branch(db, "INSERT INTO Branch(TFOMSCode, BranchCode, Name, DateB, DateE) VALUES(?1, ?2, ?3, "
                        "'2015-01-01', '')");
    std::vector<qint64> moIds;
    std::vector<std::vector<QByteArray>> branchCodes;
    for (std::size_t i = 0; i < kOrganisations.size(); ++i) {
        const Organisation& o = kOrganisations[i];
        mo.text(1, o.code);
        mo.text(2, o.name);
        if (!mo.run()) {
            error = QString::fromUtf8(sqlite3_errmsg(db));
            return logons;
        }
        moIds.push_back(mo.lastId());
        std::vector<QByteArray> codes;
        for (int b = 1; b <= o.branches; ++b) {
            // One branch code keeps a leading zero, as some registries write them.
            const QByteArray code = (i == 0 && b == 1) ? QByteArray("01") : QByteArray::number(b);
            branch.text(1, o.code);
            branch.text(2, code);
            branch.text(3, QString(b == 1 ? QStringLiteral("Головное подразделение")
                                          : QStringLiteral("Поликлиника № %1").arg(b))
                               .toUtf8());
            branch.run();
            // branchCodes[i] lists organisation i's codes in insertion order, for picking a
            // patient's branch below.
            codes.push_back(code);
        }
        branchCodes.push_back(codes);
    }

    // Patients.
    QByteArray regSql =
        "INSERT INTO Reg(PatientId, TFOMSCode, BranchCode, StateNumber, SNILS, PolicyOmsNumber, "
        "LastName, FirstName, FatherName, Sex, Birthday, Address, Phone";
    // The insert names 13 fixed columns and then the 16 group columns, with placeholders ?1 to
    // ?29, so AG is ?14 and BolOrgDh is ?29.
    for (const char* g : kGroupColumns)
        regSql += QByteArray(", ") + g;
    regSql += ") VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13";
    for (int i = 0; i < 16; ++i)
        regSql += ",?" + QByteArray::number(14 + i);
    regSql += ')';
    Inserter reg(db, regSql.constData());
    if (!reg.ok()) {
        error = QString::fromUtf8(sqlite3_errmsg(db));
        return logons;
    }
    // Running sums of the weights: 0.20, 0.39, 0.57, 0.73, 0.87, 1.00.
    std::vector<double> cumulative;
    double sum = 0;
    for (const Organisation& o : kOrganisations)
        cumulative.push_back(sum += o.weight);
    const QDate epoch = options.today;
    for (int p = 0; p < options.patients; ++p) {
        // Patients come organisation by organisation, as registries are loaded, so each
        // organisation's rows lie together in the file.
        const double u = (double(p) + 0.5) / double(std::max(1, options.patients)) * sum;
        // Picks the first organisation whose running sum reaches u. With 30000 patients, p = 5999
        // gives u of about 0.19998 and organisation 0, while p = 6000 gives about 0.20002 and
        // organisation 1, so organisation 0 gets the first 6000 rows.
        std::size_t org = 0;
        while (org + 1 < cumulative.size() && u > cumulative[org])
            ++org;
        const auto& codes = branchCodes[org];
        const bool male = rnd.chance(0.46);
        // Two terms skewed towards low values: a product of two uniforms times 60 plus a uniform
        // times 45, which stays below 105, so the cap at 99 can take effect.
        const int age = std::min(99, int(rnd.unit() * rnd.unit() * 60 + rnd.unit() * 45));
        // The birthday lies 0 to 364 days before the date exactly age years back from
        // options.today.
        const QDate birthday = epoch.addYears(-age).addDays(-rnd.below(365));
        QString surname = QString::fromUtf8(rnd.chance(0.1) ? rnd.pick(kSurnamesSky) : rnd.pick(kSurnames));
        if (surname.endsWith(u"ский"))
            surname = surname.chopped(2) + QStringLiteral("ий");
        const QByteArray last = male ? surname.toUtf8() : femaleSurname(surname);
        const Patronymic& pat = rnd.pick(kPatronymics);
        reg.text(1, guid(rnd));
        reg.text(2, kOrganisations[org].code);
        reg.text(3, codes[std::size_t(rnd.below(int(codes.size())))]);
        // The state number is drawn from 1 to 20.
        reg.integer(4, 1 + rnd.below(20));
        const QByteArray snils = digits(rnd, 11);
        // The eleven digits are written in groups as "XXX-XXX-XXX YY".
        reg.text(5, snils.left(3) + '-' + snils.mid(3, 3) + '-' + snils.mid(6, 3) + ' ' + snils.mid(9, 2));
        reg.text(6, digits(rnd, 16));
        reg.text(7, last);
        reg.text(8, male ? rnd.pick(kMaleNames) : rnd.pick(kFemaleNames));
        // One patient in a hundred gets no patronymic; the others get the form that matches their
        // sex.
        reg.text(9, rnd.chance(0.01) ? QByteArray() : QByteArray(male ? pat.male : pat.female));
        reg.text(10, male ? "М" : "Ж");
        reg.text(11, birthday.toString(Qt::ISODate).toUtf8());
        reg.text(12,
                 QByteArray(rnd.pick(kTowns)) + ", " + rnd.pick(kStreets) + ", д. " +
                     QByteArray::number(1 + rnd.below(120)) +
                     (rnd.chance(0.7) ? ", кв. " + QByteArray::number(1 + rnd.below(180)) : QByteArray()));
        // 85% get a mobile number, 30% a home number, joined by a comma when both are drawn, and
        // some get neither and keep an empty phone.
        QByteArray phone;
        if (rnd.chance(0.85))
            phone = "8" + QByteArray("9") + digits(rnd, 9) + " (мобильный)";
        if (rnd.chance(0.3))
            phone += QByteArray(phone.isEmpty() ? "" : ",") + digits(rnd, 6) + " (домашний)";
        reg.text(13, phone);
        for (int g = 0; g < 16; ++g) {
            const bool vascular = g == 0 || g == 14;
            // AG and BolSisKr follow a step curve (0.1 below 30 years, 0.9 below 50, 2.2 from 50
            // on); the other groups rise from 0.5 by age/70. At 60 years AG has a chance of 0.22 ×
            // 2.2 = 0.484.
            const double ageFactor = vascular ? (age < 30 ? 0.1 : age < 50 ? 0.9 : 2.2) : (0.5 + age / 70.0);
            // A hit stores a date 0 to 399 days before today; a miss stores empty text, not NULL.
            if (rnd.chance(kGroupShare[std::size_t(g)] * ageFactor))
                reg.text(14 + g, epoch.addDays(-rnd.below(400)).toString(Qt::ISODate).toUtf8());
            else
                reg.text(14 + g, QByteArray(""));
        }
        if (!reg.run()) {
            error = QString::fromUtf8(sqlite3_errmsg(db));
            // The insert's message stays in error unless the ROLLBACK itself fails and replaces
            // it.
            exec(db, "ROLLBACK", error);
            return logons;
        }
    }

    // Statistics: older rows first, so today's row has the highest ID of its organisation.
    QByteArray counts;
    for (const char* g : kGroupColumns)
        counts += QByteArray(", ") + g;
    // Builds one INSERT … SELECT that gives one RegStat row per organisation, leaves BranchCode
    // empty and counts patients and filled group dates, each scaled by scale and cut to an
    // integer.
    auto statRows = [&](const QByteArray& date, const char* scale) {
        QByteArray sql = "INSERT INTO RegStat(Date, TFomsCode, BranchCode, PN" + counts + ") SELECT '" +
                         date + "', TFOMSCode, '', CAST(count(*) * " + scale + " AS INTEGER)";
        for (const char* g : kGroupColumns)
            sql += QByteArray(", CAST(count(Date(") + g + ")) * " + scale + " AS INTEGER)";
        sql += " FROM Reg GROUP BY TFOMSCode ORDER BY TFOMSCode;";
        return sql;
    };
    // Three snapshots, for two days ago, yesterday and today, scaled 0.98, 0.99 and 1: an
    // organisation with 6000 patients gets PN values of 5880, 5940 and 6000.
    if (!exec(db,
              statRows(options.today.addDays(-2).toString(Qt::ISODate).toUtf8(), "0.98") +
                  statRows(options.today.addDays(-1).toString(Qt::ISODate).toUtf8(), "0.99") +
                  statRows(today, "1"),
              error))
        return logons;

    // Options, diagnoses, accounts.
    QByteArray setup =
        "INSERT INTO Options(MO, Name, Value) VALUES(0, 'version', '1');"
        "INSERT INTO Diagnose(Code, Desc) VALUES('I10', 'Эссенциальная (первичная) гипертензия'),"
        "('I11', 'Гипертензивная болезнь сердца'), ('E11', 'Инсулиннезависимый сахарный диабет'),"
        "('J45', 'Астма'), ('K29', 'Гастрит и дуоденит'), ('M54', 'Дорсалгия');";
    if (!exec(db, setup, error))
        return logons;
    Inserter user(
        db, "INSERT INTO User(LogonName, DisplayName, PasswordHashHexa, GroupRights, MO, Role, MOReadOnly, "
            "DateB, DateE) VALUES(?1, ?2, ?3, ?4, ?5, ?6, 0, '2020-01-01', ?7)");
    Inserter link(db, "INSERT INTO UserMO(Source, Dest) VALUES(?1, ?2)");
    // Inserts one account and links it through UserMO to each listed organisation; orgs holds
    // indexes into moIds.
    auto addUser = [&](const QString& name, const QString& display, const QString& password, int group,
                       int role, const QByteArray& dateE, std::initializer_list<std::size_t> orgs) {
        user.text(1, name.toUtf8());
        user.text(2, display.toUtf8());
        user.text(3, protocol::passwordHash(password));
        user.integer(4, group);
        // The account's MO is the first listed organisation, or 0 when none is listed; TWOLINKS
        // with {1, 0} gets moIds[1] and is linked to both.
        user.integer(5, orgs.size() ? moIds[*orgs.begin()] : 0);
        user.integer(6, role);
        user.text(7, dateE);
        user.run();
        const qint64 id = user.lastId();
        for (std::size_t o : orgs) {
            link.integer(1, id);
            link.integer(2, moIds[o]);
            link.run();
        }
    };
    // The service account is made only when a name is given: group 1, role 0, no end date and no
    // organisation link.
    if (!options.serviceUser.isEmpty())
        addUser(options.serviceUser, QStringLiteral("Служебная учётная запись"), options.servicePassword, 1,
                0, "", {});
    const std::array<const char*, 6> doctors = {"Смирнова Елена Викторовна", "Лебедев Игорь Павлович",
                                                "Орлова Наталья Сергеевна",  "Кузьмин Олег Юрьевич",
                                                "Фролова Ирина Андреевна",   "Гусева Марина Олеговна"};
    // DEMO1 to DEMO6 each belong to the organisation with the same index, with group 2, role 1 and
    // the shared demo password.
    for (std::size_t i = 0; i < kOrganisations.size(); ++i) {
        const QString name = QStringLiteral("DEMO%1").arg(i + 1);
        addUser(name, QString::fromUtf8(doctors[i]), options.userPassword, 2, 1, "", {i});
        logons.append(
            {name,
             QString::fromUtf8(kOrganisations[i].code) + u' ' + QString::fromUtf8(kOrganisations[i].name),
             true});
    }
    addUser(QStringLiteral("TWOLINKS"), QStringLiteral("Морозов Павел Иванович"), options.userPassword, 2, 1,
            "", {1, 0});
    logons.append({QStringLiteral("TWOLINKS"),
                   QStringLiteral("linked to two organisations: logs on for the first"), true});
    addUser(QStringLiteral("ADMIN"), QStringLiteral("Администратор регистра"), options.userPassword, 2, 2, "",
            {0});
    logons.append({QStringLiteral("ADMIN"), QStringLiteral("role urAdmin: refused"), false});
    // Its end date is 30 days after options.today.
    addUser(QStringLiteral("ENDED"), QStringLiteral("Волкова Анна Петровна"), options.userPassword, 2, 1,
            options.today.addDays(30).toString(Qt::ISODate).toUtf8(), {0});
    logons.append({QStringLiteral("ENDED"), QStringLiteral("account with an end date: refused"), false});
    addUser(QStringLiteral("NOLINK"), QStringLiteral("Зайцев Роман Борисович"), options.userPassword, 2, 1,
            "", {});
    logons.append({QStringLiteral("NOLINK"), QStringLiteral("no organisation link: refused"), false});

    // The index comes back before COMMIT, inside the transaction; ANALYZE then runs on the
    // committed data.
    if (!exec(db,
              "CREATE INDEX IF NOT EXISTS IndexRegTFOMSCode ON Reg(TFOMSCode);"
              "COMMIT; PRAGMA synchronous=NORMAL; ANALYZE;",
              error)) {
        exec(db, "ROLLBACK", error);
        // An empty list tells the caller that the demo failed, with error set.
        logons.clear();
    }
    return logons;
}

} // namespace talir::server
