// Looking at an X screen from a test: pictures of the whole screen of $DISPLAY (taken in the test's
// own process, or by an outside grab program), waiting for what they show, and the pixel
// measures the window tests share. Needs Qt's Gui module in the test program.
#pragma once

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QScreen>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "korvia/test/Tools.h"

namespace korvia::test {

// Waits for `ready` up to `limit`, looking again after `pause`: for what has no event a test can
// await (a window drawn, a socket listening, a file written by another process).
template <class F>
bool Eventually(F ready, std::chrono::milliseconds limit, std::chrono::milliseconds pause = std::chrono::milliseconds(100)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (ready()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(pause);
    }
}
template <class F>
bool Eventually(F ready, int seconds) {
    return Eventually(ready, std::chrono::milliseconds(seconds * 1000), std::chrono::milliseconds(200));
}

// Pictures of the primary screen of $DISPLAY taken in this process: the Qt application it needs
// is made on first use, so DISPLAY must name the server by then.
class Screen {
public:
    QImage Grab() {
        if (!app_) {
            static int argc = 1;
            static char name[] = "korvia-test-screen";
            static char* argv[] = {name, nullptr};
            app_ = std::make_unique<QGuiApplication>(argc, argv);
        }
        QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen) return {};
        return screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    }

private:
    std::unique_ptr<QGuiApplication> app_;
};

// A picture taken by the outside program `grab` (korvia-test-grab) into `png`; null when none.
inline QImage GrabWith(const std::string& grab, const std::filesystem::path& png) {
    QImage shot;
    if (RunTool(grab + " " + png.string()) != 0 || !shot.load(QString::fromStdString(png.string()))) return {};
    return shot;
}

// The pixels of `area` (clipped to the picture) that `match` takes.
template <class Match>
int CountIn(const QImage& shot, const QRect& area, Match&& match) {
    int n = 0;
    for (int y = std::max(0, area.top()); y <= std::min(shot.height() - 1, area.bottom()); ++y)
        for (int x = std::max(0, area.left()); x <= std::min(shot.width() - 1, area.right()); ++x)
            if (match(shot.pixel(x, y))) ++n;
    return n;
}

// Distinct colours in a band of the picture (every second column).
inline int Colours(const QImage& image, const QRect& band) {
    std::set<QRgb> seen;
    for (int y = band.top(); y <= band.bottom(); ++y)
        for (int x = band.left(); x <= band.right(); x += 2) seen.insert(image.pixel(x, y));
    return static_cast<int>(seen.size());
}

// The bounding box of what is brighter than the black root window (every second pixel).
inline QRect Drawn(const QImage& image, int threshold = 16) {
    QRect box;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            if (qGray(image.pixel(x, y)) > threshold) box |= QRect(x, y, 1, 1);
    return box;
}

// Columns of the band that hold an ink pixel: the words and marks of drawn buttons, black or
// the grey of a button whose command is disabled.
inline int InkColumns(const QImage& image, const QRect& band) {
    int columns = 0;
    for (int x = band.left(); x <= band.right(); ++x)
        for (int y = band.top(); y <= band.bottom(); ++y)
            if (qGray(image.pixel(x, y)) < 180) {
                ++columns;
                break;
            }
    return columns;
}

// Pixels of `region` that differ between two pictures of the same size.
inline int Changed(const QImage& a, const QImage& b, const QRect& region) {
    int n = 0;
    const QRect r = region & a.rect() & b.rect();
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}

// The bounding box of the pixels that differ between two pictures of the same size (every
// second pixel): what a click opened, such as a menu.
inline QRect ChangedBox(const QImage& before, const QImage& after) {
    QRect box;
    const QRect r = before.rect() & after.rect();
    for (int y = r.top(); y <= r.bottom(); y += 2)
        for (int x = r.left(); x <= r.right(); x += 2)
            if (before.pixel(x, y) != after.pixel(x, y)) box |= QRect(x, y, 2, 2);
    return box;
}

// The pictures KeepPicture has written while the current test runs (see KeptPictures.h).
inline std::vector<std::string>& KeptPicturePaths() {
    static std::vector<std::string> paths;
    return paths;
}

// Keeps a picture where a person can look at it after a failed run (or with KORVIA_KEEP_SCREEN):
// a test program that includes KeptPictures.h removes those of a test that passed.
// Where KeepPicture keeps the picture `name`: for a failure's message.
inline std::string KeptPicturePath(const std::string& name) { return (std::filesystem::temp_directory_path() / name).string(); }
inline void KeepPicture(const QImage& image, const std::string& name) {
    if (image.isNull()) return;
    const std::string path = KeptPicturePath(name);
    if (image.save(QString::fromStdString(path), "PNG")) KeptPicturePaths().push_back(path);
}

