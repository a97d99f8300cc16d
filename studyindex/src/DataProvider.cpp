/*
 * Answers the index's questions for a column by name, as text. A name in the column table leads to
 * a path of one or two tags that is read from the open DICOM file; other names fall through to the
 * generic provider, which supplies the clock columns and the status. Answers for plain attributes
 * are kept per first tag, so columns that share a tag share one reading. The kept answers belong
 * to one file object and are reset when its ID changes. Atomic states let several threads ask one
 * provider at the same time.
 */
#include "korvia/studyindex/DataProvider.h"

#include <cstdio>
#include <ctime>
#include <string_view>
#include <unordered_map>

#include "kvdkt/kvdkt.h"

namespace korvia::studyindex {

namespace {

struct Row {
    const char* column;
    // Unused places are zero, and the first zero ends the path. A row must have at least one tag,
    // since the look-ups read path[0] unchecked.
    std::uint32_t tags[4];
};

// Column name to tag path; "BodyPartExamined" stands twice and the first row wins.
constexpr Row kColumnTable[] = {
    {"SOPInstanceUID", {0x00080018}},
    {"SeriesInstanceUID", {0x0020000E}},
    {"StudyInstanceUID", {0x0020000D}},
    {"Modality", {0x00080060}},
    {"SliceThickness", {0x00180050}},
    {"SpacingBetweenSlices", {0x00180088}},
    {"InstanceNumber", {0x00200013}},
    {"ImagePositionPatient", {0x00200032}},
    {"ImageOrientationPatient", {0x00200037}},
    {"SliceLocation", {0x00201041}},
    {"AcquisitionTime", {0x00080032}},
    {"ImageTime", {0x00080033}},
    {"SamplesPerPixel", {0x00280002}},
    {"PhotometricInterpretation", {0x00280004}},
    {"PlanarConfiguration", {0x00280006}},
    {"NumberOfFrames", {0x00280008}},
    {"Rows", {0x00280010}},
    {"Columns", {0x00280011}},
    {"PixelSpacing", {0x00280030}},
    {"ImagerPixelSpacing", {0x00181164}},
    {"PixelAspectRatio", {0x00280034}},
    {"BitsAllocated", {0x00280100}},
    {"BitsStored", {0x00280101}},
    {"HighBit", {0x00280102}},
    {"PixelRepresentation", {0x00280103}},
    {"LossyImageCompression", {0x00282110}},
    {"EchoNumbers", {0x00180086}},
    {"TransferSyntax", {0x00020010}},
    {"SOPClassUID", {0x00080016}},
    {"Manufacturer", {0x00080070}},
    {"ViewPosition", {0x00185101}},
    {"Laterality", {0x00200060}},
    {"PresentationIntentType", {0x00080068}},
    {"SeriesNumber", {0x00200011}},
    {"SeriesDescription", {0x0008103E}},
    {"BodyPartExamined", {0x00180015}},
    {"ProtocolName", {0x00181030}},
    {"ManufacturersModelName", {0x00081090}},
    {"ImageType", {0x00080008}},
    {"ViewCodeSequenceMeaning", {0x00540220, 0x00080104}},
    {"ImageLaterality", {0x00200062}},
    {"ConvolutionKernel", {0x00181210}},
    {"SeriesDate", {0x00080021}},
    {"SeriesTime", {0x00080031}},
    {"PerformingPhysiciansName", {0x00081050}},
    {"OperatorsName", {0x00081070}},
    {"ReferencedStudyComponent", {0x0020000D}},
    {"BodyPartExamined", {0x00180015}},
    {"PatientPosition", {0x00185100}},
    {"SmallestPixelValueInSeries", {0x00280108}},
    {"LargestPixelValueInSeries", {0x00280109}},
    {"FrameOfReferenceUID", {0x00200052}},
    {"StudyDate", {0x00080020}},
    {"StudyTime", {0x00080030}},
    {"ReferringPhysiciansName", {0x00080090}},
    {"StudyID", {0x00200010}},
    {"AccessionNumber", {0x00080050}},
    {"StudyDescription", {0x00081030}},
    {"NameOfPhysiciansReadingStudy", {0x00081060}},
    {"AdmittingDiagnosesDescription", {0x00081080}},
    {"PatientsAge", {0x00101010}},
    {"PatientsSize", {0x00101020}},
    {"PatientsWeight", {0x00101030}},
    {"Occupation", {0x00102180}},
    {"AdditionalPatientsHistory", {0x001021B0}},
    {"InstitutionName", {0x00080080}},
    {"InstitutionalDepartmentName", {0x00081040}},
    {"PatientID", {0x00100020}},
    {"PatientsBirthDate", {0x00100030}},
    {"PatientsSex", {0x00100040}},
    {"PatientBirthTime", {0x00100032}},
    {"OtherPatientID", {0x00101000}},
    {"OtherPatientNames", {0x00101001}},
    {"EthnicGroup", {0x00102160}},
    {"PatientComments", {0x00104000}},
    {"PatientsName", {0x00100010}},
    {"SpecificCharacterSet", {0x00080005}},
};

// Counted in bytes and applied before the trimming, so a kept text may come out shorter.
constexpr std::size_t kMaxText = 1024;

std::string Trim(const std::string& text) {
    const char* space = " \t\r\n\v\f";
    size_t first = text.find_first_not_of(space);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

std::string Clock(const char* format) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    // The reentrant form fills the caller's own struct, so threads asking at once do not share a
    // result.
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, format, &local);
    return text;
}

// The text of a loaded attribute: the first value of a number, all values of a text.
std::string TextOf(const kvdkt::CVR& vr) {
    char text[64] = {};
    const unsigned char* b = vr.GetBuffer();
    // Keeps a missing value apart from a real zero: without a value the numeric cases return an
    // empty text, not "0".
    bool have = b && vr.GetNumberOfValues() > 0;
    switch (vr.GetVRCode()) {
        case DK_VR_SS: {
            short v = 0;
            if (have) vr.GetValue(&v, sizeof v);
            std::snprintf(text, sizeof text, "%hd", v);
            return have ? text : "";
        }
        case DK_VR_US: {
            unsigned short v = 0;
            if (have) vr.GetValue(&v, sizeof v);
            std::snprintf(text, sizeof text, "%hu", v);
            return have ? text : "";
        }
        case DK_VR_SL: {
            std::int32_t v = 0;
            if (have) vr.GetValue(&v, sizeof v);
            std::snprintf(text, sizeof text, "%ld", static_cast<long>(v));
            return have ? text : "";
        }
        case DK_VR_UL: {
            std::uint32_t v = 0;
            if (have) vr.GetValue(&v, sizeof v);
            std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(v));
            return have ? text : "";
        }
        case DK_VR_FL: {
            float v = 0;
            if (have) vr.GetValue(&v, sizeof v);
            // %g keeps six significant digits: 1234567 becomes "1.23457e+06" and 0.5 stays "0.5".
            std::snprintf(text, sizeof text, "%g", static_cast<double>(v));
            return have ? text : "";
        }
        case DK_VR_FD: {
            double v = 0;
            if (have) vr.GetValue(&v, sizeof v);
            std::snprintf(text, sizeof text, "%g", v);
            return have ? text : "";
        }
        default: {
            std::string all = vr.GetText();
            if (all.size() > kMaxText) all.resize(kMaxText);
            return all;
        }
    }
}

}  // namespace

