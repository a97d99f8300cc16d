// The job board over the shared job queue of a fresh data root: expiry, counters, deletion,
// sorting, the writer's notices, the removal timeout, the window placement, and the window.
#include <gtest/gtest.h>

#include <set>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QScreen>
#include <QToolButton>
#include <QTreeWidget>

#include <cstring>
#include <functional>

#include "DesktopApp.h"
#include "JobBoardModel.h"
#include "JobBoardWidgets.h"
#include "MessageBoxCatcher.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/test/TempRoot.h"
#include "korvia/test/QtApp.h"

namespace korvia::jobboard::test {

using sitebase::CQueueManager;
using sitebase::QUEUEITEM;

namespace {

constexpr double kNow = 45000.5;  // 3 March 2023, noon
// Automation dates count in days, so these fractions of a day can be added to them directly.
constexpr double kMinute = 1.0 / 1440;
constexpr double kSecond = 1.0 / 86400;

// The queue stamps a new job's times with the clock; the tests reckon from that stamp.
int AddJob(const char* uid, const char* status, const char* patient = "Doe^Jane") {
    // Zeroed first: the copies below stop one byte short of each field, and that last zero byte
    // terminates a text that fills it.
    QUEUEITEM item{};
    std::strncpy(item.szIdentifier, uid, sizeof item.szIdentifier - 1);
    std::strncpy(item.szStatus, status, sizeof item.szStatus - 1);
    std::strncpy(item.szType, "Receive", sizeof item.szType - 1);
    std::strncpy(item.szFromTo, "MODALITY", sizeof item.szFromTo - 1);
    std::strncpy(item.szPatientName, patient, sizeof item.szPatientName - 1);
    item.nImageCount = 3;
    int slot = -1;
    CQueueManager::Add(&item, &slot);
    return slot;
}

// Read back from the queue so that a test can place its "now" exactly around the expiry limit,
// whatever the clock says.
double Stamp(int slot) {
    QUEUEITEM item{};
    CQueueManager::GetItem(slot, &item);
    return item.dtLastActivity;
}

// The order of the members matters: the data root must exist before the queue manager is
// constructed, and it outlives it, as members are destroyed in reverse.
struct QueueTest : ::testing::Test {
    korvia::test::TempRoot root;
    CQueueManager queue;
    JobBoardModel model;
    // The window's removal timeout, and the questions it asked, each answered Yes.
    std::uint32_t timeout = 65535;
    std::vector<std::string> asked;
    // The callback keeps a pointer to the fixture and writes to asked, so it must not outlive the
    // test; the windows given it are locals of the test body.
    std::function<bool(const std::string&)> AnswerYes() {
        return [this](const std::string& q) {
            asked.push_back(q);
            return true;
        };
    }
    // Runs before the members are destroyed, so the shared memory is released while its data root
    // still exists and does not carry over into the next test.
    void TearDown() override { CQueueManager::ReleaseSharedMemory(); }
};

// Qt widgets need an application object first, so the tests that open windows call this before
// they create one.
QApplication& App() { return korvia::test::QtApp(true); }

}  // namespace

// The first two cases sit on either side of the limit: 239 min 59 s stays at 239 even with the
// added half second, while 240 min reaches it. With a timeout of 0, a one-second-old job has age 0
// and expires, one without a last activity stays, and one ten minutes ahead of the clock has age
// -10 and stays.
TEST(JobExpiry, OnlyIdleJobsWithALastActivityExpire) {
    struct Case {
        const char* status;
        double last;
        std::uint32_t timeout;
        bool expired;
    } cases[] = {
        {"Idle", kNow - 239 * kMinute - 59 * kSecond, 240, false},
        {"Idle", kNow - 240 * kMinute, 240, true},
        {"Idle", 0, 240, false},
        {"Idle", 0, 0, false},
        {"Idle", kNow - kSecond, 0, true},
        {"Pending", kNow - 1000, 240, false},
        {"Active", kNow - 1000, 240, false},
        {"Failed", kNow - 1000, 240, false},
        {"idle", kNow - 1000, 240, false},
        {"Idle", kNow + 10 * kMinute, 0, false},
    };
    for (const auto& c : cases) {
        QUEUEITEM item{};
        std::strcpy(item.szStatus, c.status);
        item.dtLastActivity = c.last;
        EXPECT_EQ(Expired(item, kNow, c.timeout), c.expired) << c.status << " " << (kNow - c.last) * 1440 << " min";
    }
    // The age is 239 min 59.6 s, which the half second lifts past 240.
    EXPECT_EQ(AgeInMinutes(kNow, kNow - 240 * kMinute + 0.4 * kSecond), 240) << "rounded to the second";
    EXPECT_EQ(FormatTime(0), "00:00:00");
    // Noon plus 61 seconds, so a carry into the minutes is covered.
    EXPECT_EQ(FormatTime(kNow + 61 * kSecond), "12:01:01");
}

TEST_F(QueueTest, AnIdleJobLeavesTheQueueAndTheListAt240Minutes) {
    int idle = AddJob("1.1", "Idle");
    int pending = AddJob("1.2", "Pending");
    double last = Stamp(idle);
    // One second short of the limit: the job must still be listed, which also shows that the row
    // existed before it goes.
    model.Refresh(last + 239 * kMinute + 59 * kSecond, kDefaultRemovalTimeout);
    ASSERT_NE(model.FindRowBySlot(idle), -1);
    model.Refresh(last + 240 * kMinute, kDefaultRemovalTimeout);
    EXPECT_TRUE(CQueueManager::IsItemEmpty(idle));
    EXPECT_EQ(model.FindRowBySlot(idle), -1) << "its row goes with it";
    // Even 100000 days on and with a timeout of 0 the pending job stays, because its status keeps
    // it from expiring.
    model.Refresh(last + 100000, 0);
    EXPECT_FALSE(CQueueManager::IsItemEmpty(pending));
}

TEST_F(QueueTest, FailedJobsCountOnlyInTheTotal) {
    AddJob("2.1", "Pending");
    AddJob("2.2", "Active");
    AddJob("2.3", "Active");
    AddJob("2.4", "Idle");
    AddJob("2.5", "Failed");
    AddJob("2.6", "idle");
    // kNow lies before the stamps the queue's clock gives, so the idle job has a negative age and
    // is still there to be counted.
    model.Refresh(kNow, 240);
    auto c = model.Count();
    EXPECT_EQ(c.pending, 1);
    EXPECT_EQ(c.active, 2);
    EXPECT_EQ(c.idle, 1) << "exact comparison";
    // The three counters add up to 4; the "Failed" and the lowercase "idle" jobs make up the other
    // two.
    EXPECT_EQ(c.total, 6);
}

TEST_F(QueueTest, DeletedRowsVanishAtOnceAndSortedRowsStillFollowTheirSlots) {
    int a = AddJob("3.1", "Pending", "Charlie");
    int b = AddJob("3.2", "Pending", "alpha");
    int c = AddJob("3.3", "Pending", "Bravo");
    model.Refresh(kNow, 240);
    // Column 4 holds the patient name. Ordered by bytes, "alpha" would come last, behind both
    // capitalised names.
    model.Sort(4);
    std::vector<int> order;
    for (const auto& row : model.Rows()) order.push_back(row.slot);
    EXPECT_EQ(order, (std::vector<int>{b, c, a})) << "text regardless of case";
    // The same column again, so the direction flips and Charlie's row leads.
    model.Sort(4);
    EXPECT_EQ(model.Rows().front().slot, a) << "reversed";

    int d = AddJob("3.4", "Pending", "Aaron");
    model.Refresh(kNow, 240);
    EXPECT_EQ(model.Rows().back().slot, d) << "a new job comes last";
    QUEUEITEM item{};
    // SetStatus takes an item, so the job is first read from its slot.
    CQueueManager::GetItem(c, &item);
    CQueueManager::SetStatus(&item, "Active");
    model.Refresh(kNow, 240);
    // Looked up by slot because the two sorts have moved the row.
    EXPECT_EQ(model.Rows()[static_cast<size_t>(model.FindRowBySlot(c))].cells[0], "Active");
    // item is a copy from before the refresh; the flag has to be read from the queue again.
    CQueueManager::GetItem(c, &item);
    EXPECT_EQ(item.bUpdated, 0) << "the flag is cleared once the row shows the change";

    // One pending and one active job, the two states for which Delete also requests a cancel.
    model.Delete({a, c});
    // Delete leaves the rows alone; this refresh drops them, and those of slots b and d remain.
    model.Refresh(kNow, 240);
    EXPECT_TRUE(CQueueManager::IsItemEmpty(a));
    EXPECT_TRUE(CQueueManager::IsItemEmpty(c));
    EXPECT_EQ(model.Rows().size(), 2u);
    model.DeleteAll();
    model.Refresh(kNow, 240);
    EXPECT_TRUE(model.Rows().empty());
}

TEST_F(QueueTest, AWritersNoticeReadsOnlyThatSlot) {
    // Nothing has been queued yet, so none of these three calls may add a row; the size of 1
    // checked further down relies on that.
    EXPECT_FALSE(model.OnCopyData(-1));
    EXPECT_FALSE(model.OnCopyData(1024));
    EXPECT_FALSE(model.OnCopyData(3)) << "an empty slot";
    int slot = AddJob("4.1", "Active");
    // This test never calls Refresh, so the row can come only from the notice.
    EXPECT_TRUE(model.OnCopyData(slot));
    ASSERT_EQ(model.Rows().size(), 1u);
    // The caret between the name's parts is shown as a space.
    EXPECT_EQ(model.Rows()[0].cells[4], "Doe Jane");
    EXPECT_EQ(model.Rows()[0].cells[7], FormatTime(Stamp(slot)));
    EXPECT_EQ(model.Rows()[0].cells[9], "3");
}

// A name queued as the program's text is shown as it is; one queued as an image's bytes is read.
TEST_F(QueueTest, NamesQueuedInUtf8OrAsBytesAreShownAsTheUserReadsThem) {
    // Valid UTF-8 without an escape byte, so MakeRow takes just the caret out.
    EXPECT_TRUE(model.OnCopyData(AddJob("4.2", "Active", "Øvergård^Åse")));
    // F1 opens a four-byte UTF-8 sequence, but an o follows, so the name is not UTF-8 and goes
    // through the conversion. The escape in the literal ends at that o, which is no hex digit.
    EXPECT_TRUE(model.OnCopyData(AddJob("4.3", "Active", "Mu\xF1oz^Ana")));
    ASSERT_EQ(model.Rows().size(), 2u);
    // A set compares the names without regard to the order of the rows.
    std::set<std::string> names;
    for (const auto& row : model.Rows()) names.insert(row.cells[4]);
    EXPECT_EQ(names, (std::set<std::string>{"Øvergård Åse", "Muñoz Ana"}));
}

TEST(JobBoardSettings, TheRemovalTimeoutIsADwordOf240ByDefault) {
    // A fresh root holds no stored timeout, so the first load has to fall back to the default.
    korvia::test::TempRoot root;
    EXPECT_EQ(LoadRemovalTimeout(), 240u);
    // Stores the default, so the key exists and can be opened below.
    SaveRemovalTimeout(LoadRemovalTimeout());
    auto key = platform::RegistryKey::Open(platform::Hive::LocalMachine, "Software\\Rirodoz Ododuzi\\KorviaQueue\\Settings");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->GetDword("Removal Timeout"), 240u);
    // Replaces the value with one of another type; GetDword then gives nothing and the default
    // steps in.
    key->SetString("Removal Timeout", "30");
    EXPECT_EQ(LoadRemovalTimeout(), 240u) << "a string is no timeout";
    // Saving writes a DWORD over the string, so the setting is usable again.
    SaveRemovalTimeout(30);
    EXPECT_EQ(key->GetDword("Removal Timeout"), 30u);
    EXPECT_EQ(ParseRemovalTimeout("65535"), 65535u);
    EXPECT_FALSE(ParseRemovalTimeout("65536"));
    EXPECT_FALSE(ParseRemovalTimeout("-1"));
    EXPECT_FALSE(ParseRemovalTimeout(""));

