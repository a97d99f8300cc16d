/*
 * Writes the images of an MPR series as DICOM files and makes the stored series known to the
 * study. StoreMprSeries builds one file per image from the image's attributes, those of its source
 * and the request, saves it, and then either updates the study index or collects the image for
 * NotifyStreamingSource, which reports them together at the end. StorageSyntax supplies an
 * uncompressed transfer syntax to write with, and AddStoredSeries puts a series with a given UID
 * into the study's tree. An image that fails is noted in the result's message while the rest go
 * on.
 */
#include "korvia/viewer/mpr/MprStorage.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "korvia/dsx/DSXRecords.h"
#include "korvia/studyservices/StorageDICOMFile.h"
#include "korvia/viewer/GreySamples.h"
#include "korvia/viewer/DICOMSeries.h"
#include "korvia/viewer/DerivedSeries.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/StudyNode.h"

namespace korvia::viewer::mpr {

namespace {

std::string Stamp(const char* format, const std::tm& t) {
    char text[32] = {};
    std::strftime(text, sizeof text, format, &t);
    return text;
}

// A DS value of at most 16 characters, in fixed notation (the toolkit takes no exponent).
std::string Ds(double v) {
    // Anything that would print as zero becomes a plain 0, so no "-0.000000" arises.
    if (std::fabs(v) < 5e-7) v = 0;
    char text[64];
    // Gives up decimals one at a time until the text fits: -12345678901.123456 has 19 characters
    // and ends as -12345678901.123 with 16. A number too long even without decimals is returned as
    // it is.
    for (int decimals = 6; decimals >= 0; --decimals) {
        std::snprintf(text, sizeof text, "%.*f", decimals, v);
        std::string s = text;
        // Zeros are dropped only behind a decimal point; otherwise 100 would become 1.
        if (s.find('.') != std::string::npos) {
            while (s.back() == '0') s.pop_back();
            if (s.back() == '.') s.pop_back();
        }
        if (s == "-0") s = "0";
        if (s.size() <= 16) return s;
    }
    return text;
}

// An attribute of several values, one by one: the toolkit takes no backslash within one value.
void SetValues(objects::CDICOMFile& file, std::uint32_t tag, const std::vector<std::string>& values) {
    const int id = file.GetObjectID();
    for (std::size_t i = 0; i < values.size(); ++i) {
        // The first value sets the attribute and the rest are appended to it, so the order of the
        // list is the order in the file. An empty list writes nothing.
        if (i == 0) file.SetTag(tag, values[0], true);
        else DK_Set_Next_Value_From_String(id, tag, values[i].c_str());
    }
}

// The acquisition's own attributes, kept with each stored image: a number held as floating point
// is written with six decimals, an integer as one, a text as it is. The tube current is an
// integer string in DICOM, so it is written as one.
enum class Form { Fixed, Integer, Text, IntegerPair };
struct Carried {
    std::uint32_t tag;
    Form form;
};
// StoreMprSeries goes through this table for each image; adding an attribute takes one entry with
// the form its values are written in.
constexpr Carried kCarried[] = {
    {0x00180060, Form::Fixed},   {0x00180022, Form::Text},    {0x00181120, Form::Fixed},   {0x00181150, Form::Integer},
    {0x00181151, Form::Integer},   {0x00181210, Form::Text},    {0x00180023, Form::Text},    {0x00180080, Form::Fixed},
    {0x00180081, Form::Fixed},   {0x00180091, Form::Integer}, {0x00180082, Form::Fixed},   {0x00181060, Form::Fixed},
    {0x00180024, Form::Text},    {0x00180025, Form::Text},    {0x00180083, Form::Fixed},   {0x00180084, Form::Fixed},
    {0x00180086, Form::Integer}, {0x00180087, Form::Fixed},   {0x00180089, Form::Integer}, {0x00180094, Form::Fixed},
    {0x00180095, Form::Fixed},   {0x00181086, Form::Integer}, {0x00181088, Form::Integer}, {0x00181090, Form::Integer},
    {0x00181094, Form::Integer}, {0x00181250, Form::Text},    {0x00181251, Form::Text},    {0x00181310, Form::Text},
    {0x00181312, Form::Text},    {0x00181314, Form::Text},    {0x00185101, Form::Text},    {0x00180031, Form::Text},
    {0x00180070, Form::Text},    {0x00181242, Form::Text},    {0x00181602, Form::Integer}, {0x00181604, Form::Integer},
    {0x00181606, Form::Integer}, {0x00181608, Form::Integer}, {0x00181610, Form::IntegerPair}, {0x00181612, Form::Integer},
};

// Gives at least one value: an empty text yields one empty string, and a trailing backslash adds
// an empty last value.
std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> values;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = text.find('\\', from);
        values.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) return values;
        from = at + 1;
    }
}

