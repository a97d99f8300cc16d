/*
 * Prints seven copies of a synthetic gradient slice through the page painter into a PDF, turns the
 * PDF into PNG files with an external tool and measures the grey levels where images should and
 * should not be. The slice comes from a fake in-memory source, so no stored study is needed.
 * Judging the rendered pages, and not only the painter's return value, shows that the pixels
 * reached the paper.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPrinter>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>

#include "korvia/dsx/FakeDSXSource.h"
#include "korvia/test/Tools.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/ImageAttributes.h"
#include "korvia/viewer/SeriesNode.h"
#include "korvia/viewer/app/qt/PagePainter.h"

namespace fs = std::filesystem;
using namespace korvia;

namespace {

// Takes ints so that the tag table below can use plain literals; the casts narrow them to the
// 16-bit halves of a tag.
DSXTag PageTag(int g, int e) { return DSXMakeTag(static_cast<std::uint16_t>(g), static_cast<std::uint16_t>(e)); }

// A 64 x 64 slice whose values run from black at the left to white at the right.
struct GradientImage {
    // Declaration order matters: the factory refers to the source, and the image and attributes
    // hold pointers into members above them. Members are destroyed in reverse, so the users go
    // first.
    dsx::FakeDSXSource source;
    dsx::FakeDSXFactory factory{source};
    std::unique_ptr<viewer::CImage> image;
    viewer::CSeriesSettings settings{nullptr};
    std::unique_ptr<viewer::CImageAttributes> attributes;
    GradientImage() {
        dsx::FakeDSXHeader& h = source.AddImage("1.2", "1.2.1", "1.2.1.1", "CT");
        // Unsigned 12-bit values in 16-bit words, with a window of centre 1024 and width 2048,
        // which spans about 0 to 2047 and so covers the whole gradient.
        for (auto [g, e, v] : std::initializer_list<std::tuple<int, int, const char*>>{
                 {0x28, 0x10, "64"}, {0x28, 0x11, "64"}, {0x28, 0x100, "16"}, {0x28, 0x101, "12"}, {0x28, 0x102, "11"},
                 {0x28, 0x103, "0"}, {0x28, 0x4, "MONOCHROME2"}, {0x28, 0x2, "1"}, {0x28, 0x1052, "0"},
                 {0x28, 0x1053, "1"}, {0x28, 0x1050, "1024"}, {0x28, 0x1051, "2048"}})
            h.SetText(PageTag(g, e), v);
        std::vector<unsigned char> bytes(64 * 64 * 2);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                // Column 63 gives 63 * 32 = 2016, just under the top of the window.
                const auto v = static_cast<std::uint16_t>(x * 32);
                std::memcpy(&bytes[static_cast<std::size_t>(2 * (y * 64 + x))], &v, 2);
            }
        source.SetPixels("1.2.1.1", bytes);
        image = std::make_unique<viewer::CImage>("1.2.1.1", source.FindImage("1.2", "1.2.1.1")->header.get(), 0, &factory);
        image->LoadAttributes();
        attributes = std::make_unique<viewer::CImageAttributes>(&settings);
    }
};

// Counts the distinct grey levels in the box, edges included. Every second row is enough because
// the gradient runs along x, but no column is skipped.
int Greys(const QImage& page, const QRect& box) {
    std::set<int> greys;
    for (int y = box.top(); y <= box.bottom(); y += 2)
        for (int x = box.left(); x <= box.right(); ++x) greys.insert(qGray(page.pixel(x, y)));
    return static_cast<int>(greys.size());
}

}  // namespace

// Seven marked images on the 2 x 2 grid, printed to a PDF file: two pages, read back by
// another program; the second page has three images and an empty (white) fourth cell.
TEST(PagePainter, SevenImagesOnTwoByTwoArePrintedOnTwoPdfPages) {
    if (!korvia::test::HaveTool("pdftoppm")) GTEST_SKIP() << "pdftoppm is not installed";
    // Qt reads the platform name when the application object is constructed, so this must come
    // first; it lets the test run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // QGuiApplication keeps a reference to argc and uses argv, so both must outlive it.
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    GradientImage g;
    const fs::path dir = fs::temp_directory_path() / ("korvia-pages-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString((dir / "marked.pdf").string()));
    printer.setResolution(600);
    // The seven entries share one image, which makes every filled cell look alike: four on the
    // first page, three on the second.
    std::vector<viewer::app::qt::PageItem> items(7, {g.image.get(), &g.settings, g.attributes.get(), 400, 300});
    int printed = 0;
    ASSERT_TRUE(viewer::app::qt::PaintPages(printer, items, viewer::app::PageGrid(2, 2),
                                             [&](const viewer::app::qt::PageItem&) { ++printed; }));
    EXPECT_EQ(printed, 7);
    ASSERT_EQ(korvia::test::RunTool("pdftoppm -r 30 -png " + (dir / "marked.pdf").string() + " " + (dir / "page").string()), 0);
    std::vector<fs::path> pages;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".png") pages.push_back(e.path());
    // Directory iteration has no defined order; sorting by name puts page 2 at index 1.
    std::sort(pages.begin(), pages.end());
    ASSERT_EQ(pages.size(), 2u);
    QImage second;
    ASSERT_TRUE(second.load(QString::fromStdString(pages[1].string())));
    const int w = second.width(), h = second.height();
    // Each box is the middle half of its cell, away from borders and margins: the first cell spans
    // 0 to w/2, its box w/8 to 3w/8.
    const QRect quarters[] = {{w / 8, h / 8, w / 4, h / 4}, {w * 5 / 8, h / 8, w / 4, h / 4}, {w / 8, h * 5 / 8, w / 4, h / 4},
                              {w * 5 / 8, h * 5 / 8, w / 4, h / 4}};
    for (int k = 0; k < 3; ++k) EXPECT_GT(Greys(second, quarters[k]), 6) << "cell " << k << " shows no gradient";
    EXPECT_LE(Greys(second, quarters[3]), 2) << "the fourth cell of the last page is not empty";
    // A low grey count alone would also accept a cell filled with flat black, so the centre must
    // be near white too.
    EXPECT_GT(qGray(second.pixel(quarters[3].center())), 240);
    fs::remove_all(dir);
}
