#include "korvia/holoorder/Preview.h"

#include "korvia/volume/OrientCube.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace korvia::holoorder {

namespace {

constexpr std::uint32_t kGreen = 0x0000FF00;  // painter colours are 0x00BBGGRR

void SetUpCopy(CkvSimgramContext& c, const float r[3], const float col[3], const float n[3]) {
    c.SetOrientation(r, col, n);
    c.m_drawCropBox = 0;
    c.m_superBlack = 1;
    c.SetRotateMode(0);
    c.SetWindowLevelMode(0);
    c.SetCropMode(0);
    c.m_vanillaDisplay = 1;
    c.m_showProgressBar = 1;
}

void Frame(IkvPainter& p, int l, int t, int r, int b) {
    p.DrawLine(l, t, r, t);
    p.DrawLine(r, t, r, b);
    p.DrawLine(r, b, l, b);
    p.DrawLine(l, b, l, t);
}

}  // namespace

double SixDigits(double value) {
    char text[512];
    std::snprintf(text, sizeof text, "%f", value);
    std::string out;
    int digits = 0;
    bool afterPoint = false;
    for (const char* c = text; *c; ++c) {
        if (*c == '.') afterPoint = true;
        if (std::isdigit(static_cast<unsigned char>(*c))) {
            // the whole part is never cut: only decimals beyond six digits go
            if (digits >= 6 && afterPoint) break;
            ++digits;
        }
        out += *c;
    }
    return std::strtod(out.c_str(), nullptr);
}

void VozovorPreview::SetSimgramContext(CkvSimgramContext& owner) {
    const float* r = owner.m_orientationVectors[0];
    const float* c = owner.m_orientationVectors[1];
    const float n[3] = {r[1] * c[2] - r[2] * c[1], r[2] * c[0] - r[0] * c[2], r[0] * c[1] - r[1] * c[0]};
    const float row[3] = {r[0], r[1], r[2]}, column[3] = {c[0], c[1], c[2]};
    front_ = std::make_unique<CkvSimgramContext>(owner, 0);
    SetUpCopy(*front_, row, column, n);
    side_ = std::make_unique<CkvSimgramContext>(owner, 0);
    SetUpCopy(*side_, row, column, n);
    side_->SetYRotation(90);
}

void VozovorPreview::ComputeCropCenter() {
    if (!front_) return;
    float p[3] = {(front_->m_cropMax[0] + front_->m_cropMin[0]) / 2, (front_->m_cropMax[1] + front_->m_cropMin[1]) / 2,
                  -(front_->m_cropMax[2] + front_->m_cropMin[2]) / 2};
    Volume2DICOM(p, 1);
    std::copy(p, p + 3, cropCenter_);
}

void VozovorPreview::SetPatientPositionVolume(double x, double y, double z) {
    patientPosition_[0] = static_cast<float>(x);
    patientPosition_[1] = static_cast<float>(y);
    patientPosition_[2] = static_cast<float>(z);
    ComputeCropCenter();
    std::copy(cropCenter_, cropCenter_ + 3, currentCenter_);
}

void VozovorPreview::Volume2DICOM(float p[3], int scaling) const {
    if (!front_) return;
    const auto& v = front_->m_orientationVectors;
    float out[3];
    for (int i = 0; i < 3; ++i) out[i] = p[0] * v[0][i] + p[1] * v[1][i] + p[2] * v[2][i];
    if (scaling) {
        const float spacing = front_->GetPixelSpacing();
        for (int i = 0; i < 3; ++i) out[i] = out[i] * spacing + patientPosition_[i];
    }
    std::copy(out, out + 3, p);
}

void VozovorPreview::DICOM2Volume(float p[3], int scaling) const {
    if (!front_) return;
    float q[3] = {p[0], p[1], p[2]};
    if (scaling) {
        const float spacing = front_->GetPixelSpacing();
        for (int i = 0; i < 3; ++i) q[i] = spacing != 0 ? (q[i] - patientPosition_[i]) / spacing : 0;
    }
    const auto& v = front_->m_orientationVectors;
    for (int k = 0; k < 3; ++k) p[k] = q[0] * v[k][0] + q[1] * v[k][1] + q[2] * v[k][2];
}

