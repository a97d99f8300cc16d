#include "DSXDICOMFile.h"

#include <cstring>
#include <stdexcept>

#include "DSXModule.h"
#include "dicora/dicora.h"
#include "korvia/sitebase/Log.h"

namespace korvia::dsxnet {

namespace {

frames::ReaderOptions Options(int applicationId) {
    frames::ReaderOptions options;
    options.applicationId = applicationId;
    options.logName = "DSXDICOMFile";
    options.log = [](const std::string& line) { sitebase::Log(line.c_str(), kDicomCategory); };
    return options;
}

// The value count with the toolkit's failures mapped; 0 when it was read.
int ValueCount(int itemId, unsigned long tag, int& count) {
    count = 0;
    switch (DK_Get_Value_Count(itemId, static_cast<std::uint32_t>(tag), &count)) {
    case DK_INVALID_TAG: return DSX_STATUS_DK_INVALID_TAG;
    case DK_INVALID_MESSAGE_ID: return DSX_STATUS_DK_INVALID_MESSAGE_ID;
    case DK_NULL_VALUE: return DSX_STATUS_DK_NULL_VALUE;
    case DK_EMPTY_VALUE: return DSX_STATUS_DK_EMPTY_VALUE;
    default: return 0;
    }
}

// Where the value pieces of one GetTagToBuffer call go.
struct BufferTarget {
    unsigned char* buffer;
    int capacity;
    int written = 0;
};

DK_STATUS GetValueToBuffer(int, std::uint32_t, void* user, int length, void* data, int, int) {
    auto* target = static_cast<BufferTarget*>(user);
    if (!target || length < 0) return DK_CANNOT_COMPLY;
    int room = target->capacity - target->written;
    int take = length < room ? length : room;
    if (take > 0) std::memcpy(target->buffer + target->written, data, static_cast<std::size_t>(take));
    target->written += take;
    return DK_NORMAL_COMPLETION;
}


}  // namespace



DSXDICOMFile::DSXDICOMFile(int applicationId) : reader_(Options(applicationId)) {}

DSXDICOMFile::~DSXDICOMFile() = default;

void DSXDICOMFile::Initialize() {
    reader_.Initialize();
    walks_.clear();
}

int DSXDICOMFile::Open(const char* path, bool loadPixelData) {
    path_ = path ? path : "";
    walks_.clear();
    return ToStatus(reader_.Open(path_.c_str(), loadPixelData));
}

int DSXDICOMFile::GetTagToString(int itemId, unsigned long tag, std::string& value) {
    return ToStatus(reader_.GetTagToString(itemId, tag, value));
}

int DSXDICOMFile::GetTagToBuffer(int itemId, unsigned long tag, void* buffer, int* size) {
    if (!IsOpen()) return DSX_STATUS_FILE_NOT_OPEN;
    if (!size) return DSX_STATUS_DK_NULL_POINTER_PARM;
    auto t = static_cast<std::uint32_t>(tag);
    int count = 0;
    if (int failed = ValueCount(itemId, tag, count)) return failed;
    if (count > 0) {
        unsigned long total = 0;
        for (int i = 1; i <= count; ++i) {
            unsigned long length = 0;
            DK_Get_Value_Length(itemId, t, i, &length);
            total += length;
        }
        if (total > static_cast<unsigned long>(*size < 0 ? 0 : *size)) {
            *size = static_cast<int>(total);
            return DSX_STATUS_BUFFER_TOO_SMALL;
        }
    } else if (*size < 0) {
        *size = 0;
        return DSX_STATUS_BUFFER_TOO_SMALL;
    }
    if (!buffer) return DSX_STATUS_DK_NULL_POINTER_PARM;
    DK_VR_CODE vr = DK_VR_UN;
    int ignored = 0;
    DK_STATUS status = DK_Get_Attribute_Info(itemId, t, &vr, &ignored);
    if (status == DK_INVALID_TAG) return DSX_STATUS_DK_INVALID_TAG;
    if (status == DK_INVALID_MESSAGE_ID) return DSX_STATUS_DK_INVALID_MESSAGE_ID;
    if (vr == DK_VR_UN) {
        int length = 0;
        status = DK_Get_Value_To_Buffer(itemId, t, *size, buffer, &length);
    } else if (vr == DK_VR_US) {
        auto* words = static_cast<unsigned short*>(buffer);
        for (int i = 0; i < count && (i + 1) * 2 <= *size; ++i) {
            status = i == 0 ? DK_Get_Value_To_UShortInt(itemId, t, &words[i])
                            : DK_Get_Next_Value_To_UShortInt(itemId, t, &words[i]);
            if (status == DK_INVALID_TAG) return DSX_STATUS_DK_INVALID_TAG;
            if (status == DK_INVALID_MESSAGE_ID) return DSX_STATUS_DK_INVALID_MESSAGE_ID;
            if (status == DK_NULL_POINTER_PARM || status == DK_INCOMPATIBLE_VR) break;
        }
    } else {
        BufferTarget target{static_cast<unsigned char*>(buffer), *size};
        status = DK_Get_Value_To_Function(itemId, t, &target, GetValueToBuffer);
    }
    if (status == DK_NULL_POINTER_PARM) return DSX_STATUS_DK_NULL_POINTER_PARM;
    if (status == DK_INCOMPATIBLE_VR) return DSX_STATUS_DK_INCOMPATIBLE_VR;
    return DSX_STATUS_SUCCESS;
}

int DSXDICOMFile::ToHeaderStatus(int status) {
    switch (status) {
    case 0: return DSX_HEADER_OK;
    case 9: return DSX_HEADER_BUFFER_TOO_SMALL;
    case 10: return DSX_HEADER_NULL_PARAMETER;
    case 11: return DSX_HEADER_BAD_VR;
    case 12: return DSX_HEADER_INVALID_TAG;
    case 13: return DSX_HEADER_INVALID_ITEM;
    case 14: return DSX_HEADER_NULL_VALUE;
    case 15: return DSX_HEADER_NO_VALUE;
    default: return DSX_HEADER_OTHER_FAILURE;
    }
}

namespace {
// The VR check of the sequence walks; 0 when the attribute is a sequence.
int SequenceCheck(int parentId, unsigned long tag) {
    DK_VR_CODE vr = DK_VR_UN;
    int count = 0;
    DK_STATUS status = DK_Get_Attribute_Info(parentId, static_cast<std::uint32_t>(tag), &vr, &count);
    if (status == DK_INVALID_TAG) return DSX_HEADER_INVALID_TAG;
    if (status == DK_INVALID_MESSAGE_ID || vr != DK_VR_SQ) return DSX_HEADER_INVALID_ITEM;
    return 0;
}
std::string WalkKey(int parentId, unsigned long tag) { return std::to_string(parentId) + std::to_string(tag); }
}  // namespace

int DSXDICOMFile::GetFirstSequenceItem(int parentId, unsigned long tag, int* itemId) {
    if (!itemId) return DSX_HEADER_NULL_PARAMETER;
    if (int failed = SequenceCheck(parentId, tag)) return failed;
    std::string text;
    if (int failed = GetTagToString(parentId, tag, text)) return ToHeaderStatus(failed);
    SequenceItems walk;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\\', start);
        if (end == std::string::npos) end = text.size();
        int id = std::atoi(text.substr(start, end - start).c_str());
        if (id > 0) walk.ids.push_back(id);
        start = end + 1;
    }
    std::string key = WalkKey(parentId, tag);
    walks_[key] = walk;
    if (walk.ids.empty()) return DSX_HEADER_OTHER_FAILURE;
    *itemId = walk.ids.front();
    return DSX_HEADER_OK;
}

