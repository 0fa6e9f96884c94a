// talir-cli against a demo registry: what an administrator sees.

#include "fixtures/RegistryFixture.h"

#include <QProcess>
#include <QTemporaryFile>
#include <QTest>

using namespace talir::test;

// Each test talks to talir-cli as a separate process against one demo registry server that lives
// for the whole class. The order of the slots matters: refusals stops that server, so it must stay
// the last slot.
class TestCli : public QObject {
    Q_OBJECT

    std::unique_ptr<RegistryFixture> m_fx;

    // Starts the binary with "--server host:port" put in front of the given arguments. It waits up
    // to 30 s and returns standard output followed by standard error as one UTF-8 text, so a
    // message is found whichever stream carries it.
    QString run(const QStringList& args, int* exitCode = nullptr)
    {
        QProcess p;
        p.start(QStringLiteral(TALIR_CLI_BIN),
                QStringList{QStringLiteral("--server"), m_fx->host() + u':' + m_fx->portText()} + args);
        p.waitForFinished(30000);
        if (exitCode)
            *exitCode = p.exitCode();
        return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
    }

private slots:
    void initTestCase()
    {
        // The registry is built with 600. demoStatistics expects the PN column of the latest row
        // of each TFomsCode to add up to that same 600.
        m_fx = std::make_unique<RegistryFixture>(600);
        QVERIFY(m_fx->isRunning());
    }

    void demoStatistics()
    {
        // The password goes through a temporary file with a trailing newline, never on the command
        // line.
        QTemporaryFile password;
        QVERIFY(password.open());
        password.write("DEMO\n");
        password.close();
        int code = -1;
        const QString out =
            run({QStringLiteral("--user"), QStringLiteral("DEMO1"), QStringLiteral("--password-file"),
                 password.fileName(), QStringLiteral("sql"),
                 QStringLiteral("SELECT TFomsCode, PN, AG FROM RegStat WHERE ID IN (SELECT MAX(ID) FROM "
                                "RegStat GROUP BY TFomsCode) ORDER BY TFomsCode")},
                &code);
        QCOMPARE(code, 0);
        const QStringList lines = out.trimmed().split(u'\n');
        // The header line plus six data rows, one per TFomsCode, ordered so that 440101 comes
        // first.
        QCOMPARE(lines.size(), 7);
        QCOMPARE(lines[0], QStringLiteral("TFomsCode\tPN\tAG"));
        QVERIFY(lines[1].startsWith(QStringLiteral("440101\t")));
        int total = 0;
        for (int i = 1; i < lines.size(); ++i)
            total += lines[i].section(u'\t', 1, 1).toInt();
        QCOMPARE(total, 600);

        // The timestamp command needs no user or password.
        QVERIFY(run({QStringLiteral("timestamp")}, &code).contains(QStringLiteral("UTC")));
        QCOMPARE(code, 0);
        // The retrieve command takes the table, a condition with a "?" placeholder, and the value
        // that fills it.
        const QString record =
            run({QStringLiteral("--user"), QStringLiteral("DEMO1"), QStringLiteral("--password-file"),
                 password.fileName(), QStringLiteral("retrieve"), QStringLiteral("MO"),
                 QStringLiteral("TFOMSCode = ?"), QStringLiteral("440107")},
                &code);
        QCOMPARE(code, 0);
        QVERIFY(record.contains(QStringLiteral("Городская поликлиника № 6")));
    }

    void refusals()
    {
        int code = 0;
        // Without credentials the server refuses the query, and the tool exits with 1.
        QVERIFY(run({QStringLiteral("sql"), QStringLiteral("SELECT * FROM Reg")}, &code)
                    .contains(QStringLiteral("refused")));
        QCOMPARE(code, 1);
        // Once the server is stopped, the same tool reports that it does not answer, again with
        // exit code 1.
        m_fx->stop();
        QVERIFY(run({QStringLiteral("timestamp")}, &code).contains(QStringLiteral("does not answer")));
        QCOMPARE(code, 1);
    }
};

QTEST_GUILESS_MAIN(TestCli)
#include "test_cli.moc"
