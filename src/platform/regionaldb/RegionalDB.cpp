/*
 * Reaches a regional SQL database through Qt's ODBC driver, starting from an OLE DB style
 * connection string. The string is parsed into key/value pairs, and the data source, port,
 * catalogue and credentials are rewritten as an ODBC connection string. Execute opens the named
 * connection on first use, keeps one prepared statement for reuse and, when a kept connection has
 * been dropped, logs in again and retries once. A RegionalCursor holds the executed query and
 * shares it with the properties object, and that sharing decides when the statement may be reused.
 */
#include "platform/regionaldb/RegionalDB.h"

#include <QAtomicInt>
#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace talir {

Q_LOGGING_CATEGORY(lcRegionalDb, "talir.regionaldb", QtWarningMsg)

namespace {

const QString kOdbcDriver = QStringLiteral("QODBC");

// Any code unit up to 32, meaning space and control characters, counts as blank.
bool isBlank(QChar c)
{
    return c.unicode() <= 32;
}

// OLE DB reads a value in double or single quotes literally, a doubled quote standing for one.
QString oleDbValue(const QString& value)
{
    // Quoting is needed when a ';' would end the value, a leading quote would open a quoted value,
    // or edge blanks would be trimmed. Example: "x becomes """x", which parseConnectionString
    // reads back as "x.
    const bool needsQuotes = value.contains(u';') || value.startsWith(u'"') || value.startsWith(u'\'') ||
                             (!value.isEmpty() && (isBlank(value.front()) || isBlank(value.back())));
    if (!needsQuotes)
        return value;
    QString quoted = value;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return QString(u'"' + quoted + u'"');
}

// ODBC reads a value in braces literally, a doubled closing brace standing for one.
QString odbcValue(const QString& value)
{
    // Example: p}w;d becomes {p}}w;d}. Only closing braces are doubled.
    const bool needsBraces = value.contains(u';') || value.contains(u'{') || value.contains(u'}') ||
                             value.contains(u'=') ||
                             (!value.isEmpty() && (isBlank(value.front()) || isBlank(value.back())));
    if (!needsBraces)
        return value;
    QString braced = value;
    braced.replace(u'}', QStringLiteral("}}"));
    return QString(u'{' + braced + u'}');
}

} // namespace

// --- RegionalCursor ---

RegionalCursor::RegionalCursor() = default;
RegionalCursor::RegionalCursor(RegionalCursor&&) noexcept = default;
RegionalCursor& RegionalCursor::operator=(RegionalCursor&&) noexcept = default;
RegionalCursor::~RegionalCursor()
{
    // rows left unread: close the result so that the prepared statement can run again
    if (m_query)
        m_query->finish();
}

// At the end of the rows or on a driver error, the query is finished and dropped. Later calls then
// return false, and Execute may reuse the kept statement because its use count falls back to 1.
bool RegionalCursor::Step()
{
    if (!m_query || failed())
        return false;
    if (m_query->next())
        return true;
    const QSqlError error = m_query->lastError();
    if (error.type() != QSqlError::NoError)
        m_error = error.text();
    m_query->finish();
    m_query.reset();
    return false;
}

// Returns a null QVariant when there is no current row or no column of that name. The name is
// looked up on each call.
QVariant RegionalCursor::ColumnVariant(QStringView name) const
{
    if (!m_query || !m_query->isValid())
        return {};
    const int index = m_query->record().indexOf(name.toString());
    return index < 0 ? QVariant() : m_query->value(index);
}

// Becomes false once Step has reached the end and dropped the query.
bool RegionalCursor::hasColumn(QStringView name) const
{
    return m_query && m_query->record().indexOf(name.toString()) >= 0;
}

// --- RegionalDbProperties ---

RegionalDbProperties::RegionalDbProperties(const QString& connectionString, const QString& driver,
                                           const QString& port)
    : m_connectionString(connectionString), m_driver(driver), m_port(port),
      m_pairs(parseConnectionString(connectionString))
{
    // QSqlDatabase keeps connections in a process-wide registry by name. The shared counter gives
    // each object its own entry.
    static QAtomicInt counter;
    m_connectionName = QStringLiteral("talir-regionaldb-%1").arg(counter.fetchAndAddRelaxed(1));
}

RegionalDbProperties::~RegionalDbProperties()
{
    disconnect();
}

