// The frame's file, help, burn and analysis commands off screen: a drop of desktop files is
// taken and other drops are not, and the states the menus show.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include "FrameCommands.h"
#include "MainFrame.h"
#include "WireFiles.h"
#include "korvia/test/TempRoot.h"
#include "korvia/viewer/contracts/Ids.h"
#include "korvia/test/QtApp.h"

using namespace korvia::viewer;
using korvia::viewer::app::MainFrame;

namespace {
// Checks which dragged or dropped URLs the main frame takes and which of its commands report
// themselves as enabled. Both tests make the application object before the frame, because Qt
// widgets cannot exist without one. The states are read through CommandStateOf, so no command is
// run.
void QtApp() {
    korvia::test::QtApp(true);
}

// sendEvent handles the event before it returns, so neither a real drag nor an event loop is
// needed, and the answer is the event's own accepted flag. The event does not own data, which has
// to outlive it.
bool DragAccepted(MainFrame& frame, const QList<QUrl>& urls) {
    QMimeData data;
    data.setUrls(urls);
    QDragEnterEvent event(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&frame, &event);
    return event.isAccepted();
}
}  // namespace

TEST(FrameFiles, DroppedDesktopFilesAreTakenInTheirOrderAndNothingElse) {
    // A URL that is not a local file is skipped without spoiling the rest of the drop, and escapes
    // are decoded: "knee%20left.JPG" becomes "knee left.JPG".
    EXPECT_EQ(app::DroppedFiles({"file:///data/a.dcm", "https://example.org/b.jpg", "file:///data/knee%20left.JPG"}),
              (std::vector<std::string>{"/data/a.dcm", "/data/knee left.JPG"}));
    EXPECT_TRUE(app::DroppedFiles({"ftp://host/c.dcm", ""}).empty());

    QtApp();
    korvia::test::TempRoot root;
    MainFrame frame(false);
    EXPECT_TRUE(frame.acceptDrops());
    EXPECT_TRUE(DragAccepted(frame, {QUrl::fromLocalFile("/data/a.dcm")}));
    EXPECT_FALSE(DragAccepted(frame, {QUrl("https://example.org/b.jpg")})) << "only files of this machine";
}

TEST(FrameFiles, TheCommandsShowWhetherTheyCanRunNow) {
    QtApp();
    korvia::test::TempRoot root;
    MainFrame frame(false);
    EXPECT_TRUE(frame.CommandStateOf(ids::kFileOpen).enabled);
    EXPECT_TRUE(frame.CommandStateOf(6411).enabled);
    EXPECT_TRUE(frame.CommandStateOf(227).enabled) << "no analysis program is installed";
    EXPECT_FALSE(frame.CommandStateOf(6382).enabled) << "no series window to burn from";
    EXPECT_TRUE(frame.CommandStateOf(ids::kHelpContents).enabled);
    app::LimitedReviewFlags flags;
    flags.limitedReview = true;
    flags.helpDisabled = true;
    // Help was enabled just above, so the change comes from these flags alone.
    frame.ApplyLimitedReview(flags);
    EXPECT_FALSE(frame.CommandStateOf(ids::kHelpContents).enabled) << "help is off under the limited review";
    // the filter commands need a window with selected views
    for (std::uint16_t command : {6394, 6395, 6396, 8139}) EXPECT_FALSE(frame.CommandStateOf(command).enabled) << command;
}
