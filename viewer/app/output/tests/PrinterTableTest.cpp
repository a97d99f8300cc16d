// The Printers table kept by the printers page: rows found by a bound AE title, the first of two
// rows of one title changed or deleted, an update of equal values writing nothing; and the
// connection test of the selected printers, each result in turn.
#include <gtest/gtest.h>

#include "IndexSupport.h"
#include "korvia/viewer/app/PrinterAdmin.h"
#include "korvia/viewer/app/PrinterTable.h"

using namespace korvia::viewer::app;
using korvia::studyindex::test::IndexRoot;

namespace {

// A complete row that differs from the others only in description and title. The two blanks at the
// end of the configuration are deliberate: the table test reads the value back without them.
PrinterRow Printer(const std::string& description, const std::string& aeTitle) {
    PrinterRow r;
    r.description = description;
    r.address = {"127.0.0.1", "10400", aeTitle};
    r.format = "STANDARD\\1,2", r.orientation = "PORTRAIT", r.copies = "1", r.polarity = "NORMAL";
    r.configuration = "dense  ";
    return r;
}

// The condition is appended to the statement as it stands, so it has to bring its own WHERE. The
// count comes back as text, to be compared with strings such as "3", and is empty when no row is
// fetched.
std::string Count(korvia::sitebase::CDatabase& db, const std::string& where) {
    korvia::sitebase::odbc::Statement s(db);
    s.Execute("SELECT COUNT(*) FROM \"Printers\" " + where);
    return s.Fetch() ? s.Text(1).value_or("") : "";
}

}  // namespace

TEST(PrinterTable, RowsAreKeptByTheirFirstRowOfATitle) {
    if (!korvia::studyindex::test::SqliteDriverInstalled()) GTEST_SKIP() << "the SQLite ODBC driver is missing";
    IndexRoot index;
    auto* db = index.db.get();
    // Two rows share one title, and the first one stored, Ward, comes last by description. That
    // way the order of storing and the order of the list cannot be mistaken for each other.
    ASSERT_TRUE(AddPrinter(db, Printer("Ward", "FILM'S")));
    ASSERT_TRUE(AddPrinter(db, Printer("Annex", "FILM'S")));
    ASSERT_TRUE(AddPrinter(db, Printer("Basement", "OTHER")));
    const std::vector<PrinterRow> rows = ReadPrinters(db);
    ASSERT_EQ(rows.size(), 3u);
    // Stored as Ward, Annex, Basement, the rows are read as Annex, Basement, Ward, so rows[1]
    // below is Basement.
    EXPECT_EQ(rows[0].description, "Annex") << "Description order";
    EXPECT_EQ(rows[1].configuration, "dense") << "trailing blanks are not kept";
    EXPECT_EQ(Count(*db, "WHERE \"Type\" IS NULL"), "3") << "added rows leave the type unset";

    // a quote in the title is part of the title
    ASSERT_TRUE(FindPrinter(db, "FILM'S"));
    EXPECT_EQ(FindPrinter(db, "FILM'S")->description, "Ward") << "the first row stored";
    // Pasted into the statement, this text would close the quoted title and make the condition
    // true for every row. As a bound value it is just a title that no row has.
    EXPECT_FALSE(FindPrinter(db, "x' OR '1'='1"));

    PrinterRow same = Printer("Ward", "FILM'S");
    // Printer() puts the trailing blanks back, so the value is set to the stored form; otherwise
    // the row would not be plainly equal to the stored one.
    same.configuration = "dense";
    EXPECT_FALSE(UpdatePrinter(db, "FILM'S", same, "Printer")) << "equal values write nothing";
    // An update that writes also fills in the type, as the next one shows, so a type still unset
    // in every row proves that nothing was written.
    EXPECT_EQ(Count(*db, "WHERE \"Type\" IS NOT NULL"), "0");
    PrinterRow moved = same;
    moved.address.host = "10.0.0.9";
    EXPECT_TRUE(UpdatePrinter(db, "FILM'S", moved, "Printer"));
    EXPECT_EQ(Count(*db, "WHERE \"Hostname\" = '10.0.0.9' AND \"Type\" = 'Printer'"), "1") << "only the first row";
    // False stands for an unknown title as well as for equal values, so the result alone does not
    // tell the two apart.
    EXPECT_FALSE(UpdatePrinter(db, "NONE", moved, "Printer"));

    EXPECT_TRUE(DeletePrinter(db, "FILM'S"));
    // Of the three rows only Ward is gone, so the title now leads to Annex, and two rows are left
    // at the end.
    EXPECT_EQ(FindPrinter(db, "FILM'S")->description, "Annex") << "the second row of the title stays";
    EXPECT_FALSE(DeletePrinter(db, "NONE"));
    EXPECT_EQ(ReadPrinters(db).size(), 2u);
}

TEST(PrinterAdmin, TheTestGoesThroughEverySelectedPrinter) {
    std::vector<std::string> lines, failures, asked;
    PrinterTestHooks hooks;
    // The texts are joined with the description in different ways: "Testing ... " goes before it
    // and needs its trailing blank, " - connection tested." goes after it, and the failure text
    // takes it in place of %s.
    hooks.text = [](unsigned id) {
        switch (id) {
        case kTextTesting: return std::string("Testing ...");
        case kTextTestingOne: return std::string("Testing ... ");
        case kTextTested: return std::string(" - connection tested.");
        default: return std::string("%s test failed.");
        }
    };
    hooks.status = [&](const std::string& line) { lines.push_back(line); };
    hooks.failed = [&](const std::string& text) { failures.push_back(text); };
    hooks.echo = [&](const std::string& ae, const std::string& host, int port) {
        asked.push_back(ae + "@" + host + ":" + std::to_string(port));
        // The echo result 1 counts as success; 0x1234 serves as a failure.
        return ae == "DOWN" ? 0x1234 : 1;
    };
    PrinterRow bad = Printer("Annex", "DOWN");
    // The port is text, and its leading digits are used: "104x" is asked as 104.
    bad.address.port = "104x";
    // The result tells that a test was run, not that every printer answered: it is true here
    // although the second one fails, and the third is still asked.
    EXPECT_TRUE(TestPrinters({Printer("Ward", "UP"), bad, Printer("Basement", "UP")}, hooks));
    EXPECT_EQ(asked, (std::vector<std::string>{"UP@127.0.0.1:10400", "DOWN@127.0.0.1:104", "UP@127.0.0.1:10400"}));
    // One opening line and two for each printer make 1 + 3 * 2 = 7. The empty selection further
    // down must leave that number as it is.
    EXPECT_EQ(lines, (std::vector<std::string>{"Testing ...", "Testing ... Ward", "Ward - connection tested.",
                                               "Testing ... Annex", "Annex test failed.", "Testing ... Basement",
                                               "Basement - connection tested."}));
    EXPECT_EQ(failures, (std::vector<std::string>{"Annex test failed."}));
    EXPECT_FALSE(TestPrinters({}, hooks)) << "nothing selected";
    EXPECT_EQ(lines.size(), 7u);

    EXPECT_FALSE(HasRequiredFields(PrinterRow{}));
    PrinterRow noPort = Printer("Ward", "UP");
    // One empty field is enough for the row to be refused, here the port.
    noPort.address.port.clear();
    EXPECT_FALSE(HasRequiredFields(noPort));
    EXPECT_TRUE(HasRequiredFields(Printer("Ward", "UP")));
}
