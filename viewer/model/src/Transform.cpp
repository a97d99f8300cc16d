/*
 * Converts points, lengths and rectangles between a viewport and the pixels of its image, and
 * between pixels and patient space when a geometry is set. Set must run first: it stores the zoom
 * mode, pan, flips and rotation and derives the centre, the half image size and the fitted
 * rectangle that the conversions use. Points are measured from the viewport centre on one side and
 * from the image middle on the other. ZoomToImageRect reads the visible rectangle stored by
 * GetVisibleRects, so that call has to come before it. The geometry is kept as a pointer and must
 * stay alive while the transform is used.
 */
#include "korvia/viewer/Transform.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace korvia::viewer {

namespace {
// Cuts toward zero, so -2.7 becomes -2 and not -3; offsets on both sides of a centre are therefore
// rounded alike.
int Trunc(double v) { return static_cast<int>(v); }
}  // namespace

void CTransform::Set(int srcLeft, int srcTop, int srcRight, int srcBottom, int dstLeft, int dstTop, int dstRight,
                     int dstBottom, float zoom, int panX, int panY, int flipX, int flipY, int rotation,
                     const ImageGeometry* geometry, int zoomMode) {
    zoomMode_ = zoomMode;
    flipX_ = flipX;
    flipY_ = flipY;
    rotation_ = rotation;
    panX_ = panX;
    panY_ = panY;
    srcRect_ = {srcLeft, srcTop, srcRight, srcBottom};
    dstRect_ = {dstLeft, dstTop, dstRight, dstBottom};
    geometry_ = geometry;
    centre_ = {dstLeft + (dstRight - dstLeft) / 2, dstTop + (dstBottom - dstTop) / 2};
    const int W = SourceWidth(), H = SourceHeight();
    const int DW = dstRect_.Width(), DH = dstRect_.Height();
    half_ = {W / 2, H / 2};

    if (zoomMode_ == ZOOM_SCALED) {
        zoom_ = zoom;
        float av = 0, ah = 0;
        double rowSpacing = 0, columnSpacing = 0;
        if (geometry_) {
            geometry_->GetPixelAspect(av, ah);
            geometry_->GetPixelSpacing(rowSpacing, columnSpacing);
        }
        // r is the width to height ratio of the image as it appears on screen. A pixel aspect with
        // both parts set wins over the spacing, and without either the pixels count as square. For
        // 512 x 256 pixels with column spacing 0.5 and row spacing 1.0, unrotated, r is 256 / 256
        // = 1.
        const bool aspect = av != 0 && ah != 0;
        double r;
        if (!Rotated()) {
            if (aspect) r = (W * static_cast<double>(ah)) / (H * static_cast<double>(av));
            else if (std::fabs(rowSpacing) < 1e-6) r = static_cast<double>(W) / H;
            else r = (W * columnSpacing) / (H * rowSpacing);
        } else {
            if (aspect) r = (H * static_cast<double>(av)) / (W * static_cast<double>(ah));
            else if (std::fabs(columnSpacing) < 1e-6) r = static_cast<double>(H) / W;
            else r = (H * rowSpacing) / (W * columnSpacing);
        }
        int fitWidth, fitHeight;
        // The tighter side of the viewport decides and the other follows from r. A viewport of 800
        // x 400 with r = 1 has ratio 2, so the height limits: the fitted size is 400 x 400, with a
        // margin of 200 left and right.
        if (static_cast<double>(DW) / DH <= r) {
            fitWidth = DW;
            fitHeight = Trunc(DW / r);
            fitScale_ = static_cast<float>(static_cast<double>(DW) / W);
        } else {
            fitWidth = Trunc(r * DH);
            fitHeight = DH;
            fitScale_ = static_cast<float>(static_cast<double>(DH) / H);
        }
        fitRect_.left = dstLeft + (DW - fitWidth) / 2;
        fitRect_.top = dstTop + (DH - fitHeight) / 2;
        fitRect_.right = fitRect_.left + fitWidth;
        fitRect_.bottom = fitRect_.top + fitHeight;
        return;
    }

    // The remaining modes start from the whole viewport and shrink only along an axis where the
    // image is smaller than it.
    fitRect_ = dstRect_;
    if (zoomMode_ == ZOOM_PIXEL) {
        int w = W, h = H;
        if (Rotated()) std::swap(w, h);
        if (DW > w) {
            fitRect_.left += (DW - w) / 2;
            fitRect_.right -= (DW - w) / 2;
            // Set again from the left edge, because halving an odd difference loses a pixel: with
            // DW 101 and w 50, taking 25 off each side would leave 51.
            fitRect_.right = fitRect_.left + w;
        }
        if (DH > h) {
            fitRect_.top += (DH - h) / 2;
            fitRect_.bottom -= (DH - h) / 2;
            fitRect_.bottom = fitRect_.top + h;
        }
        UpdateScales();
        // The zoom passed in is not used in this mode; zoom_ becomes the larger of the two source
        // to viewport ratios.
        zoom_ = scaleX_ > scaleY_ ? scaleX_ : scaleY_;
        fitScale_ = 1.0f;
        return;
    }

    zoom_ = zoom;
    fitScale_ = zoom;
    double w = W * zoom_, h = H * zoom_;
    if (Rotated()) std::swap(w, h);
    if (DW > w) {
        // The same truncated width is used for the margin and for the right edge, so the rectangle
        // has exactly that width.
        fitRect_.left += (DW - Trunc(w)) / 2;
        fitRect_.right = fitRect_.left + Trunc(w);
    }
    if (DH > h) {
        fitRect_.top += (DH - Trunc(h)) / 2;
        fitRect_.bottom = fitRect_.top + Trunc(h);
    }
    scaleX_ = scaleY_ = 1.0;
}

