// The patient list export at scale: 200,000 patients x 13 columns written into the list template,
// column B deleted, saved as xlsx; beside it, in the same run, libxlsxwriter writing the same rows
// from scratch in its constant-memory mode. Prints times, peak memory above the result table and
// file sizes.
//
//   bench_export [rows=200000] [runs=3] [folder that keeps the workbooks]

#include "platform/rest/ResultTable.h"
#include "platform/workbook/Workbook.h"
#include "reports/uReports.h"
#include "texts/uTextFormat.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryDir>

#ifdef TALIR_HAVE_XLSXWRITER
#include <xlsxwriter.h>
#endif

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace talir;

namespace {

// Name pools. Female surnames are these with "а" appended, and patronymics get "ич" or "на", e.g.
// Петров → Петрова, Петрович/Петровна.
const char* const kMaleLast[] = {"Иванов",   "Смирнов",  "Кузнецов", "Попов",   "Васильев", "Петров",
                                 "Соколов",  "Михайлов", "Новиков",  "Фёдоров", "Морозов",  "Волков",
                                 "Алексеев", "Лебедев",  "Семёнов",  "Егоров",  "Павлов",   "Козлов"};
const char* const kMaleFirst[] = {"Александр", "Сергей", "Владимир", "Андрей",  "Алексей", "Дмитрий",
                                  "Николай",   "Иван",   "Михаил",   "Евгений", "Юрий",    "Виктор"};
const char* const kFemaleFirst[] = {"Елена",   "Татьяна", "Ольга",  "Наталья", "Ирина", "Светлана",
                                    "Людмила", "Галина",  "Марина", "Анна",    "Мария", "Валентина"};
const char* const kPatronymic[] = {"Александров", "Сергеев",  "Владимиров", "Андреев",  "Алексеев",
                                   "Дмитриев",    "Николаев", "Иванов",     "Михайлов", "Петров"};
const char* const kStreets[] = {"ул. Советская",       "ул. Ленина",       "пр-т Мира",
                                "ул. Никитская",       "ул. Шагова",       "ул. Свердлова",
                                "ул. Северной Правды", "ул. Симановского", "ул. Катушечная"};
const char* const kTowns[] = {"г. Кострома", "г. Нерехта", "г. Галич",
                              "г. Шарья",    "г. Буй",     "пос. Караваево"};
const char* const kBranches[] = {"Поликлиника № 1 (взрослое отделение)", "Поликлиника № 2",
                                 "Детская поликлиника", "Женская консультация",
                                 "Фельдшерско-акушерский пункт"};
// The twelve field names, in the order every row's values follow. StateNumber is last and is the
// only unquoted value.
const char* const kFields[] = {"MOName",   "BranchName", "SNILS",      "PolicyOmsNumber",
                               "LastName", "FirstName",  "FatherName", "Sex",
                               "Birthday", "Address",    "Phone",      "StateNumber"};

// Writes the text between quotes without escaping, so the text must hold no quote, backslash or
// control character; every generated value here meets that.
void appendJsonString(std::string& out, const std::string& s)
{
    out += '"';
    out += s;
    out += '"';
}

// The answer of the registry server to the list statement, as it arrives: the protocol's compact
// layout, parsed by the client's own reader.
std::unique_ptr<ResultTable> makeTable(int rows)
{
    // A fixed seed, so every run parses the same table.
    std::mt19937 rng(20181214);
    auto pick = [&rng](const auto& list) { return std::string(list[rng() % std::size(list)]); };
    auto digits = [&rng](int n) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += char('0' + rng() % 10);
        return s;
    };
    std::string json;
    // Reserves about 420 bytes per row up front, so the string rarely reallocates while it grows.
    json.reserve(std::size_t(rows) * 420);
    // The layout is one flat values array: first the twelve field names, then twelve values per
    // row, with the field and row counts beside it.
    json += "{\"fieldCount\":12,\"values\":[";
    for (const char* f : kFields) {
        appendJsonString(json, f);
        json += ',';
    }
    for (int i = 0; i < rows; ++i) {
        const bool male = rng() % 2;
        std::string last = pick(kMaleLast);
        std::string father = pick(kPatronymic) + (male ? "ич" : "на");
        if (!male)
            last += "а";
        char birthday[16];
        // Years run 1925..2019, and days are capped at 28, so every generated date exists in every
        // month.
        std::snprintf(birthday, sizeof birthday, "%04d-%02d-%02d", 1925 + int(rng() % 95),
                      1 + int(rng() % 12), 1 + int(rng() % 28));
        const std::string snils = digits(3) + "-" + digits(3) + "-" + digits(3) + " " + digits(2);
        const std::string address = pick(kTowns) + ", " + pick(kStreets) + ", д. " +
                                    std::to_string(1 + rng() % 120) + ", кв. " +
                                    std::to_string(1 + rng() % 200);
        const std::string phone = "+7 9" + digits(2) + " " + digits(3) + "-" + digits(2) + "-" + digits(2);
        // Eleven quoted values in kFields order. About one birthday in 50 and one phone in 10 are
        // left empty, and the policy is "44" plus 14 digits, 16 in all.
        const std::string values[] = {"ОГБУЗ «Костромская областная больница»",
                                      pick(kBranches),
                                      snils,
                                      "44" + digits(14),
                                      last,
                                      male ? pick(kMaleFirst) : pick(kFemaleFirst),
                                      father,
                                      male ? "М" : "Ж",
                                      rng() % 50 == 0 ? std::string() : std::string(birthday),
                                      address,
                                      rng() % 10 == 0 ? std::string() : phone};
        for (const auto& v : values) {
            appendJsonString(json, v);
            json += ',';
        }
        json += std::to_string(1 + rng() % 40); // StateNumber, an integer
        // A comma goes between rows but not after the last, so the array closes cleanly before
        // "]".
        json += i + 1 < rows ? "," : "";
    }
    json += "],\"rowCount\":" + std::to_string(rows) + "}";
    return ResultTable::parse(QByteArrayView(json.data(), qsizetype(json.size())));
}

