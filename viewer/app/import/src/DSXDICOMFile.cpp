#include "korvia/viewer/app/DSXDICOMFile.h"

#include "dicora/dicora.h"
#include "korvia/sitebase/Log.h"

namespace korvia::viewer::app {

namespace {

constexpr std::size_t kReadBlock = 4096;

void LogFailure(const std::string& text) { sitebase::Log(text, sitebase::DICOM); }

std::uint32_t TagOf(std::uint16_t group, std::uint16_t element) {
    return static_cast<std::uint32_t>(group) << 16 | element;
}

DK_STATUS Reader(const char* name, void* self, int* size, void** block, int first, int* last) {
    return static_cast<DK_STATUS>(DSXDICOMFile::MediaToFile(name, self, size, block, first, last));
}
DK_STATUS Writer(const char* name, void* self, int size, void* block, int first, int last) {
    return static_cast<DK_STATUS>(DSXDICOMFile::FileToMedia(name, self, size, block, first, last));
}

}  // namespace

char* SmartBuffer::Get(std::size_t size) {
    if (size <= kInline && !heap_) return inline_;
    if (heap_ && heapSize_ >= size) return heap_;
    Free();
    heap_ = new char[size]();
    heapSize_ = size;
    return heap_;
}

void SmartBuffer::Free() {
    delete[] heap_;
    heap_ = nullptr;
    heapSize_ = 0;
}

void DSXDICOMFile::Reset() {
    if (fileID_ != -1) DK_Free_File(&fileID_);
    fileID_ = -1;
    if (input_) std::fclose(input_);
    if (output_) std::fclose(output_);
    input_ = output_ = nullptr;
    readBuffer_.reset();
}

int DSXDICOMFile::MediaToFile(const char*, void* user, int* size, void** block, int, int* last) {
    auto* self = static_cast<DSXDICOMFile*>(user);
    if (!self->input_) {
        LogFailure("DSXDICOMFile::MediaToFile input DICOM file pointer is NULL");
        return DK_CANNOT_COMPLY;
    }
    const std::size_t count = std::fread(self->readBuffer_.get(), 1, kReadBlock, self->input_);
    if (std::ferror(self->input_)) {
        LogFailure("DSXDICOMFile::MediaToFile error reading from DICOM file");
        return DK_CANNOT_COMPLY;
    }
    *size = static_cast<int>(count);
    *block = self->readBuffer_.get();
    *last = 0;
    if (std::feof(self->input_)) {
        *last = 1;
        std::fclose(self->input_);
        self->input_ = nullptr;
    }
    return DK_NORMAL_COMPLETION;
}

int DSXDICOMFile::Open(const std::string& fileName, bool wholeFile) {
    Reset();
    fileName_ = fileName;
    if (DK_Create_Empty_File(&fileID_, fileName.c_str()) != DK_NORMAL_COMPLETION) {
        fileID_ = -1;
        LogFailure("DSXDICOMFile::Open - Could not create empty file \"" + fileName + "\"");
        return 16;
    }
    if (!readBuffer_) readBuffer_ = std::make_unique<unsigned char[]>(kReadBlock);
    input_ = std::fopen(fileName.c_str(), "rb");
    if (!input_ || std::ferror(input_)) {
        if (input_) std::fclose(input_);
        input_ = nullptr;
        readBuffer_.reset();
        DK_Free_File(&fileID_);
        fileID_ = -1;
        LogFailure("DSXDICOMFile::Open - Error opening file \"" + fileName + "\"");
        return 1;
    }
    DK_STATUS status;
    if (wholeFile) {
        status = DK_Open_File(applicationID_, fileID_, this, &Reader);
    } else {
        unsigned long offset = 0;
        status = DK_Open_File_Upto_Tag(applicationID_, fileID_, this, 0x7FE0000F, &offset, &Reader);
    }
    if (input_) std::fclose(input_);
    input_ = nullptr;
    readBuffer_.reset();
    if (status == DK_NORMAL_COMPLETION || status == DK_CALLBACK_DATA_SIZE_UNEVEN) return 0;
    DK_Free_File(&fileID_);
    fileID_ = -1;
    LogFailure("DSXDICOMFile::Open - Could not read data from file \"" + fileName + "\": " + DK_Read_Failure_Message(status));
    return 17;
}

int DSXDICOMFile::GetTagValue(std::uint16_t group, std::uint16_t element, std::string& value) {
    value.clear();
    if (fileID_ == -1) return 11;
    const std::uint32_t tag = TagOf(group, element);
    int count = 0;
    DK_STATUS status = DK_Get_Value_Count(fileID_, tag, &count);
    switch (status) {
    case DK_NORMAL_COMPLETION: break;
    case DK_INVALID_TAG: return 4;
    case DK_INVALID_MESSAGE_ID: return 5;
    case DK_NULL_VALUE: return 6;
    case DK_EMPTY_VALUE: return 7;
    default: return 11;
    }
    SmartBuffer buffer;
    for (int i = 1; i <= count; ++i) {
        unsigned long length = 0;
        if (DK_Get_Value_Length(fileID_, tag, i, &length) != DK_NORMAL_COMPLETION) length = 0;
        const std::size_t size = length ? static_cast<std::size_t>(length) + 2 : SmartBuffer::kInline;
        char* text = buffer.Get(size);
        status = i == 1 ? DK_Get_Value_To_String(fileID_, tag, static_cast<int>(size), text)
                        : DK_Get_Next_Value_To_String(fileID_, tag, static_cast<int>(size), text);
        if (status == DK_NULL_POINTER_PARM) return 2;
        if (status == DK_INCOMPATIBLE_VR || status == DK_BUFFER_TOO_SMALL) {
            value.clear();
            return status == DK_INCOMPATIBLE_VR ? 3 : 1;
        }
        if (status != DK_NORMAL_COMPLETION) {
            value.clear();
            return 11;
        }
        if (i > 1) value += '\\';
        value += text;
    }
    return 0;
}

int DSXDICOMFile::SetTagValue(std::uint16_t group, std::uint16_t element, const std::string& value) {
    if (fileID_ == -1) return 11;
    const std::uint32_t tag = TagOf(group, element);
    int count = 0;
    DK_STATUS status = DK_Get_Value_Count(fileID_, tag, &count);
    if (status == DK_INVALID_TAG) {
        DK_Add_Standard_Attribute(fileID_, tag);
        status = DK_Get_Value_Count(fileID_, tag, &count);
    }
    if (status == DK_INVALID_TAG) return 4;
    if (status == DK_INVALID_MESSAGE_ID) return 5;
    std::size_t start = 0;
    for (bool first = true;; first = false) {
        const std::size_t end = value.find('\\', start);
        const std::string part = value.substr(start, end == std::string::npos ? std::string::npos : end - start);
        status = first ? DK_Set_Value_From_String(fileID_, tag, part.c_str())
                       : DK_Set_Next_Value_From_String(fileID_, tag, part.c_str());
        if (status != DK_NORMAL_COMPLETION) break;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    switch (status) {
    case DK_NORMAL_COMPLETION: return 0;
    case DK_NULL_POINTER_PARM: return 2;
    case DK_INCOMPATIBLE_VR: return 3;
    case DK_VALUE_OUT_OF_RANGE: return 11;
    default: return 11;
    }
}

int DSXDICOMFile::FileToMedia(const char*, void* user, int size, void* block, int first, int last) {
    auto* self = static_cast<DSXDICOMFile*>(user);
    if (first) {
        self->output_ = self->outputName_.empty() ? nullptr : std::fopen(self->outputName_.c_str(), "wb");
        if (!self->output_) {
            LogFailure(self->outputName_.empty()
                           ? std::string("DSXDICOMFile::FileToMedia error opening file for output - input filename is empty")
                           : "DSXDICOMFile::FileToMedia error opening file for output \"" + self->outputName_ + "\"");
            return DK_CALLBACK_CANNOT_COMPLY;
        }
    }
    if (!self->output_) return DK_CALLBACK_CANNOT_COMPLY;
    if (size > 0 && std::fwrite(block, 1, static_cast<std::size_t>(size), self->output_) != static_cast<std::size_t>(size))
        return DK_CALLBACK_CANNOT_COMPLY;
    if (last) {
        const bool closed = std::fclose(self->output_) == 0;
        self->output_ = nullptr;
        if (!closed) return DK_CALLBACK_CANNOT_COMPLY;
    }
    return DK_NORMAL_COMPLETION;
}

int DSXDICOMFile::StoreToDisk(const std::string& fileName) {
    if (fileID_ == -1) return 2;
    if (fileName.empty() || DK_Reset_Filename(fileID_, fileName.c_str()) != DK_NORMAL_COMPLETION) {
        LogFailure(fileName.empty() ? std::string("DSXDICOMFile::StoreToDisk - DK_Reset_Filename() failed - input filename is empty")
                                    : "DSXDICOMFile::StoreToDisk - DK_Reset_Filename() failed \"" + fileName + "\"");
        return 24;
    }
    outputName_ = fileName;
    const DK_STATUS status = DK_Write_File(fileID_, 0, this, &Writer);
    if (output_) {
        std::fclose(output_);
        output_ = nullptr;
    }
    if (status != DK_NORMAL_COMPLETION) {
        LogFailure("DSXDICOMFile::StoreToDisk - DK_Write_File() failed \"" + fileName + "\": " + DK_Error_Message(status));
        std::remove(fileName.c_str());
        return 23;
    }
    return 0;
}

}  // namespace korvia::viewer::app
