#pragma once

// The pure parts of the registry's wire protocol, shared by the client and our server: hashes,
// signatures, the server-time encoding, URL encoding and the inline parameters of statements.

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <vector>

namespace talir::protocol {

// zlib's CRC-32, chained: crc32(prev, bytes).
std::uint32_t crc32(std::uint32_t prev, QByteArrayView bytes);
QByteArray sha256Hex(QByteArrayView bytes); // lower-case hex
QByteArray randomHex(int bytes, bool upper = false);

// The stored password hash: SHA-256 of "salt" + the plain password, lower-case hex.
QByteArray passwordHash(const QString& plain);
// The handshake proof P of the default authentication.
QByteArray handshakeProof(QByteArrayView root, QByteArrayView serverNonce, QByteArrayView clientNonce,
                          QByteArrayView userName, QByteArrayView passwordHashHexa);
// The session's signing key: CRC-32 of the handshake result followed by the password hash.
std::uint32_t sessionKey(QByteArrayView result, QByteArrayView passwordHashHexa);
// C8 of a signed URL: CRC over the 8 timestamp characters, then the URL without its leading '/'.
std::uint32_t signature(std::uint32_t key, QByteArrayView t8, QByteArrayView url);
QByteArray hex8(std::uint32_t value);
// Reads 8 hex digits of either case; false when any is not a hex digit.
bool parseHex8(QByteArrayView text, std::uint32_t& value);

// TTimeLog: calendar fields packed in bits.
std::int64_t encodeTimeLog(const QDateTime& utc);
QDateTime decodeTimeLog(std::int64_t value); // invalid when the fields are out of range

// URL encoding as the framework does it: A-Z a-z 0-9 _ - . kept, space as '+', the rest %XX.
QByteArray urlEncode(QByteArrayView text);
QByteArray urlDecode(QByteArrayView text); // '+' and %xx of either case

// The framework's FormatUTF8 with '?' parameters: each '?' becomes ":(value):" in order; text is
// single-quoted with inner quotes doubled, integers and Booleans plain, dates as quoted ISO text.
// Surplus '?' marks stay as they are.
QString FormatUTF8(QStringView format, const QVariantList& params);
QString inlineValue(const QVariant& value);

// One value taken out of a statement's ":(...):" markers.
struct InlineValue {
    enum Kind { Integer, Float, Text, Blob, Null } kind = Null;
    std::int64_t integer = 0;
    double number = 0;
    QByteArray text; // UTF-8 text or BLOB bytes
};

// Replaces every ":(...):" of a statement by '?' and returns the values in order. When any marker
// is malformed the statement is returned unchanged with no values, as the framework's server does.
QByteArray extractInlineValues(QByteArrayView sql, std::vector<InlineValue>& values);

// The JSON body of an error answer.
QByteArray errorBody(int status, QByteArrayView text);

} // namespace talir::protocol
