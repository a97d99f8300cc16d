#include <gtest/gtest.h>
TEST(DiscFront, Builds) {}
