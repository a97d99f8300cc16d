// The facade as the export manager drives it (dialogs scripted, and the real manager with fake
// plug-ins), the progress windows (offscreen, commands also from another thread) and the setup
// dialog's widgets.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QUrl>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "FrontDialogs.h"
#include "OtherFiles.h"
#include "Progress.h"
#include "SetupModel.h"
#include "SpaceCheck.h"
#include "korvia/disc/DiscFront.h"
#include "korvia/disc/DiscPipeline.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/sitebase/Settings.h"
#include "korvia/test/TempRoot.h"
#include "korvia/test/QtApp.h"

namespace {

using namespace korvia::disc;
namespace fs = std::filesystem;

// Qt needs an application object before the first widget, so tests that build widgets call this
// first, directly or through the fixture's SetUp.
QApplication& App() { return korvia::test::QtApp(); }

// Stands in for the message boxes: told texts are kept in order, and each question gets the answer
// currently set, whatever its text or default.
struct Script : IFrontMessages {
    std::vector<std::string> told;
    bool answer = false;
    void Tell(const std::string& text, Icon) override { told.push_back(text); }
    bool Ask(const std::string&, bool) override { return answer; }
};

// The user's part: continue with a title, or cancel; the space check as scripted.
struct Dialogs : IFrontDialogs {
    // A false cont is the user's cancel, a false space is a refused space check. Tests change them
    // between calls to reach each exit of DisplaySetup.
    bool cont = true, space = true;
    int setups = 0;
    // The fields are set after Open, as a user would edit a dialog that is already filled. With
    // cont false the && stops before OnContinue, so the model never sees a confirmation. The title
    // is what later appears as the disc folder DISC1.
    bool RunSetup(CSetupModel& model) override {
        ++setups;
        model.Open();
        model.createTopLevelFolder = 0;
        model.title = "DISC1";
        return cont && model.OnContinue();
    }
    bool RunSpaceCheck(CSpaceCheck&) override { return space; }
};

class DiscFrontFacade : public ::testing::Test {
protected:
    korvia::test::TempRoot root;
    // Its initializer uses root, so it has to stay declared after it.
    fs::path exportDir = root.path() / "export";
    CCDExportFile file;
    CDUIINIT init;
    // Builds one patient with one study, one series and one image. The records are copied by
    // push_back, so each has to be complete before it is added to its parent; a change to the
    // local afterwards would not reach the export file.
    void SetUp() override {
        App();
        fs::create_directories(exportDir);
        file.strExportFolder = exportDir.string();
        PATIENTNODE p;
        p.strPatientId = "PID";
        STUDYNODE st;
        st.strStudyInstanceUID = "1.2";
        SERIESNODE se;
        se.strSeriesInstanceUID = "1.2.3";
        IMAGENODE im;
        im.strSOPInstanceUID = "1.2.3.4";
        im.strSOPClassUID = "1.2.840.10008.5.1.4.1.1.7";
        im.strStoragePath = (root.path() / "image.dcm").string();
        // The temporary stream closes at the end of the statement, so the 4096 bytes are on disk
        // before a size is taken.
        std::ofstream(im.strStoragePath) << std::string(4096, 'x');
        se.vImages.push_back(im);
        st.vSeries.push_back(se);
        p.vStudies.push_back(st);
        file.vPatients.push_back(p);
        init.bShowUI = true;
        // Only the address is handed over, so a test can still change file after SetUp and the
        // facade sees the change at Initialize.
        init.pExportFile = &file;
        init.bBurnersPresent = true;
        init.bUIOption = true;
        init.fCapacity = 650;
        // The second packager differs in its last flag and its extra size of 3. The tests rely on
        // it being the one chosen by default, {P2}.
        init.vPackagerInfos = {{"a.so", "IHE", "{P1}", false, false, 1}, {"b.so", "IHE viewer", "{P2}", false, true, 3}};
        init.vBurnerInfos = {{"w.so", "Burn CD", "{BU}", ""}};
    }
};

TEST_F(DiscFrontFacade, InitializeKeepsTheListsAndChecksTheFolder) {
    Script messages;
    Dialogs dialogs;
    CCDWinUserInterface ui(&dialogs, &messages);
    file.strExportFolder = (root.path() / "missing").string();
    // A missing export folder gives 5, yet the plug-in lists have been taken over by then, as the
    // next checks show.
    EXPECT_EQ(ui.Initialize(&init), 5);
    EXPECT_EQ(ui.PackagerTypes().size(), 2u);
    EXPECT_EQ(ui.BurnerTypes()[0].TypeID, "{BU}");
    EXPECT_EQ(ui.PackagerTypes()[1].ExtraSize, 3);
    ui.Uninitialize();
    EXPECT_TRUE(ui.PackagerTypes().empty());
    EXPECT_EQ(file.vPatients.size(), 1u) << "the caller's export file is the caller's";
    CDUSERINTERFACEINFO info;
    ui.GetInfo(&info);
    EXPECT_EQ(info.strTypeId, "{67F15B24-B1B4-46cd-B87B-E073E09BB237}");
    // Has no result to check: the call only has to return when given null.
    ui.GetInfo(nullptr);
}

TEST_F(DiscFrontFacade, SetupResultAndItsCancelPaths) {
    Script messages;
    Dialogs dialogs;
    CCDWinUserInterface ui(&dialogs, &messages);
    CDUIRESULT out;
    EXPECT_EQ(ui.GetResult(nullptr), 1);
    EXPECT_EQ(ui.GetResult(&out), 1) << "no dialogs shown: no result to hand over";

    // With the UI switched off DisplaySetup still succeeds, but no dialog runs, so GetResult keeps
    // answering 1.
    init.bShowUI = false;
    ASSERT_EQ(ui.Initialize(&init), 0);
    EXPECT_EQ(ui.DisplaySetup(), 0);
    EXPECT_EQ(dialogs.setups, 0);
    EXPECT_EQ(ui.GetResult(&out), 1);

    init.bShowUI = true;
    // The second round shows that the facade can be used again after Uninitialize. The same out
    // record is filled twice, so the check for exactly one packager id would also catch ids
    // appended instead of replaced.
    for (int round = 0; round < 2; ++round) {
        ui.Uninitialize();
        ASSERT_EQ(ui.Initialize(&init), 0);
        ASSERT_EQ(ui.DisplaySetup(), 0) << (messages.told.empty() ? "" : messages.told.back());
        ASSERT_EQ(ui.GetResult(&out), 0);
        ASSERT_NE(out.pExportFile, nullptr);
        // The result points to an export file other than the caller's, the same one GetCDContents
        // returns.
        EXPECT_NE(out.pExportFile, &file);
        EXPECT_EQ(out.pExportFile, ui.GetCDContents());
        EXPECT_EQ(out.strDiscFolder, "DISC1");
        EXPECT_EQ(out.vPackagerIds, std::vector<std::string>{"{P2}"});
        EXPECT_EQ(out.pfnProgress, &CCDWinUserInterface::DisplayProgressBar);
        EXPECT_EQ(out.pExportFile->vPatients.size(), 1u);
    }
    ui.Uninitialize();
    ASSERT_EQ(ui.Initialize(&init), 0);
    // Here the setup is confirmed and the space check refuses, which gives 3. Like a cancel, it
    // leaves neither a result nor disc contents.
    dialogs.space = false;
    EXPECT_EQ(ui.DisplaySetup(), 3);
    EXPECT_EQ(ui.GetResult(&out), 1);
    EXPECT_EQ(ui.GetCDContents(), nullptr);
    ASSERT_EQ(ui.Initialize(&init), 0);
    // The space answer is still false from the step above, so a result of 2 also shows that the
    // user's cancel is decided before the space check.
    dialogs.cont = false;
    EXPECT_EQ(ui.DisplaySetup(), 2);
    EXPECT_EQ(ui.GetCDContents(), nullptr);
}

// Collects the errors of the export manager and declines each retry, so a failing step ends
// instead of being repeated. The last text is printed when a run fails.
struct PipelineMessages : IDiscMessages {
    std::vector<std::string> shown;
    void ShowError(const std::string& text) override { shown.push_back(text); }
    bool AskRetry(const std::string&) override { return false; }
};

TEST_F(DiscFrontFacade, TheExportManagerRunsThroughTheFacade) {
    // The plug-ins are copied into a private tools folder, packagers and burners in their own
    // subfolders, so the manager finds just these three. The folders have to be filled before
    // Initialize is called.
    fs::path tools = root.path() / "tools", install = root.path() / "install";
    fs::create_directories(tools / "CDPackagerLibs");
    fs::create_directories(tools / "CDBurnerLibs");
    fs::create_directories(install);
    fs::copy_file(fs::path(DISC_FAKE_DIR) / "fake_pak_a.so", tools / "CDPackagerLibs" / "fake_pak_a.so");
    fs::copy_file(fs::path(DISC_FAKE_DIR) / "fake_pak_b.so", tools / "CDPackagerLibs" / "fake_pak_b.so");
    fs::copy_file(fs::path(DISC_FAKE_DIR) / "fake_burner.so", tools / "CDBurnerLibs" / "fake_burner.so");
    Script messages;
    Dialogs dialogs;
    CCDWinUserInterface ui(&dialogs, &messages);
    PipelineMessages pipelineMessages;
    CKorviaDiscPipeline manager(ui, pipelineMessages);
    CDUIARGUMENTS args;
    args.strToolsFolder = tools.string();
    args.strInstallFolder = install.string();
    args.fCapacity = 650;
    ASSERT_EQ(manager.Initialize(true, &args), 0);
    // The export manager works off the GUI thread, as in the product.
    std::atomic<int> result{-1};
    // The worker's return value replaces the -1 that keeps the loop below running. This thread
    // must go on processing events meanwhile, because the facade's dialogs and progress commands
    // come from the worker but belong to the GUI thread.
    std::thread worker([&] { result = manager.Run(&file, nullptr, false); });
    while (result == -1) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Joining before the loop has ended would stop event processing, and a worker waiting for the
    // GUI thread would then never finish.
    worker.join();
    EXPECT_EQ(result, kRunDone) << (pipelineMessages.shown.empty() ? "" : pipelineMessages.shown.back());
    EXPECT_EQ(dialogs.setups, 1);
    EXPECT_TRUE(fs::is_directory(exportDir / "DISC1")) << "the packager of the first choices (IHE with the light viewer) built the package";
}

// The dialogs' structure with no kept folder is still one the export manager may empty.
TEST_F(DiscFrontFacade, OtherFilesOfAStructureWithNoKeptFolderAreRemovedAfterTheExport) {
    // The setting is written before a model exists, so the structure is created below the
    // temporary root.
    auto key = *korvia::platform::RegistryKey::Create(korvia::platform::Hive::LocalMachine, korvia::sitebase::kSettingsKey);
    key.SetString("Folder Structures Dir", (root.path() / "fs").string());
    Script messages;
    fs::path structure, kept;
    {
        // The inner scope ends the model before the export manager cleans up, so only what is on
        // disk counts from then on.
        COtherFilesModel model(messages);
        model.Start(nullptr);
        structure = model.GetStructurePath();
        kept = structure / "Kept";
        for (const char* d : {"Reports/2010", "Kept"}) fs::create_directories(structure / d);
        std::ofstream(structure / "Reports/2010/a.txt") << "a";
        // A folder once kept, then taken off the list: the list file goes with its last entry.
        model.KeptFolders().Add(kept.string());
        model.KeptFolders().Save();
        ASSERT_TRUE(fs::exists(structure / "PermFolders.dat"));
        // Prune drops entries whose folder is gone, so the folder is removed first to empty the
        // list.
        fs::remove_all(kept);
        model.KeptFolders().Prune();
        EXPECT_TRUE(model.KeptFolders().IsEmpty());
        // Created again so that the cleanup has a folder to remove; otherwise the later check that
        // it is gone would prove nothing.
        fs::create_directories(kept);
    }
    ASSERT_FALSE(fs::exists(structure / "PermFolders.dat")) << "an empty kept list leaves no list file";
    CDUIRESULT choices;
    file.bRemoveOtherFiles = true;
    file.strOtherFilesFolder = structure.string();
    choices.pExportFile = &file;
    Dialogs dialogs;
    CCDWinUserInterface ui(&dialogs, &messages);
    PipelineMessages shown;
    CKorviaDiscPipeline manager(ui, shown);
    // Called directly, with no Initialize or Run before it: the cleanup takes what it needs from
    // the choices and their export file.
    manager.CleanUpOtherFiles(&choices);
    EXPECT_TRUE(shown.shown.empty()) << shown.shown.front();
    EXPECT_FALSE(fs::exists(structure / "Reports"));
    EXPECT_FALSE(fs::exists(kept));
    EXPECT_TRUE(fs::is_directory(structure)) << "the structure itself stays, ready for the next disc";

    // A folder the dialogs never opened is left as it is.
    fs::path own = root.path() / "own";
    // This folder holds no trace of the dialogs, so the cleanup must refuse it. The message list
    // was empty before, so the single entry at the end is that refusal.
    fs::create_directories(own / "Letters");
    file.strOtherFilesFolder = own.string();
    manager.CleanUpOtherFiles(&choices);
    EXPECT_TRUE(fs::is_directory(own / "Letters"));
    EXPECT_EQ(shown.shown.size(), 1u);
}

// ---- progress windows ------------------------------------------------------------------------

PROGRESSBARINFO Command(const char* command, const char* id = kProgressWindowId) {
    PROGRESSBARINFO info;
    info.strWindowId = id;
    info.strCommand = command;
    return info;
}

TEST(DiscFrontProgress, CommandsReachEveryWindowOfTheirId) {
    App();
    // The handler is shared by the whole process, so a window left registered by one test would
    // upset the counts in the next.
    auto& handler = CProgressBarHandler::Instance();
    PROGRESSBARINFO create = Command(kProgressCreate);
    create.strMessage = "Packaging";
    create.strTitle = "Korvia";
    create.nUpper = 10;
    CCDWinUserInterface::DisplayProgressBar(&create);
    // A second create with the same id opens a second window instead of reusing the first. Windows
    // are listed in order of creation: 0 and 1 share the default id, 2 is {other}.
    CCDWinUserInterface::DisplayProgressBar(&create);
    PROGRESSBARINFO other = Command(kProgressCreate, "{other}");
    CCDWinUserInterface::DisplayProgressBar(&other);
    ASSERT_EQ(handler.Windows().size(), 3u);
    CCDProgressDlg* first = handler.Windows()[0];
    EXPECT_EQ(first->windowTitle(), "Korvia");
    EXPECT_EQ(first->Bar()->maximum(), 10);
    EXPECT_FALSE(first->OkButton()->isEnabled());

    PROGRESSBARINFO update = Command(kProgressUpdate);
    update.nPosition = 4;
    CCDWinUserInterface::DisplayProgressBar(&update);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(handler.Windows()[static_cast<std::size_t>(i)]->Bar()->value(), 4);
        EXPECT_EQ(handler.Windows()[static_cast<std::size_t>(i)]->MessageLabel()->text(), "Packaging")
            << "empty texts keep what is shown";
    }
    EXPECT_NE(handler.Windows()[2]->Bar()->value(), 4);
    // The range ends at 10, so 99 is refused and the bar stays at 4, while the text of the same
    // command is still applied.
    update.nPosition = 99;
    update.strMessage = "Burning";
    CCDWinUserInterface::DisplayProgressBar(&update);
    EXPECT_EQ(first->Bar()->value(), 4) << "a position outside the range leaves the bar";
    EXPECT_EQ(first->MessageLabel()->text(), "Burning");
    // Neither an unknown command nor a null record may do harm; there is nothing else to check.
    PROGRESSBARINFO unknown = Command("{nothing}");
    CCDWinUserInterface::DisplayProgressBar(&unknown);
    CCDWinUserInterface::DisplayProgressBar(nullptr);

