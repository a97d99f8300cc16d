// The transport's part in start-up, reset and release.
#include "Association.h"
#include "Capture.h"
#include "GlobalState.h"

namespace dicora {
namespace {

// Reset and release: every listen socket and the connection of every association still open
// are closed; nothing is sent to the peers.
void shutdownNetwork() {
    for (DKI_HashObj* head : S.sesTable.buckets)
        for (DKI_HashObj* e = head; e; e = e->next) {
            auto* session = static_cast<DKI_SesObj*>(e->object);
            auto* a = session ? static_cast<DKI_Association*>(session->assoc) : nullptr;
            if (a && a->handle) DUL_drop_association(a->handle);
        }
    TL_Reset();
}

void install() { DKI_InstallCaptureHooks(); }

struct Registration {
    Registration() {
        g_transportHooks.install = &install;
        g_transportHooks.shutdown = &shutdownNetwork;
    }
} g_registration;

} // namespace
} // namespace dicora
