/*
 * Creates the plug-in's one application object on first use, fills its settings from the
 * machine-wide registry key and writes three of them back on exit. The static readers go back to
 * the registry on each call, while the settings struct keeps what was read at start until someone
 * assigns to it. Prompts go to the object a caller has set, else to a built-in one that decides at
 * each call between message boxes and the log.
 */
#include "DSXModule.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "StudyHeaderCache.h"
#include "korvia/objects/DICOMLibrary.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/sitebase/Database.h"
#include "korvia/sitebase/Log.h"
#include "korvia/sitebase/Settings.h"

#if __has_include(<QApplication>) && defined(KVDSXNET_WITH_QT)
#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QProgressDialog>
#include <QTimer>
#define KVDSXNET_MESSAGE_BOXES 1
#endif

namespace korvia::dsxnet {

namespace {

using platform::Hive;
using platform::KeyAccess;
using platform::RegistryKey;

// Open for reading and writing (created when missing), else for reading only.
std::optional<RegistryKey> OpenForReading() { return sitebase::OpenSettingsKey(); }

// Create can hand back a key with less than read-write access, so the access is checked and a
// plain read-write open is tried next. The result is empty when both fail, and the writers then
// skip their value silently.
std::optional<RegistryKey> OpenForWriting() {
    auto key = RegistryKey::Create(Hive::LocalMachine, sitebase::kSettingsKey);
    if (key && key->Access() == KeyAccess::ReadWrite) return key;
    return RegistryKey::Open(Hive::LocalMachine, sitebase::kSettingsKey, KeyAccess::ReadWrite);
}

int ReadNumber(const char* name) {
    auto key = OpenForReading();
    return sitebase::GetRegLocalMachineInt(key ? &*key : nullptr, name, 1);
}

// A value of exactly four bytes, else nothing.
std::optional<std::uint32_t> ReadFourBytes(const char* name) {
    auto key = RegistryKey::Open(Hive::LocalMachine, sitebase::kSettingsKey, KeyAccess::Read);
    if (!key) return std::nullopt;
    auto value = key->Get(name);
    // Only the length decides here; the stored type is not looked at.
    if (!value || value->data.size() != 4) return std::nullopt;
    const auto* b = reinterpret_cast<const unsigned char*>(value->data.data());
    // Lowest byte first: 09 04 00 00 gives 0x0409. The top byte is widened to unsigned before its
    // shift, since 0x80 or more shifted by 24 would not fit a signed int.
    return static_cast<std::uint32_t>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24);
}

class DefaultPrompt : public DSXPrompt {
public:
    bool AskYesNo(const std::string& text, Icon icon, bool defaultYes) override {
#ifdef KVDSXNET_MESSAGE_BOXES
        // The cast gives null both without an application object and with a console-only one;
        // widgets need a full QApplication.
        if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
            QMessageBox box(ToIcon(icon), Title(), QString::fromStdString(text), QMessageBox::Yes | QMessageBox::No);
            box.setDefaultButton(defaultYes ? QMessageBox::Yes : QMessageBox::No);
            // Blocks in a nested event loop. Whatever is not Yes, such as closing the box, counts
            // as No, even when defaultYes is set.
            return box.exec() == QMessageBox::Yes;
        }
#endif
        (void)icon;
        sitebase::Log("kvDSXNet - " + text + (defaultYes ? " [Yes]" : " [No]"), 0);
        return defaultYes;
    }
    void Tell(const std::string& text, Icon icon) override {
#ifdef KVDSXNET_MESSAGE_BOXES
        if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
            QMessageBox box(ToIcon(icon), Title(), QString::fromStdString(text), QMessageBox::Ok);
            box.exec();
            return;
        }
#endif
        (void)icon;
        sitebase::Log("kvDSXNet - " + text, 0);
    }
    bool Wait(const std::string& text, const std::function<bool()>& done) override {
#ifdef KVDSXNET_MESSAGE_BOXES
        if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
            // A wait that is already over returns before any dialog is built.
            if (done()) return true;
            // Shown only when the answer takes a while; the windows keep painting meanwhile.
            QProgressDialog dialog(QString::fromStdString(text), "Cancel", 0, 0);
            dialog.setWindowTitle(Title());
            dialog.setWindowModality(Qt::ApplicationModal);
            dialog.setMinimumDuration(0);
            dialog.setAutoReset(false);
            dialog.setAutoClose(false);
            dialog.hide();
            QEventLoop loop;
            bool cancelled = false;
            QObject::connect(&dialog, &QProgressDialog::canceled, &loop, [&] {
                cancelled = true;
                loop.quit();
            });
            QTimer poll;
            // Runs on the thread that called Wait, about every 25 ms, so done must return quickly
            // or painting and Cancel stall.
            QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
                if (done()) loop.quit();
            });
            poll.start(25);
            // The timer is tied to the dialog: if the wait ends after 150 ms, the dialog is
            // destroyed and the shot never fires, so a short wait flashes no window.
            QTimer::singleShot(400, &dialog, [&dialog] { dialog.show(); });
            // Override cursors form a stack, so this call needs its matching restore after the
            // loop.
            QApplication::setOverrideCursor(Qt::WaitCursor);
            loop.exec();
            QApplication::restoreOverrideCursor();
            return !cancelled;
        }
#endif
        return DSXPrompt::Wait(text, done);
    }

