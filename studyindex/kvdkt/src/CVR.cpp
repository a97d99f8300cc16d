/*
 * Copies one attribute's value from the toolkit into a buffer of its own, and writes new values
 * back. LoadTag picks the layout from the VR: text is joined into one string, numbers are packed
 * into fixed-width slots, a sequence becomes a list of item ids, and bulk binary VRs give a length
 * without bytes. The value getters read that copy and do not ask the toolkit again. SetVM and
 * Delete act on the toolkit's object; SetVM leaves the loaded buffer as it was, so a new value
 * shows once the attribute is fetched afresh.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kvdkt/kvdkt.h"

namespace kvdkt {

namespace {

[[noreturn]] void Throw(const char* method, const std::string& fault) {
    throw CDICOMException(std::string(method) + fault);
}

// An attribute or value that is present but empty is a normal case when reading, not a failure.
// Writes and sequence items are held to DK_NORMAL_COMPLETION instead.
bool Accepted(DK_STATUS status) {
    return status == DK_NORMAL_COMPLETION || status == DK_NULL_VALUE || status == DK_EMPTY_VALUE;
}

// Four digits and the terminator fit the buffer for any 16-bit value; 0x10 gives "0010".
std::string Hex(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}

// Relies on the toolkit numbering its text VRs in one run from AE to UT, with UI tested on its
// own.
bool TextVR(DK_VR_CODE vr) { return (vr >= DK_VR_AE && vr <= DK_VR_UT) || vr == DK_VR_UI; }

// Indexed by the numeric VR code, so the order must follow DK_VR_CODE; GetVRName's upper bound of
// 27 is the last index here.
const char* const kVRNames[] = {"AE", "AS", "CS", "DA", "DS", "DT", "IS", "LO", "LT", "PN", "SH", "ST", "TM", "UT",
                                "UI", "SS", "US", "AT", "SL", "UL", "FL", "FD", "UN", "OB", "OW", "OL", "OF", "SQ"};

// Reads every value of a numeric attribute into consecutive slots of T.
template <typename T, typename First, typename Next>
void ReadNumbers(int object, std::uint32_t tag, std::uint32_t count, unsigned char* buffer, First first, Next next) {
    // The toolkit remembers which value comes next, so the first call must be `first` and the
    // others `next`, with no other read of the attribute between them. The caller sizes the buffer
    // to count * sizeof(T).
    for (std::uint32_t i = 0; i < count; ++i) {
        // Starts at zero so that an accepted null value does not store an undefined number.
        T value{};
        DK_STATUS status = i == 0 ? first(object, tag, &value) : next(object, tag, &value);
        if (!Accepted(status)) Throw("CVR::LoadTag", ": Could not load tag");
        // A byte copy, as the buffer is plain bytes and is not typed as T.
        std::memcpy(buffer + i * sizeof(T), &value, sizeof(T));
    }
}

}  // namespace

CVR::CVR(const CVR& other) { CopyFrom(other); }

CVR& CVR::operator=(const CVR& other) {
    if (this != &other) {
        // CopyFrom overwrites the buffer pointer without freeing it, so the old buffer has to go
        // first.
        Release();
        CopyFrom(other);
    }
    return *this;
}

CVR::~CVR() { Release(); }

void CVR::Release() {
    delete[] buffer_;
    buffer_ = nullptr;
    itemIDs_.clear();
}

// Gives this object a buffer of its own, as both destructors delete theirs. The item ids are
// copied as numbers and still name the same toolkit items. Expects no buffer to be held here.
void CVR::CopyFrom(const CVR& other) {
    vr_ = other.vr_;
    objectID_ = other.objectID_;
    tag_ = other.tag_;
    valueCount_ = other.valueCount_;
    length_ = other.length_;
    bufferSize_ = other.bufferSize_;
    dataType_ = other.dataType_;
    loaded_ = other.loaded_;
    buffer_ = nullptr;
    itemIDs_ = other.itemIDs_;
    // A number attribute without values holds a one-byte buffer with a size of 0; its copy gets a
    // null buffer, and GetValue delivers nothing from either.
    if (other.buffer_ && other.bufferSize_) {
        buffer_ = new unsigned char[other.bufferSize_];
        std::memcpy(buffer_, other.buffer_, other.bufferSize_);
    }
}

void CVR::GetValue(void* destination, std::size_t size) const {
    if (!loaded_ || !buffer_ || !destination) return;
    // Bounded by the caller's size, the value length and the buffer. No terminator is added: a
    // text cut by `size`, or one that fills its even length, arrives without one.
    std::memcpy(destination, buffer_, std::min<std::size_t>(size, std::min(length_, bufferSize_)));
}

std::string CVR::GetText() const {
    // UN bytes share this data type, so they come back as text too, up to the first zero byte.
    // Numbers give an empty string.
    if (!loaded_ || !buffer_ || dataType_ != kTextOrBytes) return {};
    return std::string(reinterpret_cast<const char*>(buffer_), strnlen(reinterpret_cast<const char*>(buffer_), bufferSize_));
}

std::string CVR::GetVRName() const {
    int code = static_cast<int>(vr_);
    // A code outside the table is named "UN" rather than read past the array's end.
    return code >= 0 && code <= 27 ? kVRNames[code] : "UN";
}

void CVR::GetVRName(char* destination, std::size_t size) const {
    if (!destination || size == 0) return;
    std::snprintf(destination, size, "%s", GetVRName().c_str());
}

bool CVR::GetDescription(char* destination, std::size_t size) const {
    if (!destination || size == 0) return false;
    if (DK_Get_Tag_Info(tag_, destination, static_cast<int>(size)) == DK_NORMAL_COMPLETION) return true;
    // A tag the toolkit cannot describe still fills the destination. In an odd group that counts
    // as success, since private tags are not in the standard dictionary; in an even group the
    // result is false.
    bool odd = (GetGroup() & 1) != 0;
    std::snprintf(destination, size, "%s", odd ? "Private tag" : "Failed to load description");
    return odd;
}

// Sums the bare value lengths, so valueCount_ must be set first. Separators and padding are not
// included: LoadTag adds them for text afterwards, and calling this on a loaded text attribute
// drops them from the length again.
void CVR::CalculateTagLength() {
    std::uint32_t total = 0;
    for (std::uint32_t i = 1; i <= valueCount_; ++i) {
        unsigned long length = 0;
        DK_STATUS status = DK_Get_Value_Length(objectID_, tag_, static_cast<int>(i), &length);
        if (!Accepted(status)) Throw("CVR::CalculateTagLength", ": Could not determine tag length");
        // A null or empty value adds nothing.
        if (status == DK_NORMAL_COMPLETION) total += static_cast<std::uint32_t>(length);
    }
    length_ = total;
}

// Asks the toolkit for the VR and count itself, for a CVR built from a tag alone. A loaded
// attribute is not read again.
void CVR::LoadTag() {
    if (loaded_) return;
    int count = 0;
    DK_VR_CODE vr = DK_VR_UN;
    if (DK_Get_Attribute_Info(objectID_, tag_, &vr, &count) != DK_NORMAL_COMPLETION) {
        Throw("CVR::LoadTag", ": Could not load tag information (0x" + Hex(GetGroup()) + ",0x" + Hex(GetElement()) + ")");
    }
    LoadTag(vr, count);
}

// Sets loaded_ at the very end, so a load that throws leaves the attribute unloaded, and a further
// call starts afresh by dropping the partial buffer and item ids.
void CVR::LoadTag(DK_VR_CODE vr, int count) {
    if (loaded_) return;
    vr_ = vr;
    valueCount_ = static_cast<std::uint32_t>(count < 0 ? 0 : count);
    delete[] buffer_;
    buffer_ = nullptr;
    itemIDs_.clear();
    dataType_ = kTextOrBytes;
    if (TextVR(vr_)) {
        CalculateTagLength();
        // One extra byte per value covers the separators and the terminator. For "AB" and "CDE"
        // the lengths add up to 5, the buffer is 7 rounded up to 8, and the encoded length below
        // is 5 + 1 = 6, the size of "AB\CDE".
        std::uint32_t size = length_ + valueCount_;
        size += size & 1;
        if (size == 0) size = 2;  // room for the terminator of an attribute without values
        bufferSize_ = size;
        // the length as encoded: the values, their separators, the pad to an even length
        length_ += valueCount_ > 1 ? valueCount_ - 1 : 0;
        length_ += length_ & 1;
        // Zero-filled, so the text is terminated and an odd-length value is padded with a zero
        // byte: "ABC" reports a length of 4.
        buffer_ = new unsigned char[size]();
        char* text = reinterpret_cast<char*>(buffer_);
        std::size_t used = 0;
        for (std::uint32_t i = 0; i < valueCount_; ++i) {
            // Written before the value is fetched, so an empty value keeps its place: "A", empty,
            // "C" becomes "A\\C".
            if (i > 0) text[used++] = '\\';
            DK_STATUS status = i == 0 ? DK_Get_Value_To_String(objectID_, tag_, static_cast<int>(size - used), text + used)
                                      : DK_Get_Next_Value_To_String(objectID_, tag_, static_cast<int>(size - used), text + used);
            if (!Accepted(status)) Throw("CVR::LoadTag", ": Could not load tag");
            // For a null or empty value the slot is ended here, so the length taken next is 0
            // whatever the call left there.
            if (status != DK_NORMAL_COMPLETION) text[used] = '\0';
            used += strnlen(text + used, size - used);
        }
    } else {
        // a number attribute without a value holds none, whatever count the toolkit gives it
        unsigned long firstLength = 0;
        DK_STATUS first = DK_Get_Value_Length(objectID_, tag_, 1, &firstLength);
        // Without this, an empty US attribute with a count of 1 would load as one value of 0. A
        // sequence is left out because its items are counted in its own case below.
        if (vr_ != DK_VR_SQ && (first == DK_NULL_VALUE || first == DK_EMPTY_VALUE)) valueCount_ = 0;
        switch (vr_) {
            case DK_VR_SS:
            case DK_VR_US:
                length_ = bufferSize_ = 2 * valueCount_;
                // At least one byte is allocated, while bufferSize_ keeps the true size of 0.
                buffer_ = new unsigned char[bufferSize_ ? bufferSize_ : 1]();
                if (vr_ == DK_VR_SS) {
                    ReadNumbers<short>(objectID_, tag_, valueCount_, buffer_, DK_Get_Value_To_ShortInt, DK_Get_Next_Value_To_ShortInt);
                    dataType_ = kInt16;
                } else {
                    ReadNumbers<unsigned short>(objectID_, tag_, valueCount_, buffer_, DK_Get_Value_To_UShortInt,
                                                DK_Get_Next_Value_To_UShortInt);
                    dataType_ = kUInt16;
                }
                break;
            case DK_VR_SL:
            case DK_VR_AT:
            case DK_VR_UL:
                length_ = bufferSize_ = 4 * valueCount_;
                buffer_ = new unsigned char[bufferSize_ ? bufferSize_ : 1]();
                // The toolkit works in long, whose width differs between platforms, so each value
                // is narrowed to 32 bits before it is stored. Two UL values take 8 bytes, the
                // second at offset 4.
                for (std::uint32_t i = 0; i < valueCount_; ++i) {
                    DK_STATUS status;
                    std::uint32_t bits = 0;
                    if (vr_ == DK_VR_UL) {
                        unsigned long value = 0;
                        status = i == 0 ? DK_Get_Value_To_ULongInt(objectID_, tag_, &value)
                                        : DK_Get_Next_Value_To_ULongInt(objectID_, tag_, &value);
                        bits = static_cast<std::uint32_t>(value);
                    } else {
                        long value = 0;
                        status = i == 0 ? DK_Get_Value_To_LongInt(objectID_, tag_, &value)
                                        : DK_Get_Next_Value_To_LongInt(objectID_, tag_, &value);
                        // The conversion keeps the low 32 bits, so an AT tag with its top bit set
                        // survives the trip through a signed long.
                        bits = static_cast<std::uint32_t>(value);
                    }
                    if (!Accepted(status)) Throw("CVR::LoadTag", ": Could not load tag");
                    std::memcpy(buffer_ + 4 * i, &bits, 4);
                }
                // AT is reported as a signed 32-bit number; a reader who wants the tag has to take
                // the same bits as unsigned.
                dataType_ = vr_ == DK_VR_UL ? kUInt32 : kInt32;
                break;
            case DK_VR_FL:
                length_ = bufferSize_ = 4 * valueCount_;
                buffer_ = new unsigned char[bufferSize_ ? bufferSize_ : 1]();
                ReadNumbers<float>(objectID_, tag_, valueCount_, buffer_, DK_Get_Value_To_Float, DK_Get_Next_Value_To_Float);
                dataType_ = kFloatingPoint;
                break;
            case DK_VR_FD:
                length_ = bufferSize_ = 8 * valueCount_;
                buffer_ = new unsigned char[bufferSize_ ? bufferSize_ : 1]();
                ReadNumbers<double>(objectID_, tag_, valueCount_, buffer_, DK_Get_Value_To_Double, DK_Get_Next_Value_To_Double);
                // Shared with FL, so the data type does not tell the width; the VR does, with 4
                // bytes for FL and 8 for FD.
                dataType_ = kFloatingPoint;
                break;
            case DK_VR_UN:
                // The length is needed before the read, as it sizes the buffer. With no bytes the
                // buffer stays null and the attribute still counts as loaded.
                CalculateTagLength();
                bufferSize_ = length_;
                if (length_) {
                    buffer_ = new unsigned char[length_];
                    int got = 0;
                    if (!Accepted(DK_Get_Value_To_Buffer(objectID_, tag_, static_cast<int>(length_), buffer_, &got))) {
                        Throw("CVR::LoadTag", ": Could not load tag");
                    }
                }
                break;
            case DK_VR_OB:
            case DK_VR_OW:
            case DK_VR_OL:
            case DK_VR_OF:
                // Bulk values are measured but not copied: GetLength gives the size, while
                // GetBuffer is null and GetValue copies nothing. CDICOMFile::GetPixelData fetches
                // Pixel Data separately.
                CalculateTagLength();
                bufferSize_ = 0;
                break;
            case DK_VR_SQ: {
                unsigned long items = 0;
                // For a sequence the toolkit's value length is used as the number of items, so
                // GetLength gives items here and not bytes.
                DK_STATUS status = DK_Get_Value_Length(objectID_, tag_, 1, &items);
                if (!Accepted(status)) {
                    Throw("CVR::LoadTag", ": Could determine tag length (0x" + Hex(GetGroup()) + ",0x" + Hex(GetElement()) + ")");
                }
                if (status != DK_NORMAL_COMPLETION) items = 0;
                length_ = static_cast<std::uint32_t>(items);
                bufferSize_ = 0;
                for (unsigned long i = 0; i < items; ++i) {
                    int item = 0;
                    status = i == 0 ? DK_Get_Value_To_Int(objectID_, tag_, &item) : DK_Get_Next_Value_To_Int(objectID_, tag_, &item);
                    // Stricter than for other values: each counted item must yield an id, or the
                    // list would hold a 0 that names nothing.
                    if (status != DK_NORMAL_COMPLETION) Throw("CVR::LoadTag", ": Could not load tag");
                    itemIDs_.push_back(item);
                }
                break;
            }
            default:
                Throw("CVR::LoadTag", ": Unexpected VR type - " + GetVRName());
        }
    }
    loaded_ = true;
}

// Writes by the VR that loading found, so the attribute must be loaded first; an unloaded one
// counts as UN and nothing is written. `value` must point to the type that belongs to the VR, and
// text must end with a zero byte, because the size is not used.
void CVR::SetVM(const void* value, std::size_t /*size*/, bool next) {
    DK_STATUS status = DK_NORMAL_COMPLETION;
    const char* fault = nullptr;
    if (TextVR(vr_)) {
        const char* text = static_cast<const char*>(value);
        status = next ? DK_Set_Next_Value_From_String(objectID_, tag_, text) : DK_Set_Value_From_String(objectID_, tag_, text);
        fault = ": Could not set string value";
    } else {
        // a number attribute without a value holds none, whatever count the toolkit gives it
        unsigned long firstLength = 0;
        DK_STATUS first = DK_Get_Value_Length(objectID_, tag_, 1, &firstLength);
        if (vr_ != DK_VR_SQ && (first == DK_NULL_VALUE || first == DK_EMPTY_VALUE)) valueCount_ = 0;
        switch (vr_) {
            case DK_VR_SS: {
                short v = *static_cast<const short*>(value);
                status = next ? DK_Set_Next_Value_From_ShortInt(objectID_, tag_, v) : DK_Set_Value_From_ShortInt(objectID_, tag_, v);
                fault = ": Could not set short value";
                break;
            }
            case DK_VR_US: {
                unsigned short v = *static_cast<const unsigned short*>(value);
                status = next ? DK_Set_Next_Value_From_UShortInt(objectID_, tag_, v) : DK_Set_Value_From_UShortInt(objectID_, tag_, v);
                fault = ": Could not set unsigned short value";
                break;
            }
            case DK_VR_AT: {
                // One tag only: a further value replaces the first.
                long v = static_cast<long>(*static_cast<const std::uint32_t*>(value));
                status = DK_Set_Value_From_LongInt(objectID_, tag_, v);
                fault = ": Could not set AT (long) value";
                break;
            }
            case DK_VR_SL: {
                // Read as exactly 32 bits and then widened, so callers pass an int32_t and not a
                // long; UL below works the same way with uint32_t.
                long v = *static_cast<const std::int32_t*>(value);
                status = next ? DK_Set_Next_Value_From_LongInt(objectID_, tag_, v) : DK_Set_Value_From_LongInt(objectID_, tag_, v);
                fault = ": Could not set long value";
                break;
            }
            case DK_VR_UL: {
                unsigned long v = *static_cast<const std::uint32_t*>(value);
                status = next ? DK_Set_Next_Value_From_ULongInt(objectID_, tag_, v) : DK_Set_Value_From_ULongInt(objectID_, tag_, v);
                fault = ": Could not set unsigned long value";
                break;
            }
            case DK_VR_FL: {
                float v = *static_cast<const float*>(value);
                status = next ? DK_Set_Next_Value_From_Float(objectID_, tag_, v) : DK_Set_Value_From_Float(objectID_, tag_, v);
                fault = ": Could not set float value";
                break;
            }
            case DK_VR_FD: {
                double v = *static_cast<const double*>(value);
                status = next ? DK_Set_Next_Value_From_Double(objectID_, tag_, v) : DK_Set_Value_From_Double(objectID_, tag_, v);
                fault = ": Could not set double value";
                break;
            }
            // Returns without writing and without an exception. OL and OF are not in this list and
            // throw below.
            case DK_VR_UN:
            case DK_VR_OB:
            case DK_VR_OW:
            case DK_VR_SQ:
                return;
            default:
                Throw("CVR::SetVM", ": Unexpected VR type - " + GetVRName());
        }
    }
    // Each branch that reaches this point has set its own fault text, so `fault` is not null here.
    if (status != DK_NORMAL_COMPLETION) Throw("CVR::SetVM", fault);
}

void CVR::Delete() {
    if (DK_Delete_Attribute(objectID_, tag_) != DK_NORMAL_COMPLETION) {
        Throw("CVR::Delete", ": Could not delete tag (0x" + Hex(GetGroup()) + ",0x" + Hex(GetElement()) + ")");
    }
    // The handle and tag no longer name anything, so a loaded copy is reset to the same state as
    // an absent attribute, with IsValid false.
    if (loaded_) {
        Release();
        *this = CVR();
    }
}

// The id names an item that can be wrapped in a CDICOMObject, which does not free it. An attribute
// that is not loaded has VR UN and is refused as well.
int CVR::GetSQItemID(int index) const {
    if (vr_ != DK_VR_SQ) Throw("CVR::GetSQItemID", ": Not an SQ attribute");
    // The test for values below 1 comes first, so a negative index is not turned into a huge
    // unsigned one. With two items, 1 and 2 are valid and read slots 0 and 1.
    if (index < 1 || static_cast<std::size_t>(index) > itemIDs_.size()) {
        Throw("CVR::GetSQItemID", ": Invalid range (idx = " + std::to_string(index) + ")");
    }
    return itemIDs_[static_cast<std::size_t>(index) - 1];
}

}  // namespace kvdkt