// Returns the number after "Field:" in the process status, in kB, or -1 if the line is absent;
// std::stol skips the leading spaces.
long statusKb(const char* field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.compare(0, key.size(), key) == 0)
            return std::stol(line.substr(key.size()));
    return -1;
}

// Starts a new peak: freed memory goes back to the system and the kernel forgets the old peak.
long startMeasure()
{
    // Returning freed heap to the system lowers RSS to the live data. Writing 5 to clear_refs
    // resets VmHWM to the current RSS, so VmHWM minus this base is the peak growth during what
    // follows.
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    return statusKb("VmRSS");
}

double mb(long kb)
{
    return double(kb) / 1024.0;
}
double fileMb(const QString& path)
{
    return double(QFileInfo(path).size()) / (1024.0 * 1024.0);
}

// Left at zero when the template cannot be opened.
struct Result {
    double seconds = 0;
    double peakMb = 0;
};

// Both out-pointers must be valid. datesSeconds gets the time from opening the template through
// writing the rows, and saveSeconds gets the rest. If the template fails to open, neither is
// written.
Result runTalir(const std::shared_ptr<const ResultTable>& table, const QString& templatePath,
                const QString& out, double* datesSeconds, double* saveSeconds)
{
    const long base = startMeasure();
    QElapsedTimer t;
    t.start();
    xlsx::Workbook book;
    if (book.open(templatePath) != 0) {
        std::fprintf(stderr, "template: %s\n", qPrintable(book.errorString()));
        return {};
    }
    WritePatientList(*book.sheet(1), table);
    *datesSeconds = double(t.nsecsElapsed()) / 1e9;
    if (!book.saveAs(out))
        std::fprintf(stderr, "save: %s\n", qPrintable(book.errorString()));
    const double total = double(t.nsecsElapsed()) / 1e9;
    *saveSeconds = total - *datesSeconds;
    // The peak above the baseline taken at the start, in MB.
    return {total, mb(statusKb("VmHWM") - base)};
}