// The attribute's text as the image read it, else as the header of the image it came from has it.
bool CarriedText(const CImage& image, const CImage* source, std::uint32_t tag, std::string& text) {
    // The image's own cache comes first, so a value held there overrides the source's header.
    // Without a source or a header the attribute counts as absent.
    if (FindTagText(image.tagCache, tag, text)) return true;
    DSXHeader* header = source ? source->GetHeader() : nullptr;
    return header && header->GetTagToString(static_cast<DSXTag>(tag), text) == DSX_HEADER_OK;
}

std::vector<std::string> CarriedValues(const std::string& text, Form form) {
    // Reads the leading number and stops at the first other character, so of several values only
    // the first counts for Fixed and Integer; text without a number gives 0.
    auto number = [](const std::string& v) { return std::strtod(v.c_str(), nullptr); };
    char out[64];
    switch (form) {
        case Form::Text: return Split(text);
        case Form::Fixed: {
            std::snprintf(out, sizeof out, "%.6f", number(text));
            const std::string fixed = out;
            // Six decimals can exceed the 16 characters allowed: 1234567890.5 would take 17, so Ds
            // shortens it to 1234567890.5.
            return {fixed.size() <= 16 ? fixed : Ds(number(text))};
        }
        // Decimals are cut off, not rounded: 249.8 is written as 249.
        case Form::Integer: return {std::to_string(static_cast<long>(number(text)))};
        case Form::IntegerPair: {
            std::vector<std::string> pair = Split(text);
            // Forces exactly two values: a missing second one becomes empty and is then written as
            // 0, and further ones are dropped.
            pair.resize(2);
            for (std::string& v : pair) v = std::to_string(static_cast<long>(number(v)));
            return pair;
        }
    }
    return {};
}

}  // namespace

// Converts signed samples in place between the form the viewer works on and the one in the file.
// The calls must come in pairs, since the image keeps no mark of the form it is in. Unsigned
// images and those without pixels are left alone.
void ConvertSignedPixels(CImage* image, bool toStoredForm) {
    if (!image || image->pixelRepresentation != 1) return;
    unsigned char* pixels = CImage::GetPixelData(image);
    if (!pixels) return;
    const std::size_t n = static_cast<std::size_t>(image->rows) * image->columns;
    const GreySamples samples = GreySamples::Of(*image);
    if (toStoredForm) samples.ToFile(pixels, n);
    else samples.FromFile(pixels, n);
}

