/*
 * Keeps the registry in one SQLite file and answers reads and writes for the server. Connections
 * are pooled: acquire hands one out, and release or a ResultStream's destructor gives it back.
 * Reads go through run, which prepares one read-only statement per role and text under an
 * authorizer and caches it on the connection, then hands the first row to a ResultStream that
 * writes JSON in chunks. Writes build their SQL from the table model and hold m_writeMutex while
 * they run. An optional pinned connection keeps a read transaction open, renewed after writes and
 * at most once a second on acquire.
 */
#include "RegistryStore.h"

#include <rapidjson/document.h>
#include <sqlite3.h>

#include <QLoggingCategory>

#include <charconv>
#include <chrono>
#include <cstring>
#include <unordered_map>

// Only warnings and worse are logged by default; the refusals logged with qCInfo stay hidden
// unless the category is turned up.
Q_LOGGING_CATEGORY(lcStore, "talir.server.store", QtWarningMsg)

namespace talir::server {

namespace {

const QString kPasswordHashField = QStringLiteral("PasswordHashHexa");

// Compares without regard to ASCII case, so "user" and "USER" both match u"User".
bool isOneOf(QStringView table, std::initializer_list<const char16_t*> names)
{
    for (const char16_t* n : names)
        if (table.compare(QStringView(n), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// The authorizer reads this through the pointer it was registered with; Internal means no checks
// at all.
struct AuthContext {
    Role role = Role::Internal;
    // Set by the authorizer when a statement reads a table the role may not read, so run can
    // answer 405 instead of 400.
    bool forbiddenTable = false;
};

// Cyrillic and ASCII letters folded to lower case; other code points unchanged.
char32_t foldCase(char32_t c)
{
    if (c >= U'A' && c <= U'Z')
        return c + 32;
    // U+0410 to U+042F map to U+0430 to U+044F, and U+0400 to U+040F map to U+0450 to U+045F, so
    // U+0401 becomes U+0451.
    if (c >= 0x0410 && c <= 0x042F)
        return c + 0x20;
    if (c >= 0x0400 && c <= 0x040F)
        return c + 0x50;
    return c;
}

// Decodes one UTF-8 sequence and advances p past it; a sequence cut short by end or a bad
// continuation byte yields the bits read so far.
char32_t nextCodePoint(const unsigned char*& p, const unsigned char* end)
{
    const unsigned char c = *p++;
    if (c < 0x80)
        return c;
    // The lead byte gives the count of continuation bytes; 0xD0 gives 1, so its low five bits are
    // kept by the mask 0x3F >> 1.
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    char32_t cp = c & (0x3F >> extra);
    while (extra-- > 0 && p < end && (*p & 0xC0) == 0x80)
        cp = cp << 6 | (*p++ & 0x3F);
    return cp;
}

// LIKE that ignores the case of Cyrillic letters as well as ASCII ones.
bool likeMatch(const unsigned char* pat, const unsigned char* patEnd, const unsigned char* str,
               const unsigned char* strEnd, char32_t esc)
{
    // Walks pattern and text one code point at a time; '%' tries every remaining suffix, so "%ab"
    // against "xab" recurses at "xab", "ab", "b".
    while (pat < patEnd) {
        const unsigned char* before = pat;
        char32_t pc = nextCodePoint(pat, patEnd);
        if (pc == U'%' && pc != esc) {
            // Runs of '%' and '_' after a '%' collapse into one wildcard, each '_' still consuming
            // one code point of the text.
            while (pat < patEnd && (*pat == '%' || *pat == '_')) {
                if (*pat == '_') {
                    if (str >= strEnd)
                        return false;
                    nextCodePoint(str, strEnd);
                }
                ++pat;
            }
            if (pat >= patEnd)
                return true;
            // Tries the rest of the pattern at each position, including the start, and fails once
            // the text is used up.
            while (str < strEnd) {
                if (likeMatch(pat, patEnd, str, strEnd, esc))
                    return true;
                nextCodePoint(str, strEnd);
            }
            return false;
        }
        if (str >= strEnd)
            return false;
        if (pc == U'_' && pc != esc) {
            nextCodePoint(str, strEnd);
            continue;
        }
        if (pc == esc && before != nullptr) {
            if (pat >= patEnd)
                return false;
            pc = nextCodePoint(pat, patEnd);
        }
        // Literal code points compare after folding, so "ПРИВЕТ" matches "привет".
        if (foldCase(pc) != foldCase(nextCodePoint(str, strEnd)))
            return false;
    }
    // The pattern is used up; the match holds only if the text is too.
    return str >= strEnd;
}

// Replaces SQLite's like() so that LIKE ignores Cyrillic case; argv[0] is the pattern, argv[1] the
// text, argv[2] the optional escape.
void likeFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    const auto* pat = sqlite3_value_text(argv[0]);
    const auto* str = sqlite3_value_text(argv[1]);
    // A NULL pattern or text gives NULL, as SQL's LIKE does.
    if (!pat || !str) {
        sqlite3_result_null(ctx);
        return;
    }
    // No decoded code point can equal 0xFFFFFFFF, so without an ESCAPE no character acts as one.
    char32_t esc = 0xFFFFFFFF;
    if (argc == 3) {
        const auto* e = sqlite3_value_text(argv[2]);
        if (e && *e) {
            const unsigned char* p = e;
            esc = nextCodePoint(p, e + sqlite3_value_bytes(argv[2]));
        }
    }
    const int patLen = sqlite3_value_bytes(argv[0]);
    const int strLen = sqlite3_value_bytes(argv[1]);
    sqlite3_result_int(ctx, likeMatch(pat, pat + patLen, str, str + strLen, esc) ? 1 : 0);
}

// SQLite calls this while preparing a statement, once per action; a denied action makes the
// prepare fail.
int authorize(void* user, int action, const char* a, const char* b, const char*, const char*)
{
    auto* ctx = static_cast<AuthContext*>(user);
    if (ctx->role == Role::Internal)
        return SQLITE_OK;
    switch (action) {
    case SQLITE_SELECT:
    case SQLITE_RECURSIVE:
        return SQLITE_OK;
    case SQLITE_FUNCTION:
        // Any function may be called except load_extension.
        return (b && qstricmp(b, "load_extension") == 0) ? SQLITE_DENY : SQLITE_OK;
    case SQLITE_READ: {
        const QString table = QString::fromUtf8(a ? a : "");
        // Only tables of the registry model are readable, and only those the role may read.
        if (!registryModel().table(table) || !mayRead(ctx->role, table)) {
            ctx->forbiddenTable = true;
            return SQLITE_DENY;
        }
        // Password hashes never leave the server.
        if (b && table.compare(u"User", Qt::CaseInsensitive) == 0 &&
            kPasswordHashField.compare(QString::fromUtf8(b), Qt::CaseInsensitive) == 0)
            return SQLITE_IGNORE;
        return SQLITE_OK;
    }
    default:
        return SQLITE_DENY; // writes, schema changes, ATTACH, PRAGMA, transactions
    }
}

// Writes s as a quoted JSON string; bytes of 0x80 and above pass through unchanged, so UTF-8 text
// stays as it is.
void appendEscaped(std::string& out, const char* s, std::size_t n)
{
    static const char hex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t run = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        // Plain bytes are copied in runs, not one at a time; run marks where the pending run
        // starts.
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(s + run, i - run);
        run = i + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += "\\u00";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    out.append(s + run, n - run);
    out.push_back('"');
}

// Gets the text after the first statement, as sqlite3_prepare reports it; a null tail counts as
// blank.
bool onlyBlanks(const char* tail)
{
    // A tail of blanks, semicolons or comments is allowed; anything else is a second statement.
    const char* p = tail;
    while (p && *p) {
        if (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == ';') {
            ++p;
        } else if (p[0] == '-' && p[1] == '-') {
            while (*p && *p != '\n')
                ++p;
        } else if (p[0] == '/' && p[1] == '*') {
            // An unclosed block comment runs to the end and so counts as blank.
            const char* end = std::strstr(p + 2, "*/");
            if (!end)
                return true;
            p = end + 2;
        } else {
            return false;
        }
    }
    return true;
}

// Double quotes make the name an SQL identifier; names come from the table model, not from
// requests.
QString quoted(const QString& name)
{
    return u'"' + name + u'"';
}

} // namespace

// The cache owns stmt, and keys holds one escaped column name with its colon per result column.
struct PreparedStatement {
    sqlite3_stmt* stmt = nullptr;
    std::vector<std::string> keys; // "\"Name\":" per column
};

// Opened with SQLITE_OPEN_NOMUTEX, so only the thread holding it from acquire may use it.
struct Connection {
    sqlite3* db = nullptr;
    AuthContext auth;
    // Statements already prepared and checked, by role and text, with their column keys: the same
    // few statements come again and again, and preparing costs more than running them.
    std::unordered_map<std::string, PreparedStatement> cache;

    // Cached statements must be finalized before the handle is closed.
    ~Connection()
    {
        for (auto& [text, prepared] : cache)
            sqlite3_finalize(prepared.stmt);
        sqlite3_close_v2(db);
    }
    // Prefixes the role's number as one character, so the same text prepared for two roles gives
    // two cache entries, each authorized for its own role.
    static std::string key(Role role, const QByteArray& sql)
    {
        std::string k(1, char('0' + int(role)));
        k.append(sql.constData(), std::size_t(sql.size()));
        return k;
    }
};

// Which tables each role may read; the authorizer applies it to every table a statement reads.
bool mayRead(Role role, QStringView table)
{
    switch (role) {
    case Role::Internal:
    case Role::User:
        return true;
    case Role::Service:
        return isOneOf(table, {u"User", u"UserMO", u"MO", u"Options"});
    case Role::Anonymous:
        return isOneOf(table, {u"Options"});
    }
    return false;
}

// Which tables each role may insert into; nothing in this file calls it.
bool mayAdd(Role role, QStringView table)
{
    switch (role) {
    case Role::Internal:
        return true;
    case Role::User:
        return isOneOf(table, {u"Options"});
    case Role::Service:
        return isOneOf(table, {u"UserLog"});
    case Role::Anonymous:
        return false;
    }
    return false;
}

// Only Internal may update every table, and User may update Options alone.
bool mayUpdate(Role role, QStringView table)
{
    return role == Role::Internal || (role == Role::User && isOneOf(table, {u"Options"}));
}

// ---- result streams ----

ResultStream::~ResultStream()
{
    // Resetting ends the statement's read and clearing drops the bound values, so the next run of
    // the same cached text starts fresh.
    if (m_stmt) {
        // Cached statements go back to their connection's cache, ready for the next request.
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }
    if (m_conn)
        m_store->release(m_conn);
}

// Appends JSON to out until it holds at least want bytes or the rows end; true means out has new
// data, false means the stream had already finished or stepping failed.
bool ResultStream::next(std::string& out, std::size_t want)
{
    if (m_done)
        return false;
    const int columns = sqlite3_column_count(m_stmt);
    if (!m_started) {
        m_started = true;
        // With no rows the compact form is used even when expanded output was asked for, so an
        // empty result reads {"fieldCount":N,"values":[names],"rowCount":0}.
        if (!m_haveRow || !m_expanded) {
            out += "{\"fieldCount\":";
            out += std::to_string(columns);
            out += ",\"values\":[";
            for (int c = 0; c < columns; ++c) {
                if (c)
                    out.push_back(',');
                // In the compact form the names come first inside "values", each key without its
                // trailing colon, and the row values follow in the same array.
                out.append((*m_keys)[std::size_t(c)], 0, (*m_keys)[std::size_t(c)].size() - 1);
            }
        } else if (!m_singleObject) {
            out.push_back('[');
        }
    }
    char num[32];
    // Each pass writes the current row and steps to the next, so the row that run stepped to first
    // is written here.
    while (m_haveRow && out.size() < want) {
        if (m_expanded) {
            if (m_rowsWritten > 0)
                out.push_back(',');
            out.push_back('{');
        }
        for (int c = 0; c < columns; ++c) {
            if (m_expanded) {
                if (c)
                    out.push_back(',');
                out += (*m_keys)[std::size_t(c)];
            } else {
                // Compact rows need a comma before every value, as the names already sit in the
                // array.
                out.push_back(',');
            }
            if (c == m_hashColumn) {
                out += "null";
                continue;
            }
            switch (sqlite3_column_type(m_stmt, c)) {
            case SQLITE_INTEGER: {
                const auto r = std::to_chars(num, num + sizeof num, sqlite3_column_int64(m_stmt, c));
                out.append(num, r.ptr);
                break;
            }
            case SQLITE_FLOAT: {
                const auto r = std::to_chars(num, num + sizeof num, sqlite3_column_double(m_stmt, c));
                out.append(num, r.ptr);
                break;
            }
            case SQLITE_TEXT: {
                const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, c));
                appendEscaped(out, t, std::size_t(sqlite3_column_bytes(m_stmt, c)));
                break;
            }
            case SQLITE_BLOB: {
                const QByteArray blob(static_cast<const char*>(sqlite3_column_blob(m_stmt, c)),
                                      sqlite3_column_bytes(m_stmt, c));
                // Blobs go out as base64 text behind a fixed three-byte prefix, which marks them
                // apart from plain text.
                const QByteArray text = "\xEF\xBF\xB0" + blob.toBase64();
                appendEscaped(out, text.constData(), std::size_t(text.size()));
                break;
            }
            default:
                out += "null";
            }
        }
        if (m_expanded)
            out.push_back('}');
        ++m_rowsWritten;
        // A row is written before the next step, so out never holds half a row.
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW)
            continue;
        m_haveRow = false;
        if (rc != SQLITE_DONE) {
            qCWarning(lcStore) << "statement failed while stepping:"
                               << sqlite3_errmsg(sqlite3_db_handle(m_stmt));
            m_failed = true;
            m_done = true;
            return false;
        }
    }
    // Rows remain, so the caller sends this chunk and calls again.
    if (m_haveRow)
        return true;
    // Closes whichever form the header opened: the compact form with its row count, the expanded
    // array with "]", and a single object with nothing.
    if (!m_expanded || m_rowsWritten == 0) {
        out += "],\"rowCount\":";
        out += std::to_string(m_rowsWritten);
        out += "}\n";
    } else if (!m_singleObject) {
        out += "]\n";
    }
    m_done = true;
    return true;
}

