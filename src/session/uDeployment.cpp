/*
 * Holds one process-wide set of deployment settings in function-local statics and fills it lazily.
 * The first call to deployment() reads "deployment.ini" from the application folder, or from the
 * current folder when no Qt application object exists. loadDeployment and setDeployment each
 * replace the whole set and mark it loaded, so calling either before deployment() skips the
 * automatic read.
 */
#include "session/uDeployment.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>

namespace talir {

namespace {

DeploymentSettings& current()
{
    static DeploymentSettings settings;
    return settings;
}

bool& loaded()
{
    static bool value = false;
    return value;
}

} // namespace

const DeploymentSettings& deployment()
{
    if (!loaded()) {
        const QString dir =
            QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
        loadDeployment(dir + QStringLiteral("/deployment.ini"));
    }
    return current();
}

void loadDeployment(const QString& iniPath)
{
    // A missing or unreadable file yields empty values, so only the two keys with defaults end up
    // non-empty.
    const QSettings ini(iniPath, QSettings::IniFormat);
    DeploymentSettings s;
    s.ServiceUserName = ini.value(QStringLiteral("registry/ServiceUserName")).toString();
    s.ServicePassword = ini.value(QStringLiteral("registry/ServicePassword")).toString();
    s.DefaultServerAddress =
        ini.value(QStringLiteral("registry/DefaultServerAddress"), QStringLiteral("127.0.0.1")).toString();
    s.RegionalDBUserID = ini.value(QStringLiteral("regionaldb/UserID")).toString();
    s.RegionalDBPassword = ini.value(QStringLiteral("regionaldb/Password")).toString();
    s.RegionalDBDataSource = ini.value(QStringLiteral("regionaldb/DataSource")).toString();
    s.RegionalDBPort = ini.value(QStringLiteral("regionaldb/Port")).toString();
    s.RegionalDBDriver = ini.value(QStringLiteral("regionaldb/Driver"), QStringLiteral("FreeTDS")).toString();
    // The set is replaced whole, so keys absent from this file do not keep values from an earlier
    // load.
    current() = s;
    loaded() = true;
}

void setDeployment(const DeploymentSettings& settings)
{
    current() = settings;
    loaded() = true;
}

} // namespace talir
