#include "StudyHeaderCache.h"

#include <algorithm>

#include "DSXModule.h"
#include "korvia/studyservices/StudyIndexSets.h"

namespace korvia::dsxnet {

namespace {
std::string Trimmed(const std::string& text) {
    auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The images' UIDs alone: enough to tell whether the headers held already are all the index has.
class ImageUidSet : public studyservices::CBasicRecordset {
public:
    using CBasicRecordset::CBasicRecordset;
    std::string m_SOPInstanceUID;
    std::string GetDefaultSQL() override { return "[Image]"; }
    std::string GetKeyColumn() const override { return "SOPInstanceUID"; }
    const char* GetRuntimeClassName() const override { return "CImageSet"; }
    void DoFieldExchange(studyservices::CFieldExchange* fx) override {
        studyservices::RFX_Text(fx, "[SOPInstanceUID]", m_SOPInstanceUID);
    }
};
}  // namespace

void AddCondition(std::string& filter, std::vector<sitebase::odbc::Value>& parameters, const std::string& column,
                  const std::string& value) {
    if (!filter.empty()) filter += " AND ";
    filter += column + " = ?";
    parameters.emplace_back(value);
}

void StudyHeaderCache::AddStudyOwner(const std::string& studyUid, int owner) {
    if (studyUid.empty()) return;
    std::lock_guard guard(lock_);
    Entry& entry = studies_[studyUid];
    entry.studyUid = studyUid;
    if (owner != 0 && std::find(entry.owners.begin(), entry.owners.end(), owner) == entry.owners.end())
        entry.owners.push_back(owner);
}

bool StudyHeaderCache::RemoveStudyOwner(const std::string& studyUid, int owner) {
    if (studyUid.empty()) return false;
    std::lock_guard guard(lock_);
    auto it = studies_.find(studyUid);
    if (it == studies_.end()) return true;
    auto& owners = it->second.owners;
    owners.erase(std::remove(owners.begin(), owners.end(), owner), owners.end());
    if (owners.empty()) studies_.erase(it);
    return true;
}

void StudyHeaderCache::Fill(DSXLocalHeaderImpl& header, const studyservices::CImageSet& r) {
    auto& f = header.Record();
    const std::string* values[kRecordFields] = {
        &r.m_SOPInstanceUID,
        &r.m_SeriesInstanceUID,
        &r.m_StudyInstanceUID,
        &r.m_Modality,
        &r.m_SliceThickness,
        &r.m_SpacingBetweenSlices,
        &r.m_InstanceNumber,
        &r.m_ImagePositionPatient,
        &r.m_ImageOrientationPatient,
        &r.m_SliceLocation,
        &r.m_AcquisitionTime,
        &r.m_ImageTime,
        &r.m_SamplesPerPixel,
        &r.m_PhotometricInterpretation,
        &r.m_PlanarConfiguration,
        &r.m_NumberOfFrames,
        &r.m_Rows,
        &r.m_Columns,
        &r.m_PixelSpacing,
        &r.m_ImagerPixelSpacing,
        &r.m_PixelAspectRatio,
        &r.m_BitsAllocated,
        &r.m_BitsStored,
        &r.m_HighBit,
        &r.m_PixelRepresentation,
        &r.m_LossyImageCompression,
        &r.m_EchoNumbers,
        &r.m_TransferSyntax,
        &r.m_SOPClassUID,
        &r.m_Manufacturer,
        &r.m_ViewPosition,
        &r.m_ImageLaterality,
        &r.m_PresentationIntentType,
        &r.m_SeriesNumber,
        &r.m_SeriesDescription,
        &r.m_BodyPartExamined,
        &r.m_ProtocolName,
        &r.m_ManufacturersModelName,
        &r.m_ImageType,
        &r.m_ViewCodeSequenceMeaning,
        &r.m_Laterality,
        &r.m_ConvolutionKernel,
        &r.m_FrameOfReferenceUID,
    };
    for (int i = 0; i < kRecordFields; ++i) f[static_cast<std::size_t>(i)] = *values[i];
    for (int trimmed : {30, 31, 32})
        f[static_cast<std::size_t>(trimmed)] = Trimmed(f[static_cast<std::size_t>(trimmed)]);
}

bool StudyHeaderCache::LoadStudyHeaders(const std::string& studyUid, const std::string& seriesUid,
                                        const std::string& sopUid) {
    std::lock_guard guard(lock_);
    if (studyUid.empty()) return false;
    auto it = studies_.find(studyUid);
    if (it == studies_.end()) return false;
    const char* column = !sopUid.empty() ? "SOPInstanceUID" : !seriesUid.empty() ? "SeriesInstanceUID" : "StudyInstanceUID";
    const std::string& value = !sopUid.empty() ? sopUid : !seriesUid.empty() ? seriesUid : studyUid;
    // A series opened after its study was registered has its headers held already: their rows are
    // not read a second time unless the index lists an image the cache lacks.
    if (!it->second.headers.empty()) {
        ImageUidSet uids(Module().database);
        AddCondition(uids.m_strFilter, uids.m_filterParameters, std::string("[Image].[") + column + "]", value);
        if (uids.Open(0, nullptr, 0)) {
            bool held = true;
            for (; held && !uids.IsEOF(); uids.MoveNext()) held = it->second.headers.count(uids.m_SOPInstanceUID) != 0;
            uids.Close();
            if (held) return true;
        }
    }
    studyservices::CImageSet set(Module().database);
    AddCondition(set.m_strFilter, set.m_filterParameters, std::string("[Image].") + column, value);
    if (!set.Open(0, nullptr, 0)) return true;
    while (!set.IsEOF()) {
        if (!FindHeader(set.m_StudyInstanceUID, set.m_SOPInstanceUID)) {
            auto header = std::make_unique<DSXLocalHeaderImpl>();
            Fill(*header, set);
            it->second.headers.emplace(set.m_SOPInstanceUID, std::move(header));
        }
        set.MoveNext();
    }
    set.Close();
    return true;
}

DSXLocalHeaderImpl* StudyHeaderCache::FindHeader(const std::string& studyUid, const std::string& sopUid) {
    if (studyUid.empty() || sopUid.empty()) return nullptr;
    std::lock_guard guard(lock_);
    auto it = studies_.find(studyUid);
    if (it == studies_.end()) return nullptr;
    auto h = it->second.headers.find(sopUid);
    return h == it->second.headers.end() ? nullptr : h->second.get();
}

std::vector<DSXLocalHeaderImpl*> StudyHeaderCache::Headers(const std::string& studyUid) {
    std::vector<DSXLocalHeaderImpl*> headers;
    if (studyUid.empty()) return headers;
    std::lock_guard guard(lock_);
    auto it = studies_.find(studyUid);
    if (it == studies_.end()) return headers;
    for (auto& [uid, header] : it->second.headers) headers.push_back(header.get());
    return headers;
}

bool StudyHeaderCache::HasStudy(const std::string& studyUid) {
    std::lock_guard guard(lock_);
    return studies_.count(studyUid) != 0;
}

std::vector<int> StudyHeaderCache::Owners(const std::string& studyUid) {
    std::lock_guard guard(lock_);
    auto it = studies_.find(studyUid);
    return it == studies_.end() ? std::vector<int>{} : it->second.owners;
}

void StudyHeaderCache::SetOwnerValues(int a, int b) {
    std::lock_guard guard(lock_);
    ownerValueA_ = a;
    ownerValueB_ = b;
}

int CountIndexImages(const std::string& seriesUid) {
    if (seriesUid.empty()) return -1;
    studyservices::CImageSet set(Module().database);
    AddCondition(set.m_strFilter, set.m_filterParameters, "[Image].SeriesInstanceUID", seriesUid);
    if (!set.Open(0, nullptr, 0)) return 0;
    int count = 0;
    while (!set.IsEOF()) {
        ++count;
        set.MoveNext();
    }
    set.Close();
    return count;
}

}  // namespace korvia::dsxnet