VozovorPreview::ScaleChange VozovorPreview::ChangeScale(const std::string& text) {
    if (text.empty()) return ScaleChange::Ignored;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    while (end && std::isspace(static_cast<unsigned char>(*end))) ++end;
    if (!end || *end || value <= 0 || value > 10000) return ScaleChange::Refused;
    scale_ = static_cast<int>(value);
    return ScaleChange::Redraw;
}

void VozovorPreview::PlaceView(CkvSimgramContext& context, IkvPainter& painter, int width, int height, int offsetX,
                               int offsetY, double filmX, double filmY) {
    if (height <= 0 || width <= 0) return;
    const double mmPerPixel = kFilmHeightMm / height;
    const double spacing = context.GetPixelSpacing() > 0 ? context.GetPixelSpacing() : 1.0;
    const double voxelsPerPixel = mmPerPixel / spacing;
    const double s = scale_ / 100.0;
    const int dx = static_cast<int>(offsetX * s / voxelsPerPixel) + static_cast<int>(filmX * s / mmPerPixel);
    const int dy = static_cast<int>(offsetY * s / voxelsPerPixel) + static_cast<int>(filmY * s / mmPerPixel);
    context.SetZoom(static_cast<float>(s / voxelsPerPixel));
    context.SetRect(CkvRect{dx, dy, width + dx, height + dy});
    if (render_) {
        context.SetZoom(2 * context.GetZoom());
        context.DisplayProjection(&painter, 2, 1, 0);
    } else {
        if (!context.IsProjectionReady()) context.SetZoom(2 * context.GetZoom());
        context.VanillaDisplay(&painter, 1);
    }
}

void VozovorPreview::DrawFront(IkvPainter& painter, int w, int h, const CkvRect& cube, IkvNotifyWindow* notify) {
    if (!front_) return;
    PlaceView(*front_, painter, w, h, frontOffset_[0], frontOffset_[1], film_[0], film_[1]);
    painter.SelectPen(1, kGreen);
    Frame(painter, w * 13 / 56, h * 7 / 34, w * 43 / 56, h * 27 / 34);
    painter.RestorePen();
    CkvOrientCube orient(front_->m_orientationVectors[0], front_->m_orientationVectors[1]);
    float t[3][3];
    front_->GetTMatrix(t);
    orient.SetRotationMatrix(t);
    orient.DrawCube(&painter, cube);
    if (render_ && notify) front_->RenderInBackground(notify);
}

void VozovorPreview::DrawSide(IkvPainter& painter, int w, int h, IkvNotifyWindow* notify) {
    if (!side_) return;
    PlaceView(*side_, painter, w, h, sideOffset_[0], sideOffset_[1], film_[2], film_[1]);
    painter.SelectPen(1, kGreen);
    painter.SetTransparentBackground();
    painter.DrawLine(w / 2, 0, w / 2, h);
    Frame(painter, static_cast<int>(w * 0.2), h * 7 / 34, static_cast<int>(w * 0.8), h * 27 / 34);
    painter.RestorePen();
    if (render_ && notify) side_->RenderInBackground(notify);
}

void VozovorPreview::DrawBoth(IkvPainter& front, int fw, int fh, const CkvRect& cube, IkvPainter& side, int sw, int sh,
                              IkvNotifyWindow* notify) {
    if (positionOpen_) CalcPosition();
    DrawFront(front, fw, fh, cube, notify);
    DrawSide(side, sw, sh, notify);
    render_ = false;
}

PositionValues VozovorPreview::OpenPosition() {
    positionOpen_ = true;
    if (!front_) return position_;
    PositionValues& v = position_;
    for (int i = 0; i < 3; ++i) {
        v.dataCentre[i] = SixDigits(currentCenter_[i]);
        v.film[i] = SixDigits(film_[i]);
    }
    v.rotation[0] = front_->GetXRotation();
    v.rotation[1] = front_->GetYRotation();
    v.rotation[2] = front_->GetZRotation();
    float max[3] = {front_->m_cropMax[0], front_->m_cropMax[1], -front_->m_cropMax[2]};
    float min[3] = {front_->m_cropMin[0], front_->m_cropMin[1], -front_->m_cropMin[2]};
    Volume2DICOM(max, 1);
    Volume2DICOM(min, 1);
    for (int i = 0; i < 3; ++i) {
        swap_[i] = min[i] > max[i];
        if (swap_[i]) std::swap(min[i], max[i]);
        v.cropMax[i] = SixDigits(max[i]);
        v.cropMin[i] = SixDigits(min[i]);
    }
    return v;
}

