#include <gtest/gtest.h>

#include <cstddef>

#include "korvia/platform/LateLibrary.h"

using korvia::platform::LateLibrary;

TEST(LateLibrary, FindsACallOrSaysWhichLibraryOrCallIsMissing) {
    LateLibrary libc("libc.so.6");
    std::size_t (*length)(const char*) = nullptr;
    ASSERT_TRUE(libc.Find("strlen", length));
    EXPECT_EQ(length("four"), 4u);
    EXPECT_EQ(libc.Error(), "");

    void (*none)() = nullptr;
    EXPECT_FALSE(libc.Find("korvia_no_such_call", none));
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(libc.Error(), "libc.so.6 lacks korvia_no_such_call");

    LateLibrary missing("libkorvia-no-such-library.so.1");
    EXPECT_FALSE(missing.Find("strlen", length));
    EXPECT_EQ(missing.Error().rfind("cannot load libkorvia-no-such-library.so.1: ", 0), 0u) << missing.Error();
}
