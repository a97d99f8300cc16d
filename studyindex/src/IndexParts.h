// The parts of the study index's context (siblings: IndexContext.h owns them, DatabaseUpdater.cpp
// keeps the converted indexes, claimed titles and column lists, WriterGroup.cpp the shared
// writers and their checkpoint thread, IndexFailureLog.cpp the outage count).
#pragma once

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "IndexFailureLog.h"
#include "korvia/studyindex/DatabaseUpdater.h"
#include "korvia/studyindex/IndexContext.h"

namespace korvia::studyindex {

struct WriterGroups;  // WriterGroup.cpp

struct IndexParts {
    IndexParts();
    ~IndexParts();  // the shared writers' threads stop and are joined first

    // The indexes converted to this build's form of texts, and the station titles claimed on a
    // shared index, each once for an index (under convertLock).
    std::mutex convertLock;
    std::set<std::string> converted;
    std::set<std::string> claimed;
    // The column lists of each index, read from its catalogue once: a receiver opens a connection
    // for each of its associations at once, and the catalogue's answer costs more than a small
    // image (under columnLock, held while the catalogue is read).
    std::mutex columnLock;
    std::map<std::string, std::array<DatabaseUpdater::ColumnInfo, 4>> columns;
    OutageLog outage;
    std::unique_ptr<WriterGroups> writers;
};

}  // namespace korvia::studyindex
