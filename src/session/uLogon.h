#pragma once

#include "session/uClientAppData.h"

#include <QString>

namespace talir {

// Checks a log-on (both texts in upper case) against the registry; true leaves the user's own
// session open and SessionMOCode/SessionMOName set. Throws std::runtime_error with a message for
// the user when the organisation's code is not a decimal number.
bool CheckLogon(const QString& logonName, const QString& password);
void WriteUserLog(const TSQLUser& user, const QString& moCode);

} // namespace talir
