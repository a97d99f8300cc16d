// kvdkt: objects with exceptions over the toolkit's handle-based calls, for the programs that
// read, walk, edit and write one DICOM data set. Every unexpected toolkit failure is thrown as a
// CDICOMException whose text is "<Class>::<Method>: <fault>". Not thread-safe: one object
// serves one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dicora/dicora.h"

namespace kvdkt {

class CDICOMException {
public:
    explicit CDICOMException(const char* message) : message_(message ? message : "") {}
    explicit CDICOMException(const std::string& message) : message_(message) {}
    virtual ~CDICOMException() = default;
    std::string GetMessageString() const { return message_; }

private:
    std::string message_;
};

// What a CVR's buffer holds.
enum DataType : std::int32_t {
    kTextOrBytes = 0,
    kInt16 = 3,
    kUInt16 = 4,
    kInt32 = 5,
    kUInt32 = 6,
    kFloatingPoint = 7,
};

// The in-memory copy of one attribute.
class CVR {
public:
    CVR() = default;
    CVR(int objectID, std::uint32_t tag, std::uint32_t valueCount)
        : objectID_(objectID), tag_(tag), valueCount_(valueCount) {}
    CVR(const CVR& other);
    CVR& operator=(const CVR& other);
    virtual ~CVR();

    DK_VR_CODE GetVRCode() const { return vr_; }
    std::uint32_t GetNumberOfValues() const { return valueCount_; }
    std::uint32_t GetLength() const { return length_; }
    std::uint16_t GetGroup() const { return static_cast<std::uint16_t>(tag_ >> 16); }
    std::uint16_t GetElement() const { return static_cast<std::uint16_t>(tag_ & 0xFFFF); }
    std::uint32_t GetTag() const { return tag_; }
    std::int32_t GetDataType() const { return dataType_; }
    const unsigned char* GetBuffer() const { return buffer_; }
    int GetObjectID() const { return objectID_; }
    bool IsValid() const { return objectID_ != -1; }
    bool IsLoaded() const { return loaded_; }
    std::size_t GetNumberOfSQItems() const { return itemIDs_.size(); }

    // Copies the smaller of `size` and the value length into `destination`, when loaded.
    void GetValue(void* destination, std::size_t size) const;
    // The value as one text: text VRs as held (values joined by "\"); empty when not loaded.
    std::string GetText() const;
    void GetVRName(char* destination, std::size_t size) const;
    std::string GetVRName() const;
    bool GetDescription(char* destination, std::size_t size) const;

    void LoadTag();
    // The same with the attribute's VR and value count already asked of the toolkit.
    void LoadTag(DK_VR_CODE vr, int count);
    void CalculateTagLength();
    // Writes one value: with `next` false it replaces the value, with `next` true it appends one.
    void SetVM(const void* value, std::size_t size, bool next);
    void AddVM(const void* value, std::size_t size) { SetVM(value, size, true); }
    void Delete();
    int GetSQItemID(int index) const;  // 1-based

private:
    void Release();
    void CopyFrom(const CVR& other);

    DK_VR_CODE vr_ = DK_VR_UN;
    int objectID_ = -1;
    std::uint32_t tag_ = 0;
    std::uint32_t valueCount_ = 0;
    std::uint32_t length_ = 0;
    std::uint32_t bufferSize_ = 0;
    unsigned char* buffer_ = nullptr;
    std::int32_t dataType_ = kTextOrBytes;
    std::vector<int> itemIDs_;
    bool loaded_ = false;
};

// A toolkit message or item (not owned).
class CDICOMObject {
public:
    CDICOMObject() = default;
    explicit CDICOMObject(int id);
    virtual ~CDICOMObject() = default;

    void Define(int id);
    virtual void CountAttributes();
    std::uint32_t GetNumberOfAttributes() const;
    bool IsDefined() const { return defined_; }
    int GetID() const { return id_; }

    CVR GetFirstVR();
    CVR GetNextVR();
    // An absent attribute gives a CVR whose IsValid is false.
    CVR GetVR(std::uint32_t tag);
    CVR GetVR(std::uint16_t group, std::uint16_t element) {
        return GetVR((static_cast<std::uint32_t>(group) << 16) | element);
    }
    CVR AddVR(int group, int element, int vr);

protected:
    void Undefine() {
        defined_ = false;
        id_ = -1;
        attributeCount_ = 0;
        counted_ = false;
    }
    bool defined_ = false;
    int id_ = -1;
    std::uint32_t attributeCount_ = 0;
    bool counted_ = false;
};

// A DICOM file read from disk into a toolkit file object, which it owns.
class CDICOMFile : public CDICOMObject {
public:
    explicit CDICOMFile(int applicationID) : applicationID_(applicationID) {}
    ~CDICOMFile() override;
    CDICOMFile(const CDICOMFile&) = delete;
    CDICOMFile& operator=(const CDICOMFile&) = delete;

    // Reads the file: with `stopBeforePixelData` up to group 7FE0; else everything but the OB
    // and OW values, or everything when `readOBOW` is set (needed to write the file again).
    void Open(const std::string& fileName, bool stopBeforePixelData, bool readOBOW = false);
    // Takes the toolkit file object `fileID`, already read or built, as the file `fileName`;
    // it is freed with this object unless `own` is false (the caller frees it, after this).
    void Adopt(int fileID, const std::string& fileName, bool own = true);
    void Write(const std::string& fileName);
    const std::string& GetFileName() const { return fileName_; }

    // Copies the Pixel Data of the open file into `buffer`; false when it does not fit.
    bool GetPixelData(long size, void* buffer);

private:
    void Close();  // frees the file object held, if any

    int applicationID_;
    std::string fileName_;
    bool fileOpen_ = false;
    bool owned_ = true;  // the file object is freed here
};

// An empty toolkit message, made on construction.
class CDICOMMessage : public CDICOMObject {
public:
    CDICOMMessage();
    ~CDICOMMessage() override;
    CDICOMMessage(const CDICOMMessage&) = delete;
    CDICOMMessage& operator=(const CDICOMMessage&) = delete;
};

}  // namespace kvdkt