    PROGRESSBARINFO hide = Command(kProgressHide);
    CCDWinUserInterface::DisplayProgressBar(&hide);
    EXPECT_FALSE(first->isVisible());
    PROGRESSBARINFO show = Command(kProgressShow);
    CCDWinUserInterface::DisplayProgressBar(&show);
    EXPECT_TRUE(first->isVisible());

    // Commands from the export manager's thread are carried to the GUI thread.
    std::atomic<bool> done{false};
    // The flag is set only after the call has returned, so the loop below keeps the GUI thread
    // serving events for as long as the sender may be waiting on it.
    std::thread sender([&] {
        PROGRESSBARINFO u = Command(kProgressUpdate);
        u.nPosition = 7;
        CCDWinUserInterface::DisplayProgressBar(&u);
        done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    sender.join();
    EXPECT_EQ(first->Bar()->value(), 7);

    // destroy: the shown windows wait for the user's OK; the handler forgets them at once.
    QPointer<CCDProgressDlg> watched = first;
    PROGRESSBARINFO destroy = Command(kProgressDestroy);
    CCDWinUserInterface::DisplayProgressBar(&destroy);
    ASSERT_EQ(handler.Windows().size(), 1u);
    ASSERT_TRUE(watched);
    EXPECT_TRUE(watched->OkButton()->isEnabled());
    CCDWinUserInterface::DisplayProgressBar(&update);  // nothing reaches it now
    EXPECT_EQ(watched->Bar()->value(), 7);
    watched->OkButton()->click();
    // Deferred deletes normally wait for the event loop. No loop runs here, so they are carried
    // out by hand before the check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(watched);

    // A hidden window goes at once.
    QPointer<CCDProgressDlg> hidden = handler.Windows()[0];
    // Hiding comes first because it decides the outcome: a visible window would stay open until
    // its OK button is pressed.
    PROGRESSBARINFO hideOther = Command(kProgressHide, "{other}"), destroyOther = Command(kProgressDestroy, "{other}");
    CCDWinUserInterface::DisplayProgressBar(&hideOther);
    CCDWinUserInterface::DisplayProgressBar(&destroyOther);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(hidden);
    EXPECT_TRUE(handler.Windows().empty());
    // The second window of the default id still waits for its OK and is no longer known to the
    // handler. The loop runs over a returned list, so deleting widgets does not disturb it.
    for (QWidget* w : QApplication::topLevelWidgets()) delete w;
}

TEST(DiscFrontProgress, QuestionsAreAnsweredInTheRecord) {
    App();
    Script messages;
    Dialogs dialogs;
    PROGRESSBARINFO ask = Command(kProgressAsk);
    ask.strMessage = "Try the next recorder?";
    // Starts at 1 so that the 0 expected below can only come from the call. The same field carries
    // the answer back: 1 for yes, 0 for no.
    ask.nPosition = 1;
    CCDWinUserInterface::DisplayProgressBar(&ask);
    EXPECT_EQ(ask.nPosition, 0) << "no one to ask: No";
    // The question goes through a static function, and it finds someone to ask only once a facade
    // with messages exists.
    CCDWinUserInterface ui(&dialogs, &messages);
    messages.answer = true;
    std::atomic<bool> done{false};
    // The record is shared by reference and is read again only after the join, when the burner
    // thread has finished writing the answer.
    std::thread burner([&] {
        CCDWinUserInterface::DisplayProgressBar(&ask);
        done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    burner.join();
    EXPECT_EQ(ask.nPosition, 1);
    EXPECT_TRUE(CProgressBarHandler::Instance().Windows().empty()) << "a question opens no progress window";
}

// ---- the setup dialog's widgets ----------------------------------------------------------------

TEST_F(DiscFrontFacade, SetupDialogShowsTheTreeAndRemovesItems) {
    auto key = *korvia::platform::RegistryKey::Create(korvia::platform::Hive::LocalMachine, korvia::sitebase::kSettingsKey);
    key.SetString("Folder Structures Dir", (root.path() / "fs").string());
    Script messages;
    // Any question asked on removal is answered with yes.
    messages.answer = true;
    CSetupModel model(messages);
    CDUIRESULT result;
    ASSERT_TRUE(model.Setup(&file, file.strExportFolder, {{"IHE", 1, "{P1}", false, false}, {"V", 3, "{P2}", false, true}},
                            {{"Burn CD", "{BU}"}}, true, true, 650, &result));
    CCDSetupDlg dialog(model, messages);
    QTreeWidget* tree = dialog.ImageTree();
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), "PID");
    // The viewer's 3 MB are 3072 KiB, plus 4 KiB for the image makes 3076 KiB, or 3.004 MB, shown
    // as 3.00. Removing the image therefore leaves the text unchanged, and the tree checks have to
    // prove the removal.
    EXPECT_EQ(model.RequiredSpaceText(), "3.00 MB") << "viewer overhead plus a 4 KiB image, in whole KiB";
    // The button works on the current item, so this has to be set before the click.
    tree->setCurrentItem(tree->topLevelItem(0));
    for (QPushButton* b : dialog.findChildren<QPushButton*>())
        if (b->text() == QString::fromStdString(FrontText(19001))) b->click();
    EXPECT_EQ(tree->topLevelItemCount(), 0);
    // The widget and the model hold separate trees, and both must have lost the patient.
    EXPECT_TRUE(model.Tree().empty());
    EXPECT_EQ(model.RequiredSpaceText(), "3.00 MB");
}

TEST_F(DiscFrontFacade, DroppedFilesAreCopiedIntoTheStructure) {
    auto key = *korvia::platform::RegistryKey::Create(korvia::platform::Hive::LocalMachine, korvia::sitebase::kSettingsKey);
    key.SetString("Folder Structures Dir", (root.path() / "fs").string());
    Script messages;
    COtherFilesModel model(messages);
    model.Start(nullptr);
    ASSERT_EQ(model.GetCurrentStructure(), "Standard");
    COtherFilesPage page(model, messages, nullptr);
    fs::path dropped = root.path() / "report.pdf";
    std::ofstream(dropped) << "pdf";
    fs::create_directories(root.path() / "Letters");
    std::ofstream(root.path() / "Letters" / "a.txt") << "a";
    // The drop event only points to this data, so it has to live until the event has been handled.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(dropped.string())),
                  QUrl::fromLocalFile(QString::fromStdString((root.path() / "Letters").string()))});
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // Called directly, since no real drag takes place. A dropped file keeps its name in the
    // structure, and a folder is copied together with its contents.
    page.dropEvent(&drop);
    fs::path standard = model.GetStructurePath();
    EXPECT_TRUE(fs::exists(standard / "report.pdf"));
    EXPECT_TRUE(fs::exists(standard / "Letters" / "a.txt"));
    EXPECT_TRUE(drop.isAccepted());
}

TEST(DiscFrontWidgets, NameEditRefusesTypedForbiddenCharacters) {
    App();
    CEditWindowsFileName edit;
    for (char c : std::string("ab\"*/<>?\\|:c")) {
        // The key code is 0 because the character travels in the event's text. sendEvent delivers
        // at once, so the edit is up to date after each pass.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(QChar(c)));
        QApplication::sendEvent(&edit, &press);
    }
    // Of the twelve characters typed, eight are refused and the other four remain in their order.
    EXPECT_EQ(edit.text(), "ab:c");
}

}  // namespace
