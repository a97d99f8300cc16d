// Pixel data kept apart from the object in side files: raw pixel bytes, or one JPEG 2000 codestream.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "ObjectTrace.h"
#include "korvia/objects/DICOMFile.h"

namespace korvia::objects {

namespace {

constexpr const char* kClass = "class CDICOMFile";
constexpr const char* kStaticClass = "CDICOMFile";
constexpr uint32_t kPixelData = 0x7FE00010;

bool isJ2K(TRANSFER_SYNTAX syntax) { return syntax == JPEG_2000_LOSSLESS_ONLY || syntax == JPEG_2000; }

}  // namespace

bool CDICOMFile::ReadPixelDataFromFile(const char* path) {
    if (!TakeHeldHeader()) return false;
    TraceEntry(kClass, "ReadPixelDataFromFile(pixeldata)");
    return isJ2K(m_transferSyntax) ? ReadJ2KPixelDataFromFile(path) : ReadRawPixelDataFromFile(path);
}

bool CDICOMFile::ReadRawPixelDataFromFile(const char* path) {
    TraceEntry(kClass, "ReadRawPixelDataFromFile()");
    m_pixelPath = path ? path : "";
    if (m_objectID == -1) return false;
    DK_STATUS status = DK_Set_Value_From_Function(m_objectID, kPixelData, this, ReadRawPixelDataFromMediaCallback);
    if (status != DK_NORMAL_COMPLETION) {
        SetError("ReadRawPixelDataFromFile()", FormatText("Unable to set pixel data from function: %s", DK_Error_Message(status)));
        return false;
    }
    return true;
}

bool CDICOMFile::ReadJ2KPixelDataFromFile(const char* path) {
    TraceEntry(kClass, "ReadJ2KPixelDataFromFile()");
    m_pixelPath = path ? path : "";
    if (!isJ2K(m_transferSyntax)) return false;
    DK_STATUS status =
        DK_Set_Encapsulated_Value_From_Function(m_objectID, kPixelData, this, ReadJ2KPixelDataFromMediaCallback);
    // The value stays open in the toolkit until the object is written or changes form.
    m_encapsulatedClosed = false;
    if (status != DK_NORMAL_COMPLETION) {
        SetError("ReadJ2KPixelDataFromFile()",
                 FormatText("Unable to set encapsulated pixel data from function: %s", DK_Error_Message(status)));
        return false;
    }
    return true;
}

bool CDICOMFile::WriteRawPixelDataToFile(const char* path) {
    TraceEntry(kClass, "WriteRawPixelDataToFile()");
    if (m_objectID == -1) return false;
    m_pixelPath = path ? path : "";
    DK_STATUS status = DK_Get_Value_To_Function(m_objectID, kPixelData, this, WriteRawPixelDataToMediaCallback);
    if (status != DK_NORMAL_COMPLETION) {
        SetError("WriteRawPixelDataToFile()", FormatText("Unable to get pixel data from function: %s", DK_Error_Message(status)));
        return false;
    }
    return true;
}

bool CDICOMFile::WriteJ2KPixelDataToFile(const char* path) {
    TraceEntry(kClass, "WriteJ2KPixelDataToFile()");
    if (!isJ2K(m_transferSyntax)) return false;
    m_pixelPath = path ? path : "";
    // Without callbacks the toolkit hands over the stored codestream as it is.
    DK_Register_Compression_Callbacks(m_objectID, nullptr, nullptr);
    DK_STATUS status =
        DK_Get_Encapsulated_Value_To_Function(m_objectID, kPixelData, this, WriteJ2KPixelDataToMediaCallback);
    if (status != DK_NORMAL_COMPLETION) {
        SetError("WriteJ2KPixelDataToFile()",
                 FormatText("Unable to get encapsulated pixel data from function: %s", DK_Error_Message(status)));
        return false;
    }
    return true;
}

bool CDICOMFile::Write(const char* path, FILETYPE type) {
    if (!TakeHeldHeader()) return false;
    TraceEntry(kClass, "Write(filename, type)");
    if (m_objectID == -1) return false;
    if (type == FILETYPE_DICOM || type == FILETYPE_DICOM_FILE) return Write(path);
    if (type == FILETYPE_PIXEL_DATA) return WriteRawPixelDataToFile(path);
    return false;
}

bool CDICOMFile::WriteJ2K(const char* path, FILETYPE type) {
    if (!TakeHeldHeader()) return false;
    TraceEntry(kClass, "WriteJ2K(file, type)");
    if (m_objectID == -1) return false;
    if (type == FILETYPE_DICOM || type == FILETYPE_DICOM_FILE) return Write(path);
    if (type == FILETYPE_PIXEL_DATA) return WriteJ2KPixelDataToFile(path);
    return false;
}

// ---- callbacks -----------------------------------------------------------------------------------

bool CDICOMFile::OpenPixelFileForReading(CDICOMFile* self, const char* method) {
    self->m_pixelHandle = ::open(self->m_pixelPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (self->m_pixelHandle >= 0) return true;
    self->m_pixelHandle = -1;
    self->SetError(method, FormatText("Unable to open file: %s", self->m_pixelPath.c_str()));
    return false;
}

bool CDICOMFile::CreatePixelFile(CDICOMFile* self, const char* method, bool quiet) {
    self->m_pixelHandle = ::open(self->m_pixelPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (self->m_pixelHandle >= 0) return true;
    self->m_pixelHandle = -1;
    if (!quiet) self->SetError(method, FormatText("Unable to open file: %s", self->m_pixelPath.c_str()));
    return false;
}

// One piece of at most kTransferBufferSize bytes, made even: the toolkit refuses odd pieces.
DK_STATUS CDICOMFile::ReadPixelPiece(CDICOMFile* self, const char* method, const char* paddingText, int paddingLevel,
                                     int* size, void** data, int* last) {
    if (self->m_pixelHandle < 0) return DK_CANNOT_COMPLY;
    ssize_t count = ::read(self->m_pixelHandle, self->m_buffer.data(), kTransferBufferSize);
    if (count < 0) {
        self->SetError(method, FormatText("Unable to read from file: %s", self->m_pixelPath.c_str()));
        ::close(self->m_pixelHandle);
        self->m_pixelHandle = -1;
        return DK_CANNOT_COMPLY;
    }
    if (count == 0) {
        ::close(self->m_pixelHandle);
        self->m_pixelHandle = -1;
        *size = 0;
        *data = self->m_buffer.data();
        *last = 1;
        return DK_NORMAL_COMPLETION;
    }
    if (count % 2) {
        self->m_buffer[static_cast<size_t>(count++)] = 0;
        TraceLine(paddingLevel, kStaticClass, method, FormatText(paddingText, self->m_pixelPath.c_str()));
    }
    *size = static_cast<int>(count);
    *data = self->m_buffer.data();
    *last = 0;
    return DK_NORMAL_COMPLETION;
}

DK_STATUS CDICOMFile::ReadRawPixelDataFromMediaCallback(int, uint32_t, int first, void* userData, int* size,
                                                        void** data, int* last) {
    auto* self = static_cast<CDICOMFile*>(userData);
    if (!self) return DK_CANNOT_COMPLY;
    const char* method = "ReadRawPixelDataFromMediaCallback";
    TraceEntry(kStaticClass, method);
    if (first && !OpenPixelFileForReading(self, method)) return DK_CANNOT_COMPLY;
    return ReadPixelPiece(self, method, "Pixel data file [%s] contain odd number of bytes. Padding byte is added", 5,
                          size, data, last);
}

DK_STATUS CDICOMFile::ReadJ2KPixelDataFromMediaCallback(int, uint32_t, int first, void* userData, int* size,
                                                        void** data, int* last) {
    auto* self = static_cast<CDICOMFile*>(userData);
    if (!self) return DK_CANNOT_COMPLY;
    const char* method = "ReadJ2KPixelDataFromMediaCallback";
    TraceEntry(kStaticClass, method);
    if (first && !OpenPixelFileForReading(self, method)) return DK_CANNOT_COMPLY;
    return ReadPixelPiece(self, method, "File does not have even number of bytes%.0s", 4, size, data, last);
}

DK_STATUS CDICOMFile::WriteRawPixelDataToMediaCallback(int, uint32_t, void* userData, int size, void* data, int first,
                                                       int last) {
    auto* self = static_cast<CDICOMFile*>(userData);
    if (!self) return DK_CANNOT_COMPLY;
    const char* method = "WriteRawPixelDataToMediaCallback";
    TraceEntry(kStaticClass, method);
    if (first && !CreatePixelFile(self, method, false)) return DK_CANNOT_COMPLY;
    if (self->m_pixelHandle < 0) return DK_CANNOT_COMPLY;
    if (size > 0 && ::write(self->m_pixelHandle, data, static_cast<size_t>(size)) != size) {
        self->SetError(method, FormatText("Unable to write to file: %s", self->m_pixelPath.c_str()));
        ::close(self->m_pixelHandle);
        self->m_pixelHandle = -1;
        return DK_CANNOT_COMPLY;
    }
    if (last) {
        ::close(self->m_pixelHandle);
        self->m_pixelHandle = -1;
    }
    return DK_NORMAL_COMPLETION;
}

DK_STATUS CDICOMFile::MsgToStreamObj(int messageID, void* userData, int size, void* data, int first, int last) {
    return WriteRawPixelDataToMediaCallback(messageID, 0, userData, size, data, first, last);
}

DK_STATUS CDICOMFile::WriteJ2KPixelDataToMediaCallback(int, uint32_t, void* userData, int size, void* data, int first,
                                                       int last) {
    auto* self = static_cast<CDICOMFile*>(userData);
    if (!self) return DK_CANNOT_COMPLY;
    TraceEntry(kStaticClass, "WriteJ2KPixelDataToMediaCallback");
    if (first) {
        if (self->m_pixelHandle >= 0) ::close(self->m_pixelHandle);
        self->m_lastBytes[0] = self->m_lastBytes[1] = self->m_lastBytes[2] = 0;
        if (!CreatePixelFile(self, "WriteJ2KPixelDataToMediaCallback", true)) return DK_CANNOT_COMPLY;
    }
    if (self->m_pixelHandle < 0) return DK_CANNOT_COMPLY;
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (size > 3)
        for (int i = 0; i < 3; ++i) self->m_lastBytes[i] = bytes[size - 3 + i];
    if (size > 0 && ::write(self->m_pixelHandle, data, static_cast<size_t>(size)) != size) {
        ::close(self->m_pixelHandle);
        self->m_pixelHandle = -1;
        return DK_CANNOT_COMPLY;
    }
    if (last) {
        const unsigned char* b = self->m_lastBytes;  // b[0] b[1] b[2], the last byte at b[2]
        bool ends = (b[0] == 0xFF && b[1] == 0xD9) || (b[1] == 0xFF && b[2] == 0xD9);
        if (!ends)
            TraceLine(2, kStaticClass, "WriteJ2KPixelDataToMediaCallback",
                      FormatText("Final 2 byte check failed  %02X %02X %02X", b[0], b[1], b[2]));
        ::close(self->m_pixelHandle);
        self->m_pixelHandle = -1;
    }
    return DK_NORMAL_COMPLETION;
}

}  // namespace korvia::objects
