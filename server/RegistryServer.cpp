#include "RegistryServer.h"

#include "platform/rest/Protocol.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <QDateTime>
#include <QLoggingCategory>

#include <cstring>

Q_LOGGING_CATEGORY(lcServer, "talir.server", QtWarningMsg)

namespace talir::server {

namespace {

HttpResponse error(int status, QByteArrayView text)
{
    HttpResponse r;
    r.status = status;
    r.body = protocol::errorBody(status, text);
    return r;
}

HttpResponse emptyAnswer(int status)
{
    HttpResponse r;
    r.status = status;
    return r;
}

HttpResponse invalidSignature()
{
    return error(403, "Authentication Failed: Invalid signature (0)");
}

QByteArray statusText(int status)
{
    switch (status) {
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
    default:
        return "Internal Server Error";
    }
}

bool same(QByteArrayView a, const char* b)
{
    return a.compare(QByteArrayView(b), Qt::CaseInsensitive) == 0;
}

// Query parameters, names lower-cased, values decoded; stops at the signature.
QMultiHash<QByteArray, QByteArray> parseQuery(QByteArrayView query)
{
    QMultiHash<QByteArray, QByteArray> params;
    for (const QByteArray& pair : query.toByteArray().split('&')) {
        if (pair.isEmpty())
            continue;
        const qsizetype eq = pair.indexOf('=');
        const QByteArray name = protocol::urlDecode(pair.left(eq < 0 ? pair.size() : eq)).toLower();
        if (name == "session_signature")
            break;
        params.insert(name, eq < 0 ? QByteArray() : protocol::urlDecode(QByteArrayView(pair).sliced(eq + 1)));
    }
    return params;
}

} // namespace

RegistryServer::RegistryServer(RegistryStore& store) : m_store(store) {}

RegistryServer::~RegistryServer()
{
    stop();
}

HttpResponse RegistryServer::handle(const HttpRequest& request)
{
    if (!request.target.startsWith('/'))
        return emptyAnswer(400);
    const QByteArray url = request.target.mid(1);
    if (url.isEmpty())
        return emptyAnswer(400);
    if (request.method == "OPTIONS")
        return emptyAnswer(204);
    if (request.bodyTooLarge)
        return error(413, "Payload Too Large");

    const qsizetype q = url.indexOf('?');
    const QByteArray path = q < 0 ? url : url.left(q);
    const QByteArray query = q < 0 ? QByteArray() : url.mid(q + 1);
    const QList<QByteArray> segments = path.split('/');
    if (!same(segments[0], "root"))
        return emptyAnswer(404);

    qsizetype sigPos = -1;
    if (q >= 0) {
        if (query.startsWith("session_signature="))
            sigPos = q;
        else if (const qsizetype amp = url.indexOf("&session_signature=", q); amp >= 0)
            sigPos = amp;
    }
    SessionInfo session;
    const bool signedOk = sigPos >= 0 && m_sessions.check(url, sigPos, session);
    const Role role = signedOk ? session.role : Role::Anonymous;
    const auto params = parseQuery(query);
    const QByteArray name = segments.size() > 1 ? segments[1] : QByteArray();

    if (same(name, "Timestamp")) {
        HttpResponse r;
        r.contentType = "text/plain; charset=UTF-8";
        r.body = QByteArray::number(protocol::encodeTimeLog(QDateTime::currentDateTimeUtc()));
        return r;
    }
    if (same(name, "Auth"))
        return auth(url, sigPos, signedOk, session, params);
    // Everything else needs a valid session, except the anonymous reads of Options.
    if (sigPos >= 0 && !signedOk)
        return invalidSignature();
    if (same(name, "CacheFlush")) {
        if (!signedOk)
            return invalidSignature();
        HttpResponse r;
        r.body = "{\"count\":0}";
        return r;
    }
    if (name.isEmpty()) {
        if (request.method != "GET")
            return error(400, "Bad Request");
        const QByteArray sql = request.body.isEmpty() ? params.value("sql") : request.body;
        if (sql.trimmed().isEmpty())
            return error(400, "Bad Request");
        return statement(sql, role);
    }
    const TTableDef* t = registryModel().table(QString::fromUtf8(name));
    if (!t)
        return error(400, "Bad Request");
    if (!signedOk && !(request.method == "GET" && t->name == u"Options"))
        return invalidSignature();
    return table(request, *t, segments, role, params);
}

HttpResponse RegistryServer::auth(const QByteArray& url, qsizetype sigPos, bool signedOk,
                                  const SessionInfo& session,
                                  const QMultiHash<QByteArray, QByteArray>& params)
{
    Q_UNUSED(url);
    const QByteArray user = params.value("username");
    if (user.isEmpty())
        return error(400, "Bad Request");
    if (params.contains("session") || params.contains("sessionhex")) {
        bool ok = false;
        const std::uint32_t id = params.contains("session") ? params.value("session").toUInt(&ok)
                                                            : params.value("sessionhex").toUInt(&ok, 16);
        if (sigPos < 0 || !signedOk || !ok || id != session.id || !m_sessions.close(id, user))
            return error(400, "Bad Request");
        return emptyAnswer(200);
    }
    const QByteArray proof = params.value("password");
    const QByteArray clientNonce = params.value("clientnonce");
    HttpResponse r;
    if (proof.isEmpty() || clientNonce.size() <= 32) {
        r.body = "{\"result\":\"" + m_sessions.nonce() + "\"}";
        return r;
    }
    QByteArray answer;
    r.status = m_sessions.open(m_store, user, proof, clientNonce, answer);
    if (r.status != 200) {
        qCInfo(lcServer) << "log-on refused:" << answer;
        return error(r.status, answer);
    }
    r.body = answer;
    return r;
}

HttpResponse RegistryServer::answer(std::unique_ptr<ResultStream> stream)
{
    HttpResponse r;
    std::string first;
    first.reserve(64 * 1024 + 4096);
    stream->next(first, 64 * 1024);
    if (stream->done()) {
        if (stream->failed())
            return error(500, "Internal Server Error");
        r.body = QByteArray(first.data(), qsizetype(first.size()));
        return r;
    }
    r.streamPrefix = std::move(first);
    r.stream = std::move(stream);
    return r;
}

HttpResponse RegistryServer::statement(const QByteArray& sql, Role role)
{
    RegistryStore::StatementResult result = m_store.select(sql, role);
    if (result.status != 200)
        return error(result.status, statusText(result.status));
    return answer(std::move(result.stream));
}

HttpResponse RegistryServer::table(const HttpRequest& request, const TTableDef& t,
                                   const QList<QByteArray>& segments, Role role,
                                   const QMultiHash<QByteArray, QByteArray>& params)
{
    const QByteArray idText = segments.size() > 2 ? segments[2] : QByteArray();
    bool numeric = false;
    const qint64 id = idText.toLongLong(&numeric);
    const QByteArray tableName = t.name.toUtf8();

    if (request.method == "GET") {
        if (numeric && id > 0) {
            if (!mayRead(role, t.name))
                return error(405, "Method Not Allowed");
            RegistryStore::StatementResult result = m_store.record(t, id, role);
            if (result.status != 200)
                return error(result.status, statusText(result.status));
            return answer(std::move(result.stream));
        }
        // A list through the table URL.
        QByteArray select = params.value("select");
        if (select.isEmpty())
            select = "RowID AS ID";
        else if (select == "*")
            select = QString(QStringLiteral("ID,") + t.simpleFields().join(u',')).toUtf8();
        QByteArray sql = "SELECT " + select + " FROM " + tableName;
        if (const QByteArray where = params.value("where"); !where.isEmpty())
            sql += " WHERE " + where;
        if (const QByteArray sort = params.value("sort"); !sort.isEmpty())
            sql += " ORDER BY " + sort + (same(params.value("dir"), "DESC") ? " DESC" : "");
        if (const QByteArray results = params.value("results"); !results.isEmpty())
            sql += " LIMIT " + QByteArray::number(results.toLongLong()) + " OFFSET " +
                   QByteArray::number(params.value("startindex").toLongLong());
        return statement(sql, role);
    }
    if (request.method == "POST" && idText.isEmpty()) {
        if (!mayAdd(role, t.name))
            return error(403, "Forbidden");
        int status = 0;
        const qint64 newId = m_store.add(t, request.body, status);
        if (status != 201)
            return error(status, statusText(status));
        HttpResponse r = emptyAnswer(201);
        r.location = tableName + '/' + QByteArray::number(newId);
        return r;
    }
    if (request.method == "PUT" && numeric && id > 0) {
        if (!mayUpdate(role, t.name))
            return error(403, "Forbidden");
        const int status = m_store.update(t, id, request.body);
        return status == 200 ? emptyAnswer(200) : error(status, statusText(status));
    }
    if (request.method == "DELETE")
        return error(403, "Forbidden");
    return error(400, "Bad Request");
}

// ---- HTTP front ----

namespace {

struct RequestContext {
    QByteArray target;
    QByteArray body;
    bool tooLarge = false;
    bool started = false;
};

struct StreamContext {
    std::unique_ptr<ResultStream> stream;
    std::string pending;
    std::size_t offset = 0;
};

void* onUri(void*, const char* uri, MHD_Connection*)
{
    auto* ctx = new RequestContext;
    ctx->target = QByteArray(uri);
    return ctx;
}

void onCompleted(void*, MHD_Connection*, void** con_cls, MHD_RequestTerminationCode)
{
    delete static_cast<RequestContext*>(*con_cls);
    *con_cls = nullptr;
}

ssize_t readStream(void* cls, uint64_t, char* buf, size_t max)
{
    auto* s = static_cast<StreamContext*>(cls);
    if (s->offset >= s->pending.size()) {
        s->pending.clear();
        s->offset = 0;
        const bool more = s->stream->next(s->pending, max);
        if (s->pending.empty())
            return (s->stream->failed() || more) ? MHD_CONTENT_READER_END_WITH_ERROR
                                                 : MHD_CONTENT_READER_END_OF_STREAM;
    }
    const std::size_t n = std::min(max, s->pending.size() - s->offset);
    std::memcpy(buf, s->pending.data() + s->offset, n);
    s->offset += n;
    return ssize_t(n);
}

void freeStream(void* cls)
{
    delete static_cast<StreamContext*>(cls);
}

MHD_Result onRequest(void* cls, MHD_Connection* connection, const char*, const char* method, const char*,
                     const char* upload, size_t* uploadSize, void** con_cls)
{
    auto* server = static_cast<RegistryServer*>(cls);
    auto* ctx = static_cast<RequestContext*>(*con_cls);
    if (!ctx)
        return MHD_NO;
    if (!ctx->started) {
        ctx->started = true;
        return MHD_YES;
    }
    if (*uploadSize > 0) {
        if (ctx->body.size() + qsizetype(*uploadSize) > RegistryServer::kMaxBody)
            ctx->tooLarge = true;
        else
            ctx->body.append(upload, qsizetype(*uploadSize));
        *uploadSize = 0;
        return MHD_YES;
    }
    HttpResponse r;
    try {
        r = server->handle(HttpRequest{QByteArray(method), ctx->target, ctx->body, ctx->tooLarge});
    } catch (const std::exception& e) {
        qCWarning(lcServer) << "request failed:" << e.what();
        r = HttpResponse{};
        r.status = 500;
        r.body = protocol::errorBody(500, "Internal Server Error");
    }
    MHD_Response* response = nullptr;
    if (r.stream) {
        auto* s = new StreamContext{std::move(r.stream), std::move(r.streamPrefix), 0};
        s->pending.reserve(256 * 1024 + 4096);
        response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 32 * 1024, readStream, s, freeStream);
    } else {
        response =
            MHD_create_response_from_buffer(std::size_t(r.body.size()), r.body.data(), MHD_RESPMEM_MUST_COPY);
    }
    if (!response)
        return MHD_NO;
    MHD_add_response_header(response, "Content-Type", r.contentType.constData());
    if (!r.location.isEmpty())
        MHD_add_response_header(response, "Location", r.location.constData());
    const MHD_Result ok = MHD_queue_response(connection, unsigned(r.status), response);
    MHD_destroy_response(response);
    return ok;
}

void onLog(void*, const char* fmt, va_list ap)
{
    char text[512];
    vsnprintf(text, sizeof text, fmt, ap);
    qCDebug(lcServer) << text;
}

} // namespace

