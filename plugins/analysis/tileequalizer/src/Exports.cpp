// The plug-in's exports: each works on the one filter object and lets no exception out.
#include <QApplication>
#include <QMessageBox>
#include <QThread>
#include <cstdio>
#include <iostream>
#include <string>

#include "FilterItself.h"
#include "SettingsDialog.h"
#include "korvia/tileequalizer/FilterExports.h"

// C linkage keeps the plain names a host looks up, and default visibility exports them even where
// the build hides symbols.
#define KV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using korvia::tileequalizer::TheFilter;

// Refusals go to a message box on the user-interface thread, else to the error stream.
void ShowMessage(const std::string& text) {
    // The cast gives null when there is no application object or just a console one, and widgets
    // may be used on the application's own thread only.
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (app != nullptr && QThread::currentThread() == app->thread()) {
        QMessageBox::warning(QApplication::activeWindow(), QStringLiteral("KorviaTileEqualizer"),
                             QString::fromStdString(text));
    } else {
        std::cerr << "TileEqualizer: " << text << '\n';
    }
}

// The sink is installed by the initialiser of a local static, so it happens once, before the first
// caller gets the filter. Exports should reach the filter through here, since TheFilter() alone
// would leave refusals without a display.
korvia::tileequalizer::FilterItself& Filter() {
    static const bool wired = [] {
        TheFilter().SetMessageSink(ShowMessage);
        return true;
    }();
    (void)wired;
    return TheFilter();
}

// Returns false for other roots and then leaves *hive as it was.
bool ToHive(KV_HKEY root, korvia::platform::Hive* hive) {
    if (root == KV_HKEY_LOCAL_MACHINE) {
        *hive = korvia::platform::Hive::LocalMachine;
        return true;
    }
    if (root == KV_HKEY_CURRENT_USER) {
        *hive = korvia::platform::Hive::CurrentUser;
        return true;
    }
    return false;
}

}  // namespace

KV_EXPORT const char* kvGetFilterName(void) {
    return "KorviaTileEqualizer";
}

KV_EXPORT const char* kvGetFilterDescription(void) {
    // The text is built once and kept in a static string, so the returned pointer outlives the
    // call. It reads "Contrast Enhancement (Korvia 1.0)".
    static const std::string description = [] {
        char text[64];
        std::snprintf(text, sizeof text, "Contrast Enhancement (Korvia %i.%i)", 1, 0);
        return std::string(text);
    }();
    return description.c_str();
}

KV_EXPORT int kvIsSupported(int32_t, int32_t, int32_t) {
    return 1;
}

KV_EXPORT int kvRunFilter(int32_t width, int32_t height, int32_t bitsAllocated, int32_t bitsStored,
                          int32_t pixelRepresentation, int32_t planarConfiguration, const char* photometric,
                          void* pixels) {
    try {
        return Filter().Run(width, height, bitsAllocated, bitsStored, pixelRepresentation, planarConfiguration,
                            photometric, pixels);
    } catch (...) {
        return -1;
    }
}

KV_EXPORT int kvSettingsDialog(void*) {
    try {
        // The dialog gets the live settings by reference, so an OK takes effect for the next run
        // without a further call; an exception counts as a cancel.
        return korvia::tileequalizer::RunSettingsDialog(Filter().Settings());
    } catch (...) {
        return KV_IDCANCEL;
    }
}

KV_EXPORT int kvLoadSettingsFromRegistry(KV_HKEY root, const char* keyPath) {
    try {
        korvia::platform::Hive hive{};
        // An unknown root or a null path resets the settings to their defaults instead of keeping
        // the current ones.
        Filter().Settings() = ToHive(root, &hive) && keyPath
                                  ? korvia::tileequalizer::LoadSettings(hive, keyPath)
                                  : korvia::tileequalizer::ClaheSettings{};
    } catch (...) {
    }
    return 1;
}

KV_EXPORT int kvSaveSettingsToRegistry(KV_HKEY root, const char* keyPath) {
    try {
        korvia::platform::Hive hive{};
        // With an unknown root or a null path nothing is written, yet the answer is still 1.
        if (ToHive(root, &hive) && keyPath) korvia::tileequalizer::SaveSettings(hive, keyPath, Filter().Settings());
    } catch (...) {
    }
    return 1;
}

KV_EXPORT const char* kvGetErrorStr(void) {
    return "";
}
