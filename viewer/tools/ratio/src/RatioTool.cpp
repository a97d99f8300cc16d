/*
 * Keeps three lines and a label on an image in step with a measured ratio. SetState(3) must come
 * first: it binds the plug-in entry and adds the graphics, after which Run sends the pixels out,
 * scales the answer to image pixels, places the lines and measures them again. From then on the
 * lines are the source: a change to one passes through OnLineChanged into data_ and on to the
 * label text. saved_ holds the last plug-in result, for RestoreResult. The image's lists own the
 * graphics, so the tool tests with Alive before it touches one.
 */
#include "korvia/viewer/ratio/RatioTool.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "korvia/viewer/Image.h"

namespace korvia::viewer::CTR {

namespace {

using tools::GraphicCommandRef;
using tools::InteractiveGraphic;

constexpr COLORREF kGreen = 0x0000FF00, kGrey = 0x00808080;

// The defaults are read once, by the first tool.
const std::array<blas::line2d, 4>& DefaultLines() {
    static const std::array<blas::line2d, 4> lines = ReadDefaultLines(GetDefaultLinesText());
    return lines;
}

// Current, previous and mark positions all take the same points, so none of them still holds a
// place from before.
void PlaceLine(tools::CLineTool& line, POINT a, POINT b) {
    line.start = line.previousStart = line.startMark = line.previousStartMark = a;
    line.end = line.previousEnd = line.endMark = line.previousEndMark = b;
    line.labelValid = 0;
    line.ComputeLengthLabel();
}

// The format comes from the texts and must take exactly one double. With "%4.2lf" a ratio of
// 0.4567 reads 0.46; a result longer than 255 characters is cut.
std::string RatioText(double ratio) {
    char text[256];
    std::snprintf(text, sizeof text, GetRatioFormat().c_str(), ratio);
    return text;
}

}  // namespace

CTool::CTool(tools::GraphicHost* view, tools::ImageGraphics& graphics, CImage& image)
    : CCompositeGraphicTool(view), graphics_(&graphics), target_(&image) {
    using Command = tools::KVUtil::CCommand1<InteractiveGraphic*, CTool>;
    // One command of each kind serves all the children. The tool keeps the references because
    // Detach must name the same objects to remove them.
    onSelection_ = GraphicCommandRef(new Command(this, &CTool::OnSelectionChanged));
    onHighlight_ = GraphicCommandRef(new Command(this, &CTool::OnHighlightChanged));
    onLine_ = GraphicCommandRef(new Command(this, &CTool::OnLineChanged));
    canLink = false;
    copyable = false;
    (void)DefaultLines();
    SetTransformFrom(image);
}

CTool::~CTool() {
    // The commands point to this tool and the lists outlive it, so the children have to go before
    // the members do.
    Detach();
    operation_.reset();
}

void CTool::SetState(int state) {
    // The operation is part of the test because state_ is set before binding: when COperation
    // throws, a second SetState(3) tries again instead of returning here.
    if (operation_ && state == state_) return;
    state_ = state;
    if (state == 0) {
        operation_.reset();
        Detach();
        ready_ = false;
    } else if (state == 3) {
        // Without the entry the tool stays without children: a later run finds nothing to place.
        operation_ = std::make_unique<COperation>();
        if (!HasChildren()) BuildChildren();
        // Held back until all children exist, so that events raised while they are built measure
        // nothing.
        ready_ = true;
    }
}

void CTool::BuildChildren() {
    for (tools::CLineTool*& slot : lines_) {
        auto line = std::make_unique<tools::CLineTool>(view, this);
        line->SetStyle(2, 0, 1, kGreen, kGrey, 10);
        line->AddListener(tools::kEventSelection, onSelection_);
        line->AddListener(tools::kEventHighlight, onHighlight_);
        for (int event : {tools::kEventStart, tools::kEventEnd, tools::kEventMoved}) line->AddListener(event, onLine_);
        line->SetPermissions(canSelect, canHighlight, canLink, copyable);
        line->SetTransformFrom(*target_);
        line->SetVisible(true);
        // The list becomes the owner and the slot merely refers to the line, which may leave the
        // list without the tool's doing.
        slot = static_cast<tools::CLineTool*>(graphics_->Add(std::move(line)));
    }
    auto label = std::make_unique<tools::CImageAnnotation>(view, this);
    label->SetStyle(kGreen, 0, 0, 10);
    label->AddListener(tools::kEventSelection, onSelection_);
    label->AddListener(tools::kEventHighlight, onHighlight_);
    label->SetPermissions(canSelect, canHighlight, canLink, copyable);
    label->SetTransformFrom(*target_);
    label->SetVisible(true);
    label_ = static_cast<tools::CImageAnnotation*>(graphics_->Add(std::move(label)));
}

void CTool::Detach() {
    for (tools::CLineTool*& line : lines_) {
        // A line that is no longer in the list is not touched; only its pointer is cleared.
        if (Alive(line)) {
            for (int event : {tools::kEventSelection, tools::kEventHighlight, tools::kEventStart, tools::kEventEnd,
                              tools::kEventMoved})
                line->RemoveListener(event, event == tools::kEventSelection   ? onSelection_.get()
                                            : event == tools::kEventHighlight ? onHighlight_.get()
                                                                              : onLine_.get());
            graphics_->Take(line);
        }
        line = nullptr;
    }
    if (Alive(label_)) {
        label_->RemoveListener(tools::kEventSelection, onSelection_.get());
        label_->RemoveListener(tools::kEventHighlight, onHighlight_.get());
        graphics_->Take(label_);
    }
    label_ = nullptr;
}

CTRImage CTool::ReadImageParameters() const {
    CTRImage r;
    r.nx = target_->columns;
    r.ny = target_->rows;
    r.pixelType = target_->pixelRepresentation > 0 ? 1 : 0;
    // Any other photometric interpretation leaves the record's default of 0.
    if (target_->photometric == "MONOCHROME1") r.photoInterpretation = 0;
    else if (target_->photometric == "MONOCHROME2") r.photoInterpretation = 1;
    r.pixelSpacing = target_->rowSpacing;
    // The pixels stay the image's own and are passed as 16-bit samples, the width IsImageSuitable
    // asks for. Run refuses a null pointer.
    r.pixelData = reinterpret_cast<const std::uint16_t*>(CImage::GetPixelData(target_));
    r.reserved = 0;
    return r;
}

void CTool::ScaleToPixels(IData& data) const {
    // Millimetres to pixels; a missing column spacing is taken as square pixels.
    const double column = target_->columnSpacing > 0 ? target_->columnSpacing : target_->rowSpacing;
    const double row = target_->rowSpacing;
    // With 0.2 mm spacing both ways, the point (60, 40) in millimetres becomes pixel (300, 200).
    for (blas::line2d& l : data.lines) {
        l.x1 /= column, l.x2 /= column;
        l.y1 /= row, l.y2 /= row;
    }
}

// The saved result gets the axes too, since RestoreResult puts a copy of it to use.
void CTool::UpdateAxes() {
    // The lines are kept in image pixels, so the widths are taken along the image's rows however
    // the tile turns the image.
    for (IData* d : {data_.get(), saved_.get()})
        if (d) d->SetAxes({1.0, 0.0}, {0.0, 1.0});
}

void CTool::Run() {
    if (!operation_ || !HasChildren()) throw parameter_error();
    const CTRImage record = ReadImageParameters();
    if (!record.pixelData) throw parameter_error();
    std::unique_ptr<IData> result = operation_->Execute(record);
    // Scaled before it is copied, so saved_ is in pixels and RestoreResult must not scale again.
    // An exception from Execute leaves both the current and the saved data as they were.
    ScaleToPixels(*result);
    saved_ = result->Clone();
    data_ = std::move(result);
    UpdateAxes();
    if (data_->stale) {
        data_->ratio = data_->ComputeRatio();
        data_->detectionLevel = data_->ComputeDetectionLevel();
        data_->stale = false;
    }
    // Taken now because DataFromLines replaces the level by CData's 0.0. NaN needs its own test,
    // as it compares false with any threshold.
    const double level = data_->detectionLevel;
    const bool warnUser = level > GetDetectionThreshold() || std::isnan(level);
    LinesFromData();
    // The ratio is measured again from the placed lines, so the label agrees with the whole-pixel
    // ends on screen and not with the plug-in's own figure. A line that has shrunk to no width
    // throws here, and the caller is left to reset the lines.
    DataFromLines();
    UpdateLabelText();
    PlaceLabel();
    SetSelected(true, false);
    SetHighlighted(false, false);
    if (view) view->RedrawNow();
    // Comes last, so the lines and the label are already drawn when the warning appears.
    if (warnUser && warn) warn(GetDetectionExceededText());
}

void CTool::LinesFromData() {
    if (state_ != 3 || !data_) return;
    for (std::size_t i = 0; i < lines_.size() && i < data_->lines.size(); ++i) {
        if (!Alive(lines_[i])) continue;
        const blas::line2d& l = data_->lines[i];
        // The fraction is dropped, not rounded: 300.9 becomes 300.
        POINT a{static_cast<int>(l.x1), static_cast<int>(l.y1)}, b{static_cast<int>(l.x2), static_cast<int>(l.y2)};
        // The first line begins at the plug-in's end point (the midline).
        if (i == 0) std::swap(a, b);
        PlaceLine(*lines_[i], lines_[i]->ClampToImage(a), lines_[i]->ClampToImage(b));
    }
}

void CTool::DataFromLines() {
    if (!data_) return;
    // A line that has left the list keeps its last coordinates here. An entry newly added by
    // resize has no length, and compute_ratio refuses it.
    data_->lines.resize(lines_.size());
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (!Alive(lines_[i])) continue;
        const tools::CLineTool& line = *lines_[i];
        data_->lines[i] = {double(line.start.x), double(line.start.y), double(line.end.x), double(line.end.y)};
    }
    data_->stale = true;
    data_->ratio = data_->ComputeRatio();  // compute_error leaves the data stale with its old ratio
    data_->detectionLevel = data_->ComputeDetectionLevel();
    data_->stale = false;
}

