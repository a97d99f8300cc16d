// The two-point graphics with a label: drawing style, the label's text, rectangle and movable
// offset, the label's font size, the end cross and the band hit test around a segment. The
// linear tools keep two end points, the rectangle-bound tools two opposite corners.
#pragma once

#include "korvia/viewer/tools/Graphic.h"

namespace korvia::viewer::tools {

class CMeasureTool : public InteractiveGraphic {
public:
    explicit CMeasureTool(GraphicHost* view, InteractiveGraphic* parent = nullptr)
        : InteractiveGraphic(parent), view(view) {}
    CMeasureTool(const CMeasureTool& other, bool keepIdentity);

    void CopyGeometry(InteractiveGraphic* other) override;
    virtual void SetStartPoint(POINT screen, int, int, bool notify) = 0;
    virtual void BeginAt(POINT screen, bool notify) = 0;
    virtual void SetEndPoint(POINT screen, int, int, bool notify) = 0;
    virtual void MoveHandle(POINT screen, int, int) = 0;
    virtual void MoveLabel(int x, int y, int previousX, int previousY);
    // The whole graphic dragged from one screen point to another.
    virtual void MoveBy(POINT to, int fromX, int fromY, bool noClamp) = 0;

    void SetStyle(int mode, int pen, int width, COLORREF line, COLORREF label, int size) {
        drawMode = mode, penStyle = pen, lineWidth = width, lineColour = line, labelColour = label, fontSize = size;
    }
    int GetLabelPointSize(CDC* dc, int mode) const;
    void DrawLabel(CDC* dc, int mode);
    void DrawEndMark(CDC* dc, int x, int y, const CDC::Pen& pen) const;
    bool PointInPolygon(int x, int y, int startX, int startY, int endX, int endY) const;
    void MoveLabelAndRedraw(int x, int y, int previousX, int previousY);
    FontSpec LabelFont(CDC* dc, int mode) const;

    int labelValid = 0;
    int labelMoved = 0;
    POINT labelOffset{}, labelScreenOffset{};
    std::string labelText;
    RECT labelRect{};
    POINT labelAnchor{};
    int drawMode = 2;
    int penStyle = 0;
    COLORREF lineColour = 0x0000A5FF, labelColour = 0x00808080;
    int fontSize = 10;
    int lineWidth = 1;
    GraphicHost* view;

protected:
    CDC::Pen MakePen(COLORREF colour, bool dotted) const { return {colour, lineWidth, dotted || penStyle == 1}; }
    int ShadowOffset() const { return std::max(1, lineWidth / 2); }
};

class LinearMeasureTool : public CMeasureTool {
public:
    using CMeasureTool::CMeasureTool;
    LinearMeasureTool(const LinearMeasureTool& other, bool keepIdentity);
    void CopyGeometry(InteractiveGraphic* other) override;

    POINT start{}, end{}, previousStart{}, previousEnd{}, startMark{}, endMark{}, previousStartMark{}, previousEndMark{};
    int activeHandle = 0;

protected:
    void SyncMarks() { startMark = start, endMark = end; }
    void RememberDrawn() {
        previousStart = start, previousEnd = end, previousStartMark = startMark, previousEndMark = endMark;
    }
};

// Keeps the same eight points; the first two are opposite corners.
class RectangleBoundMeasureTool : public LinearMeasureTool {
public:
    using LinearMeasureTool::LinearMeasureTool;
};

}  // namespace korvia::viewer::tools
