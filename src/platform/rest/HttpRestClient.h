#pragma once

#include "platform/rest/ResultTable.h"
#include "session/uModel.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

Q_DECLARE_LOGGING_CATEGORY(lcNet)

namespace talir {

// The HTTP client of the registry's RESTful JSON protocol. Requests are blocking and run on the
// caller's thread; one connection is kept alive between them. At most one authenticated session
// is open at a time.
class HttpRestClient : public QObject {
    Q_OBJECT
public:
    struct Response {
        int status = 0; // 0 when no HTTP answer came
        QByteArray body;
        QByteArray location;
        bool ok() const { return status >= 200 && status < 300; }
    };

    HttpRestClient(const QString& host, const QString& port, const TSQLModel& model = registryModel(),
                   QObject* parent = nullptr);
    ~HttpRestClient() override; // closes the open session

    // Defaults: connect 60 s, send 30 s, receive 30 s.
    void setTimeouts(int connectMs, int sendMs, int receiveMs);

    // GET root/Timestamp; true when the server answered 200 with a time.
    bool ServerTimestampSynchronize();
    // Server time minus local time, in seconds, after a successful synchronisation.
    qint64 serverTimeOffset() const { return m_serverOffset; }

    // Default authentication. Any open session is closed first; false leaves no session.
    bool SetUser(const QString& userName, const QString& password, bool passwordIsHash = false);
    void SessionClose();
    bool hasSession() const { return m_sessionId != 0; }
    QString sessionUser() const { return m_user; }
    int sessionTimeoutMinutes() const { return m_timeoutMinutes; }

    // The first row of a table matching a WHERE clause with '?' parameters (ID 0 and empty fields
    // when none matches); only the listed fields when some are given.
    bool Retrieve(const QString& where, const QVariantList& params, TSQLRecord& record,
                  const QStringList& fields = {});
    bool Retrieve(qint64 id, TSQLRecord& record);
    // Adds the record; its new ID, also stored in the record, or 0 when refused.
    qint64 Add(TSQLRecord& record);
    bool Update(const TSQLRecord& record, const QStringList& fields = {});
    // The Dest references of a many-to-many link table for one Source, in the server's order.
    QList<qint64> DestGet(QStringView table, qint64 source);
    // A statement's result table, or nullptr when the server refused it or did not answer.
    std::unique_ptr<ResultTable> ExecuteList(const QByteArray& sql);

    // One request; url is the target without its leading '/', already percent-encoded. Signed
    // when a session is open.
    Response request(const char* method, const QByteArray& url, const QByteArray& body = {});

    // The signed ping that keeps an idle session alive; runs by itself from the event loop.
    bool ping();

    // The URL as the next request would send it (load generators replay it).
    QByteArray signedUrlForTesting(const QByteArray& url) { return hasSession() ? sign(url) : url; }

private:
    Response send(const char* method, const QByteArray& target, const QByteArray& body);
    QByteArray sign(const QByteArray& url);
    bool logOn(const QByteArray& user, const QByteArray& hash);
    void clearSession();
    void scheduleKeepAlive();

    const TSQLModel& m_model;
    QByteArray m_base; // http://host:port/
    void* m_curl = nullptr;
    int m_connectMs = 60000, m_sendMs = 30000, m_receiveMs = 30000;
    qint64 m_serverOffset = 0;

    std::uint32_t m_sessionId = 0;
    std::uint32_t m_sessionKey = 0;
    std::uint32_t m_lastTick = 0;
    int m_timeoutMinutes = 60;
    QString m_user;
    QByteArray m_userUtf8, m_hash; // kept to log on again after the server dropped the session
    QElapsedTimer m_clock;
    QTimer m_keepAlive;
};

} // namespace talir
