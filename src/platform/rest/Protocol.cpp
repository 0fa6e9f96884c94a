/*
 * Helpers for the registry's REST protocol: hashing, nonces and CRC-based signatures for the
 * session handshake, hex and URL coding, a packed integer date-time format, and the ":(value):"
 * inline-parameter syntax in both directions. FormatUTF8() writes parameters into SQL through
 * inlineValue(), and extractInlineValues() reads them back out through parseInline(), putting '?'
 * in their place. errorBody() builds a JSON error answer. The functions keep no state beyond
 * constant tables.
 */
#include "platform/rest/Protocol.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <zlib.h>

#include <QDate>
#include <QTimeZone>

#include <charconv>
#include <cmath>

namespace talir::protocol {

// Continues zlib's CRC32 from prev, so calls chain: crc32(crc32(0, a), b) is the CRC of a followed
// by b.
std::uint32_t crc32(std::uint32_t prev, QByteArrayView bytes)
{
    return std::uint32_t(::crc32(prev, reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size())));
}

// Lowercase hex of the SHA-256 digest, 64 characters.
QByteArray sha256Hex(QByteArrayView bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), std::size_t(bytes.size()), digest, &len, EVP_sha256(), nullptr);
    return QByteArray(reinterpret_cast<const char*>(digest), int(len)).toHex();
}

// Returns 2 * bytes hex digits; when OpenSSL cannot supply random bytes, the process stops.
QByteArray randomHex(int bytes, bool upper)
{
    QByteArray raw(bytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), bytes) != 1)
        qFatal("no random source");
    const QByteArray hex = raw.toHex();
    return upper ? hex.toUpper() : hex;
}

QByteArray passwordHash(const QString& plain)
{
    // The SHA-256 hex of a fixed prefix followed by the UTF-8 password; handshakeProof() and
    // sessionKey() take this as the hash.
    return sha256Hex(QByteArray(QByteArray("salt") + plain.toUtf8()));
}

QByteArray handshakeProof(QByteArrayView root, QByteArrayView serverNonce, QByteArrayView clientNonce,
                          QByteArrayView userName, QByteArrayView passwordHashHexa)
{
    QByteArray all;
    all.reserve(root.size() + serverNonce.size() + clientNonce.size() + userName.size() +
                passwordHashHexa.size());
    // The five parts are joined with no separators, in this order, before hashing.
    all.append(root).append(serverNonce).append(clientNonce).append(userName).append(passwordHashHexa);
    return sha256Hex(all);
}

std::uint32_t sessionKey(QByteArrayView result, QByteArrayView passwordHashHexa)
{
    // Chained CRC of the log-on result text, then the hash.
    return crc32(crc32(0, result), passwordHashHexa);
}

std::uint32_t signature(std::uint32_t key, QByteArrayView t8, QByteArrayView url)
{
    // Chained from the session key over the 8 tick digits, then the URL.
    return crc32(crc32(key, t8), url);
}

QByteArray hex8(std::uint32_t value)
{
    // Lowercase hex padded to 8 digits, e.g. 255 gives 000000ff.
    return QByteArray::number(value, 16).rightJustified(8, '0');
}

// Reads exactly the first 8 characters: text after them is allowed, while any non-hex character
// among them fails.
bool parseHex8(QByteArrayView text, std::uint32_t& value)
{
    if (text.size() < 8)
        return false;
    const auto r = std::from_chars(text.data(), text.data() + 8, value, 16);
    return r.ec == std::errc() && r.ptr == text.data() + 8;
}

// Packs UTC fields into bits: seconds 0-5, minutes 6-11, hours 12-16, day-1 17-21, month-1 22-25,
// year from 26. Example: 01:02:03 contributes 3 | 2<<6 | 1<<12 = 4227, and day 1 of month 1
// contributes 0.
std::int64_t encodeTimeLog(const QDateTime& utc)
{
    const QDateTime t = utc.toUTC();
    const QDate d = t.date();
    const QTime tm = t.time();
    return std::int64_t(tm.second()) | std::int64_t(tm.minute()) << 6 | std::int64_t(tm.hour()) << 12 |
           std::int64_t(d.day() - 1) << 17 | std::int64_t(d.month() - 1) << 22 | std::int64_t(d.year()) << 26;
}

