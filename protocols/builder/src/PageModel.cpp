/*
 * Copies, compares, resets and describes the page model that the wizard edits: a group holds
 * screens, a screen holds display sets, and a display set holds filter operations and one
 * presentation intent. Copying runs down that tree through the Assign methods, each of which
 * empties its own list before refilling it. The summary methods turn settings into short display
 * text, and a stored description takes precedence there except for a default intent.
 * DropDisabledValues and IsDefault prepare an intent for writing: the first strips values that are
 * switched off, the second tells whether anything is left to store.
 */
#include "korvia/protocols/builder/PageModel.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

namespace korvia::protocols::NsHPWizardPG {

unsigned nextItemId = 0;

namespace {

// Attribute to value of the selected operations with a value, the first per attribute.
std::map<std::string, std::string> ValuedOperations(const std::list<FilterOperation>& operations) {
    // The map is sorted by attribute, not by list position, so callers look up by name and must
    // bring their own order.
    std::map<std::string, std::string> found;
    for (const FilterOperation& op : operations)
        if (op.selected && !op.value.empty()) found.emplace(op.attribute, op.value);
    return found;
}

// Each summary part brings its own ", " prefix, so the first part leaves one at the front: ",
// Series 3, L" becomes "Series 3, L".
std::string WithoutLeadingComma(std::string text) {
    if (text.rfind(", ", 0) == 0) text.erase(0, 2);
    return text;
}

}  // namespace

// atof reads the leading number, so "1", "1.0" and "1.00" all count as unit zoom. A word such as
// "PIXEL_FOR_PIXEL" reads as 0 and does not.
bool IsUnitZoom(const std::string& zoom) { return zoom.empty() || std::atof(zoom.c_str()) == 1.0; }

// A field added to the type has to be added here too, or copied filter lists lose it.
void FilterOperation::Assign(const FilterOperation& o) {
    selected = o.selected;
    category = o.category;
    attribute = o.attribute;
    operatorName = o.operatorName;
    value = o.value;
    separator = o.separator;
    valueNumber = o.valueNumber;
}

void FilterOperations::Assign(const FilterOperations& o) {
    // Without this check, clear() below would empty the source before the loop reads it.
    if (&o == this) return;
    number = o.number;
    description = o.description;
    operations.clear();
    for (const FilterOperation& op : o.operations) operations.emplace_back().Assign(op);
}

void FilterOperations::Clear() {
    number = 0;
    operations.clear();
}

// Stricter than ValuedOperations, which accepts an operation without an operator.
bool FilterOperations::HasCompleteOperation() const {
    for (const FilterOperation& op : operations)
        if (op.selected && !op.operatorName.empty() && !op.value.empty()) return true;
    return false;
}

// One-way test: {Laterality=L, SeriesNumber=3} covers {Laterality=L}, but not the reverse.
// Operators are not compared, and an other side without selected, valued operations is covered by
// anything.
bool FilterOperations::Covers(const FilterOperations& other) const {
    const std::map<std::string, std::string> mine = ValuedOperations(operations);
    for (const FilterOperation& op : other.operations) {
        if (!op.selected || op.value.empty()) continue;
        auto it = mine.find(op.attribute);
        if (it == mine.end() || it->second != op.value) return false;
    }
    return true;
}

std::string FilterOperations::GetSummaryText() const {
    if (!description.empty()) return description;
    const std::map<std::string, std::string> valued = ValuedOperations(operations);
    if (valued.empty()) return "Empty Filter Operation";
    // The table fixes the order and wording of the parts, whatever the order of the list.
    // SeriesNumber 3 with Laterality L gives ", Series 3, L". Attributes outside the table add
    // nothing to the text.
    static const std::pair<const char*, const char*> kShown[] = {
        {"StudyDescription", ", "},        {"SeriesDescription", ", "},  {"SeriesNumber", ", Series "},
        {"BodyPartExamined", ", "},        {"Laterality", ", "},         {"ImageLaterality", ", "},
        {"EchoNumber", ", Echo "},         {"ImageNumber", ", Image "},  {"ImageType", ", Type "},
        {"ViewPosition", ", Position "},   {"ViewCodeSequenceCodeMeaning", ", View "},
        {"PresentationIntentType", ", "},  {"ProtocolName", ", Protocol "}, {"ConvolutionKernel", ", Kernel "},
    };
    std::string text;
    for (const auto& [attribute, prefix] : kShown)
        if (auto it = valued.find(attribute); it != valued.end()) text += prefix + it->second;
    return WithoutLeadingComma(text);
}

// Copies settings, number and description but not id and type, so the target keeps its identity.
// CopyAll is the variant that takes those over as well.
void PresentationIntent::Assign(const PresentationIntent& o) {
    number = o.number;
    description = o.description;
    showPatientDemographics = o.showPatientDemographics;
    showAcquisitionTechniques = o.showAcquisitionTechniques;
    flipHorizontal = o.flipHorizontal;
    windowWidth = o.windowWidth;
    windowCenter = o.windowCenter;
    rotation = o.rotation;
    zoom = o.zoom;
    panHorizontal = o.panHorizontal;
    panVertical = o.panVertical;
    shutter = o.shutter;
    invert = o.invert;
    imageBoxDimensions.Assign(o.imageBoxDimensions);
    patientOrientation.Assign(o.patientOrientation);
    zoomEnabled = o.zoomEnabled;
    windowEnabled = o.windowEnabled;
    orientationEnabled = o.orientationEnabled;
    captured = o.captured;
    hasLut = o.hasLut;
    lutName = o.lutName;
    isDataLut = o.isDataLut;
}

void PresentationIntent::CopyAll(const PresentationIntent& o) {
    Assign(o);
    id = o.id;
    type = o.type;
    imageBoxDimensions.id = o.imageBoxDimensions.id;
    imageBoxDimensions.type = o.imageBoxDimensions.type;
    patientOrientation.id = o.patientOrientation.id;
    patientOrientation.type = o.patientOrientation.type;
}

// Going through Assign keeps this object's id and type while every copied setting returns to its
// initial value.
void PresentationIntent::ResetToDefault() {
    Assign(PresentationIntent());
    number = 0;
}

// Ignores number, description, id and type. Strings are compared as written, so zoom "1" and "1.0"
// differ here although IsUnitZoom accepts both.
bool PresentationIntent::HasSameSettings(const PresentationIntent& o) const {
    return windowWidth == o.windowWidth && windowCenter == o.windowCenter &&
           showPatientDemographics == o.showPatientDemographics &&
           showAcquisitionTechniques == o.showAcquisitionTechniques && flipHorizontal == o.flipHorizontal &&
           rotation == o.rotation && zoom == o.zoom && panHorizontal == o.panHorizontal &&
           panVertical == o.panVertical && shutter == o.shutter && invert == o.invert &&
           imageBoxDimensions == o.imageBoxDimensions && patientOrientation == o.patientOrientation &&
           zoomEnabled == o.zoomEnabled && windowEnabled == o.windowEnabled &&
           orientationEnabled == o.orientationEnabled && captured == o.captured && hasLut == o.hasLut &&
           lutName == o.lutName && isDataLut == o.isDataLut;
}

// Clears values whose enabling flag is off, but only in a captured intent; others pass through
// untouched. CreatePresentationIntent runs this on a copy before it asks IsDefault.
void PresentationIntent::DropDisabledValues() {
    if (!captured) return;
    if (!windowEnabled) windowWidth.clear(), windowCenter.clear();
    // PIXEL_FOR_PIXEL is a mode and not a factor, so it survives even with zoom switched off.
    if (!zoomEnabled && zoom != "PIXEL_FOR_PIXEL") zoom.clear();
    // A factor of 1 is dropped even when zoom is enabled, since an empty zoom means the same and
    // is not written.
    if (!zoom.empty() && std::atof(zoom.c_str()) == 1.0) zoom.clear();
    if (!orientationEnabled) {
        flipHorizontal = false;
        rotation.clear();
        patientOrientation.rightEdge.clear();
        patientOrientation.bottomEdge.clear();
    }
}

// A window counts only when both width and center are set, so a lone width is still default while
// windowEnabled is off.
bool PresentationIntent::IsDefault() const {
    // The zoom is stored as a factor: 1 (in any spelling) leaves the image as it is.
    return !(!windowWidth.empty() && !windowCenter.empty()) && showPatientDemographics &&
           showAcquisitionTechniques && !flipHorizontal && (rotation.empty() || rotation == "0") &&
           IsUnitZoom(zoom) && !shutter && !invert && imageBoxDimensions.rows == 1 &&
           imageBoxDimensions.columns == 1 && patientOrientation.rightEdge.empty() &&
           patientOrientation.bottomEdge.empty() && !hasLut && !windowEnabled;
}

std::string PresentationIntent::GetSummaryText() const {
    // Tested before the description, so a default intent reads "Default" even if it has a
    // description.
    if (IsDefault()) return "Default";
    if (!description.empty()) return description;
    std::string text;
    if (windowEnabled) {
        // Width 400 and center 40 give "W/L 400/40"; with both empty, a fixed phrase stands in for
        // the numbers.
        if (windowWidth.empty() && windowCenter.empty()) {
            text += ", Use Custom Window Level";
        } else {
            text += ", W/L ";
            if (!windowWidth.empty()) text += windowWidth;
            if (!windowCenter.empty()) text += "/" + windowCenter;
        }
    }
    if (hasLut) text += lutName.empty() ? std::string(", Use Name LUT") : ", " + lutName;
    if (!showPatientDemographics) text += ", Overlay Off";
    if (flipHorizontal) text += ", Flip L/R";
    if (!rotation.empty() && rotation != "0") text += ", Rotate " + rotation;
    if (!IsUnitZoom(zoom)) text += ", Zoom " + zoom;
    if (shutter) text += ", Shutter On";
    if (invert) text += ", Invert On";
    if (imageBoxDimensions.rows != 1 || imageBoxDimensions.columns != 1) {
        // Two ints of at most 11 characters each, " x " and the terminator need 26 bytes, so the
        // text fits.
        char box[48];
        std::snprintf(box, sizeof box, "%d x %d", static_cast<int>(imageBoxDimensions.rows),
                      static_cast<int>(imageBoxDimensions.columns));
        text += std::string(", ") + box;
    }
    if (!patientOrientation.bottomEdge.empty()) text += ", BottomEdge " + patientOrientation.bottomEdge;
    if (!patientOrientation.rightEdge.empty()) text += ", RightEdge " + patientOrientation.rightEdge;
    return WithoutLeadingComma(text);
}

// With withFilters false the copy ends up with no filter operations, since the old ones are
// cleared in either case. The intent is copied with its id and type.
void DisplaySet::Assign(const DisplaySet& o, bool withFilters) {
    if (&o == this) return;
    imageSetNumber = o.imageSetNumber;
    kind = o.kind;
    description = o.description;
    matchingImages = o.matchingImages;
    presentationIntent.CopyAll(o.presentationIntent);
    filterOperations.operations.clear();
    if (withFilters) filterOperations.Assign(o.filterOperations);
}

// Falls back to the first complete operation in list order, for example "Laterality: L", and to an
// empty string when there is none.
std::string DisplaySet::GetSummaryText() const {
    if (!description.empty()) return description;
    for (const FilterOperation& op : filterOperations.operations)
        if (op.selected && !op.operatorName.empty() && !op.value.empty()) return op.attribute + ": " + op.value;
    return {};
}

// A shallow copy takes only the grid size and leaves the screen without display sets.
void Screen::Assign(const Screen& o, bool deep) {
    if (&o == this) return;
    rows = o.rows;
    columns = o.columns;
    displaySets.clear();
    if (deep)
        for (const DisplaySet& d : o.displaySets) displaySets.emplace_back().Assign(d, true);
}

// The deep flag decides only whether screens are copied; once they are, their display sets and
// filters come along.
void PresentationGroup::Assign(const PresentationGroup& o, bool deep) {
    if (&o == this) return;
    description = o.description;
    isResidual = o.isResidual;
    screens.clear();
    if (deep)
        for (const Screen& s : o.screens) screens.emplace_back().Assign(s, true);
}

// One-way change: nothing here turns a residual group back. Image set number, matching images and
// intent of each display set are kept, and a group that is already residual is left as it is.
void PresentationGroup::MakeResidual() {
    if (isResidual) return;
    isResidual = true;
    for (Screen& s : screens)
        for (DisplaySet& d : s.displaySets) {
            d.filterOperations.operations.clear();
            d.kind = kResidual;
            d.description = "Residual";
        }
}

}  // namespace korvia::protocols::NsHPWizardPG
