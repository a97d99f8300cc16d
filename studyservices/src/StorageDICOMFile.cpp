/*
 * Fills a DICOM object with the tags of an image, its pixels and its file header, then writes it
 * to disk and enters it in the study database. Callers use the Set...Module methods in turn; they
 * share the toolkit handle m_objectID and skip what is passed as null. SetSOPCommonModule has to
 * come before SetGroup2Element, which copies the SOP UIDs into the header, and SetGroup2Element
 * before SetImagePixelModule, which picks compressed or plain storage from m_transferSyntax. Save
 * then writes and releases the object and leaves the path in m_filePath, which UpdateDatabase
 * reads.
 */
#include "korvia/studyservices/StorageDICOMFile.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "DicomHelpers.h"
#include "korvia/platform/NamedEvent.h"
#include "korvia/sitebase/Database.h"
#include "korvia/sitebase/Log.h"
#include "korvia/sitebase/Settings.h"
#include "korvia/studyindex/DICOMFileImporter.h"

namespace korvia::studyservices {

namespace fs = std::filesystem;
using sitebase::DICOM;

namespace {

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Text longer than 1023 characters is cut off, because vsnprintf never writes past the buffer.
// This holds for tag values built here as well as for log lines. The attribute on the declaration
// above lets the compiler check the arguments against a literal format.
std::string Format(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

void LogDicom(const std::string& text) { sitebase::Log(text, DICOM); }

// Toolkit callback that hands over the two-byte file meta version, 00 01, in one piece, so it sets
// last on its first call. The array is static because the toolkit reads it through the returned
// pointer after this function has returned.
DK_STATUS MetaVersion(int, std::uint32_t, int, void*, int* size, void** data, int* last) {
    static unsigned char version[2] = {0, 1};
    *size = 2;
    *data = version;
    *last = 1;
    return DK_NORMAL_COMPLETION;
}

// The format must hold exactly one floating-point conversion. It isn't a literal here, so the
// compiler can't check it at the call sites.
std::string Number(const char* format, double value) { return Format(format, value); }

}  // namespace

CStorageDICOMFile::CStorageDICOMFile(objects::CDICOMLibrary* library, const std::string& fileName)
    : objects::CDICOMFile(library) {
    Open(fileName.c_str());
}

// Null means "not supplied" and leaves the tag untouched, which is how every module setter gets
// its optional arguments. An empty string is not null and still goes to SetTag.
void CStorageDICOMFile::Put(std::uint32_t tag, const char* value, bool convert) {
    if (value) SetTag(tag, value, convert);
}

void CStorageDICOMFile::SetPatientModule(const char* name, const char* id, const char* birthDate, const char* sex,
                                         const char* const* referencedPatient, const char* birthTime,
                                         const char* otherIds, const char* otherNames, const char* ethnicGroup,
                                         const char* comments) {
    Put(0x00100010, name, true);
    Put(0x00100020, id, false);
    Put(0x00100030, birthDate, true);
    Put(0x00100040, sex, true);
    // Reference arguments are pointers to a string pointer, so the outer pointer is tested before
    // it is followed. Put then handles a null inner one.
    if (referencedPatient) Put(0x00081120, *referencedPatient, true);
    Put(0x00100032, birthTime, true);
    Put(0x00101000, otherIds, true);
    Put(0x00101001, otherNames, true);
    Put(0x00102160, ethnicGroup, true);
    Put(0x00104000, comments, true);
}

void CStorageDICOMFile::SetPatientStudyModule(const char* admittingDiagnoses, const char* age, const char* size,
                                              const char* weight, const char* occupation, const char* additionalHistory) {
    Put(0x00081080, admittingDiagnoses, true);
    Put(0x00101010, age, true);
    Put(0x00101020, size, true);
    Put(0x00101030, weight, true);
    Put(0x00102180, occupation, true);
    Put(0x001021B0, additionalHistory, true);
}

void CStorageDICOMFile::SetGeneralStudyModule(const char* studyUID, const char* date, const char* time,
                                              const char* referringPhysician, const char* studyID,
                                              const char* accessionNumber, const char* description,
                                              const char* readingPhysicians, const char* const* referencedStudy) {
    Put(0x0020000D, studyUID, true);
    Put(0x00080020, date, true);
    Put(0x00080030, time, true);
    Put(0x00080090, referringPhysician, true);
    Put(0x00200010, studyID, true);
    Put(0x00080050, accessionNumber, true);
    Put(0x00081030, description, true);
    Put(0x00081060, readingPhysicians, true);
    if (referencedStudy) Put(0x00081110, *referencedStudy, true);
}

void CStorageDICOMFile::SetGeneralSeriesModule(const char* modality, const char* seriesUID, const char* number,
                                               const char* laterality, const char* date, const char* time,
                                               const char* performingPhysician, const char* protocolName,
                                               const char* description, const char* operators,
                                               const char* const* referencedProcedureStep, const char* bodyPart,
                                               const char* patientPosition, const std::int16_t* smallestPixel,
                                               const std::int16_t* largestPixel) {
    Put(0x00080060, modality, true);
    Put(0x0020000E, seriesUID, true);
    Put(0x00200011, number, true);
    Put(0x00200060, laterality, true);
    Put(0x00080021, date, true);
    Put(0x00080031, time, true);
    Put(0x00081050, performingPhysician, true);
    Put(0x00181030, protocolName, true);
    Put(0x0008103E, description, true);
    Put(0x00081070, operators, true);
    if (referencedProcedureStep) Put(0x00081111, *referencedProcedureStep, true);
    Put(0x00180015, bodyPart, true);
    Put(0x00185100, patientPosition, true);
    // These are pointers so that zero and negative limits can be told from "not given": -5 is
    // written as "-5", a null pointer writes nothing.
    if (smallestPixel) Put(0x00280108, Format("%d", *smallestPixel).c_str(), true);
    if (largestPixel) Put(0x00280109, Format("%d", *largestPixel).c_str(), true);
}

void CStorageDICOMFile::SetSOPCommonModule(const char* sopClassUID, const char* sopInstanceUID, const char* characterSet,
                                           const char* creationDate, const char* creationTime, const char* creatorUID) {
    Put(0x00080016, sopClassUID, true);
    Put(0x00080018, sopInstanceUID, true);
    // Unlike the other values here, an empty character set is skipped too, so it never reaches the
    // tag.
    if (characterSet && *characterSet) Put(0x00080005, characterSet, true);
    Put(0x00080012, creationDate, true);
    Put(0x00080013, creationTime, true);
    Put(0x00080014, creatorUID, true);
}

void CStorageDICOMFile::SetGeneralImageModule(const char* instanceNumber, const char* patientOrientation,
                                              const char* contentDate, const char* contentTime, const char* imageType,
                                              const char* acquisitionNumber, const char* acquisitionDate,
                                              const char* acquisitionTime, const char* const* referencedImage,
                                              const char* derivationDescription, const char* const* sourceImage,
                                              const char* imagesInAcquisition, const char* comments) {
    Put(0x00200013, instanceNumber, true);
    Put(0x00200020, patientOrientation, true);
    Put(0x00080023, contentDate, true);
    Put(0x00080033, contentTime, true);
    Put(0x00080008, imageType, true);
    Put(0x00200012, acquisitionNumber, true);
    Put(0x00080022, acquisitionDate, true);
    Put(0x00080032, acquisitionTime, true);
    if (referencedImage) Put(0x00081140, *referencedImage, true);
    Put(0x00082111, derivationDescription, true);
    if (sourceImage) Put(0x00082112, *sourceImage, true);
    Put(0x00201002, imagesInAcquisition, true);
    Put(0x00204000, comments, true);
}

void CStorageDICOMFile::SetImagePlaneModule(const char* pixelSpacing, const char* orientation, const char* position,
                                            const float* sliceThickness, const float* sliceLocation,
                                            const float* spacingBetweenSlices) {
    Put(0x00280030, pixelSpacing, false);
    Put(0x00200037, orientation, false);
    Put(0x00200032, position, false);
    // The number is passed by pointer because 0 is a real position or thickness. A thickness of
    // 2.5 is written as "2.500000".
    if (sliceThickness) Put(0x00180050, Number("%.6f", *sliceThickness).c_str(), false);
    if (sliceLocation) Put(0x00201041, Number("%.6f", *sliceLocation).c_str(), false);
    if (spacingBetweenSlices) Put(0x00180088, Number("%.6f", *spacingBetweenSlices).c_str(), false);
}

// This writes the same modality tag, 0x00080060, as SetGeneralSeriesModule. Pass null for modality
// when that method has already set it and it should stay as it is.
void CStorageDICOMFile::SetSCEquipmentModule(const char* conversionType, const char* modality, const char* deviceID,
                                             const char* manufacturer, const char* modelName,
                                             const char* softwareVersions, const char* videoFormat,
                                             const char* digitalFormat) {
    Put(0x00080064, conversionType, false);
    Put(0x00080060, modality, false);
    Put(0x00181010, deviceID, false);
    Put(0x00181016, manufacturer, false);
    Put(0x00181018, modelName, false);
    Put(0x00181019, softwareVersions, false);
    Put(0x00181022, videoFormat, false);
    Put(0x00181023, digitalFormat, false);
}

void CStorageDICOMFile::SetSCImageModule(const char* captureDate, const char* captureTime, const char* overlayNumber,
                                         const char* overlayDate, const char* overlayTime,
                                         const char* const* referencedImage) {
    Put(0x00181012, captureDate, false);
    Put(0x00181014, captureTime, false);
    Put(0x00200022, overlayNumber, false);
    Put(0x00080024, overlayDate, false);
    Put(0x00080034, overlayTime, false);
    // SetGeneralImageModule writes this same tag, so a caller that uses both modules should supply
    // the reference in one of them.
    if (referencedImage) Put(0x00081140, *referencedImage, true);
}

void CStorageDICOMFile::SetDXImageModule(const char* firstSpacing, const char* secondSpacing) {
    // A backslash separates the values of a multi-valued DICOM attribute, so "0.148" and "0.15"
    // become the single text "0.148\0.15". With only one spacing given, nothing is written, as the
    // attribute needs the pair.
    if (firstSpacing && secondSpacing) Put(0x00181164, (std::string(firstSpacing) + "\\" + secondSpacing).c_str(), false);
}

// Width and center are rounded to whole numbers: a width of 400.4 is stored as "400". Both tags
// are written on every call, as plain floats have no "not given" state.
void CStorageDICOMFile::SetWindowWidthCenter(float width, float center) {
    Put(0x00281051, Number("%.0f", width).c_str(), false);
    Put(0x00281050, Number("%.0f", center).c_str(), false);
}

void CStorageDICOMFile::SetRescaleInterceptSlope(float intercept, float slope) {
    Put(0x00281052, Number("%.6f", intercept).c_str(), false);
    Put(0x00281053, Number("%.6f", slope).c_str(), false);
}

// Builds the file header (group 0002) on the toolkit object id: transfer syntax, version, the two
// SOP UIDs and the implementation version name. It stops at the first failure, logs it and returns
// that status, so elements set before the failure remain in the object.
DK_STATUS CStorageDICOMFile::AddGroup2Elements(TRANSFER_SYNTAX syntax, int id) {
    const char* name = "CStorageDICOMFile::AddGroup2Elements";
    // A UID has at most 64 characters, so 66 bytes leave room for the terminator.
    char uid[66] = {};
    DK_STATUS status = DK_Get_Transfer_Syntax_From_Enum(syntax, uid, sizeof uid);
    if (status != DK_NORMAL_COMPLETION) {
        LogDicom(Format("%s: Unable to DK_Get_Transfer_Syntax_From_Enum(TransferSyntax = %d, ...), Error message = %s.", name,
                        static_cast<int>(syntax), DK_Error_Message(status)));
        return status;
    }
    auto set = [&](std::uint32_t tag, const char* value) {
        // The result of adding the attribute is ignored, since the status of setting the value
        // right after it is the one that decides.
        DK_Add_Standard_Attribute(id, tag);
        DK_STATUS s = DK_Set_Value_From_String(id, tag, value);
        if (s != DK_NORMAL_COMPLETION) {
            LogDicom(Format("%s: Unable to DK_Set_Value_From_String(MessageID = %d, Tag = 0x%08x, value = %s). Error message = %s.",
                            name, id, tag, value, DK_Error_Message(s)));
        }
        return s;
    };
    if ((status = set(0x00020010, uid)) != DK_NORMAL_COMPLETION) return status;
    // The version is binary rather than text, so it can't go through the string setter and is
    // supplied by the MetaVersion callback.
    DK_Add_Standard_Attribute(id, 0x00020001);
    status = DK_Set_Value_From_Function(id, 0x00020001, nullptr, MetaVersion);
    if (status != DK_NORMAL_COMPLETION) {
        LogDicom(Format("%s: Unable to DK_Set_Value_From_Function(MessageID = %d, Tag = 0x%08x, null, Function = "
                        "FileMetaInfoVersion). Error message = %s.", name, id, 0x00020001u, DK_Error_Message(status)));
        return status;
    }
    // Copies SOP class and SOP instance UID from the data set into the header, so both name the
    // same object. If SetSOPCommonModule hasn't supplied them yet, reading them fails and the
    // header stays incomplete.
    for (auto [from, to] : {std::pair<std::uint32_t, std::uint32_t>{0x00080016, 0x00020002}, {0x00080018, 0x00020003}}) {
        char value[66] = {};
        status = DK_Get_Value_To_String(id, from, sizeof value, value);
        if (status != DK_NORMAL_COMPLETION) {
            LogDicom(Format("%s: Unable to DK_Get_Value_To_String(MessageID = %d, Tag = 0x%08x, Datasize = 66, Value = null). "
                            "Error message = %s.", name, id, from, DK_Error_Message(status)));
            return status;
        }
        if ((status = set(to, value)) != DK_NORMAL_COMPLETION) return status;
    }
    return set(0x00020016, "Korvia");
}

// Takes the transfer syntax as a UID string; null changes nothing. The syntax tag is set first,
// and the remaining header elements follow only if the toolkit knows the UID.
void CStorageDICOMFile::SetGroup2Element(const char* uid) {
    if (!uid) return;
    SetTag(0x00020010, uid, false);
    TRANSFER_SYNTAX syntax{};
    DK_STATUS status = DK_Get_Enum_From_Transfer_Syntax(uid, &syntax);
    if (status == DK_NORMAL_COMPLETION) {
        // SetImagePixelModule reads this member to choose between encapsulated and plain pixel
        // data, so it must be set before the pixels are loaded. An unknown UID leaves the former
        // value in place.
        m_transferSyntax = syntax;
        AddGroup2Elements(syntax, m_objectID);
    } else {
        LogDicom(Format("%s : Unable to DK_Get_Enum_From_Transfer_Syntax(Transfer Syntax = %s, ...). Error message = %s.",
                        "CStorageDICOMFile::SetGroup2Element", uid, DK_Error_Message(status)));
    }
}

// Shifts unsigned samples down by half their stored range, so that they can be read as two's
// complement values. It returns a new array that the caller must release with delete[], or null
// for missing pixels, an empty image or an allocation other than 8 or 16 bits. The input isn't
// modified.
unsigned char* CStorageDICOMFile::Convert2Signed(const void* pixels, int rows, int columns, int bitsAllocated,
                                                  int bitsStored, int samplesPerPixel) {
    // Widening rows first makes the whole product 64-bit; 50000 rows by 50000 columns would
    // already overflow an int.
    long long n = static_cast<long long>(rows) * columns * samplesPerPixel;
    long long size = n * bitsAllocated / 8;
    if (!pixels || size <= 0 || (bitsAllocated != 8 && bitsAllocated != 16)) return nullptr;
    auto* out = new unsigned char[static_cast<size_t>(size)];
    // The shift is minus 2 to the power bitsStored - 1. With 12 bits stored it is -2048, so 0
    // becomes -2048, 2048 becomes 0 and 4095 becomes 2047.
    int shift = -static_cast<int>(std::ldexp(1.0, bitsStored - 1));
    if (bitsAllocated == 16) {
        const auto* in = static_cast<const std::uint16_t*>(pixels);
        for (long long i = 0; i < n; ++i) {
            // The cast wraps modulo 65536: 0 - 2048 becomes 0xF800, which is the bit pattern of
            // -2048 in 16 bits. The copy by memcpy stores it in the byte array without a pointer
            // cast.
            auto v = static_cast<std::uint16_t>(in[i] + shift);
            std::memcpy(out + 2 * i, &v, 2);
        }
    } else {
        const auto* in = static_cast<const std::uint8_t*>(pixels);
        // Same wrap in 8 bits: with 8 bits stored the shift is -128, so 200 becomes 72 and 0
        // becomes 0x80, which reads as -128.
        for (long long i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(in[i] + shift);
    }
    return out;
}

// Toolkit callback that delivers the pixels in pieces no larger than the staging buffer. The
// progress is kept in the PixelDataSource passed as userData, so that object and the pixels behind
// it must stay alive until the toolkit has taken the last piece.
DK_STATUS CStorageDICOMFile::PixelDataFromMemoryCallback(int, std::uint32_t, int first, void* userData, int* size,
                                                         void** data, int* last) {
    auto* source = static_cast<PixelDataSource*>(userData);
    if (!source || !source->data) return DK_CANNOT_COMPLY;
    // The first call of a run starts again at the beginning, whatever was delivered before.
    if (first) source->delivered = 0;
    // The last piece is whatever remains, which is usually less than a full buffer.
    std::uint32_t piece = std::min<std::uint32_t>(sizeof source->staging, source->length - source->delivered);
    std::memcpy(source->staging, static_cast<const unsigned char*>(source->data) + source->delivered, piece);
    source->delivered += piece;
    if (source->delivered == source->length) {
        // Clearing the source marks it as used up: any further call finds no data and gets
        // DK_CANNOT_COMPLY instead of reading past the end.
        source->data = nullptr;
        source->length = source->delivered = 0;
        *last = 1;
        // The toolkit takes only even pieces: an odd last piece (shorter than the buffer) gets a zero byte.
        if (piece & 1) source->staging[piece++] = 0;
    } else {
        *last = 0;
    }
    *size = static_cast<int>(piece);
    *data = source->staging;
    return DK_NORMAL_COMPLETION;
}

// Writes the pixel description tags and then loads the pixels themselves. The description tags are
// taken as given; convertToSigned changes only the samples, so the caller must pass the
// pixelRepresentation that fits the converted data.
void CStorageDICOMFile::SetImagePixelModule(const std::uint16_t* samplesPerPixel, const char* photometric,
                                            const std::uint16_t* rows, const std::uint16_t* columns,
                                            const std::uint16_t* bitsAllocated, const std::uint16_t* bitsStored,
                                            const std::uint16_t* highBit, const std::uint16_t* pixelRepresentation,
                                            const void* pixels, const std::uint16_t* planarConfiguration,
                                            const char* aspectFirst, const char* aspectSecond, bool convertToSigned) {
    // Turns an optional 16-bit number into decimal text, 512 into "512", and skips the tag when
    // the pointer is null.
    auto number = [&](std::uint32_t tag, const std::uint16_t* value) {
        if (value) Put(tag, Format("%d", *value).c_str(), false);
    };
    number(0x00280002, samplesPerPixel);
    Put(0x00280004, photometric, true);
    number(0x00280010, rows);
    number(0x00280011, columns);
    number(0x00280100, bitsAllocated);
    number(0x00280101, bitsStored);
    number(0x00280102, highBit);
    number(0x00280103, pixelRepresentation);
    // The byte count needs all four dimensions, so pixels are left out if one of them is missing.
    // bitsStored is required only for the signed conversion, where it sets the shift.
    if (pixels && rows && columns && bitsAllocated && samplesPerPixel && (!convertToSigned || bitsStored)) {
        // Owns the converted copy until the end of this block. It is declared outside the inner if
        // because source->data points into it while the toolkit pulls the pixels.
        std::unique_ptr<unsigned char[]> converted;
        if (convertToSigned) {
            converted.reset(Convert2Signed(pixels, *rows, *columns, *bitsAllocated, *bitsStored, *samplesPerPixel));
        }
        auto source = std::make_unique<PixelDataSource>();
        source->data = converted ? converted.get() : pixels;
        // The first factor is widened to 64 bits because the count is in bits until the division:
        // 16 bits at 20000 by 20000 is 6,400,000,000 bits, too large for 32 bits, yet only
        // 800,000,000 bytes.
        source->length = static_cast<std::uint32_t>(static_cast<std::uint64_t>(*bitsAllocated) * *columns * *rows *
                                                    *samplesPerPixel / 8);
        DK_STATUS status;
        DK_Add_Standard_Attribute(m_objectID, 0x7FE00010);
        // A compressed syntax needs encapsulated pixel data and a codec registered on this object;
        // other syntaxes take the samples as they are. RLE has its own codec pair, and every other
        // compressed syntax uses the standard pair.
        if (objects::CDICOMLibrary::SyntaxIsCompressed(m_transferSyntax)) {
            bool rle = m_transferSyntax == RLE;
            DK_STATUS r = rle ? DK_Register_Compression_Callbacks(m_objectID, DK_RLE_Compressor, DK_RLE_Decompressor)
                              : DK_Register_Compression_Callbacks(m_objectID, DK_Standard_Compressor, DK_Standard_Decompressor);
            if (r != DK_NORMAL_COMPLETION) {
                LogDicom(Format(rle ? "Unable to DK_Register_Compression_Callbacks(RLE): %s"
                                    : "Unable to DK_Register_Compression_Callbacks(Standard): %s",
                                DK_Error_Message(r)));
            }
            // The callback supplies uncompressed samples here too; the compressor registered above
            // does the encoding. This status, not those of the calls around it, decides whether
            // loading the pixels counts as failed.
            status = DK_Set_Encapsulated_Value_From_Function(m_objectID, 0x7FE00010, source.get(), PixelDataFromMemoryCallback);
            r = DK_Register_Compression_Callbacks(m_objectID, nullptr, nullptr);
            if (r != DK_NORMAL_COMPLETION) LogDicom(Format("Unable to DK_Register_Compression_Callbacks : %s", DK_Error_Message(r)));
            r = DK_Close_Encapsulated_Value(m_objectID, 0x7FE00010);
            if (r != DK_NORMAL_COMPLETION) LogDicom(Format("Unable to DK_Close_Encapsulated_Value : %s", DK_Error_Message(r)));
        } else {
            status = DK_Set_Value_From_Function(m_objectID, 0x7FE00010, source.get(), PixelDataFromMemoryCallback);
        }
        if (status != DK_NORMAL_COMPLETION) {
            int id = m_objectID;
            // The toolkit has separate release calls for messages and files, so m_messageForm
            // selects the one that matches how the object is held.
            if (m_messageForm) DK_Free_Message(&id);
            else DK_Free_File(&id);
            m_objectID = -1;
            LogDicom(Format("CStorageDICOMFile::SetImagePixelModule: Unable to load pixel data to message. Error message = %s.",
                            DK_Error_Message(status)));
        }
    }
    if (planarConfiguration) Put(0x00280006, Format("%d", *planarConfiguration).c_str(), false);
    // The ratio is a pair of values in one attribute, so it is written only when both parts are
    // given: "1" and "2" give "1\2".
    if (aspectFirst && aspectSecond) Put(0x00280034, Format("%s\\%s", aspectFirst, aspectSecond).c_str(), false);
}

// Reads the three UIDs that form the storage path. On failure it logs and returns at once, so the
// strings handled before the failing tag are already filled; use them only if the result is
// DK_NORMAL_COMPLETION.
DK_STATUS CStorageDICOMFile::GetSavingInfo(int id, std::string& studyUID, std::string& seriesUID, std::string& sopUID) {
    for (auto [tag, out] : {std::pair<std::uint32_t, std::string*>{0x0020000D, &studyUID}, {0x0020000E, &seriesUID},
                            {0x00080018, &sopUID}}) {
        // 64 characters for the longest UID plus the terminator.
        char value[65] = {};
        DK_STATUS status = DK_Get_Value_To_String(id, tag, sizeof value, value);
        if (status != DK_NORMAL_COMPLETION) {
            LogDicom(Format("%s: Unable to DK_Get_Value_To_String(MessageID = %d, Tag = 0x%08x, Datasize = 65, value = null). "
                            "Error message = %s.", "CStorageDICOMFile::GetSavingInfo", id, tag, DK_Error_Message(status)));
            return status;
        }
        if (!studyindex::HasOneValue(id, tag)) {  // it names the file: a second value is another image's
            LogDicom(Format("%s: The UID (0x%08x) %s has more than one value.", "CStorageDICOMFile::GetSavingInfo", tag,
                            value));
            return DK_TOO_MANY_VALUES;
        }
        *out = value;
    }
    return DK_NORMAL_COMPLETION;
}

bool CStorageDICOMFile::CreateSavingFolder(const std::string& studyUID, const std::string& seriesUID,
                                           const std::string& sopUID, std::string& path, bool useTemporaryFolder) {
    const char* name = "CStorageDICOMFile::CreateSavingFolder";
    std::string base = sitebase::GetRegLocalMachineStr("Storage Dir", 1);
    // Avoids a double slash: "/data/" and "/data" both lead to "/data/Temp".
    if (useTemporaryFolder) base += (!base.empty() && base.back() == '/') ? "Temp" : "/Temp";
    std::string study = base + "/" + studyUID;
    std::string series = study + "/" + seriesUID;
    std::string file = series + "/" + sopUID + (useTemporaryFolder ? ".tmp" : ".dcm");
    std::error_code ec;
    // create_directory makes a single level, so the storage folder itself must already exist. The
    // error code overloads keep a failure here from throwing.
    if (useTemporaryFolder && !fs::exists(base, ec)) fs::create_directory(base, ec);
    // Study comes before series because the series folder lies inside it.
    for (const std::string* folder : {&study, &series}) {
        if (!MakeDICOMPath(*folder)) {
            LogDicom(Format("%s: Unable to MakeDICOMPath(%s).", name, folder->c_str()));
            return false;
        }
    }
    // The instance UID becomes the file name, so an empty or malformed one is refused. Emptiness
    // is tested separately from the UID check.
    if (!IsSUIDValid(sopUID) || sopUID.empty()) {
        LogDicom(Format("%s: Unable to IsSUIDValid(%s).", name, sopUID.c_str()));
        return false;
    }
    path = file;
    return true;
}

// Shared last step of both Save methods. It closes and frees the object whether or not the write
// worked, so all tags and pixels must be set before saving.
bool CStorageDICOMFile::WriteAndRelease(const std::string& path) {
    // Written beside its place and renamed, so a failed write leaves no half file behind.
    std::string part = path + ".part";
    bool written = Write(part.c_str());
    std::error_code ec;
    if (written) {
        // The part file sits in the same folder as the target, so the rename stays within one file
        // system. An existing file at the target is replaced, which means saving the same instance
        // again overwrites it.
        fs::rename(part, path, ec);
        written = !ec;
    }
    // Covers a failed write and a failed rename alike. The outcome is already held in written, so
    // reusing ec here loses nothing, and a part file that was never created is no error.
    if (!written) fs::remove(part, ec);
    // Recorded on failure too, so callers should go on to UpdateDatabase only after a save that
    // returned true.
    m_filePath = path;
    Close();
    Free();
    return written;
}

// Derives the path from the object's own UIDs. If they can't be read or the folders can't be made,
// it returns before WriteAndRelease, so the object is neither written nor released.
bool CStorageDICOMFile::Save(bool useTemporaryFolder) {
    std::string study, series, sop, path;
    if (GetSavingInfo(m_objectID, study, series, sop) != DK_NORMAL_COMPLETION) return false;
    if (!CreateSavingFolder(study, series, sop, path, useTemporaryFolder)) return false;
    return WriteAndRelease(path);
}

// Saves to a path chosen by the caller: no UIDs are read and no folders are created. The path is
// not changed.
bool CStorageDICOMFile::Save(std::string& path) { return WriteAndRelease(path); }

// Enters the file at m_filePath in the database through the caller's updater, which suits callers
// that register several files with one updater. It returns 1 on success and 0 on failure, unlike
// the toolkit status codes used elsewhere.
int CStorageDICOMFile::UpdateDatabase(studyindex::DatabaseUpdater* updater, int announceNewStudy, const char*) {
    if (!m_library || !updater) return 0;
    if (!updater->UpdateDatabase(m_filePath, m_library->GetApplicationID(), false)) {
        LogDicom(Format("%s: Unable to UpdateDatabase(filename = %s, applicationID = %d).", "CStorageDICOMFile::UpdateDatabase",
                        m_filePath.c_str(), m_library->GetApplicationID()));
        return 0;
    }
    // Waiting listeners are woken only if the caller asks for it and the updater reports a new
    // study, so further images of a known study stay quiet. If the event can't be created, the
    // update still counts as successful.
    if (announceNewStudy && updater->DoesAddNewStudy()) {
        if (auto event = platform::NamedEvent::Create("Global\\NewStudyEvent", platform::EventReset::Auto)) event->Pulse();
    }
    return 1;
}

// Variant for callers without an updater: it builds one for this single call and passes it to the
// other overload. Standard exceptions from the setup or the update are logged and turned into 0,
// so callers have just the return value to check.
int CStorageDICOMFile::UpdateDatabase(int announceNewStudy, const char* unused) {
    if (!m_library) return 0;
    try {
        // Declared before the updater that uses it, so it is destroyed after it.
        studyindex::InstalledOrOwnIndex index;  // the program's context, else one for this file
        studyindex::DatabaseUpdater updater(index.Get(), sitebase::GetConnectionString(true, false));
        return UpdateDatabase(&updater, announceNewStudy, unused);
    } catch (const std::exception&) {
        LogDicom(Format("%s: Unable to UpdateDatabase(filename = %s, applicationID = %d).", "CStorageDICOMFile::UpdateDatabase",
                        m_filePath.c_str(), m_library->GetApplicationID()));
        return 0;
    }
}

}  // namespace korvia::studyservices
