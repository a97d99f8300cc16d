#include "Capture.h"

#include "CaptureFile.h"
#include "GlobalState.h"
#include "Library.h"

#include <atomic>
#include <new>

namespace dicora {
namespace {

// The record in use; held by reference, the caller keeps it alive.
DK_CaptureCallbacks* g_registered = nullptr;

// What the transport keeps per connection: the context and the record that made it, so that a
// record registered later never gets another's context.
struct CaptureLink {
    DK_CaptureCallbacks* record;
    void* context;
};

const sockaddr* address(const sockaddr_storage& s) { return reinterpret_cast<const sockaddr*>(&s); }

// Both ends of an association capture on their own threads, and either may switch capture off
// while the other looks: the switch is read and written here as an atomic word.
std::atomic_ref<int32_t> captureSwitch() { return std::atomic_ref<int32_t>(Cfg->NETWORK_CAPTURE); }
bool captureOn() { return captureSwitch().load(std::memory_order_relaxed) != 0; }
void captureFailed() { captureSwitch().store(0, std::memory_order_relaxed); }

void initialize(DK_CaptureCallbacks* record) {
    record->initialize(record->userData, Cfg->CAPTURE_FILE_SIZE, Cfg->CAPTURE_FILE, Cfg->NUMBER_OF_CAP_FILES,
                       Cfg->REWRITE_CAPTURE_FILES);
}

DK_STATUS registerCallbacks(DK_CaptureCallbacks* record) {
    if (!record) {
        record = DKI_BuiltinCapture();
    } else if (!record->initialize || !record->shutdown || !record->openConnection || !record->freeConnection ||
               !record->connectionOpened || !record->connectionClosed || !record->data) {
        return DK_NULL_POINTER_PARM;
    }
    g_registered = record;
    initialize(record);
    return DK_NORMAL_COMPLETION;
}

void installBuiltIn() { registerCallbacks(nullptr); }

void stop() {
    if (g_registered) g_registered->shutdown(g_registered->userData);
}

void settingsChanged() {
    if (g_registered) initialize(g_registered);
}

bool registered() { return g_registered != nullptr; }

void sides(const TL_Transport* t, const sockaddr** opening, const sockaddr** other) {
    *opening = address(t->initiator ? t->local : t->remote);
    *other = address(t->initiator ? t->remote : t->local);
}

void freeLink(TL_Transport* t) {
    auto* link = static_cast<CaptureLink*>(t->captureContext);
    t->captureContext = nullptr;
    link->record->freeConnection(link->record->userData, link->context);
    delete link;
}

} // namespace

void DKI_CaptureOpened(TL_Transport* t) {
    if (!Cfg || !captureOn() || !g_registered || t->captureContext) return;
    DK_CaptureCallbacks* record = g_registered;
    const sockaddr *opening, *other;
    sides(t, &opening, &other);
    void* context = record->openConnection(record->userData, opening, other);
    auto* link = context ? new (std::nothrow) CaptureLink{record, context} : nullptr;
    if (!link) {
        if (context) record->freeConnection(record->userData, context);
        captureFailed();
        return;
    }
    t->captureContext = link;
    if (record->connectionOpened(record->userData, context, opening, other) != 0) captureFailed();
}

void DKI_CaptureData(TL_Transport* t, bool received, const unsigned char* bytes, uint32_t length) {
    auto* link = static_cast<CaptureLink*>(t->captureContext);
    if (!link || !captureOn()) return;
    const sockaddr* sender = address(received ? t->remote : t->local);
    const sockaddr* receiver = address(received ? t->local : t->remote);
    if (link->record->data(link->record->userData, link->context, sender, receiver, bytes,
                           static_cast<long>(length)) != 0)
        captureFailed();
}

void DKI_CaptureClosed(TL_Transport* t) {
    auto* link = static_cast<CaptureLink*>(t->captureContext);
    if (!link) return;
    if (captureOn()) {
        const sockaddr *opening, *other;
        sides(t, &opening, &other);
        if (link->record->connectionClosed(link->record->userData, link->context, opening, other) != 0)
            captureFailed();
    }
    freeLink(t);
}

void DKI_CaptureFree(TL_Transport* t) {
    if (t->captureContext) freeLink(t);
}

void DKI_InstallCaptureHooks() {
    // the state was rebuilt: no record is registered and the writer's lock went with the old state
    g_registered = nullptr;
    DKI_CAP_forget();
    S.capture.installBuiltIn = &installBuiltIn;
    S.capture.stop = &stop;
    S.capture.settingsChanged = &settingsChanged;
    S.capture.registered = &registered;
}

} // namespace dicora

using namespace dicora;

extern "C" DK_STATUS DK_Register_Network_Capture_Callbacks(DK_CaptureCallbacks* callbacks) {
    return DKI_StartedBoundary("DK_Register_Network_Capture_Callbacks", [&] { return registerCallbacks(callbacks); });
}
