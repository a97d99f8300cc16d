// The toolbar customisation sheet in the frame (command 6447, the Appearance menu and the main
// bar's context menu): the sheet over the main bar's manager, with the frame answering for its
// accelerators and for the reload that Cancel does.
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include "FrameServices.h"
#include "WireToolBars.h"
#include "korvia/viewer/view/window/qt/SeriesWindowFrame.h"
#include "WireView.h"
#include "korvia/viewer/contracts/Ids.h"
#include "korvia/platform/DataRoot.h"
#include "korvia/viewer/customize/qt/ToolBarPropMgr.h"
#include "korvia/viewer/customize/qt/ToolBarPropSheet.h"
#include "korvia/viewer/app/Accelerators.h"
#include "korvia/viewer/kit/qt/SmartTextDialog.h"
#include "korvia/viewer/ui/KorviaToolBarManager.h"
#include "korvia/viewer/ui/qt/ToolBarView.h"

namespace korvia::viewer::app {

namespace {

std::string PageText(unsigned id) { return kit::qt::KitText(id); }

class FramePages final : public customize::PageHost {
public:
    explicit FramePages(FrameServices& frame) : frame_(frame) {}
    std::optional<Accelerator> AskAccelerator() override { return std::nullopt; }  // the sheet's own
    int AskMouseMoveKey(const std::string&) override { return -1; }                 // the sheet's own
    // Over the sheet while it is open, with the stop sign for a refusal.
    void Message(const std::string& text, bool stop) override {
        QWidget* over = QApplication::activeModalWidget();
        QMessageBox box(stop ? QMessageBox::Critical : QMessageBox::Warning, "Korvia", QString::fromStdString(text),
                        QMessageBox::Ok, over ? over : &frame_.DialogParent());
        box.exec();
    }
    bool IsFrameAccelerator(int key) const override {
        auto plain = [key](const AccelEntry& e) { return e.key == key && e.flags == kAccelVirtKey; };
        for (const AccelEntry& e : DefaultAccelerators())
            if (plain(e)) return true;
        for (const AccelEntry& e : frame_.Accelerators().Entries())
            if (plain(e)) return true;
        return false;
    }
    void RecalcLayout() override { frame_.RecalcLayout(); }
    void ReloadConfiguration(ui::CToolBarManager&) override { frame_.ReloadToolBarConfiguration(); }
    std::string Text(unsigned id) const override { return PageText(id); }

private:
    FrameServices& frame_;
};

// The bar stays where it is while the sheet is open, so that it shows every change at once.
void CustomiseToolBars(FrameServices& frame) {
    ui::CKorviaToolBarManager* manager = frame.MainToolBarManager();
    if (!manager) return;
    const bool autoHiding = frame.PauseMainBarAutoHide();
    FramePages pages(frame);
    customize::qt::CToolBarPropSheet sheet(*manager, pages, QString::fromStdString(PageText(customize::kTextSheetCaption)),
                                           &frame.DialogParent());
    sheet.exec();
    frame.ToolBarsChanged();
    if (ui::CKorviaToolBarManager* now = frame.MainToolBarManager(); autoHiding && now && now->IsAutoHide())
        frame.ResumeMainBarAutoHide();
}

}  // namespace

ui::XmlDocument LoadToolBarProperties() {
    // one file for all users, kept for the whole run
    static std::unique_ptr<customize::qt::CToolBarPropMgr> manager;
    if (!manager)
        manager = std::make_unique<customize::qt::CToolBarPropMgr>((platform::ShareDir() / "Profiles").string(), "",
                                                                     "ToolBarProperties.xml");
    return manager->GetDocument();
}

static bool RouteToolBarCommand(FrameServices& frame, std::uint16_t command) {
    if (command != ids::kCustomiseToolBars) return false;
    // after the menu that gave the command has closed
    QPointer<QWidget> alive(&frame.DialogParent());
    QTimer::singleShot(0, alive, [alive, services = &frame] {
        if (alive) CustomiseToolBars(*services);
    });
    return true;
}

void WireToolBarContextMenu(FrameServices& frame, QWidget* bar) {
    kit::qt::SetMainFrame(&frame.DialogParent());
    if (!bar) return;
    bar->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(bar, &QWidget::customContextMenuRequested, &frame.DialogParent(), [&frame, bar](const QPoint& at) {
        QMenu menu(bar);
        QAction* customise = menu.addAction("&Customize Toolbars...");
        if (menu.exec(bar->mapToGlobal(at)) == customise) frame.OnCommand(ids::kCustomiseToolBars);
    });
}

void RegisterToolbarsCommands(CommandRegistry& registry, FrameServices& frame) {
    registry.Add("toolbars", [](std::uint16_t command) { return command == ids::kCustomiseToolBars; }, [&frame](std::uint16_t command) { return RouteToolBarCommand(frame, command); });
}

}  // namespace korvia::viewer::app
