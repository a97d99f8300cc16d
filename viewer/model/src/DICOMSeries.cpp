/*
 * Loads one stored series from its data source, owns the resulting images and groups them into
 * derived series of the same study. LoadSeriesTags should come before LoadImages, because derived
 * series copy the number, name and modality it sets. LoadImages passes each header to
 * LoadSingleImage, which makes one image per frame and, by modality, hands the object to the echo
 * or multiframe grouping. Derived series are filled by image key, and a grouping that yields a
 * single series is dropped again. Phase separation comes last, since for MR it works on the echo
 * series that remain.
 */
#include "korvia/viewer/DICOMSeries.h"

#include <cstdio>
#include <cstdlib>
#include <set>

#include "korvia/sitebase/Log.h"
#include "korvia/sitebase/DicomText.h"
#include "korvia/sitebase/StringsConvHelper.h"
#include "korvia/viewer/AppValues.h"
#include "korvia/viewer/DerivedSeries.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/StudyNode.h"
#include "korvia/viewer/Tree.h"
#include "korvia/viewer/UserProfile.h"

namespace korvia::viewer {

namespace {

// Gives an empty text for a null header or an unreadable tag as well as for an empty value;
// HeaderHas is for callers that must tell these apart.
std::string HeaderText(DSXHeader* header, unsigned short group, unsigned short element) {
    std::string value;
    if (!header || header->GetTagToString(DSXMakeTag(group, element), value) != DSX_HEADER_OK) return {};
    return value;
}

bool HeaderHas(DSXHeader* header, unsigned short group, unsigned short element, std::string& value) {
    return header && header->GetTagToString(DSXMakeTag(group, element), value) == DSX_HEADER_OK;
}

// DICOM pads text values to an even length, so comparing an unstripped value could miss a match.
// For " MR " a is 1 and b is 2, giving two characters; a text of blanks only gives an empty one.
std::string Trim(const std::string& s) {
    std::size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// The sources give the program's text (UTF-8), read in each study's character set; only bytes
// that are not (a source of raw bytes, escape sequences) are read in the viewer's language.
std::string Converted(std::string text) {
    // Escape sequences of the ISO 2022 character sets are plain ASCII bytes and pass the UTF-8
    // test, so the escape character has to be looked for separately.
    if (sitebase::IsUtf8(text) && text.find('\x1b') == std::string::npos) {
        sitebase::CStringsConvHelper::RemoveCaratCharacters(text);
        return text;
    }
    sitebase::CStringsConvHelper::ConvertToUnicode(text, App().ViewerLanguageID);
    return text;
}

}  // namespace

// For a stored series the node's key and its series UID are the same text. Derived series have
// keys of their own and are given this UID through SetSeriesUID.
DICOMSeries::DICOMSeries(const std::string& uid, CStudyNode* study) : CSeriesNode(uid, study), seriesUID_(uid) {}

DICOMSeries::~DICOMSeries() { DeleteImages(); }

std::string DICOMSeries::GetDisplayName() const {
    std::string name = seriesNumber_ + ": " + protocolName_ + " " + seriesDescription_ + " " + bodyPart_ + " " + fifthText_;
    // SeparateMultiframes sets the flag while loading, so the name can differ before and after
    // LoadImages.
    if (multiframe_) name += " - Multiframe";
    return name;
}

// A text that does not start with a number gives 0, and "12a" gives 12.
int DICOMSeries::GetSeriesNumber() const { return std::atoi(seriesNumber_.c_str()); }

std::string DICOMSeries::GetDisplaySetName() const {
    if (!seriesDescription_.empty()) return seriesDescription_;
    if (!bodyPart_.empty()) return bodyPart_;
    if (!protocolName_.empty()) return protocolName_;
    return "Unknown";
}

void DICOMSeries::RemoveImage(int i) {
    if (i < 0 || i >= GetImageCount()) throw KorviaException(207, "DICOMSeries::RemoveImage --> i is out of bounds");
    CImage* image = Images()[static_cast<std::size_t>(i)];
    if (!image) throw KorviaException(207, "DICOMSeries::RemoveImage --> pImage is NULL");
    // The key cannot be told from the position, as frames carry a suffix after the SOP instance
    // UID, so the entry is found by its pointer. Both containers let go of the image before it is
    // deleted.
    for (auto it = ImageMap().begin(); it != ImageMap().end(); ++it)
        if (it->second == image) {
            ImageMap().erase(it);
            break;
        }
    // Later images move down by one, so a caller removing several should go from the highest
    // position to the lowest.
    Images().erase(Images().begin() + i);
    delete image;
}

void DICOMSeries::DeleteImages() {
    // Every image sits in the map under the key it was added with.
    for (auto& [key, image] : ImageMap()) delete image;
    ImageMap().clear();
    Images().clear();
}

void DICOMSeries::RemoveAllImages() {
    // Deletion has to come first: the base method only forgets the pointers, and afterwards
    // nothing would be left to delete them by.
    DeleteImages();
    CSeriesNode::RemoveAllImages();
}

std::string DICOMSeries::SourceName() const {
    std::unique_ptr<DSXConfigManager> config(factory_ ? factory_->CreateDSXConfigManager() : nullptr);
    return config ? config->GetName() : std::string();
}

void DICOMSeries::LoadSeriesTags() {
    std::unique_ptr<DSXSeriesQuery> query(factory_ ? factory_->CreateDSXSeriesQuery(0) : nullptr);
    if (!query)
        throw KorviaException(204, "DICOMSeries::LoadSeriesTags --> mpFactory->CreateDSXSeriesQuery() returned NULL");
    // Just the value 1 counts as success; any other result, negative ones included, throws.
    if (query->Open(study_->GetStudyUID(), seriesUID_, deviceID_, nullptr) != 1)
        throw KorviaException(204,
                              "DICOMSeries::LoadSeriesTags --> pSeq->Open(mpStudy->GetStudyUID(), mstrSeriesUID, "
                              "mDeviceID) returned FALSE",
                              255);
    DSXSeriesRecord r;
    if (query->GetNext(r) != 1)
        throw KorviaException(204, "DICOMSeries::LoadSeriesTags --> pSeq->GetNext(set) != TRUE");
    // Number, protocol name and description are converted because they make up the displayed name;
    // the remaining fields are stored as the source gives them.
    seriesNumber_ = Converted(r.Tags[DSX_SERIES_NUMBER]);
    protocolName_ = Converted(r.Tags[DSX_SERIES_PROTOCOL_NAME]);
    seriesDescription_ = Converted(r.Tags[DSX_SERIES_DESCRIPTION]);
    SetModality(r.Tags[DSX_SERIES_MODALITY]);
    bodyPart_ = r.Tags[DSX_SERIES_BODY_PART];
    laterality_ = r.Tags[DSX_SERIES_LATERALITY];
    frameOfReference_ = r.Tags[DSX_SERIES_FRAME_OF_REFERENCE_UID];
    seriesDate_ = r.Tags[DSX_SERIES_DATE];
    seriesTime_ = r.Tags[DSX_SERIES_TIME];
}

void DICOMSeries::LoadImages() {
    std::unique_ptr<DSXImageQuery> query(factory_ ? factory_->CreateDSXImageQuery(0) : nullptr);
    if (!query)
        throw KorviaException(205, "DICOMSeries::LoadImages --> mpFactory->CreateDSXImageQuery() returned NULL");
    if (!query->Open(study_->GetStudyUID(), seriesUID_, "", deviceID_, nullptr, 0)) {
        query.reset();
        if (factory_->GetIdentifier() == dsx_source::kStreaming) {
            // Only a streaming source marks the patient as unavailable and writes the log entry.
            // The exception below is thrown for every source.
            if (CPatientNode* patient = study_->GetPatient()) patient->SetAvailable(false);
            char text[1024];
            std::snprintf(text, sizeof text,
                          "Failed to retrieve images in series(UID = %s) in study(UID = %s) from device(ID = %d) of "
                          "image source(%s)!",
                          seriesUID_.c_str(), study_->GetStudyUID().c_str(), deviceID_, SourceName().c_str());
            sitebase::Log(text, sitebase::DICOM);
        }
        throw KorviaException(205, "DICOMSeries::LoadImages --> pIq->Open() returned FALSE");
    }
    std::vector<std::string> echoes, frames;
    DSXHeader* header = nullptr;
    {
        CImage::GreyscaleLookupBatch batch;
        while (query->GetNext(&header)) LoadSingleImage(header, echoes, frames, true);
    }
    // One echo series would only repeat images already shown here, so it is removed. Echoes 1 and
    // 2 leave two keys and both series stay; images of echo 1 alone leave one key, which goes.
    if (echoes.size() == 1) study_->RemoveSeries(echoes.front());
    // The same rule for frames: a single object of 30 frames makes one derived series, which is
    // dropped, while that object plus a still image makes two, which are kept. The flag behind the
    // " - Multiframe" name stays set either way.
    if (frames.size() == 1) study_->RemoveSeries(frames.front());
    query.reset();
    const std::string id = factory_->GetIdentifier();
    // This must follow the removals above, because for MR it looks up the echo series still in the
    // study; with a lone echo gone, it separates this series itself. Passing false leaves the
    // decision to the user's preference.
    if (id != dsx_source::kRemoteDevices && id != dsx_source::kTrellis) SeparateMultiphase(false);
}

void DICOMSeries::LoadSingleImage(DSXHeader* header, std::vector<std::string>& echoes,
                                  std::vector<std::string>& frames, bool separate) {
    if (!header) return;
    header->Load(0, nullptr, nullptr, nullptr);
    std::string sop;
    // An object without a SOP instance UID has no key to be stored under, and one already present
    // under that key is not loaded twice.
    if (!HeaderHas(header, 0x0008, 0x0018, sop) || FindImage(sop)) return;
    const std::string modality = Trim(HeaderText(header, 0x0008, 0x0060));
    std::string text;
    // A missing frame count gives 0 and is treated like 1, making a single image; a negative count
    // makes none.
    const int n = HeaderHas(header, 0x0028, 0x0008, text) ? std::atoi(text.c_str()) : 0;
    // The value of the latest image replaces the one from the series record, and it is read before
    // grouping because a new echo series copies it.
    if (HeaderHas(header, 0x0020, 0x0052, text)) frameOfReference_ = text;

    if (n > 1) {
        for (int i = 0; i < n; ++i) {
            auto image = std::make_unique<CImage>(sop, header, deviceID_, factory_, i);
            if (AddImage(sop + "." + std::to_string(i), image.get())) image.release();
        }
    } else if (n >= 0) {
        auto image = std::make_unique<CImage>(sop, header, deviceID_, factory_, 0);
        if (AddImage(sop, image.get())) image.release();
    }
    prefs::CUserProfile& profile = prefs::TheUserProfile();
    const int usPhases = profile.GetModalityIntPref("US", AUTO_SEPARATE_MULTIPHASE_ON, 1);
    // LoadDICOMImage passes false because it groups the whole series itself after adding its
    // image.
    if (!separate) return;
    if (modality == "MR") {
        if (profile.GetModalityIntPref(modality, SEPARATE_ECHO_ON, 1)) SeparateMREchos(header, sop, echoes);
    } else if (modality == "NM" || modality == "XA" || modality == "RF" || (modality == "US" && usPhases == 1)) {
        SeparateMultiframes(header, sop, n, frames);
    }
}

void DICOMSeries::SeparateMREchos(DSXHeader* header, const std::string& sop, std::vector<std::string>& echoes) {
    // An image without an echo number joins no echo series and stays in this one only.
    const std::string echo = Trim(HeaderText(header, 0x0018, 0x0086));
    if (echo.empty()) return;
    // Echo 2 of series 1.2.3 gets the key 1.2.3.2. SeparateMultiphase cuts off the last component
    // to find the parent again, so the two must change together.
    const std::string uid = seriesUID_ + "." + echo;
    EchoSeries* series = nullptr;
    if (CSeriesNode* existing = study_->FindSeries(uid)) {
        series = dynamic_cast<EchoSeries*>(existing);
        // The key may already belong to a series of another kind; that one is left alone and the
        // image is not grouped.
        if (!series) return;
    } else {
        CSeriesNode* made = study_->CreateNewSeries(SERIES_ECHO, uid);
        if (!made)
            throw KorviaException(209, "DICOMSeries::SeparateMREchos --> GetParent()->CreateNewSeries(CSeriesNode::"
                                       "SERIES_ECHO, echoSeriesUID) returned NULL");
        // Holds the new series until the study has accepted it, so the exception below does not
        // leak it.
        std::unique_ptr<CSeriesNode> owned(made);
        series = static_cast<EchoSeries*>(made);
        series->SetSeriesUID(seriesUID_);
        series->SetSeriesNumberText(seriesNumber_);
        series->SetEchoNumber(echo);
        series->SetFrameOfReferenceUID(frameOfReference_);
        series->SetModality(GetModality());
        series->SetDisplayName(GetDisplayName() + " - Echo " + echo);
        if (!study_->AddSeries(made))
            throw KorviaException(209, "DICOMSeries::SeparateMREchos --> GetParent()->AddSeries(pEchoSeries) returned false");
        owned.release();
        // Only series made in this run are listed, which is what the caller's test for a single
        // one counts.
        echoes.push_back(uid);
    }
    series->AddImageFromStudy(sop);
}

void DICOMSeries::SeparateMultiframes(DSXHeader*, const std::string& sop, int frames,
                                      std::vector<std::string>& derived) {
    if (frames > 1) {
        MultiframeSeries* series = nullptr;
        // Each multiframe object becomes a series of its own, keyed by its SOP instance UID.
        if (CSeriesNode* existing = study_->FindSeries(sop)) series = dynamic_cast<MultiframeSeries*>(existing);
        if (!series) {
            CSeriesNode* made = study_->CreateNewSeries(SERIES_MULTIFRAME, sop);
            if (!made)
                throw KorviaException(208, "DICOMSeries::SeparateMultiframes --> GetParent()->CreateNewSeries("
                                           "CSeriesNode::SERIES_MULTIFRAME, strSOPUID) returned NULL");
            std::unique_ptr<CSeriesNode> owned(made);
            series = static_cast<MultiframeSeries*>(made);
            series->SetSeriesUID(seriesUID_);
            series->SetSOPInstanceUID(sop);
            series->SetSeriesNumberText(seriesNumber_);
            series->SetNumberOfFrames(frames);
            series->SetModality(GetModality());
            // Set before the name is built, so that the derived series' name carries the
            // multiframe ending.
            multiframe_ = true;
            series->SetDisplayName(GetDisplayName());
            if (!study_->AddSeries(made))
                throw KorviaException(208, "DICOMSeries::SeparateMultiframes --> GetParent()->AddSeries("
                                           "pMultiframeSeries) returned false");
            owned.release();
            derived.push_back(sop);
        }
        series->AddFrames(sop);
        return;
    }
    // Single images of the series share one derived series: for 1.2.3 its key is 1.2.3.0.
    const std::string uid = seriesUID_ + ".0";
    SingleframeSeries* series = nullptr;
    if (CSeriesNode* existing = study_->FindSeries(uid)) series = dynamic_cast<SingleframeSeries*>(existing);
    if (!series) {
        CSeriesNode* made = study_->CreateNewSeries(SERIES_SINGLEFRAME, uid);
        if (!made)
            throw KorviaException(208, "DICOMSeries::SeparateMultiframes --> GetParent()->CreateNewSeries(CSeriesNode::"
                                       "SERIES_SINGLEFRAME, strSOPUID) returned NULL");
        std::unique_ptr<CSeriesNode> owned(made);
        series = static_cast<SingleframeSeries*>(made);
        series->SetSeriesUID(seriesUID_);
        series->SetSeriesNumberText(seriesNumber_);
        series->SetDisplayName(GetDisplayName() + " - Singleframes");
        if (!study_->AddSeries(made))
            throw KorviaException(208, "DICOMSeries::SeparateMultiframes --> GetParent()->AddSeries("
                                       "pSingleframeSeries) returned false");
        owned.release();
        derived.push_back(uid);
    }
    series->AddImageFromStudy(sop);
}

void DICOMSeries::LoadDICOMImage(const std::string& sop) {
    std::unique_ptr<DSXImageQuery> query(factory_ ? factory_->CreateDSXImageQuery(0) : nullptr);
    if (!query)
        throw KorviaException(205, "DICOMSeries::LoadDICOMImage --> mpFactory->CreateDSXImageQuery() returned NULL");
    if (!query->Open(study_->GetStudyUID(), seriesUID_, sop, deviceID_, nullptr, 0))
        throw KorviaException(205, "DICOMSeries::LoadDICOMImage --> pIq->Open(...) == FALSE", 255);
    DSXHeader* header = nullptr;
    if (!query->GetNext(&header))
        throw KorviaException(205,
                              "DICOMSeries::LoadDICOMImage --> pIq->GetNext(...) == FALSE (image query produced no "
                              "results)",
                              255);
    std::vector<std::string> unused1, unused2;
    if (!FindImage(sop)) LoadSingleImage(header, unused1, unused2, false);
    // Grouping covers all images again, not just the new one, because a lone derived series was
    // removed earlier. If the series held only echo 1 and an image of echo 2 arrives, both echo
    // series have to be made now.
    if (GetImageCount() > 0) {
        const std::string modality = GetModality();
        const bool mr = modality == "MR" && GetImageCount() > 1 &&
                        prefs::TheUserProfile().GetModalityIntPref("MR", SEPARATE_ECHO_ON, 1);
        const bool frames = modality == "NM" || modality == "US" || modality == "XA" || modality == "RF";
        if (mr || frames) {
            std::set<std::string> seen;
            std::vector<std::string> made;
            for (int i = 0; i < GetImageCount(); ++i) {
                CImage* image = GetImage(i);
                // The frames of one object share its SOP instance UID, so an object of 30 frames
                // is grouped once and not 30 times.
                if (!seen.insert(image->sopInstanceUID).second) continue;
                if (mr) SeparateMREchos(image->GetHeader(), image->sopInstanceUID, made);
                else SeparateMultiframes(image->GetHeader(), image->sopInstanceUID, image->numberOfFrames, made);
            }
            // The study is asked instead of counting the series just made: when echo 1 already had
            // its series and echo 2 was added now, only one is new but two exist, and both must
            // stay.
            std::vector<std::string> found;
            if (mr) {
                study_->FindSeriesByType(SERIES_ECHO, seriesUID_, found);
            } else {
                study_->FindSeriesByType(SERIES_MULTIFRAME, seriesUID_, found);
                study_->FindSeriesByType(SERIES_SINGLEFRAME, seriesUID_, found);
            }
            if (found.size() == 1) study_->RemoveSeries(found.front());
        }
    }
}

// Gives the first series that a separation returns, or null when it was done before, the modality
// does not qualify, the preference forbids it or nothing came out.
CSeriesNode* DICOMSeries::SeparateMultiphase(bool force) {
    if (PhasesSeparated()) return nullptr;
    const std::string modality = GetModality();
    if (modality != "CT" && modality != "MR" && modality != "NM" && modality != "PT") return nullptr;
    prefs::CUserProfile& profile = prefs::TheUserProfile();
    // This return leaves the series unmarked, so a later forced call can still separate it.
    if (!force && !profile.GetModalityIntPref(modality, AUTO_SEPARATE_MULTIPHASE_ON, 0)) return nullptr;
    if (GetImageCount() < 2) {
        SetPhasesSeparated();
        return nullptr;
    }
    std::vector<CSeriesNode*> targets;
    std::vector<std::string> temporary;
    if (modality == "MR") {
        // With the preference on, echo series are expected from loading. Otherwise they are made
        // here just for this run, so that phases are sought within one echo at a time.
        const bool echoesMade = profile.GetModalityIntPref("MR", SEPARATE_ECHO_ON, 1) != 0;
        if (!echoesMade)
            for (int i = 0; i < GetImageCount(); ++i)
                SeparateMREchos(GetImage(i)->GetHeader(), GetImage(i)->sopInstanceUID, temporary);
        // A single temporary echo brings no division, so the targets stay empty and this series is
        // separated as a whole.
        if (echoesMade || temporary.size() > 1) {
            // The targets are gathered before any of them is separated, so the study's list is not
            // walked by position while that work could change it.
            for (int i = 0; i < study_->GetSeriesCount(); ++i) {
                CSeriesNode* s = study_->GetSeries(i);
                const std::string& uid = s->GetNodeUID();
                std::size_t dot = uid.rfind('.');
                if (s->GetSeriesType() == SERIES_ECHO && dot != std::string::npos && uid.substr(0, dot) == seriesUID_)
                    targets.push_back(s);
            }
        }
    }
    CSeriesNode* result = nullptr;
    if (targets.empty()) {
        result = SeparatePhases(force);
    } else {
        for (CSeriesNode* target : targets) {
            CSeriesNode* r = target == this ? SeparatePhases(force) : target->SeparateMultiphase(force);
            if (!result) result = r;
        }
    }
    // The temporary series can go only now, since the targets point at them during the loop above.
    for (const auto& uid : temporary) study_->RemoveSeries(uid);
    SetPhasesSeparated();
    return result;
}

}  // namespace korvia::viewer