void CTransform::UpdateScales() const {
    if (zoomMode_ == ZOOM_FIXED) {
        scaleX_ = scaleY_ = 1.0;
        return;
    }
    // The scales are image pixels per screen pixel before zoom, taken against the whole viewport
    // in pixel mode and against the fitted rectangle otherwise. When rotated, the image's width
    // runs along the screen's height, hence the crossed pairs below. A width of 512 shown over 256
    // gives 2.
    const RECT& ref = zoomMode_ == ZOOM_PIXEL ? dstRect_ : fitRect_;
    const double W = SourceWidth(), H = SourceHeight();
    if (!Rotated()) {
        scaleX_ = W / ref.Width();
        scaleY_ = H / ref.Height();
    } else {
        scaleX_ = W / ref.Height();
        scaleY_ = H / ref.Width();
    }
}

// In the scaled and fixed modes this is the zoom given to Set. In the others it is worked out anew
// and written back to zoom_, although the method is const.
double CTransform::ZoomFactor() const {
    if (zoomMode_ == ZOOM_SCALED || zoomMode_ == ZOOM_FIXED) return zoom_;
    UpdateScales();
    zoom_ = scaleX_ > scaleY_ ? scaleX_ : scaleY_;
    return zoom_;
}

POINT CTransform::ScreenToImage(int x, int y) const {
    int dx = x - centre_.x, dy = y - centre_.y;
    int fx = flipX_, fy = flipY_, px = panX_, py = panY_;
    // Offsets, pan and flips are swapped together, so that from here on all of them refer to the
    // image's own axes.
    if (Rotated()) {
        std::swap(dx, dy);
        std::swap(px, py);
        std::swap(fx, fy);
    }
    // In these modes one screen pixel is one image pixel, so neither zoom nor scale takes part.
    if (zoomMode_ == ZOOM_PIXEL || zoomMode_ == ZOOM_RECTANGLE)
        return {(dx - px) * rotation_ * fx + half_.cx, (dy - py) * rotation_ * fy + half_.cy};
    UpdateScales();
    // Pan is removed after the zoom, so it counts in unzoomed screen pixels. With centre 200, x
    // 300, zoom 2, pan 10, scale 2, half size 256 and all flip and rotation factors 1: (100 / 2 -
    // 10) * 2 + 256 = 336.
    return {Trunc(((dx / zoom_) - px) * fx * rotation_ * scaleX_) + half_.cx,
            Trunc(((dy / zoom_) - py) * fy * rotation_ * scaleY_) + half_.cy};
}

