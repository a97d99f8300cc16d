/*
 * Drives the volume loading model tick by tick, with no dialog, and checks the bar position, the
 * erase flag, the done flag and the pulsing cube size. The order of calls matters, because each
 * tick also advances the shared pulse recorded in sizes.
 */
#include "korvia/volume/VolumeLoadModel.h"

#include <gtest/gtest.h>

#include <vector>

// One test: the pulse is shared by every model of the process, as the dialogs share it.
TEST(VolumeLoadModel, FollowsProgressPulsesAndContinuesAcrossDialogs) {
    std::atomic<double> progress{37.9};
    CVolumeLoadModel model;
    model.m_progress = &progress;
    std::vector<int> sizes;
    auto tick = [&](CVolumeLoadModel& m) {
        CVolumeLoadModel::Tick r = m.OnTimer();
        sizes.push_back(CVolumeLoadModel::CubeSize());
        return r;
    };
    CVolumeLoadModel::Tick t = tick(model);
    EXPECT_FALSE(t.erasePrevious);  // nothing drawn yet
    EXPECT_EQ(t.barMaximum, 100);
    EXPECT_EQ(t.barPosition, 37);
    EXPECT_EQ(t.colour, 0x00010305u);
    EXPECT_TRUE(tick(model).erasePrevious);
    model.OnPaint();
    EXPECT_FALSE(tick(model).erasePrevious);

    progress = -3.0;
    EXPECT_EQ(tick(model).barPosition, 0);
    // Full progress alone does not finish: done also needs m_closeWhenDone to be set.
    progress = 100.0;
    model.m_closeWhenDone = 0;
    EXPECT_FALSE(tick(model).done);
    model.m_closeWhenDone = 1;
    EXPECT_TRUE(tick(model).done);

    // 98, 96, ... 40, 42, ... 100, 98, 98, 96: 61 ticks a cycle; a second model goes on.
    CVolumeLoadModel second;
    for (int i = 0; i < 120; ++i) {
        tick(second);
    }
    // The first model made six ticks, so sizes[6] onwards comes from the second; the indices below
    // hold only if it did not restart the pulse.
    const std::vector<int> start(sizes.begin(), sizes.begin() + 4);
    EXPECT_EQ(start, (std::vector<int>{98, 96, 94, 92}));
    EXPECT_EQ(sizes[29], 40);
    EXPECT_EQ(sizes[59], 100);
    EXPECT_EQ(sizes[60], 98);
    EXPECT_EQ(sizes[61], 98);
    EXPECT_EQ(sizes[62], 96);
    EXPECT_EQ(CVolumeLoadModel::CubeRect(100), (CkvRect{15, 5, 95, 95}));
    EXPECT_EQ(CVolumeLoadModel::CubeRect(40), (CkvRect{45, 35, 65, 65}));
}
