// The study information dialog without its widgets: the fifteen read-only texts of the image a
// view shows, and where the dialog opens (where the user last left it, for the program's run).
#pragma once

#include <array>
#include <optional>
#include <string>

namespace korvia::viewer {
class CImage;
}

namespace korvia::viewer::view::window {

// In the dialog's control order: patient name, ID, age, sex, history; study date, time,
// description, contrast, device, impression; referring, reading, performing physician,
// technologist.
struct StudyInfoTexts {
    static constexpr int kCount = 15;
    static const std::array<int, kCount> kControls;  // the dialog's control ids
    std::array<std::string, kCount> texts;
};
// Empty texts without an image; the image's header values are loaded first.
StudyInfoTexts ReadStudyInfo(CImage* image);
std::string JoinContrast(const std::string& first, const std::string& second);

// The remembered top-left corner, "%d,%d"; empty until the dialog was moved once.
std::string& RememberedStudyInfoPosition();
void RememberStudyInfoPosition(int x, int y);
struct Point {
    int x = 0, y = 0;
};
// Where the dialog of that size opens on a virtual screen of that size; none: centred.
std::optional<Point> StudyInfoPlacement(int screenWidth, int screenHeight, int dialogWidth, int dialogHeight);

}  // namespace korvia::viewer::view::window
