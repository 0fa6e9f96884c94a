/*
 * Holds the session's global state (server address, port, organisation code, registry model, REST
 * client and regional database) and keeps the connection settings in an XML file. The layout is
 * config/connection with ip, port and mo_id elements. Connect loads the settings, builds the model
 * and then the client that refers to it, and checks that the server answers. It then creates the
 * regional database and, only when the server answered, opens and closes a service session.
 * FinalizeConnectionModule saves the settings and releases the client before the model it refers
 * to.
 */
#include "session/uConnection.h"

#include "session/uDeployment.h"
#include "session/uInitializePaths.h"

#include <pugixml.hpp>

#include <QCoreApplication>
#include <QFile>
#include <QLoggingCategory>
#include <QSaveFile>

#include <sstream>

// Only warnings and more severe messages in this category are shown by default.
Q_LOGGING_CATEGORY(lcSession, "talir.session", QtWarningMsg)

namespace talir {

const QString ProgramTitle = QStringLiteral("Информационная панель ТАЛИР");

QString ServerAddress;
QString ServerPort;
qint32 SessionMOCode = 0;
QString SessionMOName;

std::unique_ptr<TSQLModel> RegistryModel;
std::unique_ptr<HttpRestClient> RestClient;
std::unique_ptr<RegionalDbProperties> RegionalDB;

namespace {

pugi::xml_node childNoCase(const pugi::xml_node& parent, const char* name)
{
    // Matches element names without regard to case, so "IP" and "ip" are both read.
    for (pugi::xml_node child : parent.children())
        if (child.type() == pugi::node_element && qstricmp(child.name(), name) == 0)
            return child;
    return {};
}

QString defaultAddress()
{
    const QString address = deployment().DefaultServerAddress;
    return address.isEmpty() ? QStringLiteral("127.0.0.1") : address;
}

} // namespace

void SetConfigDefaults()
{
    ServerAddress = defaultAddress();
    ServerPort = QStringLiteral("8058");
}

void LoadConfig(const QString& path)
{
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly)) {
        SetConfigDefaults();
        return;
    }
    const QByteArray content = file.readAll();
    pugi::xml_document doc;
    const pugi::xml_node connection = doc.load_buffer(content.constData(), std::size_t(content.size()))
                                          ? childNoCase(doc.document_element(), "connection")
                                          : pugi::xml_node();
    // A broken file, or one without "connection", is read like a missing one; an unreadable element
    // falls back alone, so one bad value never costs the user the others.
    if (!connection) {
        SetConfigDefaults();
        return;
    }
    const pugi::xml_node ip = childNoCase(connection, "ip");
    const pugi::xml_node port = childNoCase(connection, "port");
    const pugi::xml_node mo = childNoCase(connection, "mo_id");
    // An element that is present but empty gives empty text, not the default.
    ServerAddress = ip ? QString::fromUtf8(ip.child_value()) : defaultAddress();
    ServerPort = port ? QString::fromUtf8(port.child_value()) : QStringLiteral("8058");
    // SessionMOCode keeps its current value when mo_id is missing or is not a whole number.
    // Surrounding spaces are allowed.
    if (mo) {
        bool ok = false;
        const qint32 code = QString::fromUtf8(mo.child_value()).trimmed().toInt(&ok);
        if (ok)
            SessionMOCode = code;
    }
}

bool SaveConfig(const QString& path)
{
    pugi::xml_document doc;
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "utf-8";
    pugi::xml_node connection = doc.append_child("config").append_child("connection");
    connection.append_child("ip").text().set(ServerAddress.toUtf8().constData());
    connection.append_child("port").text().set(ServerPort.toUtf8().constData());
    connection.append_child("mo_id").text().set(QByteArray::number(SessionMOCode).constData());
    std::ostringstream out;
    doc.save(out, "  ", pugi::format_indent, pugi::encoding_utf8);
    const std::string text = out.str();
    // QSaveFile writes to a temporary file and replaces the target only on commit(), so a failed
    // write leaves the old file in place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(text.data(), qint64(text.size())) != qint64(text.size()) || !file.commit()) {
        qCWarning(lcSession) << "cannot write" << path << ':' << file.errorString();
        return false;
    }
    return true;
}

void CreateRegionalDB()
{
    const DeploymentSettings& d = deployment();
    // Values holding ';' or quotes are quoted as OLE DB reads them; plain ones stand as they are.
    const QString connectionString = RegionalDbProperties::buildConnectionString(
        d.RegionalDBUserID, d.RegionalDBPassword, d.RegionalDBDataSource);
    RegionalDB =
        std::make_unique<RegionalDbProperties>(connectionString, d.RegionalDBDriver, d.RegionalDBPort);
    // The connection must close while Qt's SQL layer still exists, not among the static destructors.
    static const bool closesWithApplication = [] {
        if (QCoreApplication::instance())
            qAddPostRoutine([] { RegionalDB.reset(); });
        return true;
    }();
    Q_UNUSED(closesWithApplication);
}

void OpenServiceSession()
{
    InitPaths({pdData, pdExport});
    const DeploymentSettings& d = deployment();
    // A failed log-on returns before the session is closed.
    if (!RestClient->SetUser(d.ServiceUserName, d.ServicePassword))
        return;
    RestClient->SessionClose();
}

bool Connect()
{
    // The old client is dropped first because it refers to the model that is replaced on the next
    // line.
    RestClient.reset();
    RegistryModel = CreateModel();
    LoadConfig();
    RestClient = std::make_unique<HttpRestClient>(ServerAddress, ServerPort, *RegistryModel);
    const bool answered = RestClient->ServerTimestampSynchronize();
    // The regional database is created whether or not the server answered.
    CreateRegionalDB();
    if (answered)
        OpenServiceSession();
    return answered;
}

QString ConnectionErrorText()
{
    return QStringLiteral("Удаленный сервер не отвечает. \n\rПроверьте поключение к ведомственной сети.");
}

void InitializeConnectionModule()
{
    LoadConfig();
}

void FinalizeConnectionModule()
{
    // Settings are saved before the objects are released. The client goes before the model it
    // refers to.
    SaveConfig();
    RestClient.reset();
    RegistryModel.reset();
    RegionalDB.reset();
}

} // namespace talir
