// Writers storing the images of one new study at the same moment make one Patient and one Study
// row between them, and exactly one of them reports the study as new.
#include <algorithm>
#include <atomic>
#include <fstream>
#include <optional>
#include <utility>
#include <thread>

#include "IndexFixture.h"

using namespace korvia;
using namespace korvia::studyindex;
using namespace korvia::studyindex::test;

namespace {

class TwoWriters : public ::testing::TestWithParam<std::string> {};

TEST_P(TwoWriters, StoringTheSameNewStudyAtOnceMakesOnePatientAndOneStudy) {
    if (!SqliteDriverInstalled()) GTEST_SKIP() << "the SQLite ODBC driver is not installed";
    const char* install = std::getenv("KORVIA_INSTALL_DIR");
    ASSERT_TRUE(install) << "KORVIA_INSTALL_DIR is not set (ctest sets it to the build folder)";
    const fs::path program = fs::path(install) / "bin" / "studyindex-test-store";
    std::unique_ptr<PgServer> pg;
    std::string connection;
    if (GetParam() == "PostgreSQL") {
        std::string why;
        pg = PgServer::Start(why);
        if (!pg) GTEST_SKIP() << "PostgreSQL cannot run here: " << why;
        connection = pg->ConnectionString();
    }
    IndexRoot index(connection);
    std::vector<std::vector<std::string>> halves(2);
    {
        Toolkit toolkit;
        for (int round = 0; round < 5; ++round) {
            // Each round a new study; both writers start with one of its images.
            for (int writer = 0; writer < 2; ++writer) {
                for (int image = 0; image < 4; ++image) {
                    fs::path file = index.root.path() / ("r" + std::to_string(round) + "w" + std::to_string(writer) + "i" +
                                                         std::to_string(image) + ".dcm");
                    MakeFile(file, Image(std::to_string(round), round + 1, writer + 1, image + 1));
                    halves[static_cast<size_t>(writer)].push_back(file.string());
                }
            }
        }
    }
    std::vector<platform::Process> writers;
    for (int writer = 0; writer < 2; ++writer) {
        platform::StartOptions options;
        options.arguments = {program.string(), index.connection};
        for (const auto& file : halves[static_cast<size_t>(writer)]) options.arguments.push_back(file);
        auto process = platform::Process::Start(options);
        ASSERT_TRUE(process);
        writers.push_back(std::move(*process));
    }
    for (auto& writer : writers) EXPECT_EQ(writer.Wait(), 0) << index.DbLog();
    auto& db = *index.db;
    EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM \"Patient\""), 5);
    EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM \"Study\""), 5);
    EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM \"Series\""), 10);
    EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM \"Image\""), 40);
    EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM \"Study\" s JOIN \"Patient\" p ON s.\"PatientUID\" = p.\"PatientUID\""), 5);
}

INSTANTIATE_TEST_SUITE_P(Kinds, TwoWriters, ::testing::Values("SQLite", "PostgreSQL"),
                         [](const auto& info) { return info.param; });


// Writer threads of one process, each with its own connection, store one study's series at
// once, one file a call and several a call (on PostgreSQL several writers' transactions side by
// side, each file of a call in a series its neighbours' are not); a file the index refuses on
// the way leaves no row of its own and takes none of the others with it. So do threads without
// a connection of their own that hand their files to the shared writer (PostgreSQL has none:
// those threads then open their own, as a receiver's filer does).
class GroupWriters : public ::testing::TestWithParam<std::string> {};

TEST_P(GroupWriters, ThreadsOfOneProcessStoreEveryFileAndARefusedOneLosesNothing) {
    if (!SqliteDriverInstalled()) GTEST_SKIP() << "the SQLite ODBC driver is not installed";
    std::unique_ptr<PgServer> pg;
    if (GetParam() == "PostgreSQL") {
        std::string why;
        pg = PgServer::Start(why);
        if (!pg) GTEST_SKIP() << "PostgreSQL cannot run here: " << why;
    }
    for (auto [perCall, shared] : {std::pair{1, false}, {5, false}, {1, true}, {5, true}}) {
        SCOPED_TRACE(std::to_string(perCall) + " file(s) a call" + (shared ? ", through the shared writer" : ""));
        IndexRoot index(pg ? pg->ConnectionString() : std::string());
        DatabaseUpdater(index.context, index.connection).EmptyDatabase();  // the server keeps the pass before's rows
        Toolkit toolkit;
        constexpr int kThreads = 8, kImages = 15;
        std::vector<std::vector<std::string>> files(kThreads);
        for (int writer = 0; writer < kThreads; ++writer)
            for (int image = 0; image < kImages; ++image) {
                fs::path file = index.root.path() / ("w" + std::to_string(writer) + "i" + std::to_string(image) + ".dcm");
                MakeFile(file, Image("G", 1, (writer + image) % kThreads + 1, writer * kImages + image + 1));
                files[static_cast<size_t>(writer)].push_back(file.string());
            }
        // Neither a Patient ID nor a Study Instance UID: no Patient row can be made for it.
        Attributes neither = Image("R", 77, 1, 1);
        neither[0x00100020] = "";
        neither[0x0020000D] = "<absent>";
        fs::path refused = index.root.path() / "refused.dcm";
        MakeFile(refused, neither);
        files[3].insert(files[3].begin() + 7, refused.string());

        std::atomic<int> ready{0}, newStudies{0}, failures{0};
        std::vector<std::thread> writers;
        for (int writer = 0; writer < kThreads; ++writer) {
            writers.emplace_back([&, writer] {
                std::optional<DatabaseUpdater> updater;
                if (!shared) updater.emplace(index.context, index.connection);
                ++ready;
                while (ready < kThreads) std::this_thread::yield();
                const auto& own = files[static_cast<size_t>(writer)];
                const std::size_t step = static_cast<std::size_t>(perCall);
                for (std::size_t first = 0; first < own.size(); first += step) {
                    std::vector<DatabaseUpdater::StoredFile> some;
                    for (std::size_t i = first; i < std::min(own.size(), first + step); ++i) some.push_back({-1, own[i]});
                    if (!updater) {
                        auto how = DatabaseUpdater::UpdateThroughWriter(index.context, index.connection, some,
                                                                        toolkit.app, true);
                        EXPECT_EQ(how, GetParam() == "SQLite" ? DatabaseUpdater::Shared::Filed
                                                              : DatabaseUpdater::Shared::NotShared);
                        if (how != DatabaseUpdater::Shared::Filed) updater.emplace(index.context, index.connection);
                    }
                    if (updater) updater->UpdateDatabase(some, toolkit.app, true);
                    for (const auto& file : some) {
                        if (!file.indexed) ++failures;
                        else if ((file.newRows & 4) != 0) ++newStudies;
                    }
                }
            });
        }
        for (auto& writer : writers) writer.join();
        auto& db = *index.db;
        EXPECT_EQ(failures, 1);
        EXPECT_EQ(newStudies, 1);
        EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM \"Image\""), kThreads * kImages) << index.DbLog();
        EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM \"Series\""), kThreads);
        EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM \"Study\""), 1);
        EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM \"Patient\""), 1);
        EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM \"Image\" WHERE \"SOPInstanceUID\" = ?",
                        {sitebase::odbc::Value(std::string("1.2.826.0.1.3680043.9.77.1.1"))}),
                  0);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, GroupWriters, ::testing::Values("SQLite", "PostgreSQL"),
                         [](const auto& info) { return info.param; });

}  // namespace
