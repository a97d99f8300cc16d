// The header readers of an image: the identifying tags at construction, the pixel-module and
// geometry tags, and the attributes the model and the display read before they use an image.
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <utility>
#include <vector>

#include "korvia/sitebase/StringsConvHelper.h"
#include "korvia/viewer/AppValues.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/OverlayText.h"
#include "korvia/viewer/Overlay.h"

namespace korvia::viewer {

namespace {

// The group fills the upper 16 bits: Tag(0x0028, 0x0010) is 0x00280010.
constexpr std::uint32_t Tag(unsigned group, unsigned element) { return (group << 16) | element; }

// Empty items before or between separators are kept, so positions stay true: "\B" gives an empty
// item and "B". An empty text gives no items, and a trailing separator adds none.
std::vector<std::string> SplitValues(const std::string& text) {
    std::vector<std::string> values;
    std::string item;
    std::istringstream in(text);
    while (std::getline(in, item, '\\')) values.push_back(item);
    return values;
}

// The n-th backslash-separated number, or `missing`.
// A number held as an empty text is absent: the overlay leaves its line out rather than show 0.0.
bool BlankNumber(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

// Returns `missing` when there are too few values or the item does not start with a number. Each
// caller picks a value it can recognise or live with: DBL_MAX for positions, 0 for directions and
// spacing, NAN for GetTagDoublePair.
double Number(const std::vector<std::string>& values, std::size_t n, double missing) {
    if (n >= values.size()) return missing;
    const char* s = values[n].c_str();
    char* end = nullptr;
    double v = std::strtod(s, &end);
    return end == s ? missing : v;
}

// DICOM pads values to an even length with a blank or a zero byte; both are removed at the end,
// but only blanks at the front.
std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    return s.substr(i);
}

}  // namespace

// Reads from the header, not from the tag cache. On failure `out` keeps its old value, which is
// what lets the readers below leave a field alone when its tag is absent.
bool CImage::ReadText(std::uint32_t tag, std::string& out) const {
    if (!header_) return false;
    std::string value;
    if (header_->GetTagToString(tag, value) != DSX_HEADER_OK) return false;
    out = value;
    return true;
}

// An empty text removes the entry, so the cache never gains an empty one here. The result is false
// only when there was nothing to remove.
bool CImage::SetTagText(std::uint32_t tag, const std::string& text) {
    auto it = tagCache.find(tag);
    if (it == tagCache.end()) {
        if (text.empty()) return false;
        tagCache.emplace(tag, text);
        return true;
    }
    if (text.empty()) tagCache.erase(it);
    else it->second = text;
    return true;
}

// Runs from the constructor, before the stored object is loaded. Texts keep their previous value
// when a tag is absent, while integers fall back to 0. Each value found goes both to its field and
// to the tag cache the overlays use.
void CImage::ReadIdentifyingTags() {
    if (!header_) return;
    std::string v;
    auto text = [&](std::uint32_t tag, std::string& field) {
        if (!ReadText(tag, v)) return;
        field = v;
        SetTagText(tag, field);
    };
    auto integer = [&](std::uint32_t tag, int& field) {
        field = 0;
        if (!ReadText(tag, v)) return;
        field = std::atoi(v.c_str());
        SetTagText(tag, v);
    };
    // The character set tag is read only in LoadAttributes, which therefore decodes the series
    // description and protocol name a second time.
    auto converted = [&](std::uint32_t tag, std::string& field) {
        if (!ReadText(tag, v)) return;
        sitebase::CStringsConvHelper::ConvertToUnicode(v, characterSet1.c_str(), false);
        field = v;
        SetTagText(tag, field);
    };

    text(Tag(0x0008, 0x0008), imageType);
    text(Tag(0x0020, 0x000E), seriesInstanceUID);
    text(Tag(0x0008, 0x0018), sopInstanceUID);
    if (ReadText(Tag(0x0008, 0x0060), v)) {
        // Trimmed because modality is later compared exactly with "US", "CT", "NM" and "MG".
        modality = Trim(v);
        SetTagText(Tag(0x0008, 0x0060), modality);
    }
    // A key image gets this fixed title, and the header's series description is not read for it.
    if (!keyObjectImageId.empty()) seriesDescription = "KEY IMAGES";
    else converted(Tag(0x0008, 0x103E), seriesDescription);
    text(Tag(0x0018, 0x0015), bodyPartExamined);
    integer(Tag(0x0018, 0x0086), echoNumber);
    converted(Tag(0x0018, 0x1030), protocolName);
    text(Tag(0x0018, 0x5101), viewPosition);
    text(Tag(0x0018, 0x1210), convolutionKernel);
    text(Tag(0x0020, 0x0060), laterality);
    text(Tag(0x0020, 0x0062), imageLaterality);
    text(Tag(0x0020, 0x0011), seriesNumber);
    text(Tag(0x0020, 0x0013), instanceNumber);
    if (ReadText(Tag(0x0020, 0x0032), v)) {
        // A tag that is there but empty counts as no position, and imagePosition then keeps its
        // old value. In a position with fewer than three numbers, DBL_MAX marks the missing ones.
        positionPresent = v.empty() ? 0 : 1;
        if (positionPresent) {
            auto values = SplitValues(v);
            imagePosition = {Number(values, 0, DBL_MAX), Number(values, 1, DBL_MAX), Number(values, 2, DBL_MAX)};
        }
        SetTagText(Tag(0x0020, 0x0032), v);
    }
    if (ReadText(Tag(0x0020, 0x0037), v)) {
        auto values = SplitValues(v);
        // Six numbers: the first three give the direction along a row, the last three the
        // direction along a column. Missing ones become 0.
        rowDirection = {Number(values, 0, 0), Number(values, 1, 0), Number(values, 2, 0)};
        columnDirection = {Number(values, 3, 0), Number(values, 4, 0), Number(values, 5, 0)};
        SetTagText(Tag(0x0020, 0x0037), v);
    }
    integer(Tag(0x0028, 0x0010), rows);
    integer(Tag(0x0028, 0x0011), columns);
    text(Tag(0x0008, 0x0068), presentationIntentType);
    // The value sits inside a sequence item but is cached under its inner tag alone.
    if (header_->GetSequenceTagToString(Tag(0x0054, 0x0220), Tag(0x0008, 0x0104), v) == DSX_HEADER_OK) {
        viewCodeMeaning = v;
        SetTagText(Tag(0x0008, 0x0104), v);
    }
    integer(Tag(0x0028, 0x0008), numberOfFrames);
}

// Does its work once. Without a header the flag stays unset, so a later call tries again.
void CImage::ReadImageTags() {
    std::lock_guard<std::recursive_mutex> hold(attributesLock_);
    if (!header_ || imageTagsRead) return;
    // Uses the directions read at construction; only the flag is worked out here.
    obliquePlane = IsObliquePlane(rowDirection, columnDirection);
    std::string v;
    auto text = [&](std::uint32_t tag, std::string& field) {
        if (!ReadText(tag, v)) return false;
        field = v;
        SetTagText(tag, v);
        return true;
    };
    auto integer = [&](std::uint32_t tag, int& field) {
        field = 0;
        if (ReadText(tag, v)) {
            field = std::atoi(v.c_str());
            SetTagText(tag, v);
        }
    };
    // The field keeps the full number while the cache gets the shown form, so 1.234 is cached as
    // "1.2". A blank value leaves the field at 0 and caches nothing.
    auto decimal = [&](std::uint32_t tag, float& field) {
        field = 0;
        if (!ReadText(tag, v)) return;
        if (BlankNumber(v)) return;
        field = static_cast<float>(std::atof(v.c_str()));
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%-1.1f", field);
        SetTagText(tag, buffer);
    };

    text(Tag(0x0008, 0x0032), acquisitionTime);
    text(Tag(0x0008, 0x0033), contentTime);
    if (ReadText(Tag(0x0008, 0x1090), v)) {
        sitebase::CStringsConvHelper::ConvertToUnicode(v, characterSet1.c_str(), true);
        modelName = v;
        SetTagText(Tag(0x0008, 0x1090), v);
    }
    decimal(Tag(0x0018, 0x0050), sliceThickness);
    decimal(Tag(0x0018, 0x0088), spacingBetweenSlices);
    text(Tag(0x0020, 0x000D), studyInstanceUID);
    text(Tag(0x0020, 0x0052), frameOfReferenceUID);
    sliceLocation = 0;
    // The header's own text is kept beside the number, so the original digits are not lost in the
    // conversion to float.
    if (ReadText(Tag(0x0020, 0x1041), v) && !v.empty()) {
        sliceLocationText = v;
        sliceLocation = static_cast<float>(std::atof(v.c_str()));
        SetTagText(Tag(0x0020, 0x1041), v);
    }
    integer(Tag(0x0028, 0x0002), samplesPerPixel);
    text(Tag(0x0028, 0x0004), photometric);
    integer(Tag(0x0028, 0x0006), planarConfiguration);
    // With one sample per pixel there are no colour planes to arrange, so whatever the header says
    // is replaced by 0, in the field and in the cache. Both tags have to be read before this.
    if (photometric.find("MONOCHROME") != std::string::npos) {
        planarConfiguration = 0;
        SetTagText(Tag(0x0028, 0x0006), "0");
    }
    if (ReadText(Tag(0x0008, 0x0070), v)) {
        manufacturer = Trim(v);
        SetTagText(Tag(0x0008, 0x0070), manufacturer);
    }

    std::string imager, pixel;
    bool haveImager = text(Tag(0x0018, 0x1164), imager);
    bool havePixel = text(Tag(0x0028, 0x0030), pixel);
    // The spacing at the detector is preferred when it has a value; otherwise the pixel spacing is
    // used. The branch below reverses this for one manufacturer, and only when the header has both
    // tags.
    std::string spacing = !imager.empty() ? imager : pixel;
    if (haveImager && havePixel) {
        // This changes the member itself, so later searches in manufacturer see capitals when both
        // tags were present. The text cached above keeps its own case.
        for (char& c : manufacturer) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (manufacturer.find("FUJI") != std::string::npos) spacing = pixel;
    }
    auto values = SplitValues(spacing);
    // DICOM gives the distance between rows first, then the distance between columns. Zero stands
    // for an unknown spacing.
    rowSpacing = Number(values, 0, 0);
    columnSpacing = Number(values, 1, 0);

    if (ReadText(Tag(0x0028, 0x0034), v)) {
        SetTagText(Tag(0x0028, 0x0034), v);
        auto ratio = SplitValues(v);
        // The header gives vertical then horizontal, so "4\3" makes the ratio 1.33. If either is 0
        // or missing, the division is skipped and aspectRatio keeps its value.
        aspectVertical = ratio.size() > 0 ? static_cast<float>(std::atoi(ratio[0].c_str())) : 0;
        aspectHorizontal = ratio.size() > 1 ? static_cast<float>(std::atoi(ratio[1].c_str())) : 0;
        if (aspectVertical != 0 && aspectHorizontal != 0)
            aspectRatio = static_cast<double>(aspectVertical) / aspectHorizontal;
    }
    integer(Tag(0x0028, 0x0100), bitsAllocated);
    // LoadImage passes the addresses of bitsStored, highBit and pixelRepresentation to the
    // manager, so a load may change these values later.
    integer(Tag(0x0028, 0x0101), bitsStored);
    integer(Tag(0x0028, 0x0102), highBit);
    integer(Tag(0x0028, 0x0103), pixelRepresentation);
    lossyCompression = 0;
    if (ReadText(Tag(0x0028, 0x2110), v)) {
        // The header writes "00" or "01", so looking for a 1 is enough and padding does not
        // matter.
        lossyCompression = v.find('1') != std::string::npos ? 1 : 0;
        SetTagText(Tag(0x0028, 0x2110), v);
    }
    // Set last, still under the lock, so another caller waiting for the lock finds every field
    // filled.
    imageTagsRead = 1;
}

// The attributes the study model and the window/level read: the stored object is loaded first,
// then the patient and study texts, the character set and the acquisition and display numbers.
void CImage::LoadAttributes() {
    // ReadImageTags takes this same lock while it is held here, which works only because the mutex
    // is recursive.
    std::lock_guard<std::recursive_mutex> hold(attributesLock_);
    if (attributesLoaded) return;
    // Must come before Load below, which needs the study UID that ReadImageTags reads.
    if (!imageTagsRead) ReadImageTags();
    if (!header_) return;
    header_->Load(1, studyInstanceUID.c_str(), seriesInstanceUID.c_str(), sopInstanceUID.c_str());
    std::string v;
    // The character set comes first because the texts converted further down are decoded with it.
    if (ReadText(Tag(0x0008, 0x0005), v)) {
        SetTagText(Tag(0x0008, 0x0005), v);
        auto sets = SplitValues(v);
        // A leading separator means the first set is left empty: "\ISO 2022 IR 87" gives an empty
        // first set and "ISO 2022 IR 87" as the second.
        if (!v.empty() && v[0] == '\\') {
            characterSet1.clear();
            characterSet2 = sets.size() > 1 ? sets[1] : "";
        } else {
            characterSet1 = sets.empty() ? "" : sets[0];
            characterSet2 = sets.size() > 1 ? sets[1] : "";
        }
    }
    // the series texts were read at construction, before the stored object named its set; one
    // the program has given since (a derived series') stays
    for (auto [tag, field] : {std::pair{Tag(0x0008, 0x103E), &seriesDescription}, std::pair{Tag(0x0018, 0x1030), &protocolName}}) {
        if (characterSet1.empty() || !ReadText(tag, v)) continue;
        // Decoding a copy with no set repeats the reading at construction. If the field differs
        // from that, the program has replaced it and it stays. v keeps the raw text for the real
        // conversion that follows.
        std::string read = v;
        if (sitebase::CStringsConvHelper::ConvertToUnicode(read, "", false) != *field) continue;
        sitebase::CStringsConvHelper::ConvertToUnicode(v, characterSet1.c_str(), false);
        *field = v;
        SetTagText(tag, v);
    }
    // LoadFurtherAttributes uses the class to recognise mammography and ultrasound, so it has to
    // be known before that call.
    if (ReadText(Tag(0x0008, 0x0016), v)) {
        sopClassUID = v;
        SetTagText(Tag(0x0008, 0x0016), v);
    }
    auto plain = [&](std::uint32_t tag, std::string& field) {
        if (!ReadText(tag, v)) return;
        field = v;
        SetTagText(tag, v);
    };
    auto converted = [&](std::uint32_t tag, std::string& field) {
        if (!ReadText(tag, v)) return;
        sitebase::CStringsConvHelper::ConvertToUnicode(v, characterSet1.c_str(), true);
        field = v;
        SetTagText(tag, v);
    };
    // Caches the header's own digits, unlike the helper of the same name in LoadFurtherAttributes,
    // which caches one decimal.
    auto number = [&](std::uint32_t tag, float& field) {
        field = 0;
        if (!ReadText(tag, v)) return;
        field = static_cast<float>(std::atof(v.c_str()));
        SetTagText(tag, v);
    };
    ReadPatientName();
    plain(Tag(0x0010, 0x0020), patientID);
    plain(Tag(0x0010, 0x0030), patientsBirthDate);
    plain(Tag(0x0010, 0x0040), patientsSex);
    plain(Tag(0x0010, 0x1010), patientsAge);
    converted(Tag(0x0008, 0x1030), studyDescription);
    plain(Tag(0x0008, 0x0020), studyDate);
    plain(Tag(0x0008, 0x0030), studyTime);
    plain(Tag(0x0008, 0x0021), seriesDate);
    plain(Tag(0x0008, 0x0031), seriesTime);
    converted(Tag(0x0008, 0x0090), referringPhysiciansName);
    plain(Tag(0x0020, 0x0010), studyID);
    plain(Tag(0x0008, 0x0050), accessionNumber);
    plain(Tag(0x0018, 0x5100), patientPosition);
    converted(Tag(0x0008, 0x0080), institutionName);
    plain(Tag(0x0008, 0x1010), stationName);
    plain(Tag(0x0020, 0x0020), patientOrientation);
    plain(Tag(0x0008, 0x0023), contentDate);
    plain(Tag(0x0020, 0x0012), acquisitionNumber);
    plain(Tag(0x0008, 0x0022), acquisitionDate);
    converted(Tag(0x0020, 0x4000), imageComments);
    number(Tag(0x0018, 0x1120), gantryTilt);
    number(Tag(0x0018, 0x0060), kvp);
    number(Tag(0x0018, 0x0080), repetitionTime);
    number(Tag(0x0018, 0x0081), echoTime);
    number(Tag(0x0018, 0x0087), magneticFieldStrength);
    // Intercept and slope are not reset first, so without these tags the constructor's 0 and 1
    // remain.
    if (ReadText(Tag(0x0028, 0x1052), v)) {
        rescaleIntercept = static_cast<float>(std::atof(v.c_str()));
        SetTagText(Tag(0x0028, 0x1052), v);
    }
    if (ReadText(Tag(0x0028, 0x1053), v)) {
        rescaleSlope = static_cast<float>(std::atof(v.c_str()));
        SetTagText(Tag(0x0028, 0x1053), v);
    }
    if (ReadText(Tag(0x0028, 0x1051), v)) {
        // The tag may list several windows; the first is taken, so "400\1500" gives 400. The
        // header's value is stored apart from the current one, so it is still known after the
        // current one changes.
        headerWindowWidth = windowWidth = static_cast<float>(Number(SplitValues(v), 0, 0));
        SetTagText(Tag(0x0028, 0x1051), v);
    }
    if (ReadText(Tag(0x0028, 0x1050), v)) {
        headerWindowCentre = windowCentre = static_cast<float>(Number(SplitValues(v), 0, 0));
        SetTagText(Tag(0x0028, 0x1050), v);
    }
    if (ReadText(Tag(0x0020, 0x0100), v)) {
        temporalPosition = std::atoi(v.c_str());
        SetTagText(Tag(0x0020, 0x0100), v);
    }
    LoadFurtherAttributes();
    // Comes after the other readers because it skips tags that are already cached; run earlier, it
    // would put raw header text where they keep converted or rounded text.
    ReadLayoutTags();
    // Set at the end, so a call that stopped for lack of a header does not count as done.
    attributesLoaded = 1;
}

// A stored name may be ciphered behind a marker; the name shown never holds carets.
void CImage::ReadPatientName() {
    const std::uint32_t tag = Tag(0x0010, 0x0010);
    std::string v;
    if (!ReadText(tag, v)) return;
    bool hex = false, table = false;
    if (ParseCipherMarker(v, hex, table)) {
        StripCipherMarker(v);
        CEncryptInfo::Application().Decrypt(v, hex, table);
    }
    // Comes after the deciphering, since only the plain text can be decoded with the character
    // set.
    sitebase::CStringsConvHelper::ConvertToUnicode(v, characterSet1.c_str(), false);
    // The two branches differ only in what is cached: with language 1041 the name without carets,
    // otherwise the name with them. patientsName loses them either way.
    if (App().ViewerLanguageID == 1041) {
        sitebase::CStringsConvHelper::RemoveCaratCharacters(v);
        SetTagText(tag, v);
    } else {
        SetTagText(tag, v);
        sitebase::CStringsConvHelper::RemoveCaratCharacters(v);
    }
    patientsName = v;
}

// Any tag a text-overlay layout names is cached, so the layout can show it.
void CImage::ReadLayoutTags() {
    const OverlayLayouts* layouts = Display().overlayLayouts;
    if (!layouts || !header_) return;
    for (const std::string& text : layouts->ItemTagTexts()) {
        if (text.empty()) continue;
        // The cast back to unsigned restores tags whose group is 8000 or above, which HexTextToTag
        // returns as negative numbers.
        const auto tag = static_cast<std::uint32_t>(HexTextToTag(text));
        // An entry made by an earlier reader may be converted or rounded, so it is not replaced by
        // the raw text.
        if (HasTagText(tag)) continue;
        std::string v;
        if (ReadText(tag, v)) SetTagText(tag, v);
    }
}

// Gives both numbers or 0 for both: "0.5\0.25" gives 0.5 and 0.25, while "0.5" alone gives 0 and
// 0.
void CImage::GetTagDoublePair(std::uint32_t tag, double& first, double& second) const {
    first = second = 0.0;
    std::string v;
    if (!ReadText(tag, v) || v.empty()) return;
    auto values = SplitValues(v);
    // NAN marks a missing number because 0 may be a real value.
    double a = Number(values, 0, NAN), b = Number(values, 1, NAN);
    if (std::isnan(a) || std::isnan(b)) return;
    first = a;
    second = b;
}

}  // namespace korvia::viewer