#ifdef TALIR_HAVE_XLSXWRITER
// In constant-memory mode, libxlsxwriter writes each row to a temporary file under tmp as it goes,
// so cells must arrive in increasing row order and, within a row, increasing column order, as the
// loops below do.
Result runXlsxWriter(const ResultTable& table, const QString& out, const QString& tmp)
{
    const long base = startMeasure();
    QElapsedTimer t;
    t.start();
    const QByteArray path = QFile::encodeName(out);
    const QByteArray tmpdir = QFile::encodeName(tmp);
    lxw_workbook_options options = {};
    options.constant_memory = LXW_TRUE;
    options.tmpdir = const_cast<char*>(tmpdir.constData());
    lxw_workbook* wb = workbook_new_opt(path.constData(), &options);
    lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
    const char* headings[] = {"№ п/п", "Подразделение", "Участок",       "СНИЛС", "Полис ОМС", "Фамилия",
                              "Имя",   "Отчество",      "Дата рождения", "Пол",   "Адрес",     "Телефон"};
    for (int c = 0; c < 12; ++c)
        worksheet_write_string(ws, 0, lxw_col_t(c), headings[c], nullptr);
    // The same cells as the export: the list's columns without the organisation, dates as text.
    const int order[] = {1, 11, 2, 3, 4, 5, 6, 8, 7, 9, 10}; // fields of columns B..L
    // Caches converted birthdays so StoredDateText runs once per distinct text. With 95 years × 12
    // months × 28 days, that is at most 31,920 dates plus the empty one.
    QHash<QByteArray, QByteArray> dates;
    std::string text;
    // Table row i goes to sheet row i, directly under the headings in row 0, with its running
    // number in column A.
    for (int i = 1; i <= table.rowCount(); ++i) {
        worksheet_write_number(ws, lxw_row_t(i), 0, i, nullptr);
        for (int c = 0; c < 11; ++c) {
            QByteArrayView v = table.cell(i, order[c]);
            // Holds the converted text so that v, a view, still points at live bytes when the cell
            // is written.
            QByteArray date;
            if (order[c] == 8) {
                auto it = dates.constFind(v.toByteArray());
                if (it == dates.cend())
                    it = dates.insert(v.toByteArray(), StoredDateText(QString::fromUtf8(v), false).toUtf8());
                date = *it;
                v = date;
            }
            // Cells whose text is empty, such as a missing phone, are not written at all.
            if (v.isEmpty())
                continue;
            // Copies into a std::string because the view is not NUL-terminated and libxlsxwriter
            // takes a C string.
            text.assign(v.data(), std::size_t(v.size()));
            worksheet_write_string(ws, lxw_row_t(i), lxw_col_t(c + 1), text.c_str(), nullptr);
        }
    }
    // Closing writes the file and frees the workbook and its sheets.
    if (workbook_close(wb) != LXW_NO_ERROR)
        std::fprintf(stderr, "libxlsxwriter failed\n");
    return {double(t.nsecsElapsed()) / 1e9, mb(statusKb("VmHWM") - base)};
}
#endif

} // namespace

int main(int argc, char** argv)
{
    const int rows = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200000;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const QString templatePath = QStringLiteral(TALIR_SOURCE_DIR "/data/") + PatientListTemplateName;
    QTemporaryDir temporary;
    // A folder given on the command line keeps the workbooks; otherwise they go into a temporary
    // folder removed at exit.
    const QString folder = argc > 3 ? QString::fromLocal8Bit(argv[3]) : temporary.path();
    const QDir dir(folder);

    // RSS before and after building the table; the difference is the table's own memory, printed
    // beside what the table counts itself.
    const long before = startMeasure();
    std::shared_ptr<const ResultTable> table = makeTable(rows);
    if (!table || table->rowCount() != rows) {
        std::fprintf(stderr, "could not build the table\n");
        return 1;
    }
    const long withTable = startMeasure();
    std::printf("rows: %d x 13 columns; result table %.1f MB (%.1f MB of cells as counted by the table)\n",
                rows, mb(withTable - before), double(table->memoryBytes()) / (1024.0 * 1024.0));

    std::vector<double> ours, theirs;
    for (int run = 1; run <= runs; ++run) {
        double dates = 0, save = 0;
        // Each run overwrites the same file, so the size printed is that run's output.
        const QString out = dir.filePath(QStringLiteral("список.xlsx"));
        const Result a = runTalir(table, templatePath, out, &dates, &save);
        std::printf("run %d  talir          %.3f s (rows and dates %.3f s, save %.3f s), peak +%.1f MB, %.1f "
                    "MB file\n",
                    run, a.seconds, dates, save, a.peakMb, fileMb(out));
        ours.push_back(a.seconds);
#ifdef TALIR_HAVE_XLSXWRITER
        const QString ref = dir.filePath(QStringLiteral("libxlsxwriter.xlsx"));
        // The output folder also serves as libxlsxwriter's temporary folder.
        const Result b = runXlsxWriter(*table, ref, folder);
        std::printf("run %d  libxlsxwriter  %.3f s, peak +%.1f MB, %.1f MB file\n", run, b.seconds, b.peakMb,
                    fileMb(ref));
        theirs.push_back(b.seconds);
#endif
    }
    // Compares the fastest run of each. A ratio above 1 means talir was slower, and there is no
    // ratio when the build has no libxlsxwriter.
    std::sort(ours.begin(), ours.end());
    std::printf("best: talir %.3f s", ours.front());
    if (!theirs.empty()) {
        std::sort(theirs.begin(), theirs.end());
        std::printf(", libxlsxwriter %.3f s, ratio %.2f", theirs.front(), ours.front() / theirs.front());
    }
    std::printf("\n");
    return 0;
}
