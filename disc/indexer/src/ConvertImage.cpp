// One image into the package: read, converted to explicit VR little endian unless the packager
// keeps the source syntax, de-identified when the export is anonymous, written to its place.
#include <cstdio>
#include <filesystem>
#include <vector>

#include "Packager.h"
#include "dicora/dicora.h"

namespace korvia::disc {

namespace fs = std::filesystem;

namespace {

// Reads a source image through a callback, brings it to explicit VR little endian where that
// applies, de-identifies it for an anonymous export and writes it to its place in the package.
// Convert_Anonymize_andSave_DICOMFile drives the steps in that order and passes one library handle
// through them, which ConvertFile may replace with that of a transcoded copy. Reader and Writer do
// the file input and output for the library, with ReadState holding the open file between calls.
// ReadAttributeTree copies the image references into the caller's node for the directory. Failures
// leave as PackagerError after the handle is freed.
struct ReadState {
    FILE* file = nullptr;
    std::vector<char> block;
    ~ReadState() {
        if (file) std::fclose(file);
    }
};

// Called repeatedly by the library: the first call opens the file, and a block shorter than 8192
// bytes marks the end. A file of 20000 bytes gives 8192, 8192 and 3616 with last set; one of
// exactly 16384 needs a third call that returns 0 bytes and last. The block belongs to ReadState
// and is overwritten by the next call.
DK_STATUS Reader(const char* name, void* user, int* size, void** block, int first, int* last) {
    auto* state = static_cast<ReadState*>(user);
    if (first) {
        state->file = std::fopen(name, "rb");
        state->block.resize(8192);
    }
    if (!state->file) return DK_CANNOT_COMPLY;
    std::size_t n = std::fread(state->block.data(), 1, state->block.size(), state->file);
    // A short read also follows a read error, so the error is tested before the size is taken as
    // the end of the file.
    if (std::ferror(state->file)) return DK_CANNOT_COMPLY;
    *size = static_cast<int>(n);
    *block = state->block.data();
    *last = n < state->block.size() ? 1 : 0;
    if (*last) {
        std::fclose(state->file);
        state->file = nullptr;
    }
    return DK_NORMAL_COMPLETION;
}

// A zero size writes nothing and succeeds; a short write is reported, so that DK_Write_File fails
// and the caller discards the output.
DK_STATUS Writer(const char*, void* user, int size, void* block, int, int) {
    auto* file = static_cast<FILE*>(user);
    if (!file) return DK_CALLBACK_CANNOT_COMPLY;
    if (size > 0 && std::fwrite(block, 1, static_cast<std::size_t>(size), file) != static_cast<std::size_t>(size))
        return DK_CALLBACK_CANNOT_COMPLY;
    return DK_NORMAL_COMPLETION;
}

// Supplies File Meta Information Version, the two bytes 00 and 01, in a single call. The bytes are
// static because the library gets a pointer to them that must outlive this function.
DK_STATUS Version(int, uint32_t, int, void*, int* length, void** data, int* last) {
    static unsigned char bytes[2] = {0, 1};
    *length = 2;
    *data = bytes;
    *last = 1;
    return DK_NORMAL_COMPLETION;
}

// Syntaxes are counted as compressed unless they are one of these three, so a newly added
// uncompressed one must be listed here too.
bool Compressed(int syntax) {
    return syntax != IMPLICIT_LITTLE_ENDIAN && syntax != EXPLICIT_LITTLE_ENDIAN && syntax != EXPLICIT_BIG_ENDIAN;
}

// Gives an empty string when the attribute is missing or cannot be read, so callers cannot tell
// those cases from an empty value. The default of 64 is the longest a UID may be; the extra byte
// holds the terminator.
std::string Text(int id, uint32_t tag, int size = 64) {
    std::vector<char> buffer(static_cast<std::size_t>(size) + 1, 0);
    if (DK_Get_Value_To_String(id, tag, size + 1, buffer.data()) != DK_NORMAL_COMPLETION) return {};
    return buffer.data();
}

// Rewrites the file meta information to agree with the data set: the transfer syntax, the version,
// and the SOP class and instance copied from (0008,0016) and (0008,0018).
bool SetMetaForSyntax(TRANSFER_SYNTAX syntax, int file) {
    char uid[65] = {0};
    if (DK_Get_Transfer_Syntax_From_Enum(syntax, uid, sizeof uid) != DK_NORMAL_COMPLETION) return false;
    if (DK_Set_Value_From_String(file, 0x00020010, uid) != DK_NORMAL_COMPLETION) return false;
    if (DK_Set_Value_From_Function(file, 0x00020001, nullptr, Version) != DK_NORMAL_COMPLETION) return false;
    std::string sopClass = Text(file, 0x00080016), sopInstance = Text(file, 0x00080018);
    if (DK_Set_Value_From_String(file, 0x00020002, sopClass.c_str()) != DK_NORMAL_COMPLETION) return false;
    return DK_Set_Value_From_String(file, 0x00020003, sopInstance.c_str()) == DK_NORMAL_COMPLETION;
}

// The temporary Bits Stored of the transcoding.
int RaisedBitsStored(unsigned short stored, unsigned short allocated) {
    // The result is never below the stored value: 5 becomes 8, 9 becomes 10, 14 becomes 16, and 8
    // bits in 16 allocated become 12. For 10, 12, 16, or 8 in 8, the -1 tells ConvertFile to leave
    // the attribute alone.
    if (stored <= 7) return 8;
    if (stored == 8 && allocated == 16) return 12;
    if (stored == 9) return 10;
    if (stored == 11) return 12;
    if (stored >= 13 && stored <= 15) return 16;
    return -1;
}

// Changes the handle in place: on success after transcoding, file names the new copy and the old
// message is gone. A file already in the target syntax is returned untouched.
bool ConvertFile(const std::string& source, int& file, TRANSFER_SYNTAX target) {
    TRANSFER_SYNTAX syntax{};
    std::string uid = Text(file, 0x00020010);
    if (DK_Get_Enum_From_Transfer_Syntax(uid.c_str(), &syntax) != DK_NORMAL_COMPLETION) return false;
    if (syntax == target) return true;
    DK_VR_CODE vr{};
    int count = 0;
    // Without pixel data there is nothing to transcode, so just the meta information is changed.
    if (DK_Get_Attribute_Info(file, 0x7FE00010, &vr, &count) != DK_NORMAL_COMPLETION || count < 1)
        return SetMetaForSyntax(target, file);
    if (DK_File_To_Message(file) != DK_NORMAL_COMPLETION) return false;
    // Empties Data Set Trailing Padding, which carries no image content. The status is not
    // checked, so a file without it goes on.
    DK_Set_Value_To_Empty(file, 0xFFFCFFFC);
    DK_Set_Message_Transfer_Syntax(file, syntax);
    DK_CompressionCallback compressor = nullptr, decompressor = nullptr;
    if (Compressed(syntax)) {
        compressor = syntax == RLE ? DK_RLE_Compressor : DK_Standard_Compressor;
        decompressor = syntax == RLE ? DK_RLE_Decompressor : DK_Standard_Decompressor;
        DK_Register_Compression_Callbacks(file, compressor, decompressor);
    }
    unsigned short allocated = 0, stored = 0;
    DK_Get_Value_To_UShortInt(file, 0x00280100, &allocated);
    DK_Get_Value_To_UShortInt(file, 0x00280101, &stored);
    int raised = RaisedBitsStored(stored, allocated);
    if (raised > 0) DK_Set_Value_From_UShortInt(file, 0x00280101, static_cast<unsigned short>(raised));
    int copy = -1;
    DK_STATUS status = DK_Duplicate_Message(file, &copy, target, compressor, decompressor);
    // The raised value serves the duplication alone. The real one is put back before the status is
    // looked at, so the source is restored on failure too; the copy inherited the raised value and
    // gets its own correction below.
    if (raised > 0) DK_Set_Value_From_UShortInt(file, 0x00280101, stored);
    if (status != DK_NORMAL_COMPLETION) {
        // Turns the message back into a file, the form in which the caller frees the handle.
        DK_Message_To_File(file, source.c_str());
        return false;
    }
    if (Compressed(syntax)) DK_Register_Compression_Callbacks(file, nullptr, nullptr);
    if (raised > 0) DK_Set_Value_From_UShortInt(copy, 0x00280101, stored);
    DK_Free_Message(&file);
    file = copy;
    if (DK_Message_To_File(file, source.c_str()) != DK_NORMAL_COMPLETION) return false;
    return SetMetaForSyntax(target, file);
}

// Fills object from the attribute with its tag in the message or item id. A sequence gets its item
// numbers and, for every item, the child attributes, each marked with the item it came from; other
// attributes get their value as text. A missing attribute returns the library's status and leaves
// the object without children.
DK_STATUS ReadAttributeTree(VRObject& object, int id) {
    DK_VR_CODE vr{};
    int count = 0;
    DK_STATUS status = DK_Get_Attribute_Info(id, object.tag, &vr, &count);
    if (status != DK_NORMAL_COMPLETION) return status;
    object.vr = vr;
    if (vr != DK_VR_SQ) {
        object.value = Text(id, object.tag, 1024);
        return DK_NORMAL_COMPLETION;
    }
    for (int n = 0; n < count; ++n) {
        int item = -1;
        status = n == 0 ? DK_Get_Value_To_Int(id, object.tag, &item) : DK_Get_Next_Value_To_Int(id, object.tag, &item);
        if (status != DK_NORMAL_COMPLETION) return status;
        if (item <= 0) continue;
        object.items.insert(item);
        uint32_t tag = 0;
        DK_VR_CODE childVR{};
        int childCount = 0;
        for (DK_STATUS s = DK_Get_First_Attribute(item, &tag, &childVR, &childCount); s == DK_NORMAL_COMPLETION;
             s = DK_Get_Next_Attribute(item, &tag, &childVR, &childCount)) {
            VRObject child;
            child.tag = tag;
            child.item = item;
            object.children.push_back(child);
        }
        // Descends after the item's attributes are all listed, so no nested read falls between the
        // first and next calls. The item test skips children of earlier items, which are already
        // filled.
        for (auto& child : object.children)
            if (child.item == item) ReadAttributeTree(child, item);
    }
    return DK_NORMAL_COMPLETION;
}

}  // namespace

void CDICOMDIRCDPackager::Convert_Anonymize_andSave_DICOMFile(const std::string& source,
                                                              const std::string& destination, int patientIndex,
                                                              std::string& syntaxUID, DICOMDIRIMAGENODE* node) {
    int file = -1;
    // Captures the handle by reference, so it frees the one in use at that moment, including a
    // copy put there by ConvertFile.
    auto fail = [&](const std::string& message) {
        if (file != -1) DK_Free_File(&file);
        throw PackagerError{message};
    };
    if (DK_Create_Empty_File(&file, source.c_str()) != DK_NORMAL_COMPLETION) fail("Unable to open file - " + source);
    {
        // The inner scope closes the source file once reading ends, also when fail throws.
        ReadState state;
        if (const DK_STATUS status = DK_Open_File(application_, file, &state, Reader); status != DK_NORMAL_COMPLETION) {
            // what is wrong with a damaged file is told; a file that cannot be opened is named alone
            const std::string why = DK_Read_Failure_Message(status);
            fail("Unable to open file - " + source + (why == DK_Error_Message(status) ? "" : ": " + why));
        }
    }
    std::string uid = Text(file, 0x00020010);
    if (uid.empty()) fail("Unable to retrieve mandatory DICOM attribute from file - " + source);
    TRANSFER_SYNTAX syntax{};
    // An unrecognised syntax is no error: the image is then stored in the syntax it came in.
    bool known = DK_Get_Enum_From_Transfer_Syntax(uid.c_str(), &syntax) == DK_NORMAL_COMPLETION;
    unsigned short samples = 0, planar = 0;
    if (DK_Get_Value_To_UShortInt(file, 0x00280002, &samples) != DK_NORMAL_COMPLETION || samples == 0) samples = 1;
    if (DK_Get_Value_To_UShortInt(file, 0x00280006, &planar) != DK_NORMAL_COMPLETION) planar = 0;
    if (node) {
        if (node->strContentDate.empty() && !anonymize_) node->strContentDate = Text(file, 0x00080023);
        node->referencedImages = VRObject{};
        node->referencedImages.tag = 0x00081140;
        ReadAttributeTree(node->referencedImages, file);
    }
    // Compressed images with a nonzero planar configuration also keep their source syntax. The
    // syntaxUID handed back follows this choice, so it names what is written.
    bool convert = known && !(planar != 0 && Compressed(syntax)) && !KeepsSourceSyntax();
    if (convert) {
        syntaxUID = "1.2.840.10008.1.2.1";
        try {
            // Set before the conversion, so that the copy made there describes the pixels as RGB.
            if (Compressed(syntax) && samples == 3 && (syntax == JPEG_BASELINE || syntax == JPEG_EXTENDED_2_4))
                DK_Set_Value_From_String(file, 0x00280004, "RGB");
            if (!ConvertFile(source, file, EXPLICIT_LITTLE_ENDIAN))
                fail("Error converting file.  It is possible that the file is not DICOM compliant (some necessary tags "
                     "may be too long) - " + source);
        } catch (const PackagerError&) {
            // Passes on the error raised by fail above; the general handler below would replace
            // its message and run the cleanup again.
            throw;
        } catch (...) {
            fail("Error converting file - " + source);
        }
    } else {
        syntaxUID = uid;
    }
    if (anonymize_) {
        // Runs after the conversion, which copies the instance UID into the meta information; both
        // places then get the same replacement.
        if (deidentifier_.Apply(file, AnonymousName(patientIndex)) != DK_NORMAL_COMPLETION)
            fail("Unable to set DICOM header attribute in file - " + source);
        // The directory records carry the same replaced references as the file.
        if (node) {
            node->referencedImages = VRObject{};
            node->referencedImages.tag = 0x00081140;
            ReadAttributeTree(node->referencedImages, file);
        }
    }
    if (DK_Reset_Filename(file, destination.c_str()) != DK_NORMAL_COMPLETION)
        fail("Unable to save destination file - " + destination);
    // Written beside and renamed: a failed write leaves no partial image in the package.
    std::string temporary = destination + ".part";
    FILE* out = std::fopen(temporary.c_str(), "wb");
    if (!out) fail("Unable to create destination file - " + destination);
    DK_STATUS status = DK_Write_File(file, 0, out, Writer);
    // Buffered data may reach the disk only at closing, so a failed close counts as a failed
    // write. Closing also has to precede the rename, as Windows may refuse to rename an open file.
    bool closed = std::fclose(out) == 0;
    std::error_code ec;
    if (status == DK_NORMAL_COMPLETION && closed) fs::rename(temporary, destination, ec);
    if (status != DK_NORMAL_COMPLETION || !closed || ec) {
        fs::remove(temporary, ec);
        fail("Unable to write to destination file - " + destination);
    }
    DK_Free_File(&file);
}

}  // namespace korvia::disc
