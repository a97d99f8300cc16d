// A measurement template: an implant outline drawn to scale, read from and written to its ".kvt"
// text file with a checksum of the text, with named attachment points, a rotation axis, an angle
// and two flips. The model geometry is as loaded; the placed geometry is the model turned and
// flipped about the axis. User-interface thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "korvia/viewer/DeviceContext.h"
#include "korvia/viewer/Geometry.h"

namespace korvia::viewer::templates {

class CTemplate;

struct CTemplateLineSegment {
    CDPoint p1, p2;
    int style = 0;  // 0 solid, 1 dash, 2 dot, 3 dash-dot, 4 dash-dot-dot; others solid
    int kind = 1;   // 1 the implant outline (the only kind placed on images), 2 preview only
    int emphasis = 0;
    int omitted = 0;
};

struct CTemplateAttachmentPoint {
    std::string name;
    CDPoint position;
    int attached = 0;
    std::vector<CTemplate*> links;  // not owned; never copied
    CTemplateAttachmentPoint() = default;
    CTemplateAttachmentPoint(const CTemplateAttachmentPoint& o) : name(o.name), position(o.position), attached(o.attached) {}
    CTemplateAttachmentPoint& operator=(const CTemplateAttachmentPoint& o) {
        name = o.name, position = o.position, attached = o.attached;
        return *this;
    }
};

struct PreviewColours {
    int penWidth = 1, shadow = 1, rasterOp = 13, showAxis = 0;
    int storedCheckSum = 0, computedCheckSum = 0;
    int normal[3] = {0, 180, 230}, emphasised[3] = {150, 255, 255}, kind2[3] = {0, 200, 0},
        kind2Emphasised[3] = {150, 255, 100}, shadowColour[3] = {0, 0, 0};
};

class CTemplate {
public:
    // The degree factor of the rotations (a little below pi / 180).
    static constexpr double kDegree = 0.017453292519888888;

    CTemplate();
    // A copy of `source` (none: the default), links not copied.
    explicit CTemplate(const CTemplate* source);
    CTemplate(const CTemplate& source) : CTemplate(&source) {}
    CTemplate& operator=(const CTemplate&) = delete;
    virtual ~CTemplate();

    virtual bool Load(const std::string& path);
    // Writes the placed geometry; ".kvt" is appended when missing. False when it cannot be created.
    virtual bool Save(const std::string& path);
    // The whole outline fitted into `r` (the selection dialog's preview).
    virtual void DrawPreview(CDC& dc, const RECT& r);

    void Reset();
    void UpdatePlacedGeometry();
    void TranslateAndScale(CDPoint c, double f);
    void CopyModelToPlaced();
    void FreeGeometry();
    bool AddAttachmentPoint(const std::string& name, double x, double y);
    int FindAttachmentPoint(const std::string& name) const;
    int CountAttachedPoints();
    int FindAttachedPointFrom(int start) const;
    // This template and every template joined to it, in visit order; `excluded` is skipped
    // (compared by identity).
    void CollectAttachedGroup(std::vector<CTemplate*>& list, const CTemplateAttachmentPoint* excluded);
    void Rotate(double degrees);
    void ToggleFlipHorizontal() { flipHorizontal = !flipHorizontal; }
    void ToggleFlipVertical() { flipVertical = !flipVertical; }
    // Bounding box of the model lines (all 0 without lines).
    void ModelBox(double& minX, double& minY, double& maxX, double& maxY) const;
    bool ChecksumsAgree() const { return drawing.storedCheckSum == drawing.computedCheckSum; }

    std::vector<std::unique_ptr<CTemplateLineSegment>> modelLines;
    std::vector<std::unique_ptr<CTemplateAttachmentPoint>> modelPoints;
    std::vector<std::unique_ptr<CTemplateLineSegment>> placedLines;
    std::vector<std::unique_ptr<CTemplateAttachmentPoint>> placedPoints;
    std::string filePath;
    double width = 0, height = 0;
    int flipVertical = 0, flipHorizontal = 0;
    double angle = 0;
    CDPoint axis;
    CDPoint fileOrigin;
    PreviewColours drawing;
    CTemplateAttachmentPoint* pivot = nullptr;
    int attachedPointCount = 0;
    std::string manufacturer, location, name, view, size, date, version;
    double scale = 0;
    int axisGiven = 0;

protected:
    // The point p turned about the axis by the angle and flipped.
    CDPoint Place(CDPoint p) const;
};

// The signed-byte sum of `text` as a file read in text mode: CR LF counts as one line feed.
int TemplateChecksum(const std::string& text);
// " %f" without trailing zeros and dot.
std::string FormatTemplateNumber(double v);

}  // namespace korvia::viewer::templates