void CTool::UpdateLabelText() {
    if (!data_ || !Alive(label_)) return;
    // Still stale after a failed measurement, so it is tried again here and may throw before the
    // text changes.
    if (data_->stale) {
        data_->ratio = data_->ComputeRatio();
        data_->detectionLevel = data_->ComputeDetectionLevel();
        data_->stale = false;
    }
    const double r = data_->ratio;
    // A NaN ratio fails both comparisons and shows the error text, as does a value outside 0.05 to
    // 0.95.
    label_->text = r >= GetRatioLowerBound() && r <= GetRatioUpperBound() ? RatioText(r) : GetRatioErrorText();
}

void CTool::PlaceLabel() {
    if (state_ != 3 || !Alive(label_) || !Alive(lines_[2])) return;
    const tools::CLineTool& thorax = *lines_[2];
    const int x1 = thorax.start.x, y1 = thorax.start.y, x2 = thorax.end.x, y2 = thorax.end.y;
    // Midway between the thorax line's ends and level with the one of larger y: (100,700) and
    // (900,720) give (500,720).
    const POINT anchor{std::min(x1, x2) + std::abs(x1 - x2) / 2, std::max(y1, y2)};
    label_->position = anchor;
    label_->SetTransformFrom(*target_);
    int w = 0, h = 0;
    // The first layout serves only to learn the size of the text box; if it fails, the size counts
    // as 0 and the label stays at the anchor.
    if (label_->UpdateLayout()) w = label_->textRect.right - label_->textRect.left, h = label_->textRect.bottom - label_->textRect.top;
    double fx, fy;
    // For a box of 120 by 16 the upright case shifts the label 60 left and 32 down, or 32 up when
    // the image is flipped vertically. In the turned case it moves 8 up and either 144 left or 24
    // right, which puts it beside the line.
    if (swap_ == 1) {
        fx = -0.5;
        fy = flipY_ == -1 ? -2.0 : 2.0;
    } else {
        fy = -0.5;
        fx = flipX_ == 1 ? -1.2 : 0.2;
    }
    // The shift is measured in the text box's size, so it is added on the screen and the result
    // taken back to the image and clamped there.
    POINT s = label_->ImageToScreen(anchor.x, anchor.y);
    s.x += static_cast<int>(w * fx);
    s.y += static_cast<int>(h * fy);
    label_->position = label_->ClampToImage(label_->ScreenToImage(s.x, s.y));
    label_->UpdateLayout();
}

