#include "WireDropDowns.h"
#include "WireRenderer3D.h"
#include "WireFiles.h"

#include <QMenu>
#include <QMenuBar>

#include "FrameCommands.h"
#include "CommandRegistry.h"
#include "FrameServices.h"
#include "WireProtocols.h"
#include "WireView.h"
#include "korvia/viewer/app/HpCommands.h"
#include "korvia/viewer/ui/KorviaToolBarManager.h"
#include "korvia/viewer/ui/qt/ToolBarView.h"
#include "korvia/viewer/view/SeriesView.h"
#include "korvia/viewer/view/window/SeriesWindow.h"

namespace korvia::viewer::app {

namespace {

// A menu text as the paths compare it: without its mnemonic marks and the blanks around it.
QString PathPart(QString text) {
    text.remove('&');
    return text.trimmed();
}

// The path of a pop-up of the menu bar: the titles of its pop-ups from the top, backslashes between.
QString PopupPath(QMenu* popup) {
    QStringList parts;
    for (QWidget* w = popup; auto* menu = qobject_cast<QMenu*>(w); w = w->parentWidget()) parts.prepend(PathPart(menu->title()));
    return parts.join('\\');
}

QString ItemPath(const ui::CToolBarItem& item) {
    QStringList parts;
    for (const QString& part : QString::fromStdString(item.GetMenuText(0)).split('\\')) parts << PathPart(part);
    return parts.join('\\');
}

// The entries of the list; `mark` tells the toolbar view which entries it may take away again.
void Fill(FrameServices& frame, QMenu* menu, const DropMenu& model, bool mark) {
    for (const DropEntry& e : model.entries) {
        QAction* action = nullptr;
        if (e.separator) {
            action = menu->addSeparator();
        } else if (e.submenu) {
            auto* sub = new QMenu(QString::fromStdString(e.text), menu);
            Fill(frame, sub, *e.submenu, false);
            action = menu->addMenu(sub);
        } else {
            action = menu->addAction(QString::fromStdString(e.text));
            action->setData(e.command);
            const std::uint16_t command = e.command;
            QObject::connect(action, &QAction::triggered, &frame.DialogParent(), [&frame, command] { frame.OnCommand(command); });
            // The state update the list gets as it opens; the list's own checks and enables stay.
            const CommandState state = frame.CommandStateOf(command);
            const bool checked = (e.checked || state.checked);
            action->setEnabled(e.enabled || state.enabled);
            action->setCheckable(checked);
            action->setChecked(checked);
        }
        if (mark) action->setProperty("dropDownEntry", true);
    }
}

// The menu bar's pop-up as a list (false when it holds a submenu: it is then left as it is).
bool ReadPopup(QMenu* popup, DropMenu& into) {
    for (QAction* a : popup->actions()) {
        if (a->menu()) return false;
        if (a->isSeparator()) {
            into.AppendSeparator();
            continue;
        }
        // checks come again from the presets' build and the state update
        into.Append(a->text().toStdString(), static_cast<std::uint16_t>(a->data().toUInt()));
    }
    return true;
}

}  // namespace

DropDownContext FrameDropDownContext(FrameServices& frame) {
    DropDownContext context;
    view::window::SeriesWindow* window = frame.Commands().Hooks().activeWindow ? frame.Commands().Hooks().activeWindow() : nullptr;
    if (window && !window->IsBlank())
        for (int i = 0; i < window->GetViewCount(); ++i)
            if (view::SeriesView* v = window->GetView(i); v && v->IsSelected()) context.selected.push_back(v);
    context.profile = ProfilePresetDocument();
    context.sendCommand = [&frame](std::uint16_t command) { frame.OnCommand(command); };
    context.analysisPrograms = [](DropMenu& menu) { AppendAnalysisPrograms(menu); };
    return context;
}

void WireDropDowns(FrameServices& frame, ui::CToolBarView& mainBar) {
    mainBar.SetDropDownBuilder([&frame](int command, QMenu* menu) {
        ui::CToolBarManager* manager = frame.MainToolBarManager();
        ui::CToolBarItem* item = manager ? manager->GetItem(command) : nullptr;
        if (!item) return false;
        if (command == kHangingProtocolBuilder) {
            Fill(frame, menu, ProtocolDropDown(frame), true);
            return true;
        }
        DropDownContext context = FrameDropDownContext(frame);
        Fill(frame, menu, BuildToolDropDown(*item, context), true);
        return true;
    });
}

void WireMenuPopup(FrameServices& frame, QMenu* popup) {
    QObject::connect(popup, &QMenu::aboutToShow, &frame.DialogParent(), [&frame, popup] {
        ui::CToolBarManager* manager = frame.MainToolBarManager();
        // the Protocol Builder submenu holds the protocol list, made as it opens
        ui::CToolBarItem* builder = manager ? manager->GetItem(kHangingProtocolBuilder) : nullptr;
        if (builder && PopupPath(popup) == ItemPath(*builder)) {
            popup->clear();
            Fill(frame, popup, ProtocolDropDown(frame), false);
            return;
        }
        ui::CToolBarItem* item = manager ? manager->GetItem(kWindowLevelTool) : nullptr;
        if (!item || PopupPath(popup) != ItemPath(*item)) return;
        DropDownContext context = FrameDropDownContext(frame);
        if (context.selected.size() != 1) return;
        DropMenu kept;
        if (!ReadPopup(popup, kept)) return;
        RefreshWindowLevelSubmenu(kept, context);
        popup->clear();
        Fill(frame, popup, kept, false);
    });
    WireRendererPresetPopup(frame, popup);
}

}  // namespace korvia::viewer::app
