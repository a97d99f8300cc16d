// Re-encoding an object in another transfer syntax, and the lossy-compression attributes.
#include <cstdlib>
#include <cstring>
#include <string>

#include "ObjectTrace.h"
#include "korvia/objects/DICOMFile.h"
#include "korvia/objects/DICOMLibrary.h"

namespace korvia::objects {

namespace {

constexpr const char* kClass = "class CDICOMFile";
// Trace prefix of the helpers that work on a message ID they are given, as opposed to the object's
// own.
constexpr const char* kStaticClass = "CDICOMFile";
// Tags hold the group in the upper 16 bits and the element in the lower 16, so (0028,0100) becomes
// 0x00280100.
constexpr uint32_t kBitsAllocated = 0x00280100;
constexpr uint32_t kBitsStored = 0x00280101;
constexpr uint32_t kLossyCompression = 0x00282110;
constexpr uint32_t kLossyRatio = 0x00282112;

// Pixel data of these syntaxes is encapsulated and needs the codec callbacks; deflate and big
// endian count as compressed but are encoded by the toolkit itself.
bool encapsulated(TRANSFER_SYNTAX syntax) {
    return CDICOMLibrary::SyntaxIsCompressed(syntax) && syntax != IMPLICIT_BIG_ENDIAN &&
           syntax != DEFLATED_EXPLICIT_LITTLE_ENDIAN;
}

// The codecs take 8, 10, 12 and 16 bits stored; other depths travel as the next one up.
int temporaryBitsStored(int stored, int allocated) {
    // The tests run in order and the result 0 means that the depth can stay. 11 bits stored give
    // 12 and 14 give 16, while 10, 12, 16 and 8 in 8 allocated give 0.
    if (stored < 8) return 8;
    // Eight bits in a 16-bit cell are the special case: the value becomes 12, although 8 is itself
    // a supported depth.
    if (stored == 8 && allocated == 16) return 12;
    if (stored == 9) return 10;
    if (stored == 11) return 12;
    if (stored >= 13 && stored <= 15) return 16;
    return 0;
}

// Serves the error text. The buffer starts zeroed, so a lookup that writes nothing yields an empty
// string.
std::string syntaxUID(TRANSFER_SYNTAX syntax) {
    char uid[255] = {};
    DK_Get_Transfer_Syntax_From_Enum(syntax, uid, sizeof uid);
    return uid;
}

}  // namespace

// Ratio 0 means that no lossy attributes are added.
bool CDICOMFile::ConvertFile(TRANSFER_SYNTAX target) { return ConvertFile(target, 0); }

bool CDICOMFile::ConvertFile(TRANSFER_SYNTAX target, int lossyRatio) {
    if (!TakeHeldHeader()) return false;
    TraceEntry(kClass, "ConvertFile()");
    const char* method = "ConvertFile()";
    // Kept in a local because m_transferSyntax is overwritten on the way, while the choice of
    // codec and the error text still need the source syntax.
    TRANSFER_SYNTAX current = m_transferSyntax;
    // Nothing is re-encoded here, and a lossyRatio that was passed is not recorded either.
    if (current == target) return true;
    if (m_objectID == -1) {
        SetError(method, "Unable to convert file. Data is not available");
        return false;
    }
    bool pixels = HasPixelData();
    // Without pixel data there is nothing to encode. An object in file form just gets new group 2
    // elements for the target and is done; a message gets its syntax set and goes on to the
    // duplication.
    if (!pixels) {
        m_transferSyntax = target;
        if (!m_messageForm) return AddGroup2Elements(target, m_objectID);
        DK_STATUS status = DK_Set_Message_Transfer_Syntax(m_objectID, target);
        if (status != DK_NORMAL_COMPLETION) {
            SetError(method, FormatText("Unable to set message transfer syntax for message: %s", DK_Error_Message(status)));
            return false;
        }
    }
    // The steps below work on a message. SetToFile() at the end turns the result back into file
    // form.
    SetToMessage();

    bool rle = current == RLE;
    DK_CompressionCallback compressor = rle ? DK_RLE_Compressor : DK_Standard_Compressor;
    DK_CompressionCallback decompressor = rle ? DK_RLE_Decompressor : DK_Standard_Decompressor;
    // The source must have its decompressor registered before the duplication reads its pixel
    // data.
    if (encapsulated(current)) {
        DK_STATUS status = DK_Register_Compression_Callbacks(m_objectID, compressor, decompressor);
        if (status != DK_NORMAL_COMPLETION) {
            SetError(method, FormatText(rle ? "DK_Register_Compression_Callbacks for RLE failed: %s"
                                            : "DK_Register_Compression_Callbacks failed: %s",
                                        DK_Error_Message(status)));
            return false;
        }
    }

    // Without pixel data (a message of another kind) there is no Bits Stored to look after.
    char text[kTagTextSize];
    // Kept as text, so that exactly the same value can be written back.
    std::string originalStored;
    int temporary = 0;
    if (pixels) {
        if (!GetTag(kBitsAllocated, text, false)) return false;
        int allocated = std::atoi(text);
        if (!GetTag(kBitsStored, text, false)) return false;
        originalStored = text;
        temporary = temporaryBitsStored(std::atoi(text), allocated);
    }
    // Set before the duplication, so that the codec meets a depth it takes. For 11 bits stored the
    // message says 12 for the time being.
    if (temporary && !SetTag(kBitsStored, std::to_string(temporary))) return false;

    // The source's pair decompresses; the target's compressor encodes (RLE has its own pair).
    DK_CompressionCallback targetCompressor = target == RLE ? DK_RLE_Compressor : DK_Standard_Compressor;
    int converted = -1;
    // The result is kept and tested later, because the source has to be restored first on success
    // and failure alike.
    DK_STATUS duplicated = DK_Duplicate_Message(m_objectID, &converted, target, targetCompressor, decompressor);
    // The source gets its own Bits Stored back whatever the duplication did.
    if (temporary && !SetTag(kBitsStored, originalStored)) {
        // A converted message exists only if the duplication succeeded. Until the swap below no
        // member refers to it, so each early return has to free it.
        if (duplicated == DK_NORMAL_COMPLETION) DK_Free_Message(&converted);
        return false;
    }
    if (duplicated != DK_NORMAL_COMPLETION) {
        SetError(method, FormatText("Unable to duplicate message from source syntax(%s) to destination syntax(%s) : %s",
                                    syntaxUID(current).c_str(), syntaxUID(target).c_str(), DK_Error_Message(duplicated)));
        return false;
    }
    if (encapsulated(current)) {
        DK_STATUS status = DK_Register_Compression_Callbacks(m_objectID, nullptr, nullptr);
        if (status != DK_NORMAL_COMPLETION) {
            DK_Free_Message(&converted);
            SetError(method, FormatText("DK_Register_Compression_Callbacks failed: %s", DK_Error_Message(status)));
            return false;
        }
    }

    // From here on the object is the converted message, and SetTag() acts on that one. The local
    // keeps the old ID so that it can still be freed.
    int old = m_objectID;
    m_objectID = converted;
    m_transferSyntax = target;
    m_encapsulatedClosed = true;
    // The copy was made while the temporary depth was set, so it needs the original value too.
    if (temporary && !SetTag(kBitsStored, originalStored)) {
        DK_Free_Message(&old);
        return false;
    }
    DK_STATUS status = DK_Free_Message(&old);
    if (status != DK_NORMAL_COMPLETION) {
        SetError(method, FormatText("Unable to free old Message ID: %s", DK_Error_Message(status)));
        return false;
    }
    // Comes after the swap, so that the attributes land in the converted message and not in the
    // freed one.
    if (lossyRatio != 0) {
        TraceLine(5, kClass, method, "Adding lossy tags");
        if (!AddLossyTags(m_objectID, lossyRatio)) {
            SetError(method, "Unable to add lossy tags to message.");
            return false;
        }
    }
    return SetToFile(m_filePath.c_str());
}

bool CDICOMFile::AddLossyTags(int messageID, int ratio) {
    TraceEntry(kStaticClass, "AddLossyTags()");
    // In DICOM the value 01 says that the image has undergone lossy compression. If setting the
    // ratio fails afterwards, this flag remains set.
    DK_STATUS status = DK_Set_Value_From_String(messageID, kLossyCompression, "01");
    if (status != DK_NORMAL_COMPLETION) {
        TraceLine(1, kStaticClass, "AddLossyTags()", DK_Error_Message(status));
        return false;
    }
    status = DK_Set_Value_From_Int(messageID, kLossyRatio, ratio);
    if (status != DK_NORMAL_COMPLETION) {
        TraceLine(1, kStaticClass, "AddLossyTags()",
                  FormatText("DK_Set_Value_From_Int failed to add lossy compression ratio tag to object: %s",
                             DK_Error_Message(status)));
        return false;
    }
    return true;
}

// Empties the two values that AddLossyTags() sets. WasLossyCompressed() then answers false, since
// it looks for exactly 01.
bool CDICOMFile::RemoveLossyTags(int messageID) {
    TraceEntry(kStaticClass, "RemoveLossyTags()");
    DK_STATUS status = DK_Set_Value_To_Empty(messageID, kLossyCompression);
    if (status != DK_NORMAL_COMPLETION) {
        TraceLine(1, kStaticClass, "RemoveLossyTags()",
                  FormatText("Failed to delete lossy compression tag to object: %s", DK_Error_Message(status)));
        return false;
    }
    status = DK_Set_Value_To_Empty(messageID, kLossyRatio);
    if (status != DK_NORMAL_COMPLETION) {
        TraceLine(1, kStaticClass, "RemoveLossyTags()",
                  FormatText("Failed to delete lossy compression ratio tag to object: %s", DK_Error_Message(status)));
        return false;
    }
    return true;
}

bool CDICOMFile::ModifyTagsForLossy(int) {
    TraceEntry(kStaticClass, "ModifyTagsForLossy");
    return true;
}

bool CDICOMFile::WasLossyCompressed() {
    if (!TakeHeldHeader()) return false;
    TraceEntry(kClass, "WasLossyCompressed()");
    char text[10] = {};
    // False covers several cases: the flag says 00, is empty or cannot be read. It is therefore no
    // proof that the image was never compressed with loss.
    return DK_Get_Value_To_String(m_objectID, kLossyCompression, sizeof text, text) == DK_NORMAL_COMPLETION &&
           std::strcmp(text, "01") == 0;
}

}  // namespace korvia::objects
