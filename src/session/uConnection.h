#pragma once

// The connection of one run to the outside: settings file, REST client, regional database
// properties, and the session values every module reads.

#include "platform/regionaldb/RegionalDB.h"
#include "platform/rest/HttpRestClient.h"
#include "session/uModel.h"

#include <QString>

#include <memory>

namespace talir {

extern const QString ProgramTitle;

extern QString ServerAddress;
extern QString ServerPort;
extern qint32 SessionMOCode;
extern QString SessionMOName;

extern std::unique_ptr<TSQLModel> RegistryModel;
extern std::unique_ptr<HttpRestClient> RestClient;
extern std::unique_ptr<RegionalDbProperties> RegionalDB;

// "config.xml" in the current directory (or the given path).
void LoadConfig(const QString& path = QStringLiteral("config.xml"));
void SetConfigDefaults();
bool SaveConfig(const QString& path = QStringLiteral("config.xml"));

// Builds the model and the REST client, synchronises the clock, prepares the regional database
// properties and, when the server answered, runs the service session. True when it answered.
bool Connect();
void OpenServiceSession();
void CreateRegionalDB();
QString ConnectionErrorText();

// Module start and finish: the title and the settings at start; the settings written, then the
// client (closing its session) and the model freed at exit.
void InitializeConnectionModule();
void FinalizeConnectionModule();

} // namespace talir