int DSXDICOMFile::GetNextSequenceItem(int parentId, unsigned long tag, int* itemId) {
    if (!itemId) return DSX_HEADER_NULL_PARAMETER;
    if (int failed = SequenceCheck(parentId, tag)) return failed;
    auto it = walks_.find(WalkKey(parentId, tag));
    if (it == walks_.end()) return DSX_HEADER_OTHER_FAILURE;
    if (++it->second.cursor >= it->second.ids.size()) return DSX_HEADER_OTHER_FAILURE;
    *itemId = it->second.ids[it->second.cursor];
    return DSX_HEADER_OK;
}


int DSXDICOMFile::GetImageParams() { return ToStatus(reader_.GetImageParams()); }

int DSXDICOMFile::GetImageSize(int& size) { return ToStatus(reader_.GetImageSize(size)); }

int DSXDICOMFile::GetTransferSyntax(int& transferSyntax) { return ToStatus(reader_.GetTransferSyntax(transferSyntax)); }

int DSXDICOMFile::GetCompressionType(int transferSyntax, int& compressionType, bool& lossy) {
    return ToStatus(reader_.GetCompressionType(transferSyntax, compressionType, lossy));
}

int DSXDICOMFile::LoadPixelData(void** pixelData, int frame, int&, double& compressionRatio, bool& lossy) {
    frames::ReadStatus before = reader_.Sticky();
    int status = ToStatus(reader_.LoadPixelData(pixelData, frame, compressionRatio, lossy));
    // The image manager tells damaged compressed data from other failures by the exception; the
    // loads after it answer the kept status.
    if (status == DSX_STATUS_DK_BAD_COMPRESSED_DATA && before == frames::ReadStatus::Ok) {
        if (pixelData) *pixelData = nullptr;
        throw std::runtime_error("Compressed pixeldata is bad.\n");
    }
    return status;
}

}  // namespace korvia::dsxnet
