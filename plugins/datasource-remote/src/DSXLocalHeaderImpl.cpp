#include "DSXLocalHeaderImpl.h"

#include "DSXModule.h"
#include "UidPath.h"

namespace korvia::dsxnet {

namespace {
constexpr DSXTag kViewCodeSequence = 0x00540220, kCodeMeaning = 0x00080104;
constexpr int kViewCodeMeaningField = 39;
}  // namespace

const std::array<DSXTag, kRecordFields>& DSXLocalHeaderImpl::RecordTags() {
    static const std::array<DSXTag, kRecordFields> tags = {
        0x00080018, 0x0020000E, 0x0020000D, 0x00080060, 0x00180050, 0x00180088, 0x00200013, 0x00200032, 0x00200037,
        0x00201041, 0x00080032, 0x00080033, 0x00280002, 0x00280004, 0x00280006, 0x00280008, 0x00280010, 0x00280011,
        0x00280030, 0x00181164, 0x00280034, 0x00280100, 0x00280101, 0x00280102, 0x00280103, 0x00282110, 0x00180086,
        0x00020010, 0x00080016, 0x00080070, 0x00185101, 0x00200062, 0x00080068, 0x00200011, 0x0008103E, 0x00180015,
        0x00181030, 0x00081090, 0x00080008, 0x00540220, 0x00200060, 0x00181210, 0x00200052,
    };
    return tags;
}

DSXLocalHeaderImpl::DSXLocalHeaderImpl() : file_(CDSXApp::Instance().ApplicationId()) {}

int DSXLocalHeaderImpl::Load(int sourceKind, const char* studyUid, const char* seriesUid, const char* sopInstanceUid) {
    kind_ = sourceKind;
    if (sourceKind != 1) return DSX_HEADER_OK;
    if (!studyUid || !*studyUid || !seriesUid || !*seriesUid || !sopInstanceUid || !*sopInstanceUid)
        return DSX_HEADER_MISSING_UID;
    auto path = ImagePath(Module().storageFolder, studyUid, seriesUid, sopInstanceUid);
    if (!path) return DSX_HEADER_LOAD_FAILED;
    if (file_.IsOpen()) return DSX_HEADER_OK;
    return file_.Open(path->c_str(), false) == 0 ? DSX_HEADER_OK : DSX_HEADER_LOAD_FAILED;
}

int DSXLocalHeaderImpl::GetSourceKind(int* kind) {
    if (!kind) return DSX_HEADER_NULL_PARAMETER;
    *kind = FromFile() ? 1 : 0;
    return DSX_HEADER_OK;
}

int DSXLocalHeaderImpl::RecordLookup(DSXTag tag, std::string& value) const {
    value.clear();
    const auto& tags = RecordTags();
    for (int i = 0; i < kRecordFields; ++i) {
        if (tags[static_cast<std::size_t>(i)] == tag) {
            value = record_[static_cast<std::size_t>(i)];
            return DSX_HEADER_OK;
        }
    }
    return DSX_HEADER_NOT_AVAILABLE;
}

int DSXLocalHeaderImpl::GetSequenceTagToString(DSXTag sequenceTag, DSXTag itemTag, std::string& value) {
    value.clear();
    if (FromFile()) return DSX_HEADER_NOT_AVAILABLE;
    if (sequenceTag == kViewCodeSequence && itemTag == kCodeMeaning) {
        value = record_[kViewCodeMeaningField];
        return DSX_HEADER_OK;
    }
    return DSX_HEADER_NOT_AVAILABLE;
}

int DSXLocalHeaderImpl::GetItemTagToBuffer(int itemId, unsigned short group, unsigned short element, void* buffer,
                                           int* size) {
    return GetItemTagToBuffer(itemId, DSXMakeTag(group, element), buffer, size);
}
int DSXLocalHeaderImpl::GetItemTagToBuffer(int itemId, DSXTag tag, void* buffer, int* size) {
    if (!FromFile()) return DSX_HEADER_NOT_AVAILABLE;
    return DSXDICOMFile::ToHeaderStatus(file_.GetTagToBuffer(itemId, tag, buffer, size));
}
int DSXLocalHeaderImpl::GetTagToBuffer(unsigned short group, unsigned short element, void* buffer, int* size) {
    return GetTagToBuffer(DSXMakeTag(group, element), buffer, size);
}
int DSXLocalHeaderImpl::GetTagToBuffer(DSXTag tag, void* buffer, int* size) {
    if (!FromFile()) return DSX_HEADER_NOT_AVAILABLE;
    return DSXDICOMFile::ToHeaderStatus(file_.GetTagToBuffer(file_.FileId(), tag, buffer, size));
}
int DSXLocalHeaderImpl::GetItemTagToString(int itemId, unsigned short group, unsigned short element,
                                           std::string& value) {
    return GetItemTagToString(itemId, DSXMakeTag(group, element), value);
}
int DSXLocalHeaderImpl::GetItemTagToString(int itemId, DSXTag tag, std::string& value) {
    if (!FromFile()) {
        value.clear();
        return DSX_HEADER_NOT_AVAILABLE;
    }
    return DSXDICOMFile::ToHeaderStatus(file_.GetTagToString(itemId, tag, value));
}
int DSXLocalHeaderImpl::GetTagToString(unsigned short group, unsigned short element, std::string& value) {
    return GetTagToString(DSXMakeTag(group, element), value);
}
int DSXLocalHeaderImpl::GetTagToString(DSXTag tag, std::string& value) {
    if (!FromFile()) return RecordLookup(tag, value);
    return DSXDICOMFile::ToHeaderStatus(file_.GetTagToString(file_.FileId(), tag, value));
}
int DSXLocalHeaderImpl::GetFirstSequenceItem(DSXTag tag, int* itemId) {
    if (!FromFile()) return DSX_HEADER_NOT_AVAILABLE;
    if (!file_.IsOpen()) return DSX_HEADER_OTHER_FAILURE;
    return file_.GetFirstSequenceItem(file_.FileId(), tag, itemId);
}
int DSXLocalHeaderImpl::GetNextSequenceItem(DSXTag tag, int* itemId) {
    if (!FromFile()) return DSX_HEADER_NOT_AVAILABLE;
    if (!file_.IsOpen()) return DSX_HEADER_OTHER_FAILURE;
    return file_.GetNextSequenceItem(file_.FileId(), tag, itemId);
}
int DSXLocalHeaderImpl::GetFirstSequenceItem(int parentId, DSXTag tag, int* itemId) {
    if (!FromFile()) return DSX_HEADER_NOT_AVAILABLE;
    return file_.GetFirstSequenceItem(parentId, tag, itemId);
}
int DSXLocalHeaderImpl::GetNextSequenceItem(int parentId, DSXTag tag, int* itemId) {
    if (!FromFile()) return DSX_HEADER_NOT_AVAILABLE;
    return file_.GetNextSequenceItem(parentId, tag, itemId);
}

}  // namespace korvia::dsxnet
