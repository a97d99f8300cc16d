// The DICOM header of one stored image, as a data source hands it to the viewer and the curve
// manager. The data source owns every header: callers never delete one, which is why the
// destructor is protected and not virtual.
#pragma once

#include <cstdint>
#include <string>

// A DICOM tag as one number: (group << 16) | element.
using DSXTag = std::uint32_t;

constexpr DSXTag DSXMakeTag(unsigned short group, unsigned short element) {
    return (static_cast<DSXTag>(group) << 16) | element;
}

// Results of every header operation.
enum DSXHeaderStatus : int {
    DSX_HEADER_OK = 0,
    DSX_HEADER_BUFFER_TOO_SMALL = 1,  // the size argument now holds the size needed
    DSX_HEADER_NULL_PARAMETER = 2,
    DSX_HEADER_BAD_VR = 3,
    DSX_HEADER_INVALID_TAG = 4,
    DSX_HEADER_INVALID_ITEM = 5,      // also: the attribute is not a sequence
    DSX_HEADER_NULL_VALUE = 6,
    DSX_HEADER_NO_VALUE = 7,
    DSX_HEADER_MISSING_UID = 8,
    DSX_HEADER_LOAD_FAILED = 9,
    DSX_HEADER_NOT_AVAILABLE = 10,    // not answered in the header's present source kind
    DSX_HEADER_OTHER_FAILURE = 11,    // also: no further sequence item
};

class DSXHeader {
public:
    // Source kind 1 reads the image file's full data set; any other kind answers from the
    // study index record. Records the kind first; kind 1 needs the three UIDs.
    virtual int Load(int sourceKind, const char* studyUid, const char* seriesUid,
                     const char* sopInstanceUid) = 0;
    virtual int GetSourceKind(int* kind) = 0;
    // The item tag's value in the first item of the sequence.
    virtual int GetSequenceTagToString(DSXTag sequenceTag, DSXTag itemTag, std::string& value) = 0;
    // Raw value into a buffer: US values as consecutive 16-bit words, others as their bytes.
    // A buffer smaller than the value (or none, with size 0) gives DSX_HEADER_BUFFER_TOO_SMALL
    // and the size needed in *size.
    virtual int GetItemTagToBuffer(int itemId, unsigned short group, unsigned short element,
                                   void* buffer, int* size) = 0;
    virtual int GetItemTagToBuffer(int itemId, DSXTag tag, void* buffer, int* size) = 0;
    virtual int GetTagToBuffer(unsigned short group, unsigned short element, void* buffer,
                               int* size) = 0;
    virtual int GetTagToBuffer(DSXTag tag, void* buffer, int* size) = 0;
    // Values as text, several joined by backslashes; a sequence gives its item identifiers.
    virtual int GetItemTagToString(int itemId, unsigned short group, unsigned short element,
                                   std::string& value) = 0;
    virtual int GetItemTagToString(int itemId, DSXTag tag, std::string& value) = 0;
    virtual int GetTagToString(unsigned short group, unsigned short element, std::string& value) = 0;
    virtual int GetTagToString(DSXTag tag, std::string& value) = 0;
    // Walks over the items of a sequence of the data set, or of a sequence inside an item.
    virtual int GetFirstSequenceItem(DSXTag tag, int* itemId) = 0;
    virtual int GetNextSequenceItem(DSXTag tag, int* itemId) = 0;
    virtual int GetFirstSequenceItem(int parentId, DSXTag tag, int* itemId) = 0;
    virtual int GetNextSequenceItem(int parentId, DSXTag tag, int* itemId) = 0;

protected:
    DSXHeader() = default;
    DSXHeader(const DSXHeader&) = default;
    DSXHeader& operator=(const DSXHeader&) = default;
    ~DSXHeader() = default;
};
