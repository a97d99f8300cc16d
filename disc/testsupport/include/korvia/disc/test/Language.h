// A disc library's texts in the user's language: a table of `module` for 1031 in an install folder
// of its own and the Language setting at 1031. A library reads its table once per process, so
// `texts` runs in a child, where it says whether the texts it looked up came out right.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "korvia/platform/KeyStore.h"
#include "korvia/test/TempRoot.h"

namespace korvia::disc::test {

// `table`: the German table's lines after its heading, as "<id>\t<text>\n".
template <class Texts>
void ExpectTheTableOfTheUsersLanguage(const std::string& module, const std::string& table, Texts texts) {
    korvia::test::TempRoot root;
    const std::filesystem::path install = root.path() / "install";
    std::filesystem::create_directories(install / "share/korvia/resources/1031");
    std::ofstream(install / "share/korvia/resources/1031" / (module + ".txt")) << "# German\n" << table;
    auto key = platform::RegistryKey::Create(platform::Hive::LocalMachine, "Software\\Korvia Medical\\Korvia\\Settings");
    ASSERT_TRUE(key);
    key->SetDword("Language", 1031);
    EXPECT_EXIT(
        {
            ::setenv("KORVIA_INSTALL_DIR", install.c_str(), 1);
            std::exit(texts() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << module;
}

}  // namespace korvia::disc::test
