/*
 * Turns each request from HttpFront into an answer from the registry store. handle() checks the
 * target, splits the path into root/Name/ID and verifies any session signature in the query, then
 * sends the request to Timestamp, Auth, CacheFlush, a bare SQL statement or a table operation.
 * auth() opens and closes sessions through m_sessions, while statement() and table() get results
 * from m_store and pass them to answer(), which sends a small result whole and a large one as a
 * stream. start() builds an HttpFront whose handler calls handle() on the front's threads and pins
 * the store's snapshot only once listening succeeds; stop() undoes both.
 */
#include "RegistryServer.h"

#include "platform/rest/Protocol.h"

#include <QDateTime>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcServer, "talir.server", QtWarningMsg)

namespace talir::server {

namespace {

// The content type stays HttpResponse's JSON default, which matches the body from
// protocol::errorBody.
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

// Case-insensitive, so "ROOT" and "timestamp" match "root" and "Timestamp".
bool same(QByteArrayView a, const char* b)
{
    return a.compare(QByteArrayView(b), Qt::CaseInsensitive) == 0;
}

// Query parameters, names lower-cased, values decoded; stops at the signature.
QMultiHash<QByteArray, QByteArray> parseQuery(QByteArrayView query)
{
    QMultiHash<QByteArray, QByteArray> params;
    // Empty pairs, as between the two '&' in "a=1&&b=2", are skipped.
    for (const QByteArray& pair : query.toByteArray().split('&')) {
        if (pair.isEmpty())
            continue;
        const qsizetype eq = pair.indexOf('=');
        // A pair without '=' uses all of its text as the name and gets an empty value, so "Flag"
        // yields name "flag" with no value.
        const QByteArray name = protocol::urlDecode(pair.left(eq < 0 ? pair.size() : eq)).toLower();
        // Neither the signature nor any parameter after it is returned.
        if (name == "session_signature")
            break;
        params.insert(name, eq < 0 ? QByteArray() : protocol::urlDecode(QByteArrayView(pair).sliced(eq + 1)));
    }
    return params;
}

} // namespace

// Only a reference is kept, so the store must outlive the server.
RegistryServer::RegistryServer(RegistryStore& store) : m_store(store) {}

RegistryServer::~RegistryServer()
{
    stop();
}

HttpResponse RegistryServer::handle(const HttpRequest& request)
{
    // OPTIONS gets 204 below before the size and route checks, so it is answered for any path
    // under a valid target.
    if (!request.target.startsWith('/'))
        return emptyAnswer(400);
    const QByteArrayView url = QByteArrayView(request.target).sliced(1);
    if (url.isEmpty())
        return emptyAnswer(400);
    if (request.method == "OPTIONS")
        return emptyAnswer(204);
    if (request.bodyTooLarge)
        return error(413, "Payload Too Large");

    const qsizetype q = url.indexOf('?');
    const QByteArrayView path = q < 0 ? url : url.first(q);
    const QByteArrayView query = q < 0 ? QByteArrayView() : url.sliced(q + 1);
    // root/Name/ID: the segments the protocol has; any further ones are not looked at.
    QByteArrayView segments[3];
    qsizetype from = 0;
    // "root/Options/12" gives "root", "Options", "12". For "root" the first pass sets from to
    // size+1 and the loop ends, leaving the other segments empty. "root/" gives an empty second
    // segment.
    for (QByteArrayView& segment : segments) {
        if (from > path.size())
            break;
        const qsizetype slash = path.indexOf('/', from);
        segment = path.sliced(from, (slash < 0 ? path.size() : slash) - from);
        from = slash < 0 ? path.size() + 1 : slash + 1;
    }
    if (!same(segments[0], "root"))
        return emptyAnswer(404);

    // sigPos is the index in url of the '?' or '&' just before session_signature; check() gets the
    // whole url and this index. Because the '&' search starts at q, a match in the path is never
    // taken.
    qsizetype sigPos = -1;
    if (q >= 0) {
        if (query.startsWith("session_signature="))
            sigPos = q;
        else if (const qsizetype amp = url.indexOf("&session_signature=", q); amp >= 0)
            sigPos = amp;
    }
    SessionInfo session;
    // Without a signature the request runs as Anonymous.
    const bool signedOk = sigPos >= 0 && m_sessions.check(url, sigPos, session);
    const Role role = signedOk ? session.role : Role::Anonymous;
    const QByteArrayView name = segments[1];

    // Timestamp is answered with no session at all, as a plain-text number.
    if (same(name, "Timestamp")) {
        HttpResponse r;
        r.contentType = "text/plain; charset=UTF-8";
        r.body = QByteArray::number(protocol::encodeTimeLog(QDateTime::currentDateTimeUtc()));
        return r;
    }
    // Auth gets the raw signature state, because opening a session needs none but closing one
    // does.
    if (same(name, "Auth"))
        return auth(sigPos, signedOk, session, parseQuery(query));
    // Everything else needs a valid session, except the anonymous reads of Options.
    if (sigPos >= 0 && !signedOk)
        return invalidSignature();
    // CacheFlush needs a valid session but never touches the store; it always reports a count of
    // 0.
    if (same(name, "CacheFlush")) {
        if (!signedOk)
            return invalidSignature();
        HttpResponse r;
        r.body = "{\"count\":0}";
        return r;
    }
    // Reached by "root" or "root/": the SQL comes from the body or, if the body is empty, from the
    // sql parameter.
    if (name.isEmpty()) {
        if (request.method != "GET")
            return error(400, "Bad Request");
        const QByteArray sql = request.body.isEmpty() ? parseQuery(query).value("sql") : request.body;
        if (sql.trimmed().isEmpty())
            return error(400, "Bad Request");
        return statement(sql, role);
    }
    const TTableDef* t = registryModel().table(QString::fromUtf8(name));
    if (!t)
        return error(400, "Bad Request");
    // Without a valid session, only GET on the Options table gets through.
    if (!signedOk && !(request.method == "GET" && t->name == u"Options"))
        return invalidSignature();
    return table(request, *t, segments[2], role, query);
}

HttpResponse RegistryServer::auth(qsizetype sigPos, bool signedOk, const SessionInfo& session,
                                  const QMultiHash<QByteArray, QByteArray>& params)
{
    const QByteArray user = params.value("username");
    if (user.isEmpty())
        return error(400, "Bad Request");
    if (params.contains("session") || params.contains("sessionhex")) {
        bool ok = false;
        // sessionhex is read only when session is absent; sessionhex=1f gives id 31. The id must
        // equal the id of the session that signed this URL.
        const std::uint32_t id = params.contains("session") ? params.value("session").toUInt(&ok)
                                                            : params.value("sessionhex").toUInt(&ok, 16);
        if (sigPos < 0 || !signedOk || !ok || id != session.id || !m_sessions.close(id, user))
            return error(400, "Bad Request");
        return emptyAnswer(200);
    }
    const QByteArray proof = params.value("password");
    const QByteArray clientNonce = params.value("clientnonce");
    HttpResponse r;
    // A missing password, or a client nonce of 32 bytes or fewer, is treated as the first step and
    // gets a fresh server nonce.
    if (proof.isEmpty() || clientNonce.size() <= 32) {
        r.body = "{\"result\":\"" + m_sessions.nonce() + "\"}";
        return r;
    }
    QByteArray answer;
    // open() returns the status and fills answer with either the reply body or the reason for
    // refusal.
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
    // Kept by the thread: allocating and freeing 64 KB for every small answer costs more than it.
    thread_local std::string first;
    first.clear();
    first.reserve(64 * 1024 + 4096);
    // At most about 64 KB is read before deciding between a whole body and a stream.
    stream->next(first, 64 * 1024);
    if (stream->done()) {
        // Failure is checked here only for a stream that has already finished.
        if (stream->failed())
            return error(500, "Internal Server Error");
        r.body = QByteArray(first.data(), qsizetype(first.size()));
        return r;
    }
    // The first block is copied out of the thread's buffer, and the front writes the rest from the
    // stream.
    r.streamPrefix = first;
    r.stream = std::move(stream);
    return r;
}

HttpResponse RegistryServer::statement(const QByteArray& sql, Role role)
{
    RegistryStore::StatementResult result = m_store.select(sql, role);
    if (result.status != 200)
        return error(result.status, reasonPhrase(result.status));
    return answer(std::move(result.stream));
}

HttpResponse RegistryServer::table(const HttpRequest& request, const TTableDef& t, QByteArrayView idText,
                                   Role role, QByteArrayView query)
{
    bool numeric = false;
    // An empty or non-numeric ID gives numeric false, so the GET branch below lists rows.
    const qint64 id = idText.toLongLong(&numeric);

    if (request.method == "GET") {
        // Only an ID above zero reads one record; zero, negative or missing IDs fall through to
        // the list.
        if (numeric && id > 0) {
            if (!mayRead(role, t.name))
                return error(405, "Method Not Allowed");
            RegistryStore::StatementResult result = m_store.record(t, id, role);
            if (result.status != 200)
                return error(result.status, reasonPhrase(result.status));
            return answer(std::move(result.stream));
        }
        // A list through the table URL.
        const auto params = parseQuery(query);
        const QByteArray tableName = t.name.toUtf8();
        QByteArray select = params.value("select");
        // With no select, the IDs are listed; "*" expands to ID plus the table's simple fields.
        if (select.isEmpty())
            select = "RowID AS ID";
        else if (select == "*")
            select = QString(QStringLiteral("ID,") + t.simpleFields().join(u',')).toUtf8();
        QByteArray sql = "SELECT " + select + " FROM " + tableName;
        if (const QByteArray where = params.value("where"); !where.isEmpty())
            sql += " WHERE " + where;
        if (const QByteArray sort = params.value("sort"); !sort.isEmpty())
            sql += " ORDER BY " + sort + (same(params.value("dir"), "DESC") ? " DESC" : "");
        // A non-numeric value counts as 0. results=20&startindex=40 appends " LIMIT 20 OFFSET 40".
        if (const QByteArray results = params.value("results"); !results.isEmpty())
            sql += " LIMIT " + QByteArray::number(results.toLongLong()) + " OFFSET " +
                   QByteArray::number(params.value("startindex").toLongLong());
        return statement(sql, role);
    }
    // POST only to the table URL itself, without an ID; success gives 201 with a Location such as
    // "Options/7".
    if (request.method == "POST" && idText.isEmpty()) {
        if (!mayAdd(role, t.name))
            return error(403, "Forbidden");
        int status = 0;
        const qint64 newId = m_store.add(t, request.body, status);
        if (status != 201)
            return error(status, reasonPhrase(status));
        HttpResponse r = emptyAnswer(201);
        r.location = t.name.toUtf8() + '/' + QByteArray::number(newId);
        return r;
    }
    if (request.method == "PUT" && numeric && id > 0) {
        if (!mayUpdate(role, t.name))
            return error(403, "Forbidden");
        const int status = m_store.update(t, id, request.body);
        return status == 200 ? emptyAnswer(200) : error(status, reasonPhrase(status));
    }
    // DELETE is refused for every table and role.
    if (request.method == "DELETE")
        return error(403, "Forbidden");
    return error(400, "Bad Request");
}

bool RegistryServer::start(const QString& address, quint16 port, int threads)
{
    // Any running front is dropped first, so calling start() again replaces it.
    stop();
    HttpFront::Limits limits;
    limits.maxBody = kMaxBody;
    // Zero or negative keeps the default of 64 from Limits.
    if (threads > 0)
        limits.threads = threads;
    m_front =
        std::make_unique<HttpFront>([this](const HttpRequest& request) { return handle(request); }, limits);
    if (m_front->start(address, port)) {
        // The snapshot is pinned only after the front is listening.
        m_store.pinSnapshot(true);
        return true;
    }
    m_front.reset();
    return false;
}

void RegistryServer::stop()
{
    // The front is destroyed before the snapshot pin is released.
    m_front.reset();
    m_store.pinSnapshot(false);
}

} // namespace talir::server
