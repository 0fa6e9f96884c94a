#pragma once

// The registry server: routes requests of the RESTful JSON protocol to the store, with the
// authentication and the access rights in one place, behind the HTTP front.

#include "HttpFront.h"
#include "RegistryStore.h"
#include "Sessions.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace talir::server {

class RegistryServer {
public:
    static constexpr qsizetype kMaxBody = 4 * 1024 * 1024;

    explicit RegistryServer(RegistryStore& store);
    ~RegistryServer();

    HttpResponse handle(const HttpRequest& request);

    // Listens on an IPv4 or IPv6 address; port 0 takes a free one.
    bool start(const QString& address, quint16 port, int threads = 0);
    void stop();
    quint16 port() const { return m_front ? m_front->port() : 0; }
    Sessions& sessions() { return m_sessions; }

private:
    HttpResponse auth(qsizetype sigPos, bool signedOk, const SessionInfo& session,
                      const QMultiHash<QByteArray, QByteArray>& params);
    HttpResponse table(const HttpRequest& request, const TTableDef& table, QByteArrayView idText, Role role,
                       QByteArrayView query);
    HttpResponse statement(const QByteArray& sql, Role role);
    // A small answer goes out whole with its length; a large one streams.
    static HttpResponse answer(std::unique_ptr<ResultStream> stream);

    RegistryStore& m_store;
    Sessions m_sessions;
    std::unique_ptr<HttpFront> m_front;
};

} // namespace talir::server
