// CDICOMFile: one DICOM object of the toolkit together with the disk file it was read from or is to
// be written to. The toolkit holds an object either as a file object (with the meta group, group
// 0002) or as a message object (data set only); this class hides the two behind one handle, reads
// PS3.10 files and bare data sets, writes files, reads and sets attributes as text, keeps pixel
// data in side files and converts between transfer syntaxes.
//
// An object is used by one thread at a time. No member throws: failures return false (or a
// status), keep their text for GetErrorMessage and are written to the DICOM log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "dicora/dicora.h"

namespace korvia::objects {

class CDICOMLibrary;

// What Write(path, FILETYPE) and WriteJ2K produce: 0 and 1 the whole DICOM file, 2 the pixel data.
enum FILETYPE {
    FILETYPE_DICOM = 0,
    FILETYPE_DICOM_FILE = 1,
    FILETYPE_PIXEL_DATA = 2,
};

// A file's path as a CDICOMFile keeps it: in the object itself up to kInline - 1 bytes (nearly
// every stored file's), on the heap past that, so reading one file's header allocates nothing for
// its name. Read like a std::string (c_str, size, comparison, conversion).
class FilePathText {
public:
    static constexpr std::size_t kInline = 256;

    FilePathText() { inline_[0] = '\0'; }
    FilePathText(const FilePathText& other) : FilePathText() { assign(other.c_str(), other.size_); }
    FilePathText& operator=(const FilePathText& other) {
        if (this != &other) assign(other.c_str(), other.size_);
        return *this;
    }
    FilePathText& operator=(const char* text) {
        assign(text, std::strlen(text));
        return *this;
    }
    FilePathText& operator=(const std::string& text) {
        assign(text.data(), text.size());
        return *this;
    }
    ~FilePathText() { delete[] heap_; }

    const char* c_str() const { return heap_ ? heap_ : inline_; }
    const char* data() const { return c_str(); }
    std::size_t size() const { return size_; }
    std::size_t length() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::string str() const { return std::string(c_str(), size_); }
    operator std::string() const { return str(); }

    friend bool operator==(const FilePathText& a, const FilePathText& b) { return a.equals(b.c_str(), b.size_); }
    friend bool operator==(const FilePathText& a, const std::string& b) { return a.equals(b.data(), b.size()); }
    friend bool operator==(const FilePathText& a, const char* b) { return a.equals(b, std::strlen(b)); }
    friend std::string operator+(const FilePathText& a, const std::string& b) { return a.str() + b; }
    friend std::string operator+(const std::string& a, const FilePathText& b) { return a + b.str(); }
    friend std::string operator+(const FilePathText& a, const char* b) { return a.str() + b; }
    friend std::string operator+(const char* a, const FilePathText& b) { return a + b.str(); }
    friend std::ostream& operator<<(std::ostream& out, const FilePathText& path);

private:
    // (text may lie in this path's own bytes)
    void assign(const char* text, std::size_t n);
    bool equals(const char* text, std::size_t n) const { return n == size_ && std::memcmp(c_str(), text, n) == 0; }
    char* heap_ = nullptr;  // a path of kInline bytes or more
    std::size_t size_ = 0;
    char inline_[kInline];
};

// An element of the last header a CDICOMFile held, where the next header of the same layout (the
// next file of a series) has the same element: its walk goes on from there too, beside the walk
// from the start.
struct HeldWalkHint {
    uint32_t tag = 0;
    uint32_t start = 0;
    uint32_t index = 0;  // 0: none
};

class CDICOMFile {
public:
    static constexpr int kTransferBufferSize = 131072;
    static constexpr int kErrorSize = 512;
    static constexpr int kTagTextSize = 1024;

    CDICOMFile();
    explicit CDICOMFile(CDICOMLibrary* library);
    // Copies share the toolkit object and handles; only one of them may release them.
    CDICOMFile(const CDICOMFile& other);
    CDICOMFile& operator=(const CDICOMFile& other);
    virtual ~CDICOMFile();  // Close, then Free

    // ---- reading ----
    // Remembers the path and makes an empty file object for it (file form, explicit little endian).
    bool Open(const char* path);
    // Reads the remembered file: a PS3.10 file (with "DICM" at 128) into the file object, up to
    // (7FE0,0010) when header only; anything else as a bare data set of guessed syntax. The first
    // argument is not consulted: the library's application ID is used.
    bool Read(int applicationID, bool headerOnly);
    bool Read();
    bool Read(int applicationID);
    bool ReadFileHeader(const char* path);
    bool ReadImageFile(const char* path);
    // Decodes the remembered file as a bare data set in an uncompressed syntax (100 to 102).
    bool ReadStream(TRANSFER_SYNTAX syntax);

