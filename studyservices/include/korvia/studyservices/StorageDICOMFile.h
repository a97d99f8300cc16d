// CStorageDICOMFile: builds a DICOM object module by module from values a program holds, writes it
// as a DICOM file (PS3.10) into the storage tree (<Storage Dir>/<study>/<series>/<SOP>.dcm, or under Temp
// with ".tmp"), and adds it to the study index. One object serves one thread.
#pragma once

#include <cstdint>
#include <string>

#include "korvia/objects/DICOMFile.h"
#include "korvia/objects/DICOMLibrary.h"
#include "korvia/studyindex/DatabaseUpdater.h"

namespace korvia::studyservices {

// What the pixel callback hands the toolkit, piece by piece.
struct PixelDataSource {
    const void* data = nullptr;
    std::uint32_t length = 0;
    std::uint32_t delivered = 0;
    unsigned char staging[131072];
};

class CStorageDICOMFile : public objects::CDICOMFile {
public:
    // An empty file object for the name, explicit little endian.
    CStorageDICOMFile(objects::CDICOMLibrary* library, const std::string& fileName);
    ~CStorageDICOMFile() override = default;

    // Text arguments may be null: the attribute is then left alone.
    void SetPatientModule(const char* name, const char* id, const char* birthDate, const char* sex,
                          const char* const* referencedPatient, const char* birthTime, const char* otherIds,
                          const char* otherNames, const char* ethnicGroup, const char* comments);
    void SetPatientStudyModule(const char* admittingDiagnoses, const char* age, const char* size, const char* weight,
                               const char* occupation, const char* additionalHistory);
    void SetGeneralStudyModule(const char* studyUID, const char* date, const char* time, const char* referringPhysician,
                               const char* studyID, const char* accessionNumber, const char* description,
                               const char* readingPhysicians, const char* const* referencedStudy);
    void SetGeneralSeriesModule(const char* modality, const char* seriesUID, const char* number, const char* laterality,
                                const char* date, const char* time, const char* performingPhysician,
                                const char* protocolName, const char* description, const char* operators,
                                const char* const* referencedProcedureStep, const char* bodyPart,
                                const char* patientPosition, const std::int16_t* smallestPixel,
                                const std::int16_t* largestPixel);
    void SetSOPCommonModule(const char* sopClassUID, const char* sopInstanceUID, const char* characterSet,
                            const char* creationDate, const char* creationTime, const char* creatorUID);
    void SetGeneralImageModule(const char* instanceNumber, const char* patientOrientation, const char* contentDate,
                               const char* contentTime, const char* imageType, const char* acquisitionNumber,
                               const char* acquisitionDate, const char* acquisitionTime,
                               const char* const* referencedImage, const char* derivationDescription,
                               const char* const* sourceImage, const char* imagesInAcquisition, const char* comments);
    void SetImagePlaneModule(const char* pixelSpacing, const char* orientation, const char* position,
                             const float* sliceThickness, const float* sliceLocation, const float* spacingBetweenSlices);
    void SetSCEquipmentModule(const char* conversionType, const char* modality, const char* deviceID,
                              const char* manufacturer, const char* modelName, const char* softwareVersions,
                              const char* videoFormat, const char* digitalFormat);
    void SetSCImageModule(const char* captureDate, const char* captureTime, const char* overlayNumber,
                          const char* overlayDate, const char* overlayTime, const char* const* referencedImage);
    void SetDXImageModule(const char* firstSpacing, const char* secondSpacing);
    void SetWindowWidthCenter(float width, float center);
    void SetRescaleInterceptSlope(float intercept, float slope);
    void SetImagePixelModule(const std::uint16_t* samplesPerPixel, const char* photometric, const std::uint16_t* rows,
                             const std::uint16_t* columns, const std::uint16_t* bitsAllocated,
                             const std::uint16_t* bitsStored, const std::uint16_t* highBit,
                             const std::uint16_t* pixelRepresentation, const void* pixels,
                             const std::uint16_t* planarConfiguration, const char* aspectFirst,
                             const char* aspectSecond, bool convertToSigned);
    void SetGroup2Element(const char* transferSyntaxUID);

    // Writes the object and frees it; the file path names the written file.
    bool Save(std::string& path);
    bool Save(bool useTemporaryFolder);

    // Indexes the file last saved; pulses "Global\NewStudyEvent" once when it began a new study
    // and `announceNewStudy` is non-zero. 0 when the index did not take the file (logged).
    int UpdateDatabase(studyindex::DatabaseUpdater* updater, int announceNewStudy, const char* unused = nullptr);
    int UpdateDatabase(int announceNewStudy, const char* unused = nullptr);

    std::string GetErrorMessage() const { return objects::CDICOMFile::GetErrorMessage(); }

    // The signed copy of unsigned pixels (bits allocated 8 or 16), or null; the caller frees it
    // with delete[].
    static unsigned char* Convert2Signed(const void* pixels, int rows, int columns, int bitsAllocated, int bitsStored,
                                         int samplesPerPixel);
    static DK_STATUS PixelDataFromMemoryCallback(int objectID, std::uint32_t tag, int first, void* userData, int* size,
                                                 void** data, int* last);
    // Whether the path named by three UIDs would lie in the store: the check Save makes.
    bool CreateSavingFolder(const std::string& studyUID, const std::string& seriesUID, const std::string& sopUID,
                            std::string& path, bool useTemporaryFolder);

private:
    void Put(std::uint32_t tag, const char* value, bool convert);
    DK_STATUS AddGroup2Elements(TRANSFER_SYNTAX syntax, int objectID);
    DK_STATUS GetSavingInfo(int objectID, std::string& studyUID, std::string& seriesUID, std::string& sopUID);
    bool WriteAndRelease(const std::string& path);
};

}  // namespace korvia::studyservices
