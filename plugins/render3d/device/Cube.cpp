/*
 * Builds and draws a small wire cube with letters on its faces in a corner of a frame. Init makes
 * the letter texture and opens the line list. For a frame, Update picks the lines to show and
 * works out how squarely each face looks at the viewer, Draw renders those lines and stores the
 * projected face centres, and DrawLabels places letters on these centres. Draw refuses to run
 * without lines from Update, and DrawLabels relies on the centres left by the last Draw. Matrix
 * products are written left to right in the order they apply.
 */
#include "Cube.h"

#include "GlApi.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "RendererLog.h"

namespace korvia::render3d {

namespace {

constexpr const char* kModule = "KorviaD3DCube";

struct Stroke {
    float x0, y0, x1, y1;
};

// Letter strokes in a unit cell, y up.
std::vector<Stroke> LetterStrokes(char letter) {
    // The loop and stem shared by P and R; R only adds a leg. A letter without a case yields no
    // strokes, so its cell stays black.
    const std::vector<Stroke> bowl = {{0.2f, 1, 0.65f, 1},        {0.65f, 1, 0.8f, 0.85f},   {0.8f, 0.85f, 0.8f, 0.65f},
                                      {0.8f, 0.65f, 0.65f, 0.5f}, {0.65f, 0.5f, 0.2f, 0.5f}, {0.2f, 0, 0.2f, 1}};
    std::vector<Stroke> s;
    switch (letter) {
    case 'L': s = {{0.2f, 1, 0.2f, 0}, {0.2f, 0, 0.8f, 0}}; break;
    case 'R': s = bowl, s.push_back({0.5f, 0.5f, 0.8f, 0}); break;
    case 'P': s = bowl; break;
    case 'A': s = {{0.1f, 0, 0.5f, 1}, {0.5f, 1, 0.9f, 0}, {0.27f, 0.4f, 0.73f, 0.4f}}; break;
    case 'H': s = {{0.2f, 0, 0.2f, 1}, {0.8f, 0, 0.8f, 1}, {0.2f, 0.5f, 0.8f, 0.5f}}; break;
    case 'F': s = {{0.2f, 0, 0.2f, 1}, {0.2f, 1, 0.8f, 1}, {0.2f, 0.5f, 0.65f, 0.5f}}; break;
    default: break;
    }
    return s;
}

float SegmentDistance(float px, float py, const Stroke& s) {
    const float ex = s.x1 - s.x0, ey = s.y1 - s.y0, len = ex * ex + ey * ey;
    // `len` is the squared length, so t runs from 0 to 1 along the stroke; a stroke of no length
    // takes t = 0. The clamp rounds the ends: for a stroke from (0, 0) to (10, 0) and the point
    // (13, 4), t is 1.3, becomes 1, and the distance is 5.
    float t = len > 0 ? ((px - s.x0) * ex + (py - s.y0) * ey) / len : 0;
    t = std::clamp(t, 0.0f, 1.0f);
    const float dx = px - (s.x0 + t * ex), dy = py - (s.y0 + t * ey);
    return std::sqrt(dx * dx + dy * dy);
}

Mat4 FromSource(const float* m) {
    Mat4 r;
    if (m) std::memcpy(r.m, m, sizeof r.m);
    return r;
}

}  // namespace

void CubeLayout(int width, int height, int& size, int& fontHeight) {
    size = 0, fontHeight = 0;
    if (width < 100 || height < 100) return;
    // The smaller side decides: 640 x 480 gives size 80 and letter height 30 / 10 + 16 = 19, while
    // 600 x 600 gives size 100 and a height of 21 cut to 20.
    size = std::clamp(std::min(width, height) / 6, 50, 100);
    fontHeight = std::min((size - 50) / 10 + 16, 20);
}

LabelImage MakeLabelImage(const char* const letters[6], int h) {
    LabelImage image;
    // Room for h + 1 columns a letter, though the cells are narrower and pack from the left: at h
    // = 20 the image is 126 wide, the cells are 14 wide and start at 0, 15 and so on to 75, and
    // the rest stays black.
    image.width = 6 * h + 6, image.height = h;
    image.texels.assign(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(h), 0xFF000000u);
    // bold strokes, the glyph a little narrower than tall with a pixel of air around it
    const int cellWidth = std::max(3, (h * 7 + 5) / 10);
    const float pen = std::max(1.5f, static_cast<float>(h) / 7.0f);
    const float pad = 1.0f + pen * 0.5f;
    int x = 0;
    for (int i = 0; i < 6; ++i) {
        const std::vector<Stroke> strokes = LetterStrokes(letters[i][0]);
        const float sx = static_cast<float>(cellWidth) - 2 * pad, sy = static_cast<float>(h) - 2 * pad;
        for (int row = 0; row < h; ++row)
            for (int col = 0; col < cellWidth; ++col) {
                const float px = (static_cast<float>(col) + 0.5f - pad) / sx;
                const float py = (static_cast<float>(row) + 0.5f - pad) / sy;
                bool ink = false;
                for (const Stroke& s : strokes) {
                    // distance in pixels: strokes are scaled per axis
                    const Stroke p{s.x0 * sx, s.y0 * sy, s.x1 * sx, s.y1 * sy};
                    if (SegmentDistance(px * sx, py * sy, p) <= pen * 0.5f) ink = true;
                }
                if (ink)
                    image.texels[static_cast<std::size_t>(row) * static_cast<std::size_t>(image.width) +
                                 static_cast<std::size_t>(x + col)] = 0xFFFFFFFFu;
            }
        const float w = static_cast<float>(image.width);
        // The cell is widened by far less than half a texel (0.0126 of one at a width of 126), so
        // nearest filtering still picks the same texels when the letter is drawn at its own size.
        image.cells[i] = {static_cast<float>(x) / w - 0.0001f,
                          0.0f - 0.0001f,
                          static_cast<float>(x + cellWidth) / w + 0.0001f,
                          1.0f + 0.0001f,
                          cellWidth,
                          h};
        x += cellWidth + 1;
    }
    return image;
}

CKorviaD3DCube::CKorviaD3DCube() : box_(-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f) {
    surfaces_.Init(&surfaceView_, &box_, &box_);
}

// Deletes the texture through the GL table, so the context that owns it must still be current
// here.
CKorviaD3DCube::~CKorviaD3DCube() {
    ReleaseVertexBuffers();
    if (labelTexture_) {
        GLuint name = labelTexture_;
        glDeleteTextures(1, &name);
    }
}

bool CKorviaD3DCube::Init() {
    if (!surfaces_.Init(&surfaceView_, &box_, &box_)) return false;
    // Must be set before the two Create calls, which refuse to run without it. If the texture
    // fails, buffersReady_ stays false from the release, and Update and Draw return false.
    ready_ = true;
    ReleaseVertexBuffers();
    if (!CreateLabelTexture()) return false;
    return CreateVertexBuffers();
}

bool CKorviaD3DCube::CreateLabelTexture() {
    if (!ready_) return false;
    const LabelImage image = MakeLabelImage(labels_, fontHeight_);
    // Starting from the present name reloads the same texture object when the letter height
    // changes. cells_ is replaced only after a successful load, so it keeps matching the texture;
    // a failure leaves name 0, which stops Draw and DrawLabels.
    GLuint name = labelTexture_;
    LoadBgraTexture(name, image.width, image.height, image.texels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    if (GLenum e = glGetError(); e != GL_NO_ERROR) {
        char text[80];
        std::snprintf(text, sizeof text, "Cannot CreateTexture! Width = %d, Height = %d", image.width, image.height);
        RendererLog().LogError(text, static_cast<std::int32_t>(e), kModule, __LINE__);
        glDeleteTextures(1, &name);
        labelTexture_ = 0;
        return false;
    }
    labelTexture_ = name;
    std::copy(std::begin(image.cells), std::end(image.cells), cells_);
    return true;
}

bool CKorviaD3DCube::CreateVertexBuffers() {
    if (!ready_) return false;
    lines_.reserve(kLineBufferVertices);
    buffersReady_ = true;
    // The list may just have been emptied, so the next Update has to refill it even if the eye has
    // not moved.
    dirty_ = true;
    return true;
}

bool CKorviaD3DCube::ReleaseVertexBuffers() {
    lines_.clear();
    lines_.shrink_to_fit();
    lineCount_ = 0;
    buffersReady_ = false;
    return true;
}

bool CKorviaD3DCube::SetRotationSource(const float* matrix) {
    // Only the pointer is kept: the matrix must outlive its use here, and it is read again
    // whenever a transform is worked out. Null stands for a default Mat4.
    rotation_ = matrix;
    return true;
}

bool CKorviaD3DCube::SetPatientOrientation(const Vec3d& a, const Vec3d& b, const Vec3d&) {
    // The third row is recomputed from the first two; the third argument is ignored.
    const Vec3d n = Cross3d(a, b);
    const double rows[3][3] = {{a.x, a.y, a.z}, {b.x, b.y, b.z}, {n.x, n.y, n.z}};
    Mat4 m;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m.at(r, c) = static_cast<float>(rows[r][c]);
    // other faces now look at the viewer even when the eye stays
    if (!std::equal(m.m, m.m + 16, orientation_.m)) dirty_ = true;
    orientation_ = m;
    return true;
}

void CKorviaD3DCube::GetPresetRotation(int viewCode, Mat4& out) const {
    const Mat4 down = RotationX(-90.0f);
    Mat4 r;
    switch (viewCode) {
    case 2: r = Multiply(RotationY(180.0f), down); break;
    case 3: r = Multiply(RotationY(-90.0f), down); break;
    case 4: r = Multiply(RotationY(90.0f), down); break;
    case 5: r = Multiply(Multiply(RotationX(90.0f), RotationZ(180.0f)), down); break;
    case 6: r = Multiply(RotationX(90.0f), down); break;
    default: r = down; break;
    }
    Mat4 inverse;
    Inverse(r, inverse);
    // Used as the rotation source, this cancels the patient orientation: CubeToVolume inverts
    // inverse(out) x orientation, which reduces to r, so the cube is turned by inverse(r) whatever
    // the orientation.
    out = Multiply(orientation_, inverse);
}

// Patient cube to volume to view: inverse(inverse(rotation) x orientation).
Mat4 CKorviaD3DCube::CubeToVolume() const {
    Mat4 inverseRotation, world;
    Inverse(FromSource(rotation_), inverseRotation);
    Inverse(Multiply(inverseRotation, orientation_), world);
    return world;
}

bool CKorviaD3DCube::Update(const Vec3& eye, const Vec3& second) {
    if (!ready_ || !buffersReady_) return false;
    // `eye` and `second` serve only to notice a change; the camera below comes from the rotation
    // and orientation.
    if (!dirty_ && eye == lastEye_ && second == lastSecond_) return true;
    dirty_ = false;
    lastEye_ = eye, lastSecond_ = second;
    Mat4 inverseRotation;
    Inverse(FromSource(rotation_), inverseRotation);
    // The inverse of what CubeToVolume returns, so it carries the viewing point (0, 0, -2) into
    // the cube's own space, where faces and corners can be compared with it directly.
    const Mat4 c = Multiply(inverseRotation, orientation_);
    const float origin[3] = {0, 0, -2};
    float p[3];
    TransformCoord(origin, c, p);
    const Vec3 camera{p[0], p[1], p[2]};
    lines_.clear();
    lineCount_ = 0;
    // a face centre of the cube about the origin is half its outward normal
    const float distance = std::sqrt(camera.x * camera.x + camera.y * camera.y + camera.z * camera.z);
    for (int i = 0; i < 6; ++i) {
        const Vec3& a = box_.corners[kBoxFaces[i][0]];
        const Vec3& b = box_.corners[kBoxFaces[i][2]];
        const float n[3] = {a.x + b.x, a.y + b.y, a.z + b.z};
        facing_[i] = distance > 0 ? (n[0] * camera.x + n[1] * camera.y + n[2] * camera.z) / distance : 0.0f;
    }
    if (surfaces_.SetVisibleFaces(camera)) {
        int far = 0;
        // Lower than any distance, so the first corner is always taken; on a tie the lower index
        // stays. The three edges meeting at the farthest corner are the hidden ones, which leaves
        // 9 of 12 edges, or 18 vertices.
        float best = -2.0f;
        for (int i = 0; i < 8; ++i) {
            const Vec3& k = box_.corners[i];
            const float dx = k.x - camera.x, dy = k.y - camera.y, dz = k.z - camera.z;
            const float s = dx * dx + dy * dy + dz * dz, d = s == 0 ? 0.0f : std::sqrt(s);
            if (d > best) best = d, far = i;
        }
        for (const auto& e : kBoxEdges)
            if (e[0] != far && e[1] != far)
                for (int end = 0; end < 2; ++end) {
                    const Vec3& k = box_.corners[e[end]];
                    lines_.push_back({k.x, k.y, k.z, kLineColour, 0, 0, 0});
                }
    }
    lineCount_ = static_cast<int>(lines_.size() / 2);
    return true;
}

bool CKorviaD3DCube::Draw(bool mirrored, int frameWidth, int frameHeight, const Mat4& viewTransform,
                          std::uint32_t program) {
    if (lineCount_ < 1 || !ready_ || !labelTexture_ || !buffersReady_) return false;
    int size = 0, font = 0;
    CubeLayout(frameWidth, frameHeight, size, font);
    if (size == 0) return false;
    // The height is stored first because CreateLabelTexture draws the letters at fontHeight_.
    if (font != fontHeight_) {
        fontHeight_ = font;
        CreateLabelTexture();
    }
    // Rows of the picture as handed back: the mirrored one comes bottom row first, so the cube is
    // at its top and still at the bottom right of what is shown.
    cubeViewport_ = {frameWidth - size, mirrored ? 0 : frameHeight - size, size, size, 0.0f, 1.0f};
    const Viewport shown{frameWidth - size, frameHeight - size, size, size, 0.0f, 1.0f};
    // The view is 2 units wide and high, and the cube's half diagonal is about 0.87, so no
    // rotation pushes a corner out of the viewport.
    const Mat4 projection = OrthoRH(2.0f, 2.0f, -2.0f, 1000.0f);
    const Mat4 world = CubeToVolume();
    const Mat4 mvp = Multiply(Multiply(world, viewTransform), projection);
    // GL counts rows from the bottom: in a 640 x 480 frame size is 80, shown.y is 400, and the
    // viewport starts at row 0.
    glViewport(shown.x, frameHeight - (shown.y + size), size, size);
    glUseProgram(program);
    glUniformMatrix4fv(glGetUniformLocation(program, "mvp"), 1, GL_FALSE, mvp.m);
    glDisable(GL_BLEND);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    // These point into lines_ itself, which GL reads during glDrawArrays, so the list must not
    // change before that call. The lineCount_ test above ensures that element 0 exists.
    glVertexPointer(3, GL_FLOAT, sizeof(SliceVertex), &lines_[0].x);
    glColorPointer(GL_BGRA, GL_UNSIGNED_BYTE, sizeof(SliceVertex), &lines_[0].diffuse);
    glDrawArrays(GL_LINES, 0, lineCount_ * 2);
    glDisableClientState(GL_COLOR_ARRAY);
    for (int i = 0; i < 6; ++i) {
        centres_[i] = {0, 0, 0};
        if (!surfaces_.faces[i].visible) continue;
        const Vec3& a = box_.corners[kBoxFaces[i][0]];
        const Vec3& b = box_.corners[kBoxFaces[i][2]];
        const float centre[3] = {0.5f * (a.x + b.x), 0.5f * (a.y + b.y), 0.5f * (a.z + b.z)};
        float out[3];
        Project(centre, shown, projection, viewTransform, world, out);
        centres_[i] = {out[0], out[1], out[2]};
    }
    glViewport(0, 0, frameWidth, frameHeight);
    return true;
}

void CKorviaD3DCube::DrawLabels(int frameWidth, int frameHeight, std::uint32_t program) {
    if (!ready_ || !buffersReady_ || !labelTexture_ || frameWidth < 100 || frameHeight < 100) return;
    glUseProgram(program);
    glUniformMatrix4fv(glGetUniformLocation(program, "mvp"), 1, GL_FALSE, Mat4().m);
    // The sampler reads unit 0 while the bind below goes to the active unit, so unit 0 has to be
    // active on entry.
    glUniform1i(glGetUniformLocation(program, "image"), 0);
    glBindTexture(GL_TEXTURE_2D, labelTexture_);
    glEnable(GL_BLEND);
    // Keeps the brighter of letter and picture per channel, so the black around a letter leaves
    // the picture as it was. Blending and this equation are still set on return.
    glBlendEquation(GL_MAX);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    // The faces most turned to the viewer first; a letter that would cover one already drawn, or
    // that of a face seen nearly edge-on (its centre on the outline), is left out.
    int order[6] = {0, 1, 2, 3, 4, 5};
    std::stable_sort(order, order + 6, [this](int a, int b) { return facing_[a] > facing_[b]; });
    for (LetterBox& box : letterBoxes_) box = {};
    for (const int i : order) {
        // The limit of 0.35 is an angle of about 70 degrees; seen along a corner, three faces each
        // have 0.58 and pass.
        if (!surfaces_.faces[i].visible || facing_[i] < kLetterFacing) continue;
        // Cells follow the order of labels_, not that of the box faces, so the cell is found by
        // its text.
        int j = 0;
        while (j < 6 && std::strcmp(labels_[j], kBoxFaceLabels[i]) != 0) ++j;
        if (j == 6) continue;
        const LabelCell& c = cells_[j];
        // the texture's first row is the letter's foot
        const float top = c.vMax, bottom = c.vMin;
        const float quad[4][6] = {{-1, 1, 0, c.uMin, top, 0},
                                  {-1, -1, 0, c.uMin, bottom, 0},
                                  {1, 1, 0, c.uMax, top, 0},
                                  {1, -1, 0, c.uMax, bottom, 0}};
        const int x = static_cast<int>(centres_[i].x - static_cast<float>(c.width) * 0.5f);
        const int y = static_cast<int>(centres_[i].y - static_cast<float>(c.height) * 0.5f);
        // Width 0 marks a face with no letter yet. Boxes that merely touch do not count as
        // covering: one at x = 10 with width 14 leaves x = 24 free.
        const bool covers = std::any_of(letterBoxes_, letterBoxes_ + 6, [&](const LetterBox& o) {
            return o.width > 0 && x < o.x + o.width && o.x < x + c.width && y < o.y + o.height && o.y < y + c.height;
        });
        if (covers) continue;
        letterBoxes_[i] = {x, y, c.width, c.height};
        glViewport(x, frameHeight - (y + c.height), c.width, c.height);
        glVertexPointer(3, GL_FLOAT, sizeof quad[0], &quad[0][0]);
        glTexCoordPointer(3, GL_FLOAT, sizeof quad[0], &quad[0][3]);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glBindTexture(GL_TEXTURE_2D, 0);
    glViewport(0, 0, frameWidth, frameHeight);
}

}  // namespace korvia::render3d