QDateTime decodeTimeLog(std::int64_t v)
{
    const int sec = int(v & 63), min = int(v >> 6 & 63), hour = int(v >> 12 & 31);
    const int day = int(v >> 17 & 31) + 1, month = int(v >> 22 & 15) + 1;
    const int year = int(v >> 26);
    const QDate d(year, month, day);
    const QTime t(hour, min, sec);
    // Impossible fields, such as day 31 in month 2 or a month field above 12, give a null
    // QDateTime.
    if (!d.isValid() || !t.isValid())
        return QDateTime();
    return QDateTime(d, t, QTimeZone::utc());
}

// Letters, digits, '_', '-' and '.' pass through, a space becomes '+', and every other byte
// becomes uppercase %XX, so each UTF-8 byte gets its own escape; e.g. "a b/" gives "a+b%2F".
QByteArray urlEncode(QByteArrayView text)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(text.size() * 3);
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
            c == '-' || c == '.') {
            out.append(char(c));
        } else if (c == ' ') {
            out.append('+');
        } else {
            out.append('%').append(hex[c >> 4]).append(hex[c & 15]);
        }
    }
    return out;
}

// '+' becomes a space and '%' with two hex digits becomes one byte; a '%' without them is copied
// as it is.
QByteArray urlDecode(QByteArrayView text)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out.append(' ');
        } else if (c == '%' && i + 2 < text.size() + 0 && isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                   isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out.append(char(QByteArray(text.data() + i + 1, 2).toInt(nullptr, 16)));
            i += 2;
        } else {
            out.append(c);
        }
    }
    return out;
}

// Wraps a value in ":(" and "):"; text and dates are single-quoted with inner quotes doubled, e.g.
// it's gives :('it''s'):.
QString inlineValue(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral(":(1):") : QStringLiteral(":(0):");
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::Short:
        return QStringLiteral(":(") + value.toString() + QStringLiteral("):");
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        // Whole doubles below 1e15 are written as integers, e.g. 3.0 gives :(3):; others use 17
        // significant digits, enough for the double to read back unchanged.
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e15)
            return QStringLiteral(":(") + QString::number(qint64(d)) + QStringLiteral("):");
        return QStringLiteral(":(") + QString::number(d, 'g', 17) + QStringLiteral("):");
    }
    case QMetaType::QDate:
        return QStringLiteral(":('") + value.toDate().toString(Qt::ISODate) + QStringLiteral("'):");
    case QMetaType::QDateTime:
        // The format drops milliseconds and any offset.
        return QStringLiteral(":('") + value.toDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) +
               QStringLiteral("'):");
    // An invalid QVariant and a nullptr both become null.
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        return QStringLiteral(":(null):");
    default: {
        QString s = value.toString();
        s.replace(u'\'', QStringLiteral("''"));
        return QStringLiteral(":('") + s + QStringLiteral("'):");
    }
    }
}

