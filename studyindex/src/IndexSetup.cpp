// korvia-index-setup: makes the study index's tables on the configured connection (by default
// the embedded SQLite index in <root>/db/) when they are missing, and converts once the texts an
// earlier build wrote into a UTF8 PostgreSQL index (and, at any later run, the rows an earlier
// build still wrote after that, when their texts show it). Exit 0 when the tables are there and
// readable, 1 when they could not be made or converted (then nothing was changed).
#include <cstdio>

#include "korvia/platform/CommandLine.h"
#include "korvia/sitebase/Database.h"
#include "korvia/studyindex/DatabaseUpdater.h"

int main(int argc, char** argv) {
    using namespace korvia;
    if (argc > 1) {
        platform::ReportUnknownOption(argv[0], argv[1], "usage: korvia-index-setup\n");
        return platform::kUsageExitCode;
    }
    sitebase::EnsureDefaultDataSource();
    sitebase::CDatabase* database = sitebase::OpenDatabase();
    if (!database) {
        std::fprintf(stderr, "korvia-index-setup: the study index database cannot be reached (see the DB log)\n");
        return 1;
    }
    bool ready = studyindex::EnsureStudyIndexSchema(*database) && studyindex::EnsureConvertedIndex(*database) &&
                 studyindex::ConvertLateTexts(*database);
    sitebase::CloseDatabase(database);
    if (!ready)
        std::fprintf(stderr,
                     "korvia-index-setup: the study index tables could not be made or converted (see the DB log)\n");
    return ready ? 0 : 1;
}
