// Registry server and client figures on a large demo registry (see bench/README.md):
//   bench_registry list    HOST PORT DB   the organisation's whole list: server time to the last byte,
//                                         answer bytes, parse time and speed, table memory; SQLite alone
//   bench_registry latency HOST PORT      small requests while the large list is being produced
//   bench_registry signed  HOST PORT      signed URLs for a load generator (valid while replayed)
//   bench_registry ceiling PORT           the machine's ceiling for small requests: a responder that
//                                         only answers every request with a fixed record

#include "RegistryStore.h"
#include "platform/rest/HttpRestClient.h"
#include "platform/rest/Protocol.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sqlite3.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

using namespace talir;

namespace {

const char* const kOrganisation = "440101";

QByteArray pensionStatement()
{
    return QByteArray("SELECT ID, PatientId, SNILS, PolicyOmsNumber, LastName, FirstName, FatherName, Sex, "
                      "Birthday, Address, "
                      "Phone, TFomsCode, StateNumber, CASE WHEN Sex = 'М' AND (strftime('%Y', 'now') - "
                      "strftime('%Y', "
                      "Birthday)) - (strftime('%m-%d', 'now') < strftime('%m-%d', Birthday)) > 60 THEN 1 "
                      "WHEN Sex = 'Ж' AND "
                      "(strftime('%Y', 'now') - strftime('%Y', Birthday)) - (strftime('%m-%d', 'now') < "
                      "strftime('%m-%d', "
                      "Birthday)) > 55 THEN 1 ELSE 0 END as Diff FROM Reg  WHERE  TFOMSCode = ") +
           kOrganisation;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, std::size_t(double(v.size()) * p))];
}

std::unique_ptr<HttpRestClient> logOn(const QString& host, const QString& port)
{
    auto c = std::make_unique<HttpRestClient>(host, port);
    if (!c->SetUser(QStringLiteral("DEMO1"), QStringLiteral("DEMO")))
        qFatal("log-on refused: is this a demo registry?");
    return c;
}

// The store's JSON writer alone, in this process, without HTTP.
double writerAlone(const QByteArray& db, const QByteArray& sql, qsizetype& bytes)
{
    server::RegistryStore store(QString::fromUtf8(db));
    QElapsedTimer t;
    t.start();
    auto result = store.select(sql, server::Role::User);
    std::string out;
    out.reserve(300 * 1024);
    bytes = 0;
    while (result.stream && result.stream->next(out, 256 * 1024)) {
        bytes += qsizetype(out.size());
        out.clear();
    }
    return double(t.nsecsElapsed()) / 1e6;
}

double sqliteAlone(const QByteArray& db, const QByteArray& sql, long long& rows)
{
    sqlite3* h = nullptr;
    sqlite3_open_v2(db.constData(), &h, SQLITE_OPEN_READONLY, nullptr);
    QElapsedTimer t;
    t.start();
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(h, sql.constData(), int(sql.size()), &s, nullptr);
    rows = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
        for (int c = 0; c < sqlite3_column_count(s); ++c)
            sqlite3_column_text(s, c);
        ++rows;
    }
    sqlite3_finalize(s);
    const double ms = double(t.nsecsElapsed()) / 1e6;
    sqlite3_close(h);
    return ms;
}

int list(const QString& host, const QString& port, const QByteArray& db)
{
    auto c = logOn(host, port);
    const QByteArray sql = pensionStatement();
    std::vector<double> server, parse, sqlite, writer;
    qsizetype writerBytes = 0;
    qsizetype bytes = 0;
    std::size_t memory = 0;
    int rows = 0;
    long long sqliteRows = 0;
    for (int i = 0; i < 6; ++i) {
        QElapsedTimer t;
        t.start();
        const auto r = c->request("GET", "root", sql);
        const double serverMs = double(t.nsecsElapsed()) / 1e6;
        t.restart();
        const auto table = ResultTable::parseBuffer(r.body);
        const double parseMs = double(t.nsecsElapsed()) / 1e6;
        if (!table)
            qFatal("unreadable answer");
        if (i > 0) { // the first run warms the caches
            server.push_back(serverMs);
            parse.push_back(parseMs);
            sqlite.push_back(sqliteAlone(db, sql, sqliteRows));
            writer.push_back(writerAlone(db, sql, writerBytes));
        }
        bytes = r.body.size();
        memory = table->memoryBytes();
        rows = table->rowCount();
    }
    std::printf("list of %s: %d rows, %.1f MB of JSON\n", kOrganisation, rows, double(bytes) / 1e6);
    std::printf("  server, request to last byte: median %.0f ms (min %.0f)\n", median(server),
                *std::min_element(server.begin(), server.end()));
    std::printf("  SQLite alone stepping it:     median %.0f ms (%lld rows)\n", median(sqlite), sqliteRows);
    std::printf("  store writing the JSON alone: median %.0f ms (%.1f MB)\n", median(writer),
                double(writerBytes) / 1e6);
    std::printf("  client parse:                 median %.0f ms = %.0f MB/s\n", median(parse),
                double(bytes) / 1e6 / (median(parse) / 1000));
    std::printf("  table in memory:              %.1f MB = %.2fx the JSON\n", double(memory) / 1e6,
                double(memory) / double(bytes));
    return 0;
}

