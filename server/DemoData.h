#pragma once

#include "RegistryStore.h"

#include <QDate>
#include <QString>
#include <QStringList>

namespace talir::server {

struct DemoOptions {
    int patients = 30000;
    quint32 seed = 20261215;
    QDate today = QDate::currentDate();
    QString serviceUser; // the deployment's service account; none is made when empty
    QString servicePassword;
    QString userPassword = QStringLiteral("DEMO"); // of every demo user
};

struct DemoLogon {
    QString logonName;
    QString organisation; // code and name, or why the account must fail
    bool shouldSucceed = true;
};

// Fills an empty registry with a coherent demo: organisations with branches and districts,
// patients with Russian names and dates in every disease group, statistics computed from them,
// the "version" option, the service account and demo users (some that must fail to log on).
// Returns the demo log-ons; empty with `error` set on failure.
QList<DemoLogon> createDemoRegistry(RegistryStore& store, const DemoOptions& options, QString& error);

} // namespace talir::server
