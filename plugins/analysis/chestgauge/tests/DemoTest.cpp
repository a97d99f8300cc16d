#include <gtest/gtest.h>

#include <cmath>

#include "ChestPhantom.h"
#include "ChestSearch.h"
#include "DemoModels.h"
#include "korvia/chestgauge/CTRSearch.h"

namespace korvia::chestgauge {
namespace {

// The demonstration models find heart and lungs on phantom radiographs that are not the one they
// were fitted on: another spacing, the chest elsewhere in the picture, MONOCHROME1 too.
TEST(DemoModels, FindHeartAndThoraxOnPhantomRadiographs) {
    static const std::map<int, std::string> documents = demo::MakeDemoModels();
    ASSERT_EQ(documents.size(), kModelIds.size());
    ChestSearchEngine engine({}, [](int id) -> std::optional<std::string> {
        auto it = documents.find(id);
        return it == documents.end() ? std::nullopt : std::optional<std::string>(it->second);
    });
    const demo::ChestPhantom phantom;
    struct Case {
        double spacing, width, height, centreX, centreY;
        bool monochrome1;
    } cases[] = {
        {0.5, 450, 430, 235, 225, false},
        {0.2, 420, 440, 200, 230, false},
        {0.35, 460, 420, 220, 205, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spacing);
        const int columns = static_cast<int>(c.width / c.spacing), rows = static_cast<int>(c.height / c.spacing);
        std::vector<std::uint16_t> pixels = phantom.Image(columns, rows, c.spacing, c.centreX, c.centreY);
        if (c.monochrome1)
            for (auto& v : pixels) v = static_cast<std::uint16_t>(4000 - v);
        double lines[12], ratio = 0, level = 0;
        ASSERT_EQ(engine.Search(columns, rows, 0, c.monochrome1 ? 0 : 1, c.spacing, pixels.data(), lines, &ratio, &level),
                  CTR_OK);
        EXPECT_NEAR(ratio, phantom.Ratio(), 0.02);
        // The widths as the viewer measures them: along the rows, in millimetres.
        const double heart = std::fabs(lines[2] - lines[0]) + std::fabs(lines[6] - lines[4]);
        const double thorax = std::fabs(lines[10] - lines[8]);
        EXPECT_NEAR(heart / thorax, phantom.Ratio(), 0.02);
        EXPECT_NEAR(thorax, phantom.ThoraxWidth(), 6.0);
        EXPECT_NEAR(std::fmin(lines[8], lines[10]), c.centreX + phantom.rightLung.cx - phantom.rightLung.rx, 6.0);
        EXPECT_LT(level, 0.1);
    }
}

}  // namespace
}  // namespace korvia::chestgauge
