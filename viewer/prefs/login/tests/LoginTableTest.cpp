// The login sources in the study index's [Login] table.
#include <gtest/gtest.h>

#include "IndexSupport.h"
#include "korvia/viewer/login/LoginOptions.h"

namespace korvia::viewer::login {
namespace {

using studyindex::test::IndexRoot;

// Runs the login sources model against the [Login] table of a temporary study index and reads the
// rows back from the table itself, not from the model. The Questions stub drops messages and says
// yes to every prompt, so a delete goes ahead.
struct Questions : LoginUiQuestions {
    void Message(const std::string&) override {}
    bool AskYesNo(const std::string&) override { return true; }
    std::optional<std::pair<std::string, std::string>> AskCredentials() override { return std::nullopt; }
    void ShowException(const std::string&, const std::string&, const std::string&) override {}
};

TEST(LoginTable, EntriesAreAddedChangedAndDeletedByTheirRow) {
    if (!studyindex::test::SqliteDriverInstalled()) GTEST_SKIP() << "the SQLite ODBC driver is not installed";
    IndexRoot index;
    CLoginSourceSet table(index.db.get());
    ASSERT_EQ(table.Rows(), std::vector<LoginSourceEntry>{}) << "opened, and empty";
    Questions ui;
    LoginSourcesModel model(table, ui);
    // The third pair repeats the first and is turned down as a duplicate, which leaves two rows.
    for (auto [description, domain] : {std::pair{"A", "D1"}, {"B", "D2"}, {"A", "D1"}}) {
        model.description = description;
        model.domain = domain;
        model.type = "DOMAIN";
        model.Add();
    }
    auto rows = table.Rows();
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[1].row.description, "B");

    model.Select(0);
    model.domain = "D9";
    model.Update();
    EXPECT_EQ(table.Rows()->at(0).row.domainOrWebService, "D9");
    // Selects B, then types the exact values of row 0. A delete that searched by field values
    // would remove the wrong row.
    model.Select(1);
    model.description = "A";
    model.domain = "D9";
    model.Delete();
    rows = table.Rows();
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].row.description, "A") << "B, the listed entry, went";
}

}  // namespace
}  // namespace korvia::viewer::login
