#include "HttpFront.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QLoggingCategory>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

Q_LOGGING_CATEGORY(lcHttp, "talir.server.http", QtWarningMsg)

namespace talir::server {

namespace {

using std::string_view;

// A streamed answer is produced and written in blocks of this size.
constexpr std::size_t kBlock = 256 * 1024;
// Room kept in front of a block for its chunk-size line.
constexpr std::size_t kChunkRoom = 16;
// What a connection that is being closed may still send before it is cut off.
constexpr std::size_t kDrainLimit = 64 * 1024 * 1024;

// Ready connections taken at once, and how long they may wait behind each other before being
// handed back for another thread.
constexpr int kBatch = 4;
constexpr std::int64_t kBatchNs = 2'000'000;
// A request running longer than this lets another thread in to serve the others.
constexpr std::int64_t kLongRequestNs = 10'000'000;
// How long the listener rests when the process is out of descriptors.
constexpr std::int64_t kAcceptRestNs = 100'000'000;

std::int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t nowSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool iequals(string_view a, string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if ((a[i] | 0x20) != (b[i] | 0x20))
            return false;
    return true;
}

string_view trim(string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// True when the comma-separated header value holds the token.
bool hasToken(string_view value, string_view token)
{
    while (!value.empty()) {
        const std::size_t comma = value.find(',');
        if (iequals(trim(value.substr(0, comma)), token))
            return true;
        if (comma == string_view::npos)
            break;
        value.remove_prefix(comma + 1);
    }
    return false;
}

} // namespace

const char* reasonPhrase(int status)
{
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 413:
        return "Payload Too Large";
    case 431:
        return "Request Header Fields Too Large";
    case 501:
        return "Not Implemented";
    default:
        return status < 500 ? "Bad Request" : "Internal Server Error";
    }
}

namespace {

struct Conn {
    int fd = -1;
    std::string in;  // read and not yet taken by a request
    std::string out; // to write, from outPos
    std::size_t outPos = 0;
    std::unique_ptr<ResultStream> stream; // the rest of the answer being written
    bool chunked = false;
    bool closeAfter = false;   // close once the answer is out
    bool draining = false;     // answered and shut for writing: reading what the peer still sends
    bool continueSent = false; // "100 Continue" sent for the request being read
    std::size_t drained = 0;
    std::atomic<bool> busy{false};
    std::atomic<std::int64_t> lastActive{0};
};

// One parsed request head and how much of the buffer the whole request takes.
struct Head {
    string_view method, target;
    bool http10 = false;
    bool keepAlive = true;
    bool expectContinue = false;
    bool chunked = false;
    std::size_t contentLength = 0;
    std::size_t bodyStart = 0;
};

enum class Parse { Incomplete, Ready, Bad, HeaderTooLarge, BodyTooLarge, NotImplemented };

Parse parseHead(const std::string& in, std::size_t maxHeader, Head& h)
{
    const std::size_t end = in.find("\r\n\r\n");
    if (end == std::string::npos)
        return in.size() > maxHeader ? Parse::HeaderTooLarge : Parse::Incomplete;
    if (end > maxHeader)
        return Parse::HeaderTooLarge;
    h.bodyStart = end + 4;
    string_view head(in.data(), end);
    std::size_t lineEnd = head.find("\r\n");
    string_view line = head.substr(0, lineEnd);
    const std::size_t sp1 = line.find(' ');
    const std::size_t sp2 = sp1 == string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp1 == 0 || sp2 == string_view::npos || sp2 == sp1 + 1)
        return Parse::Bad;
    h.method = line.substr(0, sp1);
    h.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    const string_view version = line.substr(sp2 + 1);
    if (version == "HTTP/1.0")
        h.http10 = true;
    else if (version != "HTTP/1.1")
        return Parse::Bad;
    h.keepAlive = !h.http10;
    bool haveLength = false;
    while (lineEnd != string_view::npos) {
        head.remove_prefix(lineEnd + 2);
        lineEnd = head.find("\r\n");
        line = head.substr(0, lineEnd);
        const std::size_t colon = line.find(':');
        if (colon == string_view::npos || colon == 0)
            return Parse::Bad;
        const string_view name = line.substr(0, colon);
        const string_view value = trim(line.substr(colon + 1));
        if (iequals(name, "Content-Length")) {
            std::size_t n = 0;
            const auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
            if (ec != std::errc() || p != value.data() + value.size() || value.empty() ||
                (haveLength && n != h.contentLength))
                return Parse::Bad;
            h.contentLength = n;
            haveLength = true;
        } else if (iequals(name, "Transfer-Encoding")) {
            if (!iequals(value, "chunked"))
                return Parse::NotImplemented;
            h.chunked = true;
        } else if (iequals(name, "Connection")) {
            if (hasToken(value, "close"))
                h.keepAlive = false;
            else if (hasToken(value, "keep-alive"))
                h.keepAlive = true;
        } else if (iequals(name, "Expect")) {
            if (!iequals(value, "100-continue"))
                return Parse::Bad;
            h.expectContinue = true;
        }
    }
    if (h.chunked && haveLength)
        return Parse::Bad;
    return Parse::Ready;
}

// Decodes a chunked body that starts at `pos`; Ready with the body and the end of the request.
Parse decodeChunked(const std::string& in, std::size_t pos, std::size_t maxBody, std::string& body,
                    std::size_t& end)
{
    body.clear();
    for (;;) {
        const std::size_t lineEnd = in.find("\r\n", pos);
        if (lineEnd == std::string::npos)
            return in.size() - pos > 1024 ? Parse::Bad : Parse::Incomplete;
        string_view line(in.data() + pos, lineEnd - pos);
        line = line.substr(0, line.find(';'));
        std::size_t size = 0;
        const auto [p, ec] = std::from_chars(line.data(), line.data() + line.size(), size, 16);
        if (ec != std::errc() || line.empty() || trim(string_view(p, line.data() + line.size() - p)).size())
            return Parse::Bad;
        pos = lineEnd + 2;
        if (size == 0) {
            // Trailer fields, ignored, up to the empty line.
            for (;;) {
                const std::size_t e = in.find("\r\n", pos);
                if (e == std::string::npos)
                    return Parse::Incomplete;
                const bool empty = e == pos;
                pos = e + 2;
                if (empty)
                    break;
            }
            end = pos;
            return Parse::Ready;
        }
        if (body.size() + size > maxBody)
            return Parse::BodyTooLarge;
        if (in.size() < pos + size + 2)
            return Parse::Incomplete;
        if (in.compare(pos + size, 2, "\r\n") != 0)
            return Parse::Bad;
        body.append(in, pos, size);
        pos += size + 2;
    }
}

} // namespace