void CTool::SetDefaultLines() {
    if (state_ != 3) return;
    if (!data_) data_ = std::make_unique<CData>();
    const double W = target_->columns, H = target_->rows;
    const std::array<blas::line2d, 4>& d = DefaultLines();
    auto scaled = [&](const blas::line2d& l) { return blas::line2d{l.x1 * W, l.y1 * H, l.x2 * W, l.y2 * H}; };
    // Of the four lines read, the third is not used. On a 2000 by 2500 image the built-in text
    // gives widths of 200, 500 and 1600, and so a ratio of 700 / 1600 = 0.4375.
    data_->lines = {scaled(d[0]), scaled(d[1]), scaled(d[3])};
    data_->valid = true;
    try {
        data_->ratio = data_->ComputeRatio();
        data_->detectionLevel = data_->ComputeDetectionLevel();
        data_->stale = false;
    } catch (const exception&) {
        // Default lines that could not be read are all zero and have no width; the data then stays
        // stale.
        data_->stale = true;
    }
}

void CTool::ResetToDefaultLines() {
    if (state_ != 3 || !HasChildren()) return;
    label_->text = GetComputeFailedText();
    SetDefaultLines();
    LinesFromData();
    try {
        // The data follows the placed lines, but UpdateLabelText is left out on purpose: the
        // failure text must stay until the user changes a line.
        DataFromLines();
    } catch (const exception&) {
    }
    PlaceLabel();
    if (view) view->RedrawNow();
    ready_ = true;
}

