// The builder's in-memory model of a protocol's layouts: presentation groups, their screens,
// display sets, presentation intents and filter operations, as plain records that mirror the
// protocol document, with the copy, compare, default and summary operations the pages and editors
// use. Every record takes an id from one counter shared by all records. User-interface thread only.
#pragma once

#include <list>
#include <string>

namespace korvia::protocols::NsHPWizardPG {

enum LevelType : int {
    kFilterOperation = 1,
    kFilterOperations = 2,
    kImageBoxDimensions = 3,
    kDisplaySetPatientOrientation = 4,
    kPresentationIntent = 5,
    kDisplaySet = 6,
    kScreen = 7,
    kPresentationGroup = 8,
};

enum DisplaySetKind : int { kBlank = 0, kResidual = 1, kNormal = 2 };

// The counter every record's id comes from; the first record gets 1. Never reset.
extern unsigned nextItemId;

// The common header. Copy-construction copies the id; the Assign operations keep the target's.
struct Record {
    unsigned id;
    LevelType type;

protected:
    explicit Record(LevelType kind) : id(++nextItemId), type(kind) {}
};

struct FilterOperation : Record {
    FilterOperation() : Record(kFilterOperation) {}
    void Assign(const FilterOperation& other);

    bool selected = true;  // only selected operations are written
    std::string category;
    std::string attribute;
    std::string operatorName;
    std::string value;
    std::string separator;
    int valueNumber = 0;
};

struct FilterOperations : Record {
    FilterOperations() : Record(kFilterOperations) {}
    // Number, description, and copies of the operations (fresh ids).
    void Assign(const FilterOperations& other);
    void Clear();  // number 0 and no operations; the description stays
    bool HasCompleteOperation() const;
    bool Covers(const FilterOperations& other) const;
    std::string GetSummaryText() const;

    std::list<FilterOperation> operations;
    int number = 0;
    std::string description;
};

struct ImageBoxDimensions : Record {
    ImageBoxDimensions() : Record(kImageBoxDimensions) {}
    void Assign(const ImageBoxDimensions& o) { rows = o.rows, columns = o.columns; }
    bool operator==(const ImageBoxDimensions& o) const { return rows == o.rows && columns == o.columns; }

    unsigned rows = 1;
    unsigned columns = 1;
};

struct DisplaySetPatientOrientation : Record {
    DisplaySetPatientOrientation() : Record(kDisplaySetPatientOrientation) {}
    void Assign(const DisplaySetPatientOrientation& o) { rightEdge = o.rightEdge, bottomEdge = o.bottomEdge; }
    bool operator==(const DisplaySetPatientOrientation& o) const {
        return rightEdge == o.rightEdge && bottomEdge == o.bottomEdge;
    }

    std::string rightEdge;
    std::string bottomEdge;
};

struct PresentationIntent : Record {
    PresentationIntent() : Record(kPresentationIntent) {}
    // Every field but id and type (the sub-records keep theirs too).
    void Assign(const PresentationIntent& other);
    // Every field, ids and types included.
    void CopyAll(const PresentationIntent& other);
    void ResetToDefault();
    bool HasSameSettings(const PresentationIntent& other) const;
    // Only for a captured intent: what the enable flags leave out, and a zoom of 1.
    void DropDisabledValues();
    bool IsDefault() const;
    std::string GetSummaryText() const;

    int number = 0;
    std::string description;
    bool showPatientDemographics = true;
    bool showAcquisitionTechniques = true;
    bool flipHorizontal = false;
    std::string windowWidth, windowCenter;
    std::string rotation, zoom;  // the zoom: "PIXEL_FOR_PIXEL" or a factor ("1.00")
    std::string panHorizontal, panVertical;
    bool shutter = false;
    bool invert = false;
    std::string lutName;
    bool isDataLut = false;
    bool hasLut = false;
    ImageBoxDimensions imageBoxDimensions;
    DisplaySetPatientOrientation patientOrientation;
    bool zoomEnabled = false;
    bool windowEnabled = false;
    bool orientationEnabled = false;
    bool captured = false;
};

// A zoom that leaves the image as it is: none, or a factor of 1 ("1", "1.00").
bool IsUnitZoom(const std::string& zoom);

struct DisplaySet : Record {
    DisplaySet() : Record(kDisplaySet) {}
    void Assign(const DisplaySet& other, bool withFilters);
    std::string GetSummaryText() const;

    int imageSetNumber = 0;
    DisplaySetKind kind = kBlank;
    std::string description = "Blank";
    std::string matchingImages;  // the markup of the matching images' children
    PresentationIntent presentationIntent;
    FilterOperations filterOperations;
};

struct Screen : Record {
    Screen() : Record(kScreen) {}
    void Assign(const Screen& other, bool deep);

    unsigned rows = 1;
    unsigned columns = 1;
    std::list<DisplaySet> displaySets;  // row by row
};

struct PresentationGroup : Record {
    PresentationGroup() : Record(kPresentationGroup) {}
    void Assign(const PresentationGroup& other, bool deep);
    void MakeResidual();

    std::string description;
    bool isResidual = false;
    std::list<Screen> screens;
};

}  // namespace korvia::protocols::NsHPWizardPG
