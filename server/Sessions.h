#pragma once

// Authentication of the registry server: nonces, sessions and the signature of every request.

#include "RegistryStore.h"

#include <QByteArray>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace talir::server {

struct SessionInfo {
    std::uint32_t id = 0;
    qint64 userId = 0;
    QByteArray logonName;
    Role role = Role::Anonymous;
};

class Sessions {
public:
    using Clock = std::chrono::steady_clock;

    Sessions();

    // The server nonce of the current five-minute slot (or of an earlier one).
    QByteArray nonce(qint64 slotsBack = 0) const;
    // The handshake: the JSON answer and 200, or an error status with its text.
    int open(RegistryStore& store, const QByteArray& userName, const QByteArray& proof,
             const QByteArray& clientNonce, QByteArray& answer);
    // Checks the signature that starts at `sigPos` (the '?' or '&' before session_signature) of
    // a URL without its leading '/'. Renews the session on success.
    bool check(QByteArrayView url, qsizetype sigPos, SessionInfo& info);
    bool close(std::uint32_t id, const QByteArray& userName);
    std::size_t count();

    // Tests shorten the life of sessions.
    void setTimeoutOverride(std::chrono::milliseconds timeout) { m_timeoutOverride = timeout; }

private:
    struct Session {
        SessionInfo info;
        std::uint32_t key = 0;
        std::uint32_t last = 0;
        Clock::duration timeout;
        Clock::time_point seen;
    };

    QByteArray m_secret;
    std::mutex m_mutex;
    std::unordered_map<std::uint32_t, Session> m_sessions;
    std::uint32_t m_counter;
    std::chrono::milliseconds m_timeoutOverride{0};
};

} // namespace talir::server
