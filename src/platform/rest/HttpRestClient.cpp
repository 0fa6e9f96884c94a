/*
 * Speaks the registry's REST protocol over one reused libcurl easy handle. send() performs a
 * single blocking HTTP exchange, sign() appends the session signature, and request() joins the
 * two, logging on again once when the server rejects a signature. logOn() runs the two-step nonce
 * handshake that sets the session id, key and time-out; clearSession() wipes them and stops the
 * keep-alive timer, which request() and logOn() restart so ping() fires after idle time. The
 * record methods build URLs or SQL from the model root and table name and parse the JSON answers
 * into result tables.
 */
#include "platform/rest/HttpRestClient.h"

#include "platform/rest/Protocol.h"

#include <curl/curl.h>
#include <rapidjson/document.h>

#include <QDateTime>
#include <QRegularExpression>

Q_LOGGING_CATEGORY(lcNet, "talir.net", QtWarningMsg)

namespace talir {

namespace {

// Per-request state shared by the two libcurl callbacks through their user pointer; send() moves
// it into the Response afterwards.
struct Exchange {
    QByteArray body;
    QByteArray location;
};

// libcurl write callback. It always reports the whole chunk as taken, since a smaller return makes
// libcurl abort the transfer. Example: capacity 1 MiB, size 900 KiB, a 200 KiB chunk reserves
// max(2 MiB, 1100 KiB + 64 KiB) = 2 MiB.
size_t onBody(char* data, size_t size, size_t count, void* user)
{
    auto* ex = static_cast<Exchange*>(user);
    const auto n = qsizetype(size * count);
    // Grow geometrically: QByteArray::append alone reallocates to the exact size each time.
    if (ex->body.size() + n > ex->body.capacity()) {
        ex->body.reserve(std::max(ex->body.capacity() * 2, ex->body.size() + n + 64 * 1024));
        // Called after each growth, because reserve() may move the data to a new block.
        adviseHugePages(ex->body.data(), std::size_t(ex->body.capacity()));
    }
    ex->body.append(data, n);
    return size * count;
}

// libcurl header callback, one header line per call including its CRLF, which trimmed() strips. A
// Content-Length pre-sizes the body so onBody() seldom reallocates; a non-numeric value parses as
// 0 and reserves nothing.
size_t onHeader(char* data, size_t size, size_t count, void* user)
{
    auto* ex = static_cast<Exchange*>(user);
    const QByteArrayView line(data, qsizetype(size * count));
    // The length checks keep first() inside the line, so a bare "location:" with nothing after it
    // is skipped.
    if (line.size() > 9 && line.first(9).compare("location:", Qt::CaseInsensitive) == 0)
        ex->location = line.sliced(9).toByteArray().trimmed();
    else if (line.size() > 15 && line.first(15).compare("content-length:", Qt::CaseInsensitive) == 0)
        ex->body.reserve(line.sliced(15).toByteArray().trimmed().toLongLong());
    return size * count;
}

// Empty when the key is absent or its value is not a string, so a missing field reads like an
// empty one.
QString jsonString(const rapidjson::Value& obj, const char* key)
{
    const auto it = obj.FindMember(key);
    return (it != obj.MemberEnd() && it->value.IsString()) ? QString::fromUtf8(it->value.GetString())
                                                           : QString();
}

// The framework adds WHERE unless the clause starts with one of these.
bool needsWhere(const QString& clause)
{
    // Each prefix ends in a blank, so a clause opening with a longer word such as LIMITED still
    // gets WHERE.
    static const char* const starts[] = {"ORDER BY ", "GROUP BY ", "LIMIT ", "OFFSET ", "LEFT ",
                                         "RIGHT ",    "INNER ",    "OUTER ", "JOIN "};
    for (const char* s : starts)
        if (clause.startsWith(QLatin1StringView(s), Qt::CaseInsensitive))
            return false;
    return true;
}

} // namespace

HttpRestClient::HttpRestClient(const QString& host, const QString& port, const TSQLModel& model,
                               QObject* parent)
    : QObject(parent), m_model(model)
{
    // A function-local static, so the global init runs once per process, on the first
    // construction.
    static const bool curlReady = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    Q_UNUSED(curlReady);
    QString h = host;
    // A host containing ':' is treated as an IPv6 literal and bracketed, e.g. ::1 becomes [::1],
    // keeping the port separator unambiguous.
    if (h.contains(u':') && !h.startsWith(u'['))
        h = u'[' + h + u']';
    m_base = "http://" + h.toUtf8() + ':' + port.toUtf8() + '/';
    m_curl = curl_easy_init();
    // m_clock is the base of sign()'s tick counter.
    m_clock.start();
    m_keepAlive.setSingleShot(true);
    // Single-shot: scheduleKeepAlive() restarts it after each request, so ping() fires only after
    // an idle period.
    connect(&m_keepAlive, &QTimer::timeout, this, [this] { ping(); });
}

HttpRestClient::~HttpRestClient()
{
    // The session is closed while m_curl still exists, because SessionClose() sends through it.
    SessionClose();
    curl_easy_cleanup(static_cast<CURL*>(m_curl));
}

void HttpRestClient::setTimeouts(int connectMs, int sendMs, int receiveMs)
{
    m_connectMs = connectMs;
    m_sendMs = sendMs;
    m_receiveMs = receiveMs;
}

// Status stays 0 when the handle is missing or libcurl fails; any HTTP answer, 4xx and 5xx
// included, comes back with its status and body.
HttpRestClient::Response HttpRestClient::send(const char* method, const QByteArray& target,
                                              const QByteArray& body)
{
    Response r;
    CURL* c = static_cast<CURL*>(m_curl);
    if (!c)
        return r;
    Exchange ex;
    const QByteArray url = m_base + target;
    // Reset clears the previous request's options (such as CUSTOMREQUEST or POSTFIELDS) while
    // keeping the open connection for reuse.
    curl_easy_reset(c);
    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    // The target is sent byte for byte as sign() covered it, with no dot-segment normalisation.
    curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 512L * 1024); // large lists arrive in fewer, larger reads
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(m_connectMs));
    // libcurl has no separate send and receive limits: a transfer that stalls for longer than
    // the larger of the two is given up.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Example: send 30000 ms and receive 45000 ms give 45 s below 1 byte/s; limits under a second
    // still give 1 s.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, long(std::max(1, std::max(m_sendMs, m_receiveMs) / 1000)));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &ex);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &ex);
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Content-Type: application/json; charset=UTF-8");
    headers = curl_slist_append(headers, "Accept: */*");
    // An empty Expect header stops libcurl from announcing a larger body with 100-continue and
    // waiting for the interim answer.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Mozilla/5.0 (Linux; mORMot 1.18 TALIR)");
    // A GET with a body, as ExecuteList() sends, takes the else branch with the method overridden,
    // so the body is still sent.
    if (qstrcmp(method, "GET") == 0 && body.isEmpty()) {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else {
        // libcurl does not copy POSTFIELDS; body is the caller's reference and outlives
        // curl_easy_perform.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.constData());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
        if (qstrcmp(method, "POST") != 0)
            curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method);
    }
    const CURLcode rc = curl_easy_perform(c);
    curl_slist_free_all(headers);
    if (rc != CURLE_OK) {
        // The query part, which carries signatures and the handshake proof, is left out of the
        // log.
        qCInfo(lcNet) << method << target.left(target.indexOf('?')) << "failed:" << curl_easy_strerror(rc);
        return r;
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    r.status = int(status);
    r.body = std::move(ex.body);
    r.location = std::move(ex.location);
    qCDebug(lcNet) << method << target.left(target.indexOf('?')) << r.status << r.body.size() << "bytes";
    return r;
}