    // Nine numbers: the scan stops short of ten. The eleven on the next line do fill all ten
    // fields, but the scan ends before ",10" and the length check refuses them.
    EXPECT_FALSE(ParsePlacement("0,1,2,3,4,5,6,7,8"));
    EXPECT_FALSE(ParsePlacement("0,1,2,3,4,5,6,7,8,9,10"));
    // Negative values and differing edges, so a lost sign or two swapped edges would show in the
    // comparison.
    Placement p{2, 3, -1, -1, -1, -1, 10, 20, 810, 420};
    SaveWindowPlacement(p);
    EXPECT_EQ(LoadWindowPlacement(), p);
}

TEST_F(QueueTest, TheWindowShowsCountsDeletesAndTakesANewTimeout) {
    App();
    int idle = AddJob("5.1", "Idle");
    AddJob("5.2", "Failed");
    AddJob("5.3", "Pending");
    auto texts = LoadJobBoardTexts();
    // The window works with the fixture's timeout itself, not a copy: the change made to it
    // further down takes effect without another call.
    JobBoardWindow window(model, timeout, texts, AnswerYes());
    window.show();
    EXPECT_EQ(window.windowTitle(), kJobBoardTitle);
    auto* list = window.findChild<QTreeWidget*>("jobList");
    ASSERT_EQ(list->topLevelItemCount(), 3);
    EXPECT_EQ(list->headerItem()->text(0), "Status");
    EXPECT_EQ(window.findChild<QLabel*>("pendingCount")->text(), "Pending: 1");
    EXPECT_EQ(window.findChild<QLabel*>("totalCount")->text(), "Total: 3");
    // With no row selected there is nothing to delete, so the button starts disabled.
    EXPECT_FALSE(window.findChild<QPushButton*>("delete")->isEnabled());
    // The third row is the pending job, added last, as the question checked below confirms.
    list->topLevelItem(2)->setSelected(true);
    EXPECT_TRUE(window.findChild<QPushButton*>("delete")->isEnabled());
    window.findChild<QPushButton*>("delete")->click();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], texts.Text(130) + "\n\nPending  Receive  Doe Jane  (MODALITY)") << "the row is named";
    // The test has not refreshed the window; the row is gone as part of the click.
    EXPECT_EQ(list->topLevelItemCount(), 2);

    // With a timeout of 0 an idle job expires as soon as its age is 0 minutes.
    timeout = 0;
    window.RefreshQueue();
    EXPECT_TRUE(CQueueManager::IsItemEmpty(idle)) << "the new timeout prunes at the next refresh";
    window.done(QDialog::Rejected);
    EXPECT_TRUE(LoadWindowPlacement()) << "placement saved on close";

    // A window kept 680 wide opens wide enough for its columns and their messages.
    Placement narrow;
    // 690 - 10 gives the width of 680, and 370 - 10 a height of 360.
    narrow.left = 10, narrow.top = 10, narrow.right = 690, narrow.bottom = 370;
    SaveWindowPlacement(narrow);
    JobBoardWindow again(model, timeout, texts, [](const std::string&) { return true; });
    again.show();
    auto* columns = again.findChild<QTreeWidget*>("jobList");
    int shown = 0;
    // The bound c + 1 leaves out the last column, Message, for which the check below asks 200
    // pixels more.
    for (int c = 0; c + 1 < columns->columnCount(); ++c) shown += columns->columnWidth(c);
    const int screenWidth = again.screen()->availableGeometry().width();
    // On a screen narrower than the columns plus 200, the screen's width is all that can be asked
    // for.
    EXPECT_GE(again.width(), std::min(shown + 200, screenWidth)) << "the Message column has room";
    EXPECT_LE(again.width(), screenWidth);
    // A message longer than the window is read whole: the list scrolls across to its end, and
    // the cell's tooltip holds it.
    QUEUEITEM failed{};
    // FindItem is given the identifier and type that AddJob wrote. The failed job is still queued,
    // since the timeout of 0 removes idle jobs alone.
    std::strcpy(failed.szIdentifier, "5.2");
    std::strcpy(failed.szType, "Receive");
    const int slot = CQueueManager::FindItem(&failed);
    ASSERT_GE(slot, 0);
    // Fills in the rest of the item from its slot before it is passed to SetMessage.
    ASSERT_TRUE(CQueueManager::GetItem(slot, &failed));
    const std::string longMessage = "The retrieve failed, ARCHIVE gave no final answer: 204 of 400 images arrived. " +
                                    std::string(150, 'x');
    CQueueManager::SetMessage(&failed, longMessage);
    again.RefreshQueue();
    QTreeWidgetItem* row = nullptr;
    // The row is found by its message, so the test does not depend on its position; the !row
    // condition ends the search at the first match.
    for (int i = 0; !row && i < columns->topLevelItemCount(); ++i)
        if (columns->topLevelItem(i)->text(columns->columnCount() - 1) == QString::fromStdString(longMessage))
            row = columns->topLevelItem(i);
    ASSERT_NE(row, nullptr) << "the message is not shown";
    const int last = columns->columnCount() - 1;
    EXPECT_EQ(row->toolTip(last).toStdString(), longMessage);
    // Measured in pixels with the list's own font, so the check holds whichever font the machine
    // has.
    EXPECT_GE(columns->columnWidth(last), columns->fontMetrics().horizontalAdvance(row->text(last)))
        << "the Message column cuts the message off";
    again.done(QDialog::Rejected);
}