void VozovorPreview::CalcPosition() {
    if (!front_ || !side_) return;
    const PositionValues& v = position_;
    centered_ = false;
    for (int i = 0; i < 3; ++i) {
        currentCenter_[i] = static_cast<float>(v.dataCentre[i]);
        film_[i] = v.film[i];
    }
    const int dx = v.rotation[0] - front_->GetXRotation();
    const int dy = v.rotation[1] - front_->GetYRotation();
    const int dz = v.rotation[2] - front_->GetZRotation();
    if (dx || dy || dz) {
        for (CkvSimgramContext* c : {front_.get(), side_.get()}) {
            c->SetXRotation(dx);
            c->SetYRotation(dy);
            c->SetZRotation(dz);
        }
        std::copy(&front_->m_T[0][0], &front_->m_T[0][0] + 9, &side_->m_T[0][0]);
        side_->m_xRotation = side_->m_yRotation = side_->m_zRotation = 0;
        side_->SetYRotation(90);
        render_ = true;
    }
    float max[3], min[3];
    for (int i = 0; i < 3; ++i) {
        max[i] = static_cast<float>(v.cropMax[i]);
        min[i] = static_cast<float>(v.cropMin[i]);
        if (swap_[i]) std::swap(max[i], min[i]);
    }
    DICOM2Volume(max, 1);
    DICOM2Volume(min, 1);
    max[2] = -max[2];
    min[2] = -min[2];
    for (int i = 0; i < 3; ++i) {
        if (max[i] < min[i]) std::swap(max[i], min[i]);
        max[i] = std::min(max[i], front_->m_boxMax[i]);
        min[i] = std::max(min[i], front_->m_boxMin[i]);
    }
    auto distance = [](const float* a, const float* b) {
        return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
    };
    if (distance(max, front_->m_cropMax) > 2 || distance(min, front_->m_cropMin) > 2) render_ = true;
    for (CkvSimgramContext* c : {front_.get(), side_.get()}) {
        std::copy(max, max + 3, c->m_cropMax);
        std::copy(min, min + 3, c->m_cropMin);
    }
    ComputeCropCenter();
    if (render_) {
        for (int i = 0; i < 3; ++i) position_.dataCentre[i] = SixDigits(cropCenter_[i]);
        std::copy(cropCenter_, cropCenter_ + 3, currentCenter_);
        frontOffset_[0] = frontOffset_[1] = sideOffset_[0] = sideOffset_[1] = 0;
        return;
    }
    const float spacing = front_->GetPixelSpacing() != 0 ? front_->GetPixelSpacing() : 1.0f;
    float d[3];
    for (int i = 0; i < 3; ++i) d[i] = (cropCenter_[i] - currentCenter_[i]) / spacing;
    DICOM2Volume(d, 0);
    float t[3][3], p[3];
    front_->GetTMatrix(t);
    front_->Volume2Projection(d, p, t);
    frontOffset_[0] = static_cast<int>(p[0]);
    frontOffset_[1] = static_cast<int>(-p[1]);
    sideOffset_[0] = static_cast<int>(p[2]);
    sideOffset_[1] = static_cast<int>(-p[1]);
}

void VozovorPreview::Center() {
    std::copy(cropCenter_, cropCenter_ + 3, currentCenter_);
    frontOffset_[0] = frontOffset_[1] = sideOffset_[0] = sideOffset_[1] = 0;
    film_[0] = film_[1] = film_[2] = 0;
    positionOpen_ = false;
    centered_ = true;
}

OrderPlacement VozovorPreview::Placement() const {
    OrderPlacement p;
    p.centered = centered_;
    std::copy(patientPosition_, patientPosition_ + 3, p.patientPosition);
    std::copy(currentCenter_, currentCenter_ + 3, p.currentCenter);
    std::copy(film_, film_ + 3, p.film);
    p.scale = scale_;
    if (front_) {
        std::copy(front_->m_orientationVectors[0], front_->m_orientationVectors[0] + 3, p.row);
        std::copy(front_->m_orientationVectors[1], front_->m_orientationVectors[1] + 3, p.column);
        std::copy(front_->m_orientationVectors[2], front_->m_orientationVectors[2] + 3, p.normal);
    }
    return p;
}

}  // namespace korvia::holoorder
