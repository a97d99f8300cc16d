#include "GlVolumePass.h"

#include "GlApi.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "RendererLog.h"

namespace korvia::render3d {

namespace {

constexpr const char* kModule = "KorviaD3DRender";
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

const char* const kVertexShader = R"(#version 120
uniform mat4 mvp;
varying vec3 tc;
varying vec4 colour;
void main() {
    gl_Position = mvp * gl_Vertex;
    tc = gl_MultiTexCoord0.xyz;
    colour = gl_Color;
})";

// The brick holds the voxel value itself (16-bit, filtered linearly); the value picks its exact
// entry of the 65,536-entry table laid out as 256 x 256 texels. The nearest fetch does the rounding
// and the split: with v + 0.5 over 256 across (repeating) and over 65,536 down, its floors land on
// column v mod 256 and row v / 256, all steps exact in float. A sample that leaves the frame as it
// is (no opacity under over blending, black under maximum blending) is blended all the same: the
// blend keeps the frame exactly, and costs less than testing for it.
const char* const kTableShader = R"(#version 130
uniform sampler3D volume;
uniform sampler2D table;
noperspective in vec3 tc;
void main() {
    float v = texture3D(volume, tc).r * 65535.0 + 0.5;
    gl_FragColor = texture2D(table, v * vec2(1.0 / 256.0, 1.0 / 65536.0));
})";

// The frame's projection is orthographic, w is 1 at every vertex: the texture coordinates go across
// the planes linearly, without the per-sample division a perspective interpolation makes. They are
// taken in the order of the brick's texture, whose texels run along the volume axis `fastest` first.
const char* const kSliceVertexShader = R"(#version 130
uniform mat4 mvp;
uniform int fastest;
noperspective out vec3 tc;
void main() {
    gl_Position = mvp * gl_Vertex;
    vec3 t = gl_MultiTexCoord0.xyz;
    tc = fastest == 1 ? t.yzx : fastest == 2 ? t.zxy : t;
})";

// Composite front to back, one brick at a time: each pixel's ray through the brick, sampled where
// it crosses the brick's planes (tc on the nearest, `stepTc` from one plane to the next), the
// samples' colours weighted by their opacity and gathered nearest first. The ray is cut to the
// brick's shown box from its crossings with the box's faces (`scale`, `enterBias`, `leaveBias`:
// plane numbers affine in tc), passes over the cells whose values the table does not show (cell
// by cell, to the plane where it leaves one), and stops once it and the bricks before it have
// gathered `opaque`. The sum is blended under what the nearer bricks left (the target's alpha is
// their opacity).
const char* const kMarchVertexShader = R"(#version 130
noperspective out vec3 tc;
void main() {
    gl_Position = gl_Vertex;
    tc = gl_MultiTexCoord0.xyz;
})";

const char* const kFrontShader = R"(#version 130
uniform sampler3D volume;
uniform sampler2D table;
uniform sampler2D before;
uniform sampler3D shown;
uniform vec3 stepTc, scale, enterBias, leaveBias;
uniform vec3 cellsPerTc, lastCell, ahead, still;
uniform int planes;
uniform float opaque;
noperspective in vec3 tc;
float least(vec3 v) { return min(min(v.x, v.y), v.z); }
void main() {
    vec3 enter = enterBias - tc * scale, leave = leaveBias - tc * scale;
    int k = int(clamp(ceil(max(max(enter.x, enter.y), enter.z) - 1e-3), 0.0, float(planes)));
    int last = int(clamp(floor(least(leave) + 1e-3), -1.0, float(planes - 1)));
    float gathered = texelFetch(before, ivec2(gl_FragCoord.xy), 0).r;
    float limit = (opaque - gathered) / (1.0 - gathered);
    vec4 sum = vec4(0.0);
    while (k <= last) {
        vec3 cell = clamp(floor((tc + float(k) * stepTc) * cellsPerTc), vec3(0.0), lastCell);
        // the last plane before the ray leaves the cell
        float leaves = least((cell + ahead) / cellsPerTc * scale - tc * scale + still);
        int end = min(last, max(k, int(clamp(floor(leaves), -1.0, float(planes)))));
        if (texelFetch(shown, ivec3(cell), 0).r == 0.0) {
            k = end + 1;
            continue;
        }
        for (; k <= end; ++k) {
            float v = textureLod(volume, tc + float(k) * stepTc, 0.0).r * 65535.0 + 0.5;
            vec4 c = textureLod(table, v * vec2(1.0 / 256.0, 1.0 / 65536.0), 0.0);
            sum += (1.0 - sum.a) * vec4(c.rgb * c.a, c.a);
            if (sum.a >= limit) break;
        }
        if (sum.a >= limit) break;
        k = end + 1;
    }
    gl_FragColor = sum;
})";

const char* const kScreenVertexShader = R"(#version 130
void main() { gl_Position = gl_Vertex; })";

// Over a brick just drawn: each pixel's gathered opacity into the texture the next bricks start
// from, and the nearest depth where it has reached `opaque`, so the bricks behind fail the depth
// test there before their shading runs.
const char* const kMarkShader = R"(#version 130
uniform sampler2D gathered;
uniform float opaque;
void main() {
    float a = texelFetch(gathered, ivec2(gl_FragCoord.xy), 0).a;
    gl_FragColor = vec4(a);
    gl_FragDepth = a >= opaque ? 0.0 : 1.0;
})";

// The 16-bit target into the frame, rounded to 8 bits once.
const char* const kResolveShader = R"(#version 130
uniform sampler2D gathered;
void main() { gl_FragColor = texelFetch(gathered, ivec2(gl_FragCoord.xy), 0); })";

