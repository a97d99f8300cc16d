// Arrangements of a series window stored under a name and put back later: the grid of views and
// which series with which display settings each view showed. In memory only, per window.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "korvia/viewer/view/ViewHost.h"

namespace korvia::viewer {
class CSeriesNode;
class CSeriesSettings;
}  // namespace korvia::viewer

namespace korvia::viewer::view {

// One view of an arrangement. The settings are named by series and settings UID rather than
// held by pointer: a series unloaded meanwhile is then simply not found again.
class SeriesViewInfo {
public:
    SeriesViewInfo(std::string seriesUID, CSeriesSettings* settings);
    const std::string& GetUID() const { return seriesUID_; }
    const std::string& GetSettingsUID() const { return settingsUID_; }
    // The settings the view showed, looked up in that series; null when gone.
    CSeriesSettings* FindSettings(CSeriesNode* series) const;
    // The remembered settings take over the display fields of `settings` (the series' own object
    // when still there).
    void Set(CSeriesNode* series, CSeriesSettings* settings);

private:
    std::string seriesUID_, settingsUID_;
};

class SeriesWindowInfo {
public:
    explicit SeriesWindowInfo(ViewWindow* window);
    void StoreLayout();
    void Restore();
    void RestoreView(unsigned index, int row, int column);
    SeriesViewInfo* GetSeriesViewInfoAt(unsigned index);
    SeriesViewInfo* FindSeriesViewInfo(const std::string& uid);
    int rows = 0, columns = 0;

private:
    ViewWindow* window_;
    std::vector<std::unique_ptr<SeriesViewInfo>> views_;
};

class LayoutManager {
public:
    explicit LayoutManager(ViewWindow* window);
    void StoreLayout(const std::string& name, bool replace);
    void RestoreLayout(const std::string& name, bool remove);
    SeriesWindowInfo* GetLayout(const std::string& name);
    void RemoveLayout(const std::string& name) { layouts_.erase(name); }
    void RemoveAllLayouts() { layouts_.clear(); }

private:
    ViewWindow* window_;
    std::map<std::string, std::unique_ptr<SeriesWindowInfo>> layouts_;
};

}  // namespace korvia::viewer::view