POINT CTransform::ImageToScreen(int x, int y) const {
    int dx = x - half_.cx, dy = y - half_.cy;
    int fx = flipX_, fy = flipY_, px = panX_, py = panY_;
    if (Rotated()) {
        std::swap(px, py);
        std::swap(fx, fy);
    }
    int sx, sy;
    if (zoomMode_ == ZOOM_PIXEL || zoomMode_ == ZOOM_RECTANGLE) {
        // Flip and rotation are divisors here and must not be 0.
        sx = dx / fx / rotation_ + px;
        sy = dy / fy / rotation_ + py;
    } else {
        UpdateScales();
        // Reverses ScreenToImage step by step: for the values of the example there, (80 / 2 + 10)
        // * 2 + 200 leads from 336 back to 300. Truncation can make other round trips differ
        // slightly.
        sx = Trunc((dx / fx / rotation_ / scaleX_ + px) * zoom_);
        sy = Trunc((dy / fy / rotation_ / scaleY_ + py) * zoom_);
    }
    // The offsets were computed along the image's axes, so they are swapped only now, before the
    // screen centre is added.
    if (Rotated()) std::swap(sx, sy);
    return {sx + centre_.x, sy + centre_.y};
}

// Converts two corners and does not put them in order: with a flip, left can come out greater than
// right.
RECT CTransform::ImageToScreenRect(int left, int top, int right, int bottom) const {
    POINT b = ImageToScreen(right, bottom);
    POINT a = ImageToScreen(left, top);
    return {a.x, a.y, b.x, b.y};
}

// Every call also replaces visibleImageRect_, which is why this method is not const while its
// counterpart is.
RECT CTransform::ScreenToImageRect(int left, int top, int right, int bottom) {
    POINT a = ScreenToImage(left, top);
    POINT b = ScreenToImage(right, bottom);
    visibleImageRect_ = {a.x, a.y, b.x, b.y};
    return visibleImageRect_;
}

double CTransform::ImageToScreenLength(double n) const {
    if (zoomMode_ == ZOOM_SCALED || zoomMode_ == ZOOM_FIXED) return n / scaleX_ * zoom_;
    return n;
}

double CTransform::ScreenToImageLength(double n) const {
    if (zoomMode_ == ZOOM_SCALED || zoomMode_ == ZOOM_FIXED) return n * scaleX_ / zoom_;
    return n;
}

SIZE CTransform::ScreenToImageSize(int cx, int cy) const {
    if (zoomMode_ == ZOOM_PIXEL) return {cx, cy};
    double f;
    if (zoomMode_ == ZOOM_SCALED) {
        int extent = Rotated() ? fitRect_.Height() : fitRect_.Width();
        // One factor, taken from the image width, serves both directions; when rotated, that width
        // lies along the fitted height. With 512 pixels over 256 at zoom 2 the factor is 1.
        f = (static_cast<double>(SourceWidth()) / extent) / zoom_;
    } else {
        f = 1 / zoom_;
    }
    return {Trunc(cx * f), Trunc(cy * f)};
}

SIZE CTransform::ImageToScreenSize(int cx, int cy) const {
    if (zoomMode_ == ZOOM_PIXEL) return {cx, cy};
    if (zoomMode_ == ZOOM_SCALED) {
        const double W = SourceWidth(), H = SourceHeight();
        double ax, ay;
        // Unlike ScreenToImageSize, each direction has its own factor, in image pixels per screen
        // pixel.
        if (!Rotated()) {
            ax = W / fitRect_.Width() / zoom_;
            ay = H / fitRect_.Height() / zoom_;
        } else {
            ax = W / fitRect_.Height() / zoom_;
            ay = H / fitRect_.Width() / zoom_;
        }
        return {Trunc(cx / ax), Trunc(cy / ay)};
    }
    return {Trunc(cx / (1 / zoom_)), Trunc(cy / (1 / zoom_))};
}

