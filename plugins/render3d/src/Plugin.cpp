// DeepView's one entry: CreateObjectFactory hands the host a factory that makes renderers.
#include <new>

#include "Renderer.h"
#include "korvia/render3d/Manager3D.h"

namespace korvia::render3d {
namespace {

class DeepViewFactory final : public Ckv3DObjectFactory {
public:
    std::string GetIdentifier() override { return kRendererName; }
    Ckv3DManager* CreateManager() override { return new (std::nothrow) CKorviaD3DRender(); }
};

}  // namespace
}  // namespace korvia::render3d

extern "C" __attribute__((visibility("default"))) CObjectFactory* CreateObjectFactory() {
    return new (std::nothrow) korvia::render3d::DeepViewFactory();
}
