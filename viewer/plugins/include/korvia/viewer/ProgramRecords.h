/* The records the viewer hands an analysis program with its images (answers 10 and 109). They
   live in the viewer's process and stay the viewer's until it prepares the next hand-over; the
   pixel buffers stay valid while the program holds the images. Texts are zero-terminated 8-bit
   texts, null when empty. Fields keep their order on every platform; pointers take their natural
   size, so a record is sizeof the struct (the size sent with it). */
#ifndef KORVIA_VIEWER_PROGRAM_RECORDS_H
#define KORVIA_VIEWER_PROGRAM_RECORDS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PLUGINSLICEINFO {
    int32_t fields; /* 21: the number of fields that follow */
    const char* sourcePath;
    const void* pixels;
    const char* acquisitionDate;
    const char* acquisitionTime;
    const char* contentDate;
    const char* contentTime;
    const char* privateText; /* (0019,1024) of some CT images */
    int32_t instanceNumber;
    const char* orientation; /* "%.6f\..." row then column direction */
    const char* position;    /* "%.6f\%.6f\%.6f", null without a position */
    int32_t temporalPosition;
    int32_t rows;
    int32_t columns;
    float columnSpacing;
    float rowSpacing;
    int32_t bitsAllocated;
    int32_t bitsStored;
    int32_t highBit;
    int32_t reserved; /* 0 */
    float pixelOffset; /* the rescale intercept less 2^(bits stored - 1) for signed data */
    float rescaleSlope;
} PLUGINSLICEINFO;

typedef struct PLUGINSERIESINFO {
    int32_t version; /* 1 */
    int32_t fields;  /* 44: the number of fields that follow */
    const PLUGINSLICEINFO* slices;
    const char* imageType;
    const char* studyDate;
    const char* studyTime;
    const char* seriesDate;
    const char* seriesTime;
    const char* accessionNumber;
    const char* modality;
    const char* manufacturer;
    const char* institutionName;
    const char* referringPhysician;
    const char* studyDescription;
    const char* seriesDescription;
    const char* physiciansOfRecord;
    const char* performingPhysician;
    const char* admittingDiagnoses;
    const char* modelName;
    const char* patientsName;
    const char* patientID;
    const char* patientsBirthDate;
    const char* patientsSex;
    const char* patientComments;
    const char* bodyPartExamined;
    float sliceThickness;
    int32_t reserved1; /* 0 */
    int32_t exposureTime;
    int32_t tubeCurrent;
    int32_t exposure;
    const char* patientPosition;
    const char* studyID;
    int32_t seriesNumber;
    const char* studyInstanceUID;
    const char* seriesInstanceUID;
    const char* orientation; /* of the first image */
    const char* photometric;
    const char* pixelPaddingValue;
    int32_t imageCount;
    int32_t windowCentre;
    int32_t windowWidth;
    int32_t reserved2; /* 0 */
    float reserved3;   /* 0.0 */
    int32_t imageCount2;
    int32_t one; /* 1 */
    int32_t inverted;
} PLUGINSERIESINFO;

/* Answer 201: a request of the program failed. */
typedef struct PLUGINFAILURE {
    const char* text; /* the viewer's message */
    int32_t zero;     /* 0 */
    int32_t sixteen;  /* 16 */
} PLUGINFAILURE;

#ifdef __cplusplus
}
#endif

#endif