bool GenericDataProvider::GetData(std::string& value, const std::string& column) const {
    if (column == "AccessDate") {
        value = Clock("%Y%m%d");
        return true;
    }
    if (column == "AccessTime") {
        value = Clock("%H%M%S");
        return true;
    }
    if (column == "Status") {
        value = "2NEW";
        return true;
    }
    // The value is left untouched for an unknown column; callers must look at the result first.
    return false;
}

bool DICOMDataProvider::GetData(std::string& value, const std::string& column) const {
    return GenericDataProvider::GetData(value, column);
}

const std::map<std::string, std::vector<std::uint32_t>>& DICOMFileDataProvider::ColumnTable() {
    // Built at the first call, once even when threads arrive together, and not changed afterwards.
    // The index below keeps pointers and views into it, which relies on that.
    static const auto table = [] {
        std::map<std::string, std::vector<std::uint32_t>> map;
        for (const Row& row : kColumnTable) {
            std::vector<std::uint32_t> path;
            for (std::uint32_t tag : row.tags) {
                // ViewCodeSequenceMeaning gives a path of two tags, the sequence and the attribute
                // inside its items; a row with one tag stops at its second place.
                if (!tag) break;
                path.push_back(tag);
            }
            map.emplace(row.column, std::move(path));  // a name already there keeps its first path
        }
        return map;
    }();
    return table;
}

namespace {

// The column table by name, hashed: the index asks for some hundred columns an image, and each
// look-up in the ordered table compared the name with half a dozen others. Each column's first
// tag has a place of its own among the provider's kept answers.
struct Column {
    const std::vector<std::uint32_t>* path;
    // Position in the provider's answers_ array; columns with the same first tag have the same
    // place.
    std::size_t place;
};

struct Columns {
    // The keys are views of the names held in the ordered table, so no name is copied.
    std::unordered_map<std::string_view, Column> byName;
    // Number of distinct first tags, which is the length each provider's answers_ needs.
    std::size_t places = 0;
};

const Columns& ColumnIndex() {
    static const auto index = [] {
        Columns made;
        std::unordered_map<std::uint32_t, std::size_t> placeOf;
        for (const auto& [name, path] : DICOMFileDataProvider::ColumnTable()) {
            // A new tag takes the next number, and a tag already seen returns the number it has.
            // ReferencedStudyComponent and StudyInstanceUID both start with 0x0020000D and so get
            // one place.
            auto [at, added] = placeOf.emplace(path[0], placeOf.size());
            made.byName.emplace(name, Column{&path, at->second});
        }
        made.places = placeOf.size();
        return made;
    }();
    return index;
}

// An answer goes from kUnasked to kReading while one thread reads it, then to kAbsent or kText. It
// returns to kUnasked when nothing can be kept.
constexpr std::uint8_t kUnasked = 0, kAbsent = 1, kText = 2, kReading = 3;

}  // namespace