// Ctrl+End moves the focus frame off the highlighted row: Delete deletes the row the focus is
// on, naming it, and leaves the highlighted one; with the focus in a selection, all of it goes.
TEST_F(QueueTest, DeleteActsOnTheRowTheFocusIsOnAndNamesIt) {
    App();
    // Three jobs with different names, so the question's text tells which of them it is about. The
    // fixture's timeout of 65535 minutes, about 45 days, keeps the idle ones from expiring
    // meanwhile.
    const int first = AddJob("6.1", "Idle", "Alpha^Ann");
    const int second = AddJob("6.2", "Failed", "Bravo^Bo");
    const int last = AddJob("6.3", "Idle", "Roe^Rita");
    auto texts = LoadJobBoardTexts();
    JobBoardWindow window(model, timeout, texts, AnswerYes());
    window.show();
    auto* list = window.findChild<QTreeWidget*>("jobList");
    ASSERT_EQ(list->topLevelItemCount(), 3);
    list->setFocus();
    // An item view takes mouse events on its viewport, and visualItemRect is in the viewport's
    // coordinates; key events go to the list itself.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->topLevelItem(0)).center());
    ASSERT_TRUE(list->topLevelItem(0)->isSelected());
    // Ctrl with a movement key moves the current item without changing the selection, which parts
    // the focus from the highlight.
    QTest::keyClick(list, Qt::Key_End, Qt::ControlModifier);
    ASSERT_EQ(list->currentItem(), list->topLevelItem(2)) << "the focus frame is on the last row";
    ASSERT_TRUE(list->topLevelItem(0)->isSelected()) << "the highlight stays on the first";
    window.findChild<QPushButton*>("delete")->click();
    ASSERT_EQ(asked.size(), 1u);
    // The name is sought with a space, as the list shows it, not with the queued caret.
    EXPECT_NE(asked[0].find("Roe Rita"), std::string::npos) << asked[0];
    EXPECT_EQ(asked[0].find("Alpha Ann"), std::string::npos) << asked[0];
    EXPECT_TRUE(CQueueManager::IsItemEmpty(last)) << "the focus row is deleted";
    EXPECT_FALSE(CQueueManager::IsItemEmpty(first)) << "the highlighted row stays";

    // Shift+Up takes both left in the selection, the focus on the first: both go, both named.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->topLevelItem(1)).center());
    // The last row is gone by now, so the click was on the lower of the two left, and Shift+Up
    // extends the selection to the upper one.
    QTest::keyClick(list, Qt::Key_Up, Qt::ShiftModifier);
    ASSERT_EQ(list->selectedItems().size(), 2);
    // Emptied so that the size checked next counts the second question alone.
    asked.clear();
    window.findChild<QPushButton*>("delete")->click();
    ASSERT_EQ(asked.size(), 1u);
    // rfind with position 0 can match only at the start, so this checks how the question begins;
    // the names follow it.
    EXPECT_EQ(asked[0].rfind("Are you sure you wish to delete these 2 entries from the queue?", 0), 0u) << asked[0];
    EXPECT_NE(asked[0].find("Alpha Ann"), std::string::npos);
    EXPECT_NE(asked[0].find("Bravo Bo"), std::string::npos);
    EXPECT_TRUE(CQueueManager::IsItemEmpty(first) && CQueueManager::IsItemEmpty(second));
    window.done(QDialog::Rejected);
}

