// Reading the CT phantom (CtPhantom.h) back from a picture of the screen: where its image lies,
// which slice is shown and which way round, and its grey levels beside a reference rendering of
// the file (dcm2pnm's, for the window the viewer should be using).
#pragma once

#include <QImage>
#include <QRect>

#include <algorithm>
#include <cmath>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "CtPhantom.h"
#include "korvia/test/Tools.h"

namespace korvia::test {

using studyindex::test::CtPhantom;

// How the image is turned on screen.
struct Orientation {
    bool mirrored = false;  // left and right swapped
    bool flipped = false;   // top and bottom swapped
    int turns = 0;          // then quarter turns clockwise (of a square image)
};

class PhantomScreen {
public:
    explicit PhantomScreen(const CtPhantom& phantom) : phantom_(phantom) {}

    // Finds the image inside `area` of the picture from the grey that its water body has there:
    // every row and every column of the image holds much of it. Its pixels are square, so where
    // the tile cuts the image at the right or the bottom, the longer side gives the size.
    bool Locate(const QImage& shot, const QRect& area, int bodyGrey) {
        const QRect a = area & shot.rect();
        auto body = [&](int x, int y) {
            const QRgb p = shot.pixel(x, y);
            return std::abs(qGray(p) - bodyGrey) <= 2 && std::abs(qRed(p) - qGreen(p)) <= 2 && std::abs(qGreen(p) - qBlue(p)) <= 2;
        };
        // the longest run of lines that each hold 20 body pixels or more
        auto run = [](const std::vector<int>& counts, int first, int& from, int& length) {
            length = 0;
            for (int i = 0, start = -1; i <= static_cast<int>(counts.size()); ++i) {
                const bool in = i < static_cast<int>(counts.size()) && counts[static_cast<std::size_t>(i)] >= 20;
                if (in && start < 0) start = i;
                if (!in && start >= 0) {
                    if (i - start > length) length = i - start, from = first + start;
                    start = -1;
                }
            }
        };
        std::vector<int> columns(static_cast<std::size_t>(a.width())), rows(static_cast<std::size_t>(a.height()));
        for (int y = a.top(); y <= a.bottom(); ++y)
            for (int x = a.left(); x <= a.right(); ++x)
                if (body(x, y)) ++columns[static_cast<std::size_t>(x - a.left())], ++rows[static_cast<std::size_t>(y - a.top())];
        int left = 0, width = 0, top = 0, height = 0;
        run(columns, a.left(), left, width);
        run(rows, a.top(), top, height);
        if (width < 40 || height < 40) return false;
        visible_ = QRect(left, top, width, height);
        const int size = std::max(width, height);
        rect_ = QRect(left, top, size, static_cast<int>(std::lround(size * static_cast<double>(phantom_.rows) / phantom_.columns)));
        return true;
    }
    const QRect& Rect() const { return rect_; }
    // The part of it that the tile shows.
    const QRect& Visible() const { return visible_; }

    // The screen point of a point of the image (fractions of its width and height).
    QPoint At(double u, double v, Orientation o = {}) const {
        if (o.mirrored) u = 1 - u;
        if (o.flipped) v = 1 - v;
        for (int t = 0; t < (o.turns % 4 + 4) % 4; ++t) {
            const double x = u;  // a clockwise turn takes the left edge to the top
            u = 1 - v;
            v = x;
        }
        return {rect_.left() + static_cast<int>(u * rect_.width()), rect_.top() + static_cast<int>(v * rect_.height())};
    }

    // The slice shown, read from the blocks of its number (each told from the body beside the
    // image's edge), or nullopt when they do not spell a slice of the series.
    std::optional<int> Slice(const QImage& shot, Orientation o = {}) const {
        auto grey = [&](double u, double v) { return Grey(shot, At(u, v, o)); };
        // beside the blocks at both edges and below them (the letters of the orientation may
        // stand at the middle of either edge): the grey seen most
        std::vector<int> sides = {grey(0.05, 0.40), grey(0.95, 0.40), grey(0.05, 0.56), grey(0.5, 0.56), grey(0.95, 0.56)};
        std::sort(sides.begin(), sides.end());
        return Decode(grey, sides[2]);
    }

