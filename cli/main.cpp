// talir-cli: checks a registry server with the same client code the dashboard uses.

#include "platform/rest/HttpRestClient.h"
#include "platform/rest/Protocol.h"
#include "session/uModel.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>

#include <cstdio>

using namespace talir;

namespace {

// Joins the cells with tabs and writes them as one UTF-8 line; tabs, newlines and carriage returns
// inside a cell become spaces, so every row stays one TSV line with the same number of columns.
void printRow(const QStringList& cells)
{
    QString line;
    for (qsizetype i = 0; i < cells.size(); ++i) {
        QString c = cells[i];
        c.replace(u'\t', u' ').replace(u'\n', u' ').replace(u'\r', u' ');
        line += (i ? QStringLiteral("\t") : QString()) + c;
    }
    std::printf("%s\n", line.toUtf8().constData());
}

int printTable(const ResultTable& t)
{
    // Row 0 is printed as cellString gives it, and only rows 1 to rowCount have NULL cells shown
    // as NULL; a table with three rows prints four lines.
    for (int row = 0; row <= t.rowCount(); ++row) {
        QStringList cells;
        for (int f = 0; f < t.fieldCount(); ++f)
            cells << (row > 0 && t.isNull(row, f) ? QStringLiteral("NULL") : t.cellString(row, f));
        printRow(cells);
    }
    return 0;
}

int fail(const char* text)
{
    std::fprintf(stderr, "talir-cli: %s\n", text);
    return 1;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("talir-cli"));
    QCommandLineParser args;
    args.setApplicationDescription(QStringLiteral(
        "Checks a registry server.\n\n"
        "  timestamp                           the server's clock\n"
        "  sql \"SELECT ...\"                    a statement's result as TSV (needs --user)\n"
        "  retrieve TABLE \"WHERE ...\" [VALUE]  the first matching record; '?' takes the values in order"));
    args.addHelpOption();
    args.addOptions({
        {QStringLiteral("server"), QStringLiteral("Registry server (default 127.0.0.1:8058)."),
         QStringLiteral("host:port"), QStringLiteral("127.0.0.1:8058")},
        {QStringLiteral("user"), QStringLiteral("Log-on name."), QStringLiteral("name")},
        {QStringLiteral("password-file"), QStringLiteral("File whose first line is the password."),
         QStringLiteral("file")},
    });
    args.addPositionalArgument(QStringLiteral("command"), QStringLiteral("timestamp, sql or retrieve"));
    args.process(app);
    const QStringList pos = args.positionalArguments();
    if (pos.isEmpty())
        args.showHelp(2);

    const QString server = args.value(QStringLiteral("server"));
    const qsizetype colon = server.lastIndexOf(u':');
    const QString host = colon > 0 ? server.left(colon) : server;
    const QString port = colon > 0 ? server.mid(colon + 1) : QStringLiteral("8058");
    HttpRestClient client(host, port);
    client.setTimeouts(10000, 30000, 30000);

    // The clock is synchronised before any command, so a server that does not answer ends every
    // command with exit code 1.
    if (!client.ServerTimestampSynchronize())
        return fail("the server does not answer");
    const QString command = pos.first();
    if (command == u"timestamp") {
        // The server's time is the local UTC time moved by the offset, in seconds, found when the
        // clock was synchronised.
        const QDateTime now = QDateTime::currentDateTimeUtc().addSecs(client.serverTimeOffset());
        std::printf("%s UTC (offset %lld s)\n", now.toString(Qt::ISODate).toUtf8().constData(),
                    static_cast<long long>(client.serverTimeOffset()));
        return 0;
    }

    if (args.isSet(QStringLiteral("user"))) {
        QFile file(args.value(QStringLiteral("password-file")));
        if (!file.open(QIODevice::ReadOnly))
            return fail("--password-file cannot be read");
        // Only the first line of the file is used; trimming removes its line end and any
        // surrounding blanks.
        const QString password = QString::fromUtf8(file.readLine()).trimmed();
        if (!client.SetUser(args.value(QStringLiteral("user")), password))
            return fail("log-on refused");
    }
    if (command == u"sql" && pos.size() == 2) {
        const auto table = client.ExecuteList(pos[1].toUtf8());
        return table ? printTable(*table) : fail("the server refused the statement");
    }
    // pos[1] names the table and pos[2] holds the WHERE text; each later argument fills the next
    // '?', passed as a string.
    if (command == u"retrieve" && pos.size() >= 3) {
        if (!registryModel().table(pos[1]))
            return fail("no such table");
        TSQLRecord record(pos[1]);
        QVariantList params;
        for (qsizetype i = 3; i < pos.size(); ++i)
            params << pos[i];
        if (!client.Retrieve(pos[2], params, record))
            return fail("nothing found");
        // Prints two TSV lines: the column names, ID first and then the table's simple fields, and
        // under them the values, with date-times formatted by isoDateTimeText.
        QStringList names{QStringLiteral("ID")}, values{QString::number(record.ID)};
        for (const QString& f : record.table().simpleFields()) {
            names << f;
            const QVariant v = record.value(f);
            values << (v.typeId() == QMetaType::QDateTime ? isoDateTimeText(v.toDateTime()) : v.toString());
        }
        printRow(names);
        printRow(values);
        return 0;
    }
    // An unknown command, or a wrong number of arguments, prints the help and exits with code 2.
    args.showHelp(2);
}
