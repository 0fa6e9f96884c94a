// The HTTP front on the wire, with raw sockets: what libcurl never sends (pipelining, chunked
// bodies, "100 Continue", broken heads, HTTP/1.0) and a slow request beside quick ones.

#include "HttpFront.h"
#include "platform/rest/Protocol.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

using namespace talir;
using namespace talir::server;

namespace {

// One client connection that reads whole answers (Content-Length only, as the echo handler sends).
class Peer {
public:
    explicit Peer(quint16 port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~Peer()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool send(const QByteArray& bytes) const
    {
        // MSG_NOSIGNAL makes a send to a connection the server has closed return an error instead
        // of raising SIGPIPE, which would end the test process. A partial send counts as failure.
        return m_fd >= 0 &&
               ::send(m_fd, bytes.constData(), std::size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
    }
    // The next answer: status line and headers, then the body; empty when none came in time.
    QByteArray answer(int timeoutMs = 5000)
    {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            // Waits for the end of the head, reads Content-Length without regard to case (the last
            // such line wins) and waits until head + 4 + length bytes are buffered. For example, a
            // head of 40 bytes with length 8 needs 52 bytes. It returns exactly those bytes and
            // keeps the rest for the next pipelined answer.
            const qsizetype end = m_in.indexOf("\r\n\r\n");
            if (end >= 0) {
                const QByteArray head = m_in.left(end);
                qsizetype length = 0;
                for (const QByteArray& line : head.split('\n'))
                    if (line.toLower().startsWith("content-length:"))
                        length = line.mid(15).trimmed().toLongLong();
                if (m_in.size() >= end + 4 + length) {
                    const QByteArray whole = m_in.left(end + 4 + length);
                    m_in.remove(0, whole.size());
                    return whole;
                }
            }
            // Whatever is left of the time is passed on. Once it reaches zero, fill returns false
            // and the answer is empty.
            if (!fill(int(timeoutMs - timer.elapsed())))
                return {};
        }
    }
    // True when the server closed the connection within the time.
    bool closed(int timeoutMs = 5000)
    {
        QElapsedTimer timer;
        timer.start();
        // Drains the connection until end of file or timeout. Bytes read here stay in m_in, so
        // received() still holds the whole answer.
        while (fill(int(timeoutMs - timer.elapsed())))
            ;
        return m_eof;
    }

    QByteArray received() const { return m_in; }

private:
    // Waits with a single poll, then does one recv of up to 64 KiB. A recv result of 0 or an error
    // sets m_eof for good, and every later call returns false.
    bool fill(int timeoutMs)
    {
        if (m_fd < 0 || m_eof || timeoutMs <= 0)
            return false;
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return false;
        char buffer[65536];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            m_eof = true;
            return false;
        }
        m_in.append(buffer, n);
        return true;
    }

    int m_fd = -1;
    QByteArray m_in;
    bool m_eof = false;
};

QByteArray bodyOf(const QByteArray& answer)
{
    // Without a blank line, indexOf gives -1 and the text from offset 3 is returned.
    return answer.mid(answer.indexOf("\r\n\r\n") + 4);
}

} // namespace

class TestHttpFront : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<RegistryStore> m_store;
    std::unique_ptr<HttpFront> m_front;

    // A result table of 30,000 numbered rows, more than goes out whole.
    HttpResponse answer(const HttpRequest& r)
    {
        // Every target except "/stream" goes to the echo handler.
        if (r.target != "/stream")
            return echo(r);
        // The recursive query yields the rows 1 to 30000 in one column named Number.
        auto result =
            m_store->select("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
                            "30000) SELECT i AS Number FROM n",
                            Role::Internal);
        HttpResponse a;
        a.stream = std::move(result.stream);
        // The answer carries the result stream itself; a first piece is read into streamPrefix
        // with 1000 as the argument.
        a.stream->next(a.streamPrefix, 1000);
        return a;
    }

    static HttpResponse echo(const HttpRequest& r)
    {
        HttpResponse a;
        // The size check comes first, so an oversized "/slow" request is answered with 413 without
        // the delay.
        if (r.bodyTooLarge) {
            a.status = 413;
            a.body = protocol::errorBody(413, "Payload Too Large");
            return a;
        }
        if (r.target == "/slow")
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
        a.contentType = "text/plain";
        // "method target|body": for example, "PUT /b" with the body "xy" gives "PUT /b|xy", the
        // form every table row expects.
        a.body = r.method + ' ' + r.target + '|' + r.body;
        return a;
    }

