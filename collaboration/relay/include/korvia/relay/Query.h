// Remote queries: the map from DICOM tags to study index columns, the one statement built per
// request (every match value and the user are bound parameters; names come only from the map),
// and the handler that answers "queryRequest" with "queryResults".
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "korvia/relay/Dispatcher.h"
#include "korvia/relay/Tags.h"
#include "korvia/sitebase/Odbc.h"

namespace korvia::relay {

struct TAGFieldMapper;
// A condition text with '?' markers whose values are appended to `parameters`; empty for none.
using ConditionFunction = std::string (*)(const TAGFieldMapper& mapper, const std::string& value,
                                          std::vector<sitebase::odbc::Value>& parameters, std::time_t now);
// The answer value of the mapper's result columns.
using ValueFunction = std::string (*)(const TAGFieldMapper& mapper, const std::vector<std::string>& values);

struct TAGFieldMapper {
    std::uint32_t tag = 0;
    std::string column;
    std::string alias;      // table or derived table
    std::string qualified;  // "alias"."column"
    std::string select;     // select-list expression(s)
    std::vector<std::string> resultColumns;
    std::string op;
    std::string group, element;  // "0x%04x"
    int level = 0;
    ConditionFunction condition = nullptr;
    ValueFunction value = nullptr;
    bool handled = false;
};

struct QueryElement {
    std::string g, e;
    bool search = false;
    std::string value;
};

struct BuiltQuery {
    std::string sql;
    std::vector<sitebase::odbc::Value> parameters;
    std::vector<const TAGFieldMapper*> mappers;  // request order
    int orderingColumns = 1;
};

class QueryBuilder {
public:
    // Which SQL the derived numeric values use.
    explicit QueryBuilder(sitebase::odbc::Kind kind = sitebase::odbc::Kind::SQLite);
    const TAGFieldMapper* GetFieldMapper(std::uint32_t tag) const;
    // `accessType` 1 restricts the rows to the patients shared with `user`. Rows offset+1 to
    // last (count, else resultMax+1, else 1000 rows).
    BuiltQuery BuildQueryString(const std::vector<QueryElement>& elements, const std::string& user, int accessType,
                                int offset, int count, int resultMax) const;
    // For "+" date spans; the local time now by default.
    void SetClock(std::function<std::time_t()> now) { now_ = std::move(now); }
    const std::vector<TAGFieldMapper>& Map() const { return map_; }

private:
    void BuildTagList();
    void MapTag(std::uint32_t tag, const std::string& column, const std::string& op, int level);
    void MapTag(std::uint32_t tag, const std::string& column, int level, ConditionFunction condition,
                ValueFunction value);
    void MapUnhandledTag(std::uint32_t tag, int level);

    sitebase::odbc::Kind kind_;
    std::vector<TAGFieldMapper> map_;
    std::function<std::time_t()> now_;
};

// The date/time condition of a match value (exposed for tests).
std::string GetFilterStudyOrSeriesDateTime(const TAGFieldMapper& mapper, const std::string& value,
                                           std::vector<sitebase::odbc::Value>& parameters, std::time_t now);

class QuintarRequestHandler : public RequestHandler {
public:
    explicit QuintarRequestHandler(const gloox::Tag* message) : RequestHandler(message, "queryRequest") {}
    static bool IsMatch(const gloox::Tag* message) { return Find(message, "message/Relayon/queryRequest") != nullptr; }
    bool Handle() override;
    // The answer to a request element on an open database (exposed for tests); throws
    // RequestException.
    static gloox::Tag* Answer(sitebase::CDatabase& database, const gloox::Tag* request, const std::string& user,
                              int accessType, const QueryBuilder& builder);
};

// An integer attribute or text as atoi reads it; 0 when absent or empty.
int AtoiOf(const std::string& text);

}  // namespace korvia::relay
