#include <gtest/gtest.h>
TEST(StateTable, Placeholder) {}
