#include <cstdio>
#include <cstdlib>
#include <map>

#include "korvia/relay/Query.h"

namespace korvia::relay {
namespace {

using sitebase::odbc::Value;

std::string Q(const std::string& name) { return "\"" + name + "\""; }

std::string Hex4(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04x", value & 0xFFFFu);
    return text;
}

std::string AliasOf(int level) {
    switch (level) {
    case 10: return "Patient";
    case 20: return "Study";
    case 21: return "stic";
    case 22: return "stsc";
    case 30: return "Series";
    case 31: return "seic";
    default: return "";
    }
}

std::string GetFilterBasic(const TAGFieldMapper& mapper, const std::string& value, std::vector<Value>& parameters,
                           std::time_t) {
    if (mapper.op == "=") {
        // The counts are numbers; "=" compares their text as the peer sent it.
        parameters.emplace_back(value);
        return "CAST(" + mapper.qualified + " AS TEXT) = ?";
    }
    parameters.emplace_back(mapper.tag == 0x00100010 ? "%" + value + "%" : value);
    return mapper.qualified + " " + mapper.op + " ?";
}

// A study's modalities are one backslash-separated column (CT\PT for a PET-CT): a study matches
// when one of its values is one of the asked values, each still a LIKE pattern as the peer sent it.
std::string GetFilterListed(const TAGFieldMapper& mapper, const std::string& value, std::vector<Value>& parameters,
                            std::time_t now) {
    std::vector<std::string> asked;
    for (std::size_t from = 0;;) {
        const std::size_t end = value.find('\\', from);
        if (std::string one = value.substr(from, end - from); !one.empty()) asked.push_back(std::move(one));
        if (end == std::string::npos) break;
        from = end + 1;
    }
    if (asked.empty()) return GetFilterBasic(mapper, value, parameters, now);
    std::string part = "(";
    for (std::size_t i = 0; i < asked.size(); ++i) {
        part += std::string(i ? " OR " : "") + "('\\' || " + mapper.qualified + " || '\\') LIKE ? ESCAPE '!'";
        std::string pattern = "%\\";
        for (char c : asked[i]) {
            if (c == '!') pattern += '!';
            pattern += c;
        }
        parameters.emplace_back(pattern + "\\%");
    }
    return part + ")";
}

std::string GetReturnBasic(const TAGFieldMapper&, const std::vector<std::string>& values) {
    return values.empty() ? std::string() : values.front();
}

std::string GetReturnStudyOrSeriesDateTime(const TAGFieldMapper&, const std::vector<std::string>& values) {
    std::string text;
    for (const auto& v : values) text += v;
    return text;
}

std::string BuildDateTimeFilter(const TAGFieldMapper& mapper, const std::string& from, const std::string& to,
                                std::vector<Value>& parameters) {
    bool study = mapper.tag == 0x00080020;
    std::string d = Q(mapper.alias) + "." + Q(study ? "StudyDate" : "SeriesDate");
    std::string t = Q(mapper.alias) + "." + Q(study ? "StudyTime" : "SeriesTime");
    std::string lower, upper;
    if (from.size() >= 8) {
        std::string fd = from.substr(0, 8), ft = from.substr(8);
        if (ft.size() == 4) ft += "00";
        if (ft.size() == 6) {
            // The last part admits times stored with four digits.
            lower = "(" + d + " > ? OR (" + d + " >= ? AND (" + t + " >= ? OR (" + t + " >= ? AND " + t + " <= ?))))";
            parameters.insert(parameters.end(), {fd, fd, ft, ft.substr(0, 4), std::string("9999")});
        } else {
            lower = d + " >= ?";
            parameters.emplace_back(fd);
        }
    }
    if (to.size() >= 8) {
        std::string td = to.substr(0, 8), tt = to.substr(8);
        if (tt.size() == 4) tt += "00";
        if (tt.size() == 6) {
            upper = "(" + d + " < ? OR (" + d + " <= ? AND " + t + " <= ?))";
            parameters.insert(parameters.end(), {td, td, tt});
        } else {
            upper = d + " <= ?";
            parameters.emplace_back(td);
        }
    }
    if (lower.empty()) return upper;
    if (upper.empty()) return lower;
    return "(" + lower + " AND " + upper + ")";
}

}  // namespace

int AtoiOf(const std::string& text) { return std::atoi(text.c_str()); }

std::string GetFilterStudyOrSeriesDateTime(const TAGFieldMapper& mapper, const std::string& value,
                                           std::vector<Value>& parameters, std::time_t now) {
    std::string from, to;
    if (auto dash = value.find('-'); dash != std::string::npos) {
        from = value.substr(0, dash);
        to = value.substr(dash + 1);
    } else if (auto plus = value.find('+'); plus != std::string::npos) {
        std::string rest = value.substr(plus + 1);
        auto blank = rest.find(' ');
        if (blank == std::string::npos) return "";
        long long count = std::atoll(rest.substr(0, blank).c_str());
        std::string unit = rest.substr(blank + 1);
        long long seconds = 0;
        if (unit == "years") seconds = count * 366 * 86400;
        else if (unit == "months") seconds = count * 366 / 12 * 86400;
        else if (unit == "days") seconds = count * 86400;
        else if (unit == "hours") seconds = count * 3600;
        else if (unit == "minutes") seconds = count * 60;
        else return "";
        std::time_t then = now - static_cast<std::time_t>(seconds);
        std::tm local{};
        localtime_r(&then, &local);
        char text[32];
        std::snprintf(text, sizeof text, "%.4d%.2d%.2d%.2d%.2d%.2d", local.tm_year + 1900, local.tm_mon + 1,
                      local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        from = text;
    } else {
        from = to = value;
    }
    return BuildDateTimeFilter(mapper, from, to, parameters);
}

QueryBuilder::QueryBuilder(sitebase::odbc::Kind kind) : kind_(kind), now_([] { return std::time(nullptr); }) {
    BuildTagList();
}

void QueryBuilder::MapTag(std::uint32_t tag, const std::string& column, const std::string& op, int level) {
    TAGFieldMapper m;
    m.tag = tag;
    m.column = column;
    m.alias = AliasOf(level);
    m.qualified = Q(m.alias) + "." + Q(column);
    m.resultColumns = {m.alias + column};
    m.select = m.qualified + " AS " + Q(m.resultColumns[0]);
    m.op = op;
    m.group = Hex4(tag >> 16);
    m.element = Hex4(tag);
    m.level = level;
    m.condition = GetFilterBasic;
    m.value = GetReturnBasic;
    m.handled = true;
    map_.push_back(std::move(m));
}

void QueryBuilder::MapTag(std::uint32_t tag, const std::string& column, int level, ConditionFunction condition,
                          ValueFunction value) {
    MapTag(tag, column, "", level);
    TAGFieldMapper& m = map_.back();
    bool study = tag == 0x00080020;
    std::string date = study ? "StudyDate" : "SeriesDate", time = study ? "StudyTime" : "SeriesTime";
    m.resultColumns = {date, time};
    m.select = Q(m.alias) + "." + Q(date) + " AS " + Q(date) + ", " + Q(m.alias) + "." + Q(time) + " AS " + Q(time);
    m.condition = condition;
    m.value = value;
}

void QueryBuilder::MapUnhandledTag(std::uint32_t tag, int level) {
    TAGFieldMapper m;
    m.tag = tag;
    m.alias = AliasOf(level);
    m.group = Hex4(tag >> 16);
    m.element = Hex4(tag);
    m.level = level;
    map_.push_back(std::move(m));
}

void QueryBuilder::BuildTagList() {
    map_.reserve(60);
    MapTag(0x00100020, "PatientID", "LIKE", 10);
    MapUnhandledTag(0x00100021, 10);
    MapTag(0x00100010, "PatientsName", "LIKE", 10);
    MapTag(0x00100030, "PatientsBirthDate", "LIKE", 10);
    MapTag(0x00100040, "PatientsSex", "LIKE", 10);
    MapTag(0x00101000, "OtherPatientID", "LIKE", 10);
    MapTag(0x00101001, "OtherPatientNames", "LIKE", 10);
    MapTag(0x0020000D, "StudyInstanceUID", "LIKE", 20);
    MapTag(0x00080020, "StudyDate", 20, GetFilterStudyOrSeriesDateTime, GetReturnStudyOrSeriesDateTime);
    MapTag(0x00080050, "AccessionNumber", "LIKE", 20);
    MapTag(0x00080061, "Modality", "LIKE", 20);
    map_.back().condition = GetFilterListed;
    MapTag(0x00200010, "StudyID", "LIKE", 20);
    MapTag(0x00201206, "StudyRelatedSeries", "=", 22);
    MapTag(0x00201208, "StudyRelatedImages", "=", 21);
    MapTag(0x00081030, "StudyDescription", "LIKE", 20);
    MapTag(0x00080090, "ReferringPhysiciansName", "LIKE", 20);
    MapTag(0x0032000A, "Status", "LIKE", 20);
    MapTag(0x00081060, "NameOfPhysiciansReadingStudy", "LIKE", 20);
    for (std::uint32_t tag : {0x0032000Cu, 0x01011013u, 0x00651010u, 0x00651020u, 0x00651022u, 0x00651024u, 0x00651025u,
                              0x01011011u, 0x01011012u, 0x01011014u})
        MapUnhandledTag(tag, 20);
    MapTag(0x0020000E, "SeriesInstanceUID", "LIKE", 30);
    MapTag(0x00200011, "SeriesNumber", "LIKE", 30);
    MapTag(0x00080060, "Modality", "LIKE", 30);
    MapTag(0x00201209, "SeriesRelatedImages", "=", 31);
    MapTag(0x00080021, "SeriesDate", 30, GetFilterStudyOrSeriesDateTime, GetReturnStudyOrSeriesDateTime);
    MapTag(0x00180015, "BodyPartExamined", "LIKE", 30);
    MapTag(0x0008103E, "SeriesDescription", "LIKE", 30);
    for (std::uint32_t tag : {0x00080064u, 0x00181000u, 0x00081010u}) MapUnhandledTag(tag, 30);
    MapTag(0x00080080, "InstitutionName", "LIKE", 20);
}

const TAGFieldMapper* QueryBuilder::GetFieldMapper(std::uint32_t tag) const {
    for (const auto& m : map_)
        if (m.tag == tag) return &m;
    return nullptr;
}

BuiltQuery QueryBuilder::BuildQueryString(const std::vector<QueryElement>& elements, const std::string& user,
                                          int accessType, int offset, int count, int resultMax) const {
    BuiltQuery built;
    std::string condition, selects;
    std::vector<Value> whereParameters;
    std::vector<std::string> orderColumns;
    std::map<const TAGFieldMapper*, bool> selected;
    int maxLevel = 0;
    bool seriesBase = false, seic = false, stic = false, stsc = false;
    std::time_t now = now_();
    for (const QueryElement& element : elements) {
        if (element.g.empty() || element.e.empty()) continue;
        auto tag = static_cast<std::uint32_t>(std::strtoul(element.g.c_str(), nullptr, 16) << 16 |
                                              (std::strtoul(element.e.c_str(), nullptr, 16) & 0xFFFFu));
        const TAGFieldMapper* m = GetFieldMapper(tag);
        if (!m) continue;
        if (element.search && m->condition) {
            std::string c = m->condition(*m, element.value, whereParameters, now);
            if (!c.empty()) condition += (condition.empty() ? "" : " AND ") + c;
        }
        maxLevel = std::max(maxLevel, m->level);
        seriesBase = seriesBase || m->level == 30 || m->level == 31;
        seic = seic || m->level == 31;
        stsc = stsc || m->level == 22;
        stic = stic || m->level == 21;
        // A tag asked twice is selected once; both answer elements read the same columns.
        if (m->handled && !selected[m]) {
            selected[m] = true;
            selects += ", " + m->select;
            for (const auto& c : m->resultColumns) orderColumns.push_back(Q(c));
        }
        built.mappers.push_back(m);
    }
    std::string order = Q("OrderPatientsName");
    std::string head = Q("Patient") + "." + Q("PatientsName") + " AS " + Q("OrderPatientsName");
    if (maxLevel >= 20) {
        head += ", " + Q("Study") + "." + Q("StudyDate") + " AS " + Q("OrderStudyDate");
        order += ", " + Q("OrderStudyDate");
        built.orderingColumns = 2;
    }
    // Every selected column orders too, so that pages neither repeat nor skip rows.
    for (const auto& c : orderColumns) order += ", " + c;

    long long first = static_cast<long long>(offset) + 1;
    long long last = count > 0 ? static_cast<long long>(offset) + count
                     : resultMax > 0 ? static_cast<long long>(offset) + resultMax + 1
                                     : static_cast<long long>(offset) + 1000;

    std::string frames =
        kind_ == sitebase::odbc::Kind::PostgreSQL
            ? "CASE WHEN \"NumberOfFrames\" ~ '^[0-9]{1,9}$' THEN CASE WHEN CAST(\"NumberOfFrames\" AS INTEGER) > 0 "
              "THEN CAST(\"NumberOfFrames\" AS INTEGER) ELSE 1 END ELSE 1 END"
            : "CASE WHEN CAST(\"NumberOfFrames\" AS INTEGER) > 0 THEN CAST(\"NumberOfFrames\" AS INTEGER) ELSE 1 END";
    std::string source;
    if (seriesBase) {
        source = "(SELECT DISTINCT \"SeriesInstanceUID\", \"StudyInstanceUID\" FROM \"Image\") AS \"base\" JOIN \"Study\" "
                 "ON \"Study\".\"StudyInstanceUID\" = \"base\".\"StudyInstanceUID\" JOIN \"Series\" ON "
                 "\"Series\".\"SeriesInstanceUID\" = \"base\".\"SeriesInstanceUID\" JOIN \"Patient\" ON "
                 "\"Patient\".\"PatientUID\" = \"Study\".\"PatientUID\"";
    } else {
        source = "\"Study\" JOIN \"Patient\" ON \"Patient\".\"PatientUID\" = \"Study\".\"PatientUID\"";
    }
    if (seic)
        source += " LEFT JOIN (SELECT \"SeriesInstanceUID\", SUM(" + frames +
                  ") AS \"SeriesRelatedImages\" FROM \"Image\" GROUP BY \"SeriesInstanceUID\") AS \"seic\" ON "
                  "\"seic\".\"SeriesInstanceUID\" = \"Series\".\"SeriesInstanceUID\"";
    if (stic)
        source += " LEFT JOIN (SELECT \"StudyInstanceUID\", SUM(" + frames +
                  ") AS \"StudyRelatedImages\" FROM \"Image\" GROUP BY \"StudyInstanceUID\") AS \"stic\" ON "
                  "\"stic\".\"StudyInstanceUID\" = \"Study\".\"StudyInstanceUID\"";
    if (stsc)
        source += " LEFT JOIN (SELECT \"StudyInstanceUID\", COUNT(DISTINCT \"SeriesInstanceUID\") AS "
                  "\"StudyRelatedSeries\" FROM \"Image\" GROUP BY \"StudyInstanceUID\") AS \"stsc\" ON "
                  "\"stsc\".\"StudyInstanceUID\" = \"Study\".\"StudyInstanceUID\"";
    if (accessType == 1) {
        source += " JOIN \"XMPPPatientAccess\" ON \"XMPPPatientAccess\".\"UserGUID\" = ? AND "
                  "\"XMPPPatientAccess\".\"PatientID\" = \"Patient\".\"PatientID\"";
        built.parameters.emplace_back(user);
    }
    std::string inner = "SELECT DISTINCT " + head + selects + " FROM " + source;
    if (!condition.empty()) inner += " WHERE " + condition;
    built.parameters.insert(built.parameters.end(), whereParameters.begin(), whereParameters.end());
    built.sql = "SELECT * FROM (SELECT \"D\".*, ROW_NUMBER() OVER (ORDER BY " + order + ") AS \"RowNumber\" FROM (" +
                inner + ") AS \"D\") AS \"N\" WHERE \"RowNumber\" BETWEEN ? AND ? ORDER BY \"RowNumber\"";
    built.parameters.emplace_back(static_cast<std::int64_t>(first));
    built.parameters.emplace_back(static_cast<std::int64_t>(last));
    return built;
}

}  // namespace korvia::relay
