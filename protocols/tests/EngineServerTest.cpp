// The engine as the viewer reaches it: a server module registered in the key store and created by
// class id.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "ProtocolFixtures.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/platform/Process.h"
#include "korvia/protocols/HpEngine.h"
#include "korvia/test/TempRoot.h"
#include "korvia/test/Tools.h"

namespace korvia::protocols::test {
namespace {

// Without KORVIA_INSTALL_DIR the path is relative to the working directory:
// ./lib/ProtocolMatcher.so.
std::string ModulePath() {
    const char* dir = std::getenv("KORVIA_INSTALL_DIR");
    return std::string(dir ? dir : ".") + "/lib/ProtocolMatcher.so";
}

// The key is looked up below the classes root of the local machine hive. A key that cannot be
// opened gives nullopt, so comparing the result with the expected text fails the check and does
// not crash.
std::optional<std::string> Value(const std::string& key, const char* name = "") {
    auto k = platform::RegistryKey::Open(platform::Hive::LocalMachine, std::string(kClassesRoot) + "\\" + key);
    return k ? k->GetString(name) : std::nullopt;
}

TEST(EngineServer, RegisteredByClassIdAndCreatedThroughTheKeyStore) {
    // Declared before any other call because the test starts from a store in which the class is
    // not registered; the first creation below has to fail.
    korvia::test::TempRoot root;
    ComPtr<IKorviaHpEngine2> engine;
    EXPECT_EQ(CoCreateInstance(CLSID_HPEngineImpl, IID_IKorviaHpEngine2, reinterpret_cast<void**>(engine.Put())),
              REGDB_E_CLASSNOTREG);

    // An ASSERT, since the key checks and the later creation all depend on this registration.
    ASSERT_EQ(RegisterServer(ModulePath()), S_OK);
    const std::string clsid = "CLSID\\{6C06D237-FCBF-45C8-B97E-9FFA05872302}";
    EXPECT_EQ(Value(clsid), "HPEngineImpl Object");
    EXPECT_EQ(Value(clsid + "\\ProgID"), "ProtocolMatcher.kvHpEngine.2");
    EXPECT_EQ(Value(clsid + "\\VersionIndependentProgID"), "ProtocolMatcher.kvHpEngine");
    EXPECT_EQ(Value(clsid + "\\InprocServer32", "ThreadingModel"), "apartment");
    EXPECT_EQ(Value(clsid + "\\TypeLib"), "{3032A10C-E8A6-49AF-A995-21CC6E3D59EC}");
    EXPECT_EQ(Value("ProtocolMatcher.kvHpEngine\\CurVer"), "ProtocolMatcher.kvHpEngine.2");
    EXPECT_EQ(Value("AppID\\HPEngine.DLL", "AppID"), "{3032A10C-E8A6-49AF-A995-21CC6E3D59EC}");

    // The same pointer variable is used for the failed creation above and for this one, and
    // everything that follows calls through it.
    ASSERT_EQ(CoCreateInstance(CLSID_HPEngineImpl, IID_IKorviaHpEngine2, reinterpret_cast<void**>(engine.Put())), S_OK);
    ASSERT_TRUE(engine);
    EXPECT_TRUE(engine.As<IKorviaHpEngine>(IID_IKorviaHpEngine));
    auto classInfo = engine.As<IProvideClassInfo>(IID_IProvideClassInfo);
    ASSERT_TRUE(classInfo);
    ClassInfo info;
    EXPECT_EQ(classInfo->GetClassInfo(&info), S_OK);
    EXPECT_EQ(info.clsid, CLSID_HPEngineImpl);

    // A whole run through the module: select and match a sample protocol.
    auto list = Parse("<ProtocolList xmlns='urn:schemas-quenwickkorvia-com:hanging-protocol'>" +
                      Protocol("2MR", "", Group(Screen(1, 1, DisplaySet(1))) + Group(Screen(1, 1, Residual()), true)) +
                      "</ProtocolList>");
    // The protocol above names no image sets of its own, so this one study yields a single record,
    // the one for the primary study.
    auto studies = Parse("<L xmlns='studies'><StudyInfo StudyInstanceUID='1.2.3' StudyDate='20240101'/></L>");
    auto images = Parse("<ImageSetList><ImageSet ImageSetNumber='1'><Series><ImageInfo SOPInstanceUID='9.8'/></Series></ImageSet></ImageSetList>");
    ASSERT_EQ(engine->SetProtocols(list.Get()), S_OK);
    // Count and records are both outputs of SelectImageSets, and both are reused by the failing
    // call further down.
    short count = 0;
    std::vector<IMAGE_SET_INFO> records;
    ASSERT_EQ(engine->SelectImageSets(studies.Get(), &count, &records, u"2MR"), S_OK);
    // Must stop the test on a mismatch, because the next line indexes the first record.
    ASSERT_EQ(count, 1);
    EXPECT_EQ(records[0].bstrStudyUID, u"1.2.3");
    ASSERT_EQ(engine->SetImagesInfo(images.Get()), S_OK);
    ComPtr<IUnknown> output;
    ASSERT_EQ(engine->Match(output.Put()), S_OK);
    // Match writes its result into the protocol document that was handed to SetProtocols. The test
    // therefore looks for the image UID in its own list and not in the returned output object.
    EXPECT_EQ(NodeText(SelectSingleNode(list->Root(), "//hp:DisplaySet/hp:MatchingImages/hp:SOPInstanceUID")), "9.8");
    // An error raised inside the module carries its text across.
    ASSERT_EQ(engine->SelectImageSets(studies.Get(), &count, &records, u"none"), E_FAIL);
    // Fetched straight after the failing call, before another call can replace the error
    // information.
    auto error = GetErrorInfo();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->source, u"ProtocolMatcher.kvHpEngine.2");
    EXPECT_EQ(Utf16ToUtf8(error->description), "The protocol: \"none\" does not exist in the list");

