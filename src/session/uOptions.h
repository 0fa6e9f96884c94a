#pragma once

#include <QString>
#include <QVariant>

namespace talir {

// The client's built-in version.
inline constexpr long double ClientVersion = 1.3L;

void SetOption(const QString& name, const QVariant& value, qint32 mo);
QVariant GetOption(const QString& name, qint32 mo, const QVariant& defaultValue);
void SetMOOption(const QString& name, const QVariant& value);
QVariant GetMOOption(const QString& name, const QVariant& defaultValue);

// The server's "version" option as a single-precision number. Throws std::runtime_error with a
// message for the user when the stored text is no number.
float GetServerVersion();
// True when this client may run against a server that requires the given version.
bool ClientVersionAccepted(float serverVersion);
// "Вы используйте устаревшую версию программы, ..." followed by the version.
QString OutdatedVersionText(float serverVersion);

} // namespace talir