    static TRANSFER_SYNTAX CheckFileTransSyntax(const char* path);  // 0 when it cannot be told
    static bool CheckValidVR(const char* vr);
    static bool IsDICOMFile(const char* path);
    static bool CheckMediaFile(const char* path);

    // ---- forms ----
    bool SetToMessage();
    bool SetToFile(const char* path);

    // ---- writing ----
    bool Write(const char* path);
    // Takes over a message built elsewhere (the object owns it from now on, and frees it when the
    // write fails) and writes it.
    bool Write(const char* path, int messageID, TRANSFER_SYNTAX syntax);
    bool Write(const char* path, FILETYPE type);
    bool WriteJ2K(const char* path, FILETYPE type);
    bool AddGroup2Elements(TRANSFER_SYNTAX syntax, int objectID);

    // ---- attributes as text ----
    // Into a caller buffer of kTagTextSize bytes; with convert, PN, DA and TM come in display form.
    bool GetTag(uint32_t tag, char* buffer, bool convert);
    bool GetTag(const char* keyword, char* buffer, bool convert);
    // With addAndConvert, a missing attribute is added and display forms are turned into DICOM ones.
    bool SetTag(uint32_t tag, const char* text, bool addAndConvert = false);
    bool SetTag(uint32_t tag, const std::string& text, bool addAndConvert = false);
    bool SetTag(const char* keyword, const char* text, bool addAndConvert = false);
    bool SetTag(const char* keyword, const std::string& text, bool addAndConvert = false);
    bool HasPixelData();
    bool RemovePixelData();

    // ---- pixel data side files ----
    bool ReadPixelDataFromFile(const char* path);

    // ---- syntax conversion and lossy marking ----
    bool ConvertFile(TRANSFER_SYNTAX target, int lossyRatio);
    bool ConvertFile(TRANSFER_SYNTAX target);
    bool WasLossyCompressed();
    static bool AddLossyTags(int messageID, int ratio);
    static bool RemoveLossyTags(int messageID);
    static bool ModifyTagsForLossy(int messageID);

    // ---- releasing ----
    bool Close();
    bool Free();  // always true
    bool DeleteMessage(int* messageID);
    const char* GetErrorMessage() const { return m_error; }
    // The toolkit handle of the file or message object; -1 when there is none.
    int GetObjectID() const;
    bool IsMessageForm() const { return m_messageForm; }

    // ---- the toolkit's callbacks (user data: the CDICOMFile) ----
    static DK_STATUS ReadFromMedia(const char* fileName, void* userData, int* size, void** data, int first,
                                   int* last);
    static DK_STATUS StreamToMsgObj(int messageID, void* userData, int first, int* size, void** data, int* last);
    static DK_STATUS WriteToMedia(const char* fileName, void* userData, int size, void* data, int first, int last);
    static DK_STATUS ReadRawPixelDataFromMediaCallback(int messageID, uint32_t tag, int first, void* userData,
                                                       int* size, void** data, int* last);
    static DK_STATUS ReadJ2KPixelDataFromMediaCallback(int messageID, uint32_t tag, int first, void* userData,
                                                       int* size, void** data, int* last);
    static DK_STATUS WriteRawPixelDataToMediaCallback(int messageID, uint32_t tag, void* userData, int size,
                                                      void* data, int first, int last);
    static DK_STATUS WriteJ2KPixelDataToMediaCallback(int messageID, uint32_t tag, void* userData, int size,
                                                      void* data, int first, int last);
    static DK_STATUS MsgToStreamObj(int messageID, void* userData, int size, void* data, int first, int last);

    // The syntax the object is or will be encoded in; users may set it (for example back to the
    // syntax of (0002,0010) before converting).
    TRANSFER_SYNTAX m_transferSyntax = EXPLICIT_LITTLE_ENDIAN;
    FilePathText m_filePath;

protected:
    // The toolkit handle of the file or message object; -1 when there is none.
    int m_objectID = -1;
    bool m_messageForm = false;
    CDICOMLibrary* m_library = nullptr;

    void SetError(const char* method, const std::string& text, int level = 1);

private:
    // A header read keeps the file's bytes up to its pixel data and where each element lies in
    // them; a plain text value is answered from those bytes, and the toolkit object is made from
    // them once anything else is asked of it.
    struct HeldElement {
        uint32_t tag;
        uint32_t start;  // of the element's head, in the held bytes (its VR and length are read there)
    };
    // The bytes in one block with the table of their elements after them: room for n bytes has
    // room for n / 8 elements, as many heads as n bytes can hold. A block given back is kept for
    // the thread's next header, so that reading one header after another allocates nothing; at its
    // top it keeps its last header's heads where they fit, to know a next header of the same heads.
    class HeldBytes {
    public:
        HeldBytes() = default;
        HeldBytes(const HeldBytes& other) { *this = other; }
        HeldBytes& operator=(const HeldBytes& other);
        ~HeldBytes() { clear(); }
        // room for `n` bytes, those held kept (the table is not)
        void reserve(std::size_t n);
        void clear();
        unsigned char* data() { return bytes_; }
        const unsigned char* data() const { return bytes_; }
        HeldElement* elements() { return reinterpret_cast<HeldElement*>(bytes_ + room_); }
        const HeldElement* elements() const { return reinterpret_cast<const HeldElement*>(bytes_ + room_); }
        std::size_t size_ = 0, room_ = 0, count_ = 0;  // count_: the elements in the table
        HeldWalkHint hint_;  // goes with the block to the thread's next header