    engine.Reset();
    // The second argument turns the call into an unregistration, after which creation fails with
    // the same code as at the start of the test.
    ASSERT_EQ(RegisterServer(ModulePath(), true), S_OK);
    EXPECT_EQ(CoCreateInstance(CLSID_HPEngineImpl, IID_IKorviaHpEngine2, reinterpret_cast<void**>(engine.Put())),
              REGDB_E_CLASSNOTREG);
}

// Parsing takes lower case as well as upper case and does not insist on the braces, while ToString
// gives upper case with braces. The refused text has 11 digits in its last group where 12 are
// needed.
TEST(Guid, TextFormRoundTrips) {
    EXPECT_EQ(CLSID_HPEngineImpl.ToString(), "{6C06D237-FCBF-45C8-B97E-9FFA05872302}");
    EXPECT_EQ(Guid::Parse("{6c06d237-fcbf-45c8-b97e-9ffa05872302}"), CLSID_HPEngineImpl);
    EXPECT_EQ(Guid::Parse("6C06D237-FCBF-45C8-B97E-9FFA05872302"), CLSID_HPEngineImpl);
    EXPECT_FALSE(Guid::Parse("{6C06D237-FCBF-45C8-B97E-9FFA0587230}"));
    // Two generated values must differ, and a generated value has to survive the trip through text
    // just as the fixed class id does.
    Guid a = NewGuid(), b = NewGuid();
    EXPECT_NE(a, b);
    EXPECT_EQ(Guid::Parse(a.ToString()), a);
}

}  // namespace
}  // namespace korvia::protocols::test

namespace korvia::protocols::test {
namespace {

// The registration is done by a separate process here. This process never calls RegisterServer, so
// its creation can only succeed through the keys that the tool left in the store.
TEST(EngineServer, TheRegistrationToolWritesTheKeysTheViewerLooksUp) {
    korvia::test::TempRoot root;
    std::string tool = std::string(std::getenv("KORVIA_INSTALL_DIR")) + "/bin/korvia-regsvr";
    platform::StartOptions options;
    options.arguments = {tool, ModulePath()};
    auto process = platform::Process::Start(options);
    ASSERT_TRUE(process);
    // Waiting comes first because the keys are certain to be written only once the tool has ended;
    // 0 is its success status.
    EXPECT_EQ(process->Wait(), 0);
    ComPtr<IKorviaHpEngine> engine;
    EXPECT_EQ(CoCreateInstance(CLSID_HPEngineImpl, IID_IKorviaHpEngine, reinterpret_cast<void**>(engine.Put())), S_OK);
    // a missing file, and one that is no module: each told in words, not by a raw code
    const std::filesystem::path text = root.path() / "notes.so";
    std::ofstream(text) << "not a module";
    // The first pair gives the whole message. The second stops after the file name, as the reason
    // that follows comes from the loader and is not fixed by the test.
    for (const auto& [module, told] : std::vector<std::pair<std::string, std::string>>{
             {"/nonexistent/module.so", "korvia-regsvr: /nonexistent/module.so: no such module file\n"},
             {text.string(), "korvia-regsvr: " + text.string() + ": "}}) {
        std::string out;
        EXPECT_EQ(korvia::test::RunTool("'" + tool + "' '" + module + "'", &out), 1) << out;
        // A result of 0 from rfind with start position 0 means that the output begins with the
        // expected text; whatever follows it is not compared.
        EXPECT_EQ(out.rfind(told, 0), 0u) << out;
        // A failure HRESULT has its top bit set, so in hexadecimal it starts with 0x8, as E_FAIL
        // does with 0x80004005. Finding that prefix would mean a raw code had reached the user.
        EXPECT_EQ(out.find("0x8"), std::string::npos) << out;
    }
}

}  // namespace
}  // namespace korvia::protocols::test