// What a pixel may still gain behind this opacity is under half a grey level.
constexpr float kOpaque = 1.0f - 0.5f / 255.0f;
// The texture units the 16-bit target and the opacity the bricks start from are read through.
constexpr GLenum kGatheredUnit = GL_TEXTURE2;
constexpr GLenum kBeforeUnit = GL_TEXTURE3;
constexpr GLenum kShownUnit = GL_TEXTURE4;

const char* const kImageShader = R"(#version 120
uniform sampler2D image;
varying vec3 tc;
void main() { gl_FragColor = texture2D(image, tc.xy); })";

const char* const kDiffuseShader = R"(#version 120
varying vec4 colour;
void main() { gl_FragColor = colour; })";

GLuint Compile(GLenum kind, const char* text) {
    GLuint s = glCreateShader(kind);
    glShaderSource(s, 1, &text, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[512] = {};
        glGetShaderInfoLog(s, sizeof log, nullptr, log);
        RendererLog().LogError(std::string("Cann't compile the shader! ") + log, 0, kModule, __LINE__);
        glDeleteShader(s);
        return 0;
    }
    return s;
}

GLuint Link(const char* fragment, const char* vertex = kVertexShader) {
    GLuint vs = Compile(GL_VERTEX_SHADER, vertex), fs = Compile(GL_FRAGMENT_SHADER, fragment);
    if (!vs || !fs) {
        if (vs) glDeleteShader(vs);
        if (fs) glDeleteShader(fs);
        return 0;
    }
    GLuint p = glCreateProgram();
    glAttachShader(p, vs);
    glAttachShader(p, fs);
    glLinkProgram(p);
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    if (!ok) {
        RendererLog().LogError("Cann't link the shader!", 0, kModule, __LINE__);
        glDeleteProgram(p);
        return 0;
    }
    return p;
}

}  // namespace

FrameTransforms ComputeFrameTransforms(const RenderViewState& state, const float* rotation, int width, int height) {
    FrameTransforms t;
    Mat4 r;
    if (rotation) std::copy(rotation, rotation + 16, r.m);
    t.world = Multiply(r, Translation(state.translation[0], state.translation[1], state.translation[2]));
    const float eye[3] = {0, 0, -2}, at[3] = {0, 0, 0}, up[3] = {0, -1, 0};
    t.view = LookAtRH(eye, at, up);
    float ex = 0.5f, ey = 0.5f;
    ProjectionExtents(width, height, 0.5f, 0.5f, state.zoom > 0 ? state.zoom : 1.0f, ex, ey);
    t.projection = OrthoRH(ex, ey, -2.0f, 1000.0f);
    t.viewport = {0, 0, width, height, 0.0f, 1.0f};
    // Taken from this frame's rotation, so a restored view state slices for its own eye.
    Mat4 inverse;
    Inverse(r, inverse);
    float e[3];
    TransformCoord(eye, inverse, e);
    t.eye = {e[0], e[1], e[2]};
    return t;
}

// The crop box alone on show: its centre is drawn where the whole volume's centre would be, so
// the cropped part stays in the middle while the user turns or pans it.
void GlVolumePass::CentreCropBox(const RenderViewState& state, const float* rotation, FrameTransforms& t) const {
    const CKorvia3DBox crop = wire_.GetCropBounds(), whole = wire_.GetVolumeBox();
    const float c1[3] = {(crop.xmin + crop.xmax) / 2, (crop.ymin + crop.ymax) / 2, (crop.zmin + crop.zmax) / 2};
    const float c2[3] = {(whole.xmin + whole.xmax) / 2, (whole.ymin + whole.ymax) / 2, (whole.zmin + whole.zmax) / 2};
    float p1[3], p2[3];
    Project(c1, t.viewport, t.projection, t.view, t.world, p1);
    Project(c2, t.viewport, t.projection, t.view, t.world, p2);
    const float zoom = state.zoom > 0 ? state.zoom : 1.0f;
    const float tx = -(p1[0] - p2[0]) * 0.5f / zoom / static_cast<float>(static_cast<unsigned>(t.viewport.width));
    const float ty = -(p1[1] - p2[1]) * 0.5f / zoom / static_cast<float>(static_cast<unsigned>(t.viewport.height));
    Mat4 r;
    if (rotation) std::copy(rotation, rotation + 16, r.m);
    t.world = Multiply(r, Translation(state.translation[0] + tx, state.translation[1] + ty, state.translation[2]));
}

GlVolumePass::GlVolumePass()
    : full_(std::make_unique<CKorviaVolumeTextureManager>()), half_(std::make_unique<CKorviaVolumeTextureManager>()) {}

GlVolumePass::~GlVolumePass() {
    ReleaseBricks(full_.get());
    ReleaseBricks(half_.get());
    if (tableTexture_) glDeleteTextures(1, &tableTexture_);
    if (overlayTexture_) glDeleteTextures(1, &overlayTexture_);
    ReleaseTarget();
    for (GLuint program : {frontProgram_, markProgram_, resolveProgram_})
        if (program) glDeleteProgram(program);
    if (imageProgram_) glDeleteProgram(imageProgram_);
    if (tableProgram_) glDeleteProgram(tableProgram_);
    if (diffuseProgram_) glDeleteProgram(diffuseProgram_);
}