    private:
        unsigned char* bytes_ = nullptr;
    };
    HeldBytes m_heldBytes;
    bool m_headerHeld = false;
    // Where the toolkit's reads go on in the file once the held bytes are fed to it.
    std::size_t m_resumeAt = 0;
    // The held header of `path` or false, nothing held, where its bytes are other than this
    // reader knows (the toolkit's read then takes the file).
    bool HoldHeader(const char* path);
    // true: the held bytes are scanned up to the pixel data; `more`: they end inside an element.
    bool ScanHeld(bool atEnd, bool* more);
    // The walk of ScanHeld from `at` (the elements before it in the table already, `previous` the
    // tag before), `out` left past the table's last; true where it ends at the pixel data or the
    // file's end.
    bool WalkHeld(bool atEnd, bool* more, const unsigned char* at, uint32_t previous, HeldElement*& out);
    // The held header's walk hint and its transfer syntax, once its table is made.
    bool HeldSyntax();
    // The toolkit object made from the held header, once; false where it cannot be.
    bool TakeHeldHeader();
    // A value answered from the held bytes, as the toolkit gives it; false where it is not one of
    // those the bytes answer alike.
    bool HeldText(uint32_t tag, char* buffer) const;
    bool TakeSyntax();
    bool ClosePendingEncapsulatedValue();
    bool ReadRawPixelDataFromFile(const char* path);
    bool ReadJ2KPixelDataFromFile(const char* path);
    bool WriteRawPixelDataToFile(const char* path);
    bool WriteJ2KPixelDataToFile(const char* path);
    bool WriteFileObject(const char* method);
    bool SetTagText(uint32_t tag, const char* text, bool addAndConvert);
    static bool OpenPixelFileForReading(CDICOMFile* self, const char* method);
    static bool CreatePixelFile(CDICOMFile* self, const char* method, bool quiet);
    static DK_STATUS ReadPixelPiece(CDICOMFile* self, const char* method, const char* paddingText, int paddingLevel,
                                    int* size, void** data, int* last);

    // -1: none; kStreamDone: a bare stream was read to its end and its file is closed already.
    static constexpr int kStreamDone = -2;
    int m_fileHandle = -1;
    // Room for the reads' blocks, kTransferBufferSize bytes, made at its first use and never zeroed
    // or copied (a copy makes its own): an object made to read one header pays for no more.
    class TransferBuffer {
    public:
        TransferBuffer() = default;
        TransferBuffer(const TransferBuffer&) {}
        TransferBuffer& operator=(const TransferBuffer&) { return *this; }
        unsigned char* data() {
            if (!bytes_) bytes_.reset(new unsigned char[kTransferBufferSize]);
            return bytes_.get();
        }
        unsigned char& operator[](std::size_t i) { return data()[i]; }

    private:
        std::unique_ptr<unsigned char[]> bytes_;
    };
    TransferBuffer m_buffer;
    // What a read from the file asks for at a time: a header-only read, a small block, as a header
    // is seldom longer (the toolkit asks again when it is). A whole read's first block is as small:
    // the pixel data after the header then goes straight into its value's place, where a large
    // first block had it copied there out of the transfer buffer.
    static constexpr int kHeaderReadSize = 4096;
    int m_readSize = kTransferBufferSize;
    // The block a read took with its open, given to the toolkit before the file is read further.
    std::size_t m_firstBlockAt = 0, m_firstBlockLeft = 0;
    // Opens the file and reads up to `size` bytes into the transfer buffer; false (closed) where it
    // cannot be read or has no DICM mark.
    bool OpenFirstBlock(int size);
    std::string m_pixelPath;
    int m_pixelHandle = -1;
    std::string m_writeTemp;    // the file a write is filling, renamed to its target when complete
    std::string m_writeTarget;
    // Small blocks of a write waiting to go out with the next one in a single system call.
    std::vector<unsigned char> m_writeHeld;
    bool m_encapsulatedClosed = true;
    unsigned char m_lastBytes[3] = {};  // end of the codestream being saved
    // (the constructors set its first byte only: an object made for one header read clears no more)
    char m_error[kErrorSize];
};

}  // namespace korvia::objects