private:
#ifdef KVDSXNET_MESSAGE_BOXES
    static QString Title() { return QString::fromStdString(CDSXApp::Instance().Text(IDS_APP_TITLE)); }
    static QMessageBox::Icon ToIcon(Icon icon) {
        switch (icon) {
        case Information: return QMessageBox::Information;
        case Question: return QMessageBox::Question;
        case Warning: return QMessageBox::Warning;
        case Stop: return QMessageBox::Critical;
        }
        return QMessageBox::NoIcon;
    }
#endif
};

}  // namespace

// Tests done before the first sleep, then blocks the calling thread with no time limit. It has no
// way to cancel, so it returns only true.
bool DSXPrompt::Wait(const std::string&, const std::function<bool()>& done) {
    while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return true;
}

namespace {
// Set only after InitInstance has returned, so IfStarted still answers null while the start is
// running.
CDSXApp* started = nullptr;
}

CDSXApp& CDSXApp::Instance() {
    // The static initializer runs once, and the object is never deleted, so references to it stay
    // valid until the process ends. InitInstance must not call Instance(), which would re-enter
    // this initializer.
    static CDSXApp* app = [] {
        auto* made = new CDSXApp();
        made->InitInstance();
        started = made;
        return made;
    }();
    return *app;
}

CDSXApp* CDSXApp::IfStarted() { return started; }

CDSXApp::CDSXApp() : cache_(std::make_unique<StudyHeaderCache>()) {}

CDSXApp::~CDSXApp() = default;

bool CDSXApp::InitInstance() {
    // Must precede the loading of the texts. The full value is kept, but only its low 16 bits
    // choose the table: 0x10409 picks 0x0409.
    languageId_ = static_cast<unsigned>(ReadLanguageId());
    settings.sqlServer = sitebase::IsSQLDBase(nullptr) != 0;
    // The language's table with the base texts behind it; a missing one keeps the base texts.
    texts_ = platform::TextTable::Load("kvDSXNet", languageId_ & 0xFFFF);
    settings.database = nullptr;
    settings.auditLog = nullptr;
    settings.storageFolder = sitebase::GetRegLocalMachineStr("Storage Dir", 1);
    settings.lastUpdateTime = ReadLastDBUpdateTime();
    settings.deviceListChoice = ReadUseLocalOrRemoteDeviceList();
    settings.autoUpdateDeviceList = ReadAutoUpdateDeviceList();
    settings.decompIgnorePlanarConfig = ReadDecompIgnorePlanarConfig();
    return true;
}

// Saves only these three settings. The destructor does not do it, so changes are lost unless this
// is called; a failed write is not reported.
int CDSXApp::ExitInstance() {
    WriteLastDBUpdateTime();
    WriteUseLocalOrRemoteDeviceList();
    WriteAutoUpdateDeviceList();
    return 0;
}

// The reference points to one buffer per thread, which the next successful call overwrites. Copy
// the text before asking for another; an unknown id gives an empty string.
const std::string& CDSXApp::Text(unsigned id) {
    static thread_local std::string text;
    auto found = texts_.Find(id);
    if (!found) return empty_;
    text = *found;
    return text;
}

// A prompt that was set must stay alive until it is replaced or reset to null, because only its
// pointer is held.
DSXPrompt& CDSXApp::Prompt() {
    static DefaultPrompt fallback;
    return prompt_ ? *prompt_ : fallback;
}

std::string CDSXApp::ReadAETitle() {
    auto key = OpenForReading();
    std::string title = sitebase::GetRegLocalMachineStr(key ? &*key : nullptr, "AE Title", 1);
    return title.empty() ? "AE_TITLE" : title;
}
int CDSXApp::ReadDICOMWildcards() { return ReadNumber("DICOM Wildcards"); }
int CDSXApp::ReadRUZ() { return ReadNumber("RUZ"); }
int CDSXApp::ReadUseLocalOrRemoteDeviceList() { return ReadNumber("Use Local or Remote Device List"); }
int CDSXApp::ReadAutoUpdateDeviceList() { return ReadNumber("Auto Update Device List"); }
std::string CDSXApp::ReadLastDBUpdateTime() {
    auto key = OpenForReading();
    return sitebase::GetRegLocalMachineStr(key ? &*key : nullptr, "Last DB Update Time", 1);
}
// A missing value, or one not four bytes long, counts as off.
bool CDSXApp::ReadUseSlowImageCounting() { return ReadFourBytes("Use Slow Image Counting Method").value_or(0) != 0; }
std::uint32_t CDSXApp::ReadDecompIgnorePlanarConfig() { return ReadFourBytes("DecompIgnorePlanarConfig").value_or(0); }
int CDSXApp::ReadLanguageId() {
    return static_cast<int>(ReadFourBytes("Language ID").value_or(platform::kFallbackLanguage));
}

void CDSXApp::WriteLastDBUpdateTime() const {
    if (auto key = OpenForWriting()) key->SetString("Last DB Update Time", settings.lastUpdateTime);
}
void CDSXApp::WriteUseLocalOrRemoteDeviceList() const {
    if (auto key = OpenForWriting())
        key->SetDword("Use Local or Remote Device List", static_cast<std::uint32_t>(settings.deviceListChoice));
}
void CDSXApp::WriteAutoUpdateDeviceList() const {
    if (auto key = OpenForWriting())
        key->SetDword("Auto Update Device List", static_cast<std::uint32_t>(settings.autoUpdateDeviceList));
}

int CDSXApp::ApplicationId() const { return settings.library ? settings.library->GetApplicationID() : -1; }

}  // namespace korvia::dsxnet
