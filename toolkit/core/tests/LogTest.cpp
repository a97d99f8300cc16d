#include "ToolkitFixture.h"

#include "Log.h"

#include <vector>

using namespace dicora;
using namespace dicora::test;

namespace {

std::vector<std::string> g_lines;
std::vector<DKlogInfo> g_records;
std::vector<std::string> g_messages;

void lineFunction(int, const char* line) { g_lines.emplace_back(line); }
void recordFunction(DKlogInfo* info) {
    g_records.push_back(*info);
    g_messages.emplace_back(info->message);
}

class Log : public ToolkitTest {
protected:
    void SetUp() override {
        ToolkitTest::SetUp();
        g_lines.clear();
        g_records.clear();
        g_messages.clear();
        start();
        g_record.LOG_FILE_LINE_LENGTH = 78;
        for (int i = 0; i < DK_LOG_TYPE_COUNT; ++i) DK_Set_Log_Destination(i, DK_LOG_DEST_FILE);
    }
    // The records of the log file, without their line ends.
    std::vector<std::string> records(const std::filesystem::path& path, size_t length = 78) {
        std::string data = readFile(path);
        std::vector<std::string> out;
        for (size_t at = 0; at + length + 2 <= data.size(); at += length + 2) {
            if (data[at] == '\0' || data[at] == '\x04') continue; // empty slot
            EXPECT_EQ(data.substr(at + length, 2), "\r\n");
            out.push_back(data.substr(at, length));
        }
        return out;
    }
    static std::string text(const std::string& record) { return record.substr(record.find(": ") + 2); }
};

TEST_F(Log, LineLayoutAndRecordLength) {
    DK_Set_Log_Prefix("  \tABCDEFGHIJKLM");
    DKlog_Function("DKI_releaseMsgObj", DKLOG_ERROR, "%s", "ok");
    std::string data = readFile(g_logPath);
    EXPECT_EQ(data.size(), 1000u * 80u) << "blank-filled with LOG_FILE_SIZE records";
    std::string first = data.substr(0, 78);
    EXPECT_EQ(first.rfind("ABCDEFGHIJ(", 0), 0u) << first;
    EXPECT_NE(first.find(" DKT(DKI_releaseMsgObj) E: ok"), std::string::npos) << first;
    EXPECT_EQ(data.substr(78, 2), "\r\n");
    EXPECT_EQ(data[80], '\x04') << "end mark on the next record";
    EXPECT_EQ(data[81], '\0');
}

TEST_F(Log, LongLinesContinueIndented) {
    std::string message;
    for (int i = 0; i < 40; ++i) message += "word" + std::to_string(i) + " ";
    message.resize(200);
    DKlog(DKLOG_ERROR, "%s", message.c_str());
    std::vector<std::string> recs = records(g_logPath);
    ASSERT_GE(recs.size(), 4u);
    size_t end = recs[0].find_last_not_of(' ');
    EXPECT_LT(end, 77u) << "the first piece ends before a blank";
    EXPECT_EQ(recs[1].substr(0, 15), std::string(15, ' '));
    EXPECT_NE(recs[1][15], ' ');
}

TEST_F(Log, WrapsRoundWithoutBackup) {
    g_record.LOG_FILE_SIZE = 3;
    for (const char* line : {"line one", "line two", "line three", "line four"}) DKlog(DKLOG_ERROR, "%s", line);
    std::string data = readFile(g_logPath);
    ASSERT_EQ(data.size(), 3u * 80u);
    EXPECT_EQ(text(data.substr(0, 78)).substr(0, 9), "line four");
    EXPECT_EQ(data[80], '\x04') << "the end mark stands on the second record";
    EXPECT_EQ(text(data.substr(160, 78)).substr(0, 10), "line three");
}

TEST_F(Log, RotatesIntoHistoricalFilesWithBackup) {
    g_record.LOG_FILE_SIZE = 3;
    g_record.LOG_FILE_BACKUP = 1;
    g_record.BLANK_FILL_LOG_FILE = 0;
    for (const char* line : {"one", "two", "three", "four"}) DKlog(DKLOG_ERROR, "%s", line);
    std::filesystem::path l01 = dir() / "quenwick.L01";
    ASSERT_TRUE(std::filesystem::exists(l01));
    std::vector<std::string> old = records(l01);
    ASSERT_EQ(old.size(), 3u);
    EXPECT_EQ(text(old[2]).substr(0, 5), "three");
    std::string fresh = readFile(g_logPath);
    EXPECT_EQ(fresh.size(), 81u) << "one record and the end mark";
    EXPECT_EQ(text(fresh.substr(0, 78)).substr(0, 4), "four");
    EXPECT_EQ(fresh.back(), '\x04');
}

TEST_F(Log, HistoricalFilesShiftAndCloseGaps) {
    g_record.LOG_FILE_SIZE = 1;
    g_record.LOG_FILE_BACKUP = 1;
    g_record.NUM_HISTORICAL_LOG_FILES = 4;
    auto name = [&](int n) { return dir() / ("quenwick.L0" + std::to_string(n)); };
    for (int n : {1, 2, 3}) writeFile(name(n), "old" + std::to_string(n));
    writeFile(g_logPath, "current");
    DKlog(DKLOG_ERROR, "new");
    EXPECT_EQ(readFile(name(1)), "old2");
    EXPECT_EQ(readFile(name(2)), "old3");
    EXPECT_EQ(readFile(name(3)), "current");

    std::filesystem::remove(name(2));
    DKI_LogFileClose();
    writeFile(g_logPath, "latest");
    DKlog(DKLOG_ERROR, "again");
    EXPECT_EQ(readFile(name(1)), "old2");
    EXPECT_EQ(readFile(name(2)), "current") << "L03 moves down into the gap";
    EXPECT_EQ(readFile(name(3)), "latest");
}

TEST_F(Log, LevelsDestinationsAndFunctions) {
    DK_Register_MemoryLog_Function(lineFunction);
    DK_Register_Enhanced_MemoryLog_Function(recordFunction);
    DK_Set_Log_Destination(3, DK_LOG_DEST_OFF);
    DK_Set_Log_Destination(0, DK_LOG_DEST_OFF);
    DKlog(DKLOG_T1, "trace is off");
    DKlog(DKLOG_ERROR, "error written anyway");
    DKlog(3, "not a single bit");
    std::string data = readFile(g_logPath);
    EXPECT_EQ(data.find("trace is off"), std::string::npos);
    EXPECT_NE(data.find(" E: error written anyway"), std::string::npos);
    EXPECT_NE(data.find(" UNKN_TYPE: not a single bit"), std::string::npos);
    ASSERT_EQ(g_records.size(), 2u);
    EXPECT_EQ(g_records[0].typeCode, DK_ERROR_MESSAGE);
    EXPECT_EQ(g_records[1].typeCode, DK_OTHER_MESSAGE);
    EXPECT_EQ(g_lines.size(), 2u);
}

TEST_F(Log, UnprintableCharactersLeaveLinesButNotRawLines) {
    DK_Register_Enhanced_MemoryLog_Function(recordFunction);
    DKlog(DKLOG_ERROR, "tab\there line\nend");
    DKlog_Raw(DKLOG_ERROR, "raw\tdump");
    ASSERT_EQ(g_messages.size(), 2u);
    EXPECT_EQ(g_messages[0], "tabhere lineend");
    EXPECT_EQ(g_messages[1], "raw\tdump");
}

TEST_F(Log, OverlongMessagesAreCutWithAWarning) {
    DK_Set_Log_Destination(1, DK_LOG_DEST_FILE);
    DK_Register_Enhanced_MemoryLog_Function(recordFunction);
    DKlog(DKLOG_ERROR, "%s", std::string(300, 'x').c_str());
    ASSERT_EQ(g_messages.size(), 2u);
    EXPECT_EQ(g_messages[0], "NEXT LOG MESSAGE WAS TRUNCATED");
    EXPECT_STREQ(g_records[0].method, "DKlog");
    EXPECT_EQ(g_messages[1], std::string(255, 'x'));
    EXPECT_EQ(DKlog(DKLOG_ERROR, "%s", ""), 0);
    EXPECT_EQ(DKlog(DKLOG_ERROR, nullptr), 4);
}

std::vector<std::string> g_read;
std::vector<std::pair<int, int>> g_flags;
int reader(const char* line, int first, int last) {
    g_read.emplace_back(line);
    g_flags.emplace_back(first, last);
    return 1;
}

TEST_F(Log, MemoryLogKeepsTheNewestLines) {
    EXPECT_EQ(DK_MemoryLog_To_Function(0, reader), DK_LOG_EMPTY);
    EXPECT_EQ(DK_MemoryLog_To_Function(0, nullptr), DK_NULL_POINTER_PARM);
    g_record.LOG_MEMORY_SIZE = 5;
    DK_Set_Log_Destination(2, DK_LOG_DEST_MEMORY);
    for (int i = 1; i <= 7; ++i) DKlog(DKLOG_INFO, "memory line %d", i);
    g_read.clear();
    g_flags.clear();
    ASSERT_EQ(DK_MemoryLog_To_Function(1, reader), DK_NORMAL_COMPLETION);
    ASSERT_EQ(g_read.size(), 5u);
    EXPECT_NE(g_read.front().find("memory line 3"), std::string::npos);
    EXPECT_NE(g_read.back().find("memory line 7"), std::string::npos);
    EXPECT_EQ(g_flags.front(), std::make_pair(1, 0));
    EXPECT_EQ(g_flags.back(), std::make_pair(0, 1));
    EXPECT_EQ(DK_MemoryLog_To_Function(0, reader), DK_LOG_EMPTY) << "emptied afterwards";
}

TEST_F(Log, NothingIsLoggedBeforeTheConfigurationIsKnown) {
    DK_Library_Release();
    EXPECT_EQ(DKlog(DKLOG_ERROR, "too early"), 7);
}

} // namespace
