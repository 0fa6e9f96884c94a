/*
 * Keeps the registry server's sessions in memory. The handshake checks a proof built from a server
 * nonce, the client nonce and the user's stored password hash, then creates a session with a fresh
 * ID and a key derived from the text sent back. Each later request is checked against its session
 * by a hex signature at the end of its URL, which carries the session ID, a timestamp and a
 * checksum. One mutex guards the session map and the ID counter. Nonces need no lock, since they
 * depend only on the secret fixed at construction and the clock.
 */
#include "Sessions.h"

#include "platform/rest/Protocol.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <QDateTime>

namespace talir::server {

namespace {

// Passed as the first input of every handshake proof.
const QByteArray kRoot = "root";

// A session ID is a positive 31-bit number, never 0 or 1.
bool usableId(std::uint32_t id)
{
    // The counter in open() is masked to 30 bits, so the IDs it yields stay under 0x40000000 and
    // the test in practice rejects 0 and 1. For example, counter 77 gives 77 ^ 77 = 0, so open()
    // moves on to the next counter value.
    return id > 1 && id < 0x80000000u;
}

} // namespace

// The secret is random per instance, so after a restart no earlier nonce or session key matches.
// The counter also starts at a random 30-bit value.
Sessions::Sessions() : m_secret(protocol::randomHex(32))
{
    m_counter = protocol::randomHex(4).toUInt(nullptr, 16) & 0x3fffffff;
}

QByteArray Sessions::nonce(qint64 slotsBack) const
{
    // The slot number counts 300-second steps. At 1,000,000 s it is 3333, or 3332 with slotsBack
    // 1, so a nonce needs no storage and is recomputed on each call.
    const qint64 slot = QDateTime::currentSecsSinceEpoch() / 300 - slotsBack;
    return protocol::sha256Hex(QByteArray(m_secret + QByteArray::number(slot)));
}

// Refusals come in a fixed order: unknown user, then a wrong or malformed proof, then an ended
// account. Each one answers 403 with its own text.
int Sessions::open(RegistryStore& store, const QByteArray& userName, const QByteArray& proof,
                   const QByteArray& clientNonce, QByteArray& answer)
{
    RegistryStore::AuthUser user;
    if (!store.findUser(userName.trimmed(), user)) {
        answer = "Authentication Failed: Unknown user (2)";
        return 403;
    }
    // Accepting the nonce of the current slot or the one before keeps a fetched nonce usable for
    // between 5 and 10 minutes.
    const QByteArray lowerProof = proof.toLower();
    bool valid = false;
    for (qint64 back : {0, 1})
        if (protocol::handshakeProof(kRoot, nonce(back), clientNonce, user.logonName,
                                     user.passwordHash.toLower()) == lowerProof)
            valid = true;
    // Besides matching, the proof must be exactly 64 characters long.
    if (!valid || proof.size() != 64) {
        answer = "Authentication Failed: Invalid password (3)";
        return 403;
    }
    if (user.ended) {
        answer = "Authentication Failed: Session creation aborted (5)";
        return 403;
    }
    Session s;
    {
        std::lock_guard lock(m_mutex);
        // Advancing under the lock keeps two handshakes from drawing the same counter value.
        // Values giving 0, 1 or an ID already in the map are skipped.
        do {
            m_counter = (m_counter + 1) & 0x3fffffff;
            s.info.id = m_counter ^ 77;
        } while (!usableId(s.info.id) || m_sessions.count(s.info.id));
    }
    // The answer carries "ID+random hex". The key is derived from that text and the lower-case
    // hash, so the key itself never goes over the wire.
    const QByteArray result = QByteArray::number(s.info.id) + '+' + protocol::randomHex(32, true);
    s.key = protocol::sessionKey(result, user.passwordHash.toLower());
    s.info.userId = user.id;
    s.info.logonName = user.logonName;
    s.info.role = user.groupIdent.compare(u"Service", Qt::CaseInsensitive) == 0 ? Role::Service : Role::User;
    // A positive test override replaces the user's own minutes. The "timeout" field of the answer
    // still reports the user's minutes.
    s.timeout = m_timeoutOverride.count() > 0 ? Clock::duration(m_timeoutOverride)
                                              : Clock::duration(std::chrono::minutes(user.timeoutMinutes));
    s.seen = Clock::now();

    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
    w.StartObject();
    w.Key("result");
    w.String(result.constData(), rapidjson::SizeType(result.size()));
    w.Key("logonid");
    w.Int64(user.id);
    w.Key("logonname");
    w.String(user.logonName.constData(), rapidjson::SizeType(user.logonName.size()));
    w.Key("logondisplay");
    w.String(user.displayName.constData(), rapidjson::SizeType(user.displayName.size()));
    w.Key("logongroup");
    w.Int64(user.group);
    w.Key("timeout");
    w.Int(user.timeoutMinutes);
    w.Key("server");
    w.String("talir-registry");
    w.Key("version");
    w.String("");
    w.EndObject();
    answer = QByteArray(buffer.GetString(), qsizetype(buffer.GetSize()));

    // The session becomes visible to check() only here, after the answer is built outside the
    // lock.
    std::lock_guard lock(m_mutex);
    m_sessions.emplace(s.info.id, std::move(s));
    return 200;
}

bool Sessions::check(QByteArrayView url, qsizetype sigPos, SessionInfo& info)
{
    const qsizetype eq = url.indexOf('=', sigPos);
    // The 24 hex characters after '=' are the ID, the timestamp and the checksum, 8 each. Anything
    // after them is ignored.
    if (eq < 0 || url.size() - (eq + 1) < 24)
        return false;
    const QByteArrayView sig = url.sliced(eq + 1, 24);
    std::uint32_t id = 0, t = 0, crc = 0;
    if (!protocol::parseHex8(sig.sliced(0, 8), id) || !protocol::parseHex8(sig.sliced(8, 8), t) ||
        !protocol::parseHex8(sig.sliced(16, 8), crc))
        return false;
    std::lock_guard lock(m_mutex);
    const auto it = m_sessions.find(id);
    if (it == m_sessions.end())
        return false;
    Session& s = it->second;
    const auto now = Clock::now();
    // Expiry happens only here, when a request for the session arrives. count() therefore includes
    // timed-out sessions not yet checked.
    if (now - s.seen > s.timeout) {
        m_sessions.erase(it);
        return false;
    }
    // Accept timestamps at most 20 units (about 5 s) older than the newest seen.
    const auto floor = std::int32_t(s.last - 20);
    // Example: last = 100 gives floor 80, so t = 79 is refused and t = 80 accepted. While last is
    // under 20 the floor is negative and any t passes.
    if (!(floor < 0 || t >= std::uint32_t(floor)))
        return false;
    // The checksum is keyed by the session key over the timestamp's hex text and the URL before
    // the signature.
    if (protocol::signature(s.key, sig.sliced(8, 8), url.first(sigPos)) != crc)
        return false;
    // last only moves forward, so an older accepted timestamp never lowers the floor.
    s.last = std::max(s.last, t);
    s.seen = now;
    info = s.info;
    return true;
}

// Closing needs both the ID and the matching log-on name, compared case-insensitively. Otherwise
// it returns false and the session stays.
bool Sessions::close(std::uint32_t id, const QByteArray& userName)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_sessions.find(id);
    if (it == m_sessions.end() || it->second.info.logonName.compare(userName, Qt::CaseInsensitive) != 0)
        return false;
    m_sessions.erase(it);
    return true;
}

std::size_t Sessions::count()
{
    std::lock_guard lock(m_mutex);
    return m_sessions.size();
}

} // namespace talir::server