bool GlVolumePass::Initialize() {
    GLint extent = 0;
    glGetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &extent);
    max3D_ = extent;
    tableProgram_ = Link(kTableShader, kSliceVertexShader);
    diffuseProgram_ = Link(kDiffuseShader);
    imageProgram_ = Link(kImageShader);
    if (!tableProgram_ || !diffuseProgram_ || !imageProgram_) return false;
    glUseProgram(tableProgram_);
    glUniform1i(glGetUniformLocation(tableProgram_, "volume"), 0);
    glUniform1i(glGetUniformLocation(tableProgram_, "table"), 1);
    tableFastest_ = glGetUniformLocation(tableProgram_, "fastest");
    // without them composite blends back to front into the frame itself
    frontProgram_ = Link(kFrontShader, kMarchVertexShader);
    markProgram_ = Link(kMarkShader, kScreenVertexShader);
    resolveProgram_ = Link(kResolveShader, kScreenVertexShader);
    if (frontProgram_) {
        glUseProgram(frontProgram_);
        glUniform1i(glGetUniformLocation(frontProgram_, "volume"), 0);
        glUniform1i(glGetUniformLocation(frontProgram_, "table"), 1);
        glUniform1i(glGetUniformLocation(frontProgram_, "before"), static_cast<GLint>(kBeforeUnit - GL_TEXTURE0));
        glUniform1f(glGetUniformLocation(frontProgram_, "opaque"), kOpaque);
        glUniform1i(glGetUniformLocation(frontProgram_, "shown"), static_cast<GLint>(kShownUnit - GL_TEXTURE0));
        for (const char* name :
             {"stepTc", "scale", "enterBias", "leaveBias", "planes", "cellsPerTc", "lastCell", "ahead", "still"})
            marchUniforms_.push_back(glGetUniformLocation(frontProgram_, name));
    }
    const GLint gathered = static_cast<GLint>(kGatheredUnit - GL_TEXTURE0);
    if (markProgram_) {
        glUseProgram(markProgram_);
        glUniform1i(glGetUniformLocation(markProgram_, "gathered"), gathered);
        glUniform1f(glGetUniformLocation(markProgram_, "opaque"), kOpaque);
    }
    if (resolveProgram_) {
        glUseProgram(resolveProgram_);
        glUniform1i(glGetUniformLocation(resolveProgram_, "gathered"), gathered);
    }
    glUseProgram(0);
    glGenTextures(1, &tableTexture_);
    glBindTexture(GL_TEXTURE_2D, tableTexture_);
    // exact entries: no filtering; across, the repeat takes the column out of the value, and down
    // nothing wraps from the last row back to the first
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 256, 256, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    return glGetError() == GL_NO_ERROR;
}

void GlVolumePass::UploadTable(const ColorTable& table) {
    std::vector<std::uint8_t> texels(4 * 65536);
    for (int i = 0; i < 65536; ++i)
        for (int p = 0; p < 4; ++p)
            texels[static_cast<std::size_t>(i) * 4 + static_cast<std::size_t>(p)] = table.plane(p)[i];
    glBindTexture(GL_TEXTURE_2D, tableTexture_);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 256, 256, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    tableLoaded_ = true;
    const std::uint8_t* const planes[4] = {table.plane(0), table.plane(1), table.plane(2), table.plane(3)};
    shownOver_ = CountShownValues(planes, true);
    shownMax_ = CountShownValues(planes, false);
    shownDirty_ = true;
}

// Over blending leaves the frame alone where the opacity is 0; maximum blending only where all
// four channels are 0.
void GlVolumePass::ShowValues(CKorviaVolumeTextureManager& manager) {
    if (!manager.Loaded()) return;
    if (!tableLoaded_) return manager.SetShownValues(nullptr);
    manager.SetShownValues(blendMethod_ == 1 ? &shownOver_ : &shownMax_);
}

void GlVolumePass::ReleaseBricks(CKorviaVolumeTextureManager* manager) {
    if (!manager) return;
    for (auto& b : manager->Bricks()) {
        if (b->texture) {
            GLuint name = b->texture;
            glDeleteTextures(1, &name);
            b->texture = 0;
        }
        if (b->cellTexture) {
            GLuint name = b->cellTexture;
            glDeleteTextures(1, &name);
            b->cellTexture = 0;
        }
    }
}

void GlVolumePass::UploadBricks(CKorviaVolumeTextureManager& manager) {
    glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    for (auto& b : manager.Bricks()) {
        GLuint name = 0;
        glGenTextures(1, &name);
        glBindTexture(GL_TEXTURE_3D, name);
        glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
        glTexImage3D(GL_TEXTURE_3D, 0, GL_R16, b->edge[0], b->edge[1], b->edge[2], 0, GL_RED, GL_UNSIGNED_SHORT,
                     b->texels.data());
        if (GLenum e = glGetError(); e != GL_NO_ERROR) {
            char text[96];
            std::snprintf(text, sizeof text, "Cann't create volume texture! %dx%dx%d", b->edge[0], b->edge[1],
                          b->edge[2]);
            RendererLog().LogError(text, static_cast<std::int32_t>(e), "KorviaVolumeTextureManager", __LINE__);
            glDeleteTextures(1, &name);
            name = 0;
        }
        b->texture = name;
        b->fastestAxis = 0;
        b->texels = {};
    }
    glBindTexture(GL_TEXTURE_3D, 0);
}

bool GlVolumePass::LoadVolume(CKorviaVolumeData& volume, const CKorvia3DBox& box, bool half, ProgressSink* progress) {
    CKorviaVolumeTextureManager* manager = half ? half_.get() : full_.get();
    ReleaseBricks(manager);
    if (!half) {
        ReleaseBricks(half_.get());
        half_ = std::make_unique<CKorviaVolumeTextureManager>();
    }
    if (!manager->Load(&volume, box, progress)) return false;
    manager->SetFastMode(half);
    if (!half) {
        wire_.Init(&frameView_, box);  // a new volume starts uncropped
        cubeReady_ = cube_.Init();
    }
    ShowValues(*manager);
    UploadBricks(*manager);
    return true;
}

void GlVolumePass::ClipTo(const CKorvia3DBox& box) {
    if (full_->Loaded()) full_->SetClipBox(box);
    if (half_->Loaded()) half_->SetClipBox(box);
    wire_.SetCropBox(box);
}

int GlVolumePass::CropMouseEvent(const CropMouse& mouse) {
    CropMouseRecord r;
    r.previousX = mouse.previousX, r.previousY = mouse.previousY;
    r.currentX = mouse.currentX, r.currentY = mouse.currentY;
    r.dragging = mouse.dragging;
    if (!wire_.HandleMouse(r)) return kCropNotHandled;
    if (!wire_.Moved()) return kCropHandled;
    ClipTo(wire_.GetCropBounds());
    return kCropMoved;
}

