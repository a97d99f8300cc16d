// The small wire cube in a corner of the frame that turns as the volume turns, with the patient
// direction letter of each face towards the viewer at that face's centre; it also gives the
// rotations of the standard views.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Box.h"
#include "RowMatrix.h"
#include "TextureManager.h"
#include "WireFrame.h"

namespace korvia::render3d {

struct LabelCell {
    float uMin = 0, vMin = 0, uMax = 0, vMax = 0;
    int width = 0, height = 0;  // pixels
};

// The six letters side by side in one white-on-black RGBA image of (6h + 6) x h texels, bottom row
// first as GL textures take it, drawn from strokes so no font or running GUI is needed.
struct LabelImage {
    int width = 0, height = 0;
    std::vector<std::uint32_t> texels;
    LabelCell cells[6];
};
LabelImage MakeLabelImage(const char* const letters[6], int height);

// Cube size and letter height for a frame of width x height; size 0 when it is too small to draw.
void CubeLayout(int width, int height, int& size, int& fontHeight);

class CKorviaD3DCube {
public:
    static constexpr std::uint32_t kLineColour = 0xFFFFFFFFu;
    static constexpr int kLineBufferVertices = 72;

    CKorviaD3DCube();
    ~CKorviaD3DCube();
    CKorviaD3DCube(const CKorviaD3DCube&) = delete;
    CKorviaD3DCube& operator=(const CKorviaD3DCube&) = delete;

    // Needs a current GL context: makes the label texture and the vertex buffers.
    bool Init();
    bool CreateLabelTexture();
    bool CreateVertexBuffers();
    bool ReleaseVertexBuffers();
    bool SetRotationSource(const float* matrix);
    bool SetPatientOrientation(const Vec3d& a, const Vec3d& b, const Vec3d& c);
    void GetPresetRotation(int viewCode, Mat4& out) const;
    bool Update(const Vec3& eye, const Vec3& second);
    // Draws the lines into the frame of the given size and keeps the visible faces' centres (in
    // rows from the top of the frame as shown); `viewTransform` is the frame's view matrix.
    // `mirrored`: the frame is handed back bottom row first.
    bool Draw(bool mirrored, int frameWidth, int frameHeight, const Mat4& viewTransform, std::uint32_t program);
    void DrawLabels(int frameWidth, int frameHeight, std::uint32_t program);

    const std::vector<SliceVertex>& Lines() const { return lines_; }
    int LineCount() const { return lineCount_; }
    const Vec3& FaceCentre(int face) const { return centres_[face]; }
    int FontHeight() const { return fontHeight_; }
    const Mat4& Orientation() const { return orientation_; }
    bool HasBuffers() const { return buffersReady_; }
    // The cube viewport of the last Draw, in rows of the picture as handed back.
    const Viewport& CubeViewport() const { return cubeViewport_; }
    const LabelCell& Cell(int i) const { return cells_[i]; }
    // Where the last DrawLabels put a face's letter, in rows from the top of the frame as shown;
    // width 0 for a face that got none.
    struct LetterBox {
        int x = 0, y = 0, width = 0, height = 0;
    };
    const LetterBox& DrawnLetter(int face) const { return letterBoxes_[face]; }
    // How squarely a face must look at the viewer (the cosine between its normal and the view)
    // for its letter: one seen nearly edge-on has no room for it.
    static constexpr float kLetterFacing = 0.35f;

private:
    Mat4 CubeToVolume() const;

    bool ready_ = false;  // Init ran on a context
    bool buffersReady_ = false;
    std::vector<SliceVertex> lines_;
    int lineCount_ = 0;
    std::uint32_t labelTexture_ = 0;
    const char* labels_[6] = {"L", "R", "P", "A", "H", "F"};
    LabelCell cells_[6];
    Vec3 centres_[6];
    float facing_[6] = {};
    LetterBox letterBoxes_[6];
    CKorvia3DBox box_;
    const float* rotation_ = nullptr;
    Mat4 orientation_;
    Vec3 lastEye_, lastSecond_;
    bool dirty_ = true;
    SurfaceView surfaceView_;
    CKorvia3DSurfaceManager surfaces_;
    int fontHeight_ = 20;
    Viewport cubeViewport_;
};

}  // namespace korvia::render3d