// Success has to be read from the result: files lists what was saved, and message gathers what
// failed, one line per image. A file can appear in files and still have a message, when it was
// saved but the index did not take it.
StoreResult StoreMprSeries(objects::CDICOMLibrary* library, MPRSeries& series, const StoreRequest& request) {
    StoreResult result;
    if (!library) {
        result.message = "Unable to store the MPR series: the DICOM library is not ready.";
        return result;
    }
    // One new UID serves the whole series: from a root U the series becomes U.1 and its third
    // image U.1.3. Without newUID the series UID stays empty and the images keep their own
    // instance UIDs.
    result.seriesUID = request.newUID ? request.newUID() + ".1" : std::string();
    const std::string date = Stamp("%Y%m%d", request.now), time = Stamp("%H%M%S", request.now);
    // numbered after the study's series, the MPR series among them
    const std::string seriesNumber = std::to_string(series.GetParent() ? series.GetParent()->GetSeriesCount() : 1);
    std::string frame;
    std::vector<StoredImage> streamed;
    for (int k = 0; k < series.GetImageCount(); ++k) {
        // Reports progress from its destructor, so an image left early through one of the continue
        // statements is counted as well.
        struct Step {
            const StoreRequest& request;
            int done;
            ~Step() {
                if (request.progress) request.progress(done);
            }
        } step{request, k + 1};
        CImage* image = series.GetImage(k);
        if (!image || !CImage::GetPixelData(image)) {
            result.message += "\nimage " + std::to_string(k + 1) + ": no pixels";
            continue;
        }
        // This changes the image in the viewer too, not just the file.
        image->seriesDescription = request.description;
        const std::string sop = result.seriesUID.empty() ? image->sopInstanceUID : result.seriesUID + "." + std::to_string(k + 1);
        const bool streaming = image->factory && image->factory->GetIdentifier() == dsx_source::kStreaming;
        auto file = std::make_unique<studyservices::CStorageDICOMFile>(library, sop + ".dcm");
        const char* none = nullptr;
        file->SetPatientModule(image->patientsName.c_str(), image->patientID.c_str(), image->patientsBirthDate.c_str(),
                               image->patientsSex.c_str(), nullptr, none, none, none, none, none);
        file->SetGeneralStudyModule(image->studyInstanceUID.c_str(), image->studyDate.c_str(), image->studyTime.c_str(),
                                    image->referringPhysiciansName.c_str(), image->studyID.c_str(),
                                    image->accessionNumber.c_str(), image->studyDescription.c_str(), none, nullptr);
        file->SetGeneralSeriesModule(image->modality.c_str(), result.seriesUID.c_str(), seriesNumber.c_str(), none,
                                     date.c_str(), time.c_str(), none, none, request.description.c_str(), none, nullptr,
                                     none, image->patientPosition.empty() ? none : image->patientPosition.c_str(), nullptr,
                                     nullptr);
        // CT Image Storage stands in when the image has no SOP class.
        file->SetSOPCommonModule(image->sopClassUID.empty() ? "1.2.840.10008.5.1.4.1.1.2" : image->sopClassUID.c_str(),
                                 sop.c_str(), none, date.c_str(), time.c_str(), none);
        file->SetGeneralImageModule(image->instanceNumber.c_str(), none, image->contentDate.c_str(),
                                    image->contentTime.c_str(), none, "1", image->acquisitionDate.c_str(),
                                    image->acquisitionTime.c_str(), nullptr, "Multiplanar reformatting", nullptr, none, none);
        SetValues(*file, 0x00080008, {"DERIVED", "SECONDARY", "MPR"});
        const CVector& r = image->rowDirection;
        const CVector& c = image->columnDirection;
        const CVector& p = image->imagePosition;
        // DICOM expects the spacing between rows first, then the one between columns; the
        // orientation below likewise has the row direction before the column direction.
        SetValues(*file, 0x00280030, {Ds(image->rowSpacing), Ds(image->columnSpacing)});
        SetValues(*file, 0x00200037, {Ds(r.x), Ds(r.y), Ds(r.z), Ds(c.x), Ds(c.y), Ds(c.z)});
        // Without this flag the file carries an orientation but no position in space.
        if (request.withPosition) {
            SetValues(*file, 0x00200032, {Ds(p.x), Ds(p.y), Ds(p.z)});
            file->SetTag(0x00201041, "0", true);
        }
        file->SetTag(0x00180050, Ds(image->sliceThickness), true);
        file->SetTag(0x00180088, Ds(image->spacingBetweenSlices), true);
        // the plane and the equipment's own attributes that a CT image carries
        // slices without a frame of reference still share one in the stored series
        if (image->frameOfReferenceUID.empty() && frame.empty() && request.newUID) frame = request.newUID();
        // The image's own frame of reference wins; the shared one is created at the first image
        // that lacks it and reused for those that follow.
        file->SetTag(0x00200052, image->frameOfReferenceUID.empty() ? frame : image->frameOfReferenceUID, true);
        file->SetTag(0x00201040, "", true);
        file->SetTag(0x00200060, image->laterality, true);
        file->SetTag(0x00185100, image->patientPosition, true);
        file->SetTag(0x00080070, image->manufacturer, true);
        for (const Carried& c : kCarried) {
            std::string text;
            if (CarriedText(*image, request.attributeSource, c.tag, text) && !text.empty())
                SetValues(*file, c.tag, CarriedValues(text, c.form));
            else if (c.tag == 0x00180060)
                file->SetTag(c.tag, "", true);  // a CT image has its KVP, empty when unknown
        }
        // A width that is not positive is replaced by 400, and on the next line a slope of 0 by 1,
        // which leaves the values unscaled.
        file->SetWindowWidthCenter(image->windowWidth > 0 ? image->windowWidth : 400.0f, image->windowCentre);
        file->SetRescaleInterceptSlope(image->rescaleIntercept, image->rescaleSlope == 0 ? 1.0f : image->rescaleSlope);
        file->SetGroup2Element(request.transferSyntax.c_str());
        const std::uint16_t samples = 1, rows = static_cast<std::uint16_t>(image->rows),
                            columns = static_cast<std::uint16_t>(image->columns), allocated = 16,
                            stored = static_cast<std::uint16_t>(image->bitsStored),
                            high = static_cast<std::uint16_t>(image->bitsStored - 1),
                            representation = static_cast<std::uint16_t>(image->pixelRepresentation);
        // The image's own buffer is handed to the file, so it has to be in stored form until Save
        // has run.
        ConvertSignedPixels(image, true);
        file->SetImagePixelModule(&samples, image->photometric.empty() ? "MONOCHROME2" : image->photometric.c_str(), &rows,
                                  &columns, &allocated, &stored, &high, &representation, CImage::GetPixelData(image), nullptr,
                                  nullptr, nullptr, false);
        const bool saved = file->Save(streaming);
        // Turned back before the result of Save is looked at; after the continue below the viewer
        // would go on showing samples in the file's form.
        ConvertSignedPixels(image, false);
        if (!saved) {
            result.message += "\nimage " + std::to_string(k + 1) + ": " + file->GetErrorMessage();
            continue;
        }
        result.files.push_back(file->m_filePath);
        // Streamed images skip the study index and are announced together after the loop; the
        // pointer kept here requires the image to live until then.
        if (streaming) streamed.push_back({image, result.seriesUID, sop});
        else if (!file->UpdateDatabase(0))
            result.message += "\nimage " + std::to_string(k + 1) + ": the study index did not take it";
    }
    NotifyStreamingSource(streamed, request.encryption);
    return result;
}