int GlVolumePass::CropHover(int x, int y, int tolerance, bool& changed) {
    int face = wire_.Hover(x, y, tolerance);
    changed = wire_.Dirty();
    return face;
}

bool GlVolumePass::ReleaseDeviceObjects() { return cube_.ReleaseVertexBuffers(); }

bool GlVolumePass::PresetRotation(int viewCode, const float* patientRow, const float* patientColumn, float* out) {
    if (!cubeReady_ || !patientRow || !patientColumn || !out) return false;
    const Vec3d row{patientRow[0], patientRow[1], patientRow[2]};
    const Vec3d column{patientColumn[0], patientColumn[1], patientColumn[2]};
    cube_.SetPatientOrientation(row, column, Cross3d(row, column));
    Mat4 rotation;
    cube_.GetPresetRotation(viewCode, rotation);
    std::copy(rotation.m, rotation.m + 16, out);
    return true;
}

bool GlVolumePass::RestoreDeviceObjects() { return !cubeReady_ || cube_.CreateVertexBuffers(); }

void GlVolumePass::ResetCrop() { ClipTo(wire_.GetVolumeBox()); }

// The volume outline, the crop box's front faces and the face a drag would move.
void GlVolumePass::DrawOutline(const Mat4& mvp) {
    const std::vector<SliceVertex>& lines = wire_.Lines();
    if (lines.empty()) return;
    glUseProgram(diffuseProgram_);
    glUniformMatrix4fv(glGetUniformLocation(diffuseProgram_, "mvp"), 1, GL_FALSE, mvp.m);
    glDisable(GL_BLEND);
    glEnableClientState(GL_COLOR_ARRAY);
    glVertexPointer(3, GL_FLOAT, sizeof(SliceVertex), &lines[0].x);
    glColorPointer(GL_BGRA, GL_UNSIGNED_BYTE, sizeof(SliceVertex), &lines[0].diffuse);
    glDrawArrays(GL_LINES, 0, static_cast<GLsizei>(lines.size()));
    glDisableClientState(GL_COLOR_ARRAY);
}

// The overlay over the whole frame, one overlay pixel on one frame pixel when the sizes agree;
// maximum blending keeps, per channel, the larger of scene and overlay.
void GlVolumePass::DrawOverlay(const FrameRequest& frame) {
    if (frame.overlay && (frame.overlayDirty || !overlayTexture_)) {
        GLuint name = overlayTexture_;
        LoadBgraTexture(name, frame.overlayWidth, frame.overlayHeight, frame.overlay);
        overlayTexture_ = name;
    }
    if (!frame.state->overlayVisible || !overlayTexture_) return;
    // x, y, z, then u, v, w: the first overlay row at the top
    const float quad[4][6] = {{-1, 1, 0, 0, 0, 0}, {-1, -1, 0, 0, 1, 0}, {1, 1, 0, 1, 0, 0}, {1, -1, 0, 1, 1, 0}};
    glUseProgram(imageProgram_);
    glUniformMatrix4fv(glGetUniformLocation(imageProgram_, "mvp"), 1, GL_FALSE, Mat4().m);
    glUniform1i(glGetUniformLocation(imageProgram_, "image"), 0);
    glBindTexture(GL_TEXTURE_2D, overlayTexture_);
    glEnable(GL_BLEND);
    glBlendEquation(GL_MAX);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glVertexPointer(3, GL_FLOAT, sizeof quad[0], &quad[0][0]);
    glTexCoordPointer(3, GL_FLOAT, sizeof quad[0], &quad[0][3]);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glBindTexture(GL_TEXTURE_2D, 0);
}

// Each brick back to front with the blending set, all its planes in one call (a slab's alone).
void GlVolumePass::DrawBackToFront(int method, int first, int last) {
    for (int index : active_->DrawOrder()) {
        CVolumeBrick& b = *active_->Bricks()[static_cast<std::size_t>(index)];
        if (b.skipped) continue;  // nothing of it shows under this table
        if (!b.texture || b.totalTriangles == 0 || b.vertices.empty()) {
            if (method != 2) RendererLog().LogError("texture is NULL or no triangles", 0, kModule, __LINE__);
            continue;
        }
        glBindTexture(GL_TEXTURE_3D, b.texture);
        glUniform1i(tableFastest_, b.fastestAxis);
        glVertexPointer(3, GL_FLOAT, sizeof(SliceVertex), &b.vertices[0].x);
        glTexCoordPointer(3, GL_FLOAT, sizeof(SliceVertex), &b.vertices[0].u);
        if (method != 2) {
            glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(b.indices.size()), GL_UNSIGNED_INT, b.indices.data());
            continue;
        }
        for (int p = first; p < last; ++p) {
            const int count = b.indexCount[static_cast<std::size_t>(p)];
            if (count > 0)
                glDrawElements(GL_TRIANGLES, count, GL_UNSIGNED_INT,
                               b.indices.data() + b.firstIndex[static_cast<std::size_t>(p)]);
        }
    }
}

namespace {

// A quad over the whole viewport at depth `z` (-1 nearest); the texture coordinates stay off.
void DrawScreenQuad(float z) {
    const float quad[4][3] = {{-1, -1, z}, {1, -1, z}, {-1, 1, z}, {1, 1, z}};
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glVertexPointer(3, GL_FLOAT, sizeof quad[0], &quad[0][0]);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
}

}  // namespace

