// The site's HIS/RIS interface library loaded from the key store's path: a closing window
// hands it its studies at once and closes the current one; a library without the status call
// hears each study closed; no path, or a library that lacks an entry, hears nothing.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "ViewFixture.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/viewer/view/window/StudyInterfaceLibrary.h"

using namespace korvia::viewer;
using namespace korvia::viewer::view;
using namespace korvia::viewer::view::window;

namespace {

// Library("kvStudyInterfaceFull") gives TEST_LIBRARY_DIR/kvStudyInterfaceFull.so.
std::string Library(const std::string& name) { return std::string(TEST_LIBRARY_DIR) + "/" + name + ".so"; }

// What the library was told, read through its own export.
std::string CallsOf(const std::string& name) {
    // RTLD_NOLOAD yields a handle only when the library is already in the process, so this reads
    // the log the tested object wrote and never loads a fresh copy. Call it while that object is
    // still alive.
    void* module = ::dlopen(Library(name).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!module) return "<not loaded>";
    auto calls = reinterpret_cast<const char* (*)()>(::dlsym(module, "TestCalls"));
    // The text is copied before dlclose, because the pointer leads into a string owned by the
    // library.
    std::string out = calls ? calls() : "<no export>";
    ::dlclose(module);
    return out;
}

struct Host : SeriesWindowHost {
    StudyCloseLibrary* library = nullptr;
    StudyCloseLibrary* HisRis() override { return library; }
    std::string UserName() const override { return "reader"; }
};

// The prior 0.9 joins the tree beside study 1.2, which the logs show as current, so a close has
// two studies to report.
struct InterfaceFixture : test::ViewFixture {
    Host host;
    void SetUp() override {
        ViewFixture::SetUp();
        StudyRootTags prior;
        prior.StudyInstanceUID = "0.9";
        prior.PatientID = "P1";
        prior.PatientsName = "DOE^JANE";
        ASSERT_NE(tree.AddNewStudy(&prior, &factory, false, true, true), nullptr) << "a prior";
    }
    // The host must hold the library before the window closes, since the window reaches it through
    // HisRis(). A null library is never passed here, only unconnected ones.
    void Close(StudyCloseLibrary* library) {
        host.library = library;
        SeriesWindow window(&tree, nullptr, &host, 42);
        window.DestroyWindow();
    }
};

TEST_F(InterfaceFixture, TheKeyStoresLibraryHearsTheClosingWindowsStudies) {
    LoadedStudyInterface none;
    EXPECT_FALSE(none.Connect()) << "no path: no library";
    Close(&none);
    EXPECT_EQ(none.LastResult(), -1);

    auto key = korvia::platform::RegistryKey::Create(korvia::platform::Hive::LocalMachine, kStudyInterfaceKey);
    ASSERT_TRUE(key);
    // The setters return a value that is false on success, hence ASSERT_FALSE.
    ASSERT_FALSE(key->SetString("Path", Library("kvStudyInterfaceFull")));
    ASSERT_FALSE(key->SetDword("HISRIS DLL Logging", 1));
    EXPECT_TRUE(none.Connect()) << "the path is read again while not connected";
    Close(&none);
    // Each entry reads UID, patient name, user, password, current flag. The two spaces after 1.2
    // enclose an empty patient name.
    EXPECT_EQ(CallsOf("kvStudyInterfaceFull"),
              "status 2 [1.2  reader pw= current=1] [0.9 DOE^JANE reader pw= current=0];"
              "close 1.2  reader pw= current=1;")
        << "all studies at once, then only the current one closed";
    // 7 is the test library's answer to OnStudyClose and 5 its answer to SetStudyStatus, so the
    // close was the last call made.
    EXPECT_EQ(none.LastResult(), 7);
}

TEST_F(InterfaceFixture, WithoutTheStatusCallEachStudyClosesAndWithoutAnEntryNothingIsTold) {
    LoadedStudyInterface noStatus(Library("kvStudyInterfaceNoStatus"), false);
    ASSERT_TRUE(noStatus.Connect());
    EXPECT_FALSE(noStatus.OffersSetStudyStatus());
    // With the entry absent the call does nothing: the result stays -1 and no line reaches the log
    // compared below.
    noStatus.SetStudyStatus({});
    EXPECT_EQ(noStatus.LastResult(), -1);
    Close(&noStatus);
    // The whole log is compared, so lines left by an earlier user of the same loaded library would
    // fail the test.
    EXPECT_EQ(CallsOf("kvStudyInterfaceNoStatus"), "close 1.2  reader pw= current=1;close 0.9 DOE^JANE reader pw= current=0;");

    LoadedStudyInterface noExit(Library("kvStudyInterfaceNoExit"), false);
    EXPECT_FALSE(noExit.Connect()) << "a library without CanExit is not used";
    Close(&noExit);
    // An empty log differs from "<not loaded>": the library is still in the process after the
    // failed Connect, but none of its logging entries was called.
    EXPECT_EQ(CallsOf("kvStudyInterfaceNoExit"), "");
    EXPECT_EQ(noExit.LastResult(), -1);
}

TEST_F(InterfaceFixture, OpenedStudiesAndTheirStatusReachTheLibrary) {
    LoadedStudyInterface library(Library("kvStudyInterfaceNoStatus"), false);
    StudyCloseRecord record;
    record.studyUID = "3.4", record.patientName = "ROE^JOHN", record.userName = "reader";
    std::string status = "old", user = "old";
    // Connect is not called first; the call connects by itself.
    library.OnStudyOpen(record);
    EXPECT_EQ(library.LastResult(), 4);
    // The test library fills all 64 bytes of the status buffer with no end mark, so the caller has
    // to bound the text itself.
    ASSERT_TRUE(library.GetStudyStatus(record, status, user));
    EXPECT_EQ(status, std::string(63, 'S')) << "a full buffer is cut at 63 characters";
    EXPECT_EQ(user, "radiologist");
    EXPECT_EQ(CallsOf("kvStudyInterfaceNoStatus"), "open 3.4 ROE^JOHN reader pw= current=0;status of 3.4;");

    EXPECT_EQ(library.ViewReport(record), 8);
    EXPECT_EQ(library.CreateReport(record), 9);
    // The log only grows, so the two earlier lines stand before the report lines.
    EXPECT_EQ(CallsOf("kvStudyInterfaceNoStatus"), "open 3.4 ROE^JOHN reader pw= current=0;status of 3.4;"
                                                    "view report 3.4 ROE^JOHN reader pw= current=0;"
                                                    "create report 3.4 ROE^JOHN reader pw= current=0;");

    LoadedStudyInterface none;
    // Both outputs are preset to show that a failed query leaves them alone.
    status = user = "kept";
    EXPECT_FALSE(none.GetStudyStatus(record, status, user));
    EXPECT_EQ(status, "kept");
    none.OnStudyOpen(record);
    EXPECT_EQ(none.LastResult(), -1);
    EXPECT_EQ(none.ViewReport(record), -1) << "the view tells the user the library cannot be reached";
}

TEST(StudyInterfaceLog, TheRecordNeverShowsThePasswordNorThePatientsIdentity) {
    VEVUDEDIZAVUZUD r{9, "P1", "DOE^JANE", "F", "A1", "CT", "20240510", "0930", "CHEST", "REF", "READ", "1.2", "reader",
                      "secret", 1};
    // The mask is six stars whatever the length, so "P1" and "DOE^JANE" look alike. The study UID
    // and user name stay readable, and the current flag is left out.
    EXPECT_EQ(DescribeStudyRecord(r),
              "VEVUDEDIZAVUZUD(WindowHandle=9, PatientID=******, PatientName=******, PatientSex=F, AccessionNumber=******, "
              "Modality=CT, StudyDate=20240510, StudyTime=0930, StudyDescription=CHEST, ReferringPhysician=REF, "
              "ReadingPhysician=READ, StudyUID=1.2, Username=reader, Password=******)");
    // The null name must print like the empty strings, without stars, so a log still tells a
    // missing value from a hidden one.
    VEVUDEDIZAVUZUD empty{9, "", nullptr, "", "", "", "", "", "", "", "", "", "", "", 0};
    EXPECT_NE(DescribeStudyRecord(empty).find("PatientID=, PatientName=, PatientSex=, AccessionNumber=,"), std::string::npos)
        << "an empty value is shown empty";
}

}  // namespace

