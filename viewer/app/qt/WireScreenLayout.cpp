/*
 * Keeps one tool dialog that reads and changes the grids of the active series window.
 * UpdateFromActiveWindow carries the window's state into the two GridSide halves, on showing, on
 * hiding and when the active window or the selection changes. Preset buttons and Apply carry
 * values the other way, through ApplySeries for the pane grid and ApplyImages for the image
 * format. The command creates the dialog at its first use and from then on shows or hides that
 * same object.
 */
#include "WireScreenLayout.h"

#include <QDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMdiArea>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

#include "GridSpin.h"
#include "FrameCommands.h"
#include "FrameServices.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/contracts/Ids.h"
#include "korvia/viewer/kit/qt/ExceptionDialog.h"
#include "SavedPosition.h"
#include "korvia/viewer/prefs/OptionsSheet.h"
#include "korvia/viewer/prefs/ProfileSettings.h"
#include "korvia/viewer/view/ViewSelection.h"
#include "korvia/viewer/view/window/ScreenLayout.h"
#include "korvia/viewer/view/window/qt/SeriesWindowFrame.h"

namespace korvia::viewer::app {

namespace {

using ids::kScreenLayout;

using view::window::qt::SeriesWindowFrame;
namespace window = view::window;

// One side of the dialog: the nine presets, the custom rows and columns and their Apply.
struct GridSide {
    QGroupBox* box = nullptr;
    // Index i holds preset number i + 1, the numbering that Mark and the click handlers use.
    std::array<QPushButton*, 9> presets{};
    GridSpin* rows = nullptr;
    GridSpin* columns = nullptr;
    QPushButton* apply = nullptr;

    // Must run once before the other methods, which use the widgets without a null test. The
    // widgets are made without a parent; the layouts hand them to box, and box goes to the dialog
    // when it is added there.
    void Build(const char* title, const char* name) {
        box = new QGroupBox(title);
        box->setObjectName(name);
        auto* grid = new QGridLayout;
        for (std::size_t i = 0; i < presets.size(); ++i) {
            const auto [r, c] = window::kGridPresets[i];
            auto* button = new QPushButton(QString("%1 x %2").arg(r).arg(c));
            button->setCheckable(true);
            // Push buttons in a QDialog are auto-default unless told otherwise, and Enter in a
            // number field would then press one of them.
            button->setAutoDefault(false);
            presets[i] = button;
            // Fills a grid three wide in row order: preset 6 has i = 5 and lands in row 1, column
            // 2.
            grid->addWidget(button, static_cast<int>(i) / 3, static_cast<int>(i) % 3);
        }
        auto* custom = new QGroupBox("Custom");
        auto* form = new QGridLayout(custom);
        rows = new GridSpin(window::kPaneRows);
        columns = new GridSpin(window::kPaneColumns);
        rows->setObjectName("rows");
        columns->setObjectName("columns");
        apply = new QPushButton("Apply");
        apply->setAutoDefault(false);
        form->addWidget(new QLabel("Rows"), 0, 0);
        form->addWidget(new QLabel("Columns"), 0, 1);
        form->addWidget(rows, 1, 0);
        form->addWidget(columns, 1, 1);
        form->addWidget(apply, 1, 2);
        auto* column = new QVBoxLayout(box);
        column->addLayout(grid);
        column->addWidget(custom);
    }
    void Show(int r, int c, int preset) {
        rows->setValue(r);
        columns->setValue(c);
        Mark(preset);
    }
    // Sets all nine, as the buttons are checkable on their own and not an exclusive group.
    // Clicking the preset already marked unticks it, and the Show that follows ticks it again. A
    // preset of 0 matches no button and clears them all.
    void Mark(int preset) {
        for (std::size_t i = 0; i < presets.size(); ++i) presets[i]->setChecked(static_cast<int>(i) + 1 == preset);
    }
};

// Modeless, so the active window can change or go away while it is up; the methods ask for the
// window afresh instead of keeping a pointer.
class ScreenLayoutDialog : public QDialog {
public:
    explicit ScreenLayoutDialog(FrameServices& frame) : QDialog(&frame.DialogParent(), Qt::Tool), frame_(frame) {
        setObjectName("ScreenLayout");
        setWindowTitle("Screen Layout");
        series_.Build("Series", "series");
        images_.Build("Images", "images");
        auto* sides = new QHBoxLayout;
        sides->addWidget(series_.box);
        sides->addWidget(images_.box);
        auto* ok = new QPushButton("OK");
        ok->setAutoDefault(false);
        auto* buttons = new QHBoxLayout;
        buttons->addStretch();
        buttons->addWidget(ok);
        auto* layout = new QVBoxLayout(this);
        layout->addLayout(sides);
        layout->addLayout(buttons);
        for (std::size_t i = 0; i < series_.presets.size(); ++i) {
            const int preset = static_cast<int>(i) + 1;
            connect(series_.presets[i], &QPushButton::clicked, this, [this, preset] { OnSeriesPreset(preset); });
            connect(images_.presets[i], &QPushButton::clicked, this, [this, preset] { OnImagePreset(preset); });
        }
        connect(series_.apply, &QPushButton::clicked, this, [this] { OnApplySeries(); });
        connect(images_.apply, &QPushButton::clicked, this, [this] { OnApplyImages(); });
        connect(ok, &QPushButton::clicked, this, &QWidget::hide);
        // the active window and its selection shown while the control is up
        if (auto* mdi = frame.DialogParent().findChild<QMdiArea*>())
            connect(mdi, &QMdiArea::subWindowActivated, this, [this] { UpdateFromActiveWindow(); });
        // The hook may already have a user, so the earlier function is kept and called first;
        // plain assignment would cut it off. The new function stays installed after the dialog is
        // gone, and the QPointer, null by then, keeps it from touching a deleted object.
        view::SelectionHooks& hooks = view::Selection();
        auto before = hooks.activeWindowChanged;
        QPointer<ScreenLayoutDialog> guard(this);
        hooks.activeWindowChanged = [before, guard] {
            if (before) before();
            if (guard) guard->UpdateFromActiveWindow();
        };
        adjustSize();
        UpdateFromActiveWindow();
    }

