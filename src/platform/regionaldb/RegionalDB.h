#pragma once

#include <QString>

namespace talir {

// The regional medical information system's database: the OLE DB connection-string text as the
// deployment knows it, turned into an ODBC connection when a statement runs.
class RegionalDbProperties {
public:
    // driver: the ODBC driver name; port: empty for the driver's default.
    RegionalDbProperties(const QString& connectionString, const QString& driver, const QString& port);

    const QString& connectionString() const { return m_connectionString; }
    const QString& driver() const { return m_driver; }
    const QString& port() const { return m_port; }

private:
    QString m_connectionString;
    QString m_driver;
    QString m_port;
};

} // namespace talir