struct Worker {
    std::thread thread;
    std::atomic<std::int64_t> since{0}; // when the request being served began; 0 between requests
    std::atomic<bool> relieved{false};  // another thread was let in while this one is busy
    // What epoll_wait gave and is not served yet; whoever takes an entry out (this thread, or the
    // monitor handing it to another while this one is stuck) owns it.
    std::atomic<void*> pending[kBatch] = {};
};

struct HttpFront::Impl {
    Handler handler;
    Limits limits;
    int listenFd = -1;
    int epollFd = -1;
    int wakeFd = -1;
    std::vector<std::unique_ptr<Worker>> workers;
    std::thread monitor;
    std::mutex connMutex; // guards conns; a connection is freed only after leaving it
    std::unordered_set<Conn*> conns;
    // Threads beyond `wantActive` wait here rather than in epoll_wait: every thread in epoll_wait is
    // one more to wake, and switching threads costs more than most requests.
    std::mutex mutex;
    std::condition_variable parkCv, stopCv;
    int active = 0;
    int wantActive = 0;
    bool stopping = false;
    bool monitorKicked = false; // a first connection came while the monitor waited long

    void work(Worker& w);
    void handBack(void* what);
    bool enter(std::unique_lock<std::mutex>& lock);
    void watch();
    void accept();
    void armListener();
    std::atomic<std::int64_t> acceptResumesAt{0}; // when a resting listener is taken up again
    // Serves a ready connection; false when it was closed.
    bool serve(Conn* c);
    enum class Flush { Done, Blocked, Failed };
    Flush flush(Conn* c);
    bool produce(Conn* c);
    void respond(Conn* c, HttpResponse r, const Head& h);
    void respondError(Conn* c, int status, const Head& h);
    HttpResponse call(const HttpRequest& request);
    void close(Conn* c);
    bool rearm(Conn* c, bool forWrite);
};

