/*
 * Keeps the key images in the viewer's tree in step with a key image store. A mark is a text in an
 * image's attributes; saving and deleting walk the tree for marks, put image records and then
 * series records, reset the store and reload changed studies. Loading builds key image series
 * nodes from the store and attaches display attributes to their images. Deleted ids are collected
 * in removals_ and taken out of the tree by RefreshAfterDelete, which has to run before the next
 * Load because Load only adds. Loading, saving and refreshing hold the host's recursive lock while
 * they work on the tree.
 */
#include "korvia/viewer/keyimages/KeyImageManager.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <set>
#include <tuple>

#include "korvia/viewer/DerivedSeries.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/ImageAttributes.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/SeriesNode.h"
#include "korvia/viewer/StudyNode.h"
#include "korvia/viewer/Tree.h"
#include "korvia/viewer/keyimages/PresentationState.h"

namespace korvia::viewer::keyimages {

namespace {

// Any non-empty text counts as a mark; missing attributes count as unmarked.
bool IsMarked(const CImageAttributes* a) { return a && !a->keyImageText.empty(); }

// The unsigned char cast matters, since std::isspace is undefined for negative char values. Text
// of nothing but white space gives an empty string.
std::string Trim(const std::string& t) {
    std::size_t b = 0, e = t.size();
    while (b < e && std::isspace(static_cast<unsigned char>(t[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(t[e - 1]))) --e;
    return t.substr(b, e - b);
}

// Uses local time. With "%Y%m%d" and "%H%M%S" it yields the 8 and 6 digits that
// ParseSeriesDateTime expects.
std::string FormatTime(StoreTime t, const char* format) {
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    char text[32];
    std::strftime(text, sizeof text, format, &tm);
    return text;
}

// The attributes of image `i` in a settings object, without making one.
CImageAttributes* AttributesAt(CSeriesSettings* settings, int i) {
    std::vector<CImageAttributes*>* array = settings ? settings->GetImageAttributesArray() : nullptr;
    return array && i >= 0 && static_cast<std::size_t>(i) < array->size() ? (*array)[static_cast<std::size_t>(i)] : nullptr;
}

// Every (series, settings, image index) of the tree's series; `derived` walks the studies'
// derived series instead.
template <class F>
void ForEachImage(CTree* tree, bool derived, F&& f) {
    // A callback that returns false stops the whole walk, not just the current series. An image
    // comes up once per settings object, so 3 images under 2 settings give 6 calls, each with the
    // attributes of its own settings. The attributes are null where the settings hold none for
    // that index, so callbacks have to test them.
    if (!tree) return;
    for (int p = 0; p < tree->GetPatientCount(); ++p) {
        CPatientNode* patient = tree->GetPatient(p);
        if (!patient) continue;
        for (int s = 0; s < patient->GetStudyCount(); ++s) {
            CStudyNode* study = patient->GetStudy(s);
            if (!study) continue;
            const int count = derived ? study->GetDerivedSeriesCount() : study->GetSeriesCount();
            for (int k = 0; k < count; ++k) {
                CSeriesNode* series = derived ? study->GetDerivedSeries(k) : study->GetSeries(k);
                if (!series) continue;
                for (int t = 0; t < series->GetSeriesSettingsCount(); ++t) {
                    CSeriesSettings* settings = series->GetSeriesSettings(t);
                    for (int i = 0; i < series->GetImageCount(); ++i)
                        if (!f(study, series, settings, i, series->GetImage(i), AttributesAt(settings, i))) return;
                }
            }
        }
    }
}

// Unlike ForEachImage, this walk cannot be stopped by its callback.
template <class F>
void ForEachStudy(CTree* tree, F&& f) {
    if (!tree) return;
    for (int p = 0; p < tree->GetPatientCount(); ++p)
        if (CPatientNode* patient = tree->GetPatient(p))
            for (int s = 0; s < patient->GetStudyCount(); ++s)
                if (CStudyNode* study = patient->GetStudy(s)) f(study);
}

// Reads "20240305" and "101530" as 2024, 3, 5, 10, 15, 30. The year is kept in full and months
// count from 1, unlike a normal std::tm, so the result suits Later but not mktime. Digits are
// checked first because std::stoi throws on other text. Characters after the first 8 or 6, such as
// a fraction of a second, are ignored.
bool ParseSeriesDateTime(const KeyImageSeries& s, std::tm& out) {
    auto digits = [](const std::string& t, std::size_t n) {
        return t.size() >= n && std::all_of(t.begin(), t.begin() + static_cast<long>(n), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
    };
    if (!digits(s.date, 8) || !digits(s.time, 6)) return false;
    out = {};
    out.tm_year = std::stoi(s.date.substr(0, 4)), out.tm_mon = std::stoi(s.date.substr(4, 2));
    out.tm_mday = std::stoi(s.date.substr(6, 2)), out.tm_hour = std::stoi(s.time.substr(0, 2));
    out.tm_min = std::stoi(s.time.substr(2, 2)), out.tm_sec = std::stoi(s.time.substr(4, 2));
    return out.tm_mon >= 1 && out.tm_mon <= 12 && out.tm_mday >= 1 && out.tm_mday <= 31 && out.tm_hour < 24 &&
           out.tm_min < 60 && out.tm_sec < 60;
}

// Compares from year down to second; equal times are not later.
bool Later(const std::tm& a, const std::tm& b) {
    return std::tie(a.tm_year, a.tm_mon, a.tm_mday, a.tm_hour, a.tm_min, a.tm_sec) >
           std::tie(b.tm_year, b.tm_mon, b.tm_mday, b.tm_hour, b.tm_min, b.tm_sec);
}

}  // namespace

// Connect is not called for a blank address, a missing store or an address that begins with "tcp:"
// in any letter case, such as " TCP:host". In those cases connected_ keeps its initial value.
KeyImageManager::KeyImageManager(KeyImageHost& host, std::unique_ptr<IKeyImageStore> store, const std::string& address)
    : host_(host), store_(std::move(store)) {
    const std::string trimmed = Trim(address);
    std::string lower = trimmed;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (trimmed.empty() || !store_ || lower.rfind("tcp:", 0) == 0) return;
    connected_ = store_->Connect(trimmed);
}

KeyImageManager::~KeyImageManager() = default;

CStudyNode* KeyImageManager::FindStudy(const std::string& studyUID) const {
    CTree* tree = host_.Tree();
    if (!tree) return nullptr;
    for (int p = 0; p < tree->GetPatientCount(); ++p)
        if (CPatientNode* patient = tree->GetPatient(p))
            if (CStudyNode* study = patient->FindStudy(studyUID)) return study;
    return nullptr;
}

// Must be called from inside a catch block: the bare throw needs an exception in flight, and
// without one the program terminates. It does not return normally. A KorviaException passes
// unchanged, a store error is wrapped together with its own text and anything else gets a general
// text, so callers have one type to catch.
void RethrowLoadFailure(KeyImageHost& host) {
    host.SetLoadFailed();
    try {
        throw;
    } catch (const KorviaException&) {
        throw;
    } catch (const KeyImageStoreError& e) {
        throw KorviaException("Failed to load Key Images.", 0,
                              std::string("CKeyImageManager::Load --> COM Key Image Exception (Load): ") + e.what());
    } catch (...) {
        throw KorviaException("Failed to load Key Images.", 0, "CKeyImageManager::Load --> caught an unknown exception");
    }
}

// Adds to the tree what the store has for the study and the tree lacks; it takes nothing away. It
// returns silently when not connected or when the host already has a load failure. Failures while
// reading the store are flagged on the host and leave as KorviaException.
void KeyImageManager::Load(const std::string& studyUID, bool refresh) {
    if (!connected_ || host_.LoadFailed()) return;
    try {
        // The study is opened before the host's lock is taken, so the lock is not held during this
        // call.
        store_->OpenStudy(studyUID, refresh);
        if (auto* query = dynamic_cast<IKeyImageStoreQuery*>(store_.get())) storeText_ = query->GetStoreText();
    } catch (...) {
        RethrowLoadFailure(host_);
    }
    std::lock_guard<std::recursive_mutex> lock(host_.Lock());
    try {
        if (!store_->FirstSeries()) return;
        for (;;) {
            KEY_IMAGE_SERIES_INFO record;
            if (!store_->NextSeries(record)) break;
            // A series without images gets no node in the tree.
            if (!store_->FirstImage()) continue;
            CStudyNode* study = FindStudy(studyUID);
            if (!study) continue;
            // A series loaded earlier is topped up with the images whose id it lacks, so repeated
            // loads make no duplicates. Resetting info after each pass keeps values of one image
            // from carrying over into the next record.
            if (auto* existing = dynamic_cast<KeyImageSeries*>(study->FindSeries(record.seriesUID))) {
                for (KEY_IMAGE_INFO info; store_->NextImage(info); info = {})
                    if (!existing->FindImage(info.id)) AddImage(existing, info);
                continue;
            }
            if (study->FindSeries(record.seriesUID)) continue;  // an ordinary series of that UID
            // The unique_ptr owns the node until AddSeries accepts it, and release then avoids a
            // double delete. If the type is wrong or the study refuses the node, it is freed here.
            std::unique_ptr<CSeriesNode> made(study->CreateNewSeries(CSeriesNode::SERIES_KEY_IMAGES, record.seriesUID));
            auto* series = dynamic_cast<KeyImageSeries*>(made.get());
            if (!series) continue;
            // FindLatestKeyImageSeries later compares these texts to find a user's newest series.
            series->date = FormatTime(record.stored, "%Y%m%d");
            series->time = FormatTime(record.stored, "%H%M%S");
            series->creator = record.creator;
            if (!study->AddSeries(made.get())) continue;
            made.release();
            for (KEY_IMAGE_INFO info; store_->NextImage(info); info = {}) AddImage(series, info);
        }
    } catch (const KorviaException&) {
        host_.SetLoadFailed();
        throw;
    } catch (const KeyImageStoreError&) {
        host_.SetLoadFailed();
        throw KorviaException("COM Key Image Exception:  Unable to access Key Images.", 0,
                              "CKeyImageManager::Load --> caught a COM exception");
    } catch (...) {
        host_.SetLoadFailed();
        throw KorviaException("Key Image Exception:  Unable to access Key Images.", 0,
                              "CKeyImageManager::Load --> caught an unknown exception");
    }
}

// Call this right after the NextImage that filled info, because the presentation state is then
// read from the store without naming an image.
void KeyImageManager::AddImage(KeyImageSeries* series, const KEY_IMAGE_INFO& info) {
    CImage* image = series->AddKeyImage(info.id, info.sopInstanceUID);
    if (!image) return;  // the source no longer has it
    // This id ties the tree's image to its store record; SaveNow and RefreshAfterDelete match on
    // it.
    image->keyObjectImageId = info.id;
    DeserializePresentationState(series, image);
}

// Builds one attributes object per settings for the image added last. The slot is taken from the
// image count, not searched for, so the image passed in must be the newest of the series.
void KeyImageManager::DeserializePresentationState(KeyImageSeries* series, CImage* image) {
    if (!series || !image) return;
    try {
        PRESENTATION_STATE_INFO record;
        store_->GetPresentationState(record);
        const int index = series->GetImageCount() - 1;
        for (int s = 0; s < series->GetSeriesSettingsCount(); ++s) {
            CSeriesSettings* settings = series->GetSeriesSettings(s);
            std::vector<CImageAttributes*>* array = settings ? settings->GetImageAttributesArray() : nullptr;
            if (!array) continue;
            // Held by a unique_ptr until it is stored, so it is freed if one of the steps below
            // throws.
            auto attributes = std::make_unique<CImageAttributes>(settings);
            attributes->sopInstanceUID = image->sopInstanceUID;
            DeserializeDisplayState(record, settings, attributes.get(), image);
            DeserializeGraphics(record, settings, attributes.get());
            DeserializeTextObjects(record, settings, attributes.get());
            DeserializeWindowLevel(record, settings, attributes.get());
            // The slot number has to equal the image index. For index 3 and a size of 1, null
            // entries pad the array to 3 and push_back fills slot 3; if the slot already exists,
            // its old object is deleted and replaced. Code that reads the array must expect the
            // null padding.
            if (array->size() < static_cast<std::size_t>(index)) array->resize(static_cast<std::size_t>(index), nullptr);
            if (array->size() == static_cast<std::size_t>(index)) {
                array->push_back(attributes.release());
            } else {
                delete (*array)[static_cast<std::size_t>(index)];
                (*array)[static_cast<std::size_t>(index)] = attributes.release();
            }
        }
    } catch (const KorviaException&) {
        host_.SetLoadFailed();
        throw;
    } catch (const KeyImageStoreError&) {
        host_.SetLoadFailed();
        throw KorviaException("COM Key Image Exception:  Unable to access Key Images.", 0,
                              "CKeyImageManager::DeserializePresentationState --> caught a COM exception");
    } catch (...) {
        host_.SetLoadFailed();
        throw KorviaException("Key Image Exception:  Unable to access Key Images.", 0,
                              "CKeyImageManager::DeserializePresentationState --> caught an unknown exception");
    }
}

// Flips the mark in memory; nothing reaches the store before Save or SaveNow. The checks come
// before the change, so a refused toggle leaves the mark as it was.
void KeyImageManager::ToggleMark(CImage* image, CImageAttributes* attributes) {
    if (!connected_) {
        host_.Message(ViewerText(kTextNotConnectedMark));
        return;
    }
    if (!image || !attributes) return;
    if (host_.LoadFailed()) {
        host_.Message(kLoadFailureText);
        return;
    }
    if (image->numberOfFrames > 1) {
        host_.Message("Multiframe images cannot currently be saved as key images.");
        return;
    }
    attributes->keyImageText = attributes->keyImageText.empty() ? kMarked : "";
}

// Covers the studies' regular series lists but not the derived series, whose marks
// SaveDerivedSeries clears itself.
void KeyImageManager::ClearMarks() {
    ForEachImage(host_.Tree(), false, [](CStudyNode*, CSeriesNode*, CSeriesSettings*, int, CImage*, CImageAttributes* a) {
        if (a) a->keyImageText.clear();
        return true;
    });
    host_.RedrawActiveWindow();
}

// Puts one image record with its serialized display state. Callers pass empty ids for a new key
// image and the existing ids for a removal. False means that the store raised an error and the
// user has been told; the callers then stop their walk. Other exception types pass through.
bool KeyImageManager::PutImage(CSeriesNode* series, CImage* image, CImageAttributes* attributes, const std::string& id,
                               const std::string& seriesUID, int action) {
    KEY_IMAGE_INFO info;
    info.id = id, info.seriesUID = seriesUID;
    info.sopInstanceUID = image->sopInstanceUID, info.sopClassUID = image->sopClassUID;
    // the tree knows the study even before the image's own tags are read
    info.studyInstanceUID = series->GetParent() ? series->GetParent()->GetStudyUID() : image->studyInstanceUID;
    info.seriesInstanceUID = image->seriesInstanceUID;
    // The UID of an ordinary series can stand in for a series UID the image lacks. A key image
    // series has a UID of its own that does not name the image's source series, so there the field
    // stays empty.
    if (info.seriesInstanceUID.empty() && series->GetSeriesType() != CSeriesNode::SERIES_KEY_IMAGES)
        info.seriesInstanceUID = series->GetSeriesUID();
    info.action = action;
    const PRESENTATION_STATE_INFO state = SerializePresentationState(image, attributes);
    // PutKeyImage takes a writable id, so it gets a copy; what it leaves there is not used.
    std::string given = id;
    try {
        store_->PutKeyImage(info, state, &given);
    } catch (const KeyImageStoreError&) {
        host_.Message("COM Key Image Exception:  Unable to Save Key Image.");
        return false;
    }
    return true;
}

// Returns whether at least one image was saved, even if a later one failed. The flag is set on
// failure but not reset on success, so the caller has to initialise it. Marks are cleared image by
// image, so after a failure the images not yet saved stay marked.
bool KeyImageManager::SaveDerivedSeries(bool* failed) {
    bool saved = false;
    ForEachImage(host_.Tree(), true, [&](CStudyNode*, CSeriesNode* series, CSeriesSettings*, int, CImage* image, CImageAttributes* a) {
        if (!IsMarked(a) || !image) return true;
        if (!PutImage(series, image, a, "", "", kActionAdd)) {
            *failed = true;
            return false;
        }
        a->keyImageText.clear();
        saved = true;
        return true;
    });
    return saved;
}

// Reset's store errors are reported here instead of leaving the command that called it.
void KeyImageManager::SafeReset(int flags) {
    try {
        Reset(flags);
    } catch (const KeyImageStoreError& e) {
        host_.Message(std::string("COM Key Image Exception (Reset): ") + e.what());
    }
}

// Image records for the marks go first, then a series record per study. If the store refuses an
// image, the method returns before PutSeriesRecords, and the marks on the regular series survive
// for another try.
void KeyImageManager::Save(bool reload) {
    if (!connected_) {
        host_.Message(ViewerText(kTextNotConnectedSave));
        return;
    }
    if (host_.LoadFailed()) {
        host_.Message(kLoadFailureText);
        return;
    }
    CTree* tree = host_.Tree();
    if (!tree) return;
    std::lock_guard<std::recursive_mutex> lock(host_.Lock());
    bool saved = false, failed = false;
    ForEachImage(tree, false, [&](CStudyNode*, CSeriesNode* series, CSeriesSettings*, int, CImage* image, CImageAttributes* a) {
        if (!IsMarked(a) || !image) return true;
        // The assignment sets the flag, and its negation returns false, which stops the walk.
        if (!PutImage(series, image, a, "", "", kActionAdd)) return !(failed = true);
        saved = true;
        return true;
    });
    if (failed) return;
    // The call stands left of the || so that it runs even when saved is already true.
    saved = SaveDerivedSeries(&failed) || saved;
    if (failed) return;
    std::vector<std::string> reloads;
    if (saved) {
        const std::string user = host_.UserName();
        reloads = PutSeriesRecords(tree, "Key Image Exception:  Unable to save Key Images.", [&](CStudyNode* study) {
            KEY_IMAGE_SERIES_INFO record;
            record.studyInstanceUID = study->GetStudyUID();
            record.patientID = study->GetPatientID();
            record.patientName = study->GetPatientsName();
            record.creator = user;
            KeyImageSeries* latest = FindLatestKeyImageSeries(study, user);
            // With the append setting on and a series of this user present, the images go to the
            // newest one; otherwise the record asks for a new series and carries no series UID.
            if (latest && host_.AppendSetting()) {
                record.seriesUID = latest->GetNodeUID();
                record.action = kActionAppend;
            } else {
                record.action = kActionAdd;
            }
            store_->PutKeyImageSeries(record);
        });
    }
    SafeReset(1);
    if (reload) ReloadStudies(reloads, false);
}

// HasChanges decides which studies are returned for reloading, not whether put runs. The UID is
// noted before put, so a study whose put fails is still reloaded. A failure is shown and the walk
// goes on with the next study; the marks are cleared at the end either way.
std::vector<std::string> KeyImageManager::PutSeriesRecords(CTree* tree, const char* unknownFailure,
                                                           const std::function<void(CStudyNode*)>& put) {
    std::vector<std::string> reloads;
    ForEachStudy(tree, [&](CStudyNode* study) {
        try {
            if (store_->HasChanges(study->GetStudyUID())) reloads.push_back(study->GetStudyUID());
            put(study);
        } catch (const KeyImageStoreError& e) {
            host_.Message(std::string("COM Key Image Exception (Save): ") + e.what());
        } catch (...) {
            host_.Message(unknownFailure);
        }
    });
    ClearMarks();
    return reloads;
}

// The pending flag is raised for each study because RefreshAfterDelete lowers it again. The first
// failure ends the loop with one message, so the studies after it are not reloaded.
void KeyImageManager::ReloadStudies(const std::vector<std::string>& studies, bool refreshFirst) {
    try {
        for (const std::string& uid : studies) {
            if (refreshFirst) {
                refreshPending_ = true;
                RefreshAfterDelete(uid);
            }
            Load(uid, true);
        }
    } catch (...) {
        host_.Message("Failed to reload Key Images from server.");
    }
}

// Removes the user's marked key images, or saves when the marks sit on ordinary images alone. A
// first walk finds out which case applies; a second asks once for confirmation and puts the
// removals. Series records, tree refresh and reload follow.
void KeyImageManager::SaveNow() {
    refreshPending_ = true;
    if (!connected_) {
        host_.Message(ViewerText(kTextNotConnectedDelete));
        return;
    }
    if (host_.LoadFailed()) {
        host_.Message(kLoadFailureText);
        return;
    }
    CTree* tree = host_.Tree();
    if (!tree) return;
    std::lock_guard<std::recursive_mutex> lock(host_.Lock());
    // Marks on ordinary images only are key images still to be kept: they are stored now, as
    // Show Key Images stores them, instead of being cleared unsaved.
    bool ordinary = false, keyed = false;
    ForEachImage(tree, false, [&](CStudyNode*, CSeriesNode* series, CSeriesSettings*, int, CImage* image, CImageAttributes* a) {
        if (IsMarked(a) && image) (dynamic_cast<KeyImageSeries*>(series) ? keyed : ordinary) = true;
        return true;
    });
    // Save takes the host's lock a second time on this thread, which works because the mutex is
    // recursive.
    if (ordinary && !keyed) return Save(true);
    const std::string user = host_.UserName();
    std::set<std::string> touched, handled;
    bool removed = false, asked = false, stop = false, failed = false;
    ForEachImage(tree, false, [&](CStudyNode*, CSeriesNode* series, CSeriesSettings*, int, CImage* image, CImageAttributes* a) {
        if (!IsMarked(a) || !image) return true;
        auto* keys = dynamic_cast<KeyImageSeries*>(series);
        const std::string creator = keys ? keys->creator : std::string();
        const std::string seriesUID = keys ? keys->GetNodeUID() : std::string();
        touched.insert(seriesUID);
        if (!image->keyObjectImageId.empty() && creator != user) {
            host_.Message(ViewerText(kTextOtherUsersKeyImages));
            return !(stop = true);
        }
        if (!keys) return !(stop = true);
        if (!asked) {
            asked = true;
            if (!host_.AskYesNo(ViewerText(kTextConfirmDelete))) return !(stop = true);
        }
        // An image comes up once per settings object and may be marked in several; the set lets
        // its removal be put a single time.
        if (!handled.insert(image->keyObjectImageId).second) return true;
        if (!PutImage(series, image, a, image->keyObjectImageId, seriesUID, kActionRemove)) return !(failed = true);
        removals_.push_back(image->keyObjectImageId);
        removed = true;
        return true;
    });
    if (stop) {
        ClearMarks();
        removals_.clear();
        return;
    }
    // Unlike the stop branch, a store failure keeps the marks.
    if (failed) {
        removals_.clear();
        return;
    }
    SaveDerivedSeries(&failed);
    std::vector<std::string> reloads;
    if (removed) {
        reloads = PutSeriesRecords(tree, "Key Image Exception:  Unable to delete Key Images.", [&](CStudyNode* study) {
            int keySeries = 0, updated = 0;
            KEY_IMAGE_SERIES_INFO last;
            for (int k = 0; k < study->GetSeriesCount(); ++k) {
                auto* keys = dynamic_cast<KeyImageSeries*>(study->GetSeries(k));
                if (!keys) continue;
                ++keySeries;
                // Series of other users and series without a removal count in keySeries but not in
                // updated. A study with one series of this user and one of a colleague has 2
                // against 1, so DeleteSeries is not reached.
                if (keys->creator != user || !touched.count(keys->GetNodeUID())) continue;
                // the count the tree will have once the removed images are gone
                int left = 0;
                for (int i = 0; i < keys->GetImageCount(); ++i)
                    if (std::find(removals_.begin(), removals_.end(), keys->GetImage(i)->keyObjectImageId) == removals_.end())
                        ++left;
                last = {};
                // The removed images are still in the tree at this point, so the count leaves them
                // out: a series of 5 images with 2 of them in removals_ is stored with 3.
                last.count = left, last.seriesUID = keys->GetNodeUID(), last.studyInstanceUID = study->GetStudyUID();
                last.patientID = study->GetPatientID(), last.patientName = study->GetPatientsName();
                last.creator = user;
                store_->PutKeyImageSeries(last);
                ++updated;
            }
            if (updated > 0 && updated == keySeries && last.count == 0)
                if (auto* query = dynamic_cast<IKeyImageStoreQuery*>(store_.get())) {
                    last.action = kActionRemove;
                    query->DeleteSeries(last);
                }
        });
    }
    SafeReset(1);
    // The refresh needs the ids in removals_, so the list is emptied after it. Its first pass
    // covers the whole tree and blanks the ids; passes for further studies find nothing more to
    // remove.
    ReloadStudies(reloads, true);
    removals_.clear();
}

// The record is taken by value, so setting its action leaves the caller's copy alone. The result
// tells whether the image removal was accepted; a failure of the series record afterwards is shown
// but still gives true.
bool KeyImageManager::Delete(KEY_IMAGE_INFO record, const KEY_IMAGE_SERIES_INFO& seriesRecord,
                             const PRESENTATION_STATE_INFO& state) {
    refreshPending_ = true;
    if (!connected_) {
        host_.Message(ViewerText(kTextNotConnectedDelete));
        return false;
    }
    record.action = kActionRemove;
    std::string id = record.id;
    try {
        store_->PutKeyImage(record, state, &id);
    } catch (const KeyImageStoreError&) {
        host_.Message("COM Key Image Exception:  Unable to Save Key Image.");
        return false;
    }
    // Remembered so that the next RefreshAfterDelete can take the image out of the tree.
    removals_.push_back(record.id);
    try {
        store_->PutKeyImageSeries(seriesRecord);
    } catch (const KeyImageStoreError& e) {
        host_.Message(std::string("COM Key Image Exception (Delete): ") + e.what());
    } catch (...) {
        host_.Message("Key Image Exception:  Unable to Delete Key Images.");
    }
    return true;
}

// Applies removals_ to the tree: the images go, then their series if nothing is left in them. The
// study UID sets the current study and does not limit the walk, which covers all studies. Without
// a pending refresh that is all it does.
void KeyImageManager::RefreshAfterDelete(const std::string& studyUID) {
    currentStudy_ = studyUID;
    if (!refreshPending_) return;
    std::lock_guard<std::recursive_mutex> lock(host_.Lock());
    CTree* tree = host_.Tree();
    std::vector<KeyImageSeries*> touched, emptied;
    ForEachStudy(tree, [&](CStudyNode* study) {
        for (int k = 0; k < study->GetSeriesCount(); ++k) {
            auto* keys = dynamic_cast<KeyImageSeries*>(study->GetSeries(k));
            if (!keys) continue;
            bool changed = false;
            for (const std::string& id : removals_) {
                if (id.empty() || !keys->FindImage(id)) continue;
                // the image's attributes go from every settings with it
                for (int i = keys->GetImageCount() - 1; i >= 0; --i) {
                    // The loop counts down so that lower slots keep their place: if images 1 and 3
                    // shared an id, removing slot 3 would leave slot 1 where it is.
                    if (keys->GetImage(i)->keyObjectImageId != id) continue;
                    for (int t = 0; t < keys->GetSeriesSettingsCount(); ++t) {
                        CSeriesSettings* settings = keys->GetSeriesSettings(t);
                        std::vector<CImageAttributes*>* array = settings->GetImageAttributesArray();
                        if (array && static_cast<std::size_t>(i) < array->size()) {
                            // Tiles may point at the same object, so those pointers are set to
                            // null before it is deleted; otherwise they would dangle.
                            CImageAttributes* gone = (*array)[static_cast<std::size_t>(i)];
                            for (CImageAttributes*& tile : settings->tileAttributes)
                                if (tile == gone) tile = nullptr;
                            settings->RemoveImageAttributesAt(i);
                            delete gone;
                        }
                    }
                }
                // This comes after the attributes, whose slots are found by image index; removing
                // the image first would shift those indexes.
                keys->RemoveImage(id);
                changed = true;
            }
            if (!changed) continue;
            // Emptied series are just collected here, since removing one during the walk would
            // shift the series indexes it counts through.
            if (keys->GetImageCount() == 0) emptied.push_back(keys);
            else touched.push_back(keys);
        }
    });
    // Blank entries are skipped by the walk above, so a later refresh does not look for these
    // images again.
    for (std::string& id : removals_) id.clear();
    for (KeyImageSeries* s : touched) host_.ImagesRemoved(s);
    for (KeyImageSeries* s : emptied) {
        // The host is told while the series is still part of its study.
        host_.SeriesRemoving(s);
        if (CStudyNode* study = s->GetParent()) study->RemoveSeries(s->GetNodeUID());
    }
    refreshPending_ = false;
}

// The two bits become separate store calls, so 3 gives Reset(1) and then Reset(2). Store errors go
// to the caller; SafeReset shows them instead.
void KeyImageManager::Reset(int flags) {
    if (!connected_) return;
    std::lock_guard<std::recursive_mutex> lock(host_.Lock());
    if (flags & 1) store_->Reset(1);
    if (flags & 2) store_->Reset(2);
}

// Does nothing when not connected; store errors pass to the caller.
void KeyImageManager::CloseStudy(const std::string& studyUID) {
    if (connected_) store_->CloseStudy(studyUID);
}

// Null when there is no study or the user has no key image series in it. The first series found is
// the starting choice and gives way to one with a strictly later time, provided both times can be
// read: 20240305 at 101500 replaces 20240305 at 093000, while a tie keeps the one found first.
KeyImageSeries* KeyImageManager::FindLatestKeyImageSeries(CStudyNode* study, const std::string& user) {
    KeyImageSeries* best = nullptr;
    std::tm bestTime{};
    bool bestValid = false;
    for (int k = 0; study && k < study->GetSeriesCount(); ++k) {
        auto* keys = dynamic_cast<KeyImageSeries*>(study->GetSeries(k));
        if (!keys || keys->creator != user) continue;
        std::tm t{};
        const bool valid = ParseSeriesDateTime(*keys, t);
        if (!best) {
            best = keys, bestTime = t, bestValid = valid;
        } else if (valid && bestValid && Later(t, bestTime)) {
            best = keys, bestTime = t;
        }
    }
    return best;
}

}  // namespace korvia::viewer::keyimages
