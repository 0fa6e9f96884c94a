/*
 * Checks a log-on against the registry in two stages. Under the deployment's service account it
 * finds the active user with the organisation role and that user's organisation. It then switches
 * the REST client to the user's own credentials. Along the way it sets the session organisation
 * code and name and records the log-on in the user log.
 */
#include "session/uLogon.h"

#include "session/uConnection.h"
#include "session/uDeployment.h"

#include <stdexcept>

namespace talir {

void WriteUserLog(const TSQLUser& user, const QString& moCode)
{
    TSQLUserLog log;
    log.setValue(u"DateTime", QDateTime::currentDateTime());
    log.setValue(u"User", user.ID);
    log.setValue(u"TFOMSCode", moCode);
    RestClient->Add(log);
}

bool CheckLogon(const QString& logonName, const QString& password)
{
    // Reset first, so every false return leaves no organisation code from an earlier log-on.
    SessionMOCode = 0;
    if (!RestClient)
        return false;
    RestClient->SetUser(deployment().ServiceUserName, deployment().ServicePassword);

    // Only the fields the check uses: password hashes never travel to the client.
    TSQLUser user;
    if (!RestClient->Retrieve(QStringLiteral("LogonName = ? and Role = ? and Date(DateE) is Null"),
                              {logonName, int(TUserRole::urMO)}, user, {QStringLiteral("LogonName")}))
        return false;

    TSQLMO mo;
    // Only the first linked organisation is used; with none, mo keeps ID 0 and the log-on fails.
    const QList<qint64> organisations = RestClient->DestGet(u"UserMO", user.ID);
    if (!organisations.isEmpty())
        RestClient->Retrieve(QStringLiteral("ID = ?"), {organisations.first()}, mo);
    if (mo.ID != 0) {
        bool numeric = false;
        const qint32 code = mo.TFOMSCode().trimmed().toInt(&numeric);
        if (!numeric)
            throw std::runtime_error(QString(QStringLiteral("Код организации «") + mo.TFOMSCode() +
                                             QStringLiteral("» в регистре не является числом. Обратитесь к "
                                                            "администратору регистра."))
                                         .toStdString());
        SessionMOCode = code;
        SessionMOName = mo.Name();
        WriteUserLog(user, mo.TFOMSCode());
    }
    // A stored code of "0" parses as a number but still refuses the log-on here.
    if (SessionMOCode == 0)
        return false;
    return RestClient->SetUser(logonName, password);
}

} // namespace talir
