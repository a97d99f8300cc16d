#include "korvia/viewer/ui/MiniBarManager.h"

namespace korvia::viewer::ui {

CMiniBarManager::CMiniBarManager(ToolBar* toolbar, ToolBarHost* host) : CToolBarManager(toolbar, {}, {}, host) {}

void CMiniBarManager::CreateItems() {
    for (int command : {6329, 6304, 6311, 6309, 6307, 6327, 6330}) MakeItem(command, -1, TwelveOf(SmallBitmapsOf(command)));
}

void CMiniBarManager::ShowForModalities(ModalityMask mask) {
    allHidden_ = true;
    CToolBarManager::ShowForModalities(mask);
    if (!Bar()) return;
    struct Rule {
        const char* modality;
        std::vector<int> hidden;
    };
    static const std::vector<Rule> rules = {{"SC", {6329, 6327, 6309}}, {"CR", {6329}}, {"DX", {6329}},
                                            {"ES", {6329}},             {"XA", {6329}}, {"OT", {6329, 6309, 6327}},
                                            {"MG", {6329}}};
    for (const Rule& rule : rules)
        if (mask[static_cast<std::size_t>(ModalityIndex(rule.modality))]) {
            for (int command : rule.hidden) Bar()->HideButton(command, true);
            break;
        }
    Bar()->HideButton(6307, true);
}

}  // namespace korvia::viewer::ui
