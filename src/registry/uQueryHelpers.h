#pragma once

// Composition of the statements sent to the registry: conditions appended one at a time, the first
// after WHERE, every later one after AND, and the date filter of the disease group on show.
// Fragments are appended exactly as given, blanks included.

#include "registry/uProjectConst.h"

#include <QByteArray>
#include <QString>

namespace talir {

// base + " WHERE " + condition, or base + " AND " + condition when the base already holds "where"
// in any letter case (inside a name or a literal too). An empty condition leaves the base as it is.
QString AddCondition(const QString& base, const QString& condition);

// The group's date column: "Ag" for rsAg, "BolEnSis" for rsBolEnSis; empty for rsPN and for an
// ordinal outside the enumeration.
QString GroupFieldName(TRegSegment value);

// AddCondition(base, "Date(" + name + ") is not Null ") as UTF-8; the base unchanged for an empty name.
QByteArray AddGroupDateFilter(const QString& name, const QString& base);

// AddGroupDateFilter(GroupFieldName(value), base) as text.
QString AddSegmentFilter(TRegSegment value, const QString& base);

} // namespace talir
