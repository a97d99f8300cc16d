// The delete manager: the user's key images in the store listed with their studies' patient
// data, searched by patient and date, and chosen ones deleted through the active document's
// key-image manager. It opens no store of its own.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "korvia/viewer/keyimages/KeyImageManager.h"

namespace korvia::viewer::keyimages {

// A study as the study manager's current source reports it.
struct KeyImageStudy {
    std::string studyUID, patientID, patientsName, modality, description;
};

// What the delete manager asks of the program besides the document.
class KeyImageStudySource {
public:
    virtual ~KeyImageStudySource() = default;
    // The studies of the current source whose patient's name matches `patientsName` (empty: every
    // study). False when there is no source or its query does not start.
    virtual bool Studies(const std::string& patientsName, std::vector<KeyImageStudy>& out) = 0;
    virtual bool DicomWildcards() = 0;
    // The key images failed to load: the active series window tells the user.
    virtual void LoadFailedNotice() {}
};

struct KeyImageRow {
    std::string patientID, studyUID, patientsName, modality, description, user, lastUpdated, keyImageID;
};

struct CalendarDate {
    int year = 0, month = 0, day = 0;
    auto operator<=>(const CalendarDate&) const = default;
};

// Texts of the viewer's table.
enum KeyImageDeleteTexts : unsigned {
    kTextFromInFuture = 865,
    kTextToInFuture = 864,
    kTextInvalidRange = 164,
    kTextDeleteTitle = 882,
    kTextFoundPlural = 883,
    kTextFoundSingular = 892,
    kTextNoDeleteConnection = 901,
};

inline constexpr const char* kAllPatients = "All";

class KeyImageDeleteManager {
public:
    KeyImageDeleteManager(KeyImageHost& host, KeyImageManager& manager, KeyImageStudySource& source);

    // Every key image of the user. A store failure marks the document's key images failed and
    // throws KorviaException; what was listed stays.
    void LoadKeyImages();
    // The dialog's start: LoadKeyImages, its failure told by the source's notice, not thrown.
    void Start();
    // Lists the key images of the patient (empty or "All": every study) stored between the
    // ticked dates. 0, or the text of the refusal (865, 864, 164) when a date is wrong.
    unsigned Find(const std::string& patientFilter, std::optional<CalendarDate> from, std::optional<CalendarDate> to,
                  CalendarDate today);
    // Deletes the key images of the given rows (indices into Rows()) after the user said yes.
    // The rows deleted leave the list; the others stay.
    void Delete(std::vector<int> selected);
    // The Close button: the document's current study reloaded.
    void Close();
    // The dialog went: every study of the document is closed in the store.
    void Destroyed();

    const std::vector<KeyImageRow>& Rows() const { return rows_; }
    const std::vector<std::string>& PatientNames() const { return names_; }
    // "<title> - <n> <found>"
    std::string Caption() const;

    // The first word of a patient filter, "*" appended when wildcards are on.
    static std::string NameKey(const std::string& filter, bool wildcards);

private:
    struct CachedSeries {
        KEY_IMAGE_SERIES_INFO series;
        std::vector<KEY_IMAGE_INFO> images;
        std::vector<PRESENTATION_STATE_INFO> states;
    };
    IKeyImageStoreQuery* Query();
    // Walks the searched series; `image` sees each key image with its index in its series.
    void Walk(IKeyImageStoreQuery& query, const std::function<void(const KEY_IMAGE_SERIES_INFO&, const KEY_IMAGE_INFO&, int)>& image);
    void ListEveryMatch(const KEY_IMAGE_SERIES_INFO& series, const KEY_IMAGE_INFO& image, int index,
                        const std::vector<KeyImageStudy>& studies, bool keepNames);
    void ListOnce(const KEY_IMAGE_SERIES_INFO& series, const KEY_IMAGE_INFO& image, int index,
                  const std::vector<KeyImageStudy>& studies);
    void Insert(KeyImageRow row, int index);
    bool StudyIsOpen(const std::string& studyUID);
    void ReloadCurrent();

    KeyImageHost& host_;
    KeyImageManager& manager_;
    KeyImageStudySource& source_;
    std::vector<KeyImageRow> rows_;
    std::vector<std::string> names_;
    std::vector<CachedSeries> cache_;
};

}  // namespace korvia::viewer::keyimages
