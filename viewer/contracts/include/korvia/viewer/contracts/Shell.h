// What the viewer's other subsystems ask of the shell: the application, the main frame and the
// study document. The shell implements these; later subsystems reach them through Shell().
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "korvia/viewer/contracts/Neighbours.h"

namespace korvia::viewer::contracts {

class StudyDocument {
public:
    virtual ~StudyDocument() = default;
    virtual StudyTree* GetTree() = 0;
    virtual std::recursive_mutex& GetLock() = 0;  // guards the tree against worker threads
    virtual std::string GetProtocolName() const = 0;
    virtual void SetProtocolName(const std::string& name) = 0;
    virtual bool IsProtocolAccepted(const std::string& identifier) const = 0;
};

class MainFrame {
public:
    virtual ~MainFrame() = default;
    virtual SeriesWindow* GetActiveSeriesWindow() = 0;  // null when the active child is none
    virtual StudyDocument* GetActiveDoc() = 0;
    virtual int GetActiveSeriesViewCount() = 0;         // -1 without an active series window
    // Throws std::invalid_argument for an index outside the active window's views.
    virtual SeriesView* GetSeriesView(int index) = 0;
    virtual bool IsActiveSeriesWindowBlank() = 0;      // true without an active series window
    virtual ToolBarManager* GetToolBarManager() = 0;   // null before the toolbars exist
    virtual void LoadViewPreferences(const std::string& modality) = 0;
    virtual void UpdateStudyAccessTime(const std::string& studyUID) = 0;
    virtual bool MarkStudyViewed(const std::string& studyUID) = 0;
    // The copy-selection history of the series views (32 entries).
    virtual void SetSelectionEntry(int value) = 0;
    virtual void SetSelectionCount(int count) = 0;
    virtual int GetSelectionCount() const = 0;
    virtual int GetToolState(std::uint16_t command) const = 0;
    virtual void SetToolState(std::uint16_t command, int value) = 0;
};

class Application {
public:
    virtual ~Application() = default;
    virtual std::string GetLoggedInUserName() const = 0;
    virtual bool IsLoggedIn() const = 0;
    virtual bool IsLimitedReviewMode() const = 0;
    virtual bool AreSeriesMenusLimited() const = 0;
    virtual bool IsWindowCloseDisabled() const = 0;
    virtual DICOMLibrary* GetDICOMLibrary() = 0;
    // Adds a command under a backslash-separated menu path of the current menu.
    virtual bool AddMenuItemByPath(std::uint16_t command, const std::string& path) = 0;
    virtual bool SetMenuItemText(std::uint16_t command, const std::string& text) = 0;
    virtual bool RemoveMenuCommand(std::uint16_t command) = 0;
    virtual void RemoveDynamicPopups() = 0;
    virtual void StepSplashProgress(int amount) = 0;
};

// The running shell's objects; null before start-up made them.
struct ShellObjects {
    Application* application = nullptr;
    MainFrame* frame = nullptr;
};
ShellObjects& Shell();

}  // namespace korvia::viewer::contracts