RECT CTransform::GetVisibleRects() {
    RECT r;
    const int mx = (dstRect_.left + dstRect_.right) / 2, my = (dstRect_.top + dstRect_.bottom) / 2;
    if (zoomMode_ == ZOOM_SCALED) {
        // The pan is added before zooming, as in ImageToScreen: an edge 100 left of the centre
        // with pan 10 and zoom 2 lands 180 left of it.
        r.left = Trunc((fitRect_.left - centre_.x + panX_) * zoom_) + centre_.x;
        r.right = Trunc((fitRect_.right - centre_.x + panX_) * zoom_) + centre_.x;
        r.top = Trunc((fitRect_.top - centre_.y + panY_) * zoom_) + centre_.y;
        r.bottom = Trunc((fitRect_.bottom - centre_.y + panY_) * zoom_) + centre_.y;
    } else if (zoomMode_ == ZOOM_PIXEL) {
        int w = SourceWidth(), h = SourceHeight();
        if (Rotated()) std::swap(w, h);
        r.left = mx - w / 2 + panX_;
        r.top = my - h / 2 + panY_;
        r.right = r.left + w;
        r.bottom = r.top + h;
    } else {
        double w = SourceWidth() * zoom_, h = SourceHeight() * zoom_;
        if (Rotated()) std::swap(w, h);
        r.left = Trunc(mx - w / 2 + panX_);
        r.top = Trunc(my - h / 2 + panY_);
        r.right = Trunc(mx + w / 2 + panX_);
        r.bottom = Trunc(my + h / 2 + panY_);
        // Cutting the edges separately can lose a pixel, which is given back here. With mx 10, w
        // 51 and no pan, the edges -15.5 and 35.5 become -15 and 35, so 1 is added to reach 51.
        r.right += Trunc(w - (r.right - r.left));
        r.bottom += Trunc(h - (r.bottom - r.top));
    }
    // imageScreenRect_ keeps the full extent of the image, even outside the viewport; the returned
    // rectangle is the part inside it.
    imageScreenRect_ = r;
    visibleScreenRect_ = IntersectRects(r, dstRect_);
    return visibleScreenRect_;
}

void CTransform::ZoomToImageRect(int left, int top, int right, int bottom, float& zoom, int& panX, int& panY) const {
    // Set first so that the early returns leave usable results: zoom 1 and no pan.
    zoom = 1.0f;
    panX = panY = 0;
    if (zoomMode_ != ZOOM_SCALED) return;
    const double a = static_cast<double>(SourceWidth()) / SourceHeight();
    const double w = right - left, h = bottom - top;
    // no area to frame (a state that kept none): the whole image, as an ordinary image shows
    if (w <= 0 || h <= 0 || SourceWidth() <= 0 || SourceHeight() <= 0) return;
    double k;
    bool widened;
    // Widens or heightens the area about its middle until it has the proportions of the image, and
    // k records by how much. For a 512 x 512 image and an area of 100 x 200, the width becomes 200
    // and k is 2.
    if (w / h < a) {
        int width = Trunc(a * h);
        left = (left + right) / 2 - width / 2;
        right = left + width;
        k = width / w;
        widened = true;
    } else {
        int height = Trunc(w / a);
        top = (top + bottom) / 2 - height / 2;
        bottom = top + height;
        k = height / h;
        widened = false;
    }
    RECT s = ImageToScreenRect(left, top, right, bottom);
    int screenWidth, screenHeight;
    // Divides the growth out again along the screen axis on which it lies, so that the zoom is
    // measured on the area asked for and not on the enlarged one.
    if ((widened && rotation_ == 1) || (!widened && rotation_ != 1)) {
        screenWidth = Trunc(std::fabs((s.right - s.left) / k));
        screenHeight = s.bottom - s.top;
    } else {
        screenWidth = s.right - s.left;
        screenHeight = Trunc(std::fabs((s.bottom - s.top) / k));
    }
    const double byHeight = static_cast<double>(dstRect_.Height()) / screenHeight;
    const double byWidth = static_cast<double>(dstRect_.Width()) / screenWidth;
    zoom = static_cast<float>(byHeight <= byWidth ? std::fabs(byHeight) : std::fabs(byWidth));
    // Moves the middle of the area to the middle of the visible rectangle: 300 for the view and
    // 340 for the area gives -40. The area was converted with the present zoom and pan, so the
    // result depends on them.
    panX = (visibleScreenRect_.left + visibleScreenRect_.right) / 2 - (s.left + s.right) / 2;
    panY = (visibleScreenRect_.top + visibleScreenRect_.bottom) / 2 - (s.top + s.bottom) / 2;
}