    // With no active series window the last values stay on show.
    void UpdateFromActiveWindow() {
        SeriesWindowFrame* window = Active();
        if (!window) return;
        window::ScreenLayoutState state;
        window::ReadScreenLayout(&window->Model(), state);
        series_.Show(state.seriesRows, state.seriesColumns, state.seriesPreset);
        images_.Show(state.imageRows, state.imageColumns, state.imagePreset);
    }

protected:
    void showEvent(QShowEvent* event) override {
        UpdateFromActiveWindow();
        QDialog::showEvent(event);
        // The saved position is applied at the first showing; later ones keep the place where the
        // user left the dialog.
        if (placed_) return;
        placed_ = true;
        PlaceAtSavedPosition(*this, frame_.DialogParent(), Position());
    }
    // Puts the window's own grid back in place of numbers that were typed but not applied.
    void hideEvent(QHideEvent* event) override {
        UpdateFromActiveWindow();
        QDialog::hideEvent(event);
    }
    void moveEvent(QMoveEvent* event) override {
        QDialog::moveEvent(event);
        // Moves before the first placement are ignored, as they would overwrite the saved position
        // before it has been used.
        if (isVisible() && placed_) Position() = SavedPositionOf(*this);
    }
    // QDialog sends both Escape and the title bar's close through reject, so they end in the same
    // plain hide as OK and the object stays for the next command.
    void reject() override { hide(); }

private:
    // A reference into the current profile settings, so the assignment in moveEvent changes the
    // setting itself.
    static std::string& Position() { return prefs::TheProfileSettings().current.screenLayoutPos; }
    SeriesWindowFrame* Active() const { return dynamic_cast<SeriesWindowFrame*>(frame_.GetActiveSeriesWindow()); }
    // A typed grid within the limits, the user told when it was not.
    window::TypedGrid Typed(GridSide& side) {
        // Takes in text still being typed, which value() might not reflect yet.
        side.rows->interpretText();
        side.columns->interpretText();
        const window::TypedGrid grid = window::CorrectGrid(side.rows->value(), side.columns->value());
        if (grid.corrected) {
            // The fields show the corrected numbers before the message opens, and the caller then
            // applies the same numbers.
            side.rows->setValue(grid.rows);
            side.columns->setValue(grid.columns);
            QMessageBox::information(this, "Korvia", QString::fromStdString(ViewerText(window::kTextLayoutOutOfRange)));
        }
        return grid;
    }
    void ApplySeries(int rows, int columns) {
        SeriesWindowFrame* window = Active();
        if (!window) return;
        window::ApplySeriesGrid(&window->Model(), rows, columns, [](const KorviaException& e, const std::string& where) {
            kit::qt::ShowExceptionDialog(e, where, kit::qt::kIconError);
        });
        // A new series grid changes the panes themselves, so they are laid out before the repaint;
        // ApplyImages changes what is drawn inside them and needs the repaint alone.
        window->LayOutPanes();
        window->Repaint();
    }
    void ApplyImages(int rows, int columns, bool fromPreset) {
        SeriesWindowFrame* window = Active();
        if (!window) return;
        window::ApplyImageFormat(&window->Model(), rows, columns, fromPreset);
        window->Repaint();
    }
    void OnSeriesPreset(int preset) {
        // Preset numbers start at 1 and the table at 0, so preset 5 reads entry 4.
        const auto [rows, columns] = window::kGridPresets[static_cast<std::size_t>(preset - 1)];
        series_.Show(rows, columns, preset);
        ApplySeries(rows, columns);
    }
    void OnApplySeries() {
        const window::TypedGrid grid = Typed(series_);
        ApplySeries(grid.rows, grid.columns);
    }
    void OnImagePreset(int preset) {
        const auto [rows, columns] = window::kGridPresets[static_cast<std::size_t>(preset - 1)];
        images_.Show(rows, columns, preset);
        ApplyImages(rows, columns, true);
    }
    void OnApplyImages() {
        const window::TypedGrid grid = Typed(images_);
        ApplyImages(grid.rows, grid.columns, false);
    }

