#pragma once

// Records of the session side: organisations, users, their links and the log-on journal.

#include "session/uClientAppConst.h"
#include "session/uModel.h"

namespace talir {

class TSQLMO : public TSQLRecord {
public:
    TSQLMO() : TSQLRecord(u"MO") {}
    QString TFOMSCode() const { return text(u"TFOMSCode"); }
    QString Name() const { return text(u"Name"); }
};

class TSQLUser : public TSQLRecord {
public:
    TSQLUser() : TSQLRecord(u"User") {}
    QString LogonName() const { return text(u"LogonName"); }
    TUserRole Role() const { return TUserRole(integer(u"Role")); }
};

class TSQLUserMO : public TSQLRecord {
public:
    TSQLUserMO() : TSQLRecord(u"UserMO") {}
};

class TSQLUserLog : public TSQLRecord {
public:
    TSQLUserLog() : TSQLRecord(u"UserLog") {}
};

} // namespace talir
