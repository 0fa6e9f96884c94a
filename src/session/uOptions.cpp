/*
 * Reads and writes named settings kept in the registry's Options table through the REST client. A
 * setting belongs to one organisation, or, with organisation 0, is found by name alone. Values
 * travel as text: optionText writes booleans as "True"/"False" and doubles with up to 15
 * significant digits. GetOption turns text back into a boolean only when the default is one.
 * GetServerVersion reads the server's required client version through GetOption.
 */
#include "session/uOptions.h"

#include "session/uConnection.h"
#include "session/uData.h"
#include "texts/uTextFormat.h"

#include <stdexcept>

namespace talir {

namespace {

bool lookUp(const QString& name, qint32 mo, TSQLOptions& option)
{
    if (!RestClient)
        return false;
    // Organisation 0 matches by name alone, whatever the row's MO.
    if (mo != 0)
        return RestClient->Retrieve(QStringLiteral("Name = ? and MO = ?"), {name, mo}, option);
    return RestClient->Retrieve(QStringLiteral("Name = ?"), {name}, option);
}

QString optionText(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::Double:
    case QMetaType::Float:
        return QString::number(value.toDouble(), 'g', 15);
    default:
        return value.toString();
    }
}

bool textToBool(const QString& text)
{
    const QString t = text.trimmed();
    if (t.compare(u"True", Qt::CaseInsensitive) == 0)
        return true;
    bool numeric = false;
    const double n = t.toDouble(&numeric);
    return numeric && n != 0;
}

} // namespace

// When a row is found, its retrieved ID makes Update overwrite it; otherwise a new row is added.
// With mo 0, a row of any organisation found by name is the one updated, and its MO becomes 0.
void SetOption(const QString& name, const QVariant& value, qint32 mo)
{
    TSQLOptions option;
    const bool found = lookUp(name, mo, option);
    option.setValue(u"MO", qint64(mo));
    option.setValue(u"Name", name);
    option.setValue(u"Value", optionText(value));
    if (!RestClient)
        return;
    if (found)
        RestClient->Update(option);
    else
        RestClient->Add(option);
}

// A missing option is written back with its default, so the next read finds it. Any non-boolean
// default yields the stored text as a QString rather than the default's type. With a false
// default, stored "1" gives true and "yes" gives false.
QVariant GetOption(const QString& name, qint32 mo, const QVariant& defaultValue)
{
    TSQLOptions option;
    if (!lookUp(name, mo, option)) {
        option.setValue(u"MO", qint64(mo));
        option.setValue(u"Name", name);
        option.setValue(u"Value", optionText(defaultValue));
        if (RestClient)
            RestClient->Add(option); // refused without a session: the default applies all the same
        return defaultValue;
    }
    if (defaultValue.typeId() == QMetaType::Bool)
        return textToBool(option.Value());
    return option.Value();
}

void SetMOOption(const QString& name, const QVariant& value)
{
    SetOption(name, value, SessionMOCode);
}

QVariant GetMOOption(const QString& name, const QVariant& defaultValue)
{
    return GetOption(name, SessionMOCode, defaultValue);
}

float GetServerVersion()
{
    // The default 1.0 is a double, so when no row exists the double comes straight back; a stored
    // row comes back as text.
    const QVariant value = GetOption(QStringLiteral("version"), 0, 1.0);
    if (value.typeId() == QMetaType::Double)
        return float(value.toDouble());
    // Either decimal mark is read, whatever the desktop's regional settings.
    QString text = value.toString().trimmed();
    // For example, "1,25" becomes "1.25" and reads as 1.25.
    text.replace(u',', u'.');
    bool ok = false;
    const double version = text.toDouble(&ok);
    if (!ok)
        throw std::runtime_error(QString(QStringLiteral("Сервер сообщил номер версии программы, который не "
                                                        "удалось прочитать: «") +
                                         value.toString() + QStringLiteral("»."))
                                     .toStdString());
    return float(version);
}

bool ClientVersionAccepted(float serverVersion)
{
    // The float is widened to long double before comparing. A server value of 1.3 as a float lies
    // just below 1.3 and is accepted.
    return ClientVersion >= static_cast<long double>(serverVersion);
}

QString OutdatedVersionText(float serverVersion)
{
    return QStringLiteral(
               "Вы используйте устаревшую версию программы, скачайте с сайта ЛОРВАН обновление до версии: ") +
           FixedPointText(serverVersion, 3);
}

} // namespace talir
