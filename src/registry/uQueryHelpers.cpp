/*
 * Builds statement text by appending conditions. AddCondition chooses between WHERE and AND, and
 * the group helpers turn a group into its date column and its not-null date filter.
 */
#include "registry/uQueryHelpers.h"

namespace talir {

QString AddCondition(const QString& base, const QString& condition)
{
    if (condition.isEmpty())
        return base;
    if (base.contains(QStringLiteral("where"), Qt::CaseInsensitive))
        return base + QStringLiteral(" AND ") + condition;
    return base + QStringLiteral(" WHERE ") + condition;
}

QString GroupFieldName(TRegSegment value)
{
    if (value == rsPN)
        return QString();
    const QString name = RegSegmentName(value);
    // mid(2) drops the "rs" prefix: rsAg gives "Ag".
    return name.isEmpty() ? QString() : name.mid(2);
}

QByteArray AddGroupDateFilter(const QString& name, const QString& base)
{
    if (name.isEmpty())
        return base.toUtf8();
    // Example: name "Ag" with base "SELECT x FROM REG" gives "SELECT x FROM REG WHERE Date(Ag) is
    // not Null ", trailing blank included.
    return AddCondition(base, QStringLiteral("Date(") + name + QStringLiteral(") is not Null ")).toUtf8();
}

QString AddSegmentFilter(TRegSegment value, const QString& base)
{
    return QString::fromUtf8(AddGroupDateFilter(GroupFieldName(value), base));
}

} // namespace talir