QString FormatUTF8(QStringView format, const QVariantList& params)
{
    QString out;
    out.reserve(format.size() + 16 * params.size());
    qsizetype next = 0;
    for (const QChar c : format) {
        // Each '?' takes the next parameter; once they run out, further '?' stay as they are and
        // surplus parameters are ignored. Quotes are not tracked, so a '?' inside quoted text is
        // replaced too.
        if (c == u'?' && next < params.size())
            out += inlineValue(params[next++]);
        else
            out += c;
    }
    return out;
}

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Parses one value after ":(" at position i; on success i points just past "):".
bool parseInline(QByteArrayView s, qsizetype& i, InlineValue& v)
{
    const qsizetype n = s.size();
    while (i < n && s[i] == ' ')
        ++i;
    if (i >= n)
        return false;
    const char c = s[i];
    if (c == '\'' || c == '"') {
        const char q = c;
        QByteArray text;
        ++i;
        for (;;) {
            if (i >= n)
                return false;
            if (s[i] == q) {
                if (i + 1 < n && s[i + 1] == q) {
                    text.append(q);
                    i += 2;
                    continue;
                }
                ++i;
                break;
            }
            text.append(s[i++]);
        }
        static const QByteArray dateMarker("\xEF\xBF\xB1");
        static const QByteArray blobMarker("\xEF\xBF\xB0");
        // A text opening with the blob marker is base64-decoded into a Blob; the date marker is
        // only stripped, and the value stays Text.
        if (text.startsWith(blobMarker)) {
            v.kind = InlineValue::Blob;
            v.text = QByteArray::fromBase64(text.mid(blobMarker.size()));
        } else {
            v.kind = InlineValue::Text;
            v.text = text.startsWith(dateMarker) ? text.mid(dateMarker.size()) : text;
        }
    } else if (s.sliced(i).startsWith("null")) {
        v.kind = InlineValue::Null;
        i += 4;
    } else {
        const qsizetype start = i;
        if (s[i] == '+' || s[i] == '-')
            ++i;
        const qsizetype digits = i;
        while (i < n && isDigit(s[i]))
            ++i;
        // A sign or a fraction with no digits fails, so "-" alone and "1." are refused.
        if (i == digits)
            return false;
        bool isFloat = false;
        if (i < n && s[i] == '.') {
            ++i;
            const qsizetype frac = i;
            while (i < n && isDigit(s[i]))
                ++i;
            if (i == frac)
                return false;
            isFloat = true;
        }
        if (i < n && (s[i] == 'e' || s[i] == 'E')) {
            ++i;
            if (i < n && (s[i] == '+' || s[i] == '-'))
                ++i;
            const qsizetype exp = i;
            while (i < n && isDigit(s[i]))
                ++i;
            if (i == exp)
                return false;
            isFloat = true;
        }
        const QByteArrayView num = s.sliced(start, i - start);
        // from_chars rejects a leading '+', so it is skipped; a '-' is kept.
        const char* b = num.data() + (num.front() == '+' ? 1 : 0);
        if (isFloat) {
            v.kind = InlineValue::Float;
            if (std::from_chars(b, num.data() + num.size(), v.number).ec != std::errc())
                return false;
        } else {
            v.kind = InlineValue::Integer;
            // An integer outside the int64 range fails here.
            if (std::from_chars(b, num.data() + num.size(), v.integer).ec != std::errc())
                return false;
        }
    }
    while (i < n && s[i] == ' ')
        ++i;
    // After the value and any blanks, "):" must follow directly.
    if (i + 1 >= n || s[i] != ')' || s[i + 1] != ':')
        return false;
    i += 2;
    return true;
}

} // namespace

// Replaces each ":(value):" with '?' and collects the values in order. All or nothing: with no
// marker pair, or with any value that fails to parse, the SQL comes back unchanged and values
// empty. Example: "Source=:(5):" gives "Source=?" and one Integer 5.
QByteArray extractInlineValues(QByteArrayView sql, std::vector<InlineValue>& values)
{
    values.clear();
    const qsizetype first = sql.indexOf(":(");
    // A quick check for an opening marker with a later closing one, before the full scan.
    if (first < 0 || sql.indexOf("):", first + 2) < 0)
        return sql.toByteArray();
    QByteArray out;
    out.reserve(sql.size());
    qsizetype i = 0;
    while (i < sql.size()) {
        const qsizetype m = sql.indexOf(":(", i);
        if (m < 0) {
            out.append(sql.sliced(i));
            break;
        }
        out.append(sql.sliced(i, m - i));
        qsizetype p = m + 2;
        InlineValue v;
        if (!parseInline(sql, p, v)) {
            values.clear();
            return sql.toByteArray();
        }
        values.push_back(std::move(v));
        out.append('?');
        i = p;
    }
    return out;
}

QByteArray errorBody(int status, QByteArrayView text)
{
    QByteArray escaped;
    for (const char c : text) {
        if (c == '"' || c == '\\')
            escaped.append('\\').append(c);
        else if (static_cast<unsigned char>(c) < 0x20)
            escaped.append("\\u00").append(
                QByteArray::number(static_cast<unsigned char>(c), 16).rightJustified(2, '0'));
        else
            escaped.append(c);
    }
    return "{\r\n\"errorCode\":" + QByteArray::number(status) + ",\r\n\"errorText\":\"" + escaped + "\"\r\n}";
}

} // namespace talir::protocol
