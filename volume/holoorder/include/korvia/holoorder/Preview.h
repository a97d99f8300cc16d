// The hologram preview's state and rules without its window: the front and side copies of the
// owner's projection context, the volume's place on the film, scale, centring, the position
// dialog's values and when the views must be projected again.
#pragma once

#include "korvia/holoorder/OrderPackage.h"
#include "korvia/volume/SimgramContext.h"

#include <memory>
#include <string>

namespace korvia::holoorder {

// The position dialog's edits (mm and whole degrees).
struct PositionValues {
    double dataCentre[3] = {0, 0, 0};
    double film[3] = {0, 0, 0};
    int rotation[3] = {0, 0, 0};
    double cropMax[3] = {0, 0, 0};
    double cropMin[3] = {0, 0, 0};
};

// A double cut to six significant digits as the position dialog shows it: printed with "%f",
// cut after six digits (sign and decimal point not counted) and read back.
double SixDigits(double value);

inline constexpr const char* kScaleMessage = "Please enter a scale value between 10 and 10000.";
inline constexpr double kFilmHeightMm = 431.8;  // each view's height is 17 inches of film

class VozovorPreview {
public:
    // Makes the front and side copies of the owner's context (the side turned by 90 degrees about
    // the vertical axis). Comes before everything else.
    void SetSimgramContext(CkvSimgramContext& owner);
    // The volume centre in patient coordinates (mm); sets the crop centre and the current centre.
    void SetPatientPositionVolume(double x, double y, double z);

    // Between volume and patient coordinates; `scaling` also applies the pixel spacing and the
    // patient position. Nothing happens without a front context.
    void Volume2DICOM(float p[3], int scaling) const;
    void DICOM2Volume(float p[3], int scaling) const;

    enum class ScaleChange { Ignored, Refused, Redraw };
    // The scale edit's text changed: empty is ignored, 0 or less or above 10000 refused.
    ScaleChange ChangeScale(const std::string& text);
    int Scale() const { return scale_; }

    // The views' drawing. `view` is the view's size; the painter draws in view coordinates. A
    // render starts in the background when the views must be projected again.
    void DrawFront(IkvPainter& painter, int width, int height, const CkvRect& cube, IkvNotifyWindow* notify);
    void DrawSide(IkvPainter& painter, int width, int height, IkvNotifyWindow* notify);
    // Both views (the position dialog's values taken first while it is open), then the views
    // count as projected.
    void DrawBoth(IkvPainter& front, int frontWidth, int frontHeight, const CkvRect& cube, IkvPainter& side,
                  int sideWidth, int sideHeight, IkvNotifyWindow* notify);

    // The position dialog: its values when it is filled, and what its apply and OK give back.
    PositionValues OpenPosition();
    bool PositionOpen() const { return positionOpen_; }
    PositionValues& Position() { return position_; }
    void CalcPosition();
    // Centre the volume on its crop box; closes the position dialog.
    void Center();

    // What the order package records of the placement.
    OrderPlacement Placement() const;

    CkvSimgramContext* Front() const { return front_.get(); }
    CkvSimgramContext* Side() const { return side_.get(); }
    bool MustRender() const { return render_; }
    bool Centered() const { return centered_; }
    const float* CropCenter() const { return cropCenter_; }
    const float* CurrentCenter() const { return currentCenter_; }
    const double* Film() const { return film_; }
    int FrontOffsetX() const { return frontOffset_[0]; }
    int FrontOffsetY() const { return frontOffset_[1]; }
    int SideOffsetX() const { return sideOffset_[0]; }
    int SideOffsetY() const { return sideOffset_[1]; }

private:
    void ComputeCropCenter();
    void PlaceView(CkvSimgramContext& context, IkvPainter& painter, int width, int height, int offsetX, int offsetY,
                   double filmX, double filmY);

    std::unique_ptr<CkvSimgramContext> front_, side_;
    float patientPosition_[3] = {0, 0, 0};
    float cropCenter_[3] = {0, 0, 0};
    float currentCenter_[3] = {0, 0, 0};
    double film_[3] = {0, 0, 0};
    int frontOffset_[2] = {0, 0}, sideOffset_[2] = {0, 0};
    bool swap_[3] = {false, false, false};
    int scale_ = 100;
    bool centered_ = true;
    bool render_ = true;
    bool positionOpen_ = false;
    PositionValues position_;
};

}  // namespace korvia::holoorder
