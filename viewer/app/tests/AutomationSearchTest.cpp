// Search parameters, result text, server lists and the files of the bitmap export, and the
// search across the selected servers through the document.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "korvia/test/TempRoot.h"
#include "korvia/viewer/app/Automation.h"

namespace korvia::viewer::app {
namespace {

TEST(SearchParam, QuotedValuesInOrderWithWildcards) {
    struct Case {
        const char* text;
        bool wildcards;
        const char *id, *name, *birth, *accession, *uid;
    };
    const Case cases[] = {
        {"", true, "", "", "", "", ""},
        {"PatientID=\"12\"", true, "12*", "", "", "", ""},
        {"PatientID=\"12\"", false, "12", "", "", "", ""},
        {"a=\"1\" b=\"Doe^J\" c=\"x\" d=\"19700101\" e=\"A7\" f=\"1.2.3\"", false, "1", "Doe^J*", "19700101", "A7*",
         "1.2.3"},
        {"\"\" \"\" \"\" \"\" \"A7\"", true, "", "", "", "A7*", ""},
        {"\"1\" \"unclosed", true, "1*", "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const StudyRootFields q = ParseSearchParam(c.text, c.wildcards);
        EXPECT_EQ(q.PatientID, c.id);
        EXPECT_EQ(q.PatientsName, c.name);
        EXPECT_EQ(q.PatientsBirthDate, c.birth);
        EXPECT_EQ(q.AccessionNumber, c.accession);
        EXPECT_EQ(q.StudyInstanceUID, c.uid);
    }
}

TEST(SearchResults, LinesAreEscapedAndServerListsSplit) {
    StudyRootFields s;
    s.PatientID = "7";
    s.PatientsName = "O'Neil & \"Sons\" <x>";
    std::string text;
    AppendStudyRootResult(s, text);
    EXPECT_EQ(text, "<STUDYROOTRESULTS>\n\t<STUDYROOTTAGS PatientID=\"7\" PatientsName=\"O&apos;Neil &amp; "
                    "&quot;Sons&quot; &lt;x&gt;\" PatientsSex=\"\" PatientsBirthDate=\"\" AccessionNumber=\"\" "
                    "StudyDescription=\"\" StudyDate=\"\" StudyTime=\"\" StudyID=\"\" Modality=\"\" "
                    "NameOfPhysicianReadingStudy=\"\" ReferringPhysiciansName=\"\" StudyInstanceUID=\"\" />\n");
    EXPECT_EQ(SplitServerList("\\ServerA\\\\ServerB\\"), (std::vector<std::string>{"ServerA", "ServerB"}));
    EXPECT_TRUE(SplitServerList("\\\\").empty());
}

TEST(BitmapExport, OneFilePerImageAndNoNameLeavesTheFolder) {
    EXPECT_TRUE(IsPlainUid("1.2.840.10008.5.1"));
    for (const char* bad : {"", "../../etc/x", "1..2", ".1", "1.", "1/2", "1.2\\3", "1.2a"}) EXPECT_FALSE(IsPlainUid(bad)) << bad;
    const auto files = PlanBitmapExport("/out", 3, {{"1.2.3", 0}, {"1.2.4", 1}, {"1.2.3", 0}, {"../x", 2}});
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].path, std::filesystem::path("/out/1.2.3.tif"));
    EXPECT_EQ(files[1].path, std::filesystem::path("/out/1.2.4.tif"));
    EXPECT_EQ(files[1].imageIndex, 1) << "the image's own number, not the view's first plus a count";
    EXPECT_TRUE(PlanBitmapExport("/out", 4, {{"1.2.3", 0}}).empty());
}

struct Sources : AutomationHost {
    std::optional<std::vector<int>> selected = std::vector<int>{3, 1, 2};
    std::map<int, std::vector<StudyRootFields>> studies;
    std::vector<int> asked;
    std::vector<MarkedImage> marked;
    std::vector<std::string> rendered;
    std::vector<std::string> selectedNames;
    bool HasMainWindow() override { return true; }
    bool IsLocked() override { return false; }
    bool LockedByAutomation() override { return false; }
    bool CreateStudyManager() override { return true; }
    bool RequestLogin() override { return true; }
    bool IsLoggedIn() override { return true; }
    bool Post(unsigned, int, int) override { return true; }
    void EndLockDialogByAutomation() override {}
    bool SetForeground() override { return true; }
    void ShowMainWindow(long, bool) override {}
    void ShowSearchWindow(long) override {}
    void PositionMainWindow(int, int, int, int) override {}
    bool CloseCurrentWindow() override { return false; }
    bool SaveProfile() override { return true; }
    bool LoginWith(const std::string&, const std::string&, const std::string&, const std::string&, bool) override {
        return false;
    }
    bool HasSource(const std::string& guid) override { return guid == kRemoteSource; }
    std::optional<std::vector<int>> SelectedServers(const std::string&) override { return selected; }
    std::optional<std::vector<StudyRootFields>> QueryStudies(const std::string&, int server,
                                                              const StudyRootFields& q) override {
        asked.push_back(server);
        EXPECT_EQ(q.PatientID, "12*");
        if (server == 1) return std::nullopt;  // unreachable: the others still count
        return studies[server];
    }
    int SelectServers(const std::string&, const std::vector<std::string>& names) override {
        selectedNames = names;
        return static_cast<int>(names.size());
    }
    std::optional<std::vector<MarkedImage>> MarkedImages() override { return marked; }
    void RenderBitmap(const BitmapFile& file, int) override { rendered.push_back(file.path.filename().string()); }
};

StudyRootFields Study(const char* uid) {
    StudyRootFields s;
    s.StudyInstanceUID = uid;
    return s;
}

TEST(AutomationSearch, EverySelectedServerInListOrderInOneResult) {
    Sources host;
    CAutomationDocument document(host);
    host.studies[3] = {Study("3.1"), Study("3.2")};
    host.studies[2] = {Study("2.1")};
    std::string result;
    ASSERT_TRUE(document.Call("oleSearch", {"\"12\"", kRemoteSource}, &result));
    EXPECT_EQ(host.asked, (std::vector<int>{3, 1, 2}));
    EXPECT_EQ(result.find("<STUDYROOTRESULTS>\n"), 0u);
    EXPECT_LT(result.find("3.2"), result.find("2.1"));
    EXPECT_EQ(result.substr(result.size() - 20), "</STUDYROOTRESULTS>\n");

    host.asked.clear();
    host.selected = std::vector<int>{};
    EXPECT_FALSE(document.Call("oleSearch", {"\"12\"", kRemoteSource}, &result)) << "no server selected";
    EXPECT_TRUE(host.asked.empty());
    host.selected.reset();  // a source without a server list: one pass
    host.studies[1] = {};
    EXPECT_FALSE(document.Call("oleSearch", {"\"12\"", kRemoteSource}, &result)) << "nothing found";
    EXPECT_EQ(host.asked, (std::vector<int>{1}));
    EXPECT_FALSE(document.Call("oleSearch", {"\"12\"", "{unknown}"}, &result));

    EXPECT_TRUE(document.Call("oleSelectServers", {kRemoteSource, "\\ServerA\\\\ServerB\\"}));
    EXPECT_EQ(host.selectedNames, (std::vector<std::string>{"ServerA", "ServerB"}));
    EXPECT_FALSE(document.Call("oleSelectServers", {kRemoteSource, "\\\\"}));
}

TEST(AutomationExport, TheFolderAndFormatAreCheckedBeforeAnythingIsWritten) {
    korvia::test::TempRoot root;
    Sources host;
    CAutomationDocument document(host);
    host.marked = {{"1.2.3", 0}, {"1.2.3", 0}, {"1.2.4", 5}};
    const std::string folder = root.path().string();
    const std::string file = (root.path() / "plain").string();
    std::ofstream(file) << "x";
    EXPECT_FALSE(document.Call("oleExportAsBitmap", {file, "1"}));
    EXPECT_FALSE(document.Call("oleExportAsBitmap", {folder, "0"}));
    EXPECT_FALSE(document.Call("oleExportAsBitmap", {folder, "4"}));
    EXPECT_TRUE(host.rendered.empty());
    ASSERT_TRUE(document.Call("oleExportAsBitmap", {folder, "2"}));
    EXPECT_EQ(host.rendered, (std::vector<std::string>{"1.2.3.bmp", "1.2.4.bmp"}));
    host.marked.clear();
    EXPECT_FALSE(document.Call("oleExportAsBitmap", {folder, "2"})) << "nothing marked";
}

}  // namespace
}  // namespace korvia::viewer::app