void CTool::RestoreResult() {
    if (!saved_) {
        // No run ever succeeded: the default lines once more.
        ResetToDefaultLines();
        return;
    }
    // A copy, so that later drags change data_ and never the saved result.
    data_ = saved_->Clone();
    LinesFromData();
    try {
        DataFromLines();
        UpdateLabelText();
    } catch (const exception&) {
    }
    PlaceLabel();
    if (view) view->RedrawNow();
    ready_ = true;
}

// The value of the first line alone; the ratio is read through Data().
double CTool::GetValue() { return Alive(lines_[0]) ? lines_[0]->GetValue() : 0.0; }

void CTool::Set(int srcLeft, int srcTop, int srcRight, int srcBottom, int dstLeft, int dstTop, int dstRight,
                int dstBottom, float zoom, int panX, int panY, int flipX, int flipY, int rotation,
                const ImageGeometry* geometry, int zoomMode) {
    CCompositeGraphicTool::Set(srcLeft, srcTop, srcRight, srcBottom, dstLeft, dstTop, dstRight, dstBottom, zoom, panX,
                               panY, flipX, flipY, rotation, geometry, zoomMode);
    // The rotation arrives as 1 or as -1 for a quarter turn, the form PlaceLabel compares with.
    flipX_ = flipX, flipY_ = flipY, swap_ = rotation;
    UpdateAxes();
}

void CTool::SetTransformFrom(CImage& image) {
    CCompositeGraphicTool::SetTransformFrom(image);
    // The factors of the image's own transform, read back from where it puts the image's axes.
    const POINT o = ImageToScreen(0, 0), x = ImageToScreen(1000, 0), y = ImageToScreen(0, 1000);
    // At zoom 0.5 an unturned image puts its x axis 500 across and 0 down; after a quarter turn it
    // is 0 across and 500 down. The long probe of 1000 pixels keeps the direction readable at
    // small zooms.
    const bool turned = std::abs(x.y - o.y) > std::abs(x.x - o.x);
    swap_ = turned ? -1 : 1;
    // On a turned image the x axis runs along the screen's y, so its sign is looked up there, and
    // the other way round for flipY_.
    flipX_ = (turned ? x.y - o.y : x.x - o.x) < 0 ? -1 : 1;
    flipY_ = (turned ? y.x - o.x : y.y - o.y) < 0 ? -1 : 1;
    UpdateAxes();
}

void CTool::SetSelected(bool on, bool notify) {
    // The children are set without notifying; otherwise their events would come back through
    // OnSelectionChanged and start this again.
    if (canSelect) {
        for (tools::CLineTool* line : lines_)
            if (Alive(line)) line->SetSelected(on, false);
        if (Alive(label_)) label_->SetSelected(on, false);
    }
    InteractiveGraphic::SetSelected(on, notify);
}

void CTool::SetHighlighted(bool on, bool notify) {
    if (canHighlight) {
        for (tools::CLineTool* line : lines_)
            if (Alive(line)) line->SetHighlighted(on, false);
        if (Alive(label_)) label_->SetHighlighted(on, false);
    }
    InteractiveGraphic::SetHighlighted(on, notify);
}

void CTool::OnSelectionChanged(InteractiveGraphic* g) {
    // The state of one child is passed on to all, so the lines and the label are selected as one,
    // and the tool's own listeners are told.
    if (g) SetSelected(g->selected, true);
}

void CTool::OnHighlightChanged(InteractiveGraphic* g) {
    if (g) SetHighlighted(g->highlighted, true);
}

void CTool::OnLineChanged(InteractiveGraphic* g) {
    // The cast also turns away a null graphic.
    if (!ready_ || !dynamic_cast<tools::CLineTool*>(g)) return;
    try {
        // Only the numbers and the text follow a change; the label is not moved along with the
        // thorax line.
        DataFromLines();
        UpdateLabelText();
    } catch (const exception&) {
        // a degenerate line: the label keeps its text until a later change measures again
    }
}

}  // namespace korvia::viewer::CTR
