/*
 * Fills a small bar with seven viewing tools and hides those ruled out for the shown modality. The
 * items use the main bar's bitmaps, and the main manager copies its item state here before it
 * calls ShowForModalities. The base pass runs first; the modality rules and the hiding of the
 * probe button are then applied to the bar itself.
 */
#include "korvia/viewer/ui/MiniBarManager.h"

#include "korvia/viewer/contracts/Ids.h"

namespace korvia::viewer::ui {

using ids::kStackTool, ids::kPanTool, ids::kZoomTool, ids::kWindowLevelTool, ids::kProbeTool, ids::kDistanceTool,
    ids::kReset;

CMiniBarManager::CMiniBarManager(ToolBar* toolbar, ToolBarHost* host) : CToolBarManager(toolbar, {}, {}, host) {}

void CMiniBarManager::CreateItems() {
    for (int command : {kStackTool, kPanTool, kZoomTool, kWindowLevelTool, kProbeTool, kDistanceTool, kReset})
        MakeItem(command, -1, TwelveOf(SmallBitmapsOf(command)));
}

void CMiniBarManager::ShowForModalities(ModalityMask mask) {
    allHidden_ = true;
    CToolBarManager::ShowForModalities(mask);
    if (!Bar()) return;
    struct Rule {
        const char* modality;
        std::vector<int> hidden;
    };
    static const std::vector<Rule> rules = {{"SC", {kStackTool, kDistanceTool, kWindowLevelTool}},
                                            {"CR", {kStackTool}},
                                            {"DX", {kStackTool}},
                                            {"ES", {kStackTool}},
                                            {"XA", {kStackTool}},
                                            {"OT", {kStackTool, kWindowLevelTool, kDistanceTool}},
                                            {"MG", {kStackTool}}};
    // The first rule that matches ends the search, so order decides for mixed masks: with CR and
    // OT both set, CR's rule applies and of the rule tools just the stack tool is hidden.
    for (const Rule& rule : rules)
        if (mask[static_cast<std::size_t>(ModalityIndex(rule.modality))]) {
            for (int command : rule.hidden) Bar()->HideButton(command, true);
            break;
        }
    Bar()->HideButton(kProbeTool, true);
}

}  // namespace korvia::viewer::ui
