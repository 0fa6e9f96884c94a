// The patient list of the largest demo organisation (440101, about 200,000 patients of 1,000,000):
//   bench_list [DB [REGISTRY]]
// DB defaults to /tmp/bench-1m.sqlite, made with --create-demo when missing; REGISTRY to the
// talir-registry beside the bench folder. Starts its own server on a free port and prints:
//   (a) list statement to rows ready for the grid (request, parse, list table, column weights),
//       against the sqlite3 shell running the same statement into /dev/null;
//   (b) the client's memory for the list (RSS and peak RSS growth);
//   (c) a search keystroke, text to the row found;
//   (d) a title-click sort of the whole list.
// The grid model's own reset only swaps the list pointer and its sort maps the few persistent
// indexes; both are O(1) or O(n) integer work next to what is measured here.

#include "platform/rest/HttpRestClient.h"
#include "registry/uListSearch.h"
#include "registry/uPatientList.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

using namespace talir;

namespace {

constexpr qint32 kOrganisation = 440101;

double ms(const QElapsedTimer& t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

// This thread's processor time: on a busy machine the wall clock also counts other programs' turns.
double cpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// kB from /proc/self/status ("VmRSS", "VmHWM").
long statusKb(const char* key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray prefix = QByteArray(key) + ':';
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLong();
    return 0;
}

bool createDemo(const QString& registry, const QString& db)
{
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("deployment.ini"));
    QFile f(ini);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(
        "[registry]\nServiceUserName=\xD0\xA1\xD0\x9B\xD0\xA3\xD0\x96\xD0\x91\nServicePassword=SERVICE\n");
    f.close();
    std::printf("creating %s (1,000,000 patients)...\n", qPrintable(db));
    std::fflush(stdout);
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(registry, {QStringLiteral("--create-demo"), db, QStringLiteral("--patients"),
                       QStringLiteral("1000000"), QStringLiteral("--deployment"), ini});
    return p.waitForFinished(600000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

quint16 startServer(QProcess& server, const QString& registry, const QString& db)
{
    server.start(registry, {QStringLiteral("--db"), db, QStringLiteral("--port"), QStringLiteral("0")});
    if (!server.waitForStarted(10000))
        return 0;
    static const QRegularExpression listening(QStringLiteral("listening on [^:]+:(\\d+)"));
    QByteArray out;
    for (int i = 0; i < 300; ++i) {
        if (!server.waitForReadyRead(100) && server.state() != QProcess::Running)
            return 0;
        out += server.readAllStandardOutput();
        const auto m = listening.match(QString::fromUtf8(out));
        if (m.hasMatch())
            return quint16(m.captured(1).toUInt());
    }
    return 0;
}

double sqliteShell(const QString& db, const QString& sql)
{
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer t;
    t.start();
    p.start(QStringLiteral("sqlite3"), {db, sql});
    if (!p.waitForFinished(120000) || p.exitCode() != 0)
        qFatal("sqlite3 failed: %s", p.readAllStandardError().constData());
    return ms(t);
}

// What binding a new list costs beyond the request: the list table and the column weights.
std::unique_ptr<TListTable> loadForGrid(HttpRestClient& client, const TListRequest& request)
{
    auto list = LoadPatientList(&client, request);
    if (!list)
        qFatal("the list statement failed");
    const auto weights = list->columnWeights();
    Q_UNUSED(weights);
    return list;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString db = args.value(1, QStringLiteral("/tmp/bench-1m.sqlite"));
    const QString registry =
        args.value(2, QCoreApplication::applicationDirPath() + QStringLiteral("/../talir-registry"));
    if (!QFileInfo::exists(db) && !createDemo(registry, db))
        qFatal("cannot create the demo registry");

    QProcess server;
    server.setProcessChannelMode(QProcess::SeparateChannels);
    const quint16 port = startServer(server, registry, db);
    if (!port)
        qFatal("talir-registry did not start");
    HttpRestClient client(QStringLiteral("127.0.0.1"), QString::number(port));
    if (!client.SetUser(QStringLiteral("DEMO1"), QStringLiteral("DEMO")))
        qFatal("log-on refused: is this a demo registry?");

    const TListRequest request{rsPN, QString(), lcPensionAge, 90, false, kOrganisation};
    const QString sql = PatientListStatement(request);
    sqliteShell(db, sql); // the file into the page cache

    // (b) first, while the heap has never held a list.
    const long rss0 = statusKb("VmRSS"), hwm0 = statusKb("VmHWM");
    QElapsedTimer t;
    t.start();
    auto list = loadForGrid(client, request);
    const double first = ms(t);
    const long rss1 = statusKb("VmRSS"), hwm1 = statusKb("VmHWM");
    const int rows = list->rowCount();
    std::printf("list of %d: %d rows x %d fields, table %.1f MB\n", kOrganisation, rows, list->fieldCount(),
                double(list->table().memoryBytes()) / 1048576.0);
    std::printf(
        "(b) memory: RSS +%.1f MB holding the list (peak +%.1f MB while reading it); target <= 150 MB\n",
        double(rss1 - rss0) / 1024.0, double(hwm1 - hwm0) / 1024.0);

    // (a)
    std::vector<double> load{first}, shell;
    for (int i = 0; i < 4; ++i) {
        list.reset();
        t.restart();
        list = loadForGrid(client, request);
        load.push_back(ms(t));
        shell.push_back(sqliteShell(db, sql));
    }
    const double loadMs = median(load), shellMs = median(shell);
    // Where the time goes: the answer over HTTP alone, and the list table with its weights alone.
    std::vector<double> answer, binding;
    for (int i = 0; i < 3; ++i) {
        t.restart();
        const auto r = client.request("GET", "root", sql.toUtf8());
        answer.push_back(ms(t));
        auto table = ResultTable::parseBuffer(r.body); // as ExecuteList reads it
        const double cpu0 = cpuMs();
        TListTable bound(std::move(table));
        const auto weights = bound.columnWeights();
        Q_UNUSED(weights);
        binding.push_back(cpuMs() - cpu0);
    }
    std::printf("(a) rows ready: median %.0f ms (first %.0f ms, runs:", loadMs, first);
    for (double v : load)
        std::printf(" %.0f", v);
    std::printf("); target <= 800 ms\n    of which: answer received %.0f ms, list table and column weights "
                "%.0f ms of processor time, the rest parsing\n    sqlite3 shell, same statement: median %.0f "
                "ms; ratio %.2fx (target "
                "<= 1.5x)\n",
                median(answer), median(binding), shellMs, loadMs / shellMs);

    // (c) typing the surname and name of the list's last row (the longest scan that finds a row),
    // then a name that no row has (the whole list scanned).
    const int lastName = list->table().fieldIndex(u"LastName");
    const int firstName = list->table().fieldIndex(u"FirstName");
    const QString target = list->table().cellString(list->dataRow(rows - 1), lastName) + u' ' +
                           list->table().cellString(list->dataRow(rows - 1), firstName);
    double worst = 0, total = 0;
    QString worstText;
    int keys = 0, found = -1;
    for (const QString& text :
         {target.toUpper(), QStringLiteral("ЩЩЩЩЩЩЩЩ"), QStringLiteral("999-999-999 99")}) {
        for (qsizetype n = 1; n <= text.size(); ++n) {
            t.restart();
            found = FindPatientRow(*list, SearchTerms(text.left(n)));
            const double k = ms(t);
            if (k > worst) {
                worst = k;
                worstText = text.left(n);
            }
            total += k;
            ++keys;
        }
    }
    const int targetPos = FindPatientRow(*list, SearchTerms(target));
    std::printf(
        "(c) search keystroke: worst %.1f ms (\"%s\"), mean %.1f ms over %d keys (\"%s\" found at row %d "
        "of %d); target <= 30 ms\n",
        worst, qPrintable(worstText), total / keys, keys, qPrintable(target), targetPos + 1, rows);
    Q_UNUSED(found);

    // (d)
    struct SortCase {
        const char16_t* field;
        bool descending;
    };
    double worstSort = 0;
    for (const SortCase& c :
         {SortCase{u"LastName", false}, SortCase{u"LastName", true}, SortCase{u"Birthday", false},
          SortCase{u"StateNumber", false}, SortCase{u"Address", false}, SortCase{u"SNILS", false}}) {
        const int field = list->table().fieldIndex(QStringView(c.field));
        t.restart();
        const double cpu0 = cpuMs();
        list->sort(field, c.descending);
        const double s = ms(t), cpu = cpuMs() - cpu0;
        worstSort = std::max(worstSort, s);
        std::printf("    sort by %s%s: %.0f ms (processor %.0f ms)\n",
                    qPrintable(QString::fromUtf16(c.field)), c.descending ? " (reversed)" : "", s, cpu);
    }
    std::printf("(d) title-click sort of %d rows: worst %.0f ms; target <= 200 ms\n", rows, worstSort);

    server.terminate();
    server.waitForFinished(5000);
    return 0;
}
