// IndexContext: what the study index's writers of one owner share for as long as it lives: the
// shared writer of each SQLite index with its checkpoint thread, the column lists read from each
// index's catalogue, the indexes found converted and the station titles claimed, and the count
// of an outage's failures. A program's top (the receiver's server through its ReceiverContext,
// the viewer's host, IndexRebuild, file intake) makes one and hands it to every DatabaseUpdater
// it opens; its end stops and joins the checkpoint threads and closes the shared writers, so no
// updater may outlive it (siblings: DatabaseUpdater.h writes with it; its parts are in
// src/IndexParts.h).
#pragma once

#include <memory>
#include <optional>

namespace korvia::studyindex {

struct IndexParts;

class IndexContext {
public:
    IndexContext();
    ~IndexContext();
    IndexContext(const IndexContext&) = delete;
    IndexContext& operator=(const IndexContext&) = delete;

    IndexParts& Parts() { return *m_parts; }

private:
    std::unique_ptr<IndexParts> m_parts;
};

// Installs a context as the program's own for as long as this lives: the top of a program that
// owns its context makes one beside it, for the writers deep in the program that have no owner
// at hand to pass one (a file's own index write, the viewer's scrapbook and MPR series).
class ProgramIndexContext {
public:
    explicit ProgramIndexContext(IndexContext& context);
    ~ProgramIndexContext();
    ProgramIndexContext(const ProgramIndexContext&) = delete;
    ProgramIndexContext& operator=(const ProgramIndexContext&) = delete;

    // The installed one, or null.
    static IndexContext* Installed();
};

// The program's installed context, else one of this holder's own for as long as it lives (a
// writer called where no program installed one: a test, a tool of its own).
class InstalledOrOwnIndex {
public:
    IndexContext& Get() {
        if (IndexContext* installed = ProgramIndexContext::Installed()) return *installed;
        return m_own ? *m_own : m_own.emplace();
    }

private:
    std::optional<IndexContext> m_own;
};

}  // namespace korvia::studyindex