// Appends session_signature as hex8(session id), then hex8(tick), then hex8(crc): 24 hex digits.
// The crc is chained from the session key over the tick digits and the URL as it was before the
// parameter was added.
QByteArray HttpRestClient::sign(const QByteArray& url)
{
    // 256 ms units of a monotonic clock, never going back within the session.
    const auto tick = std::uint32_t(quint64(m_clock.elapsed() + 1000000) >> 8);
    m_lastTick = std::max(m_lastTick, tick);
    const QByteArray t8 = protocol::hex8(m_lastTick);
    const std::uint32_t crc = protocol::signature(m_sessionKey, t8, url);
    // '&' when the URL already has a query, '?' otherwise.
    return url + (url.contains('?') ? '&' : '?') + "session_signature=" + protocol::hex8(m_sessionId) + t8 +
           protocol::hex8(crc);
}

HttpRestClient::Response HttpRestClient::request(const char* method, const QByteArray& url,
                                                 const QByteArray& body)
{
    if (!hasSession())
        return send(method, url, body);
    Response r = send(method, sign(url), body);
    // Only a 403 whose body names an invalid signature triggers the retry, and only when a hash is
    // kept to log on with; every other answer is returned as it came.
    if (r.status == 403 && r.body.contains("Invalid signature") && !m_hash.isEmpty()) {
        // The server dropped the session (restart or time-out): log on again once and retry.
        const QByteArray user = m_userUtf8, hash = m_hash;
        clearSession();
        if (logOn(user, hash))
            r = send(method, sign(url), body);
    }
    // A failed new log-on leaves no session, so no keep-alive is scheduled then.
    if (hasSession())
        scheduleKeepAlive();
    return r;
}

