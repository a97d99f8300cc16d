/*
 * Prints or previews the marked images of the active series window as pages of a grid taken from
 * the user's profile. The marked images are first collected under the document lock, each with its
 * display state and the size of its tile on screen. PaintPages then draws that one list, for the
 * preview dialog or for the chosen printer, where it also gets a callback that writes audit
 * entries. Images that could not be read are told to the user after painting. Routing and command
 * state share one test for a usable window.
 */
#include "WirePagePrint.h"

#include <QMessageBox>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>

#include "ImagesInStates.h"
#include "FrameCommands.h"
#include "FrameServices.h"
#include "PageLayoutDialog.h"
#include "WireView.h"
#include "korvia/audit/AuditLog.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/ImageAttributes.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/SeriesNode.h"
#include "korvia/viewer/Tree.h"
#include "korvia/viewer/app/qt/PagePainter.h"
#include "korvia/viewer/contracts/Ids.h"
#include "korvia/viewer/prefs/UserProfile.h"
#include "korvia/viewer/view/SeriesView.h"
#include "korvia/viewer/view/window/qt/SeriesWindowFrame.h"

namespace korvia::viewer::app {

namespace {

using ids::kFilePrint, ids::kFilePrintPreview;

using view::window::qt::SeriesWindowFrame;

// Null when there is no active window, when it is of another kind and when it is blank.
SeriesWindowFrame* PagePrintWindow(FrameServices& frame) {
    auto* window = dynamic_cast<SeriesWindowFrame*>(frame.GetActiveSeriesWindow());
    return window && !window->Model().IsBlank() ? window : nullptr;
}

// Every marked image of the tree, each display state of its series in turn, with the tile it is
// shown in by a view of the window (none: its own size).
std::vector<qt::PageItem> MarkedPageItems(SeriesWindowFrame& window) {
    std::vector<qt::PageItem> items;
    CTree* tree = window.Model().GetTree();
    if (!tree) return items;
    std::lock_guard lock(window.Document()->GetLock());
    ForEachImageInState(*tree, [&](const ImageInState& v) {
        if (!v.attributes->marked) return;
        double tw = 0, th = 0;
        // The first view that shows this display state decides the tile; if none does, the size
        // stays 0 by 0.
        for (int k = 0; k < window.Model().GetViewCount(); ++k)
            if (view::SeriesView* view = window.Model().GetView(k); view && view->GetSeriesSettings() == v.settings) {
                // A client width of 1000 with 3 columns gives 333.3, the fraction kept by the cast
                // to double. A column or row count of 0 is taken as 1, which avoids a division by
                // zero.
                tw = static_cast<double>(view->ClientWidth()) / std::max(v.settings->tileColumns, 1);
                th = static_cast<double>(view->ClientHeight()) / std::max(v.settings->tileRows, 1);
                break;
            }
        items.push_back({v.image, v.settings, v.attributes, tw, th});
    });
    return items;
}

// The images of the pages their source could not give, a sentence each, once the pages are made.
void TellUnreadable(FrameServices& frame, const std::vector<qt::PageItem>& items) {
    std::string told;
    for (const qt::PageItem& item : items)
        if (item.image->CannotBeRead()) told += (told.empty() ? "" : "\n") + item.image->UnreadableText();
    if (!told.empty()) QMessageBox::warning(&frame.DialogParent(), "Korvia", QString::fromStdString(told));
}

void PrintPages(FrameServices& frame, SeriesWindowFrame& window, bool preview) {
    const std::vector<qt::PageItem> items = MarkedPageItems(window);
    // Nothing marked ends the command before a printer or dialog is made.
    if (items.empty()) {
        QMessageBox::information(&frame.DialogParent(), "Korvia", QString::fromStdString(ViewerText(kTextNothingMarkedToPrintPages)));
        return;
    }
    prefs::CUserProfile& profile = prefs::TheUserProfile();
    // Two rows and two columns unless the profile says otherwise.
    const PageGrid grid(profile.GetIntPref(kPrintLayoutGroup, kPrintRows, 2), profile.GetIntPref(kPrintLayoutGroup, kPrintColumns, 2));
    // Handed to PaintPages and called with an item. A failed entry is shown and not thrown on, so
    // an audit error does not break off the print job.
    auto audit = [&frame](const qt::PageItem& item) {
        audit::AuditLogClient* client = AuditClient();
        if (!client) return;
        try {
            client->LogEvent(audit::kAuditEventExport, item.image->studyInstanceUID, item.image->accessionNumber,
                             item.image->patientID, item.image->patientsName, false);
        } catch (const audit::KorviaException& e) {
            frame.ShowMessage(e.GetMessage(), "Korvia");
        }
    };
    QPrinter printer(QPrinter::HighResolution);
    // Presets the page range to the whole job: nine images on a 2 x 2 grid need three pages.
    printer.setFromTo(1, grid.Pages(static_cast<int>(items.size())));
    if (preview) {
        QPrintPreviewDialog dialog(&printer, &frame.DialogParent());
        // Qt can ask for the pages again while the preview is open, for instance after a change of
        // paper orientation, so the handler must be repeatable. It may refer to the local list and
        // grid because exec() returns before they go.
        QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog,
                         [&](QPrinter* p) { qt::PaintPages(*p, items, grid); });
        dialog.exec();
        TellUnreadable(frame, items);
        return;
    }
    QPrintDialog dialog(&printer, &frame.DialogParent());
    dialog.setOption(QAbstractPrintDialog::PrintToFile, true);
    if (dialog.exec() != QDialog::Accepted) return;
    // A failed run is reported, and the steps after it still take place, so unreadable images are
    // named in that case too.
    if (!qt::PaintPages(printer, items, grid, audit))
        QMessageBox::critical(&frame.DialogParent(), "Korvia", QString::fromStdString(ViewerText(kTextPrintMemory)));
    for (const qt::PageItem& item : items) item.image->LoadAttributes();
    TellUnreadable(frame, items);
}

}  // namespace

static bool IsPagePrintCommand(std::uint16_t command) { return command == kFilePrint || command == kFilePrintPreview; }

static bool RoutePagePrintCommand(FrameServices& frame, std::uint16_t command) {
    if (!IsPagePrintCommand(command)) return false;
    // Without a usable window nothing is printed, yet the command still counts as handled.
    if (SeriesWindowFrame* window = PagePrintWindow(frame)) PrintPages(frame, *window, command == kFilePrintPreview);
    return true;
}

static std::optional<CommandState> PagePrintCommandState(FrameServices& frame, std::uint16_t command) {
    if (!IsPagePrintCommand(command)) return std::nullopt;
    // Uses the same test as the routing, so the command is offered exactly when there is a window
    // to print from.
    return CommandState{PagePrintWindow(frame) != nullptr, false};
}

void RegisterPagePrintCommands(CommandRegistry& registry, FrameServices& frame) {
    // The handlers hold the frame by reference, so it must outlive the registry's use of them.
    registry.Add("page print", IsPagePrintCommand, [&frame](std::uint16_t command) { return RoutePagePrintCommand(frame, command); },
                 [&frame](std::uint16_t command) { return PagePrintCommandState(frame, command); });
}

}  // namespace korvia::viewer::app
