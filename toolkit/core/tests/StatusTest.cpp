#include "dicora/dicora.h"

#include <gtest/gtest.h>

TEST(Status, placeholder) { EXPECT_STREQ(DK_Error_Message(DK_NORMAL_COMPLETION), "Normal Completion"); }
