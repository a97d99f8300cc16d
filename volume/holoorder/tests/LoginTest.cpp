#include "korvia/holoorder/CustomerLogin.h"

#include "korvia/sitebase/Odbc.h"
#include "korvia/test/TempRoot.h"

#include <gtest/gtest.h>

using namespace korvia::holoorder;
using korvia::sitebase::CDatabase;

class CustomerLogin : public ::testing::Test {
protected:
    korvia::test::TempRoot root;
    CDatabase db;
    void SetUp() override {
        ASSERT_TRUE(db.OpenEx("DRIVER=SQLite3;Database=" + (root.path() / "order.db").string()));
        CreateOrderTables(db);
    }
};

TEST_F(CustomerLogin, AnUnknownLoginIsRefusedARegisteredOneChecksThePassword) {
    CVoxelOrderRecord order;
    EXPECT_EQ(LogIn(&db, "1001", "clinic", "", order), LoginStep::MissingInput);
    EXPECT_EQ(LoginMessage(LoginStep::MissingInput), "Account #, Customer ID, and password are all required to proceed.");
    EXPECT_EQ(LogIn(nullptr, "1001", "clinic", "pw", order), LoginStep::NoDatabase);
    EXPECT_EQ(LogIn(&db, "1001", "clinic", "first-pass", order), LoginStep::UnknownAccount);
    EXPECT_EQ(LoginMessage(LoginStep::UnknownAccount), "This account # and customer ID are not set up on this workstation.");
    EXPECT_EQ(order.m_nVoxelCustomerID, CVoxelOrderRecord{}.m_nVoxelCustomerID) << "nothing filled in";
    EXPECT_EQ(LogIn(&db, "1001", "clinic", "first-pass", order), LoginStep::UnknownAccount) << "and nothing was stored";

    EXPECT_EQ(CheckNewPassword("abcdefgh", "abcdefgX"), "Passwords do not match.");
    EXPECT_EQ(CheckNewPassword("short", "short"), "Password must be at least 8 characters long.");
    EXPECT_EQ(CheckNewPassword("first-pass", "first-pass"), "");
    ASSERT_EQ(RegisterLogin(&db, "1001", "clinic", "first-pass", order), LoginStep::Done);
    EXPECT_GT(order.m_nVoxelCustomerID, 0);
    EXPECT_EQ(order.m_strCustomerID, "clinic");
    EXPECT_EQ(order.m_dFilmPrice, 0.0);

    CVoxelOrderRecord again;
    EXPECT_EQ(LogIn(&db, "1001", "clinic", "first-pass", again), LoginStep::Done);
    EXPECT_EQ(again.m_nVoxelCustomerID, order.m_nVoxelCustomerID);
    EXPECT_EQ(LogIn(&db, "1001", "clinic", "other-pass", again), LoginStep::WrongPassword);

    // Same account, another customer id: refused until that login is set up, with its own password.
    EXPECT_EQ(LogIn(&db, "1001", "lab", "first-pass", again), LoginStep::UnknownAccount);
    ASSERT_EQ(RegisterLogin(&db, "1001", "lab", "lab-password", again), LoginStep::Done);
    EXPECT_NE(again.m_nVoxelCustomerID, order.m_nVoxelCustomerID);
    EXPECT_EQ(LogIn(&db, "1001", "clinic", "lab-password", again), LoginStep::WrongPassword);
}

TEST_F(CustomerLogin, PasswordIsKeptOnlyAsAVerifierAndPricesAreRead) {
    CVoxelOrderRecord order;
    ASSERT_EQ(RegisterLogin(&db, "7", "x'; DROP TABLE VoxelCustomer; --", "secret-words", order), LoginStep::Done);
    korvia::sitebase::odbc::Statement s(db);
    s.Execute("SELECT Password FROM VoxelCustomer");
    ASSERT_TRUE(s.Fetch());
    const std::string stored = s.Text(1).value_or("");
    EXPECT_EQ(stored.find("secret-words"), std::string::npos);
    EXPECT_EQ(stored.rfind("pbkdf2-sha256$", 0), 0u);
    EXPECT_TRUE(VerifyPassword("secret-words", stored));
    EXPECT_FALSE(VerifyPassword("secret-word", stored));
    s.Close();
    s.Execute("UPDATE VoxelCustomer SET FilmPrice = '250.00', BoxPrice = '', CopyPrice = '50.5'");
    CVoxelOrderRecord priced;
    ASSERT_EQ(LogIn(&db, "7", "x'; DROP TABLE VoxelCustomer; --", "secret-words", priced), LoginStep::Done);
    EXPECT_EQ(priced.m_dFilmPrice, 250.0);
    EXPECT_EQ(priced.m_dBoxPrice, 0.0);
    EXPECT_EQ(priced.m_dCopyPrice, 50.5);
}
