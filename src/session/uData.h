/*
 * Typed records for five registry tables. Each constructor binds the record to its table in the
 * shared model by name, so every field lookup follows that table's definition. Only the options
 * record adds getters: MO as an integer, Name and Value as text.
 */
#pragma once

// Records of the registry side: options, diagnoses, branches, patients and statistics.

#include "session/uModel.h"

namespace talir {

class TSQLOptions : public TSQLRecord {
public:
    TSQLOptions() : TSQLRecord(u"Options") {}
    qint64 MO() const { return integer(u"MO"); }
    QString Name() const { return text(u"Name"); }
    QString Value() const { return text(u"Value"); }
};

class TSQLDiagnose : public TSQLRecord {
public:
    TSQLDiagnose() : TSQLRecord(u"Diagnose") {}
};

class TSQLBranch : public TSQLRecord {
public:
    TSQLBranch() : TSQLRecord(u"Branch") {}
};

class TSQLReg : public TSQLRecord {
public:
    TSQLReg() : TSQLRecord(u"Reg") {}
};

class TSQLRegStat : public TSQLRecord {
public:
    TSQLRegStat() : TSQLRecord(u"RegStat") {}
};

} // namespace talir
