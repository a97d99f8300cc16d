/*
 * Connects placed templates to the frame in two ways: callbacks in CImageAttributes::Env() draw,
 * load and restore them, and registered commands choose, show and hide them. The commands work on
 * the selected, visible panes of the active series window and, in each pane, on the current tile
 * only. Chooser, restored templates and options page share one display settings object, so they
 * agree on colours. State and routing are asked for separately, so both check the edition.
 */
#include "WireTemplates.h"

#include <QMessageBox>

#include <memory>

#include "FrameServices.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/viewer/ImageAttributes.h"
#include "korvia/viewer/contracts/Ids.h"
#include "korvia/viewer/templates/KorviaTemplate.h"
#include "korvia/viewer/templates/qt/TemplatePage.h"
#include "korvia/viewer/templates/qt/TemplateSelectionDialog.h"
#include "korvia/viewer/view/qt/SeriesViewWidget.h"
#include "korvia/viewer/view/window/qt/SeriesWindowFrame.h"

namespace korvia::viewer::app {

namespace {

namespace vt = viewer::templates;

using ids::kTemplates, ids::kTemplateMove, ids::kTemplateTurn, ids::kShowTemplates, ids::kHideTemplates;

// The frame's record of the colours, shared by every template.
vt::TemplateDisplaySettings& TemplateDisplay() {
    // Built on the first call and kept until the program ends, so the pointers to it given to the
    // chooser and to restored templates stay valid.
    static vt::TemplateDisplaySettings settings;
    return settings;
}

// The views come in pane order and are borrowed from their panes. The result is empty when the
// active window is missing or is no SeriesWindowFrame.
std::vector<view::SeriesView*> TemplateSelectedViews(FrameServices& frame) {
    std::vector<view::SeriesView*> views;
    auto* window = dynamic_cast<view::window::qt::SeriesWindowFrame*>(frame.GetActiveSeriesWindow());
    if (!window) return views;
    for (int i = 0; i < view::window::kPanes; ++i)
        if (view::qt::SeriesViewWidget* pane = window->Pane(i); pane && pane->isVisible() && pane->View().IsSelected())
            views.push_back(&pane->View());
    return views;
}

// May be null, so callers test the result before they touch the template list or the hidden flag.
CImageAttributes* TemplateTileAttributes(view::SeriesView& v) {
    return v.GetTileAttributes(v.GetCurrentTileRow(), v.GetCurrentTileColumn());
}

// Takes the selected views one after another, each with its own modal dialog. A tile without image
// or attributes is skipped, but a spacing refusal ends the whole run, so later views get no
// dialog.
void ChooseTemplatesFor(FrameServices& frame) {
    if (frame.IsActiveSeriesWindowBlank()) return;
    for (view::SeriesView* v : TemplateSelectedViews(frame)) {
        CImage* image = v->GetTileImage(v->GetCurrentTileRow(), v->GetCurrentTileColumn());
        CImageAttributes* attributes = TemplateTileAttributes(*v);
        if (!image || !attributes) continue;
        // Must come before the comparison below: spacings of 0 and 0 are equal and would pass as
        // isometric.
        if (image->rowSpacing == 0 || image->columnSpacing == 0) {
            QMessageBox::critical(&frame.DialogParent(), "Korvia",
                                  "This image contains no size or scale information and must be properly calibrated "
                                  "before a template can be applied.");
            return;
        }
        // Compared exactly, without tolerance, so the smallest difference between the two spacings
        // refuses the image.
        if (image->rowSpacing != image->columnSpacing) {
            QMessageBox::critical(&frame.DialogParent(), "Korvia",
                                  "The pixels in this image are not isometric.  Templates can only be applied to "
                                  "isometric images.");
            return;
        }
        // Hidden templates come back before the dialog opens, and stay visible even if the user
        // then applies nothing.
        attributes->templatesHidden = 0;
        v->UpdateView();
        // The target holds plain pointers to the image, its template list and the view, so these
        // must outlive the modal dialog below.
        vt::TemplateSelection::Target target{image, &attributes->templates, &TemplateDisplay(), [v] { v->UpdateView(); }};
        vt::qt::TemplateSelectionDialog dialog(target, vt::CKorviaTemplate::TemplateFolder(), &frame.DialogParent());
        dialog.exec();
        if (dialog.AppliedAny()) {
            frame.PostCommand(kTemplateTurn);
            frame.PostCommand(kTemplateMove);
        }
    }
}

// Only the flag changes and the list is kept, so showing again brings back the same templates.
void ShowTileTemplates(FrameServices& frame, bool show) {
    for (view::SeriesView* v : TemplateSelectedViews(frame)) {
        if (CImageAttributes* a = TemplateTileAttributes(*v)) a->templatesHidden = show ? 0 : 1;
        v->UpdateView();
    }
}

}  // namespace

// A missing key, a missing value and a stored 0 all give false. Nothing is kept between calls.
bool IsVeterinaryEdition() {
    auto key = platform::RegistryKey::Open(platform::Hive::LocalMachine, "Software\\Korvia Medical\\Korvia\\Settings");
    const auto value = key ? key->GetDword("Veterinary Edition") : std::nullopt;
    return value && *value != 0;
}

// Nothing here keeps the new page, so the caller has to take it over. Its callback holds the frame
// by reference, so the frame must outlive the page.
prefs::qt::OptionsPageWidget* MakeTemplatePage(FrameServices& frame) {
    // the views of the active window show the new colours at once
    return new vt::qt::TemplatePageWidget(TemplateDisplay(), [&frame] {
        // Looked up at each change, since another window may be active by then. Unselected panes
        // are redrawn too, unlike with the commands.
        auto* window = dynamic_cast<view::window::qt::SeriesWindowFrame*>(frame.GetActiveSeriesWindow());
        if (!window) return;
        for (int i = 0; i < view::window::kPanes; ++i)
            if (view::qt::SeriesViewWidget* pane = window->Pane(i); pane && pane->isVisible()) pane->View().UpdateView();
    });
}

void WireTemplates(FrameServices& frame) {
    InstallTemplatePanes(frame);
    CImageAttributes::Env().drawTemplate = [](CDC& dc, TemplatePlacement& record, const CTransform& transform,
                                              COLORREF line, COLORREF text, int target) {
        // A record without a model is neither drawn nor synchronised.
        vt::CKorviaTemplate* t = vt::ModelOf(record);
        if (!t) return;
        // the row the store gave the record when it was first written
        if (record.index != -1) t->databaseIndex = record.index;
        // Replaces only the CTransform part of the template, and does so at every draw because the
        // transform arrives with each call.
        static_cast<CTransform&>(*t) = transform;
        // the attribute set's pen width, so that the doubled width of the hot template never grows
        t->penWidth = record.lineWidth;
        t->drawing.rasterOp = record.drawMode;
        t->DrawOnImage(dc, line, text, target);
        // Follows the draw, so that the record is matched to the template as it was drawn.
        t->SyncRecord(record);
    };
    // the templates stored with a study come back as placed templates on their image
    CImageAttributes::Env().loadTemplateFile = [](const std::filesystem::path& file, TemplatePlacement& record,
                                                  int& computed) {
        return vt::CheckStoredTemplateFile(file, record, computed);
    };
    CImageAttributes::Env().restoreTemplates = [](CImage& image, std::vector<std::unique_ptr<TemplatePlacement>>& list,
                                                  std::size_t first) {
        vt::RestorePlacedTemplates(image, list, first, &TemplateDisplay());
    };
}

// A new command of the family must be listed here as well as in RouteTemplateCommand, because
// TemplateCommandState turns away whatever this does not know.
static bool IsTemplateCommand(std::uint16_t command) {
    return command == kTemplates || command == kTemplateMove || command == kTemplateTurn || command == kShowTemplates ||
           command == kHideTemplates;
}

static bool RouteTemplateCommand(FrameServices& frame, std::uint16_t command) {
    switch (command) {
    case kTemplates:
        // Outside the veterinary edition the command still counts as handled, but no dialog opens.
        if (IsVeterinaryEdition()) ChooseTemplatesFor(frame);
        return true;
    case kShowTemplates:
    case kHideTemplates: ShowTileTemplates(frame, command == kShowTemplates); return true;
    // the template tool's two mouse tools: the frame's tool flags are all they change
    case kTemplateMove:
    case kTemplateTurn: return true;
    default: return false;
    }
}

// No value means that the command belongs to another family; a default CommandState answers for
// one of these commands that cannot be used now.
static std::optional<CommandState> TemplateCommandState(FrameServices& frame, std::uint16_t command) {
    if (!IsTemplateCommand(command)) return std::nullopt;
    // the chooser and the template tool's two tools, checked while their tool is on
    if (command == kTemplates || command == kTemplateMove || command == kTemplateTurn) {
        if (!IsVeterinaryEdition() || frame.IsActiveSeriesWindowBlank()) return CommandState{};
        for (view::SeriesView* v : TemplateSelectedViews(frame))
            if (v->IsVolumeMode() || v->GetZoomMode() == 1) return CommandState{};
        return CommandState{true, command != kTemplates && frame.GetToolState(command) != 0};
    }
    // some selected view's current tile has templates in the other state
    bool any = false;
    for (view::SeriesView* v : TemplateSelectedViews(frame)) {
        // One such view settles the answer for the whole selection, even if an earlier view had
        // already set any.
        if (v->IsVolumeMode() || v->GetZoomMode() == 1) return CommandState{};
        const CImageAttributes* a = TemplateTileAttributes(*v);
        // For kShowTemplates, a flag of 1 gives true == true and counts; for kHideTemplates, a
        // flag of 0 gives false == false and counts. A tile with an empty list never does.
        if (a && !a->templates.empty() && (a->templatesHidden != 0) == (command == kShowTemplates)) any = true;
    }
    return CommandState{any, false};
}

}  // namespace korvia::viewer::app

namespace korvia::viewer::app {

// Both handlers keep a reference to the frame, so it must outlive its entries in the registry.
void RegisterTemplatesCommands(CommandRegistry& registry, FrameServices& frame) {
    registry.Add("templates", IsTemplateCommand, [&frame](std::uint16_t command) { return RouteTemplateCommand(frame, command); },
                 [&frame](std::uint16_t command) { return TemplateCommandState(frame, command); });
}

}  // namespace korvia::viewer::app