void CTransform::SplitRect(const RECT& a, const RECT& b, RECT* left, RECT* right, RECT* top, RECT* bottom) {
    RECT l, r, t, bt;
    // Cuts the part of a outside b into strips. Without an overlap nothing has to be cut, and the
    // whole of a is returned as the left strip.
    if (IntersectRects(a, b).IsNull()) {
        l = a;
    } else {
        if (a.left < b.left) l = {a.left, a.top, b.left, a.bottom};
        if (a.right > b.right) r = {b.right, a.top, a.right, a.bottom};
        // Limited to the columns that a and b share, because the left and right strips already
        // take the full height with the corners.
        if (a.top < b.top) t = {std::max(a.left, b.left), a.top, std::min(a.right, b.right), b.top};
        else if (a.bottom > b.bottom) bt = {std::max(a.left, b.left), b.bottom, std::min(a.right, b.right), a.bottom};
    }
    // Strips that exist grow by one pixel on every side; empty ones must stay null so that callers
    // can tell there is nothing there.
    auto grow = [](RECT& x) {
        if (!x.IsNull()) x = {x.left - 1, x.top - 1, x.right + 1, x.bottom + 1};
    };
    grow(l);
    grow(r);
    grow(t);
    grow(bt);
    if (left) *left = l;
    if (right) *right = r;
    if (top) *top = t;
    if (bottom) *bottom = bt;
}

CVector CTransform::ImageToPatient(int x, int y) const {
    if (!geometry_) return {};
    double rowSpacing = 0, columnSpacing = 0;
    geometry_->GetPixelSpacing(rowSpacing, columnSpacing);
    CVector R = geometry_->GetRowDirection(), C = geometry_->GetColumnDirection(), S = geometry_->GetImagePosition();
    // Moving along a row crosses columns, so x goes with the column spacing and y with the row
    // spacing. Dividing by the vector lengths allows directions that are not unit vectors. At
    // column spacing 0.5, x = 10 moves 5 along the row.
    return S + R * (x / VectorLength(R) * columnSpacing) + C * (y / VectorLength(C) * rowSpacing);
}

CVector CTransform::ScreenToPatient(int x, int y) const {
    // The point is cut to whole image pixels first, so nearby screen positions can give the same
    // patient position.
    POINT p = ScreenToImage(x, y);
    return ImageToPatient(p.x, p.y);
}

POINT CTransform::ComputeVolumeProjection(const CVector& p) const {
    if (!geometry_) return {};
    double rowSpacing = 0, columnSpacing = 0;
    geometry_->GetPixelSpacing(rowSpacing, columnSpacing);
    CVector R = geometry_->GetRowDirection(), C = geometry_->GetColumnDirection();
    // The dot products below keep only the parts of D along the row and column, so a point off the
    // image plane is projected onto it at right angles, provided those directions are
    // perpendicular.
    CVector D = p - geometry_->GetImagePosition();
    POINT out;
    // A spacing near zero leaves the coordinate at its initial value instead of dividing by it. A
    // point 5 along the row at spacing 0.5 gives x = 10, the reverse of ImageToPatient.
    if (std::fabs(columnSpacing) >= 1e-6) out.x = Trunc(DotProduct(D, R) / VectorLength(R) / columnSpacing);
    if (std::fabs(rowSpacing) >= 1e-6) out.y = Trunc(DotProduct(D, C) / VectorLength(C) / rowSpacing);
    return out;
}

}  // namespace korvia::viewer
