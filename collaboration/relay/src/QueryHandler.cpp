/*
 * Answers a query stanza from the database. Handle checks the message, opens the connection and
 * passes the request to Answer, which turns the queryElement children into SQL, runs it and builds
 * a queryResults tag from the rows. Database and memory errors leave Answer as RequestException.
 * Handle closes the connection whether Answer returns or throws, and sends a reply only if it
 * returned.
 */
#include <chrono>
#include <map>
#include <memory>

#include "korvia/relay/Log.h"
#include "korvia/relay/Query.h"
#include "korvia/relay/Relay.h"
#include "korvia/relay/Roster.h"

namespace korvia::relay {

// The caller owns the returned tag. A unique_ptr holds it until the end, so a throw in the row
// loop frees the half-built answer.
gloox::Tag* QuintarRequestHandler::Answer(sitebase::CDatabase& database, const gloox::Tag* request,
                                          const std::string& user, int accessType, const QueryBuilder& builder) {
    const char* me = "QuintarRequestHandler::Handle";
    int resultMax = AtoiOf(request->findAttribute("resultMax"));
    int offset = AtoiOf(request->findAttribute("offset"));
    int count = AtoiOf(request->findAttribute("count"));
    std::vector<QueryElement> elements;
    for (const gloox::Tag* child : request->findChildren("queryElement"))
        elements.push_back({child->findAttribute("g"), child->findAttribute("e"), child->findAttribute("issearch") == "Y",
                            child->cdata()});
    Log::Do(kTrace, me, "Building query string.");
    BuiltQuery query = builder.BuildQueryString(elements, user, accessType, offset, count, resultMax);
    // The query text goes to the log with its markers only: match values and results are patient data.
    Log::Do(kDebug, me, "Running query: %s", query.sql.c_str());

    // Where each mapper's columns start: after the ordering columns, in order of first use.
    std::map<const TAGFieldMapper*, int> first;
    // Column numbers count from 1. With 2 ordering columns and mappers A (2 columns), B (1) and A
    // again, A starts at 3 and B at 5; the second A reads the columns of the first.
    int next = query.orderingColumns + 1;
    for (const TAGFieldMapper* m : query.mappers) {
        if (!m->handled || first.count(m)) continue;
        first[m] = next;
        next += static_cast<int>(m->resultColumns.size());
    }
    std::unique_ptr<gloox::Tag> answer(new gloox::Tag("queryResults"));
    long long index = 0, read = 0;
    try {
        sitebase::odbc::Statement statement(database);
        statement.Execute(query.sql, query.parameters);
        while (statement.Fetch()) {
            // A resultMax of 0 means no limit. Rows past the limit are still fetched and counted
            // in read, because the truncation flag below compares that total with resultMax.
            if (resultMax == 0 || index < resultMax) {
                // A tag built with a parent is attached to it and deleted with it, so these raw
                // pointers need no delete.
                auto* item = new gloox::Tag(answer.get(), "resultItem");
                item->addAttribute("num", std::to_string(index));
                for (const TAGFieldMapper* m : query.mappers) {
                    auto* element = new gloox::Tag(item, "resultElement");
                    element->addAttribute("g", m->group);
                    element->addAttribute("e", m->element);
                    // An unhandled mapper has no entry in first, but still gets its element, so
                    // items keep the order of query.mappers.
                    if (!m->handled) {
                        element->addAttribute("isHandled", "N");
                        continue;
                    }
                    std::vector<std::string> values;
                    for (std::size_t c = 0; c < m->resultColumns.size(); ++c)
                        values.push_back(statement.Text(first[m] + static_cast<int>(c)).value_or(""));
                    element->setCData(m->value(*m, values));
                }
                ++index;
            }
            ++read;
        }
    } catch (const sitebase::CDBException& e) {
        Log::Do(kError, me, "Opening db: %s", e.what());
        throw RequestException();
    } catch (const std::bad_alloc&) {
        Log::Do(kError, me, "Memory exception occured while trying to open recordset.");
        throw RequestException();
    }
    Log::Do(kDebug, me, "%lld rows read.", read);
    if (count <= 0 && resultMax > 0) answer->addAttribute("resultsTrunc", read > resultMax ? "Y" : "N");
    return answer.release();
}

bool QuintarRequestHandler::Handle() {
    const char* me = "QuintarRequestHandler::Handle";
    auto received = std::chrono::steady_clock::now();
    const gloox::Tag* request = Element();
    const gloox::Tag* msg = Find(message_, "message");
    if (!msg) {
        Log::Do(kError, me, "msgTag is null.");
        throw RequestException();
    }
    sitebase::CDatabase* db = DatabaseManager::Open_Database();
    if (!db) {
        Log::Do(kError, me, "db null.");
        throw RequestException("Unable to open database.");
    }
    std::unique_ptr<gloox::Tag> answer;
    try {
        std::string from = msg->findAttribute("from");
        QueryBuilder builder(sitebase::odbc::KindOf(*db));
        answer.reset(Answer(*db, request, UserOf(from), GetUserAccessType(from), builder));
    } catch (...) {
        // The connection is a raw pointer that no destructor closes, so it must be closed here
        // before the exception goes on.
        DatabaseManager::Close_Database(db);
        throw;
    }
    // Closed before the reply goes out, so a slow send does not hold the connection.
    DatabaseManager::Close_Database(db);
    Log::Do(kProfile, me, "QuintarQuery, received to send: %.3f seconds.",
            std::chrono::duration<double>(std::chrono::steady_clock::now() - received).count());
    Reply(answer.release());
    return true;
}

}  // namespace korvia::relay
