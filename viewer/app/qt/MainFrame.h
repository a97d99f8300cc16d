// The viewer's main window: the MDI area of the series windows, the menus of the menu model,
// the status bar of the status-bar model, and the frame's message and command entry.
#pragma once

#include <QLabel>
#include <QMainWindow>
#include <QMdiArea>
#include <memory>
#include <vector>

#include "korvia/viewer/StudyNode.h"
#include "korvia/viewer/WindowMessages.h"
#include "korvia/viewer/app/Arrivals.h"
#include "korvia/viewer/app/CommandTable.h"
#include "korvia/viewer/app/Menus.h"
#include "korvia/viewer/app/StatusBar.h"
#include "korvia/viewer/app/StudyDocument.h"
#include "korvia/viewer/contracts/Shell.h"

namespace korvia::viewer::app {

class SeriesChild;
class SplashWindow;

class MainFrame : public QMainWindow, public contracts::MainFrame {
public:
    explicit MainFrame(bool withProtocolPanes);
    ~MainFrame() override;

    void ShowSplash();
    void StepSplash(int amount);
    void SetMenuModel(const Menu& menu);
    Menu& MenuModel() { return menu_; }
    void StartEventWatchers();
    void StopEventWatchers();
    void MarkStarted() { started_ = true; }
    void ActivateFromSecondStart();

    // Where a study being opened goes: a new document and series window, or the active one.
    SeriesChild* ChooseTargetDocument(bool addToCurrent);
    // Opens a study of a source into a series window (a new one, or the active one when asked):
    // the source is told the window uses it, and its series are loaded. Null when the study is
    // open there already, the source refuses it or it cannot be loaded.
    CStudyNode* OpenStudy(const StudyRootTags& record, DSXObjectFactory* factory, bool addToCurrent = false);
    const std::vector<SeriesChild*>& SeriesWindows() const { return seriesWindows_; }
    void RemoveSeriesWindow(SeriesChild* window);
    CKorviaStatusBar& StatusModel() { return statusModel_; }
    bool OnCommand(std::uint16_t command);
    void HandleMessage(const WindowMessage& message);

    // contracts::MainFrame
    contracts::SeriesWindow* GetActiveSeriesWindow() override;
    contracts::StudyDocument* GetActiveDoc() override;
    int GetActiveSeriesViewCount() override;
    contracts::SeriesView* GetSeriesView(int index) override;
    bool IsActiveSeriesWindowBlank() override;
    contracts::ToolBarManager* GetToolBarManager() override { return nullptr; }
    void LoadViewPreferences(const std::string& modality) override;
    void UpdateStudyAccessTime(const std::string& studyUID) override;
    bool MarkStudyViewed(const std::string& studyUID) override;
    void SetSelectionEntry(int value) override { router_.SetSelectionEntry(value); }
    void SetSelectionCount(int count) override { router_.SetSelectionCount(count); }
    int GetSelectionCount() const override { return router_.GetSelectionCount(); }
    int GetToolState(std::uint16_t command) const override { return router_.GetToolState(command); }
    void SetToolState(std::uint16_t command, int value) override { router_.SetToolState(command, value); }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    bool Route(std::uint16_t command);
    void DrainMessages();
    void RefreshStatusBar();
    void AskMaintenance();

    WindowHandle window_ = 0;
    QMdiArea* mdi_;
    Menu menu_;
    CKorviaStatusBar statusModel_;
    std::vector<QLabel*> paneLabels_;
    CommandRouter router_;
    std::unique_ptr<SopQueueAccess> sopQueue_;
    NewImagePlacer placer_;
    EventWatchers watchers_;
    std::vector<SeriesChild*> seriesWindows_;
    SplashWindow* splash_ = nullptr;
    bool started_ = false;
    bool fullScreen_ = false;
};

}  // namespace korvia::viewer::app
