// The header file: per series one key record holding a whole header and difference records
// holding what each other header of the series changes. Used by one thread.
//   record: u16 key flag (1 key, 0 difference) | u32 length | data set from (0008,0000), explicit LE
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "korvia/pixway/PXBuffers.h"

class PXPreprocessFile {
public:
    explicit PXPreprocessFile(int applicationID = -1) : m_applicationID(applicationID) {}
    virtual ~PXPreprocessFile();
    PXPreprocessFile(const PXPreprocessFile&) = delete;
    PXPreprocessFile& operator=(const PXPreprocessFile&) = delete;

    PX_STATUS ReadStream(const uint8_t* bytes, unsigned long length);
    PX_STATUS ReadFile(const uint8_t* bytes, unsigned long length);
    PX_STATUS CreateStream();
    PX_STATUS SetHeaderBuffer(const uint8_t* bytes, unsigned long length);
    PX_STATUS CopyToNewMessage(int* messageID);
    PX_STATUS RemovePrivateTags() { return RemovePrivateTags(m_message); }
    // Deletes group lengths and private values and empties a long Source Image Sequence.
    static PX_STATUS RemovePrivateTags(int messageID);
    PX_STATUS RemoveCurveTags();
    PX_STATUS RemoveOverlayTags();
    bool ValidStream() const { return m_streamValid; }
    void ReleaseStream();
    const char* GetSeriesInstanceUID() const { return m_series; }
    const char* GetStudyInstanceUID() const { return m_study; }
    const char* GetSOPInstanceUID() const { return m_sop; }
    const std::vector<uint8_t>& GetStream() const { return m_stream; }

    int m_message = -1;
    bool m_key = false;

private:
    friend class PXPreprocess;
    void readUids();
    PX_STATUS emptyGroups(uint16_t first, uint16_t last);

    char m_series[65] = "", m_study[65] = "", m_sop[65] = "";
    std::vector<uint8_t> m_stream;
    bool m_streamValid = false;
    int m_applicationID;
};

struct PXUID {
    char study[66];
    char series[66];
    char sop[66];
};

class PXPreprocess {
public:
    PXPreprocess() = default;
    PXPreprocess(const char* applicationTitle, int* applicationID);
    virtual ~PXPreprocess() = default;

    void SetReservePrivateTag(bool v) { m_reservePrivate = v; }
    void SetReserveCurveTag(bool v) { m_reserveCurve = v; }
    void SetReserveOverlayTag(bool v) { m_reserveOverlay = v; }

    PX_STATUS AddPreprocessStream(const uint8_t* bytes, unsigned long length);
    PX_STATUS AddPreprocessFile(const uint8_t* bytes, unsigned long length);
    PX_STATUS AddPreprocessStream(const char* path);
    PX_STATUS AddPreprocessFile(const char* path);

    bool WriteHeaders(const char* path);
    bool WriteHeadersBuffer(PXDataBuffer* buffer);
    bool WriteHeadersBuffer(PXDataBuffer* buffer, std::vector<PXUID>* uids);

    bool ReadHeaders(const uint8_t* bytes, unsigned long length);
    bool ReadHeadersBuffer(const uint8_t* bytes, unsigned long length);
    bool ReadHeaders(const char* path);
    PX_STATUS ParseHeaders();

    PX_STATUS UpdateTag(uint32_t tag, const char* series, const char* value);
    PX_STATUS UpdateTag(uint32_t tag, const char* value) { return UpdateTag(tag, nullptr, value); }

    // Writes `newPath`: the records of `existing` (missing or empty: none) with the header of
    // `dicomFile` added, as a difference record behind the first key record it is compatible
    // with, else as a key record at the end. False leaves no new file.
    bool AddHeaderToFile(const char* existing, const char* newPath, const char* dicomFile);

    std::size_t Count() const { return m_files.size(); }
    PXPreprocessFile* At(std::size_t index);

private:
    PX_STATUS addFile(std::unique_ptr<PXPreprocessFile> file);
    bool compareMessages(int key, int header, std::vector<uint32_t>& equal);
    bool encodeAll(std::vector<uint8_t>& out, std::vector<PXUID>* uids);

    std::list<std::unique_ptr<PXPreprocessFile>> m_files;
    bool m_written = false;
    bool m_reservePrivate = false, m_reserveCurve = false, m_reserveOverlay = false;
    int m_applicationID = -1;
};
