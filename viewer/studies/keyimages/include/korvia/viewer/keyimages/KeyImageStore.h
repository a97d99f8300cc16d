// The key-image store as the viewer sees it: the records it exchanges and the two interfaces,
// the plain one every store has and the query one of a store that can also search and delete
// whole series. A failing call throws KeyImageStoreError; a call that answers "no more" or
// "not connected" returns false.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvia::viewer::keyimages {

// Seconds since 1970 in UTC; 0 means "none".
using StoreTime = std::int64_t;

enum KeyImageAction { kActionAdd = 2, kActionAppend = 3, kActionRemove = 4 };

struct KEY_IMAGE_INFO {
    std::string id;  // the store's identifier of the key image
    std::string seriesUID;  // its key-image series
    std::string sopInstanceUID, sopClassUID, studyInstanceUID, seriesInstanceUID;
    StoreTime lastUpdate = 0;
    int reserved = 0;
    int action = 0;  // 2 add, 4 remove
};

struct KEY_IMAGE_SERIES_INFO {
    int count = 0;
    std::string seriesUID, studyInstanceUID, patientID, patientName, creator;
    StoreTime stored = 0, lastUpdate = 0;
    int action = 0;  // 2 new, 3 append, 4 delete
    int reserved = 0;
};

struct GRAPHIC_OBJECT_INFO {
    std::string units, dimensions, points, data, type, filled;
};

struct TEXT_OBJECT_INFO {
    std::string boxUnits, anchorUnits, text, boxTopLeft, boxBottomRight, justification, anchor, visibility;
};

// How a key image was shown, as texts (see PresentationState.h).
struct PRESENTATION_STATE_INFO {
    std::string reserved0, areaTopLeft, areaBottomRight, reserved3, reserved4, reserved5, reserved6;
    std::string rotation, flip, windowWidth, windowCentre;
    std::vector<TEXT_OBJECT_INFO> texts;
    std::vector<GRAPHIC_OBJECT_INFO> graphics;
};

class KeyImageStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class IKeyImageStore {
public:
    virtual ~IKeyImageStore() = default;
    // Scope 1: what was put since the last reset; 2: the open studies' cursors.
    virtual void Reset(int scope) = 0;
    virtual void CloseStudy(const std::string& studyUID) = 0;
    virtual bool Connect(const std::string& address) = 0;
    // `id` receives the identifier the store gave (ignored by callers).
    virtual void PutKeyImage(const KEY_IMAGE_INFO& info, const PRESENTATION_STATE_INFO& state, std::string* id) = 0;
    virtual void PutKeyImageSeries(const KEY_IMAGE_SERIES_INFO& info) = 0;
    // Sets the series cursor on the study's key-image series.
    virtual void OpenStudy(const std::string& studyUID, bool refresh) = 0;
    // True when the study changed in the store since it was last opened.
    virtual bool HasChanges(const std::string& studyUID) = 0;
    virtual bool FirstSeries() = 0;
    virtual bool NextSeries(KEY_IMAGE_SERIES_INFO& info) = 0;
    virtual bool FirstImage() = 0;
    virtual bool NextImage(KEY_IMAGE_INFO& info) = 0;
    // The state of the key image NextImage delivered last.
    virtual void GetPresentationState(PRESENTATION_STATE_INFO& state) = 0;
};

class IKeyImageStoreQuery : public IKeyImageStore {
public:
    virtual std::string GetStoreText() = 0;
    // `from` and `to`: empty, or "YYYY-MM-DD hh:mm:ss".
    virtual void Search(const std::string& studyUID, const std::string& user, const std::string& from,
                        const std::string& to) = 0;
    virtual void ClearSearch() = 0;
    virtual long GetSeriesCount() = 0;
    virtual long GetImageCount() = 0;
    virtual void DeleteSeries(const KEY_IMAGE_SERIES_INFO& info) = 0;
    virtual long GetLevel() = 0;
};

}  // namespace korvia::viewer::keyimages