TEST_F(InterfaceFixture, TheExitCheckIsTheLibrarysAnswerAndAgreesWithoutOne) {
    LoadedStudyInterface none("", false);
    EXPECT_EQ(none.CanExit(), -1) << "no library: the viewer exits as usual";
    LoadedStudyInterface library(Library("kvStudyInterfaceNoStatus"), false);
    EXPECT_EQ(library.CanExit(), 1);
    ::setenv("KORVIA_TEST_HISRIS_REFUSE", "1", 1);
    // The library reads the variable on every call, so the changed answer shows that the earlier 1
    // was not remembered.
    EXPECT_EQ(library.CanExit(), 0);
    ::unsetenv("KORVIA_TEST_HISRIS_REFUSE");
    EXPECT_NE(CallsOf("kvStudyInterfaceNoStatus").find("can exit;can exit;"), std::string::npos);
}

TEST_F(InterfaceFixture, TheMessageFilterIsTheLibrarysAnswerAndTheLibraryIsLookedForOnce) {
    // The log prints these in decimal: 0x100 is 256, 'Q' is 81 and 'W' is 87.
    const KVSTUDYMSG q{7, 0x100, 'Q', 1, 0, 0, 0}, w{7, 0x100, 'W', 1, 0, 0, 0};
    LoadedStudyInterface settings;  // the key store names no library yet
    // This first message uses up the filter's one look-up; the path stored below goes unnoticed
    // until Connect is called.
    EXPECT_EQ(settings.FilterDllMsg(q), -1);
    auto key = korvia::platform::RegistryKey::Create(korvia::platform::Hive::LocalMachine, kStudyInterfaceKey);
    ASSERT_TRUE(key);
    ASSERT_FALSE(key->SetString("Path", Library("kvStudyInterfaceFull")));
    EXPECT_EQ(settings.FilterDllMsg(q), -1) << "not looked for at every message";
    EXPECT_TRUE(settings.Connect()) << "the other calls connect as before";
    EXPECT_EQ(settings.FilterDllMsg(q), 1) << "taken";
    EXPECT_EQ(settings.FilterDllMsg(w), 0) << "left to the program";
    EXPECT_NE(CallsOf("kvStudyInterfaceFull").find("message 256 81;message 256 87;"), std::string::npos);
    LoadedStudyInterface noFilter(Library("kvStudyInterfaceNoStatus"), false);
    // -1 means nobody was asked, unlike 0, where the library saw the message and declined it. The
    // missing filter does not stop the library from connecting.
    EXPECT_EQ(noFilter.FilterDllMsg(q), -1) << "a library without the filter";
}