void GlVolumePass::ReleaseTarget() {
    if (accumFramebuffer_) glDeleteFramebuffers(1, &accumFramebuffer_);
    if (markFramebuffer_) glDeleteFramebuffers(1, &markFramebuffer_);
    if (depthBuffer_) glDeleteRenderbuffers(1, &depthBuffer_);
    if (accumTexture_) glDeleteTextures(1, &accumTexture_);
    if (beforeTexture_) glDeleteTextures(1, &beforeTexture_);
    accumFramebuffer_ = markFramebuffer_ = depthBuffer_ = accumTexture_ = beforeTexture_ = 0;
    targetWidth_ = targetHeight_ = 0;
}

// The 16-bit target of the frame's size; false (and back to front from then on) when the context
// cannot make it.
bool GlVolumePass::PrepareTarget(int width, int height) {
    if (targetFailed_ || !frontProgram_ || !markProgram_ || !resolveProgram_) return false;
    if (accumFramebuffer_ && width == targetWidth_ && height == targetHeight_) return true;
    ReleaseTarget();
    GLint previous = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    glGenTextures(1, &accumTexture_);
    glBindTexture(GL_TEXTURE_2D, accumTexture_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // 16 bits a channel hold a plane's 1/255 of opacity to within 1/257 of it; the software
    // rasteriser blends them faster than floats
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16, width, height, 0, GL_RGBA, GL_UNSIGNED_SHORT, nullptr);
    glGenTextures(1, &beforeTexture_);
    glBindTexture(GL_TEXTURE_2D, beforeTexture_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R16, width, height, 0, GL_RED, GL_UNSIGNED_SHORT, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenRenderbuffers(1, &depthBuffer_);
    glBindRenderbuffer(GL_RENDERBUFFER, depthBuffer_);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glGenFramebuffers(1, &accumFramebuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, accumFramebuffer_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, accumTexture_, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depthBuffer_);
    bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glGenFramebuffers(1, &markFramebuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, markFramebuffer_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, beforeTexture_, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depthBuffer_);
    complete = complete && glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
    if (GLenum e = glGetError(); !complete || e != GL_NO_ERROR) {
        RendererLog().LogError("Cann't create the composite target!", static_cast<std::int32_t>(e), kModule, __LINE__);
        ReleaseTarget();
        targetFailed_ = true;
        return false;
    }
    targetWidth_ = width, targetHeight_ = height;
    return true;
}

// A corner of the polygon a brick is drawn over.
struct HullPoint {
    float x, y, z;  // normalised device coordinates
    float u, v, w;  // texture coordinates
};

namespace {

// The convex hull in x, y, counter-clockwise, points on its edges and repeated ones dropped.
std::vector<HullPoint> ConvexHull(std::vector<HullPoint> points) {
    std::sort(points.begin(), points.end(),
              [](const HullPoint& a, const HullPoint& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    auto turn = [](const HullPoint& o, const HullPoint& a, const HullPoint& b) {
        return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
    };
    std::vector<HullPoint> hull(2 * points.size());
    std::size_t k = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        while (k >= 2 && turn(hull[k - 2], hull[k - 1], points[i]) <= 0) --k;
        hull[k++] = points[i];
    }
    for (std::size_t i = points.size() - 1, t = k + 1; i > 0; --i) {
        while (k >= t && turn(hull[k - 2], hull[k - 1], points[i - 1]) <= 0) --k;
        hull[k++] = points[i - 1];
    }
    hull.resize(k > 1 ? k - 1 : k);
    return hull;
}

float Axis3(const Vec3& p, int a) { return a == 0 ? p.x : a == 1 ? p.y : p.z; }
float Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

void DrawHull(const std::vector<HullPoint>& hull) {
    glVertexPointer(3, GL_FLOAT, sizeof(HullPoint), &hull[0].x);
    glTexCoordPointer(3, GL_FLOAT, sizeof(HullPoint), &hull[0].u);
    glDrawArrays(GL_TRIANGLE_FAN, 0, static_cast<GLsizei>(hull.size()));
}

// Values of a box of size[0] x size[1] x size[2] (volume axes), stored with axis `from` fastest
// (then the next ones in turn), restored with axis `to` fastest. Copied a small block at a time,
// so both sides' strides stay in the cache.
template <typename T>
std::vector<T> Reorder(const std::vector<T>& in, const int (&size)[3], int from, int to) {
    std::vector<T> out(in.size());
    auto strides = [&size](int first, std::size_t (&s)[3]) {
        s[first] = 1;
        s[(first + 1) % 3] = static_cast<std::size_t>(size[first]);
        s[(first + 2) % 3] = s[(first + 1) % 3] * static_cast<std::size_t>(size[(first + 1) % 3]);
    };
    std::size_t si[3], so[3];
    strides(from, si);
    strides(to, so);
    // the output's own axes: a fastest, then b, then c
    const int a = to, b = (to + 1) % 3, c = (to + 2) % 3;
    constexpr int kBlock = 32;
    for (int c0 = 0; c0 < size[c]; c0 += kBlock)
        for (int b0 = 0; b0 < size[b]; b0 += kBlock)
            for (int a0 = 0; a0 < size[a]; a0 += kBlock) {
                const int c1 = std::min(c0 + kBlock, size[c]), b1 = std::min(b0 + kBlock, size[b]),
                          a1 = std::min(a0 + kBlock, size[a]);
                for (int k = c0; k < c1; ++k)
                    for (int j = b0; j < b1; ++j) {
                        const std::size_t i0 = static_cast<std::size_t>(j) * si[b] + static_cast<std::size_t>(k) * si[c];
                        T* o = out.data() + static_cast<std::size_t>(j) * so[b] + static_cast<std::size_t>(k) * so[c];
                        for (int i = a0; i < a1; ++i) o[i] = in[i0 + static_cast<std::size_t>(i) * si[a]];
                    }
            }
    return out;
}

// Whether the hull's bounds and any of the others' overlap by more than a sliver (bricks side by
// side share an edge).
bool Overlap(const std::vector<HullPoint>& hull, const std::vector<std::vector<HullPoint>>& others) {
    auto bounds = [](const std::vector<HullPoint>& h, float (&b)[4]) {
        b[0] = b[2] = h[0].x, b[1] = b[3] = h[0].y;
        for (const HullPoint& p : h)
            b[0] = std::min(b[0], p.x), b[1] = std::min(b[1], p.y), b[2] = std::max(b[2], p.x),
            b[3] = std::max(b[3], p.y);
    };
    constexpr float kSliver = 1e-3f;
    float a[4], b[4];
    bounds(hull, a);
    for (const std::vector<HullPoint>& other : others) {
        bounds(other, b);
        if (a[0] + kSliver < b[2] && b[0] + kSliver < a[2] && a[1] + kSliver < b[3] && b[1] + kSliver < a[3])
            return true;
    }
    return false;
}

}  // namespace

// The brick's shown cells as a texture, one texel a cell (one shown texel when every cell is
// drawn); false when the context cannot make it.
bool GlVolumePass::UploadShownCells(CVolumeBrick& brick) {
    if (brick.cellTexture && brick.cellTextureVersion == brick.shownVersion &&
        brick.cellTextureAxis == brick.fastestAxis)
        return true;
    const bool all = brick.shownCells.empty();
    const int f = brick.fastestAxis;
    const int n[3] = {brick.cells[f], brick.cells[(f + 1) % 3], brick.cells[(f + 2) % 3]};
    std::vector<std::uint8_t> cells;
    if (!all) cells = Reorder(brick.shownCells, brick.cells, 0, f);
    const std::uint8_t one = 1;
    GLuint name = brick.cellTexture;
    if (!name) glGenTextures(1, &name);
    glActiveTexture(kShownUnit);
    glBindTexture(GL_TEXTURE_3D, name);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    GLint alignment = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage3D(GL_TEXTURE_3D, 0, GL_R8, all ? 1 : n[0], all ? 1 : n[1], all ? 1 : n[2], 0, GL_RED,
                 GL_UNSIGNED_BYTE, all ? &one : cells.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    glActiveTexture(GL_TEXTURE0);
    brick.cellTexture = name;
    if (GLenum e = glGetError(); e != GL_NO_ERROR) {
        RendererLog().LogError("Cann't create the cell texture!", static_cast<std::int32_t>(e), kModule, __LINE__);
        glDeleteTextures(1, &name);
        brick.cellTexture = 0;
        return false;
    }
    brick.cellTextureVersion = brick.shownVersion;
    brick.cellTextureAxis = f;
    return true;
}

// The bricks' texels laid out again with the volume axis `fastest` first: a ray along the axis
// then reads neighbouring texels.
void GlVolumePass::LayOut(CKorviaVolumeTextureManager& manager, int fastest) {
    GLint pack = 4, unpack = 4;
    glGetIntegerv(GL_PACK_ALIGNMENT, &pack);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpack);
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    for (auto& owned : manager.Bricks()) {
        CVolumeBrick& b = *owned;
        if (!b.texture || b.fastestAxis == fastest) continue;
        const int size[3] = {b.edge[0], b.edge[1], b.edge[2]};
        std::vector<std::uint16_t> texels(static_cast<std::size_t>(size[0]) * static_cast<std::size_t>(size[1]) *
                                          static_cast<std::size_t>(size[2]));
        glBindTexture(GL_TEXTURE_3D, b.texture);
        glGetTexImage(GL_TEXTURE_3D, 0, GL_RED, GL_UNSIGNED_SHORT, texels.data());
        texels = Reorder(texels, size, b.fastestAxis, fastest);
        glTexImage3D(GL_TEXTURE_3D, 0, GL_R16, size[fastest], size[(fastest + 1) % 3], size[(fastest + 2) % 3], 0,
                     GL_RED, GL_UNSIGNED_SHORT, texels.data());
        if (GLenum e = glGetError(); e != GL_NO_ERROR) {
            RendererLog().LogError("Cann't lay out the volume texture!", static_cast<std::int32_t>(e), kModule,
                                   __LINE__);
            GLuint name = b.texture;
            glDeleteTextures(1, &name);
            b.texture = 0;
            continue;
        }
        b.fastestAxis = fastest;
    }
    glBindTexture(GL_TEXTURE_3D, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, pack);
    glPixelStorei(GL_UNPACK_ALIGNMENT, unpack);
}

// Over the brick just drawn: its pixels' gathered opacity into the texture the next bricks start
// from, and the nearest depth where it is all but opaque; then back to the bricks.
void GlVolumePass::MarkOpaque(const std::vector<std::vector<HullPoint>>& hulls) {
    glBindFramebuffer(GL_FRAMEBUFFER, markFramebuffer_);
    glDisable(GL_BLEND);
    glDepthFunc(GL_ALWAYS);
    glDepthMask(GL_TRUE);
    glUseProgram(markProgram_);
    glActiveTexture(kGatheredUnit);
    glBindTexture(GL_TEXTURE_2D, accumTexture_);
    glActiveTexture(kBeforeUnit);
    glBindTexture(GL_TEXTURE_2D, 0);
    for (const std::vector<HullPoint>& hull : hulls) DrawHull(hull);
    glActiveTexture(kGatheredUnit);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(kBeforeUnit);
    glBindTexture(GL_TEXTURE_2D, beforeTexture_);
    glActiveTexture(GL_TEXTURE0);
    glBindFramebuffer(GL_FRAMEBUFFER, accumFramebuffer_);
    glEnable(GL_BLEND);
    glDepthFunc(GL_LESS);
    glDepthMask(GL_FALSE);
    glUseProgram(frontProgram_);
}

// Composite: bricks nearest first into the 16-bit target, each pixel's ray through a brick in one
// fragment (its samples on the brick's planes between `first` and `last`), under what the nearer
// bricks left; a pixel once opaque is no longer shaded. The target then goes into the frame.
void GlVolumePass::DrawFrontToBack(int first, int last, const Mat4& mvp) {
    GLint previous = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    glBindFramebuffer(GL_FRAMEBUFFER, markFramebuffer_);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glBindFramebuffer(GL_FRAMEBUFFER, accumFramebuffer_);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glDepthMask(GL_FALSE);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFuncSeparate(GL_ONE_MINUS_DST_ALPHA, GL_ONE, GL_ONE_MINUS_DST_ALPHA, GL_ONE);
    glUseProgram(frontProgram_);
    glActiveTexture(kBeforeUnit);
    glBindTexture(GL_TEXTURE_2D, beforeTexture_);
    glActiveTexture(GL_TEXTURE0);
    // the view ray in model space (orthographic: one direction for every pixel)
    Mat4 inverse;
    Inverse(mvp, inverse);
    const float nearNdc[3] = {0, 0, 0}, farNdc[3] = {0, 0, 0.5f};
    float a[3], b[3];
    TransformCoord(nearNdc, inverse, a);
    TransformCoord(farNdc, inverse, b);
    const Vec3 ray{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const Vec3 n = active_->SlicingDirection();
    const float across = Dot(n, ray);
    std::vector<HullPoint> corners;
    std::vector<std::vector<HullPoint>> pending;
    const std::vector<int>& order = active_->DrawOrder();
    for (auto it = order.rbegin(); it != order.rend() && std::abs(across) > 1e-12f; ++it) {
        CVolumeBrick& brick = *active_->Bricks()[static_cast<std::size_t>(*it)];
        if (brick.skipped) continue;
        if (!brick.texture || brick.totalTriangles == 0 || brick.vertices.empty()) {
            if (first == 0 && last == active_->PlaneCount())
                RendererLog().LogError("texture is NULL or no triangles", 0, kModule, __LINE__);
            continue;
        }
        // the brick's planes in the range, nearest (the highest) first
        int nearest = -1, farthest = -1;
        for (int p = last - 1; p >= first; --p)
            if (brick.indexCount[static_cast<std::size_t>(p)] > 0) {
                if (nearest < 0) nearest = p;
                farthest = p;
            }
        if (nearest < 0) continue;
        const CKorvia3DBox& m = brick.shownModel;
        const CKorvia3DBox& t = brick.shownTexture;
        if (!(m.sizeX > 0 && m.sizeY > 0 && m.sizeZ > 0)) continue;
        const float sNear = Dot(n, active_->ModelPolygon(nearest, *it).points[0]);
        const float sFar = Dot(n, active_->ModelPolygon(farthest, *it).points[0]);
        const float spacing = nearest > farthest ? (sFar - sNear) / static_cast<float>(nearest - farthest) : 0.0f;
        const float mmin[3] = {m.xmin, m.ymin, m.zmin}, msize[3] = {m.sizeX, m.sizeY, m.sizeZ};
        const float tmin[3] = {t.xmin, t.ymin, t.zmin}, tmax[3] = {t.xmax, t.ymax, t.zmax};
        const float tsize[3] = {t.sizeX, t.sizeY, t.sizeZ};
        const float r[3] = {ray.x, ray.y, ray.z};
        // each corner carried along the ray onto the nearest plane: the polygon covering every
        // pixel whose ray crosses the brick, its texture coordinates on that plane
        corners.clear();
        for (int c = 0; c < 8; ++c) {
            const Vec3 corner{c & 1 ? m.xmax : m.xmin, c & 2 ? m.ymax : m.ymin, c & 4 ? m.zmax : m.zmin};
            const float along = (sNear - Dot(n, corner)) / across;
            float x[3], ndc[3];
            for (int k = 0; k < 3; ++k) x[k] = Axis3(corner, k) + along * r[k];
            TransformCoord(x, mvp, ndc);
            HullPoint h{ndc[0], ndc[1], ndc[2], 0, 0, 0};
            float* tc = &h.u;
            for (int k = 0; k < 3; ++k) tc[k] = tmin[k] + (x[k] - mmin[k]) * tsize[k] / msize[k];
            corners.push_back(h);
        }
        std::vector<HullPoint> hull = ConvexHull(corners);
        if (hull.size() < 3) continue;
        if (!UploadShownCells(brick)) continue;
        float step[3], scale[3], enter[3], leave[3], perTc[3], lastCell[3], ahead[3], still[3];
        for (int k = 0; k < 3; ++k) {
            step[k] = r[k] * spacing / across * tsize[k] / msize[k];
            if (step[k] != 0.0f) {
                scale[k] = 1.0f / step[k];
                enter[k] = (step[k] > 0 ? tmin[k] : tmax[k]) * scale[k];
                leave[k] = (step[k] > 0 ? tmax[k] : tmin[k]) * scale[k];
                still[k] = 0;
            } else {
                // the ray keeps this coordinate: the polygon's edges hold it in the box and the cell
                scale[k] = 0, enter[k] = -1e6f, leave[k] = 1e6f, still[k] = 1e6f;
            }
            ahead[k] = step[k] > 0 ? 1.0f : 0.0f;
            const int cells = brick.shownCells.empty() ? 1 : brick.cells[k];
            perTc[k] = brick.shownCells.empty() ? 1.0f : static_cast<float>(brick.edge[k]) / kOccupancyCell;
            lastCell[k] = static_cast<float>(cells - 1);
        }
        // the bricks drawn since the last mark are marked when this one may lie behind them
        // into the order of the brick's texture
        const int f = brick.fastestAxis;
        auto order = [f](float (&v)[3]) {
            const float w[3] = {v[f], v[(f + 1) % 3], v[(f + 2) % 3]};
            std::copy(w, w + 3, v);
        };
        for (float (*v)[3] : {&step, &scale, &enter, &leave, &perTc, &lastCell, &ahead, &still}) order(*v);
        for (HullPoint& h : hull) {
            float tc[3] = {h.u, h.v, h.w};
            order(tc);
            h.u = tc[0], h.v = tc[1], h.w = tc[2];
        }
        if (!pending.empty() && Overlap(hull, pending)) {
            MarkOpaque(pending);
            pending.clear();
        }
        glUniform3fv(marchUniforms_[0], 1, step);
        glUniform3fv(marchUniforms_[1], 1, scale);
        glUniform3fv(marchUniforms_[2], 1, enter);
        glUniform3fv(marchUniforms_[3], 1, leave);
        glUniform1i(marchUniforms_[4], nearest - farthest + 1);
        glUniform3fv(marchUniforms_[5], 1, perTc);
        glUniform3fv(marchUniforms_[6], 1, lastCell);
        glUniform3fv(marchUniforms_[7], 1, ahead);
        glUniform3fv(marchUniforms_[8], 1, still);
        glActiveTexture(kShownUnit);
        glBindTexture(GL_TEXTURE_3D, brick.cellTexture);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_3D, brick.texture);
        DrawHull(hull);
        pending.push_back(std::move(hull));
    }
    glActiveTexture(kBeforeUnit);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(kShownUnit);
    glBindTexture(GL_TEXTURE_3D, 0);
    glActiveTexture(GL_TEXTURE0);
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
    glDisable(GL_BLEND);
    glUseProgram(resolveProgram_);
    glActiveTexture(kGatheredUnit);
    glBindTexture(GL_TEXTURE_2D, accumTexture_);
    DrawScreenQuad(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    // the state the frame's other drawing finds after back-to-front compositing
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

std::int32_t GlVolumePass::Draw(const FrameRequest& frame, int width, int height) {
    if (!frame.state || width <= 0 || height <= 0) return kFail;
    const RenderViewState& state = *frame.state;
    if (frame.table && (frame.tableDirty || !tableLoaded_)) UploadTable(*frame.table);

    const int method = state.method;
    if ((method == 0 || method == 1) && method != blendMethod_) blendMethod_ = method, shownDirty_ = true;
    if (shownDirty_) {
        ShowValues(*full_);
        ShowValues(*half_);
        shownDirty_ = false;
    }

    FrameTransforms t = ComputeFrameTransforms(state, frame.rotation, width, height);
    if (state.cropMode == 2 && full_->Loaded()) CentreCropBox(state, frame.rotation, t);
    active_ = frame.interactive && half_->Loaded() ? half_.get() : full_.get();
    if (active_->Loaded()) {
        active_->SetMatrices(t.world, t.view, t.projection, t.viewport);
        active_->Update(t.eye, {0, 0, 0});
        // composite rays run along the slicing axis; planes read any layout about as fast, so a
        // maximum projection turned past an axis does not lay the volume out again
        const Vec3& d = active_->SlicingDirection();
        const float along[3] = {std::abs(d.x), std::abs(d.y), std::abs(d.z)};
        const int axis = static_cast<int>(std::max_element(along, along + 3) - along);
        if (active_->ChosenFace() >= 0 && method >= 0 && method <= 2 && blendMethod_ == 1 &&
            PrepareTarget(width, height))
            LayOut(*active_, axis);
    }
    cube_.SetRotationSource(frame.rotation ? frame.rotation : kIdentity);
    if (frame.patientRow && frame.patientColumn) {
        const float* a = frame.patientRow;
        const float* b = frame.patientColumn;
        const Vec3d row{a[0], a[1], a[2]}, column{b[0], b[1], b[2]};
        cube_.SetPatientOrientation(row, column, Cross3d(row, column));
    }
    if (cubeReady_) cube_.Update(t.eye, {0, 0, 0});
    const Mat4 mvp = Multiply(Multiply(t.world, t.view), t.projection);

    glViewport(0, 0, width, height);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);

    glEnable(GL_BLEND);
    if (blendMethod_ == 1) {
        glBlendEquation(GL_FUNC_ADD);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    } else {
        glBlendEquation(GL_MAX);
        glBlendFunc(GL_ONE, GL_ZERO);
    }
    glUseProgram(tableProgram_);
    glUniformMatrix4fv(glGetUniformLocation(tableProgram_, "mvp"), 1, GL_FALSE, mvp.m);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, tableTexture_);
    glActiveTexture(GL_TEXTURE0);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    if (active_->Loaded() && method >= 0 && method <= 2) {
        const int planes = active_->PlaneCount();
        int first = 0, last = planes;
        if (method == 2) {
            first = std::clamp(state.slabFirst, 0, std::max(planes - 1, 0));
            last = std::min(planes, first + std::max(state.slabCount, 1));
        }
        if (blendMethod_ == 1 && PrepareTarget(width, height))
            DrawFrontToBack(first, last, mvp);
        else
            DrawBackToFront(method, first, last);
    }
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glBindTexture(GL_TEXTURE_3D, 0);
    frameView_ = {t.viewport, t.world, t.view, t.projection};
    if (state.cropMode != 0) {
        if (wire_.Mode() != state.cropMode) wire_.SetMode(state.cropMode);
        if (wire_.Update(t.eye, {0, 0, 0})) DrawOutline(mvp);
    }
    const bool cubeDrawn = cubeReady_ && cube_.Draw(frame.mirrored, width, height, t.view, diffuseProgram_);
    if (cubeDrawn) cube_.DrawLabels(width, height, imageProgram_);
    DrawOverlay(frame);
    glDisableClientState(GL_VERTEX_ARRAY);
    glUseProgram(0);
    glFinish();
    if (GLenum e = glGetError(); e != GL_NO_ERROR) {
        RendererLog().LogError("Cann't render!", static_cast<std::int32_t>(e), kModule, __LINE__);
        return kFail;
    }
    return 0;
}

}  // namespace korvia::render3d
