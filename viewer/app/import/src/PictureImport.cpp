#include "korvia/viewer/app/PictureImport.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "korvia/audit/AuditLog.h"
#include "korvia/objects/DICOMLibrary.h"
#include "korvia/sitebase/Log.h"
#include "korvia/sitebase/StringsConvHelper.h"
#include "korvia/studyindex/DatabaseUpdater.h"
#include "korvia/studyservices/StorageDICOMFile.h"
#include "korvia/viewer/DIMPLRenderer.h"
#include "korvia/viewer/app/UIDGenerator.h"

namespace korvia::viewer::app {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSecondaryCapture = "1.2.840.10008.5.1.4.1.1.7";
constexpr const char* kImplicitLittleEndian = "1.2.840.10008.1.2";
constexpr const char* kWorkstationConversion = "WSD";
constexpr std::size_t kMaxUID = 64, kMaxLongText = 64;

// Whole numbers for the whole run: the series and SOP UIDs carry them in full, so that they do
// not wrap into UIDs made earlier in the run.
std::uint32_t g_seriesCounter = 0, g_imageCounter = 0;

std::string Stamp(const char* format, const std::tm& t) {
    char text[32] = {};
    std::strftime(text, sizeof text, format, &t);
    return text;
}

// At most `limit` bytes of UTF-8, never cutting a character apart (LO and PN values hold 64).
std::string Clip(std::string text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return text;
}

bool IsAscii(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

void LogImport(const std::string& text) { sitebase::Log("ImportFile --> " + text, sitebase::DICOM); }

// The picture's samples in rows of `width` (at least the picture's): width x height per plane,
// what lies right of the picture black.
std::vector<unsigned char> Rows(const PixelBufferDesc& picture, std::size_t width) {
    const std::size_t w = static_cast<std::size_t>(picture.columns), h = static_cast<std::size_t>(picture.rows);
    const std::size_t stride = static_cast<std::size_t>(picture.rowStride), planes = static_cast<std::size_t>(picture.planes);
    std::vector<unsigned char> out(width * h * planes, 0);
    for (std::size_t p = 0; p < planes; ++p)
        for (std::size_t y = 0; y < h; ++y)
            std::copy_n(picture.pixels + (p * h + y) * stride, w, out.data() + (p * h + y) * width);
    return out;
}

}  // namespace

bool IsPictureFileName(const std::string& path) {
    if (path.size() < 4) return false;
    std::string tail = path.substr(path.size() - 4);
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return tail == ".jpg" || tail == ".tif";
}

std::string PictureTitle(const std::string& path) {
    // Folders of either kind of separator, so that a name handed over from a share reads alike.
    const std::size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

std::uint32_t NextPictureSeriesNumber() { return g_seriesCounter; }
std::uint32_t NextPictureImageNumber() { return g_imageCounter; }

PictureImportResult ImportPicture(const PictureImportContext& context, const std::string& path, const PictureStudy* study) {
    PictureImportResult result;
    if (!context.library) return result;

    CDIMPLRenderer renderer;
    PixelBufferDesc picture;
    if (renderer.CreateSession(nullptr) != 1 || !renderer.LoadImageFile(path, picture)) {
        LogImport("cannot read the picture \"" + path + "\"");
        return result;
    }
    std::unique_ptr<unsigned char[]> owned(picture.pixels);
    // Rows and Columns are 16-bit numbers. A colour picture has three planes: any other number
    // gets no photometric values of its own and is refused.
    const int width = study ? (picture.columns + 3) / 4 * 4 : picture.columns;
    if (picture.rows > 0xFFFF || width > 0xFFFF || (picture.planes != 1 && picture.planes != 3)) {
        LogImport("the picture \"" + path + "\" is too large for an image");
        return result;
    }
    const bool colour = picture.planes == 3;

    std::tm now{};
    if (context.now) {
        now = context.now();
    } else {
        const std::time_t t = std::time(nullptr);
        localtime_r(&t, &now);
    }
    std::tm copy = now;
    const long long seconds = static_cast<long long>(timegm(&copy));
    const std::string date = Stamp("%Y%m%d", now), time = Stamp("%H%M%S", now);
    const std::string secondsText = std::to_string(static_cast<std::int32_t>(seconds & 0xFFFFFFFF));

    std::string patientID, name, description, birthDate, sex, studyUID, seriesUID, sopUID, seriesText, imageText;
    std::string studyDate = date, studyTime = time, studyID = secondsText, referring, accession;
    std::string conversion = kWorkstationConversion;
    if (study) {
        patientID = study->patientID, name = study->patientsName, description = study->studyDescription;
        birthDate = study->birthDate, sex = study->sex;
        studyUID = study->studyUID, seriesUID = study->seriesUID, sopUID = study->sopInstanceUID;
        seriesText = study->seriesNumber, imageText = std::to_string(study->imageNumber);
        studyDate = study->studyDate, studyTime = study->studyTime, studyID = study->studyID;
        referring = study->referringPhysician, accession = study->accessionNumber;
        conversion = study->conversionType;
    } else {
        const std::uint32_t seriesNumber = g_seriesCounter++, imageNumber = g_imageCounter++;
        // Two pictures of one second must not share a patient: the image counter tells them apart.
        patientID = secondsText + "." + std::to_string(imageNumber);
        std::string title = PictureTitle(path);
        name = Clip(sitebase::CStringsConvHelper::ConvertToUnicode(title, context.languageID), kMaxLongText);
        title = PictureTitle(path);
        description = Clip(title, kMaxLongText);
        patientID = sitebase::CStringsConvHelper::ConvertToUnicode(patientID, context.languageID);

        const CUIDGenerator generator(2);
        generator.NewUID(studyUID);
        seriesUID = studyUID + "." + std::to_string(seriesNumber);
        sopUID = seriesUID + "." + std::to_string(imageNumber);
        if (sopUID.size() > kMaxUID) {
            // A long site root with high counters: UIDs of their own instead of children.
            generator.NewUIDWithSequence(seriesUID, 2);
            generator.NewUIDWithSequence(sopUID, 3);
        }
        seriesText = std::to_string(seriesNumber), imageText = std::to_string(imageNumber);
    }

    auto file = std::make_unique<studyservices::CStorageDICOMFile>(context.library, "picture.dcm");
    const char* none = nullptr;
    const char* empty = "";
    file->SetPatientModule(name.c_str(), patientID.c_str(), birthDate.c_str(), sex.c_str(), nullptr, none, none, none,
                           none, none);
    const std::uint16_t samples = colour ? 3 : 1, rows = static_cast<std::uint16_t>(picture.rows),
                        columns = static_cast<std::uint16_t>(width), eight = 8, seven = 7, zero = 0,
                        planar = colour ? 1 : 0;
    const std::vector<unsigned char> pixels = Rows(picture, static_cast<std::size_t>(width));
    owned.reset();
    file->SetImagePixelModule(&samples, colour ? "RGB" : "MONOCHROME2", &rows, &columns, &eight, &eight, &seven, &zero,
                              pixels.data(), colour ? &planar : nullptr, none, none, false);
    file->SetGeneralStudyModule(studyUID.c_str(), studyDate.c_str(), studyTime.c_str(), referring.c_str(),
                                studyID.c_str(), accession.c_str(), description.c_str(), none, nullptr);
    // Laterality is type 2C: present and empty, as a picture tells no side.
    file->SetGeneralSeriesModule("OT", seriesUID.c_str(), seriesText.c_str(), empty, studyDate.c_str(),
                                 studyTime.c_str(), none, none, none, none, nullptr, none, none, nullptr, nullptr);
    file->SetGeneralImageModule(imageText.c_str(), empty, studyDate.c_str(), studyTime.c_str(), none, imageText.c_str(),
                                studyDate.c_str(), studyTime.c_str(), nullptr, none, nullptr, none, none);
    // A name that is not plain ASCII is stored as UTF-8 and says so.
    const bool ascii = IsAscii(name) && IsAscii(description) && IsAscii(referring) && IsAscii(accession) && IsAscii(patientID);
    file->SetSOPCommonModule(kSecondaryCapture, sopUID.c_str(), ascii ? "" : "ISO_IR 192", date.c_str(), time.c_str(), none);
    // Conversion Type must have a value.
    file->SetSCEquipmentModule(conversion.c_str(), none, none, none, none, none, none, none);
    file->SetSCImageModule(studyDate.c_str(), studyTime.c_str(), none, none, none, nullptr);
    // After the SOP values: the meta group copies the SOP class and instance from them.
    file->SetGroup2Element(kImplicitLittleEndian);

    result.studyUID = studyUID;
    result.seriesUID = seriesUID;
    result.sopInstanceUID = sopUID;
    result.patientID = patientID;
    result.patientsName = name;
    if (!file->Save(false)) {
        LogImport("cannot store the image of \"" + path + "\": " + file->GetErrorMessage());
        result.status = PictureImportStatus::NotStored;
        return result;
    }
    result.file = file->m_filePath;
    const int announce = context.announce ? 1 : 0;
    const int indexed = context.updater ? file->UpdateDatabase(context.updater, announce) : file->UpdateDatabase(announce);
    if (!indexed) {
        // Not left in the store unindexed: nothing would ever find or remove it.
        std::error_code ec;
        fs::remove(result.file, ec);
        LogImport("the study index did not take the image of \"" + path + "\"");
        result.status = PictureImportStatus::NotIndexed;
        return result;
    }

    result.newStudy = !context.updater || context.updater->DoesAddNewStudy();

    if (context.audit) {
        try {
            context.audit->LogEvent(audit::kAuditEventImport, studyUID, accession, patientID, name, false);
        } catch (const audit::KorviaException& e) {
            if (context.auditFailed) context.auditFailed(e.GetMessage());
        }
    }
    result.status = PictureImportStatus::Imported;
    return result;
}

}  // namespace korvia::viewer::app
