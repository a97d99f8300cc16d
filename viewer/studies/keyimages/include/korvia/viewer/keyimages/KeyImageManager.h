// One study document's key images: loaded from the key-image store into the document's tree
// as key-image series, marked on displayed images, written back as new or appended series of
// the user, and removed again. Everything runs on the caller's thread; walks of the tree hold
// the document's lock.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "korvia/viewer/keyimages/KeyImageStore.h"

namespace korvia::viewer {
class CImage;
class CImageAttributes;
class CPatientNode;
class CSeriesNode;
class CStudyNode;
class CTree;
class KeyImageSeries;
}  // namespace korvia::viewer

namespace korvia::viewer::keyimages {

// What the manager needs of its document and of the program around it.
class KeyImageHost {
public:
    virtual ~KeyImageHost() = default;
    virtual CTree* Tree() = 0;  // null: the document has none
    virtual std::recursive_mutex& Lock() = 0;
    virtual bool LoadFailed() const = 0;
    virtual void SetLoadFailed() = 0;
    virtual void Message(const std::string& text) = 0;
    virtual bool AskYesNo(const std::string& text) = 0;
    virtual std::string UserName() = 0;
    virtual bool AppendSetting() = 0;  // KEYIMGAPPEND
    virtual bool SaveSetting() = 0;    // KEYIMGSAVE
    virtual void RedrawActiveWindow() = 0;
    // The series is about to leave its study: whatever shows it lets it go.
    virtual void SeriesRemoving(CSeriesNode* series) = 0;
    // Images of the series went: whatever shows it is laid out again.
    virtual void ImagesRemoved(CSeriesNode* series) = 0;
};

// Called in a catch block of a key-image load: the host's load marked failed, and the caught error
// given on as the load's KorviaException (one already of that type as it is).
[[noreturn]] void RethrowLoadFailure(KeyImageHost& host);

inline constexpr const char* kMarked = "Marked";
inline constexpr const char* kLoadFailureText =
    "Due to a Key Image loading failure, Key Images have been disabled while the current study is open.";
// Texts of the viewer's table.
enum KeyImageTexts : unsigned {
    kTextCannotAdd = 203,
    kTextNotConnectedSave = 632,
    kTextOtherUsersKeyImages = 861,
    kTextConfirmDelete = 862,
    kTextNotConnectedMark = 886,
    kTextNotConnectedDelete = 887,
};

class KeyImageManager {
public:
    // Connects the store to `address` ("tcp:" addresses need a remote store, which this
    // program has not: they stay unconnected). A store that fails to connect throws
    // KeyImageStoreError; a null store stays unconnected.
    KeyImageManager(KeyImageHost& host, std::unique_ptr<IKeyImageStore> store, const std::string& address);
    ~KeyImageManager();

    bool IsConnected() const { return connected_; }
    // Throws KorviaException (the load-failure flag set) when the store fails.
    void Load(const std::string& studyUID, bool refresh);
    void ToggleMark(CImage* image, CImageAttributes* attributes);
    void ClearMarks();
    void Save(bool reload);
    void SaveNow();
    bool Delete(KEY_IMAGE_INFO record, const KEY_IMAGE_SERIES_INFO& seriesRecord, const PRESENTATION_STATE_INFO& state);
    void RefreshAfterDelete(const std::string& studyUID);
    // Bit 1: scope 1; bit 2: scope 2. Store errors pass to the caller.
    void Reset(int flags);
    void CloseStudy(const std::string& studyUID);
    IKeyImageStore* GetStore() { return store_.get(); }
    const std::string& StoreText() const { return storeText_; }
    const std::string& CurrentStudy() const { return currentStudy_; }
    bool LoadSettings() { return host_.SaveSetting(); }
    bool LoadAppendSetting() { return host_.AppendSetting(); }

    // The latest key-image series of the user in the study; null when the user has none.
    static KeyImageSeries* FindLatestKeyImageSeries(CStudyNode* study, const std::string& user);

private:
    CStudyNode* FindStudy(const std::string& studyUID) const;
    void AddImage(KeyImageSeries* series, const KEY_IMAGE_INFO& info);
    void DeserializePresentationState(KeyImageSeries* series, CImage* image);
    // Saves the marked images of derived series (action 2); their marks go at once.
    bool SaveDerivedSeries(bool* failed);
    bool PutImage(CSeriesNode* series, CImage* image, CImageAttributes* attributes, const std::string& id, const std::string& seriesUID, int action);
    void SafeReset(int flags);
    // Every study's series record through `put`, the store's errors shown, not thrown; then the
    // marks go. Gives the studies the store changed since they were opened.
    std::vector<std::string> PutSeriesRecords(CTree* tree, const char* unknownFailure,
                                              const std::function<void(CStudyNode*)>& put);
    void ReloadStudies(const std::vector<std::string>& studies, bool refreshFirst);

    KeyImageHost& host_;
    std::unique_ptr<IKeyImageStore> store_;
    bool connected_ = false;
    std::string storeText_;
    bool refreshPending_ = false;
    std::vector<std::string> removals_;
    std::string currentStudy_;
};

}  // namespace korvia::viewer::keyimages