    // The grey most often seen in the 7 x 7 pixels around `p`: the flat area's own, where a
    // stroke of the overlay's text crosses it.
    static int Grey(const QImage& shot, QPoint p) {
        int count[256] = {};
        for (int dy = -3; dy <= 3; ++dy)
            for (int dx = -3; dx <= 3; ++dx)
                if (shot.rect().contains(p + QPoint(dx, dy))) ++count[qGray(shot.pixel(p + QPoint(dx, dy)))];
        return static_cast<int>(std::max_element(count, count + 256) - count);
    }
    // The same from the one row of the screen through the blocks (`row` starts at the image's
    // left edge): cheap enough for a bench to read after every wheel notch.
    int CodeRowY(Orientation o = {}) const { return At(0, CtPhantom::kCodeRow, o).y(); }
    std::optional<int> SliceFromRow(const std::vector<int>& row, int bodyGrey, Orientation o = {}) const {
        return Decode([&](double u, double v) {
            (void)v;  // the row is the blocks' own
            const std::size_t x = static_cast<std::size_t>(std::max(0, At(u, v, o).x() - rect_.left()));
            return x < row.size() ? row[x] : -1;
        }, bodyGrey);
    }

    // The points where grey levels are compared: each wedge band's centre, the water body and
    // the disc of `slice`, all well inside flat areas.
    std::vector<std::pair<double, double>> Points(int slice) const {
        std::vector<std::pair<double, double>> p;
        for (int b = 0; b < 8; ++b) p.push_back({CtPhantom::BandColumn(b), CtPhantom::kBandRow});
        p.push_back({0.05, 0.4});
        p.push_back({0.5, 0.56});
        p.push_back({0.95, 0.56});
        p.push_back({phantom_.DiscColumn(slice) / phantom_.columns, phantom_.DiscRow() / phantom_.rows});
        return p;
    }

    // Where the screen's grey differs from the reference's by more than `tolerance` at those
    // points ("" when nowhere): the reference is the file rendered at full size, turned by `o`
    // on screen, and taken negative when `inverted`.
    std::string Mismatches(const QImage& shot, const QImage& reference, int slice, Orientation o = {},
                           bool inverted = false, int tolerance = 1) const {
        std::ostringstream out;
        for (auto [u, v] : Points(slice)) {
            if (!visible_.adjusted(3, 3, -3, -3).contains(At(u, v, o))) continue;  // cut off by the tile
            const int expected = qGray(reference.pixel(static_cast<int>(u * reference.width()), static_cast<int>(v * reference.height())));
            const int want = inverted ? 255 - expected : expected;
            const int seen = Grey(shot, At(u, v, o));
            if (std::abs(seen - want) > tolerance) out << " (" << u << "," << v << "): " << seen << " not " << want << ";";
        }
        return out.str();
    }

    // dcm2pnm's 8-bit rendering of `file` at the window `center`/`width`; null when it fails.
    static QImage Reference(const std::filesystem::path& file, int center, int width, const std::filesystem::path& out) {
        if (RunTool("dcm2pnm --quiet --write-raw-pnm --set-window " + std::to_string(center) + " " + std::to_string(width) +
                    " '" + file.string() + "' '" + out.string() + "'") != 0)
            return {};
        QImage image;
        image.load(QString::fromStdString(out.string()));
        return image;
    }

private:
    // `grey(u, v)`: the screen's grey at a point of the image; `body`: the water body's there.
    template <class Grey>
    std::optional<int> Decode(Grey grey, int body) const {
        int slice = 0;
        for (int b = 0; b < CtPhantom::kBits; ++b) {
            const int g = grey(CtPhantom::BitColumn(b), CtPhantom::kCodeRow);
            if (g < 0 || body < 0) return std::nullopt;
            if (std::abs(g - body) > 12) slice |= 1 << b;
        }
        if (slice >= phantom_.slices) return std::nullopt;
        return slice;
    }

    const CtPhantom& phantom_;
    QRect rect_, visible_;
};

}  // namespace korvia::test
