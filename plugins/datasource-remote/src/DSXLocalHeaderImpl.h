// The header of one image of the local store: first the 43 attributes of its study index row,
// then, once switched to its file, every attribute of the DICOM file. Owned by the study header
// cache; no lock of its own (the image manager switches it under the viewer's image lock).
#pragma once

#include <array>
#include <string>

#include "DSXDICOMFile.h"
#include "korvia/dsx/DSXLocalHeader.h"

namespace korvia::dsxnet {

inline constexpr int kRecordFields = 43;

class DSXLocalHeaderImpl final : public DSXLocalHeader {
public:
    DSXLocalHeaderImpl();
    ~DSXLocalHeaderImpl() = default;

    // The record's tags in field order.
    static const std::array<DSXTag, kRecordFields>& RecordTags();
    std::array<std::string, kRecordFields>& Record() { return record_; }
    DSXDICOMFile& File() { return file_; }

    std::string GetFilePath() const override { return file_.Path(); }

    int Load(int sourceKind, const char* studyUid, const char* seriesUid, const char* sopInstanceUid) override;
    int GetSourceKind(int* kind) override;
    int GetSequenceTagToString(DSXTag sequenceTag, DSXTag itemTag, std::string& value) override;
    int GetItemTagToBuffer(int itemId, unsigned short group, unsigned short element, void* buffer, int* size) override;
    int GetItemTagToBuffer(int itemId, DSXTag tag, void* buffer, int* size) override;
    int GetTagToBuffer(unsigned short group, unsigned short element, void* buffer, int* size) override;
    int GetTagToBuffer(DSXTag tag, void* buffer, int* size) override;
    int GetItemTagToString(int itemId, unsigned short group, unsigned short element, std::string& value) override;
    int GetItemTagToString(int itemId, DSXTag tag, std::string& value) override;
    int GetTagToString(unsigned short group, unsigned short element, std::string& value) override;
    int GetTagToString(DSXTag tag, std::string& value) override;
    int GetFirstSequenceItem(DSXTag tag, int* itemId) override;
    int GetNextSequenceItem(DSXTag tag, int* itemId) override;
    int GetFirstSequenceItem(int parentId, DSXTag tag, int* itemId) override;
    int GetNextSequenceItem(int parentId, DSXTag tag, int* itemId) override;

private:
    int RecordLookup(DSXTag tag, std::string& value) const;
    bool FromFile() const { return kind_ == 1; }

    DSXDICOMFile file_;
    std::array<std::string, kRecordFields> record_;
    int kind_ = 0;
};

}  // namespace korvia::dsxnet
