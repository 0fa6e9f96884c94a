#include "platform/regionaldb/RegionalDB.h"

namespace talir {

RegionalDbProperties::RegionalDbProperties(const QString& connectionString, const QString& driver,
                                           const QString& port)
    : m_connectionString(connectionString), m_driver(driver), m_port(port)
{
}

} // namespace talir
