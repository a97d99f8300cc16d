// Every command a user can give (a menu entry of the four menus, a button of the main and mini
// bars for each modality, a key of the accelerator tables) has one owner in the frame's
// registry, or is disabled for a reason this test names; no id has two owners.
#include <gtest/gtest.h>

#include <QApplication>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "MainFrame.h"
#include "korvia/test/QtApp.h"
#include "korvia/test/TempRoot.h"
#include "korvia/viewer/app/Accelerators.h"
#include "korvia/viewer/app/CommandTable.h"
#include "korvia/viewer/app/MenuResources.h"
#include "korvia/viewer/ui/KorviaToolBarManager.h"
#include "korvia/viewer/ui/MiniBarManager.h"

using namespace korvia::viewer;
using korvia::viewer::app::MainFrame;

namespace {

// Where each command is offered: "menu 129 File\Open", "button CT Zoom", "key 0x74".
using Offers = std::map<std::uint16_t, std::set<std::string>>;

void WalkMenu(const app::Menu& menu, const std::string& path, Offers& offers) {
    for (const app::MenuItem& item : menu.items) {
        if (item.popup) WalkMenu(*item.popup, path + "\\" + item.text, offers);
        else if (!item.separator && item.command) offers[item.command].insert(path + "\\" + item.text);
    }
}

void WalkBar(ui::CToolBarManager& manager, const ui::ModalityMask& mask, const std::string& where, Offers& offers) {
    std::function<void(ui::CToolBarItem*)> walk = [&](ui::CToolBarItem* item) {
        if (!item->SharesModality(mask)) return;
        if (item->commandId > 0) offers[static_cast<std::uint16_t>(item->commandId)].insert(where + " " + item->name);
        for (ui::CToolBarItem* sub : item->subItems) walk(sub);
    };
    for (ui::CToolBarItem* item : manager.TopLevelItems()) walk(item);
}

}  // namespace

TEST(FrameCommandOwners, EveryOfferedCommandHasOneOwnerOrIsDisabledForItsReason) {
    korvia::test::QtApp(true);
    korvia::test::TempRoot root;
    MainFrame frame(false);
    ASSERT_TRUE(frame.CreateToolBars());

    Offers offers;
    for (int id : {app::kMenuFrame, app::kMenuDocument, app::kMenuLimitedDocument, app::kMenuLimitedFrame})
        WalkMenu(app::LoadMenuResource(id), "menu " + std::to_string(id), offers);
    for (int m = 0; m < ui::kModalityCount; ++m) {
        ui::ModalityMask mask{};
        mask[static_cast<std::size_t>(m)] = true;
        WalkBar(*frame.MainToolBarManager(), mask, std::string("button ") + ui::ModalityCodeList[static_cast<std::size_t>(m)], offers);
        WalkBar(*frame.MiniBarManager(), mask, std::string("mini button ") + ui::ModalityCodeList[static_cast<std::size_t>(m)], offers);
    }
    for (const app::AccelEntry& e : app::DefaultAccelerators()) offers[e.command].insert("key " + std::to_string(e.key));
    ASSERT_GT(offers.size(), 100u);

    // Offered, and carried out by nobody in this program: shown disabled, for these reasons.
    const std::map<std::uint16_t, std::string> disabled = {
        {6390, "F1 help: the frame's table has no entry; Help Topics is the help"},
        {57600, "Ctrl+N new: the frame's table has no entry"},
        {57635, "Ctrl+X cut: the frame's table has no entry"},
        {57637, "Ctrl+V paste: the frame's table has no entry"},
        {57643, "Ctrl+Z undo: the frame's table has no entry"},
        {57681, "Shift+F6 previous pane: the frame's table has no entry"},
        {57606, "Print Setup: the platform's print setup has no dialog here; each print dialog picks its printer"},
        {6450, "the thumbnail panel's own button: not wired yet (its cell sizes and docking are)"},
        {6467, "the series window's display flag: not wired yet"},
    };

    const app::CommandRegistry& registry = frame.Registry();
    frame.ChooseTargetDocument(false);  // a blank series window: the views' own commands are there
    std::set<std::uint16_t> unowned;
    for (const auto& [command, where] : offers) {
        const auto owners = registry.OwnersOf(command);
        if (owners.size() > 1) {
            std::string names;
            for (const auto* o : owners) names += o->family + "; ";
            ADD_FAILURE() << command << " (" << *where.begin() << ") has " << owners.size() << " owners: " << names;
        }
        if (!owners.empty()) {
            EXPECT_EQ(disabled.count(command), 0u) << command << " is owned by " << owners.front()->family << " now";
            continue;
        }
        unowned.insert(command);
        EXPECT_FALSE(frame.CommandStateOf(command).enabled) << command << " (" << *where.begin() << ") has no owner but is enabled";
        EXPECT_EQ(disabled.count(command), 1u) << command << " (" << *where.begin() << ") has no owner and no reason";
    }
    for (const auto& [command, reason] : disabled) EXPECT_EQ(unowned.count(command), 1u) << command << " is not offered";

    // The frame's table is the registry's key: each id of its command rows is bound to one family,
    // the one that claims it, and every offered id finds the owner it found before the key.
    EXPECT_EQ(registry.KeyFaults(), std::vector<std::string>{});
    auto boundAsClaimed = [&](std::uint16_t id) {
        const auto claims = registry.OwnersOf(id);
        EXPECT_EQ(registry.OwnerOf(id), claims.empty() ? nullptr : claims.front()) << id;
    };
    for (const auto& [command, where] : offers) boundAsClaimed(command);
    // The frame's table reads as the registry runs: no id of its command rows has two owners.
    for (const app::TableEntry& row : app::FrameTable()) {
        if (row.kind != app::EntryKind::Command) continue;
        for (unsigned id = row.first; id <= row.last; ++id) {
            EXPECT_LE(registry.OwnersOf(static_cast<std::uint16_t>(id)).size(), 1u) << id;
            boundAsClaimed(static_cast<std::uint16_t>(id));
        }
    }
}