TEST(JobBoardSettings, TypingPastTheArrowsIsAcceptedUpTo65535) {
    App();
    korvia::test::TempRoot root;
    // One below the arrows' limit: the first click reaches 32767 and the second must leave it
    // there.
    QueueSettingsSheet sheet(32766);
    sheet.show();
    auto* field = sheet.findChild<QLineEdit*>("removalTimeout");
    sheet.findChild<QToolButton*>("timeoutUp")->click();
    sheet.findChild<QToolButton*>("timeoutUp")->click();
    EXPECT_EQ(field->text(), "32767") << "the arrows stop";
    // Set directly, past the arrows' limit and one above the largest timeout allowed.
    field->setText("65536");
    // Has to exist before accept is called, because that call brings up the message box whose text
    // is checked.
    desktop::test::MessageBoxCatcher boxes;
    sheet.accept();
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"Please enter an integer between 0 and 65535."});
    // A refused value keeps the sheet open, so the entry can be corrected and accepted below.
    EXPECT_TRUE(sheet.isVisible());
    field->setText("65535");
    sheet.accept();
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    EXPECT_EQ(sheet.Timeout(), 65535u);
}

TEST(JobBoardSocket, OneCopyListensAndWritersReachIt) {
    App();
    // The socket lies under the data root, so a fresh root means no other copy can be listening on
    // it.
    korvia::test::TempRoot root;
    desktop::SingleInstance first(kJobBoardInstance);
    EXPECT_FALSE(first.ActivateRunningCopy()) << "nobody listens yet";
    std::vector<std::string> lines;
    ASSERT_TRUE(first.Listen([&](const std::string& line) { lines.push_back(line); }));
    // Plays the writer that has changed slot 12; it needs no SingleInstance of its own.
    EXPECT_TRUE(sitebase::NotifyQueueMonitor(12));
    desktop::SingleInstance second(kJobBoardInstance);
    EXPECT_TRUE(second.ActivateRunningCopy());
    // The lines arrive through the event loop, which qWaitFor keeps running until both are in or
    // five seconds have passed.
    EXPECT_TRUE(QTest::qWaitFor([&] { return lines.size() == 2; }, 5000));
    // The two texts are the ones the program's own listener tells apart, in the order they were
    // sent.
    EXPECT_EQ(lines, (std::vector<std::string>{"slot 12", "raise"}));
}

}  // namespace korvia::jobboard::test
