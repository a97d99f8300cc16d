// DeepView loaded as the viewer loads it: by file, through CreateObjectFactory.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>

#include "korvia/render3d/Manager3D.h"

using namespace korvia::render3d;

namespace {

// Opens the plug-in with dlopen, looks up its one exported function and uses the factories and
// managers it returns through their interfaces alone. Each test declares the Library first, so it
// is destroyed last: the objects' code lives in the module, and closing it before they are deleted
// would leave their destructors unmapped.
struct Library {
    // RTLD_NOW resolves every symbol at load time, so a missing one shows up as a null handle and
    // not as a crash in a later call. RTLD_LOCAL keeps the module's symbols from being used to
    // resolve libraries loaded later.
    void* handle = ::dlopen(DEEPVIEW_PATH, RTLD_NOW | RTLD_LOCAL);
    ~Library() {
        if (handle) ::dlclose(handle);
    }
    // The caller owns the returned factory; null means that the export was not found.
    Ckv3DObjectFactory* Make() const {
        auto create = reinterpret_cast<CreateObjectFactoryFunction>(::dlsym(handle, kCreateObjectFactoryExport));
        return create ? static_cast<Ckv3DObjectFactory*>(create()) : nullptr;
    }
};

}  // namespace

TEST(Render3DDeepViewPlugin, TwoFactoriesAreIndependentAndNameTheRenderer) {
    Library lib;
    ASSERT_NE(lib.handle, nullptr) << ::dlerror();
    std::unique_ptr<Ckv3DObjectFactory> a(lib.Make()), b(lib.Make());
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.get(), b.get());
    std::string name = "something else";
    // GetName overwrites the caller's string and returns a reference to that same object, hence
    // the comparison of addresses.
    EXPECT_EQ(&a->GetName(name), &name);
    EXPECT_EQ(name, "Korvia D3D8 Volume Rendering");
    // Deleting one factory must not disturb the other, which creates a manager right after.
    a.reset();
    std::unique_ptr<Ckv3DManager> manager(b->CreateManager());
    ASSERT_TRUE(manager);
    EXPECT_EQ(b->GetIdentifier(), kRendererName);
}

TEST(Render3DDeepViewPlugin, FreshRendererStateAndViewStateRoundTrip) {
    Library lib;
    ASSERT_NE(lib.handle, nullptr) << ::dlerror();
    std::unique_ptr<Ckv3DObjectFactory> factory(lib.Make());
    std::unique_ptr<Ckv3DManager> r(factory->CreateManager());
    RenderViewState s;
    ASSERT_EQ(r->GetViewState(s), 0);
    EXPECT_EQ(s.displayWidth, 1);
    EXPECT_EQ(s.displayCentre, 0);
    EXPECT_EQ(s.opacityWidth, 1);
    EXPECT_EQ(s.opacityCentre, 0);
    EXPECT_FLOAT_EQ(s.eye[2], -2.0f);
    EXPECT_FLOAT_EQ(s.zoom, 1.0f);
    EXPECT_EQ(s.method, 0);
    EXPECT_EQ(s.cropMode, 3);
    EXPECT_EQ(s.slabFirst, 0);
    EXPECT_EQ(s.slabCount, 1);
    EXPECT_EQ(s.editorType, 0);
    EXPECT_EQ(s.renderParameter, 0);
    EXPECT_EQ(s.overlayVisible, 0);
    ASSERT_EQ(s.bands.size(), 2u);
    EXPECT_FLOAT_EQ(s.bands[1].Sharpness, 20.0f);
    EXPECT_FLOAT_EQ(s.bands[1].Leftbound, 500.0f);

    // a changed state survives a save and restore whole
    r->SetRotation(10, 20, 30);
    r->SetZoom(2.5f);
    r->SetWindowLevel(400, 40);
    r->SetRenderMethod(1);
    RenderViewState saved;
    r->GetViewState(saved);
    // The state goes back into the renderer it came from, so this checks that restoring changes
    // nothing.
    r->SetViewState(saved);
    RenderViewState again;
    r->GetViewState(again);
    EXPECT_FLOAT_EQ(again.zoom, 2.5f);
    EXPECT_FLOAT_EQ(again.angles[1], 20.0f);
    EXPECT_EQ(again.displayWidth, 400);
    EXPECT_EQ(again.method, 1);
    // The matrix is compared as well as the angles, since the two are separate parts of the state.
    for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(again.rotation[i], saved.rotation[i]);
    ASSERT_EQ(again.bands.size(), saved.bands.size());
    EXPECT_FLOAT_EQ(again.bands[0].Rightbound, saved.bands[0].Rightbound);

    // the module draws through its own off-screen device, also in a process holding the
    // toolkit's GL library
    EXPECT_EQ(r->Initialize(1), 0);
    // Success is not one code throughout: Initialize and Render give 0, IsSupported and SetWindow
    // give 1.
    EXPECT_EQ(r->IsSupported(), 1);
    EXPECT_EQ(r->Render(0), 0);
    EXPECT_GT(r->GetAvailableTextureMemory(), 0u);
    EXPECT_EQ(r->SetWindow(0), 1);
}