bool RegistryServer::start(const QString& address, quint16 port)
{
    sockaddr_in v4{};
    sockaddr_in6 v6{};
    const QByteArray host = address.toLatin1();
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION | MHD_USE_ERROR_LOG;
    const sockaddr* addr = nullptr;
    if (inet_pton(AF_INET, host.constData(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        addr = reinterpret_cast<const sockaddr*>(&v4);
    } else if (inet_pton(AF_INET6, host.constData(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        addr = reinterpret_cast<const sockaddr*>(&v6);
        flags |= MHD_USE_IPv6;
    } else {
        return false;
    }
    m_daemon = MHD_start_daemon(flags, port, nullptr, nullptr, &onRequest, this, MHD_OPTION_SOCK_ADDR, addr,
                                MHD_OPTION_URI_LOG_CALLBACK, &onUri, nullptr, MHD_OPTION_NOTIFY_COMPLETED,
                                &onCompleted, nullptr, MHD_OPTION_CONNECTION_TIMEOUT, 30u,
                                MHD_OPTION_CONNECTION_LIMIT, 1000u,
                                // Room for 32 KB blocks of a streamed answer; the pool is cleared on
                                // every request, so a larger one slows the small requests down.
                                MHD_OPTION_CONNECTION_MEMORY_LIMIT, std::size_t(64 * 1024),
                                MHD_OPTION_EXTERNAL_LOGGER, &onLog, nullptr, MHD_OPTION_END);
    if (!m_daemon)
        return false;
    const MHD_DaemonInfo* info = MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_BIND_PORT);
    m_port = info ? info->port : port;
    return true;
}

void RegistryServer::stop()
{
    if (m_daemon) {
        MHD_stop_daemon(m_daemon);
        m_daemon = nullptr;
    }
}

} // namespace talir::server