// ---- store ----

RegistryStore::RegistryStore(const QString& file) : m_file(file)
{
    // Memory statistics would take one process-wide mutex on every allocation of every connection.
    static const bool configured = [] {
        // sqlite3_config only works before SQLite is initialized, so it runs once, before the
        // first connection is opened.
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return true;
    }();
    Q_UNUSED(configured);
    Connection* conn = openConnection();
    if (!conn)
        return;
    // The schema is made on the first connection, which then joins the pool.
    m_ok = createSchema(conn->db);
    release(conn);
}

// The pin is dropped first; connections still lent out to streams are not in m_idle and are not
// deleted here.
RegistryStore::~RegistryStore()
{
    pinSnapshot(false);
    for (Connection* c : m_idle)
        delete c;
}

Connection* RegistryStore::openConnection()
{
    sqlite3* db = nullptr;
    const QByteArray path = m_file.toUtf8();
    // Connections are opened on demand, so a failure can come at any later request and leaves its
    // text in m_error.
    const int rc = sqlite3_open_v2(path.constData(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    // sqlite3_open_v2 can hand back a handle even when it fails, and the handle holds the message.
    if (rc != SQLITE_OK) {
        m_error = QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_close_v2(db);
        return nullptr;
    }
    auto* conn = new Connection;
    conn->db = db;
    // Waits up to ten seconds for a lock held by another connection before giving up with
    // SQLITE_BUSY.
    sqlite3_busy_timeout(db, 10000);
    sqlite3_exec(db,
                 "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA temp_store=MEMORY;"
                 "PRAGMA cache_size=-32768; PRAGMA mmap_size=1073741824;",
                 nullptr, nullptr, nullptr);
    // Overriding both arities makes plain LIKE and LIKE with ESCAPE go through likeFunction.
    for (int args : {2, 3})
        sqlite3_create_function(db, "like", args, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, likeFunction,
                                nullptr, nullptr);
    // The Connection stays at one heap address, so the pointer to its auth stays valid for its
    // lifetime.
    sqlite3_set_authorizer(db, authorize, &conn->auth);
    return conn;
}

namespace {

std::int64_t steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// Opens or drops a separate connection that holds a read transaction open; the pin is made once,
// and calls that change nothing do nothing.
void RegistryStore::pinSnapshot(bool on)
{
    std::lock_guard lock(m_pinMutex);
    if (on && !m_pin) {
        m_pin = openConnection();
        if (!m_pin)
            return;
        // A log that has never held a commit does not know the database's size, and every read
        // transaction would then ask the file system; one commit that changes nothing tells it.
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(m_pin->db, "PRAGMA user_version", -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW) {
            const QByteArray same =
                "PRAGMA user_version = " + QByteArray::number(sqlite3_column_int(stmt, 0));
            sqlite3_finalize(stmt);
            stmt = nullptr;
            // The unchanged user_version is written under the write lock, so this commit queues
            // behind the writes of other connections.
            std::lock_guard writeLock(m_writeMutex);
            sqlite3_exec(m_pin->db, same.constData(), nullptr, nullptr, nullptr);
        }
        sqlite3_finalize(stmt);
        m_pinned = true;
        // m_pinned is set before the first renewal so that writes from now on renew the pin too.
        renewPin(true);
    } else if (!on && m_pin) {
        m_pinned = false;
        // The pin's open read transaction is ended before its connection is closed.
        sqlite3_exec(m_pin->db, "COMMIT", nullptr, nullptr, nullptr);
        delete m_pin;
        m_pin = nullptr;
    }
}

// The caller holds m_pinMutex; the read transaction is closed and a new one opened over the newest
// data.
void RegistryStore::renewPin(bool checkpoint)
{
    if (!m_pin)
        return;
    sqlite3_exec(m_pin->db, "COMMIT", nullptr, nullptr, nullptr);
    if (checkpoint)
        sqlite3_wal_checkpoint_v2(m_pin->db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    // BEGIN alone takes no snapshot; the read of sqlite_schema is what opens the read transaction.
    sqlite3_exec(m_pin->db, "BEGIN; SELECT count(*) FROM sqlite_schema;", nullptr, nullptr, nullptr);
    m_pinnedAt.store(steadyNs(), std::memory_order_relaxed);
}

// Called by every write after it runs, with or without success; renewing moves the pin to the data
// just written and a passive checkpoint follows.
void RegistryStore::afterWrite()
{
    if (!m_pinned.load(std::memory_order_relaxed))
        return;
    std::lock_guard lock(m_pinMutex);
    renewPin(true);
}

Connection* RegistryStore::acquire()
{
    // After one second (10^9 ns) the pin is renewed without a checkpoint.
    if (m_pinned.load(std::memory_order_relaxed) &&
        steadyNs() - m_pinnedAt.load(std::memory_order_relaxed) > 1'000'000'000) {
        // Only one thread renews; others carry on rather than wait for it.
        std::unique_lock lock(m_pinMutex, std::try_to_lock);
        if (lock.owns_lock())
            renewPin(false);
    }
    {
        std::lock_guard lock(m_poolMutex);
        if (!m_idle.empty()) {
            Connection* c = m_idle.back();
            m_idle.pop_back();
            // A pooled connection comes back with the Internal role, so reads not made through run
            // are not filtered.
            c->auth = AuthContext{};
            return c;
        }
    }
    // With the pool empty a new connection is opened, so the pool grows to the most connections in
    // use at once.
    return openConnection();
}

void RegistryStore::release(Connection* conn)
{
    if (!conn)
        return;
    // The auth is reset before the connection is pooled, so no role carries over to its next user.
    conn->auth = AuthContext{};
    std::lock_guard lock(m_poolMutex);
    m_idle.push_back(conn);
}

sqlite3* RegistryStore::handle(Connection* conn)
{
    return conn ? conn->db : nullptr;
}

// Creates every model table and its indexes in one transaction and seeds two groups; IF NOT EXISTS
// and INSERT OR IGNORE let it run again on an existing file without changes.
bool RegistryStore::createSchema(sqlite3* db)
{
    QString sql = QStringLiteral("BEGIN;");
    for (const TTableDef& t : registryModel().tables) {
        sql += QStringLiteral("CREATE TABLE IF NOT EXISTS ") + quoted(t.name) +
               QStringLiteral(" (ID INTEGER PRIMARY KEY AUTOINCREMENT");
        for (const TFieldDef& f : t.fields) {
            sql += u',' + quoted(f.name) + u' ' + f.sqlType();
            // Group idents and logon names must be unique; findUser relies on a logon name naming
            // one user.
            if ((t.name == u"AuthGroup" && f.name == u"Ident") ||
                (t.name == u"User" && f.name == u"LogonName"))
                sql += QStringLiteral(" UNIQUE");
        }
        sql += QStringLiteral(");");
    }
    // The columns the statements filter and join on. Reg's index is on the organisation alone, so
    // that an organisation's rows are read in file order.
    sql +=
        QStringLiteral("CREATE INDEX IF NOT EXISTS IndexUserMOSource ON UserMO(Source);"
                       "CREATE INDEX IF NOT EXISTS IndexUserMODest ON UserMO(Dest);"
                       "CREATE INDEX IF NOT EXISTS IndexUserGroupRights ON User(GroupRights);"
                       "CREATE INDEX IF NOT EXISTS IndexOptionsName ON Options(Name, MO);"
                       "CREATE INDEX IF NOT EXISTS IndexMOTFOMSCode ON MO(TFOMSCode);"
                       "CREATE INDEX IF NOT EXISTS IndexBranchTFOMSCode ON Branch(TFOMSCode, BranchCode);"
                       "CREATE INDEX IF NOT EXISTS IndexRegTFOMSCode ON Reg(TFOMSCode);"
                       "CREATE INDEX IF NOT EXISTS IndexRegStatTFomsCode ON RegStat(TFomsCode);"
                       "CREATE INDEX IF NOT EXISTS IndexUserLogUser ON UserLog(User);"
                       "INSERT OR IGNORE INTO AuthGroup(ID, Ident, SessionTimeout, AccessRights) VALUES"
                       " (1, 'Service', 60, '0,2-3,5,10,0,9,0,0,0'), (2, 'User', 60, '0,1-256,0,5,0,5,0,0');"
                       "COMMIT;");
    char* err = nullptr;
    const QByteArray text = sql.toUtf8();
    // sqlite3_exec stops at the first failing statement, so ROLLBACK undoes whatever part of the
    // script had run.
    if (sqlite3_exec(db, text.constData(), nullptr, nullptr, &err) != SQLITE_OK) {
        m_error = QString::fromUtf8(err ? err : "schema");
        sqlite3_free(err);
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    return true;
}

// Runs any SQL text with the connection's Internal role, so the authorizer allows everything;
// requests must not reach it.
bool RegistryStore::exec(const QByteArray& sql)
{
    Connection* conn = acquire();
    if (!conn)
        return false;
    // Writes from all connections take this lock, so at most one write runs at a time.
    std::lock_guard lock(m_writeMutex);
    char* err = nullptr;
    const bool ok = sqlite3_exec(conn->db, sql.constData(), nullptr, nullptr, &err) == SQLITE_OK;
    if (!ok) {
        m_error = QString::fromUtf8(err ? err : "exec");
        sqlite3_free(err);
    }
    afterWrite();
    release(conn);
    return ok;
}

RegistryStore::StatementResult RegistryStore::select(const QByteArray& sql, Role role)
{
    std::vector<protocol::InlineValue> values;
    // The text is split into a generic form and its values; the values are bound in order, and the
    // generic text is what the statement cache is keyed by.
    const QByteArray generic = protocol::extractInlineValues(sql, values);
    Connection* conn = acquire();
    if (!conn)
        return {500, nullptr};
    return run(conn, generic, values, role, false);
}

// Reads one record by ID, with the role's read rights applied, as a single JSON object.
RegistryStore::StatementResult RegistryStore::record(const TTableDef& table, qint64 id, Role role)
{
    // One text per table, made once: the same few records are asked for all day.
    static const std::unordered_map<const TTableDef*, QByteArray> statements = [] {
        std::unordered_map<const TTableDef*, QByteArray> m;
        for (const TTableDef& t : registryModel().tables)
            m.emplace(&t, QString(QStringLiteral("SELECT ID,") + t.simpleFields().join(u',') +
                                  QStringLiteral(" FROM ") + quoted(t.name) + QStringLiteral(" WHERE ID=?"))
                              .toUtf8());
        return m;
    }();
    // Keyed by the address of the table definition, so only definitions from registryModel() are
    // found; others give 400.
    const auto found = statements.find(&table);
    if (found == statements.end())
        return {400, nullptr};
    const QByteArray& sql = found->second;
    protocol::InlineValue v;
    v.kind = protocol::InlineValue::Integer;
    v.integer = id;
    Connection* conn = acquire();
    if (!conn)
        return {500, nullptr};
    return run(conn, sql, {v}, role, true);
}

// Prepares or reuses the statement, binds the values and steps once; on success the stream owns
// the connection until it is destroyed, and on failure the connection goes back to the pool here.
RegistryStore::StatementResult RegistryStore::run(Connection* conn, const QByteArray& sql,
                                                  const std::vector<protocol::InlineValue>& values, Role role,
                                                  bool singleObject)
{
    sqlite3_stmt* stmt = nullptr;
    const std::string cacheKey = Connection::key(role, sql);
    // A statement not yet cached is finalized; a cached one is reset instead, as the cache still
    // owns it.
    auto fail = [&](int status, bool finalize) {
        if (stmt && finalize)
            sqlite3_finalize(stmt);
        else if (stmt)
            sqlite3_reset(stmt), sqlite3_clear_bindings(stmt);
        release(conn);
        return StatementResult{status, nullptr};
    };
    PreparedStatement* prepared = nullptr;
    // A cached statement was authorized when first prepared for this same role and text, so it is
    // run without a new check.
    if (const auto cached = conn->cache.find(cacheKey); cached != conn->cache.end()) {
        prepared = &cached->second;
        stmt = prepared->stmt;
    } else {
        // The role is set only while preparing, since the authorizer runs during prepare, and is
        // put back to Internal at once.
        conn->auth.role = role;
        conn->auth.forbiddenTable = false;
        const char* tail = nullptr;
        const int rc = sqlite3_prepare_v3(conn->db, sql.constData(), int(sql.size()),
                                          SQLITE_PREPARE_PERSISTENT, &stmt, &tail);
        const bool forbidden = conn->auth.forbiddenTable;
        conn->auth.role = Role::Internal;
        if (rc != SQLITE_OK || !stmt) {
            qCInfo(lcStore) << "statement refused:" << sqlite3_errmsg(conn->db);
            return fail(forbidden ? 405 : 400, true);
        }
        // Only a single statement is accepted, and only one that writes nothing.
        if (!onlyBlanks(tail) || !sqlite3_stmt_readonly(stmt))
            return fail(400, true);
        // The cache has no eviction order; at 200 entries every statement is finalized and the
        // cache starts empty.
        if (conn->cache.size() >= 200) {
            for (auto& [text, old] : conn->cache)
                sqlite3_finalize(old.stmt);
            conn->cache.clear();
        }
        // The cache key holds the role, so a statement is only reused by the role it was
        // authorized for.
        prepared = &conn->cache.emplace(cacheKey, PreparedStatement{stmt, {}}).first->second;
    }
    // Values beyond the statement's parameters are ignored, and parameters without a value stay
    // NULL.
    const int params = sqlite3_bind_parameter_count(stmt);
    for (int i = 0; i < params && std::size_t(i) < values.size(); ++i) {
        const protocol::InlineValue& v = values[std::size_t(i)];
        switch (v.kind) {
        case protocol::InlineValue::Integer:
            sqlite3_bind_int64(stmt, i + 1, v.integer);
            break;
        case protocol::InlineValue::Float:
            sqlite3_bind_double(stmt, i + 1, v.number);
            break;
        case protocol::InlineValue::Text:
            sqlite3_bind_text(stmt, i + 1, v.text.constData(), int(v.text.size()), SQLITE_TRANSIENT);
            break;
        case protocol::InlineValue::Blob:
            sqlite3_bind_blob(stmt, i + 1, v.text.constData(), int(v.text.size()), SQLITE_TRANSIENT);
            break;
        case protocol::InlineValue::Null:
            sqlite3_bind_null(stmt, i + 1);
            break;
        }
    }
    // The first step is taken here so that an error becomes a status code before any part of the
    // body goes out.
    const int first = sqlite3_step(stmt);
    if (first != SQLITE_ROW && first != SQLITE_DONE) {
        qCInfo(lcStore) << "statement failed:" << sqlite3_errmsg(conn->db);
        return fail(400, false);
    }
    // A record request with no row is a 404 and gives no empty object.
    if (singleObject && first == SQLITE_DONE)
        return fail(404, false);

    auto stream = std::unique_ptr<ResultStream>(new ResultStream);
    stream->m_store = this;
    stream->m_conn = conn;
    stream->m_stmt = stmt;
    // A single record is always written as one object; other results follow the store-wide
    // m_expanded setting.
    stream->m_expanded = m_expanded || singleObject;
    stream->m_singleObject = singleObject;
    stream->m_haveRow = first == SQLITE_ROW;
    const int columns = sqlite3_column_count(stmt);
    // Made with the statement; made again should a change of the schema have changed its columns.
    if (prepared->keys.size() != std::size_t(columns)) {
        prepared->keys.clear();
        for (int c = 0; c < columns; ++c) {
            // A plain column comes back with its declared spelling, as the framework's server does.
            const char* name = sqlite3_column_name(stmt, c);
            // When the result name differs from the table column only in case, the column's
            // declared spelling is used.
            const char* origin = sqlite3_column_origin_name(stmt, c);
            if (origin && name && qstricmp(origin, name) == 0)
                name = origin;
            std::string key;
            appendEscaped(key, name ? name : "", name ? std::strlen(name) : 0);
            key.push_back(':');
            prepared->keys.push_back(std::move(key));
        }
    }
    stream->m_keys = &prepared->keys;
    return {200, std::move(stream)};
}

namespace {

// Binds one JSON scalar; booleans become 0 or 1, and numbers that fit int64 bind as integers,
// others as doubles.
bool bindJson(sqlite3_stmt* stmt, int index, const rapidjson::Value& v)
{
    if (v.IsString())
        return sqlite3_bind_text(stmt, index, v.GetString(), int(v.GetStringLength()), SQLITE_TRANSIENT) ==
               SQLITE_OK;
    if (v.IsBool())
        return sqlite3_bind_int(stmt, index, v.GetBool() ? 1 : 0) == SQLITE_OK;
    if (v.IsInt64())
        return sqlite3_bind_int64(stmt, index, v.GetInt64()) == SQLITE_OK;
    if (v.IsNumber())
        return sqlite3_bind_double(stmt, index, v.GetDouble()) == SQLITE_OK;
    if (v.IsNull())
        return sqlite3_bind_null(stmt, index) == SQLITE_OK;
    return false;
}

// Reads a record body: known field names only (ID allowed on add), scalar values only.
bool readBody(const TTableDef& table, const QByteArray& json, bool allowId, rapidjson::Document& doc,
              QStringList& columns)
{
    // The document keeps its members in body order, which is the order readBody lists columns and
    // add and update bind values.
    doc.Parse(json.constData(), std::size_t(json.size()));
    if (doc.HasParseError() || !doc.IsObject())
        return false;
    for (auto it = doc.MemberBegin(); it != doc.MemberEnd(); ++it) {
        const QString name = QString::fromUtf8(it->name.GetString(), int(it->name.GetStringLength()));
        if (it->value.IsObject() || it->value.IsArray())
            return false;
        // ID is accepted only on add, where it sets the new record's key.
        if (name.compare(u"ID", Qt::CaseInsensitive) == 0 && allowId) {
            columns << QStringLiteral("ID");
            continue;
        }
        const int f = table.fieldIndex(name);
        if (f < 0)
            return false;
        // The model's spelling of the field is used, whatever the case in the body.
        columns << table.fields[std::size_t(f)].name;
    }
    return true;
}

} // namespace

// Inserts one record built from a JSON body; it returns the new ID with status 201, or 0 with 400
// or 500.
qint64 RegistryStore::add(const TTableDef& table, const QByteArray& json, int& status)
{
    rapidjson::Document doc;
    QStringList columns;
    if (!readBody(table, json, true, doc, columns)) {
        status = 400;
        return 0;
    }
    QString sql = QStringLiteral("INSERT INTO ") + quoted(table.name);
    // An empty object inserts a row of defaults, and ID is assigned as usual.
    if (columns.isEmpty()) {
        sql += QStringLiteral(" DEFAULT VALUES");
    } else {
        QStringList names, marks;
        for (const QString& c : columns) {
            names << quoted(c);
            marks << QStringLiteral("?");
        }
        sql +=
            QStringLiteral(" (") + names.join(u',') + QStringLiteral(") VALUES (") + marks.join(u',') + u')';
    }
    Connection* conn = acquire();
    if (!conn) {
        status = 500;
        return 0;
    }
    // The lock covers prepare, step and last_insert_rowid, so the ID read is the one this insert
    // made.
    std::lock_guard lock(m_writeMutex);
    sqlite3_stmt* stmt = nullptr;
    const QByteArray text = sql.toUtf8();
    qint64 id = 0;
    status = 400;
    if (sqlite3_prepare_v2(conn->db, text.constData(), int(text.size()), &stmt, nullptr) == SQLITE_OK) {
        bool bound = true;
        int i = 1;
        // Every value is bound even after one fails, and any failure leaves status at 400.
        for (auto it = doc.MemberBegin(); it != doc.MemberEnd(); ++it)
            bound = bindJson(stmt, i++, it->value) && bound;
        if (bound && sqlite3_step(stmt) == SQLITE_DONE) {
            id = sqlite3_last_insert_rowid(conn->db);
            status = 201;
        }
    }
    sqlite3_finalize(stmt);
    afterWrite();
    release(conn);
    return id;
}

// Sets the body's fields on the record with this ID; the result is 200, 400 or 500.
int RegistryStore::update(const TTableDef& table, qint64 id, const QByteArray& json)
{
    rapidjson::Document doc;
    QStringList columns;
    if (!readBody(table, json, false, doc, columns))
        return 400;
    // An empty body changes nothing and succeeds without opening a connection.
    if (columns.isEmpty())
        return 200;
    QStringList sets;
    for (const QString& c : columns)
        sets << quoted(c) + QStringLiteral("=?");
    const QByteArray text = QString(QStringLiteral("UPDATE ") + quoted(table.name) + QStringLiteral(" SET ") +
                                    sets.join(u',') + QStringLiteral(" WHERE ID=?"))
                                .toUtf8();
    Connection* conn = acquire();
    if (!conn)
        return 500;
    std::lock_guard lock(m_writeMutex);
    sqlite3_stmt* stmt = nullptr;
    int status = 400;
    if (sqlite3_prepare_v2(conn->db, text.constData(), int(text.size()), &stmt, nullptr) == SQLITE_OK) {
        bool bound = true;
        int i = 1;
        for (auto it = doc.MemberBegin(); it != doc.MemberEnd(); ++it)
            bound = bindJson(stmt, i++, it->value) && bound;
        // The ID takes the last parameter, after one per body field, matching WHERE ID=? at the
        // end.
        sqlite3_bind_int64(stmt, i, id);
        // 200 comes from the step finishing; the count of changed rows is not read, so an ID with
        // no row also gives 200.
        if (bound && sqlite3_step(stmt) == SQLITE_DONE)
            status = 200;
    }
    sqlite3_finalize(stmt);
    afterWrite();
    release(conn);
    return status;
}

// Looks up a user by logon name or numeric ID with their group, through an Internal connection, so
// the password hash is read.
bool RegistryStore::findUser(const QByteArray& nameOrId, AuthUser& user)
{
    Connection* conn = acquire();
    if (!conn)
        return false;
    static const char* const sql =
        "SELECT u.ID, u.LogonName, u.DisplayName, u.PasswordHashHexa, u.GroupRights, g.Ident, "
        "g.SessionTimeout,"
        " u.DateE FROM User u LEFT JOIN AuthGroup g ON g.ID = u.GroupRights"
        " WHERE u.LogonName = ?1 OR (?2 > 0 AND u.ID = ?2) ORDER BY u.LogonName = ?1 DESC LIMIT 1";
    sqlite3_stmt* stmt = nullptr;
    bool found = false;
    if (sqlite3_prepare_v2(conn->db, sql, -1, &stmt, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(stmt, 1, nameOrId.constData(), int(nameOrId.size()), SQLITE_TRANSIENT);
        bool numeric = false;
        const qint64 asId = nameOrId.toLongLong(&numeric);
        // A text that is not a number binds 0 for ?2, so only the name can match.
        sqlite3_bind_int64(stmt, 2, numeric ? asId : 0);
        if (sqlite3_step(stmt) == SQLITE_ROW) {
            // The ORDER BY puts a logon-name match first, so "42" finds a user named "42" before
            // the user with ID 42.
            auto text = [stmt](int c) {
                return QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(stmt, c)),
                                  sqlite3_column_bytes(stmt, c));
            };
            user.id = sqlite3_column_int64(stmt, 0);
            user.logonName = text(1);
            user.displayName = text(2);
            user.passwordHash = text(3);
            user.group = sqlite3_column_int64(stmt, 4);
            user.groupIdent = QString::fromUtf8(text(5));
            const int timeout = sqlite3_column_int(stmt, 6);
            // A missing group or a timeout of zero or less falls back to 60 minutes.
            user.timeoutMinutes = timeout > 0 ? timeout : 60;
            // Any non-blank DateE marks the user as ended.
            user.ended = !text(7).trimmed().isEmpty();
            found = true;
        }
    }
    sqlite3_finalize(stmt);
    release(conn);
    return found;
}

} // namespace talir::server
