// Removes the pictures KeepPicture wrote during a test unless the test failed or
// KORVIA_KEEP_SCREEN asks for them (a skipped test is no failure): a test run that passes leaves
// none in the temporary folder.
// Pictures kept while an assertion's message is built belong to a failed test and stay.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "korvia/test/Screen.h"

namespace korvia::test {

class KeptPicturesListener : public ::testing::EmptyTestEventListener {
public:
    void OnTestEnd(const ::testing::TestInfo& info) override {
        const char* keep = std::getenv("KORVIA_KEEP_SCREEN");
        if (!info.result()->Failed() && !(keep && *keep))
            for (const std::string& path : KeptPicturePaths()) std::remove(path.c_str());
        KeptPicturePaths().clear();
    }
};

// once a program, however many of its units include this
inline const bool keptPicturesListened = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new KeptPicturesListener);
    return true;
}();

}  // namespace korvia::test