// The file is held by reference and must outlive the provider.
DICOMFileDataProvider::DICOMFileDataProvider(kvdkt::CDICOMFile& file)
    : file_(file), answers_(std::make_unique<Answer[]>(ColumnIndex().places)) {}

// A copy reads the same file object but starts with answers of its own; nothing kept is carried
// over.
DICOMFileDataProvider::DICOMFileDataProvider(const DICOMFileDataProvider& other)
    : DICOMFileDataProvider(other.file_) {}

bool DICOMFileDataProvider::GetData(std::string& value, const std::string& column) const {
    const Columns& index = ColumnIndex();
    auto found = index.byName.find(column);
    if (found == index.byName.end()) return DICOMDataProvider::GetData(value, column);
    const std::vector<std::uint32_t>& path = *found->second.path;
    // what is kept depends on the first tag alone: no such attribute, or one that is no sequence
    Answer& answer = answers_[found->second.place];
    const int object = file_.GetID();
    auto kept = [&](std::uint8_t state) {
        if (state == kText) value = answer.value;
        return state == kText;
    };
    // The acquire pairs with the release store below: a thread that sees the new ID also sees the
    // states already reset.
    if (answersOf_.load(std::memory_order_acquire) != object) {
        std::lock_guard<std::mutex> hold(answersLock_);  // once for each file object
        // Looked at again under the lock, because another thread may have done the reset while
        // this one waited; a second reset would discard answers kept since.
        if (answersOf_.load(std::memory_order_relaxed) != object) {
            for (std::size_t i = 0; i < index.places; ++i) answers_[i].state.store(kUnasked, std::memory_order_relaxed);
            answersOf_.store(object, std::memory_order_release);
        }
    }
    // the thread that claims an unasked answer reads and keeps it; one asking meanwhile reads
    // the file itself, as before any was kept
    std::uint8_t state = answer.state.load(std::memory_order_acquire);
    if (state == kAbsent || state == kText) return kept(state);
    // When the exchange fails it loads the current state into the variable, so the next line can
    // use an answer that another thread has just finished. If that thread is still reading, mine
    // stays false and this call reads without keeping.
    const bool mine = state == kUnasked && answer.state.compare_exchange_strong(state, kReading, std::memory_order_acquire);
    if (state == kAbsent || state == kText) return kept(state);
    auto keep = [&](std::uint8_t as) {
        // Only the claiming thread changes the state, and the release makes the text written
        // before it visible to whoever loads kText.
        if (mine) answer.state.store(as, std::memory_order_release);
    };
    try {
        kvdkt::CVR attribute = file_.GetVR(path[0]);
        if (!attribute.IsLoaded()) {
            keep(kAbsent);
            return false;
        }
        if (attribute.GetVRCode() == DK_VR_SQ) {
            // The place is chosen by the first tag alone, while the result here also depends on
            // the second, so a kept text could answer for the wrong column.
            keep(kUnasked);  // the items' answers are not kept
            if (path.size() < 2) {
                value.clear();
                return false;
            }
            // Items are numbered from 1, and the first one holding a value wins: with item 1 empty
            // and item 2 filled, the text comes from item 2.
            for (std::size_t i = 1; i <= attribute.GetNumberOfSQItems(); ++i) {
                kvdkt::CDICOMObject item(attribute.GetSQItemID(static_cast<int>(i)));
                kvdkt::CVR inner = item.GetVR(path[1]);
                if (inner.IsLoaded() && inner.GetNumberOfValues() > 0) {
                    value = Trim(TextOf(inner));
                    return true;
                }
            }
            return true;
        }
        // A first tag that is no sequence is answered directly, even if the path names a second
        // tag.
        value = Trim(TextOf(attribute));
        // Must be written before the state becomes kText, since readers copy it without a lock
        // from then on.
        if (mine) answer.value = value;
        keep(kText);
        return true;
    } catch (...) {
        // Without this the state would stay at kReading, and later calls for the tag would go to
        // the file each time until the next reset.
        keep(kUnasked);  // asked again, read again
        throw;
    }
}

}  // namespace korvia::studyindex
