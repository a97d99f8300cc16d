// The records that cross between the viewer and its data sources: study-root results, the
// study, series and image records of the index queries, the pixel request, the relayed window
// notice and the source's presentation info.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

class DSXObjectFactory;

// A window of the viewer as the data sources and the relay know it; 0 is no window.
using DSXWindow = std::uintptr_t;

// One study as a data source's study-root query returns it.
struct StudyRootTags {
    int DeviceID = 0;
    std::string SourceText;
    int Reserved = 0;
    DSXObjectFactory* Factory = nullptr;  // the source that found the study; not owned
    std::string PatientID;
    std::string PatientsName;
    std::string PatientsSex;
    std::string PatientsBirthDate;
    std::string AccessionNumber;
    std::string StudyDescription;
    std::string StudyDate;  // YYYYMMDD
    std::string StudyTime;  // HHMMSS[.frac]
    std::string StudyID;
    std::string Modality;
    std::string NameOfPhysicianReadingStudy;
    std::string ReferringPhysiciansName;
    std::string StudyInstanceUID;
    std::array<std::string, 3> SourceTexts;  // defined by the data source
    std::string InstanceAvailability;        // "ONLINE", "NEARLINE", "OFFLINE" or empty
    std::array<std::string, 3> FurtherTexts;  // defined by the data source
};

// One study's tags from the study index: texts T1 to T18.
struct DSXStudyTagsRecord {
    int Leading = 0;
    std::string Text;
    int Value1 = 0;
    int Value2 = 0;
    std::array<std::string, 18> Texts;
    std::string& T(int n) { return Texts[static_cast<std::size_t>(n - 1)]; }
    const std::string& T(int n) const { return Texts[static_cast<std::size_t>(n - 1)]; }
};

// Numbers of the study tags record's texts that the viewer reads.
enum DSXStudyTag : int {
    DSX_STUDY_MODALITY = 2,
    DSX_STUDY_DATE = 3,
    DSX_STUDY_TIME = 4,
    DSX_STUDY_DESCRIPTION = 5,
    DSX_STUDY_ID = 6,
    DSX_STUDY_READING_PHYSICIAN = 7,
    DSX_STUDY_PATIENTS_NAME = 8,
    DSX_STUDY_PATIENTS_BIRTH_DATE = 9,
    DSX_STUDY_PATIENTS_SEX = 10,
    DSX_STUDY_PATIENT_ID = 13,
    DSX_STUDY_ACCESSION_NUMBER = 14,
    DSX_STUDY_REFERRING_PHYSICIAN = 15,
};

// One series of a study: texts 0 to 31.
struct DSXSeriesRecord {
    int Leading = 0;
    std::string Text;
    int Value1 = 0;
    int Value2 = 0;
    std::array<std::string, 32> Tags;
};

// Numbers of the series record's texts.
enum DSXSeriesTag : int {
    DSX_SERIES_STUDY_UID = 0,
    DSX_SERIES_MODALITY = 1,
    DSX_SERIES_OPERATORS_NAME = 16,
    DSX_SERIES_INSTANCE_UID = 17,  // strSeriesInstanceUID
    DSX_SERIES_NUMBER = 18,
    DSX_SERIES_DATE = 19,
    DSX_SERIES_TIME = 20,
    DSX_SERIES_DESCRIPTION = 23,
    DSX_SERIES_PATIENT_POSITION = 24,
    DSX_SERIES_FRAME_OF_REFERENCE_UID = 26,
    DSX_SERIES_PROTOCOL_NAME = 27,
    DSX_SERIES_BODY_PART = 28,
    DSX_SERIES_IMAGE_COUNT = 30,  // filled only when the record holds "QUERY" there
    DSX_SERIES_LATERALITY = 31,
};

// One image as the viewer describes it to a source: the device, then texts from 0.
struct DSXImageRecord {
    int DeviceID = 0;
    std::string Text;
    int Value1 = 0;
    int Value2 = 0;
    std::array<std::string, 94> Tags;
};

enum DSXImageTag : int {
    DSX_IMAGE_STUDY_UID = 0,
    DSX_IMAGE_PATIENT_ID = 1,
    DSX_IMAGE_PATIENTS_NAME = 2,
    DSX_IMAGE_STUDY_DATE = 6,
    DSX_IMAGE_SERIES_UID = 20,
    DSX_IMAGE_SOP_INSTANCE_UID = 23,
};

// How a source presents itself; field 17 (index 16) is its tag group in the user profile.
struct DSXSOURCEINFO {
    std::array<std::int32_t, 19> Fields{};
};

// One relayed notice for a window: which image ("%s.%d" of SOP instance UID and frame), a value
// passed through, and an event the window signals once it shows the image (0: none).
struct RELAYENTRY {
    std::string key;
    std::uint32_t value = 0;
    std::uintptr_t event = 0;
};

// The relay the host hands every source; the records stay the caller's (they are copied).
using DSXRelayFunction = int (*)(DSXWindow* window, RELAYENTRY* entry);

// The pixel request of one frame. The pointers lead into the image; the source writes through
// them, holds `pixelLock` while it fills the buffer, and stores a new[] byte array in
// `*pixelBuffer`, which the image then owns.
struct ImageLoadRequest {
    std::string studyUID;
    std::string seriesUID;
    std::string sopInstanceUID;
    int rows = 0;
    int columns = 0;
    int bitsAllocated = 0;
    int* bitsStored = nullptr;
    int* highBit = nullptr;
    int* samplesPerPixel = nullptr;
    int* pixelRepresentation = nullptr;
    int* planarConfiguration = nullptr;
    std::string* photometricInterpretation = nullptr;
    unsigned char** pixelBuffer = nullptr;
    int frameNumber = 0;
    int numberOfFrames = 0;
    int loadOption1 = 0;
    std::string* compressionText = nullptr;
    int deviceID = 0;
    int loadOption2 = 0;
    int* loadedMark = nullptr;  // the source sets it to 1 on success
    int* sourceMark = nullptr;
    std::recursive_mutex* pixelLock = nullptr;
    DSXWindow noticeWindow = 0;
    int noticeParameter = 0;
};

// Source identifiers the viewer tests for.
namespace dsx_source {
inline constexpr const char* kLocalDatabase = "{0CBB4846-0868-4f42-8AC3-63F5B8822AF6}";
inline constexpr const char* kRemoteDevices = "{E0763D32-B28B-42dd-9817-20EFA762BED9}";
inline constexpr const char* kStreaming = "{2DC1E741-C299-4681-8ED0-C5185F30D11A}";
inline constexpr const char* kTrellis = "{ACA0FC12-A3D8-459d-BF8C-907035643B58}";
inline constexpr const char* kOutside = "{0317B1F9-A87A-4244-AD9B-022DCB31B8F8}";
}  // namespace dsx_source