HttpFront::HttpFront(Handler handler, Limits limits) : d(std::make_unique<Impl>())
{
    d->handler = std::move(handler);
    d->limits = limits;
}

HttpFront::~HttpFront()
{
    stop();
}

bool HttpFront::start(const QString& address, quint16 port)
{
    sockaddr_storage storage{};
    socklen_t length = 0;
    const QByteArray host = address.toLatin1();
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (inet_pton(AF_INET, host.constData(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        length = sizeof(sockaddr_in);
    } else if (inet_pton(AF_INET6, host.constData(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        length = sizeof(sockaddr_in6);
    } else {
        return false;
    }
    const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(fd, 1024) != 0) {
        ::close(fd);
        return false;
    }
    length = sizeof storage;
    getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length);
    m_port = ntohs(storage.ss_family == AF_INET ? v4->sin_port : v6->sin6_port);

    d->listenFd = fd;
    d->epollFd = epoll_create1(EPOLL_CLOEXEC);
    d->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (d->epollFd < 0 || d->wakeFd < 0) {
        stop();
        return false;
    }
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLONESHOT;
    ev.data.ptr = &d->listenFd;
    epoll_ctl(d->epollFd, EPOLL_CTL_ADD, fd, &ev);
    // Level-triggered and never read: once written, it wakes every worker to leave.
    ev.events = EPOLLIN;
    ev.data.ptr = &d->wakeFd;
    epoll_ctl(d->epollFd, EPOLL_CTL_ADD, d->wakeFd, &ev);

    const int cores = std::max(2, int(std::thread::hardware_concurrency()));
    const int threads = std::max(cores, d->limits.threads);
    d->stopping = false;
    d->active = 0;
    d->wantActive = cores;
    for (int i = 0; i < threads; ++i) {
        d->workers.push_back(std::make_unique<Worker>());
        Worker& w = *d->workers.back();
        w.thread = std::thread([this, &w] { d->work(w); });
    }
    d->monitor = std::thread([this] { d->watch(); });
    return true;
}

void HttpFront::stop()
{
    if (d->epollFd < 0 && d->listenFd < 0)
        return;
    {
        std::lock_guard lock(d->mutex);
        d->stopping = true;
    }
    d->stopCv.notify_all();
    d->parkCv.notify_all();
    if (d->wakeFd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(d->wakeFd, &one, sizeof one);
    }
    for (auto& w : d->workers)
        w->thread.join();
    d->workers.clear();
    if (d->monitor.joinable())
        d->monitor.join();
    for (Conn* c : d->conns) {
        ::close(c->fd);
        delete c;
    }
    d->conns.clear();
    for (int* fd : {&d->listenFd, &d->epollFd, &d->wakeFd}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

// Waits for a place among the active threads; false when the front stops.
bool HttpFront::Impl::enter(std::unique_lock<std::mutex>& lock)
{
    parkCv.wait(lock, [this] { return stopping || active < wantActive; });
    if (stopping)
        return false;
    ++active;
    return true;
}

void HttpFront::Impl::work(Worker& w)
{
    {
        std::unique_lock lock(mutex);
        if (!enter(lock))
            return;
    }
    epoll_event events[kBatch];
    for (;;) {
        const int n = epoll_wait(epollFd, events, kBatch, -1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        for (int i = 0; i < n; ++i) {
            void* what = events[i].data.ptr;
            if (what != &wakeFd && what != &listenFd)
                static_cast<Conn*>(what)->busy.store(true, std::memory_order_relaxed);
            w.pending[i].store(what, std::memory_order_release);
        }
        const std::int64_t start = nowNs();
        for (int i = 0; i < n; ++i) {
            void* what = w.pending[i].exchange(nullptr, std::memory_order_acquire);
            if (!what)
                continue;
            if (what == &wakeFd)
                return;
            const std::int64_t now = i == 0 ? start : nowNs();
            if (now - start > kBatchNs) {
                // Taking long: what is left goes back for another thread.
                handBack(what);
                continue;
            }
            w.since.store(now, std::memory_order_relaxed);
            if (what == &listenFd)
                accept();
            else
                serve(static_cast<Conn*>(what));
            w.since.store(0, std::memory_order_relaxed);
        }
        if (w.relieved.load(std::memory_order_relaxed)) {
            // The thread let in for this request stays; this one steps back if there are too many.
            std::unique_lock lock(mutex);
            w.relieved.store(false, std::memory_order_relaxed);
            --wantActive;
            if (active > wantActive) {
                --active;
                if (!enter(lock))
                    return;
            }
        }
    }
}

void HttpFront::Impl::handBack(void* what)
{
    epoll_event ev{};
    ev.data.ptr = what;
    if (what == &wakeFd)
        return; // never read: it stays ready for every thread
    if (what == &listenFd) {
        armListener();
        return;
    }
    auto* c = static_cast<Conn*>(what);
    c->lastActive.store(nowSeconds(), std::memory_order_relaxed);
    c->busy.store(false, std::memory_order_relaxed);
    const bool writing = c->outPos < c->out.size() || c->stream;
    ev.events = (writing ? EPOLLOUT : EPOLLIN) | EPOLLONESHOT;
    if (epoll_ctl(epollFd, EPOLL_CTL_MOD, c->fd, &ev) != 0)
        close(c);
}

void HttpFront::Impl::armListener()
{
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLONESHOT;
    ev.data.ptr = &listenFd;
    epoll_ctl(epollFd, EPOLL_CTL_MOD, listenFd, &ev);
}

void HttpFront::Impl::accept()
{
    for (;;) {
        const int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                // Out of descriptors or memory: the listener would wake at once again, so it rests
                // and the monitor takes it up after a while.
                qCWarning(lcHttp) << "accept:" << std::strerror(errno);
                acceptResumesAt.store(nowNs() + kAcceptRestNs, std::memory_order_relaxed);
                return;
            }
            break;
        }
        auto* c = new Conn;
        c->fd = fd;
        bool first = false;
        c->lastActive.store(nowSeconds(), std::memory_order_relaxed);
        {
            std::lock_guard lock(connMutex);
            if (int(conns.size()) >= limits.maxConnections) {
                ::close(fd);
                delete c;
                continue;
            }
            conns.insert(c);
            first = conns.size() == 1;
        }
        if (first) {
            // The monitor looks rarely while nobody is connected; from now on it must look often.
            {
                std::lock_guard lock(mutex);
                monitorKicked = true;
            }
            stopCv.notify_one();
        }
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLONESHOT;
        ev.data.ptr = c;
        if (epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &ev) != 0)
            close(c);
    }
    armListener();
}

void HttpFront::Impl::watch()
{
    std::int64_t lastSweep = nowSeconds();
    std::unique_lock lock(mutex);
    for (;;) {
        bool connected = false;
        {
            std::lock_guard connLock(connMutex);
            connected = !conns.empty() || acceptResumesAt.load(std::memory_order_relaxed) != 0;
        }
        // Long requests are looked for while anyone is connected; otherwise once a second.
        if (stopCv.wait_for(lock, connected ? std::chrono::milliseconds(5) : std::chrono::milliseconds(1000),
                            [this] { return stopping || monitorKicked; }) &&
            stopping)
            return;
        monitorKicked = false;
        const std::int64_t now = nowNs();
        if (const std::int64_t at = acceptResumesAt.load(std::memory_order_relaxed); at != 0 && now >= at) {
            acceptResumesAt.store(0, std::memory_order_relaxed);
            armListener();
        }
        for (auto& w : workers) {
            const std::int64_t since = w->since.load(std::memory_order_relaxed);
            if (since == 0 || now - since <= kLongRequestNs)
                continue;
            // What waits behind the long request goes to the others at once.
            for (std::atomic<void*>& entry : w->pending)
                if (void* what = entry.exchange(nullptr, std::memory_order_acquire))
                    handBack(what);
            if (!w->relieved.load(std::memory_order_relaxed) && wantActive < int(workers.size())) {
                w->relieved.store(true, std::memory_order_relaxed);
                ++wantActive;
                parkCv.notify_one();
            }
        }
        const std::int64_t seconds = nowSeconds();
        if (seconds == lastSweep)
            continue;
        lastSweep = seconds;
        std::lock_guard connLock(connMutex);
        for (Conn* c : conns) {
            // Shutting the socket down wakes whoever waits on it, and that thread closes it.
            if (!c->busy.load(std::memory_order_relaxed) &&
                seconds - c->lastActive.load(std::memory_order_relaxed) > limits.idleSeconds)
                ::shutdown(c->fd, SHUT_RDWR);
        }
    }
}

void HttpFront::Impl::close(Conn* c)
{
    {
        std::lock_guard lock(connMutex);
        conns.erase(c);
    }
    ::close(c->fd);
    delete c;
}

bool HttpFront::Impl::rearm(Conn* c, bool forWrite)
{
    c->lastActive.store(nowSeconds(), std::memory_order_relaxed);
    c->busy.store(false, std::memory_order_relaxed);
    epoll_event ev{};
    ev.events = (forWrite ? EPOLLOUT : EPOLLIN) | EPOLLONESHOT;
    ev.data.ptr = c;
    if (epoll_ctl(epollFd, EPOLL_CTL_MOD, c->fd, &ev) == 0)
        return true;
    close(c);
    return false;
}

HttpFront::Impl::Flush HttpFront::Impl::flush(Conn* c)
{
    for (;;) {
        while (c->outPos < c->out.size()) {
            const ssize_t n =
                ::send(c->fd, c->out.data() + c->outPos, c->out.size() - c->outPos, MSG_NOSIGNAL);
            if (n > 0) {
                c->outPos += std::size_t(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? Flush::Blocked : Flush::Failed;
        }
        c->out.clear();
        c->outPos = 0;
        if (!c->stream)
            return Flush::Done;
        if (!produce(c))
            return Flush::Failed;
    }
}

// The next block of a streamed answer into `out`; false when the statement failed half-way, which
// the peer learns from a connection closed before the answer's end.
bool HttpFront::Impl::produce(Conn* c)
{
    c->out.assign(c->chunked ? kChunkRoom : 0, '\0');
    const bool more = c->stream->next(c->out, kBlock);
    const std::size_t size = c->out.size() - (c->chunked ? kChunkRoom : 0);
    if (c->stream->failed() || (more && size == 0))
        return false;
    if (c->chunked) {
        c->outPos = kChunkRoom;
        if (size > 0) {
            char line[kChunkRoom];
            const int n = std::snprintf(line, sizeof line, "%zx\r\n", size);
            c->outPos = kChunkRoom - std::size_t(n);
            std::memcpy(c->out.data() + c->outPos, line, std::size_t(n));
            c->out += "\r\n";
        }
        if (!more)
            c->out += "0\r\n\r\n";
    }
    if (!more)
        c->stream.reset();
    return true;
}

void HttpFront::Impl::respond(Conn* c, HttpResponse r, const Head& h)
{
    // HTTP/1.0 has no chunks: the end of a streamed answer is the end of the connection.
    if (!h.keepAlive || (r.stream && h.http10))
        c->closeAfter = true;
    std::string& o = c->out;
    o.reserve(256 + std::size_t(r.body.size()));
    o += h.http10 ? "HTTP/1.0 " : "HTTP/1.1 ";
    char number[24];
    auto decimal = [&](long long v) {
        o.append(number, std::to_chars(number, number + sizeof number, v).ptr);
    };
    decimal(r.status);
    o += ' ';
    o += reasonPhrase(r.status);
    o += "\r\nServer: talir-registry\r\nContent-Type: ";
    o.append(r.contentType.constData(), std::size_t(r.contentType.size()));
    o += "\r\n";
    if (!r.location.isEmpty()) {
        o += "Location: ";
        o.append(r.location.constData(), std::size_t(r.location.size()));
        o += "\r\n";
    }
    if (c->closeAfter)
        o += "Connection: close\r\n";
    else if (h.http10)
        o += "Connection: keep-alive\r\n";
    if (r.stream) {
        c->stream = std::move(r.stream);
        c->chunked = !h.http10;
        if (c->chunked) {
            o += "Transfer-Encoding: chunked\r\n\r\n";
            if (!r.streamPrefix.empty()) {
                o.append(number,
                         std::size_t(std::snprintf(number, sizeof number, "%zx\r\n", r.streamPrefix.size())));
                o += r.streamPrefix;
                o += "\r\n";
            }
        } else {
            o += "\r\n";
            o += r.streamPrefix;
        }
        return;
    }
    if (r.status != 204) {
        o += "Content-Length: ";
        decimal(r.body.size());
        o += "\r\n";
    }
    o += "\r\n";
    o.append(r.body.constData(), std::size_t(r.body.size()));
}

HttpResponse HttpFront::Impl::call(const HttpRequest& request)
{
    try {
        return handler(request);
    } catch (const std::exception& e) {
        qCWarning(lcHttp) << "request failed:" << e.what();
    }
    HttpResponse r;
    r.status = 500;
    r.body = protocol::errorBody(500, "Internal Server Error");
    return r;
}

void HttpFront::Impl::respondError(Conn* c, int status, const Head& h)
{
    HttpResponse r;
    r.status = status;
    r.body = protocol::errorBody(status, reasonPhrase(status));
    Head closing = h;
    closing.keepAlive = false;
    respond(c, std::move(r), closing);
}

bool HttpFront::Impl::serve(Conn* c)
{
    static thread_local char buffer[64 * 1024];
    bool peerClosed = false;
    // Read what has come, unless an answer is still being written (the peer waits for it first).
    if (c->outPos >= c->out.size() && !c->stream) {
        for (;;) {
            const ssize_t n = ::recv(c->fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                if (c->draining) {
                    c->drained += std::size_t(n);
                    if (c->drained > kDrainLimit) {
                        peerClosed = true;
                        break;
                    }
                } else {
                    c->in.append(buffer, std::size_t(n));
                    // Enough to know the request is too large; the rest is not kept.
                    if (c->in.size() > limits.maxBody + limits.maxHeader)
                        break;
                }
                if (std::size_t(n) < sizeof buffer)
                    break;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                peerClosed = true;
            break;
        }
    }
    if (c->draining) {
        if (peerClosed) {
            close(c);
            return false;
        }
        return rearm(c, false);
    }

    for (;;) {
        switch (flush(c)) {
        case Flush::Failed:
            close(c);
            return false;
        case Flush::Blocked:
            return rearm(c, true);
        case Flush::Done:
            break;
        }
        if (c->closeAfter) {
            // Read what the peer still sends until it closes, so that it sees the answer rather than a
            // reset of the connection.
            ::shutdown(c->fd, SHUT_WR);
            c->draining = true;
            c->in.clear();
            if (peerClosed) {
                close(c);
                return false;
            }
            return rearm(c, false);
        }
        Head h;
        Parse p = parseHead(c->in, limits.maxHeader, h);
        std::string chunkedBody;
        std::size_t end = 0;
        if (p == Parse::Ready) {
            if (h.chunked) {
                p = decodeChunked(c->in, h.bodyStart, limits.maxBody, chunkedBody, end);
            } else if (h.contentLength > limits.maxBody) {
                p = Parse::BodyTooLarge;
            } else {
                end = h.bodyStart + h.contentLength;
                if (c->in.size() < end)
                    p = Parse::Incomplete;
            }
        }
        if (p == Parse::Incomplete) {
            if (h.expectContinue && !c->continueSent && h.bodyStart > 0) {
                c->continueSent = true;
                c->out = "HTTP/1.1 100 Continue\r\n\r\n";
                continue;
            }
            break;
        }
        switch (p) {
        case Parse::Bad:
            respondError(c, 400, h);
            continue;
        case Parse::HeaderTooLarge:
            respondError(c, 431, h);
            continue;
        case Parse::NotImplemented:
            respondError(c, 501, h);
            continue;
        case Parse::BodyTooLarge: {
            HttpRequest request;
            request.method = QByteArray(h.method.data(), qsizetype(h.method.size()));
            request.target = QByteArray(h.target.data(), qsizetype(h.target.size()));
            request.bodyTooLarge = true;
            h.keepAlive = false;
            respond(c, call(request), h);
            continue;
        }
        default:
            break;
        }
        HttpRequest request;
        request.method = QByteArray(h.method.data(), qsizetype(h.method.size()));
        request.target = QByteArray(h.target.data(), qsizetype(h.target.size()));
        if (h.chunked)
            request.body = QByteArray(chunkedBody.data(), qsizetype(chunkedBody.size()));
        else if (h.contentLength > 0)
            request.body = QByteArray(c->in.data() + h.bodyStart, qsizetype(h.contentLength));
        c->in.erase(0, end);
        // A large body leaves no large buffer behind on a connection kept open.
        if (c->in.empty() && c->in.capacity() > kBlock)
            std::string().swap(c->in);
        c->continueSent = false;
        respond(c, call(request), h);
    }
    if (peerClosed) {
        close(c);
        return false;
    }
    return rearm(c, false);
}

} // namespace talir::server