namespace korvia::viewer {

// The rest of the attributes: texts and numbers the overlays show, shutters, ultrasound regions,
// manufacturer values, overlay planes and the patient's age.
void CImage::LoadFurtherAttributes() {
    // One text serves all the helpers below, and a failed ReadText leaves it holding the previous
    // tag's value. It may therefore be used only after a successful read.
    std::string v;
    auto plain = [&](std::uint32_t tag, std::string& field, bool cache = true) {
        if (!ReadText(tag, v)) return;
        field = v;
        if (cache) SetTagText(tag, v);
    };
    auto converted = [&](std::uint32_t tag, std::string& field) {
        if (!ReadText(tag, v)) return;
        sitebase::CStringsConvHelper::ConvertToUnicode(v, characterSet1.c_str(), true);
        field = v;
        SetTagText(tag, v);
    };
    // A blank value leaves the field at 0 and writes no cache entry, so the overlay can tell it
    // from a measured zero, which is cached as "0.0".
    auto number = [&](std::uint32_t tag, float& field) {
        field = 0;
        if (!ReadText(tag, v) || BlankNumber(v)) return;
        field = static_cast<float>(std::atof(v.c_str()));
        SetTagText(tag, FormatOneDecimal(field));
    };
    // Tags read into this text are wanted only for the cache. The text itself is overwritten by
    // each read and never used.
    std::string ignored;
    plain(Tag(0x0008, 0x2218), ignored);
    plain(Tag(0x0018, 0x0020), ignored);
    plain(Tag(0x0018, 0x1067), ignored);
    plain(Tag(0x0018, 0x1060), triggerTime);
    plain(Tag(0x0018, 0x1072), ignored);
    plain(Tag(0x0018, 0x1073), ignored);
    plain(Tag(0x0028, 0x0120), pixelPaddingValue);
    converted(Tag(0x0008, 0x1050), performingPhysicians);
    converted(Tag(0x0008, 0x1060), physiciansReading);
    plain(Tag(0x0008, 0x1048), physiciansOfRecord);
    converted(Tag(0x0008, 0x1070), operators);
    converted(Tag(0x0008, 0x1080), admitting);
    plain(Tag(0x0010, 0x4000), patientComments);
    plain(Tag(0x0018, 0x0010), contrastAgent);
    plain(Tag(0x0018, 0x1040), contrastRoute);
    plain(Tag(0x0018, 0x0022), scanOptions);
    plain(Tag(0x0018, 0x0070), countsAccumulated);
    plain(Tag(0x0018, 0x1242), actualFrameDuration);
    plain(Tag(0x0018, 0x1250), receiveCoilName);
    plain(Tag(0x0018, 0x1310), acquisitionMatrix);
    acquisitionMatrixPresent = acquisitionMatrix.empty() ? 0 : 1;
    echoTimeText.clear();
    // The echo time is kept here as the header writes it; LoadAttributes has already stored the
    // number and the cache entry.
    if (ReadText(Tag(0x0018, 0x0081), v)) echoTimeText = v;
    number(Tag(0x0018, 0x0088), spacingBetweenSlices);
    echoTrainLength = 0;
    if (ReadText(Tag(0x0018, 0x0091), v)) {
        echoTrainLength = std::atoi(v.c_str());
        SetTagText(Tag(0x0018, 0x0091), v);
    }
    number(Tag(0x0018, 0x1150), exposureTime);
    number(Tag(0x0018, 0x1152), exposure);
    number(Tag(0x0018, 0x1151), tubeCurrent);

    // Depends on modality and sopClassUID, both of which are read before this method is called.
    if (IsMammography()) {
        if (ReadText(Tag(0x0008, 0x0081), v)) {
            sitebase::CStringsConvHelper::ConvertToUnicode(v, characterSet1.c_str(), true);
            institutionAddress = v;
        }
        institutionAddress = Trim(institutionAddress);
        // An address of blanks only is empty after trimming, and SetTagText then removes the entry
        // instead of storing it.
        SetTagText(Tag(0x0008, 0x0081), institutionAddress);
    }
    if (ReadText(Tag(0x0002, 0x0010), v)) {
        SetTagText(Tag(0x0002, 0x0010), v);
        // UIDs are padded with a zero byte, which would defeat the exact comparisons below. The
        // three UIDs are implicit little endian, explicit little endian and explicit big endian,
        // which hold uncompressed pixels.
        const std::string ts = Trim(v);
        if (ts == "1.2.840.10008.1.2" || ts == "1.2.840.10008.1.2.1" || ts == "1.2.840.10008.1.2.2")
            uncompressedTransferSyntax = true;
    }
    if (ReadText(Tag(0x0018, 0x1600), v)) {
        SetTagText(Tag(0x0018, 0x1600), v);
        // A header may name several shapes, and their bits add up: "RECTANGULAR\CIRCULAR" gives 1
        // + 2 = 3.
        if (v.find("RECTANGULAR") != std::string::npos) shutterShapeBits |= 1;
        if (v.find("CIRCULAR") != std::string::npos) shutterShapeBits |= 2;
        if (v.find("POLYGONAL") != std::string::npos) shutterShapeBits |= 4;
    }
    auto integer = [&](std::uint32_t tag, int& field) {
        field = 0;
        if (!ReadText(tag, v)) return;
        field = std::atoi(v.c_str());
        SetTagText(tag, v);
    };
    // shutter: left, right, upper, lower edge, centre row, centre column, radius
    integer(Tag(0x0018, 0x1602), shutter[0]);
    integer(Tag(0x0018, 0x1604), shutter[1]);
    integer(Tag(0x0018, 0x1606), shutter[2]);
    integer(Tag(0x0018, 0x1608), shutter[3]);
    std::string centre;
    if (ReadText(Tag(0x0018, 0x1610), v)) {
        centre = v;
        SetTagText(Tag(0x0018, 0x1610), v);
    }
    // Row first, then column: "512\480" sets shutter[4] to 512 and shutter[5] to 480. Without the
    // tag the list is empty and both become 0.
    auto centreValues = SplitValues(centre);
    shutter[4] = static_cast<int>(Number(centreValues, 0, 0));
    shutter[5] = static_cast<int>(Number(centreValues, 1, 0));
    integer(Tag(0x0018, 0x1612), shutter[6]);
    if (modality == "NM") plain(Tag(0x0054, 0x0400), imageID);

    // Ultrasound: the first calibrated region in centimetres gives the spacing.
    if (modality == "US" || sopClassUID == "1.2.840.10008.5.1.4.1.1.6.1" || sopClassUID == "1.2.840.10008.5.1.4.1.1.3.1") {
        const DSXTag regions = Tag(0x0018, 0x6011);
        int item = 0;
        for (int status = header_->GetFirstSequenceItem(regions, &item); status == DSX_HEADER_OK;
             status = header_->GetNextSequenceItem(regions, &item)) {
            std::string format, dx, dy, ux, uy;
            // A region without a spatial format, or with format 0, is passed over and the search
            // goes on with the next one.
            if (header_->GetItemTagToString(item, Tag(0x0018, 0x6012), format) != DSX_HEADER_OK || std::atoi(format.c_str()) == 0)
                continue;
            // Both distances and both units are needed; if one is absent, the next region is
            // tried.
            if (header_->GetItemTagToString(item, Tag(0x0018, 0x602C), dx) != DSX_HEADER_OK ||
                header_->GetItemTagToString(item, Tag(0x0018, 0x602E), dy) != DSX_HEADER_OK ||
                header_->GetItemTagToString(item, Tag(0x0018, 0x6024), ux) != DSX_HEADER_OK ||
                header_->GetItemTagToString(item, Tag(0x0018, 0x6026), uy) != DSX_HEADER_OK)
                continue;
            if (std::atoi(ux.c_str()) == 3 && std::atoi(uy.c_str()) == 3) {
                // Unit 3 is centimetres, and the spacing is kept in millimetres: 0.05 becomes 0.5.
                // The vertical step separates rows, the horizontal one columns.
                rowSpacing = std::atof(dy.c_str()) * 10;
                columnSpacing = std::atof(dx.c_str()) * 10;
            }
            // The search ends at the first region with all four values, even if its unit is not
            // centimetres; the spacing from ReadImageTags then stays.
            break;
        }
    }

    gantryPeriod = tablePeriodSpeed = 0;
    if (modality == "CT") {
        // Reads a private element as text. If 256 bytes are too few, the header reports the size
        // needed and the read is repeated once. A failed read gives an empty text, which atof
        // turns into 0.
        auto privateValue = [&](unsigned short group, unsigned short element) {
            std::vector<char> buffer(256, 0);
            int size = 256;
            int status = header_->GetTagToBuffer(group, element, buffer.data(), &size);
            if (status == DSX_HEADER_BUFFER_TOO_SMALL && size > 0) {
                // The extra byte stays zero, so the text ends inside the buffer even when the
                // value fills the whole reported size.
                buffer.assign(static_cast<std::size_t>(size) + 1, 0);
                status = header_->GetTagToBuffer(group, element, buffer.data(), &size);
            }
            if (status != DSX_HEADER_OK) std::fill(buffer.begin(), buffer.end(), 0);
            return std::string(buffer.data(), strnlen(buffer.data(), buffer.size()));
        };
        if (modelName.find("LightSpeed") != std::string::npos) {
            gantryPeriod = static_cast<float>(std::atof(privateValue(0x0019, 0x1027).c_str()));
            tablePeriodSpeed = static_cast<float>(std::atof(privateValue(0x0019, 0x1023).c_str()));
        }
        if (manufacturer.find("GE") != std::string::npos) private00191024 = privateValue(0x0019, 0x1024);
        // This ratio is read only for an exact model name, whereas the two values above need just
        // a part of it.
        if (modelName == "LightSpeed GX/i" && header_->GetTagToString(0x0043, 0x1027, v) == DSX_HEADER_OK) {
            scanPitchRatio = v;
            SetTagText(Tag(0x0043, 0x1027), v);
        }
    }

    // The planes are loaded once; an overlay that is already there is left as it is.
    if (!overlay_) {
        overlay_ = std::make_unique<COverlay>();
        overlay_->Load(header_);
    }

    // The header's own age takes precedence. Otherwise it is counted from birth to the study date:
    // 19800510 to 20240509 is 527 whole months, so "043Y". Only the field is set; the tag cache
    // gets no computed age.
    if (patientsAge.empty() && !patientsBirthDate.empty() && !studyDate.empty() && !acquisitionDate.empty()) {
        std::string age;
        int unit = 0;
        if (ComputeAgeString(patientsBirthDate, studyDate, age, unit)) patientsAge = age;
    }
}

}  // namespace korvia::viewer
