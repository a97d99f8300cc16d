/*
 * Checks the category log from its parts up to several writers at once: the table of file suffixes
 * and mutex names, the layout of a line, the choice of file, the restart of a full file and the
 * failure reports. Cases that write make a SiteRoot first, go through the public Log calls and
 * then read the resulting file back as text. The last two bring in other processes, peers released
 * together by a named event and forked children, because the file and its mutex are shared across
 * process borders.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>

#include "LogFormat.h"
#include "SiteBaseTestSupport.h"
#include "korvia/platform/NamedEvent.h"
#include "korvia/platform/NamedMutex.h"
#include "korvia/sitebase/Log.h"

using namespace korvia;
using namespace korvia::sitebase;
using namespace korvia::sitebase::test;

// Numbers outside the known categories, here 18 and -1, fall back to an empty suffix and the plain
// mutex instead of failing.
TEST(CategoryLog, CategoriesNameTheirFileAndMutex) {
    struct Case {
        int category;
        const char* suffix;
        // Compared letter by letter: two processes exclude each other only if they open the mutex
        // under exactly the same name.
        const char* mutex;
    } cases[] = {
        {0, "_DISK.LOG", "KORVIA_LOGFILES_DISK"},
        {3, "_DICOM.LOG", "KORVIA_LOGFILES_DICOM"},
        {6, "_UPDATE_ERROR.LOG", "KORVIA_LOGFILES_DUPDATE_ERROR"},
        {12, "_WORKLIST.LOG", "KORVIA_LOGFILES_WORKLSIT"},
        {17, "_DB_MAINT.LOG", "KORVIA_LOGFILES_DB_MAINT"},
        {18, "", "KORVIA_LOGFILES"},
        {-1, "", "KORVIA_LOGFILES"},
    };
    for (const auto& c : cases) {
        auto info = detail::CategoryInfo(c.category);
        EXPECT_STREQ(info.suffix, c.suffix) << c.category;
        EXPECT_STREQ(info.mutexName, c.mutex) << c.category;
    }
}

// Milliseconds are cut to hundredths, not rounded: 47 gives .04 and 999 gives .99, so a line never
// shows a second that has not come yet. The pid is padded to four places but may grow wider, and
// percent signs in the text pass through untouched.
TEST(CategoryLog, LineHeadHoldsPidAndTimeInHundredths) {
    EXPECT_EQ(detail::FormatLogLine(812, 3, 2, 9, 5, 3, 47, "x"), "( 812) 03-02 09:05:03.04 x\n");
    EXPECT_EQ(detail::FormatLogLine(123456, 12, 31, 23, 59, 59, 999, "y"), "(123456) 12-31 23:59:59.99 y\n");
    EXPECT_EQ(detail::FormatLogLine(1, 1, 1, 0, 0, 0, 0, "100% %s %d"), "(   1) 01-01 00:00:00.00 100% %s %d\n");
}

TEST(CategoryLog, LinesGoToTheCategoryFileAndOthersToTheBareTitle) {
    SiteRoot site;
    Log("to six", UPDATE_ERROR);
    Log("to eighteen", 18);
    Log("to minus one", -1);
    // The text is no format string here: its %s must reach the file as it stands, with no argument
    // looked for.
    KorviaLogManaged("managed %s", DICOM);
    EXPECT_EQ(site.LogTexts("_UPDATE_ERROR.LOG"), std::vector<std::string>{"to six"});
    EXPECT_EQ(site.LogTexts(""), (std::vector<std::string>{"to eighteen", "to minus one"}));
    EXPECT_EQ(site.LogTexts("_DICOM.LOG"), std::vector<std::string>{"managed %s"});
    auto line = Lines(ReadFile(site.LogFile("_DICOM.LOG"))).at(0);
    char head[16];
    std::snprintf(head, sizeof head, "(%4u) ", static_cast<unsigned>(::getpid()));
    // rfind from position 0 is a test for "starts with"; the rest of the head holds the time and
    // can't be foretold.
    EXPECT_EQ(line.rfind(head, 0), 0u) << line;
}

// Uses a bare TempRoot, so no log folder is configured. The file name is still the AE title
// followed by the suffix, NODIR and _MISC.LOG.
TEST(CategoryLog, MissingLogDirWritesIntoTheDataRootsLogFolder) {
    korvia::test::TempRoot root;
    SetText("AE Title", "NODIR");
    Log("no folder set", MISC);
    auto texts = Lines(ReadFile(platform::FolderPath(platform::Folder::Log) / "NODIR_MISC.LOG"));
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(LineText(texts[0]), "no folder set");
}

TEST(CategoryLog, FileRestartsOnlyWhenPastOneMebibyte) {
    SiteRoot site;
    // The test writes the file itself before the first Log call, so the folder has to exist by
    // now.
    fs::create_directories(site.logDir);
    for (long size : {detail::kLogFileLimit, detail::kLogFileLimit + 1}) {
        fs::path file = site.LogFile("_NET.LOG");
        {
            std::ofstream out(file, std::ios::trunc | std::ios::binary);
            // The newline counts too: size - 1 letters and one line end make a file of exactly the
            // wanted size.
            out << std::string(static_cast<size_t>(size - 1), 'o') << '\n';
        }
        Log("next line", NET);
        std::string text = ReadFile(file);
        if (size == detail::kLogFileLimit) {
            EXPECT_GT(text.size(), static_cast<size_t>(size)) << "a file of exactly the limit keeps its lines";
        } else {
            // One byte over the limit, and the old contents are gone: the new line is the only one
            // left.
            auto lines = Lines(text);
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(LineText(lines[0]), "next line");
        }
    }
}

// Each letter of the format picks the next argument and its form: i is hexadecimal (255 becomes
// 0xff), s is quoted, f has six decimals and c is a bare character. The unknown X and Y print
// nothing and use up no argument, so "XsfYc" takes just three.
TEST(CategoryLog, FailureReportsFormatTheirArguments) {
    SiteRoot site;
    LogFunctionError("Pair", PROCESS, "ii", 255, 16);
    LogFunctionError("Mixed", PROCESS, "XsfYc", "C:/Old", 1.5, 'q');
    LogFunctionError("Nothing", PROCESS, "");
    LogFileError("Source.cpp", 42, PROCESS);
    LogSystemError(2, PROCESS);
    // An error number without a system text still gets its line, with nothing after the colon.
    LogSystemError(0x7fffffff, PROCESS);
    LogFooter(PROCESS);
    std::string message;
    // The expected wording is fetched at run time, since it belongs to the system and not to the
    // log.
    GetSystemErrorMessageString(message, 2);
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(site.LogTexts("_PROCESS.LOG"),
              (std::vector<std::string>{"FUNCTION: Pair(0xff, 0x10)", "FUNCTION: Mixed(\"C:/Old\", 1.500000, q)",
                                        "FUNCTION: Nothing()", "FILE: Source.cpp, Line: 42",
                                        "ERROR (0x2): " + message, "ERROR (0x7fffffff): "}));
}

TEST(CategoryLog, ConcurrentProcessesWriteWholeLines) {
    SiteRoot site;
    constexpr int kPeers = 4;
    constexpr int kLines = 300;
    // Made before the peers start, so that it exists when they look for it. Manual reset lets a
    // single Set release all four, where an automatic one would let only one through.
    auto start = platform::NamedEvent::Create("LogTestStart", platform::EventReset::Manual);
    ASSERT_TRUE(start);
    std::vector<platform::Process> peers;
    for (int p = 0; p < kPeers; ++p) {
        platform::StartOptions options;
        options.arguments = {"sitebase-test-peer", "log", "2", std::to_string(kLines), "peer" + std::to_string(p),
                             "LogTestStart"};
        auto peer = platform::Process::Start(options);
        ASSERT_TRUE(peer);
        peers.push_back(std::move(*peer));
    }
    start->Set();
    for (auto& peer : peers) EXPECT_EQ(peer.Wait(std::chrono::seconds(60)), 0);

    std::map<std::string, int> next;
    auto lines = Lines(ReadFile(site.LogFile("_NET.LOG")));
    ASSERT_EQ(lines.size(), static_cast<size_t>(kPeers * kLines));
    for (const auto& line : lines) {
        std::istringstream in(LineText(line));
        std::string tag, filler, end;
        int n = -1;
        in >> tag >> n >> filler >> end;
        ASSERT_EQ(end, "end") << line;
        // The filler length follows from the line number, 200 for n = 0 and 249 for n = 299, so a
        // line cut short or mixed with another one shows up here or at the missing "end".
        ASSERT_EQ(filler, std::string(200 + n % 50, 'x')) << line;
        // A new tag starts at 0 in the map, so each peer's numbers must run 0, 1, 2 and on without
        // a gap.
        EXPECT_EQ(n, next[tag]++) << "lines of one writer stay in order";
    }
}

// A process keeps its log mutexes open; a forked child that ends through exit() must not take
// them away from its parent (nor from the other writers), whether it logged or not.
TEST(CategoryLog, ForkedChildrenLeaveTheParentsLogMutex) {
    SiteRoot site;
    Log("parent before", NET);
    for (bool childLogs : {false, true}) {
        // Empties the stdio buffers before the fork; otherwise the child's exit would write the
        // inherited output a second time.
        std::fflush(nullptr);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (childLogs) Log("child", NET);
            // exit, not _exit: the exit handlers and static destructors must run in the child, as
            // they are what could take the mutex away.
            std::exit(0);
        }
        int status = -1;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_TRUE(platform::NamedMutex::Open("KORVIA_LOGFILES_NET")) << "child logged: " << childLogs;
    }
    Log("parent after", NET);
    // "child" stands here once, because only the second pass lets the child log.
    EXPECT_EQ(site.LogTexts("_NET.LOG"), (std::vector<std::string>{"parent before", "child", "parent after"}));
}