private slots:
    void initTestCase()
    {
        // These limits are set below the test data: 5000-byte and 2048-byte bodies against 1024, a
        // head of more than 3000 bytes against 2048, and 1 s idle against the 6 s that
        // idleConnectionClosed waits.
        HttpFront::Limits limits;
        limits.maxBody = 1024;
        limits.maxHeader = 2048;
        limits.idleSeconds = 1;
        m_store = std::make_unique<RegistryStore>(m_dir.filePath(QStringLiteral("r.sqlite")));
        QVERIFY(m_store->isOpen());
        m_front = std::make_unique<HttpFront>([this](const HttpRequest& r) { return answer(r); }, limits);
        // Port 0 lets the system pick a free port, which port() then reports.
        QVERIFY(m_front->start(QStringLiteral("127.0.0.1"), 0));
        QVERIFY(m_front->port() > 0);
    }

    void requests_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QByteArrayList>("expected"); // status line and body of each answer, in order

        QTest::newRow("GET with a body")
            << QByteArray("GET /root HTTP/1.1\r\nContent-Length: 8\r\n\r\nSELECT 1")
            << QByteArrayList{"HTTP/1.1 200 OK", "GET /root|SELECT 1"};
        // Three requests arrive in one send. The second request's body "xy" is directly followed
        // by the third request line, so the front must stop that body at its Content-Length.
        QTest::newRow("pipelined") << QByteArray("GET /a HTTP/1.1\r\n\r\nPUT /b HTTP/1.1\r\nContent-Length: "
                                                 "2\r\n\r\nxyGET /c HTTP/1.1\r\nHost: h\r\n\r\n")
                                   << QByteArrayList{"HTTP/1.1 200 OK", "GET /a|",         "HTTP/1.1 200 OK",
                                                     "PUT /b|xy",       "HTTP/1.1 200 OK", "GET /c|"};
        // The chunk extension ";ext=1" and the trailer line must be skipped, leaving the body
        // "abcdefgh".
        QTest::newRow("chunked body")
            << QByteArray("POST /t HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                          "3\r\nabc\r\n5;ext=1\r\ndefgh\r\n0\r\nX-Trailer: 1\r\n\r\n")
            << QByteArrayList{"HTTP/1.1 200 OK", "POST /t|abcdefgh"};
        QTest::newRow("header names in any case")
            << QByteArray("POST /t HTTP/1.1\r\ncOnTeNt-LeNgTh:   3  \r\n\r\nabc")
            << QByteArrayList{"HTTP/1.1 200 OK", "POST /t|abc"};
        QTest::newRow("body over the limit")
            << QByteArray("POST /t HTTP/1.1\r\nContent-Length: 5000\r\n\r\n" + QByteArray(5000, 'x'))
            << QByteArrayList{"HTTP/1.1 413 Payload Too Large",
                              protocol::errorBody(413, "Payload Too Large")};
        // The hexadecimal 800 is 2048 bytes, twice the body limit.
        QTest::newRow("chunked body over the limit")
            << QByteArray("POST /t HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n800\r\n" +
                          QByteArray(2048, 'x') + "\r\n0\r\n\r\n")
            << QByteArrayList{"HTTP/1.1 413 Payload Too Large",
                              protocol::errorBody(413, "Payload Too Large")};
        QTest::newRow("no request line")
            << QByteArray("GARBAGE\r\n\r\n")
            << QByteArrayList{"HTTP/1.1 400 Bad Request", protocol::errorBody(400, "Bad Request")};
        QTest::newRow("unknown version")
            << QByteArray("GET / HTTP/2.0\r\n\r\n")
            << QByteArrayList{"HTTP/1.1 400 Bad Request", protocol::errorBody(400, "Bad Request")};
        // Two differing Content-Length values are refused with 400 instead of choosing one.
        QTest::newRow("two different lengths")
            << QByteArray("POST /t HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab")
            << QByteArrayList{"HTTP/1.1 400 Bad Request", protocol::errorBody(400, "Bad Request")};
        QTest::newRow("bad chunk size")
            << QByteArray("POST /t HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n0\r\n\r\n")
            << QByteArrayList{"HTTP/1.1 400 Bad Request", protocol::errorBody(400, "Bad Request")};
        QTest::newRow("other transfer coding")
            << QByteArray("POST /t HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n")
            << QByteArrayList{"HTTP/1.1 501 Not Implemented", protocol::errorBody(501, "Not Implemented")};
        QTest::newRow("head too large")
            << QByteArray("GET / HTTP/1.1\r\nX: " + QByteArray(3000, 'h') + "\r\n\r\n")
            << QByteArrayList{"HTTP/1.1 431 Request Header Fields Too Large",
                              protocol::errorBody(431, "Request Header Fields Too Large")};
    }

    void requests()
    {
        QFETCH(QByteArray, sent);
        QFETCH(QByteArrayList, expected);
        Peer peer(m_front->port());
        QVERIFY(peer.send(sent));
        // expected holds pairs of status line and body, hence the step of 2.
        for (qsizetype i = 0; i < expected.size(); i += 2) {
            const QByteArray a = peer.answer();
            QCOMPARE(a.left(a.indexOf("\r\n")), expected[i]);
            QCOMPARE(bodyOf(a), expected[i + 1]);
            // A refused request ends the connection: what follows it cannot be trusted.
            if (!a.startsWith("HTTP/1.1 200"))
                QVERIFY(peer.closed());
        }
    }

    void byteByByte()
    {
        Peer peer(m_front->port());
        // Each byte goes out in its own send, so the front must join the head and body across many
        // reads. The "/slowly" target does not trigger the delay.
        for (char c : QByteArray("POST /slowly HTTP/1.1\r\nContent-Length: 4\r\n\r\nabcd")) {
            if (c)
                QVERIFY(peer.send(QByteArray(1, c)));
        }
        QCOMPARE(bodyOf(peer.answer()), QByteArray("POST /slowly|abcd"));
    }

    void expectContinue()
    {
        Peer peer(m_front->port());
        QVERIFY(peer.send("POST /t HTTP/1.1\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n"));
        // The interim answer has no Content-Length, so answer() returns it as a bare head.
        QCOMPARE(peer.answer(), QByteArray("HTTP/1.1 100 Continue\r\n\r\n"));
        QVERIFY(peer.send("abc"));
        QCOMPARE(bodyOf(peer.answer()), QByteArray("POST /t|abc"));
    }

    void connectionEnds_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<bool>("closes");
        // HTTP/1.0 closes unless keep-alive is asked for, while HTTP/1.1 stays open unless close
        // is asked for.
        QTest::newRow("HTTP/1.0") << QByteArray("GET /x HTTP/1.0\r\n\r\n") << true;
        QTest::newRow("HTTP/1.0 keep-alive")
            << QByteArray("GET /x HTTP/1.0\r\nConnection: keep-alive\r\n\r\n") << false;
        QTest::newRow("close asked") << QByteArray("GET /x HTTP/1.1\r\nConnection: close\r\n\r\n") << true;
        QTest::newRow("HTTP/1.1") << QByteArray("GET /x HTTP/1.1\r\n\r\n") << false;
    }

    void connectionEnds()
    {
        QFETCH(QByteArray, sent);
        QFETCH(bool, closes);
        Peer peer(m_front->port());
        QVERIFY(peer.send(sent));
        const QByteArray a = peer.answer();
        QCOMPARE(bodyOf(a), QByteArray("GET /x|"));
        QCOMPARE(a.contains("Connection: close"), closes);
        if (closes)
            QVERIFY(peer.closed());
        else
            QVERIFY(peer.send("GET /x HTTP/1.1\r\n\r\n") && !peer.answer().isEmpty());
    }

    void streamedAnswer_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<bool>("chunked");
        // The head column supplies the version and one header line to follow "GET /stream".
        QTest::newRow("HTTP/1.1 in chunks") << QByteArray("HTTP/1.1\r\nConnection: close") << true;
        // Kept alive is not possible without chunks: the answer ends with the connection.
        QTest::newRow("HTTP/1.0 up to the close")
            << QByteArray("HTTP/1.0\r\nConnection: keep-alive") << false;
    }

    void streamedAnswer()
    {
        QFETCH(QByteArray, head);
        QFETCH(bool, chunked);
        Peer peer(m_front->port());
        QVERIFY(peer.send("GET /stream " + head + "\r\n\r\n"));
        // Waits until the server ends the connection, then works on the whole buffered answer.
        QVERIFY(peer.closed());
        const QByteArray all = peer.received();
        const qsizetype end = all.indexOf("\r\n\r\n");
        QVERIFY(end > 0);
        QCOMPARE(all.left(end).contains("Transfer-Encoding: chunked"), chunked);
        const QList<QByteArray> lines = all.left(end).split('\n');
        for (qsizetype i = 1; i < lines.size(); ++i)
            QCOMPARE(lines[i].count(": "), 1);
        // Splitting the head at '\n' leaves a "\r" on every line but the last, so both forms are
        // allowed.
        QVERIFY(lines.contains("Connection: close\r") || lines.endsWith("Connection: close"));
        QByteArray body = all.mid(end + 4);
        if (chunked) {
            QByteArray joined;
            qsizetype pos = 0;
            // Decodes the chunks. Each one is a hexadecimal size line, the data, then "\r\n", and
            // a zero size must be followed only by "\r\n\r\n". For example, "3\r\nabc\r\n" at pos
            // 0 has its line end at 1, so the next pos is 1 + 4 + 3 = 8.
            for (;;) {
                const qsizetype line = body.indexOf("\r\n", pos);
                QVERIFY(line > pos);
                bool ok = false;
                const qsizetype size = body.mid(pos, line - pos).toLongLong(&ok, 16);
                QVERIFY(ok);
                if (size == 0) {
                    QCOMPARE(body.mid(line), QByteArray("\r\n\r\n"));
                    break;
                }
                joined += body.mid(line + 2, size);
                QCOMPARE(body.mid(line + 2 + size, 2), QByteArray("\r\n"));
                pos = line + 4 + size;
            }
            body = joined;
        }
        QVERIFY(body.startsWith("[{\"Number\":1},"));
        // The final newline is optional.
        QVERIFY(body.endsWith("{\"Number\":30000}]\n") || body.endsWith("{\"Number\":30000}]"));
        QCOMPARE(body.count("Number"), 30000);
    }

    void idleConnectionClosed()
    {
        Peer peer(m_front->port());
        QVERIFY(peer.send("GET /x HTTP/1.1\r\n\r\n"));
        QVERIFY(!peer.answer().isEmpty());
        // The idle limit is 1 s; up to 6 s is allowed for the close to arrive.
        QVERIFY(peer.closed(6000));
    }

    // More slow requests than there are cores: a quick one on another connection is still answered
    // while they run.
    void slowRequestsHoldUpNoOne()
    {
        // At least 3 slow requests, and always one more than the hardware threads.
        const int slow = std::max(2, int(std::thread::hardware_concurrency())) + 1;
        std::vector<std::unique_ptr<Peer>> peers;
        for (int i = 0; i < slow; ++i) {
            peers.push_back(std::make_unique<Peer>(m_front->port()));
            QVERIFY(peers.back()->send("GET /slow HTTP/1.1\r\n\r\n"));
        }
        // The pause lets the slow requests reach their handlers before the quick one is sent.
        QTest::qWait(100);
        Peer quick(m_front->port());
        QVERIFY(quick.send("GET /quick HTTP/1.1\r\n\r\n"));
        QCOMPARE(bodyOf(quick.answer()), QByteArray("GET /quick|"));
        // The quick answer came while every slow one was still running.
        for (auto& p : peers)
            QVERIFY(p->answer(1).isEmpty());
        for (auto& p : peers)
            QCOMPARE(bodyOf(p->answer()), QByteArray("GET /slow|"));
    }

    void stopsWithOpenConnections()
    {
        // A separate front with default limits is stopped while one connection is idle and one has
        // sent 3 of its 10 body bytes. Both must then be closed.
        HttpFront front(&TestHttpFront::echo, {});
        QVERIFY(front.start(QStringLiteral("127.0.0.1"), 0));
        Peer idle(front.port());
        Peer halfway(front.port());
        QVERIFY(halfway.send("POST /t HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc"));
        QTest::qWait(50);
        front.stop();
        QVERIFY(idle.closed());
        QVERIFY(halfway.closed());
    }
};

QTEST_GUILESS_MAIN(TestHttpFront)
#include "test_http_front.moc"