// Each value goes through oleDbValue, so a password such as a;b comes out as Password="a;b" and
// parses back unchanged.
QString RegionalDbProperties::buildConnectionString(const QString& userId, const QString& password,
                                                    const QString& dataSource)
{
    const QList<QPair<QString, QString>> pairs = {
        {QStringLiteral("Provider"), QStringLiteral("SQLOLEDB.1")},
        {QStringLiteral("User ID"), userId},
        {QStringLiteral("Password"), password},
        {QStringLiteral("Persist Security Info"), QStringLiteral("True")},
        {QStringLiteral("Use Procedure for Prepare"), QStringLiteral("1")},
        {QStringLiteral("Auto Translate"), QStringLiteral("True")},
        {QStringLiteral("Packet Size"), QStringLiteral("4096")},
        {QStringLiteral("Initial Catalog"), QStringLiteral("ZERMODB")},
        {QStringLiteral("Data Source"), dataSource},
    };
    QStringList parts;
    for (const auto& [key, value] : pairs)
        parts << QString(key + u'=' + oleDbValue(value));
    return parts.join(u';');
}

// Example: ` Data Source = srv,1433 ;Password="p""w;x";Bad;User ID=u` gives Data Source=srv,1433,
// Password=p"w;x and User ID=u. Bad has no '=' and is skipped. Duplicate keys are all kept in
// order.
QList<QPair<QString, QString>> RegionalDbProperties::parseConnectionString(const QString& text)
{
    QList<QPair<QString, QString>> pairs;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const qsizetype eq = text.indexOf(u'=', i);
        const qsizetype semi = text.indexOf(u';', i);
        if (eq < 0 || (semi >= 0 && semi < eq)) {
            // a segment without "=": nothing to keep
            i = semi < 0 ? n : semi + 1;
            continue;
        }
        const QString key = text.mid(i, eq - i).trimmed();
        qsizetype j = eq + 1;
        // Leading blanks are skipped up to the next ';', so a quote after blanks still opens a
        // quoted value.
        while (j < n && isBlank(text[j]) && text[j] != u';')
            ++j;
        QString value;
        if (j < n && (text[j] == u'"' || text[j] == u'\'')) {
            const QChar quote = text[j++];
            while (j < n) {
                if (text[j] == quote) {
                    if (j + 1 < n && text[j + 1] == quote) {
                        value += quote;
                        j += 2;
                        continue;
                    }
                    ++j;
                    break;
                }
                value += text[j++];
            }
            // Text between the closing quote and the next ';' is discarded. An unclosed quote
            // takes the rest of the string.
            const qsizetype end = text.indexOf(u';', j);
            i = end < 0 ? n : end + 1;
        } else {
            const qsizetype end = text.indexOf(u';', j);
            value = text.mid(j, (end < 0 ? n : end) - j).trimmed();
            i = end < 0 ? n : end + 1;
        }
        // A pair with an empty key is dropped, while an empty value is kept.
        if (!key.isEmpty())
            pairs.append({key, value});
    }
    return pairs;
}

// The first pair wins, matched case-insensitively. A missing key gives an empty string, the same
// as an empty value.
QString RegionalDbProperties::value(const QString& key) const
{
    for (const auto& [k, v] : m_pairs) {
        if (k.compare(key, Qt::CaseInsensitive) == 0)
            return v;
    }
    return {};
}

// Example: Data Source srv,1433 with no explicit port gives Server=srv;Port=1433. An explicit port
// wins, but a numeric suffix is still cut off. srv,abc or srv,70000 is kept whole. With
// withPassword false, Pwd is masked for logging.
QString RegionalDbProperties::odbcConnectionString(bool withPassword) const
{
    QString server = value(QStringLiteral("Data Source"));
    QString port = m_port;
    // SQL Server's "host,port" form of the data source
    const qsizetype comma = server.lastIndexOf(u',');
    if (comma >= 0) {
        bool numeric = false;
        server.mid(comma + 1).trimmed().toUShort(&numeric);
        if (numeric) {
            if (port.isEmpty())
                port = server.mid(comma + 1).trimmed();
            server.truncate(comma);
        }
    }
    QString database = value(QStringLiteral("Initial Catalog"));
    // PostgreSQL keeps database names as created, and the stand-in's is in lower case like every
    // other unquoted name there.
    if (m_driver.startsWith(QStringLiteral("PostgreSQL"), Qt::CaseInsensitive))
        database = database.toLower();

    QStringList parts;
    parts << QString(u"Driver=" + odbcValue(m_driver.isEmpty() ? QStringLiteral("FreeTDS") : m_driver));
    parts << QString(u"Server=" + odbcValue(server));
    if (!port.isEmpty())
        parts << QString(u"Port=" + odbcValue(port));
    if (!database.isEmpty())
        parts << QString(u"Database=" + odbcValue(database));
    parts << QString(u"Uid=" + odbcValue(value(QStringLiteral("User ID"))));
    parts << QString(u"Pwd=" +
                     (withPassword ? odbcValue(value(QStringLiteral("Password"))) : QStringLiteral("***")));
    return parts.join(u';');
}

