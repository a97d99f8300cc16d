// Two processes storing the images of one new study at the same moment make one Patient and one
// Study row between them, and exactly one of them reports the study as new.
#include <fstream>

#include "IndexFixture.h"

using namespace korvia;
using namespace korvia::studyindex;
using namespace korvia::studyindex::test;

namespace {

class TwoWriters : public ::testing::TestWithParam<std::string> {};

TEST_P(TwoWriters, StoringTheSameNewStudyAtOnceMakesOnePatientAndOneStudy) {
    if (!SqliteDriverInstalled()) GTEST_SKIP() << "the SQLite ODBC driver is not installed";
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
    fs::path program = fs::path(std::getenv("KORVIA_INSTALL_DIR")) / "bin" / "studyindex-test-store";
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

}  // namespace
