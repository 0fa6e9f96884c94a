#pragma once

// The registry's SQLite store: the schema made from the shared model, a pool of connections (any
// number of readers at once in WAL mode, writes serialised), read-only statements checked by an
// authorizer, and result tables written as JSON while the statement steps.

#include "platform/rest/Protocol.h"
#include "session/uModel.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace talir::server {

// What a session may do; fixed groups rather than the framework's rights text.
enum class Role { Anonymous, Service, User, Internal };

bool mayRead(Role role, QStringView table);
bool mayAdd(Role role, QStringView table);
bool mayUpdate(Role role, QStringView table);

class RegistryStore;
struct Connection;

// A result table being written: holds its connection and statement until the last row is out.
class ResultStream {
public:
    ~ResultStream();
    // Appends up to about `want` bytes of JSON; false once everything is written.
    bool next(std::string& out, std::size_t want);
    bool failed() const { return m_failed; }
    bool done() const { return m_done; }

private:
    friend class RegistryStore;
    ResultStream() = default;

    RegistryStore* m_store = nullptr;
    Connection* m_conn = nullptr;
    sqlite3_stmt* m_stmt = nullptr;
    const std::vector<std::string>* m_keys = nullptr; // "\"Name\":" per column, kept with the statement
    bool m_expanded = true;
    bool m_haveRow = false;
    bool m_started = false;
    bool m_done = false;
    bool m_failed = false;
    bool m_singleObject = false; // one record: the object alone, no list, no newline
    int m_hashColumn = -1;
    std::int64_t m_rowsWritten = 0;
};

class RegistryStore {
public:
    // Opens (creating the schema when new) the SQLite file.
    explicit RegistryStore(const QString& file);
    ~RegistryStore();
    RegistryStore(const RegistryStore&) = delete;
    RegistryStore& operator=(const RegistryStore&) = delete;

    bool isOpen() const { return m_ok; }
    // While serving, a connection of its own keeps a read transaction open, so that the read lock of
    // the current snapshot is already held in this process and readers take it without a system
    // call. It is renewed after every write, with a checkpoint so that the log can restart, and at
    // least once a second for writers outside the server.
    void pinSnapshot(bool on);
    QString errorText() const { return m_error; }
    const QString& file() const { return m_file; }
    void setExpandedLists(bool expanded) { m_expanded = expanded; }

    struct StatementResult {
        int status = 200; // 400 bad statement, 405 forbidden table
        std::unique_ptr<ResultStream> stream;
    };
    // Runs one read-only SELECT for a role; inline ":(...):" values are bound as parameters.
    StatementResult select(const QByteArray& sql, Role role);
    // GET root/Table/ID: the record as one object; 404 when absent.
    StatementResult record(const TTableDef& table, qint64 id, Role role);

    // Adds a row from a JSON object; the new ID, or 0 with the HTTP status in `status`.
    qint64 add(const TTableDef& table, const QByteArray& json, int& status);
    int update(const TTableDef& table, qint64 id, const QByteArray& json);

    // A user for authentication: found by log-on name (ASCII case-insensitive) or numeric ID.
    struct AuthUser {
        qint64 id = 0;
        QByteArray logonName, displayName, passwordHash;
        qint64 group = 0;
        QString groupIdent;
        int timeoutMinutes = 60;
        bool ended = false;
    };
    bool findUser(const QByteArray& nameOrId, AuthUser& user);

    // Runs SQL with full rights (set-up, demo data, tests); false with errorText on failure.
    bool exec(const QByteArray& sql);
    // A connection with full rights for bulk work on the caller's thread; give it back with release().
    Connection* acquire();
    void release(Connection* conn);
    static sqlite3* handle(Connection* conn);

private:
    friend class ResultStream;
    bool createSchema(sqlite3* db);
    Connection* openConnection();
    void renewPin(bool checkpoint); // under m_pinMutex
    void afterWrite();
    StatementResult run(Connection* conn, const QByteArray& sql,
                        const std::vector<protocol::InlineValue>& values, Role role, bool singleObject);

    QString m_file;
    QString m_error;
    bool m_ok = false;
    bool m_expanded = true;
    std::mutex m_poolMutex;
    std::vector<Connection*> m_idle;
    std::mutex m_writeMutex;
    std::mutex m_pinMutex;
    Connection* m_pin = nullptr;
    std::atomic<bool> m_pinned{false};
    std::atomic<std::int64_t> m_pinnedAt{0};
};

} // namespace talir::server
