// Starting the test peer program from a test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvia/platform/Process.h"

namespace korvia::test {

inline platform::Process StartPeer(std::vector<std::string> args) {
    args.insert(args.begin(), "platform-test-peer");
    platform::StartOptions options;
    options.arguments = std::move(args);
    std::error_code error;
    auto process = platform::Process::Start(options, &error);
    if (!process) throw std::runtime_error("cannot start the test peer: " + error.message());
    return std::move(*process);
}

}  // namespace korvia::test
