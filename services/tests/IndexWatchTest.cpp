// The database monitor's schedules on an injected clock, and a compaction run against the
// process table.
#include "DatabaseMonitor.h"
#include "ServicesFixture.h"
#include "korvia/test/ScopedEnv.h"

namespace korvia::services::test {

namespace {

class CountingMonitor : public CKorviaDatabaseMonitor {
public:
    explicit CountingMonitor(std::time_t& now) : CKorviaDatabaseMonitor([&now] { return now; }) {}
    void RunCompaction(const std::string&) override { ++compactions; }
    void RunMaintenance(const std::string&) override { ++maintenances; }
    void NotifyMaintenanceDue() override { ++notices; }
    int compactions = 0, maintenances = 0, notices = 0;
};

class IndexWatchTest : public ::testing::Test {
protected:
    void SetUp() override { ::tzset(); }
    void TearDown() override { ::tzset(); }
    // 1 January 2024 was a Monday.
    static std::time_t At(int day, int hour, int minute, int second) {
        std::tm t{};
        t.tm_year = 124;
        t.tm_mon = 0;
        t.tm_mday = day;
        t.tm_hour = hour;
        t.tm_min = minute;
        t.tm_sec = second;
        t.tm_isdst = -1;
        return std::mktime(&t);
    }
    korvia::test::ScopedEnv tz_{"TZ", "UTC"};
    korvia::test::TempRoot root_;
    std::time_t now_ = At(1, 0, 0, 30);
    CountingMonitor monitor_{now_};
};

}  // namespace

TEST_F(IndexWatchTest, ScheduledCompactionRunsOneOrTwoSecondsAfterItsTimeOnTheDaysThatAreOn) {
    SetText("DB Days", "0,1,1,1,1,1,0");
    CKorviaDatabaseMonitor::CompactionState state;
    monitor_.BeginCompaction(state);
    for (int day = 1; day <= 7; ++day) {
        for (int second : {0, 1, 2, 3}) {
            now_ = day == 1 && second == 0 ? At(1, 0, 59, 59) : At(day, 0, 0, 10);  // a new weekday is read
            monitor_.CompactionCheck(state);
            now_ = At(day, 1, 0, second);
            monitor_.CompactionCheck(state);
        }
    }
    // no last compaction on record counts as one today: Tuesday to Friday
    EXPECT_EQ(monitor_.compactions, 4);
    EXPECT_FALSE(SettingsKey().GetString("DB Last Compact Datetime").value_or("").empty());
}

TEST_F(IndexWatchTest, AMalformedDayListSchedulesNothingUntilCorrectedButRequestsStillRun) {
    SetText("DB Days", "1,1,1,1,1,1");
    CKorviaDatabaseMonitor::CompactionState state;
    monitor_.m_compactRequest = platform::NamedEvent::Create("Global\\KorviaEventCompactDB", platform::EventReset::Auto);
    monitor_.BeginCompaction(state);
    now_ = At(1, 1, 0, 1);
    monitor_.CompactionCheck(state);
    EXPECT_EQ(monitor_.compactions, 0);
    monitor_.m_compactRequest->Set();
    monitor_.CompactionCheck(state);
    EXPECT_EQ(monitor_.compactions, 1) << "the request";
    SetText("DB Days", "1,1,1,1,1,1,1");
    now_ = At(1, 1, 0, 2);
    monitor_.CompactionCheck(state);
    EXPECT_EQ(monitor_.compactions, 1) << "read again only on the next weekday";
    now_ = At(2, 0, 0, 10);
    monitor_.CompactionCheck(state);
    now_ = At(2, 1, 0, 1);
    monitor_.CompactionCheck(state);
    EXPECT_EQ(monitor_.compactions, 2);
}

TEST_F(IndexWatchTest, ASecondScheduledCompactionTheSameDayNeedsMultiCompactionsAllowed) {
    for (const char* multi : {"", "yes"}) {
        if (*multi) SetText("DB Allows Multi Compactions Per Day", multi);
        SetText("DB Time", "01:00:00");
        SetText("DB Last Compact Datetime", "2024/01/02 01:00");
        CountingMonitor monitor(now_);
        CKorviaDatabaseMonitor::CompactionState state;
        now_ = At(3, 0, 30, 0);
        monitor.BeginCompaction(state);
        SetText("DB Time", "02:00:00");  // read again after the scheduled run
        now_ = At(3, 1, 0, 1);
        monitor.CompactionCheck(state);
        now_ = At(3, 2, 0, 1);
        monitor.CompactionCheck(state);
        EXPECT_EQ(monitor.compactions, *multi ? 2 : 1) << multi;
    }
}

TEST_F(IndexWatchTest, MaintenanceIsDueByDaysOrByNewStudiesAndRunsWhenTheViewerAnswers) {
    SetNumber("Days between DB maintenance", 0);
    CKorviaDatabaseMonitor::MaintenanceState state;
    monitor_.BeginMaintenance(state);
    now_ += 5;
    monitor_.MaintenanceCheck(state);
    now_ += 5;
    monitor_.MaintenanceCheck(state);
    EXPECT_EQ(monitor_.notices, 2) << "with 0 days it is due at every check";

    SetNumber("Days between DB maintenance", 30);
    SetText("DB Last Maintenance Date", "garbage");
    CountingMonitor monitor(now_);
    monitor.BeginMaintenance(state);
    now_ += 5;
    monitor.MaintenanceCheck(state);
    EXPECT_EQ(monitor.notices, 1) << "a malformed date counts as now";
    now_ += 5;
    monitor.MaintenanceCheck(state);
    EXPECT_EQ(monitor.notices, 1) << "the next is 30 days on";
    SetNumber("Number of new Studies received", 1000);
    now_ += 5;
    monitor.MaintenanceCheck(state);
    EXPECT_EQ(monitor.notices, 2) << "a thousand new studies make it due";
    EXPECT_EQ(SettingsKey().GetDword("Number of new Studies received"), 0u);

    monitor.m_maintainRequest = platform::NamedEvent::Create("Global\\KorviaEventMaintainDB", platform::EventReset::Auto);
    monitor.m_maintainRequest->Set();
    now_ += 5;
    monitor.MaintenanceCheck(state);
    EXPECT_EQ(monitor.maintenances, 1);
    EXPECT_EQ(monitor.notices, 2);
}

TEST_F(IndexWatchTest, ADateOutsideTheCalendarIsNoDate) {
    for (const char* text : {"2024/13/01 10:00", "2024/02/30 10:00", "1899/01/01 10:00", "2024/01/01 24:00"}) {
        SetText("DB Last Maintenance Date", text);
        std::time_t when = 0;
        EXPECT_FALSE(monitor_.ReadLastMaintenance(when)) << text;
        EXPECT_EQ(when, now_) << text;
    }
    SetText("DB Last Maintenance Date", "2024/01/02 03:04");
    std::time_t when = 0;
    EXPECT_TRUE(monitor_.ReadLastMaintenance(when));
    EXPECT_EQ(when, At(2, 3, 4, 0));
}

TEST_F(ServicesTest, ACompactionWithoutItsProgramStopsWhatRanLogsTheFailureAndClaimsNoSuccess) {
    CKorviaDatabaseMonitor monitor;
    monitor.m_pauses = {std::chrono::milliseconds(10), std::chrono::milliseconds(10), std::chrono::milliseconds(10),
                        std::chrono::milliseconds(2000), std::chrono::milliseconds(10), 2, 2};
    sitebase::CProcessManager table;
    sitebase::CProcessManager::SetAutoRestartAll(1);
    SetText("Install Dir", (index_->root.path() / "nowhere").string());  // no IndexCompact there
    monitor.RunCompaction(CKorviaDatabaseMonitor::OutsideCommand("IndexCompact.exe"));
    std::string db = ReadFile(index_->logDir / "KORVIA_DB.LOG");
    EXPECT_NE(db.find("ERROR: Unable to start database compaction process"), std::string::npos) << db;
    EXPECT_EQ(db.find("Compaction completed successfully"), std::string::npos);
    EXPECT_NE(ProcessLog().find("--- Preparing for compaction."), std::string::npos);
}

}  // namespace korvia::services::test
