#pragma once

// The HTTP/1.1 front of the registry server: keep-alive connections in one epoll set, served by a
// pool of threads that each take whichever connection is ready. A request is answered on the thread
// that read it; a streamed answer is written a block at a time as the socket takes it, so a long
// answer never holds up other connections.

#include "RegistryStore.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <string>

namespace talir::server {

struct HttpRequest {
    QByteArray method;
    QByteArray target; // the raw request target, with its leading '/'
    QByteArray body;
    bool bodyTooLarge = false;
};

struct HttpResponse {
    int status = 200;
    QByteArray contentType = QByteArrayLiteral("application/json; charset=UTF-8");
    QByteArray body;
    QByteArray location;
    std::unique_ptr<ResultStream> stream; // the rest of the body, written as it is read
    std::string streamPrefix;             // what of the stream is written already
};

// The status line's text for a status code.
const char* reasonPhrase(int status);

class HttpFront {
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;

    struct Limits {
        std::size_t maxBody = 4 * 1024 * 1024;
        std::size_t maxHeader = 64 * 1024;
        int idleSeconds = 30;
        int maxConnections = 1000;
        // Threads at most; as many as the cores serve at once, and one more joins whenever a request
        // has run for a while, so that a long statement holds up no one.
        int threads = 64;
    };

    HttpFront(Handler handler, Limits limits);
    ~HttpFront();
    HttpFront(const HttpFront&) = delete;
    HttpFront& operator=(const HttpFront&) = delete;

    // Listens on an IPv4 or IPv6 address; port 0 takes a free one.
    bool start(const QString& address, quint16 port);
    void stop();
    quint16 port() const { return m_port; }

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    quint16 m_port = 0;
};

} // namespace talir::server
