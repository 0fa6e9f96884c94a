// Patient card: from a patient id to the card's lines, against the local PostgreSQL stand-in
// through ODBC, with the connection kept between cards and with a new connection for each.
//
//   bench_card [PATIENTS] [CARDS]     defaults: 100000 patients in the stand-in, 300 cards each way

#include "../tests/fixtures/PgFixture.cpp" // the tests' private cluster; bench/ has no fixture library

#include "platform/regionaldb/RegionalDB.h"
#include "reports/uPatientCard.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

using namespace talir;

namespace {

// Turns a patient number into a fixed id. A version-5 UUID is a hash of the namespace and the
// name, so the same i gives the same id in every run. The registry's rows and the ids that main
// picks therefore match as long as both use 1..patients.
QString patientId(int i)
{
    static const QUuid ns = QUuid::fromString(QStringLiteral("{6ba7b811-9dad-11d1-80b4-00c04fd430c8}"));
    return QUuid::createUuidV5(ns, QString::number(i)).toString(QUuid::WithoutBraces);
}

// Returns false only when the file cannot be opened; otherwise it returns whether the final COMMIT
// succeeded.
bool writeRegistry(const QString& path, int patients)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK)
        return false;
    // Journal and sync are off, and every insert runs inside the one transaction that BEGIN opens
    // here and the COMMIT below closes, so the file is written in a single pass.
    sqlite3_exec(
        db,
        "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; CREATE TABLE Reg (ID INTEGER PRIMARY KEY, "
        "PatientId TEXT, LastName TEXT, FirstName TEXT, FatherName TEXT, Sex TEXT, Birthday TEXT, SNILS "
        "TEXT, PolicyOmsNumber TEXT, Address TEXT, Phone TEXT); BEGIN;",
        nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    // NULL for ID lets the INTEGER PRIMARY KEY take the next rowid; the ten placeholders take the
    // ten values below in the table's column order.
    sqlite3_prepare_v2(db, "INSERT INTO Reg VALUES (NULL, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", -1, &insert,
                       nullptr);
    static const char* const last[] = {"Иванов", "Петров", "Сидоров", "Кузнецов", "Смирнов", "Попов"};
    static const char* const first[] = {"Иван", "Пётр", "Сергей", "Алексей", "Николай", "Михаил"};
    for (int i = 1; i <= patients; ++i) {
        // Every field comes from i. For example, i = 7 gives Петров Пётр Иванович, М, born
        // 1930-01-08, SNILS 10000000007, policy 4500000000000007, phone 89121000007. Every tenth
        // patient has no patronymic, every fifth has no phone, and birthdays wrap after 30000
        // days.
        const QByteArray values[] = {
            patientId(i).toUtf8(),
            last[i % 6],
            first[(i / 6) % 6],
            i % 10 ? "Иванович" : "",
            i % 2 ? "М" : "Ж",
            QDate(1930, 1, 1).addDays(i % 30000).toString(Qt::ISODate).toUtf8(),
            QByteArray::number(10000000000LL + i),
            QByteArray::number(4500000000000000LL + i),
            "г. Курган",
            i % 5 ? QByteArray("8912") + QByteArray::number(1000000 + i % 9000000) : QByteArray(),
        };
        // SQLITE_TRANSIENT makes SQLite copy each text, because the values array is destroyed at
        // the end of every iteration.
        for (int c = 0; c < 10; ++c)
            sqlite3_bind_text(insert, c + 1, values[c].constData(), int(values[c].size()), SQLITE_TRANSIENT);
        sqlite3_step(insert);
        // Reset lets the same statement be stepped for the next row; all ten bindings are replaced
        // each time.
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    const bool ok = sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// Milliseconds.
struct Figures {
    double median, p90, max;
};

// Takes the vector by value, so sorting leaves the caller's copy alone. It needs at least one
// value. For 300 times, the median is index 150 and p90 is index 270.
Figures figures(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms[ms.size() * 9 / 10], ms.back()};
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // A number below 1000, or text that atoi reads as 0, becomes 1000 patients; likewise, fewer
    // than 10 cards become 10.
    const int patients = argc > 1 ? std::max(1000, atoi(argv[1])) : 100000;
    const int cards = argc > 2 ? std::max(10, atoi(argv[2])) : 300;

    PgFixture pg(QFileInfo(QStringLiteral(__FILE__)).absolutePath() + QStringLiteral("/.."));
    if (!pg.start()) {
        std::fprintf(stderr, "stand-in: %s\n", qPrintable(pg.error()));
        return 1;
    }
    QTemporaryDir tmp;
    const QString registry = tmp.filePath(QStringLiteral("registry.sqlite"));
    QElapsedTimer timer;
    timer.start();
    if (!writeRegistry(registry, patients)) {
        std::fprintf(stderr, "could not write the registry\n");
        return 1;
    }
    const double writeSeconds = timer.nsecsElapsed() / 1e9;
    timer.restart();
    if (!pg.loadRegistry(registry)) {
        std::fprintf(stderr, "load: %s\n", qPrintable(pg.error()));
        return 1;
    }
    const double loadSeconds = timer.nsecsElapsed() / 1e9;
    std::printf("stand-in: %d patients; registry written in %.1f s, loaded in %.1f s\n", patients,
                writeSeconds, loadSeconds);

    // A fixed seed gives the same patients in every run. The 20 warm-up draws come first, so the
    // kept and new-connection passes read different patients.
    std::mt19937 random(42);
    std::uniform_int_distribution<int> pick(1, patients);
    auto db = pg.properties();
    for (int i = 0; i < 20; ++i) // warm the server's caches and the plan
        ReadPatientCard(*db, patientId(pick(random)));

    for (const bool keep : {true, false}) {
        std::vector<double> ms;
        int lines = 0;
        for (int i = 0; i < cards; ++i) {
            const QString id = patientId(pick(random));
            // The connection is dropped before the timer restarts, so whatever reconnecting
            // ReadPatientCard does falls inside the measured time.
            if (!keep)
                db->disconnect();
            timer.restart();
            const PatientCard card = ReadPatientCard(*db, id);
            ms.push_back(timer.nsecsElapsed() / 1e6);
            // The first failed card ends the run with exit code 1.
            if (card.failed()) {
                std::fprintf(stderr, "card: %s\n", qPrintable(card.error));
                return 1;
            }
            lines += int(card.lines.size());
        }
        const Figures f = figures(ms);
        std::printf("%-28s %d cards (%d lines): median %.2f ms, p90 %.2f ms, max %.2f ms\n",
                    keep ? "kept connection:" : "new connection per card:", cards, lines, f.median, f.p90,
                    f.max);
    }
    // The connection is released before the cluster it points at is stopped.
    db.reset();
    pg.stop();
    return 0;
}
