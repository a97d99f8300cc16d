/*
 * Reads and writes the table of login sources through a CLoginSet that is opened anew for each
 * operation. The public methods hand their work to WithSet as a lambda, which opens the set, runs
 * the work and turns database exceptions into false. No position is kept between calls, so Replace
 * and Remove locate their row by key each time.
 */
#include "korvia/studyservices/StudyIndexSets.h"
#include "korvia/viewer/login/LoginOptions.h"

namespace korvia::viewer::login {

namespace {

using studyservices::CLoginSet;

// Runs `work` on the open set; false when the table cannot be opened or a database error
// comes up (the set logs it).
template <typename Work>
bool WithSet(sitebase::CDatabase* database, Work work) {
    try {
        CLoginSet set(database);
        // Set before Open. A fixed order by key keeps list positions comparable from one read to
        // the next, which the list's remembered selection depends on.
        set.m_strSort = "[Index] ASC";
        if (!set.Open()) return false;
        bool done = work(set);
        set.Close();
        return done;
    } catch (const std::exception&) {
        return false;
    }
}

// Moves to the row of `key`; false when it is gone.
bool Find(CLoginSet& set, std::int32_t key) {
    // Scans forward from where Open left the set and stops on the row, so that the caller's Edit
    // or Delete applies to it.
    for (; !set.IsEOF(); set.MoveNext())
        if (set.m_Index == key) return true;
    return false;
}

}  // namespace

// An empty vector means a readable table without rows; nullopt means it could not be read. Rows
// collected before an error are thrown away rather than passed off as the whole table.
std::optional<std::vector<LoginSourceEntry>> CLoginSourceSet::Rows() {
    std::vector<LoginSourceEntry> rows;
    bool opened = WithSet(database_, [&](CLoginSet& set) {
        for (; !set.IsEOF(); set.MoveNext())
            rows.push_back({set.m_Index, {set.m_Description, set.m_DomainNameOrWebService, set.m_Type}});
        return true;
    });
    if (!opened) return std::nullopt;
    return rows;
}

bool CLoginSourceSet::Add(const LoginSourceRow& row) {
    return WithSet(database_, [&](CLoginSet& set) {
        // AddNew comes before the fields are filled, and nothing is written until Update. The key
        // is not set here.
        set.AddNew();
        set.m_Description = row.description;
        set.m_DomainNameOrWebService = row.domainOrWebService;
        set.m_Type = row.type;
        return set.Update() != 0;
    });
}

bool CLoginSourceSet::Replace(std::int32_t key, const LoginSourceRow& row) {
    return WithSet(database_, [&](CLoginSet& set) {
        // False without any write when the row has gone since it was listed.
        if (!Find(set, key)) return false;
        set.Edit();
        set.m_Description = row.description;
        set.m_DomainNameOrWebService = row.domainOrWebService;
        set.m_Type = row.type;
        return set.Update() != 0;
    });
}

bool CLoginSourceSet::Remove(std::int32_t key) {
    return WithSet(database_, [&](CLoginSet& set) {
        if (!Find(set, key)) return false;
        set.Delete();
        return set.IsDeleted();
    });
}

}  // namespace korvia::viewer::login