// The words tesseract (Debian's tesseract-ocr) reads in `area` of a picture, with their boxes on
// the screen: for finding a menu entry or a button by its text, and for reading a value that a
// program shows. The area is enlarged first (three times where it is small), and taken negative
// when `lightOnDark` (the overlay text on images), which reads far better at a screen's small
// font sizes. tesseract runs on one thread: its threads only wait for each other on a busy machine.
struct Word {
    std::string text;
    QRect box;
    int line = 0;  // words of one line of text share it
};
inline bool CanReadText() { return HaveTool("tesseract"); }
// `threshold` (0 to 255, -1 none) turns the enlarged picture into black and white first: for
// dark text on a shaded background. `oneLine`: the area is one line of text (a label), not
// words scattered over a window.
inline std::vector<Word> ReadWords(const QImage& shot, const QRect& area, const std::filesystem::path& work,
                                   bool lightOnDark = false, int threshold = -1, bool oneLine = false) {
    const QRect a = area & shot.rect();
    const int scale = a.width() * a.height() > 300000 ? 2 : 3;
    QImage part = shot.copy(a).convertToFormat(QImage::Format_Grayscale8).scaled(a.size() * scale, Qt::IgnoreAspectRatio,
                                                                                 Qt::SmoothTransformation);
    if (lightOnDark) part.invertPixels();
    if (threshold >= 0)
        for (int y = 0; y < part.height(); ++y) {
            uchar* line = part.scanLine(y);
            for (int x = 0; x < part.width(); ++x) line[x] = line[x] > threshold ? 255 : 0;
        }
    // a margin of the background's shade: tesseract misses text that touches the picture's edge
    constexpr int kMargin = 16;
    QImage padded(part.width() + 2 * kMargin, part.height() + 2 * kMargin, QImage::Format_Grayscale8);
    padded.fill(part.isNull() ? 255 : qGray(part.pixel(0, 0)));
    for (int y = 0; y < part.height(); ++y)
        std::copy(part.constScanLine(y), part.constScanLine(y) + part.width(), padded.scanLine(y + kMargin) + kMargin);
    part = padded;
    // A test reads the same picture again while it waits for a change (a menu that has not opened
    // yet, a bar read at each step): what tesseract read in it once stands.
    std::size_t key = std::hash<int>()(part.width() * 2 + oneLine) ^ std::hash<int>()(part.height()) << 1;
    for (int y = 0; y < part.height(); ++y)
        key = key * 1000003 ^ std::hash<std::string_view>()(
                                  std::string_view(reinterpret_cast<const char*>(part.constScanLine(y)), part.width()));
    static std::unordered_map<std::size_t, std::string> read;
    std::string tsv;
    if (auto known = read.find(key); known != read.end()) {
        tsv = known->second;
    } else {
        const std::filesystem::path png = work / "ocr.png";
        if (!part.save(QString::fromStdString(png.string()), "PNG")) return {};
        if (RunTool("OMP_THREAD_LIMIT=1 tesseract '" + png.string() + "' - --psm " + (oneLine ? "7" : "11") + " tsv", &tsv, false) != 0)
            return {};
        read.emplace(key, tsv);
    }
    std::vector<Word> words;
    std::istringstream lines(tsv);
    std::string line;
    while (std::getline(lines, line)) {
        // level page block paragraph line word left top width height confidence text
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
        if (f.size() < 12 || f[0] != "5" || f[11].find_first_not_of(' ') == std::string::npos) continue;
        const int left = std::atoi(f[6].c_str()) - kMargin, top = std::atoi(f[7].c_str()) - kMargin;
        const int width = std::atoi(f[8].c_str()), height = std::atoi(f[9].c_str());
        const int line = std::atoi(f[2].c_str()) * 10000 + std::atoi(f[3].c_str()) * 100 + std::atoi(f[4].c_str());
        words.push_back({f[11], QRect(a.left() + left / scale, a.top() + top / scale, std::max(1, width / scale),
                                      std::max(1, height / scale)), line});
    }
    return words;
}
// The box of the words of the first line among `words` that holds `text` (which may be more
// than one word): from the first of its words to the last.
inline std::optional<QRect> FindIn(const std::vector<Word>& words, const std::string& text) {
    for (std::size_t first = 0; first < words.size();) {
        std::size_t end = first;
        std::string line;
        std::vector<std::pair<std::size_t, std::size_t>> spans;  // each word's place in the line
        for (; end < words.size() && words[end].line == words[first].line; ++end) {
            if (!line.empty()) line += ' ';
            spans.push_back({line.size(), line.size() + words[end].text.size()});
            line += words[end].text;
        }
        if (std::size_t at = line.find(text); at != std::string::npos) {
            QRect box;
            for (std::size_t i = 0; i < spans.size(); ++i)
                if (spans[i].second > at && spans[i].first < at + text.size()) box |= words[first + i].box;
            return box;
        }
        first = end;
    }
    return std::nullopt;
}
// The same for the words read in `area`: read as it is, and where that finds nothing, in black
// and white.
inline std::optional<QRect> FindWord(const QImage& shot, const QRect& area, const std::string& text,
                                     const std::filesystem::path& work, bool lightOnDark = false, int threshold = -1) {
    if (std::optional<QRect> box = FindIn(ReadWords(shot, area, work, lightOnDark, threshold), text)) return box;
    if (threshold < 0) return FindWord(shot, area, text, work, lightOnDark, 90);
    return std::nullopt;
}

}  // namespace korvia::test