bool HttpRestClient::ServerTimestampSynchronize()
{
    const Response r = send("GET", m_model.root.toUtf8() + "/Timestamp", {});
    // Any non-empty 200 answer counts as success even if the value fails to decode; the offset
    // then keeps its old value.
    if (r.status != 200 || r.body.trimmed().isEmpty())
        return false;
    bool ok = false;
    const qint64 value = r.body.trimmed().toLongLong(&ok);
    const QDateTime server = ok ? protocol::decodeTimeLog(value) : QDateTime();
    if (server.isValid())
        m_serverOffset = QDateTime::currentDateTimeUtc().secsTo(server);
    return true;
}

bool HttpRestClient::SetUser(const QString& userName, const QString& password, bool passwordIsHash)
{
    SessionClose();
    // With passwordIsHash the text is already the hash; otherwise it is hashed here, and the hash
    // is what logOn() and the retry in request() use.
    const QByteArray hash = passwordIsHash ? password.toUtf8() : protocol::passwordHash(password);
    return logOn(userName.trimmed().toUtf8(), hash);
}

// Two unsigned GETs: the first returns a server nonce in "result", and the second sends the proof
// over root, both nonces, user and hash, then returns a "result" whose leading number is the
// session id. Every failure returns before any member changes.
bool HttpRestClient::logOn(const QByteArray& user, const QByteArray& hash)
{
    const QByteArray root = m_model.root.toUtf8();
    const QByteArray auth = root + "/Auth?UserName=" + protocol::urlEncode(user);
    const Response first = send("GET", auth, {});
    if (first.status != 200)
        return false;
    rapidjson::Document nonceDoc;
    nonceDoc.Parse(first.body.constData(), std::size_t(first.body.size()));
    if (nonceDoc.HasParseError() || !nonceDoc.IsObject())
        return false;
    const QByteArray serverNonce = jsonString(nonceDoc, "result").toUtf8();
    const QByteArray clientNonce = protocol::randomHex(32);
    const QByteArray proof = protocol::handshakeProof(root, serverNonce, clientNonce, user, hash);
    const Response second = send("GET", auth + "&Password=" + proof + "&ClientNonce=" + clientNonce, {});
    if (second.status != 200)
        return false;
    rapidjson::Document doc;
    doc.Parse(second.body.constData(), std::size_t(second.body.size()));
    if (doc.HasParseError() || !doc.IsObject())
        return false;
    const QByteArray result = jsonString(doc, "result").toUtf8();
    const qsizetype plus = result.indexOf('+');
    bool ok = false;
    // Example: result "1234+abcd" gives id 1234; without '+' the whole text must be the number.
    // Zero means no session and values over 32 bits cannot fit m_sessionId, so both are refused.
    const quint64 id = result.left(plus < 0 ? result.size() : plus).toULongLong(&ok);
    if (!ok || id == 0 || id > 0xffffffffu)
        return false;
    m_sessionId = std::uint32_t(id);
    // The key is derived from the whole result text and the hash and is never sent.
    m_sessionKey = protocol::sessionKey(result, hash);
    // The tick floor starts again for the new session.
    m_lastTick = 0;
    const auto timeout = doc.FindMember("timeout");
    // A missing, non-integer or non-positive time-out falls back to 60 minutes.
    m_timeoutMinutes = (timeout != doc.MemberEnd() && timeout->value.IsInt() && timeout->value.GetInt() > 0)
                           ? timeout->value.GetInt()
                           : 60;
    const QString logonName = jsonString(doc, "logonname");
    m_user = logonName.isEmpty() ? QString::fromUtf8(user) : logonName;
    m_userUtf8 = user;
    m_hash = hash;
    scheduleKeepAlive();
    return true;
}

void HttpRestClient::SessionClose()
{
    if (!hasSession())
        return;
    // The close request is signed and its answer ignored; the session is cleared locally whatever
    // comes back.
    const QByteArray url = m_model.root.toUtf8() + "/Auth?UserName=" + protocol::urlEncode(m_userUtf8) +
                           "&Session=" + QByteArray::number(m_sessionId);
    send("GET", sign(url), {});
    clearSession();
}

void HttpRestClient::clearSession()
{
    // hasSession() reads only m_sessionId, so zeroing it ends the session locally.
    m_sessionId = 0;
    m_sessionKey = 0;
    m_user.clear();
    m_userUtf8.clear();
    m_hash.clear();
    m_keepAlive.stop();
}