void NotifyStreamingSource(const std::vector<StoredImage>& images, CEncryptInfo* encryption) {
    if (images.empty() || !images.front().image->factory) return;
    // The first image's factory supplies the handler for the whole list, so the images are
    // expected to come from one source. The handler is owned here and released on return.
    std::unique_ptr<DSXEventHandler> handler(images.front().image->factory->CreateDSXEventHandler());
    if (!handler) return;
    // Sized in full beforehand because items holds pointers into this vector; growing it in the
    // loop could move the records and leave those pointers dangling.
    std::vector<DSXImageRecord> records(images.size());
    std::vector<void*> items;
    for (std::size_t i = 0; i < images.size(); ++i) {
        const CImage* image = images[i].image;
        DSXImageRecord& r = records[i];
        r.DeviceID = image->deviceID;
        r.Tags[DSX_IMAGE_STUDY_UID] = image->studyInstanceUID;
        r.Tags[DSX_IMAGE_PATIENT_ID] = image->patientID;
        r.Tags[DSX_IMAGE_PATIENTS_NAME] = image->patientsName;
        r.Tags[DSX_IMAGE_STUDY_DATE] = image->studyDate;
        r.Tags[DSX_IMAGE_SERIES_UID] = images[i].seriesUID;
        r.Tags[DSX_IMAGE_SOP_INSTANCE_UID] = images[i].sopInstanceUID;
        items.push_back(&r);
    }
    handler->NotifyItems(0, items.data(), static_cast<int>(items.size()), 3, encryption, 1);
}

// The current image's transfer syntax if it is one of the three uncompressed ones, else Implicit
// VR Little Endian. A streaming image's header is not asked. The trimming is needed because DICOM
// pads a UID of odd length with a null character, which would spoil the comparison.
std::string StorageSyntax(const CImage* current) {
    static const char* const plain[] = {"1.2.840.10008.1.2", "1.2.840.10008.1.2.1", "1.2.840.10008.1.2.2"};
    std::string syntax;
    if (current && current->GetHeader() && !(current->factory && current->factory->GetIdentifier() == dsx_source::kStreaming))
        current->GetHeader()->GetTagToString(DSXMakeTag(0x0002, 0x0010), syntax);
    while (!syntax.empty() && (syntax.back() == ' ' || syntax.back() == '\0')) syntax.pop_back();
    while (!syntax.empty() && syntax.front() == ' ') syntax.erase(syntax.begin());
    // the pixels are written as they are: a compressed syntax of the source would misname them
    for (const char* p : plain)
        if (syntax == p) return syntax;
    return plain[0];
}

// Adds a series with this UID to the study and loads its tags and images. It returns null without
// a parent study or UID, for a streaming study, or when the study does not create or accept the
// series.
CSeriesNode* AddStoredSeries(MPRSeries& series, const std::string& seriesUID) {
    CStudyNode* study = series.GetParent();
    if (!study || seriesUID.empty()) return nullptr;
    const std::string source = study->GetFactory() ? study->GetFactory()->GetIdentifier() : std::string();
    if (source == dsx_source::kStreaming) return nullptr;
    CSeriesNode* made = study->CreateNewSeries(CSeriesNode::SERIES_DICOM, seriesUID);
    if (!made) return nullptr;
    if (!study->AddSeries(made)) {
        // A series the study refused still belongs to this function; once accepted it must not be
        // deleted here.
        delete made;
        return nullptr;
    }
    if (auto* stored = dynamic_cast<DICOMSeries*>(made)) {
        stored->LoadSeriesTags();
        stored->LoadImages();
    }
    // Set only after the series has been added, so the MPR series never refers to a stored one the
    // study refused.
    series.storedSeriesUID = seriesUID;
    return made;
}

}  // namespace korvia::viewer::mpr
