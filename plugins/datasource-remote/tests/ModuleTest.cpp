// The module's settings and the factory, in the test and loaded with dlopen.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include "DSXModule.h"
#include "DSXObjects.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/sitebase/Settings.h"
#include "korvia/test/TempRoot.h"

namespace korvia::dsxnet {
namespace {

// Checks how CDSXApp reads its settings from the registry key and writes them back, and what the
// object factory makes, both linked into the test and loaded from the shared object. Each case
// makes a TempRoot before anything else, so stored values do not pass from one case to the next.
// Settings gives access to the same key, which lets a test store values of the wrong size.
platform::RegistryKey Settings() {
    return *platform::RegistryKey::Create(platform::Hive::LocalMachine, sitebase::kSettingsKey);
}

TEST(KvDSXNetModule, SettingsReadTheirDefaultsAndOnlyFourByteNumbers) {
    test::TempRoot root;
    EXPECT_EQ(CDSXApp::ReadAETitle(), "AE_TITLE");
    EXPECT_EQ(CDSXApp::ReadDICOMWildcards(), 1);
    EXPECT_EQ(CDSXApp::ReadAutoUpdateDeviceList(), 1);
    EXPECT_EQ(CDSXApp::ReadUseLocalOrRemoteDeviceList(), 0);
    EXPECT_EQ(CDSXApp::ReadLastDBUpdateTime(), "12/30/1899 23:00:00");
    auto key = Settings();
    // The length is passed because the value holds a zero byte, where a plain C string would end.
    key.SetBinary("Use Slow Image Counting Method", std::string("\x01\x00", 2));
    // The first four bytes alone would read as 7, so a result of 0 shows that the length is
    // checked.
    key.SetBinary("DecompIgnorePlanarConfig", std::string("\x07\x00\x00\x00\x00", 5));
    EXPECT_FALSE(CDSXApp::ReadUseSlowImageCounting()) << "two bytes";
    EXPECT_EQ(CDSXApp::ReadDecompIgnorePlanarConfig(), 0u) << "five bytes";
    // Stores a four byte number under the same name in place of the binary value.
    key.SetDword("Use Slow Image Counting Method", 1);
    key.SetDword("DecompIgnorePlanarConfig", 7);
    EXPECT_TRUE(CDSXApp::ReadUseSlowImageCounting());
    EXPECT_EQ(CDSXApp::ReadDecompIgnorePlanarConfig(), 7u);
}

TEST(KvDSXNetModule, ExitWritesTheChangedChoicesBack) {
    test::TempRoot root;
    CDSXApp& app = CDSXApp::Instance();
    app.settings.deviceListChoice = 2;
    app.settings.autoUpdateDeviceList = 0;
    app.settings.lastUpdateTime = "01/02/2025 03:04:05";
    app.ExitInstance();
    // The static Read functions are asked after ExitInstance, so the values must have reached the
    // store.
    EXPECT_EQ(CDSXApp::ReadUseLocalOrRemoteDeviceList(), 2);
    EXPECT_EQ(CDSXApp::ReadAutoUpdateDeviceList(), 0);
    EXPECT_EQ(CDSXApp::ReadLastDBUpdateTime(), "01/02/2025 03:04:05");
}

TEST(KvDSXNetModule, TwoFactoriesShareTheModuleValues) {
    test::TempRoot root;
    DSXNetObjectFactory a, b;
    EXPECT_EQ(a.GetIdentifier(), "{E0763D32-B28B-42dd-9817-20EFA762BED9}");
    std::string folder = "x";
    EXPECT_EQ(a.GetUserName(nullptr), 0);
    EXPECT_EQ(a.GetUserName(&folder), 1);
    EXPECT_EQ(folder, "");
    EXPECT_EQ(a.SetUserName("/profiles/ann"), 1);
    // The name set through one factory is read through the other, since it belongs to the module.
    EXPECT_EQ(b.GetUserName(&folder), 1);
    EXPECT_EQ(folder, "/profiles/ann");
    a.SetCallback(nullptr);
    // Each nonzero number, negative ones too, selects the remote queries; 0 selects the local
    // ones.
    for (int remote : {1, 7, -1}) {
        std::unique_ptr<DSXSeriesQuery> series(a.CreateDSXSeriesQuery(remote));
        EXPECT_NE(dynamic_cast<DSXRemoteSeriesQuery*>(series.get()), nullptr) << remote;
        std::unique_ptr<DSXImageQuery> images(a.CreateDSXImageQuery(remote));
        EXPECT_NE(dynamic_cast<DSXRemoteImageQuery*>(images.get()), nullptr) << remote;
    }
    std::unique_ptr<DSXSeriesQuery> local(a.CreateDSXSeriesQuery(0));
    EXPECT_NE(dynamic_cast<DSXLocalSeriesQuery*>(local.get()), nullptr);
}

TEST(KvDSXNetModule, TheSharedObjectLoadsAndMakesItsFactory) {
    test::TempRoot root;
    // RTLD_NOW makes an unresolved symbol fail here and not at its first call.
    void* module = dlopen(KVDSXNET_MODULE_FILE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto create = reinterpret_cast<CreateObjectFactoryFunction>(dlsym(module, kCreateObjectFactoryExport));
    ASSERT_NE(create, nullptr);
    CObjectFactory* factory = create();
    ASSERT_NE(factory, nullptr);
    // The object comes from the module, so the cast also checks that both sides agree on the type.
    auto* source = dynamic_cast<DSXObjectFactory*>(factory);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->GetIdentifier(), dsx_source::kRemoteDevices);
    std::unique_ptr<DSXConfigManager> config(source->CreateDSXConfigManager());
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->GetTabOrder(), 20);
    DSXSOURCEINFO info;
    config->GetSourceInfo(info);
    EXPECT_EQ(info.Fields[16], 4100);
    // The manager and the factory have their destructors in the module, so both must be gone
    // before dlclose.
    config.reset();
    delete factory;
    EXPECT_EQ(dlclose(module), 0);
}

}  // namespace
}  // namespace korvia::dsxnet
