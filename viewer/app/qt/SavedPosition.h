// A modeless dialog of the frame put where the user last moved it (a profile text "x,y"), when
// that still fits the frame's screen, else in the screen's middle.
#pragma once

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <optional>
#include <string>

#include "korvia/viewer/prefs/OptionsSheet.h"

namespace korvia::viewer::app {

inline void PlaceAtSavedPosition(QWidget& dialog, const QWidget& frame, const std::string& saved) {
    const QScreen* screen = frame.screen() ? frame.screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->geometry() : QRect();
    const std::optional<prefs::Point> at =
        prefs::StoredPosition(saved, dialog.frameGeometry().width(), dialog.frameGeometry().height(), area.width(), area.height());
    if (at) dialog.move(at->x, at->y);
    else if (!area.isEmpty()) dialog.move(area.center() - dialog.rect().center());
}

// The text a move of `dialog` leaves in the profile.
inline std::string SavedPositionOf(const QWidget& dialog) {
    return prefs::FormatPosition({dialog.frameGeometry().x(), dialog.frameGeometry().y()});
}

}  // namespace korvia::viewer::app
