// The stored enterprise database login.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "korvia/platform/KeyStore.h"
#include "korvia/test/TempRoot.h"
#include "korvia/viewer/login/LoginManager.h"
#include "korvia/viewer/login/StoredDatabaseLogin.h"

namespace korvia::viewer::login {
namespace {

using platform::Hive;
using platform::RegistryKey;

// Stores the database name and password under a temporary root and checks when they read back and
// when a read gives nothing. This helper returns the raw encrypted record, which the tests
// compare, damage and write back through the registry without using the store functions. It needs
// a stored password to be there.
std::string StoredRecord() {
    return RegistryKey::Open(Hive::LocalMachine, kAdminKey)->Get(kDatabasePasswordValue)->data;
}

TEST(StoredDatabaseLogin, RoundTripsWithANewRecordEachTimeAndNoKeyBesideIt) {
    korvia::test::TempRoot root;
    ASSERT_TRUE(StoreDatabasePassword("twelve-chars"));
    const std::string first = StoredRecord();
    EXPECT_EQ(ReadDatabasePassword(), "twelve-chars");
    ASSERT_TRUE(StoreDatabasePassword("twelve-chars"));
    EXPECT_NE(StoredRecord(), first) << "a new nonce for every store";
    EXPECT_EQ(ReadDatabasePassword(), "twelve-chars");
    // The earlier record still decrypts after a second store, so storing again keeps the same key.
    EXPECT_EQ(DecryptDatabasePassword(first), "twelve-chars");

    struct stat st {};
    ASSERT_EQ(::stat(DatabaseLoginKeyFile().c_str(), &st), 0);
    // Read and write for the owner and nothing for anyone else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(StoredRecord().find("twelve-chars"), std::string::npos);
    for (const auto& [name, value] : RegistryKey::Open(Hive::LocalMachine, kAdminKey)->Values())
        EXPECT_TRUE(name == kDatabasePasswordValue) << "nothing else was stored: " << name;
}

TEST(StoredDatabaseLogin, ANameWithoutAPasswordReadsBack) {
    korvia::test::TempRoot root;
    EXPECT_FALSE(ReadDatabaseLoginName());
    ASSERT_TRUE(StoreDatabaseLoginName("pacs_reader"));
    EXPECT_EQ(ReadDatabaseLoginName(), "pacs_reader");
    // The name is stored on its own, so reading it does not depend on a password record.
    EXPECT_FALSE(ReadDatabasePassword());
}

TEST(StoredDatabaseLogin, ShortDamagedOrKeylessRecordsReadAsNothing) {
    korvia::test::TempRoot root;
    ASSERT_TRUE(StoreDatabasePassword("secret"));
    std::string record = StoredRecord();
    auto admin = RegistryKey::Open(Hive::LocalMachine, kAdminKey, platform::KeyAccess::ReadWrite);
    admin->SetBinary(kDatabasePasswordValue, record.substr(0, 20));
    EXPECT_FALSE(ReadDatabasePassword());
    // Flips the lowest bit of one byte; the same XOR further down restores it.
    record[14] ^= 1;
    admin->SetBinary(kDatabasePasswordValue, record);
    EXPECT_FALSE(ReadDatabasePassword()) << "a changed byte fails the tag";
    record[14] ^= 1;
    admin->SetBinary(kDatabasePasswordValue, record);
    // Proves the record is whole again, so the failure after the chmod can come only from the key
    // file's mode.
    ASSERT_EQ(ReadDatabasePassword(), "secret");
    ::chmod(DatabaseLoginKeyFile().c_str(), 0644);
    EXPECT_FALSE(ReadDatabasePassword()) << "a key others can read is no key";
}

}  // namespace
}  // namespace korvia::viewer::login