void HttpRestClient::scheduleKeepAlive()
{
    // As the framework's client: a ping when idle for half the session time-out, at most 25 minutes.
    const int minutes = std::min(std::max(m_timeoutMinutes / 2, 1), 25);
    m_keepAlive.start(minutes * 60 * 1000);
}

bool HttpRestClient::ping()
{
    if (!hasSession())
        return false;
    // Goes through request(), so the ping is signed, may log on again once and schedules the next
    // ping.
    return request("POST", m_model.root.toUtf8() + "/CacheFlush/_ping_").ok();
}

std::unique_ptr<ResultTable> HttpRestClient::ExecuteList(const QByteArray& sql)
{
    // The SQL travels as the body of a GET to the model root; any status other than 200 gives
    // nullptr.
    Response r = request("GET", m_model.root.toUtf8(), sql);
    if (r.status != 200)
        return nullptr;
    return ResultTable::parseBuffer(r.body);
}

bool HttpRestClient::Retrieve(const QString& where, const QVariantList& params, TSQLRecord& record,
                              const QStringList& fields)
{
    record.clear();
    // Parameters are inlined as ":(...):" values. Example: "Name=?" with "A" becomes "SELECT
    // ID,Name FROM T WHERE Name=:('A'): LIMIT 1".
    const QString clause = protocol::FormatUTF8(where, params);
    const QStringList names = fields.isEmpty() ? record.table().simpleFields() : fields;
    QString sql =
        QStringLiteral("SELECT ID,") + names.join(u',') + QStringLiteral(" FROM ") + record.table().name;
    if (!clause.isEmpty())
        sql += (needsWhere(clause) ? QStringLiteral(" WHERE ") : QStringLiteral(" ")) + clause;
    // LIMIT 1 is added only when the text does not already end with it, so it never appears twice.
    if (!sql.endsWith(QLatin1StringView(" LIMIT 1"), Qt::CaseInsensitive))
        sql += QStringLiteral(" LIMIT 1");
    const auto table = ExecuteList(sql.toUtf8());
    if (!table || table->rowCount() < 1)
        return false;
    // Data rows count from 1, as in DestGet().
    record.fillFrom(*table, 1);
    // A row whose ID stays 0 counts as not found.
    return record.ID != 0;
}

bool HttpRestClient::Retrieve(qint64 id, TSQLRecord& record)
{
    record.clear();
    const Response r = request("GET", m_model.root.toUtf8() + '/' + record.table().name.toUtf8() + '/' +
                                          QByteArray::number(id));
    if (r.status != 200)
        return false;
    // One object: read it as a one-row list.
    const auto table = ResultTable::parse(QByteArray('[' + r.body + ']'));
    if (!table || table->rowCount() < 1)
        return false;
    record.fillFrom(*table, 1);
    return record.ID != 0;
}

qint64 HttpRestClient::Add(TSQLRecord& record)
{
    const Response r =
        request("POST", m_model.root.toUtf8() + '/' + record.table().name.toUtf8(), record.toJson());
    if (!r.ok())
        return 0;
    // The new ID is the number at the end of the Location header, e.g. "root/Table/57" gives 57; a
    // 2xx answer without one gives 0.
    static const QRegularExpression trailingId(QStringLiteral("(-?\\d+)\\s*$"));
    const auto m = trailingId.match(QString::fromUtf8(r.location));
    record.ID = m.hasMatch() ? m.captured(1).toLongLong() : 0;
    return record.ID;
}

bool HttpRestClient::Update(const TSQLRecord& record, const QStringList& fields)
{
    // ID 0 is refused without any request; the PUT body carries only the listed fields, or
    // whatever toJson() gives for an empty list.
    if (record.ID == 0)
        return false;
    return request("PUT",
                   m_model.root.toUtf8() + '/' + record.table().name.toUtf8() + '/' +
                       QByteArray::number(record.ID),
                   record.toJson(fields))
        .ok();
}

QList<qint64> HttpRestClient::DestGet(QStringView table, qint64 source)
{
    QList<qint64> ids;
    // Source is written as an inline ":(n):" value, the form FormatUTF8() produces; each row's
    // column 0 is one Dest.
    const auto t = ExecuteList("SELECT Dest FROM " + table.toUtf8() + " WHERE Source=:(" +
                               QByteArray::number(source) + "):");
    if (!t)
        return ids;
    for (int row = 1; row <= t->rowCount(); ++row)
        ids << t->cellInt(row, 0);
    return ids;
}

} // namespace talir
