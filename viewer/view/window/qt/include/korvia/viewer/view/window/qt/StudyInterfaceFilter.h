// The site's HIS/RIS library sees the program's input before the program does: every key and
// mouse message of the program's widgets is offered to the library's message filter, and a
// message the library takes (an answer above 0) goes no further. Keys typed into a password field
// are never offered, so a password does not leave the login or lock dialog.
#pragma once

#include <QObject>
#include <cstdint>

#include "korvia/viewer/view/window/StudyInterfaceLibrary.h"

class QEvent;

namespace korvia::viewer::view::window::qt {

class StudyInterfaceFilter : public QObject {
public:
    // Not owned; the library must outlive the filter. Installed on the application.
    explicit StudyInterfaceFilter(LoadedStudyInterface& library, QObject* parent = nullptr);
    ~StudyInterfaceFilter() override;

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // One input event is offered once, however many widgets it passes on its way.
    struct Seen {
        int kind = 0;
        std::uint64_t time = 0;
        int what = 0;
        int x = 0, y = 0;
        bool taken = false;
        bool operator==(const Seen& o) const {
            return kind == o.kind && time == o.time && what == o.what && x == o.x && y == o.y;
        }
    };
    bool Offer(KVSTUDYMSG message);

    LoadedStudyInterface& library_;
    Seen last_;
};

}  // namespace korvia::viewer::view::window::qt