// The second argument false keeps this test from opening the connection.
bool RegionalDbProperties::isConnected() const
{
    return QSqlDatabase::contains(m_connectionName) &&
           QSqlDatabase::database(m_connectionName, false).isOpen();
}

// The kept statement is released first. The database handle lives in an inner scope, so no copy
// remains when the name is removed.
void RegionalDbProperties::disconnect()
{
    if (!QSqlDatabase::contains(m_connectionName))
        return;
    m_statement.reset();
    m_statementSql.clear();
    {
        QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connectionName);
    qCDebug(lcRegionalDb) << "closed";
}

// error must not be null, since it is written on each failure. An invalid handle means the QODBC
// driver could not be loaded.
bool RegionalDbProperties::open(QString* error)
{
    QSqlDatabase db = QSqlDatabase::contains(m_connectionName)
                          ? QSqlDatabase::database(m_connectionName, false)
                          : QSqlDatabase::addDatabase(kOdbcDriver, m_connectionName);
    if (!db.isValid()) {
        *error = QStringLiteral("Драйвер ODBC библиотеки Qt недоступен");
        return false;
    }
    // The connection string is set again on each open, so a reconnect after disconnect uses the
    // same settings.
    db.setDatabaseName(odbcConnectionString(true));
    // An unreachable server must not hold the window for the driver's default minute.
    db.setConnectOptions(QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=15"));
    if (!db.open()) {
        *error = db.lastError().text();
        qCDebug(lcRegionalDb).noquote() << "connection failed:" << odbcConnectionString(false);
        return false;
    }
    qCDebug(lcRegionalDb).noquote() << "connected:" << odbcConnectionString(false);
    return true;
}

RegionalCursor RegionalDbProperties::Execute(const QString& sql, const QStringList& params)
{
    RegionalCursor cursor;
    const QString password = value(QStringLiteral("Password"));
    // Only passwords of four characters or more are masked in error texts.
    const auto redacted = [&password](QString text) {
        // No driver is known to echo it, but a message box is no place to risk it.
        if (password.size() >= 4)
            text.replace(password, QStringLiteral("***"));
        return text;
    };

    QString error;
    // reused records that the connection was already open before this call. Only then does a
    // failure lead to the reconnect test below.
    bool reused = isConnected();
    if (!reused && !open(&error)) {
        cursor.m_error = redacted(error);
        return cursor;
    }
    for (;;) {
        std::shared_ptr<QSqlQuery> query;
        bool ok = true;
        // The kept statement is reused only for the same SQL and only when no cursor still holds
        // it, that is, when its use count is 1.
        if (m_statement && m_statementSql == sql && m_statement.use_count() == 1) {
            query = m_statement;
        } else {
            query = std::make_shared<QSqlQuery>(QSqlDatabase::database(m_connectionName, false));
            query->setForwardOnly(true);
            ok = query->prepare(sql);
            // A statement still read by a cursor is not replaced. The new query is used once and
            // then dropped with its cursor.
            if (ok && (!m_statement || m_statement.use_count() == 1)) {
                m_statement = query;
                m_statementSql = sql;
            }
        }
        if (ok) {
            // Parameters are bound by position, all as strings.
            for (int i = 0; i < params.size(); ++i)
                query->bindValue(i, params[i]);
            ok = query->exec();
        }
        if (ok) {
            cursor.m_query = std::move(query);
            return cursor;
        }
        error = query->lastError().text();
        // A failed kept statement is forgotten, so the next call prepares it afresh.
        if (query == m_statement) {
            m_statement.reset();
            m_statementSql.clear();
        }
        query.reset();
        // A connection opened during this call is not retried. The loop runs at most twice.
        if (!reused)
            break;
        // A kept connection may have been dropped by the server since the last statement: when it
        // no longer answers at all, log in again and try once more.
        reused = false;
        bool answers = false;
        {
            QSqlQuery probe(QSqlDatabase::database(m_connectionName, false));
            answers = probe.exec(QStringLiteral("SELECT 1"));
        }
        // If SELECT 1 succeeds, the connection is alive and the failure belongs to the statement,
        // so its error is returned.
        if (answers)
            break;
        qCDebug(lcRegionalDb) << "the kept connection is gone; connecting again";
        disconnect();
        if (!open(&error))
            break;
    }
    // The error reaches the caller only through the cursor, which holds no query and so yields no
    // rows.
    cursor.m_error = redacted(error);
    return cursor;
}

} // namespace talir
