#pragma once

// The registry server: routes requests of the RESTful JSON protocol to the store, with the
// authentication and the access rights in one place; and the HTTP front (libmicrohttpd, a thread
// per connection, result tables streamed while the statement steps).

#include "RegistryStore.h"
#include "Sessions.h"

#include <QByteArray>
#include <QString>

#include <memory>

struct MHD_Daemon;

namespace talir::server {

struct HttpRequest {
    QByteArray method;
    QByteArray target; // the raw request target, with its leading '/'
    QByteArray body;
    bool bodyTooLarge = false;
};

struct HttpResponse {
    int status = 200;
    QByteArray contentType = "application/json; charset=UTF-8";
    QByteArray body;
    QByteArray location;
    std::unique_ptr<ResultStream> stream; // the rest of the body, written as it is read
    std::string streamPrefix;             // what of the stream is written already
};

class RegistryServer {
public:
    static constexpr qsizetype kMaxBody = 4 * 1024 * 1024;

    explicit RegistryServer(RegistryStore& store);
    ~RegistryServer();

    HttpResponse handle(const HttpRequest& request);

    // Listens on an IPv4 or IPv6 address; port 0 takes a free one.
    bool start(const QString& address, quint16 port);
    void stop();
    quint16 port() const { return m_port; }
    Sessions& sessions() { return m_sessions; }

private:
    HttpResponse auth(const QByteArray& url, qsizetype sigPos, bool signedOk, const SessionInfo& session,
                      const QMultiHash<QByteArray, QByteArray>& params);
    HttpResponse table(const HttpRequest& request, const TTableDef& table, const QList<QByteArray>& segments,
                       Role role, const QMultiHash<QByteArray, QByteArray>& params);
    HttpResponse statement(const QByteArray& sql, Role role);
    // A small answer goes out whole with its length; a large one streams.
    static HttpResponse answer(std::unique_ptr<ResultStream> stream);

    RegistryStore& m_store;
    Sessions m_sessions;
    MHD_Daemon* m_daemon = nullptr;
    quint16 m_port = 0;
};

} // namespace talir::server
