#pragma once

#include <QString>

namespace talir {

// Settings of the deployment, read once from "deployment.ini" beside the program and never
// written by it: the built-in service account, the regional database log-in and host, and the
// default registry server address. None of them is ever logged or shown.
struct DeploymentSettings {
    QString ServiceUserName;
    QString ServicePassword;
    QString RegionalDBUserID;
    QString RegionalDBPassword;
    QString RegionalDBDataSource;
    QString RegionalDBPort; // empty: the driver's default
    QString
        RegionalDBDriver; // ODBC driver name: "FreeTDS" for SQL Server, "PostgreSQL Unicode" for the stand-in
    QString DefaultServerAddress;
};

// The settings in force; loaded from the file beside the program on first use.
const DeploymentSettings& deployment();
// Loads the settings from a given INI file (a missing file leaves every value empty, the default
// server address "127.0.0.1" and the driver "FreeTDS").
void loadDeployment(const QString& iniPath);
// Replaces the settings in force (tests).
void setDeployment(const DeploymentSettings& settings);

} // namespace talir