    FrameServices& frame_;
    GridSide series_, images_;
    bool placed_ = false;
};

// Returns the pointer by reference, so that creation and the destroyed handler change the same
// variable.
ScreenLayoutDialog*& TheScreenLayout() {
    static ScreenLayoutDialog* dialog = nullptr;
    return dialog;
}

}  // namespace

static bool IsScreenLayoutCommand(std::uint16_t command) { return command == kScreenLayout; }

static bool RouteScreenLayoutCommand(FrameServices& frame, std::uint16_t command) {
    if (!IsScreenLayoutCommand(command)) return false;
    ScreenLayoutDialog*& dialog = TheScreenLayout();
    if (!dialog) {
        dialog = new ScreenLayoutDialog(frame);
        // The frame's dialog parent owns the dialog and may delete it; clearing the pointer makes
        // the next command build a new one instead of using a dead object.
        QObject::connect(dialog, &QObject::destroyed, [] { TheScreenLayout() = nullptr; });
    }
    dialog->setVisible(!dialog->isVisible());
    if (dialog->isVisible()) dialog->raise();
    return true;
}

static std::optional<CommandState> ScreenLayoutCommandState(FrameServices&, std::uint16_t command) {
    if (!IsScreenLayoutCommand(command)) return std::nullopt;
    // Asking for the state does not create the dialog; before its first use the command is enabled
    // and unchecked.
    ScreenLayoutDialog* dialog = TheScreenLayout();
    return CommandState{true, dialog && dialog->isVisible()};
}

void RegisterScreenLayoutCommands(CommandRegistry& registry, FrameServices& frame) {
    registry.Add("screen layout", IsScreenLayoutCommand, [&frame](std::uint16_t command) { return RouteScreenLayoutCommand(frame, command); },
                 [&frame](std::uint16_t command) { return ScreenLayoutCommandState(frame, command); });
}

}  // namespace korvia::viewer::app
