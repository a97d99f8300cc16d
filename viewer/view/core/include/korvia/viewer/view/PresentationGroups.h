// How a series window lays out series when a hanging protocol is applied: groups of screens of
// rows x columns viewports, each viewport naming the series it shows by study and series UID.
// Plain value holders; every failure is a KorviaException. User-interface thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "korvia/viewer/SeriesNode.h"

namespace korvia::viewer {
class CStudyNode;
}

namespace korvia::viewer::view {

class Viewport {
public:
    Viewport();
    Viewport(const Viewport& other);
    Viewport& operator=(const Viewport&) = delete;
    ~Viewport();

    // Found again from study and UID each time, so a series that left its study gives null.
    CSeriesNode* GetSeries() const;
    void SetSeries(CSeriesNode* series, CSeriesSettings* settings);
    std::string GetDescription() const { return description_; }
    void SetDescription(const std::string& text) { description_ = text; }
    CSeriesSettings* GetOwnSettings() const { return ownSettings_.get(); }
    const std::string& GetSeriesUID() const { return seriesUID_; }

    CSeriesSettings* settingsInUse = nullptr;  // the series node's; not owned
    bool blank = false;

private:
    std::unique_ptr<CSeriesSettings> ownSettings_;
    CStudyNode* study_ = nullptr;
    std::string seriesUID_;
    std::string description_;
};

class Screen {
public:
    Screen(int rows, int columns);
    Screen(const Screen& other);  // viewports with their own settings copies
    Screen& operator=(const Screen&) = delete;
    int GetRows() const { return rows_; }
    int GetColumns() const { return columns_; }
    // Keeps the viewports in their order: new ones are blank and go at the end, removed ones
    // come off the end.
    void SetLayout(int rows, int columns);
    Viewport* GetViewport(int row, int column);

private:
    int rows_ = 0, columns_ = 0;
    std::vector<std::unique_ptr<Viewport>> viewports_;
};

class PresentationGroup {
public:
    PresentationGroup(std::string description, int groupNumber);
    PresentationGroup(const PresentationGroup& other);
    // Takes the other group's screens with new settings copies of its series; the residual flag
    // stays.
    PresentationGroup& operator=(const PresentationGroup& other);

    int GetScreenCount() const { return static_cast<int>(screens_.size()); }
    Screen* GetScreen(int i);
    Screen* AddNewScreen(int rows, int columns);
    void RemoveAllScreens() { screens_.clear(); }
    // No viewport that is not blank shows a series with images.
    bool IsEmpty() const;

    std::string description;
    int groupNumber = 0;
    bool residual = false;

private:
    std::vector<std::unique_ptr<Screen>> screens_;
};

class PresentationGroupManager {
public:
    int GetPGCount() const { return static_cast<int>(groups_.size()); }
    PresentationGroup* GetPG(int i);
    PresentationGroup* GetCurrentPG();
    int GetCurrentIndex() const { return current_; }
    void SetPG(int i);
    // No wrap-around: null at either end.
    PresentationGroup* NextPG();
    PresentationGroup* PreviousPG();
    PresentationGroup* AddNewPG(const PresentationGroup* group);
    PresentationGroup* AddNewPG(const std::string& description, int groupNumber);
    void RemoveAllPGs();

private:
    std::vector<std::unique_ptr<PresentationGroup>> groups_;
    int current_ = 0;
};

}  // namespace korvia::viewer::view
