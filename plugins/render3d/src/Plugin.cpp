// DeepView's one entry: CreateObjectFactory hands the host a factory that makes renderers.
#include <QApplication>
#include <new>

#include "Dialogs.h"
#include "ViewWindows.h"

#include "OsMesaDevice.h"
#include "Renderer.h"
#include "korvia/render3d/Manager3D.h"

namespace korvia::render3d {
namespace {

class DeepViewFactory final : public Ckv3DObjectFactory {
public:
    DeepViewFactory() { InstallOsMesaDevice(); }
    std::string GetIdentifier() override { return kRendererName; }
    Ckv3DManager* CreateManager() override {
        auto* renderer = new (std::nothrow) CKorviaD3DRender();
        // The dialogs need the host's widget application; a host without one gets none.
        if (renderer && qobject_cast<QApplication*>(QCoreApplication::instance())) {
            renderer->SetEditorHost(std::make_unique<QtEditorHost>());
            renderer->SetViewWindows(std::make_unique<QtViewWindows>());
            renderer->SetProgressMaker([]() -> std::unique_ptr<ProgressWindow> {
                auto dialog = std::make_unique<ProgressDialog>();
                dialog->show();
                return dialog;
            });
        }
        return renderer;
    }
};

}  // namespace
}  // namespace korvia::render3d

extern "C" __attribute__((visibility("default"))) CObjectFactory* CreateObjectFactory() {
    return new (std::nothrow) korvia::render3d::DeepViewFactory();
}