int latency(const QString& host, const QString& port)
{
    std::atomic<bool> stop{false};
    std::atomic<int> lists{0};
    QThread* big = QThread::create([&] {
        auto c = logOn(host, port);
        while (!stop) {
            c->request("GET", "root", pensionStatement());
            ++lists;
        }
    });
    big->start();
    auto c = logOn(host, port);
    std::vector<double> ms;
    QElapsedTimer total;
    total.start();
    while (total.elapsed() < 8000) {
        QElapsedTimer t;
        t.start();
        const auto r = c->request("GET", "root", "SELECT ID, Value FROM Options WHERE ID = :(1):");
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
        if (r.status != 200)
            qFatal("small request failed");
        QThread::msleep(5);
    }
    stop = true;
    big->wait();
    delete big;
    std::printf("small requests while the %s list is produced (%d lists in 8 s): %zu requests, "
                "p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
                kOrganisation, lists.load(), ms.size(), percentile(ms, 0.5), percentile(ms, 0.99),
                *std::max_element(ms.begin(), ms.end()));
    return 0;
}

int signedUrls(const QString& host, const QString& port)
{
    // The same signed URL may be replayed while its timestamp stays within the window, which a
    // load generator does by sending it unchanged.
    auto c = logOn(host, port);
    const QByteArray url = "root/Options/1";
    const auto r = c->request("GET", url);
    if (r.status != 200)
        qFatal("record read failed");
    std::printf("%s\n", c->signedUrlForTesting(url).constData());
    std::printf("%s\n", c->signedUrlForTesting("root").constData());
    c.release(); // keep the session open for the load generator
    return 0;
}

} // namespace

// Answers every request head with the record GET root/Options/1 gets, on as many threads as the
// registry server runs at once, until killed: what the load generator and the loopback network allow
// on this machine when the server does no work at all.
int ceiling(quint16 port)
{
    static const char answer[] =
        "HTTP/1.1 200 OK\r\nServer: talir-registry\r\nContent-Type: application/json; "
        "charset=UTF-8\r\nContent-Length: 44\r\n\r\n"
        "{\"ID\":1,\"MO\":0,\"Name\":\"version\",\"Value\":\"1\"}";
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    const int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 128) != 0)
        qFatal("cannot listen on %u", unsigned(port));
    // The registry server's own scheme (one epoll set, connections taken a few at a time and handed
    // back), and of all the loops tried here the fastest; per-thread sets came out slower.
    const int ep = epoll_create1(0);
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLONESHOT;
    ev.data.fd = listener;
    epoll_ctl(ep, EPOLL_CTL_ADD, listener, &ev);
    auto serve = [&] {
        char buffer[16384];
        epoll_event events[4];
        for (;;) {
            const int n = epoll_wait(ep, events, 4, -1);
            for (int k = 0; k < n; ++k) {
                epoll_event& e = events[k];
                const int fd = e.data.fd;
                if (fd == listener) {
                    for (int c; (c = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK)) >= 0;) {
                        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                        epoll_event ce{};
                        ce.events = EPOLLIN | EPOLLONESHOT;
                        ce.data.fd = c;
                        epoll_ctl(ep, EPOLL_CTL_ADD, c, &ce);
                    }
                } else {
                    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
                    if (got <= 0) {
                        ::close(fd);
                        continue;
                    }
                    for (ssize_t i = 3; i < got; ++i)
                        if (std::memcmp(buffer + i - 3, "\r\n\r\n", 4) == 0) [[maybe_unused]]
                            const ssize_t sent = ::send(fd, answer, sizeof answer - 1, MSG_NOSIGNAL);
                }
                e.events = EPOLLIN | EPOLLONESHOT;
                epoll_ctl(ep, EPOLL_CTL_MOD, fd, &e);
            }
        }
    };
    std::vector<std::thread> threads;
    for (int i = 1; i < std::max(2, QThread::idealThreadCount()); ++i)
        threads.emplace_back(serve);
    serve();
    return 0;
}

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments();
    if (a.size() >= 4 && a[1] == u"list" && a.size() >= 5)
        return list(a[2], a[3], a[4].toUtf8());
    if (a.size() >= 4 && a[1] == u"latency")
        return latency(a[2], a[3]);
    if (a.size() >= 3 && a[1] == u"parse") {
        QFile f(a[2]);
        f.open(QIODevice::ReadOnly);
        QByteArray json = f.readAll();
        json.reserve(json.size() + 64);
        std::vector<double> ms;
        for (int i = 0; i < 7; ++i) {
            QElapsedTimer t;
            t.start();
            const auto table = ResultTable::parseBuffer(json);
            ms.push_back(double(t.nsecsElapsed()) / 1e6);
            if (!table)
                qFatal("unreadable");
        }
        std::printf("parse %.1f MB: median %.0f ms = %.0f MB/s\n", double(json.size()) / 1e6, median(ms),
                    double(json.size()) / 1e6 / (median(ms) / 1000));
        return 0;
    }
    if (a.size() >= 4 && a[1] == u"signed")
        return signedUrls(a[2], a[3]);
    if (a.size() >= 3 && a[1] == u"ceiling")
        return ceiling(quint16(a[2].toUInt()));
    std::fprintf(
        stderr,
        "usage: bench_registry list HOST PORT DB | latency HOST PORT | signed HOST PORT | ceiling PORT\n");
    return 2;
}
