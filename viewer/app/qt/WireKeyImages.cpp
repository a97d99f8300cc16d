#include "WireKeyImages.h"

#include <QMessageBox>
#include <QObject>

#include "FrameServices.h"
#include "WireSeriesWindow.h"
#include "korvia/sitebase/Log.h"
#include "korvia/viewer/AppValues.h"
#include "korvia/viewer/DerivedSeries.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/UserProfile.h"
#include "korvia/viewer/app/ModelTree.h"
#include "korvia/viewer/contracts/Ids.h"
#include "korvia/viewer/keyimages/KeyImageManager.h"
#include "korvia/viewer/keyimages/SqlKeyImageStore.h"
#include "korvia/viewer/prefs/GeneralPages.h"
#include "korvia/viewer/prefs/ServicesSettings.h"
#include "korvia/viewer/studies/RelatedStudies.h"
#include "korvia/viewer/view/ViewMessageMap.h"
#include "korvia/viewer/view/window/qt/SeriesWindowFrame.h"

namespace korvia::viewer::app {

namespace {

using view::window::qt::SeriesWindowFrame;
namespace keys = keyimages;

using ids::kKeyImageToggle, ids::kKeyImageSave, ids::kKeyImageOptions, ids::kKeyImageSaveNow, ids::kKeyImageDelete;
constexpr unsigned kTextMprImage = 189, kTextVolumeImage = 190, kTextFusionImage = 275;

// The settings' key-image server. Settings that name none (a new data root) or name one that is
// switched off keep the key images in the local index: an unused server must not make marking,
// saving and showing key images fail.
std::string KeyImageServer() {
    std::string address;
    try {
        address = prefs::GetKeyImageServerFromRegistry().address;
    } catch (const KorviaException&) {
        // no value: no server named
    }
    if (address.find_first_not_of(" \t") == std::string::npos) return "local";
    if (prefs::IsKeyImageServerDisabled()) {
        sitebase::Log("Key images: the key image server " + address + " is disabled; the local index keeps them.",
                      sitebase::MISC);
        return "local";
    }
    return address;
}

// One window's document as the manager sees it, and the manager as the window and the study
// manager see it. A child of the window: it goes with it.
class KeyImageDocument final : public QObject,
                               public keys::KeyImageHost,
                               public view::window::KeyImageManager,
                               public studies::KeyImages {
public:
    KeyImageDocument(SeriesWindowFrame& window, FrameServices& frame) : QObject(&window), window_(window), frame_(frame) {
        setObjectName("KeyImageDocument");
        const std::string address = KeyImageServer();
        try {
            std::unique_ptr<keys::IKeyImageStore> store;
            if (sitebase::CDatabase* index = App().StudyIndexDatabase)
                store = std::make_unique<keys::SqlKeyImageStore>(*index);
            manager_ = std::make_unique<keys::KeyImageManager>(*this, std::move(store), address);
        } catch (const keys::KeyImageStoreError& e) {
            window_.ShowException(KorviaException("Failed to create Key Image object.", 0, e.what()),
                                  "CMedicalImagingSystemDoc::CMedicalImagingSystemDoc");
            return;
        }
        if (address != "local" && !prefs::IsKeyImageServerDisabled() && !manager_->IsConnected())
            Message("Key Image Exception: Could not connect to server.");
    }

    keys::KeyImageManager* Manager() { return manager_.get(); }

    // ---- KeyImageHost
    CTree* Tree() override {
        ModelStudyTree* tree = window_.Document() ? window_.Document()->GetModelTree() : nullptr;
        return tree ? &tree->Model() : nullptr;
    }
    std::recursive_mutex& Lock() override { return window_.Document()->GetLock(); }
    bool LoadFailed() const override { return loadFailed_; }
    void SetLoadFailed() override { loadFailed_ = true; }
    void Message(const std::string& text) override {
        QMessageBox::information(&window_, "Korvia", QString::fromStdString(text));
    }
    bool AskYesNo(const std::string& text) override {
        return QMessageBox::question(&window_, "Korvia", QString::fromStdString(text), QMessageBox::Yes | QMessageBox::No) ==
               QMessageBox::Yes;
    }
    std::string UserName() override { return LoggedInUser(frame_); }
    bool AppendSetting() override { return ProfileSettings().append; }
    bool SaveSetting() override { return ProfileSettings().saveOnClose; }
    void RedrawActiveWindow() override { window_.Repaint(); }
    void SeriesRemoving(CSeriesNode* series) override {
        for (int i = 0; i < view::window::kPanes; ++i)
            if (view::qt::SeriesViewWidget* pane = window_.Pane(i); pane && pane->View().GetSeries() == series) {
                pane->View().DetachSettings();
                pane->View().MarkDirty();
                pane->View().UpdateView();
            }
    }
    void ImagesRemoved(CSeriesNode* series) override {
        for (int i = 0; i < view::window::kPanes; ++i)
            if (view::qt::SeriesViewWidget* pane = window_.Pane(i); pane && pane->View().GetSeries() == series) {
                pane->View().SyncToCurrentImage();
                pane->View().MarkDirty();
                pane->View().UpdateView();
            }
    }

    // ---- the window's manager
    bool IsConnected() const override { return manager_ && manager_->IsConnected(); }
    bool LoadSettings() override { return SaveSetting(); }
    void Save(bool reload) override {
        if (!manager_) return;
        manager_->Save(reload);
        ShowNewSeries();
    }
    void SaveNow() {
        if (!manager_) return;
        manager_->SaveNow();
        ShowNewSeries();
    }
    void Reset(int what) override {
        if (!manager_) return;
        // a store failure here ends nothing: it is logged
        try {
            manager_->Reset(what);
        } catch (const keys::KeyImageStoreError& e) {
            sitebase::Log(std::string("CKeyImageManager::Reset --> ") + e.what(), sitebase::MISC);
        }
    }
    void Load(const std::string& studyUID) override {
        if (manager_) manager_->Load(studyUID, false);
    }

    // ---- the study manager's
    void Load(const std::string& studyUID, bool) override {
        if (manager_) manager_->Load(studyUID, false);
    }
    std::string StoreText() const override { return manager_ ? manager_->StoreText() : std::string(); }

private:
    prefs::KeyImageSettings ProfileSettings() {
        try {
            return prefs::GetKeyImageSettingsFromProfile(prefs::TheUserProfile().Document());
        } catch (const std::exception&) {
        } catch (const KorviaException&) {
        }
        return {false, true};
    }
    // Key-image series the reload added are laid out like other new series.
    void ShowNewSeries() {
        if (auto* shown = dynamic_cast<contracts::SeriesWindow*>(&window_)) shown->UpdateAfterNewSeries();
        window_.Repaint();
        // the other windows with these studies load the stored key images too
        CTree* tree = Tree();
        if (!tree) return;
        std::vector<std::string> studies;
        for (int p = 0; p < tree->GetPatientCount(); ++p)
            for (int s = 0; s < tree->GetStudyCount(p); ++s)
                if (CStudyNode* study = tree->GetStudy(p, s)) studies.push_back(study->GetStudyUID());
        for (QWidget* widget : frame_.SeriesWindowWidgets())
            if (auto* other = dynamic_cast<SeriesWindowFrame*>(widget); other && other != &window_)
                for (const std::string& uid : studies)
                    if (other->HasStudy(uid)) other->Model().ReloadKeyImages(uid);
    }

    SeriesWindowFrame& window_;
    FrameServices& frame_;
    std::unique_ptr<keys::KeyImageManager> manager_;
    bool loadFailed_ = false;
};

KeyImageDocument* DocumentOf(SeriesWindowFrame& window) { return window.findChild<KeyImageDocument*>("KeyImageDocument"); }

SeriesWindowFrame* ActiveKeyImageFrame(FrameServices& frame) { return dynamic_cast<SeriesWindowFrame*>(frame.GetActiveSeriesWindow()); }

// The view's mark command: not for images that exist only in memory.
void ToggleViewImage(SeriesWindowFrame& window, KeyImageDocument& document, view::SeriesView& view) {
    CSeriesNode* series = view.GetSeries();
    if (!series) return;
    const int kind = series->GetSeriesType();
    const unsigned refused = kind == CSeriesNode::SERIES_MPR      ? kTextMprImage
                             : kind == CSeriesNode::SERIES_FUSION ? kTextFusionImage
                             : view.IsVolumeMode()                ? kTextVolumeImage
                                                                  : 0;
    if (refused) {
        window.Message(refused);
        return;
    }
    if (keys::KeyImageManager* manager = document.Manager())
        manager->ToggleMark(view.GetCurrentImage(), view.CurrentTileAttributes());
    view.MarkDirty();
    view.UpdateView();
}

}  // namespace

void WireKeyImages(SeriesWindowFrame& window, FrameServices& frame) {
    auto* document = new KeyImageDocument(window, frame);
    window.Hooks().keyImages = [document]() -> view::window::KeyImageManager* {
        return document->Manager() ? document : nullptr;
    };
    window.Hooks().keyImageLoadFailed = [document] { return document->LoadFailed(); };
    for (int i = 0; i < view::window::kPanes; ++i) {
        view::qt::SeriesViewWidget* pane = window.Pane(i);
        if (!pane) continue;
        pane->Handlers().saveKeyImages = [document] { document->Save(true); };
        pane->Handlers().storeKeyImagesNow = [document] { document->SaveNow(); };
    }
}

studies::KeyImages* StudyKeyImages(SeriesWindowFrame& window) {
    KeyImageDocument* document = DocumentOf(window);
    return document && document->Manager() ? document : nullptr;
}

bool ActiveKeyImageDocument(FrameServices& frame, SeriesWindowFrame*& window, keys::KeyImageHost*& host,
                            keys::KeyImageManager*& manager) {
    window = ActiveKeyImageFrame(frame);
    KeyImageDocument* document = window ? DocumentOf(*window) : nullptr;
    if (!document || !document->Manager()) return false;
    host = document;
    manager = document->Manager();
    return true;
}

static bool IsKeyImageCommand(std::uint16_t command) {
    return command == kKeyImageToggle || command == kKeyImageSave || command == kKeyImageSaveNow ||
           command == kKeyImageOptions || command == kKeyImageDelete;
}

static std::optional<CommandState> KeyImageCommandState(FrameServices& frame, std::uint16_t command);

static bool RouteKeyImageCommand(FrameServices& frame, std::uint16_t command) {
    if (!IsKeyImageCommand(command)) return false;
    SeriesWindowFrame* window = ActiveKeyImageFrame(frame);
    KeyImageDocument* document = window ? DocumentOf(*window) : nullptr;
    if (!document || !KeyImageCommandState(frame, command)->enabled) return true;
    switch (command) {
        case kKeyImageToggle:
            for (int i = 0; i < view::window::kPanes; ++i)
                if (view::qt::SeriesViewWidget* pane = window->Pane(i); pane && pane->isVisible() && pane->View().IsSelected())
                    ToggleViewImage(*window, *document, pane->View());
            break;
        case kKeyImageSave: document->Save(true); break;
        case kKeyImageDelete: RunKeyImageDeleteManager(frame); break;
        default: document->SaveNow(); break;
    }
    return true;
}

static std::optional<CommandState> KeyImageCommandState(FrameServices& frame, std::uint16_t command) {
    if (!IsKeyImageCommand(command)) return std::nullopt;
    SeriesWindowFrame* window = ActiveKeyImageFrame(frame);
    KeyImageDocument* document = window ? DocumentOf(*window) : nullptr;
    // the delete manager lists the store, whatever the window shows
    if (command == kKeyImageDelete) return CommandState{document && document->Manager(), false};
    if (!document || !document->Manager() || window->Model().IsBlank()) return CommandState{};
    if (command == kKeyImageOptions) {
        auto* query = dynamic_cast<keys::IKeyImageStoreQuery*>(document->Manager()->GetStore());
        long level = 0;
        try {
            level = query && document->IsConnected() ? query->GetLevel() : 0;
        } catch (const keys::KeyImageStoreError&) {
        }
        return CommandState{level >= 3, false};
    }
    return CommandState{true, false};
}

void RegisterKeyImagesCommands(CommandRegistry& registry, FrameServices& frame) {
    registry.Add("key images", IsKeyImageCommand, [&frame](std::uint16_t command) { return RouteKeyImageCommand(frame, command); },
                 [&frame](std::uint16_t command) { return KeyImageCommandState(frame, command); });
}

}  // namespace korvia::viewer::app
