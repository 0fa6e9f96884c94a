#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

class QSqlQuery;

namespace talir {

// A row cursor over a statement's result: Step() moves to the next row, ColumnVariant() reads a
// column of the current row by name, without regard to letter case (drivers differ in the case
// they give the names). A NULL column reads as a null QVariant.
class RegionalCursor {
public:
    RegionalCursor();
    RegionalCursor(RegionalCursor&&) noexcept;
    RegionalCursor& operator=(RegionalCursor&&) noexcept;
    ~RegionalCursor();

    // Moves to the next row; false at the end and on a failure (see failed()).
    bool Step();
    QVariant ColumnVariant(QStringView name) const;
    bool hasColumn(QStringView name) const;

    bool failed() const { return !m_error.isEmpty(); }
    // The driver's error text; never holds the connection's password.
    const QString& errorText() const { return m_error; }

private:
    friend class RegionalDbProperties;
    std::shared_ptr<QSqlQuery> m_query;
    QString m_error;
};

// The regional medical information system's database: the OLE DB connection-string text as the
// deployment knows it, turned into an ODBC connection when a statement runs. The connection opens
// with the first statement and stays open for the next ones, and the last statement stays prepared
// on it (a card then costs one round trip, not a log-in and a prepare); a connection the server has
// dropped is opened again once. One thread only; a cursor does not outlive its properties.
class RegionalDbProperties {
public:
    // driver: the ODBC driver name; port: empty for the driver's default.
    RegionalDbProperties(const QString& connectionString, const QString& driver, const QString& port);
    ~RegionalDbProperties();
    RegionalDbProperties(const RegionalDbProperties&) = delete;
    RegionalDbProperties& operator=(const RegionalDbProperties&) = delete;

    const QString& connectionString() const { return m_connectionString; }
    const QString& driver() const { return m_driver; }
    const QString& port() const { return m_port; }

    // The connection string of the regional database with its nine keys in their order; values
    // holding ";", quotes or edge blanks are quoted as OLE DB reads them.
    static QString buildConnectionString(const QString& userId, const QString& password,
                                         const QString& dataSource);
    // The key=value pairs of an OLE DB connection string, keys as written.
    static QList<QPair<QString, QString>> parseConnectionString(const QString& text);
    // A key's value (keys compared without regard to case); empty when absent.
    QString value(const QString& key) const;

    // The ODBC connection string this connects with; the password shows as "***" unless asked.
    QString odbcConnectionString(bool withPassword = false) const;

    // Runs a statement with its "?" parameters bound as text, in order. The cursor reports a
    // failure (connection or statement) through failed()/errorText().
    RegionalCursor Execute(const QString& sql, const QStringList& params);

    bool isConnected() const;
    // Closes the connection; the next statement opens a new one.
    void disconnect();

private:
    bool open(QString* error);

    QString m_connectionString;
    QString m_driver;
    QString m_port;
    QList<QPair<QString, QString>> m_pairs;
    QString m_connectionName;               // Qt's name of this object's database connection
    std::shared_ptr<QSqlQuery> m_statement; // the last statement, prepared
    QString m_statementSql;
};

} // namespace talir
