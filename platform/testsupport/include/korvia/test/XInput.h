// A person's input on the X server of $DISPLAY for window tests: keys, typed text, pointer moves,
// clicks, drags and wheel notches, sent by xdotool through the server's XTEST extension, so the
// program under test gets them as it gets a user's.
#pragma once

#include <QPoint>
#include <QRect>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "korvia/test/Tools.h"

namespace korvia::test {

class XInput {
public:
    enum Button { Left = 1, Middle = 2, Right = 3, WheelUp = 4, WheelDown = 5 };

    static bool Installed() { return HaveTool("xdotool"); }

    // Key names as xdotool takes them: "Return", "ctrl+w", "F3", "Down".
    static bool Key(const std::string& keys) { return Run("key --clearmodifiers " + keys); }
    // Characters typed one by one (no shell word splitting: tests pass their own plain texts).
    static bool Type(const std::string& text) { return BindLetters(text) && Run("type --delay 5 -- '" + text + "'"); }
    // (xdotool's --sync waits for the pointer to move: asked for where it already is, it waits
    // some 16 s before it gives up, so such a move is left out.)
    static bool MoveTo(QPoint at) { return Pointer() == at || Run("mousemove --sync " + Xy(at)); }
    // Where the pointer is now.
    static std::optional<QPoint> Pointer() {
        std::string shell;
        if (RunTool("xdotool getmouselocation --shell", &shell, false) != 0) return std::nullopt;
        const std::size_t x = shell.find("X="), y = shell.find("Y=");
        if (x == std::string::npos || y == std::string::npos) return std::nullopt;
        return QPoint(std::atoi(shell.c_str() + x + 2), std::atoi(shell.c_str() + y + 2));
    }
    // Gives the keyboard to the window under `at`: with no window manager on the server nothing
    // else does, and a toolkit takes no keys in a window that has not been given the focus.
    static bool FocusAt(QPoint at) {
        if (!MoveTo(at)) return false;
        std::string shell;
        if (RunTool("xdotool getmouselocation --shell", &shell, false) != 0) return false;
        const std::size_t w = shell.find("WINDOW=");
        if (w == std::string::npos) return false;
        return Run("windowfocus --sync " + std::to_string(std::strtoul(shell.c_str() + w + 7, nullptr, 10)));
    }
    // Waits for the visible window whose title matches `title` (a regular expression) and gives it
    // the keyboard, waiting until the server says it has it: a new dialog typed into at once, on a
    // busy machine, may not hold the focus yet, and its keys would go to the window behind it.
    static bool AwaitKeysIn(const std::string& title, int seconds = 20) {
        return RunTool("timeout " + std::to_string(seconds) + " xdotool search --sync --onlyvisible --name '" + title +
                       "' windowfocus --sync") == 0;
    }
    // The place on the screen of the visible window whose title matches `title` (a regular
    // expression), as X tells it: a window found by what changed on the screen may be one drawn in
    // part on a busy machine. Waits up to `seconds` for it to show; empty when none does.
    static QRect WindowBox(const std::string& title, int seconds = 0) {
        std::string search = "xdotool search " + std::string(seconds > 0 ? "--sync " : "") + "--onlyvisible --name '" +
                             title + "' getwindowgeometry --shell";
        if (seconds > 0) search = "timeout " + std::to_string(seconds) + " " + search;
        std::string shell;
        if (RunTool(search, &shell, false) != 0) return {};
        return Geometry(shell);
    }
    // The ids of the visible windows whose title matches `title` (a regular expression).
    static std::set<std::string> Shown(const std::string& title) {
        std::string ids;
        RunTool("xdotool search --onlyvisible --name '" + title + "'", &ids, false);
        std::istringstream lines(ids);
        std::set<std::string> shown;
        for (std::string line; std::getline(lines, line);)
            if (!line.empty()) shown.insert(line);
        return shown;
    }
    // A window titled `title` that X shows beside those `before` (Shown's, taken before the input
    // that opens it): its id once it shows, empty when none does within `seconds`. A picture of
    // the screen may be grabbed before a busy program has drawn it.
    static std::string NewWindow(const std::string& title, const std::set<std::string>& before, int seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            for (const std::string& id : Shown(title))
                if (!before.count(id)) return id;
            if (std::chrono::steady_clock::now() >= end) return {};
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    // The place of the window `id` (as xdotool search prints it).
    static QRect WindowBoxOf(const std::string& id) {
        std::string shell;
        if (RunTool("xdotool getwindowgeometry --shell " + id, &shell, false) != 0) return {};
        return Geometry(shell);
    }
    static QRect Geometry(std::string shell) {
        shell.insert(0, "\n");
        auto number = [&](const char* key) {
            const std::size_t at = shell.find(key);
            return at == std::string::npos ? -1 : std::atoi(shell.c_str() + at + std::string(key).size());
        };
        const QRect box(number("\nX="), number("\nY="), number("\nWIDTH="), number("\nHEIGHT="));
        return box.width() > 0 && box.height() > 0 ? box : QRect();
    }
    static bool Click(QPoint at, Button button = Left, int count = 1) {
        return MoveTo(at) && Run("click --repeat " + std::to_string(count) + " --delay 60 " + std::to_string(button));
    }
    // Pressed at `from`, moved to `to` in `steps` moves, released there.
    static bool Drag(QPoint from, QPoint to, Button button, int steps = 8) {
        std::string command = (Pointer() == from ? "" : "mousemove --sync " + Xy(from) + " ") + "mousedown " + std::to_string(button);
        QPoint last = from;
        for (int i = 1; i <= steps; ++i) {
            QPoint p = from + (to - from) * i / steps;
            if (p != last) command += " mousemove --sync " + Xy(p);
            last = p;
        }
        return Run(command + " mouseup " + std::to_string(button));
    }
    // `notches` wheel steps over `at`: positive turns towards the user (down), negative away.
    static bool Wheel(QPoint at, int notches, int delayMs = 30) {
        if (notches == 0) return true;
        const int button = notches > 0 ? WheelDown : WheelUp;
        return MoveTo(at) && Run("click --repeat " + std::to_string(notches > 0 ? notches : -notches) + " --delay " +
                                 std::to_string(delayMs) + " " + std::to_string(button));
    }

private:
    static std::string Xy(QPoint p) { return std::to_string(p.x()) + " " + std::to_string(p.y()); }
    static bool Run(const std::string& arguments) { return RunTool("xdotool " + arguments) == 0; }
    // Binds each letter of `text` that the server's keyboard map lacks to a spare key, for the
    // server's life. Left to itself xdotool binds such a letter to a scratch key only while it
    // sends it, and a program that reads the changed map a moment late (a busy machine) takes
    // the key as none: now and then a letter of a typed name went missing.
    static bool BindLetters(const std::string& text) {
        std::set<std::uint32_t> letters;
        for (std::size_t i = 0; i < text.size();) {
            const auto lead = static_cast<unsigned char>(text[i]);
            const int length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
            if (length > 1 && i + length <= text.size()) {
                std::uint32_t point = lead & (0x3F >> (length - 1));
                for (int k = 1; k < length; ++k) point = point << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
                letters.insert(point);
            }
            i += length;
        }
        if (letters.empty()) return true;
        std::string map;
        if (RunTool("xmodmap -pk", &map, false) != 0) return false;
        std::string binds;
        for (std::uint32_t point : letters) {
            // xmodmap shows Latin-1 keysyms as the code point, the others as 0x1000000 + it
            char shown[24], name[16];
            std::snprintf(shown, sizeof shown, point < 0x100 ? "0x%04x (" : "0x%x (", point < 0x100 ? point : point | 0x1000000u);
            std::snprintf(name, sizeof name, "U%04X", static_cast<unsigned>(point));
            if (map.find(shown) == std::string::npos) binds += std::string(" -e 'keycode any = ") + name + "'";
        }
        return binds.empty() || RunTool("xmodmap" + binds) == 0;
    }
};

}  // namespace korvia::test
