// The study menu of a series view's right click: the patient's studies newest first, loaded ones
// with their series, the others with retrieval commands, and on the root menu a few window
// commands. A plain item tree the widget turns into a popup; the retrieval records are kept in
// the root's pool under ids 261..311. User-interface thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "korvia/viewer/StudyRootTags.h"
#include "korvia/viewer/Tree.h"

namespace korvia::viewer::view::window {

inline constexpr int kCloseMenuCommand = 9998, kSaveKeyImageAs = 10004, kDeleteKeyImage = 10005,
                     kThumbnailPanelCommand = 8996;

struct MenuItem {
    std::string text;
    int command = 0;
    bool separator = false;
    bool checked = false;
    bool popup = false;
    std::vector<MenuItem> items;
    // Series submenu of a loaded study: which study it lists.
    CStudyNode* seriesOf = nullptr;
};

struct StudyMenuContext {
    int patientIndex = -1, studyIndex = 0, seriesIndex = 0;
    bool hasMainFrame = true;
    bool keyImageSeriesSelected = false;  // a selected view of the active window shows one
    bool shortMenu = false;               // the preference that right clicks show a short menu
    // The retrieval under way for a study UID, when there is one.
    std::function<std::optional<StudyRootTags>(const std::string&)> retrievalFor;
};

// The study menu of a patient; `pool` is the root menu's (its submenus share it).
MenuItem BuildStudyMenu(const CPatientNode* patient, const StudyMenuContext& context, SRTResourceManager& pool, bool root = true);
// Null entry when no retrieval item could be added.
std::optional<MenuItem> BuildRetrieveSubmenu(const CPatientNode* patient, const StudyMenuContext& context,
                                             SRTResourceManager& pool, const StudyRootTags& record, int index);

}  // namespace korvia::viewer::view::window
