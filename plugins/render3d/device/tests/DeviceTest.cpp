// Frames of the headless device, checked by pixels against a CPU compositor of the same slicing
// polygons, and the renderer's off-screen picture through it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "OsMesaDevice.h"
#include "Renderer.h"

using namespace korvia::render3d;

namespace {

using Voxels = std::function<std::uint16_t(int x, int y, int z)>;

struct Rgba {
    double r = 0, g = 0, b = 0, a = 0;
};

std::uint8_t Channel(std::uint32_t p, int shift) { return static_cast<std::uint8_t>((p >> shift) & 0xFF); }

struct Scene {
    int nx, ny, nz;
    std::vector<std::uint16_t> voxels;
    CKorviaVolumeData volume;
    CKorvia3DBox box;
    ColorTable table;
    RenderViewState state;
    Mat4 rotation;
    OsMesaDevice device;

    Scene(int x, int y, int z, const Voxels& fill, int maxEdge = 256) : nx(x), ny(y), nz(z) {
        voxels.resize(static_cast<std::size_t>(x) * y * z);
        for (int k = 0; k < z; ++k)
            for (int j = 0; j < y; ++j)
                for (int i = 0; i < x; ++i) voxels[Index(i, j, k)] = fill(i, j, k);
        EXPECT_EQ(device.Create(1), 0);
        EXPECT_TRUE(volume.Allocate(x, y, z, maxEdge, 1));
        EXPECT_TRUE(volume.LoadFromBuffer(voxels.data()));
        float m = static_cast<float>(std::max({x, y, z}));
        box = CKorvia3DBox(-0.2f * x / m, -0.2f * y / m, -0.2f * z / m, 0.2f * x / m, 0.2f * y / m, 0.2f * z / m);
        EXPECT_TRUE(device.LoadVolume(volume, box, false, nullptr));
        state.cropMode = 0;
    }
    std::size_t Index(int i, int j, int k) const {
        return (static_cast<std::size_t>(k) * ny + static_cast<std::size_t>(j)) * nx + static_cast<std::size_t>(i);
    }
    // Entries from `from` on get the colour and opacity of `f(value)`.
    bool tableChanged = true;  // handed to the next frame, as the renderer does
    void SetTable(const std::function<std::array<std::uint8_t, 4>(int)>& f) {
        tableChanged = true;
        for (int v = 0; v < 65536; ++v) {
            auto c = f(v);
            for (int p = 0; p < 4; ++p) table.plane(p)[v] = c[static_cast<std::size_t>(p)];
        }
    }
    std::vector<std::uint32_t> Draw(int w, int h, bool mirrored = false, bool interactive = false) {
        FrameRequest f;
        f.state = &state;
        f.table = &table;
        f.tableDirty = tableChanged;
        tableChanged = false;
        f.rotation = rotation.m;
        f.width = w, f.height = h;
        f.mirrored = mirrored;
        f.interactive = interactive;
        f.volumeBox = &box;
        std::vector<std::uint32_t> pixels(static_cast<std::size_t>(w) * h, 0xDEADBEEF);
        EXPECT_EQ(device.DrawFrame(f), 0);
        EXPECT_EQ(device.ReadFrame(pixels.data(), w, h), 0);
        return pixels;
    }

    // The brick's texel as the texture filter sees it: clamped to the brick, zero past the volume.
    double Texel(const CVolumeBrick& b, int i, int j, int k) const {
        i = std::clamp(i, 0, b.edge[0] - 1), j = std::clamp(j, 0, b.edge[1] - 1), k = std::clamp(k, 0, b.edge[2] - 1);
        // brick voxel origin from its model box
        int ox = static_cast<int>(std::lround((b.modelBox.xmin - box.xmin) / box.sizeX * nx));
        int oy = static_cast<int>(std::lround((b.modelBox.ymin - box.ymin) / box.sizeY * ny));
        int oz = static_cast<int>(std::lround((b.modelBox.zmin - box.zmin) / box.sizeZ * nz));
        int x = ox + i, y = oy + j, z = oz + k;
        if (x >= nx || y >= ny || z >= nz) return 0;
        return voxels[Index(x, y, z)];
    }
    double Sample(const CVolumeBrick& b, const Vec3& t) const {
        double c[3] = {t.x * b.edge[0] - 0.5, t.y * b.edge[1] - 0.5, t.z * b.edge[2] - 0.5};
        int f[3];
        double w[3];
        for (int a = 0; a < 3; ++a) f[a] = static_cast<int>(std::floor(c[a])), w[a] = c[a] - f[a];
        double s = 0;
        for (int dz = 0; dz < 2; ++dz)
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx)
                    s += (dx ? w[0] : 1 - w[0]) * (dy ? w[1] : 1 - w[1]) * (dz ? w[2] : 1 - w[2]) *
                         Texel(b, f[0] + dx, f[1] + dy, f[2] + dz);
        return s;
    }

    // The same polygons composited on the CPU in double precision: per pixel, the ray meets each
    // plane of each brick back to front, every plane to the end of the ray; the alpha is the
    // opacity gathered along it.
    std::vector<Rgba> Reference(int w, int h) {
        CKorviaVolumeTextureManager& m = *device.Pass()->Manager(false);
        FrameTransforms t = ComputeFrameTransforms(state, rotation.m, w, h);
        Mat4 all = Multiply(Multiply(t.world, t.view), t.projection), inverse;
        Inverse(all, inverse);
        std::vector<Rgba> out(static_cast<std::size_t>(w) * h);
        const Vec3 n = m.SlicingDirection();
        for (int py = 0; py < h; ++py)
            for (int px = 0; px < w; ++px) {
                float ndc0[3] = {(px + 0.5f) / w * 2 - 1, 1 - (py + 0.5f) / h * 2, 0},
                      ndc1[3] = {ndc0[0], ndc0[1], 0.5f};
                float a[3], b[3];
                TransformCoord(ndc0, inverse, a);
                TransformCoord(ndc1, inverse, b);
                Rgba dst;
                for (int index : m.DrawOrder()) {
                    const CVolumeBrick& brick = *m.Bricks()[static_cast<std::size_t>(index)];
                    const CKorvia3DBox& cm = brick.clippedModel;
                    const CKorvia3DBox& ct = brick.clippedTexture;
                    for (int p = 0; p < m.PlaneCount(); ++p) {
                        const SlicePolygon& poly = m.ModelPolygon(p, index);
                        if (poly.count < 3) continue;
                        const Vec3& q = poly.points[0];
                        double d = -(n.x * q.x + n.y * q.y + n.z * q.z);
                        double sa = n.x * a[0] + n.y * a[1] + n.z * a[2], sb = n.x * b[0] + n.y * b[1] + n.z * b[2];
                        if (sa == sb) continue;
                        double s = -(d + sa) / (sb - sa);
                        double x = a[0] + s * (b[0] - a[0]), y = a[1] + s * (b[1] - a[1]), z = a[2] + s * (b[2] - a[2]);
                        if (x < cm.xmin || x > cm.xmax || y < cm.ymin || y > cm.ymax || z < cm.zmin || z > cm.zmax)
                            continue;
                        Vec3 tc{static_cast<float>(ct.xmin + (x - cm.xmin) * ct.sizeX / cm.sizeX),
                                static_cast<float>(ct.ymin + (y - cm.ymin) * ct.sizeY / cm.sizeY),
                                static_cast<float>(ct.zmin + (z - cm.zmin) * ct.sizeZ / cm.sizeZ)};
                        int v = static_cast<int>(std::lround(Sample(brick, tc)));
                        double sr = table.plane(0)[v] / 255.0, sg = table.plane(1)[v] / 255.0,
                               sb2 = table.plane(2)[v] / 255.0, sal = table.plane(3)[v] / 255.0;
                        if (state.method == 0) {
                            dst = {std::max(dst.r, sr), std::max(dst.g, sg), std::max(dst.b, sb2),
                                   std::max(dst.a, sal)};
                        } else {
                            dst = {sr * sal + dst.r * (1 - sal), sg * sal + dst.g * (1 - sal),
                                   sb2 * sal + dst.b * (1 - sal), sal + dst.a * (1 - sal)};
                        }
                    }
                }
                out[static_cast<std::size_t>(py) * w + px] = dst;
            }
        return out;
    }
};

// Pixels whose channels differ from the reference by more than `tolerance` / 255.
int Mismatches(const std::vector<std::uint32_t>& got, const std::vector<Rgba>& want, int tolerance) {
    int bad = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        const double c[4] = {want[i].b, want[i].g, want[i].r, want[i].a};
        for (int k = 0; k < 4; ++k)
            if (std::abs(Channel(got[i], 8 * k) - c[k] * 255) > tolerance) {
                ++bad;
                break;
            }
    }
    return bad;
}

std::array<std::uint8_t, 4> Gray(int v, int low, int high, std::uint8_t alpha) {
    double t = std::clamp((v - low) / double(high - low), 0.0, 1.0);
    auto g = static_cast<std::uint8_t>(std::lround(255 * t));
    return {g, g, g, v > low ? alpha : std::uint8_t(0)};
}

Voxels Phantom() {
    // a soft sphere with a dense core and a bar through it
    return [](int x, int y, int z) -> std::uint16_t {
        double dx = x - 15.5, dy = y - 15.5, dz = z - 15.5, r = std::sqrt(dx * dx + dy * dy + dz * dz);
        double v = r < 12 ? 1000 + 40 * (12 - r) * (12 - r) : 0;
        if (std::abs(dy) < 2 && std::abs(dz) < 3) v += 1500;
        return static_cast<std::uint16_t>(std::min(v, 4000.0));
    };
}

}  // namespace

TEST(Render3DDevice, CompositeMatchesTheCpuCompositorOfTheSamePolygons) {
    Scene s(32, 32, 32, Phantom());
    s.SetTable([](int v) { return Gray(v, 500, 4000, 40); });
    s.state.method = 1;
    struct View {
        float x, y, z;
    } views[] = {{0, 0, 0}, {25, 40, 10}, {-70, 10, 0}, {10, 70, 0}};  // sliced along z, z, y, x
    for (const View& v : views) {
        s.rotation = Multiply(Multiply(RotationX(v.x), RotationY(v.y)), RotationZ(v.z));
        auto got = s.Draw(64, 64);
        auto want = s.Reference(64, 64);
        // within 3/255 everywhere but the polygon edges, where rasterisation rules decide
        EXPECT_LT(Mismatches(got, want, 3), 64 * 64 / 50) << v.x << " " << v.y << " " << v.z;
        EXPECT_NE(got[32 * 64 + 32] & 0x00FFFFFF, 0u);  // something was drawn
    }
}

// Soft tissue's opacity a plane is a few 255ths: rounded to 8 bits plane by plane it stops adding
// up long before the ray's end and leaves bands. Behind a faint front an opaque bright slab makes
// the rays opaque half-way, with planes left that are no longer shaded.
TEST(Render3DDevice, CompositeOfFaintTissueHasNoBandsAndStoppingOpaqueRaysKeepsThePicture) {
    struct Case {
        const char* name;
        int depth;  // deep enough for the opaque front to be marked while planes remain behind it
        Voxels voxels;
        std::function<std::array<std::uint8_t, 4>(int)> table;
    } cases[] = {
        {"faint shell over a fainter core", 32,
         [](int x, int y, int z) -> std::uint16_t {
             double dx = x - 15.5, dy = y - 15.5, dz = z - 15.5, r = std::sqrt(dx * dx + dy * dy + dz * dz);
             return static_cast<std::uint16_t>(r < 14 ? 1000 + 30 * r : 0);
         },
         [](int v) -> std::array<std::uint8_t, 4> {
             const auto g = static_cast<std::uint8_t>(std::clamp((v - 900) / 3, 0, 255));
             return {g, g, g, static_cast<std::uint8_t>(v >= 1200 ? 4 : v >= 1000 ? 2 : 0)};
         }},
        {"faint front over an opaque bright back", 128,
         [](int, int, int z) -> std::uint16_t { return z < 64 ? 3000 : 1000; },
         [](int v) -> std::array<std::uint8_t, 4> {
             if (v >= 2500) return {60, 60, 60, 12};
             if (v >= 500) return {255, 255, 255, 255};
             return {0, 0, 0, 0};
         }},
    };
    for (const Case& c : cases) {
        Scene s(32, 32, c.depth, c.voxels);
        s.SetTable(c.table);
        s.state.method = 1;
        for (float turn : {0.0f, 30.0f}) {
            s.rotation = RotationY(turn);
            auto got = s.Draw(64, 64);
            auto want = s.Reference(64, 64);
            // the polygon edges aside, within the rounding of one conversion to 8 bits
            EXPECT_LT(Mismatches(got, want, 1), 64 * 64 / 50) << c.name << " " << turn;
            EXPECT_NE(got[32 * 64 + 32] & 0x00FFFFFF, 0u) << c.name;
        }
    }
}

// Rays stopped where the nearer bricks are opaque must not stop beside them: an opaque half next to
// an open one, over bricks four deep, the open half's faint tissue, air and a slab behind the air
// all kept, seen face on and turned so rays cross from one half into the other. The open half has
// air where its bricks meet in depth: a plane on that face is sampled by the reference in both.
TEST(Render3DDevice, OpaqueBricksStopOnlyTheirOwnRaysAndTheOpenHalfBesideKeepsItsPicture) {
    Scene s(32, 32, 32, [](int x, int, int z) -> std::uint16_t {
        if (x < 16) return 3000;  // opaque from either side
        if (z >= 10 && z < 14) return 2000;
        return z < 4 || z >= 28 ? 1000 : 0;  // faint tissue at both ends, air between
    }, 16);
    ASSERT_EQ(s.device.Pass()->Manager(false)->Bricks().size(), 16u);
    // steps away from the values met halfway and a quarter of the way between voxels
    s.SetTable([](int v) -> std::array<std::uint8_t, 4> {
        if (v >= 2600) return {200, 200, 200, 255};
        if (v >= 1400) return {90, 90, 90, 60};
        if (v >= 400) return {255, 255, 255, 3};
        return {0, 0, 0, 0};
    });
    s.state.method = 1;
    struct View {
        float x, y;
    } views[] = {{0, 0}, {0, 30}, {0, -30}, {25, 40}, {180, 0}};
    for (const View& v : views) {
        s.rotation = Multiply(RotationX(v.x), RotationY(v.y));
        auto got = s.Draw(64, 64);
        auto want = s.Reference(64, 64);
        EXPECT_LT(Mismatches(got, want, 1), 64 * 64 / 50) << v.x << " " << v.y;
    }
    // face on, a pixel over each half: the opaque grey, and the open half's slab through its tissue
    s.rotation = Mat4();
    auto face = s.Draw(64, 64);
    const int left = Channel(face[32 * 64 + 20], 8), right = Channel(face[32 * 64 + 44], 8);
    EXPECT_NE(left, right);
    EXPECT_GT(std::min(left, right), 20);
}

TEST(Render3DDevice, MipOfAPhantomIsTheMaximumOfTheMappedValuesAlongTheAxis) {
    // blocks of 8 x 8 columns; along z each column steps through values in blocks of 8 slices
    auto value = [](int x, int y, int z) -> std::uint16_t {
        int column = (x / 8) * 4 + (y / 8);
        return static_cast<std::uint16_t>(200 + 100 * ((column * 7 + (z / 8) * 3) % 16));
    };
    Scene s(32, 32, 32, value);
    s.SetTable([](int v) {
        auto g = Gray(v, 0, 2000, 255);
        g[1] = static_cast<std::uint8_t>(255 - g[0]);  // a table that is not monotonic in every channel
        return g;
    });
    s.state.method = 0;
    auto got = s.Draw(64, 64);
    // the 0.4-unit volume fills 80% of the 0.5-unit view: block centres land at known pixels
    for (int bx = 0; bx < 4; ++bx)
        for (int by = 0; by < 4; ++by) {
            int want[4] = {0, 0, 0, 0};
            for (int z = 0; z < 32; ++z) {
                int v = value(bx * 8 + 4, by * 8 + 4, z);
                for (int p = 0; p < 4; ++p) want[p] = std::max<int>(want[p], s.table.plane(p)[v]);
            }
            // model x grows to the right; y grows downward (the camera's up is -y)
            int px = static_cast<int>(32 + (-0.2 + 0.1 * bx + 0.05) / 0.25 * 32);
            int py = static_cast<int>(32 + (-0.2 + 0.1 * by + 0.05) / 0.25 * 32);
            std::uint32_t p = got[static_cast<std::size_t>(py) * 64 + px];
            EXPECT_NEAR(Channel(p, 16), want[0], 1) << bx << "," << by;
            EXPECT_NEAR(Channel(p, 8), want[1], 1) << bx << "," << by;
            EXPECT_NEAR(Channel(p, 24), want[3], 1) << bx << "," << by;
        }
}

TEST(Render3DDevice, EmptyPartsAreLeftOutWithoutChangingThePicture) {
    // 1000 everywhere, a dense block in brick 0 only (bricks of 32 x 32 x 16)
    Scene s(
        64, 32, 32,
        [](int x, int y, int z) -> std::uint16_t {
            return x >= 10 && x < 20 && y >= 8 && y < 24 && z >= 4 && z < 28 ? 3000 : 1000;
        },
        32);
    s.SetTable([](int v) { return Gray(v, 2000, 4000, 90); });
    s.state.method = 1;
    s.rotation = Multiply(RotationX(20), RotationY(35));
    auto got = s.Draw(64, 64);
    EXPECT_LT(Mismatches(got, s.Reference(64, 64), 3), 64 * 64 / 50);
    CKorviaVolumeTextureManager& m = *s.device.Pass()->Manager(false);
    EXPECT_FALSE(m.Bricks()[0]->skipped);
    EXPECT_TRUE(m.Bricks()[1]->skipped);
    EXPECT_LT(m.Bricks()[0]->shownModel.sizeX, m.Bricks()[0]->modelBox.sizeX);
    // a new table that shows the 1000s brings the bricks back at once
    s.rotation = Mat4();
    s.SetTable([](int v) { return Gray(v, 500, 4000, 90); });
    auto wide = s.Draw(64, 64);
    EXPECT_LT(Mismatches(wide, s.Reference(64, 64), 3), 64 * 64 / 50);
    EXPECT_NE(Channel(wide[32 * 64 + 45], 16), 0);  // inside brick 1
    // a colour with no opacity: nothing under over blending, the colour under maximum blending
    s.SetTable([](int v) -> std::array<std::uint8_t, 4> {
        return v == 1000 ? std::array<std::uint8_t, 4>{200, 0, 0, 0} : std::array<std::uint8_t, 4>{0, 0, 0, 0};
    });
    EXPECT_EQ(s.Draw(64, 64)[32 * 64 + 45], 0u);
    s.state.method = 0;
    auto mip = s.Draw(64, 64);
    EXPECT_EQ(Channel(mip[32 * 64 + 45], 16), 200);
    EXPECT_LT(Mismatches(mip, s.Reference(64, 64), 1), 64 * 64 / 50);
}

// Area in model units of what the bricks draw, and of the whole planes through their shown boxes.
std::pair<double, double> DrawnArea(CKorviaVolumeTextureManager& m) {
    double drawn = 0, whole = 0;
    auto area = [](const Vec3& a, const Vec3& b, const Vec3& c) {
        const Vec3d n = Cross3d({b.x - a.x, b.y - a.y, b.z - a.z}, {c.x - a.x, c.y - a.y, c.z - a.z});
        return 0.5 * std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    };
    for (std::size_t index = 0; index < m.Bricks().size(); ++index) {
        const CVolumeBrick& b = *m.Bricks()[index];
        if (b.skipped) continue;
        for (std::size_t i = 0; i + 2 < b.indices.size(); i += 3) {
            const SliceVertex* v[3] = {&b.vertices[b.indices[i]], &b.vertices[b.indices[i + 1]], &b.vertices[b.indices[i + 2]]};
            drawn += area({v[0]->x, v[0]->y, v[0]->z}, {v[1]->x, v[1]->y, v[1]->z}, {v[2]->x, v[2]->y, v[2]->z});
        }
        for (int p = 0; p < m.PlaneCount(); ++p) {
            const SlicePolygon& poly = m.ModelPolygon(p, static_cast<int>(index));
            for (int k = 1; k + 1 < poly.count; ++k) whole += area(poly.points[0], poly.points[k], poly.points[k + 1]);
        }
    }
    return {drawn, whole};
}

TEST(Render3DDevice, PlanesAreDrawnOnlyOverShownCellsWithoutChangingThePicture) {
    // a tube along z whose wall alone shows, with a rod along x through it
    Scene s(
        64, 64, 24,
        [](int x, int y, int z) -> std::uint16_t {
            const double r = std::hypot(x - 31.5, y - 31.5);
            if (r > 23 && r < 27) return 3000;
            if (std::abs(y - 12) < 2 && std::abs(z - 12) < 2) return 2600;
            return 1000;
        },
        64);
    s.SetTable([](int v) { return Gray(v, 2000, 4000, 90); });
    struct View {
        float x, y;
    } views[] = {{0, 0}, {0, 90}, {90, 0}, {20, 35}, {-30, 200}};
    for (int method : {1, 0})
        for (const View& v : views) {
            s.state.method = method;
            s.rotation = Multiply(RotationX(v.x), RotationY(v.y));
            auto got = s.Draw(64, 64);
            EXPECT_LT(Mismatches(got, s.Reference(64, 64), 3), 64 * 64 / 50) << method << " " << v.x << " " << v.y;
            // looking down the tube, the hollow inside is not drawn at all
            auto [drawn, whole] = DrawnArea(*s.device.Pass()->Manager(false));
            EXPECT_GT(drawn, 0);
            if (v.x == 0 && v.y == 0) {
                EXPECT_LT(drawn, 0.8 * whole) << method;
            }
        }
    // a slab over every plane draws what the composite does
    s.state.method = 1;
    s.rotation = Multiply(RotationX(20), RotationY(35));
    auto composite = s.Draw(64, 64);
    s.state.method = 2;
    s.state.slabFirst = 0, s.state.slabCount = kMaxSlicePlanes;
    EXPECT_EQ(s.Draw(64, 64), composite);
}

TEST(Render3DDevice, PlanesKeptAcrossZoomAndPanDrawWhatAFreshDeviceDraws) {
    // one device through the steps, the table handed over only when it changes; each step is
    // also drawn by a device of its own
    const Voxels fill = [](int x, int y, int z) -> std::uint16_t {
        return x >= 10 && x < 20 && y >= 8 && y < 24 && z >= 4 && z < 28 ? 3000 : 1000;
    };
    struct Step {
        float zoom, pan;
        int low;  // of the table's ramp
    } steps[] = {{1, 0, 2000}, {1.00001f, 0, 2000}, {1, 0.1f, 2000}, {3, 0.1f, 2000}, {3, 0.1f, 500}};
    Scene kept(64, 32, 32, fill, 32);
    int keptLow = -1, planesAtOne = 0;
    for (const Step& step : steps) {
        Scene fresh(64, 32, 32, fill, 32);
        std::vector<std::uint32_t> pictures[2];
        for (Scene* s : {&kept, &fresh}) {
            if (s == &fresh || step.low != keptLow)
                s->SetTable([&step](int v) { return Gray(v, step.low, 4000, 90); });
            s->state.method = 1;
            s->state.zoom = step.zoom;
            s->state.translation[0] = step.pan;
            s->rotation = Multiply(RotationX(20), RotationY(35));
            pictures[s == &fresh ? 1 : 0] = s->Draw(64, 64);
        }
        keptLow = step.low;
        EXPECT_EQ(pictures[0], pictures[1]) << step.zoom << " " << step.pan << " " << step.low;
        EXPECT_NE(std::count(pictures[0].begin(), pictures[0].end(), 0u), 64 * 64);
        const int planes = kept.device.Pass()->Manager(false)->PlaneCount();
        if (step.zoom == 1) {
            planesAtOne = planes;
        } else if (step.zoom == 3) {
            EXPECT_GT(planes, planesAtOne);  // the larger picture takes more planes
        }
    }
}

TEST(Render3DDevice, DraggingACropFaceCropsBothVolumesAndResetBringsItBack) {
    Scene s(32, 32, 32, Phantom());
    s.SetTable([](int v) { return Gray(v, 500, 4000, 255); });
    s.state.method = 0;
    s.state.cropMode = 2;  // the crop box's outline: its faces can be picked
    const auto whole = s.Draw(64, 64);
    ASSERT_NE(whole[32 * 64 + 10] & 0x00FFFFFFu, 0u);  // the bar near the left face
    // the front face spans pixels 6.4 to 57.6: 4 pixels right of its left edge picks face 4 (x min)
    bool changed = false;
    EXPECT_EQ(s.device.CropHover(10, 32, 25, changed), 4);
    EXPECT_TRUE(changed);
    EXPECT_EQ(s.device.CropMouseEvent({10, 32, 30, 32, true}), kCropMoved);
    const float xmin = s.device.Pass()->Manager(false)->Bricks()[0]->clippedModel.xmin;
    EXPECT_GT(xmin, s.box.xmin + 0.05f);
    EXPECT_EQ(s.device.Pass()->WireFrame().GetCropBounds().xmin, xmin);
    // with the whole volume's outline too, the cropped part stays where it was
    s.state.cropMode = 3;
    const auto cropped = s.Draw(64, 64);
    EXPECT_EQ(cropped[32 * 64 + 10] & 0x00FFFFFFu, 0u);
    EXPECT_EQ(cropped[32 * 64 + 40], whole[32 * 64 + 40]);
    // the crop box alone: its centre moves to where the volume's centre is drawn, half the crop's
    // 0.156 (20 pixels at 0.5 across 64) to the left
    auto firstLit = [](const std::vector<std::uint32_t>& frame) {
        int x = 9;  // past the whole volume's outline
        while (x < 64 && (frame[32 * 64 + static_cast<std::size_t>(x)] & 0x00FFFFFFu) == 0) ++x;
        return x;
    };
    s.state.cropMode = 2;
    const auto centred = s.Draw(64, 64);
    EXPECT_NEAR(firstLit(centred), firstLit(cropped) - 10, 1);
    // a press away from the box is not the crop box's
    EXPECT_EQ(s.device.CropMouseEvent({0, 0, 2, 2, false}), kCropNotHandled);
    // away from the faces no face is highlighted; the whole volume comes back as it was
    EXPECT_EQ(s.device.CropHover(0, 0, 25, changed), -1);
    s.device.ResetCrop();
    EXPECT_EQ(s.Draw(64, 64), whole);
}

TEST(Render3DDevice, CompositeDrawsBackToFront) {
    // opaque bright slices in front (towards the eye at -z), opaque dark ones behind
    Scene s(32, 32, 32, [](int, int, int z) -> std::uint16_t { return z < 16 ? 3000 : 1000; });
    s.SetTable([](int v) -> std::array<std::uint8_t, 4> {
        if (v >= 2500) return {250, 250, 250, 255};
        if (v >= 500) return {20, 20, 20, 255};
        return {0, 0, 0, 0};
    });
    s.state.method = 1;
    auto front = s.Draw(64, 64);
    EXPECT_NEAR(Channel(front[32 * 64 + 32], 16), 250, 2);
    // turned around, the dark half is in front
    s.rotation = RotationY(180);
    auto back = s.Draw(64, 64);
    EXPECT_NEAR(Channel(back[32 * 64 + 32], 16), 20, 2);
}

TEST(Render3DDevice, FilteringBetweenVoxelsAddressesTheTableByValue) {
    // 2047 beside 2048: a filtered 5-6-5 texel would fetch an unrelated entry (about 1008)
    Scene s(32, 32, 32, [](int x, int, int) -> std::uint16_t { return x < 16 ? 2047 : 2048; });
    s.SetTable([](int v) -> std::array<std::uint8_t, 4> {
        if (v == 2047 || v == 2048) return {255, 255, 255, 255};
        return {255, 0, 0, 255};
    });
    s.state.method = 0;
    s.state.zoom = 4;  // a voxel spans eight pixels: many samples fall between the two columns
    auto got = s.Draw(64, 64);
    for (int px = 16; px < 48; ++px) EXPECT_EQ(Channel(got[32 * 64 + px], 8), 255) << px;
    // the last entry stays the last entry: nothing wraps to entry 0
    Scene top(16, 16, 16, [](int, int, int) -> std::uint16_t { return 65535; });
    top.SetTable([](int v) -> std::array<std::uint8_t, 4> {
        return v == 65535 ? std::array<std::uint8_t, 4>{0, 0, 255, 255} : std::array<std::uint8_t, 4>{255, 0, 0, 255};
    });
    top.state.method = 0;
    auto last = top.Draw(32, 32);
    EXPECT_EQ(last[16 * 32 + 16] & 0x00FFFFFFu, 0x000000FFu);
}

TEST(Render3DDevice, MirroredPictureIsTheFrameUpsideDown) {
    Scene s(32, 32, 32, Phantom());
    s.SetTable([](int v) { return Gray(v, 500, 4000, 60); });
    s.rotation = RotationX(20);
    auto plain = s.Draw(48, 32);
    auto mirrored = s.Draw(48, 32, true);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 48; ++x)
            ASSERT_EQ(mirrored[static_cast<std::size_t>(y) * 48 + x], plain[static_cast<std::size_t>(31 - y) * 48 + x]);
    // the next plain frame is not mirrored
    EXPECT_EQ(s.Draw(48, 32), plain);
}

TEST(Render3DDevice, SlabDrawsItsPlanesAndTheQuickVolumeBelongsToTheVolumeShown) {
    Scene s(32, 32, 32, Phantom());
    s.SetTable([](int v) { return Gray(v, 500, 4000, 255); });
    s.state.method = 2;
    s.state.slabFirst = 10, s.state.slabCount = 3;
    s.state.zoom = 1.5f;
    auto slab = s.Draw(64, 64);
    EXPECT_NE(slab[32 * 64 + 32] & 0x00FFFFFFu, 0u);
    // a quick volume of another stack is dropped when a full volume alone is handed over
    CKorviaVolumeData other;
    ASSERT_TRUE(other.Allocate(32, 32, 32, 256, 2));
    ASSERT_TRUE(s.device.LoadVolume(other, s.box, true, nullptr));
    EXPECT_TRUE(s.device.Pass()->Manager(true)->Loaded());
    CKorviaVolumeData again;
    ASSERT_TRUE(again.Allocate(32, 32, 32, 256, 1));
    ASSERT_TRUE(again.LoadFromBuffer(s.voxels.data()));
    ASSERT_TRUE(s.device.LoadVolume(again, s.box, false, nullptr));
    EXPECT_FALSE(s.device.Pass()->Manager(true)->Loaded());
    s.state.method = 1;
    EXPECT_EQ(s.Draw(64, 64, false, true), s.Draw(64, 64, false, false));
}

TEST(Render3DDevice, RendererPicturesThroughTheDevice) {
    InstallOsMesaDevice();
    CKorviaD3DRender r;
    ASSERT_EQ(r.Initialize(1), 0);
    EXPECT_EQ(r.IsSupported(), 1);
    EXPECT_EQ(r.MaxVolumeExtent(), 256);
    Voxels fill = Phantom();
    std::vector<std::uint16_t> voxels(32 * 32 * 32);
    for (int z = 0; z < 32; ++z)
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) voxels[static_cast<std::size_t>((z * 32 + y) * 32 + x)] = fill(x, y, z);
    ASSERT_EQ(r.SetVolumeFromBuffer(voxels.data(), 32, 32, 32, 32), 0);
    r.SetZoom(1.0f);  // fitted to the 512-wide picture of a new renderer; these are 64 wide
    r.SetWindowLevel(3000, 2000);
    r.SetOpacityWindow(3000, 2000);
    r.SetCropMode(0);
    std::vector<std::uint32_t> pixels(64 * 48, 0x12345678u);
    // the picture needs off-screen mode and an even size of at least 4
    EXPECT_EQ(r.GetRenderImage(pixels.data(), 64, 48, 0), kFail);
    r.SetRenderParameter(1);
    EXPECT_EQ(r.GetRenderImage(pixels.data(), 3, 48, 0), kFail);
    EXPECT_EQ(r.GetRenderImage(pixels.data(), 64, 47, 0), kFail);
    EXPECT_EQ(pixels[0], 0x12345678u);
    ASSERT_EQ(r.GetRenderImage(pixels.data(), 64, 48, 0), 0);
    EXPECT_EQ(pixels[0], 0u);  // the background is transparent black
    EXPECT_NE(pixels[24 * 64 + 32] & 0x00FFFFFFu, 0u);
    // the slab's first plane now has a range; after a zoom the slab still draws
    EXPECT_GT(r.SlabPlaneCount(), 0);
    r.SetRenderMethod(2);
    r.SetSlab(12, 4);
    r.SetZoom(1.3f);
    std::vector<std::uint32_t> slab(64 * 48, 0);
    ASSERT_EQ(r.GetRenderImage(slab.data(), 64, 48, 0), 0);
    EXPECT_NE(slab[24 * 64 + 32] & 0x00FFFFFFu, 0u);
    // the volume outline is drawn in the crop modes that show it
    r.SetRenderMethod(1);
    r.SetCropMode(1);
    std::vector<std::uint32_t> outlined(64 * 48, 0);
    ASSERT_EQ(r.GetRenderImage(outlined.data(), 64, 48, 0), 0);
    int outline = 0;
    for (std::uint32_t p : outlined) outline += (p & 0x00FFFFFFu) == 0x007A8586u;
    EXPECT_GT(outline, 20);
    SetRenderDeviceMaker(nullptr);
}

TEST(Render3DDevice, OverlayKeepsTheBrighterOfSceneAndOverlay) {
    InstallOsMesaDevice();
    CKorviaD3DRender r;
    ASSERT_EQ(r.Initialize(1), 0);
    Voxels fill = Phantom();
    std::vector<std::uint16_t> voxels(32 * 32 * 32);
    for (int z = 0; z < 32; ++z)
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) voxels[static_cast<std::size_t>((z * 32 + y) * 32 + x)] = fill(x, y, z);
    ASSERT_EQ(r.SetVolumeFromBuffer(voxels.data(), 32, 32, 32, 32), 0);
    r.SetCropMode(0);
    r.SetRenderParameter(1);
    std::vector<std::uint32_t> scene(64 * 48), shown(64 * 48);
    ASSERT_EQ(r.GetRenderImage(scene.data(), 64, 48, 0), 0);
    // a refused image still asks for a new frame
    std::vector<std::uint32_t> overlay(64 * 48, 0);
    r.ClearNeedRender();
    EXPECT_EQ(r.SetOverlayImage(overlay.data(), 15, 16), kFail);
    EXPECT_TRUE(r.NeedRender());
    // an all-zero overlay changes nothing
    ASSERT_EQ(r.SetOverlayImage(overlay.data(), 64, 48), 0);
    r.ShowOverlay(1);
    ASSERT_EQ(r.GetRenderImage(shown.data(), 64, 48, 0), 0);
    EXPECT_EQ(shown, scene);
    // a white pixel turns the scene white there, on the same pixel of the picture
    overlay[7 * 64 + 5] = 0xFFFFFFFFu;
    overlay[24 * 64 + 32] = 0xFF0000FFu;  // blue over the middle keeps the scene's red and green
    ASSERT_EQ(r.SetOverlayImage(overlay.data(), 64, 48), 0);
    ASSERT_EQ(r.GetRenderImage(shown.data(), 64, 48, 0), 0);
    EXPECT_EQ(shown[7 * 64 + 5], 0xFFFFFFFFu);
    EXPECT_EQ(Channel(shown[24 * 64 + 32], 0), 255);
    EXPECT_EQ(Channel(shown[24 * 64 + 32], 16), Channel(scene[24 * 64 + 32], 16));
    // hidden, the overlay is kept but not drawn
    r.ShowOverlay(0);
    ASSERT_EQ(r.GetRenderImage(shown.data(), 64, 48, 0), 0);
    EXPECT_EQ(shown, scene);
    SetRenderDeviceMaker(nullptr);
}

TEST(Render3DDevice, RestoredViewStateSlicesForItsOwnEye) {
    InstallOsMesaDevice();
    CKorviaD3DRender r;
    ASSERT_EQ(r.Initialize(1), 0);
    // opaque bright slices towards -z, opaque dark ones behind
    std::vector<std::uint16_t> voxels(32 * 32 * 32);
    for (std::size_t i = 0; i < voxels.size(); ++i) voxels[i] = i < voxels.size() / 2 ? 3000 : 1800;
    ASSERT_EQ(r.SetVolumeFromBuffer(voxels.data(), 32, 32, 32, 32), 0);
    r.SetWindowLevel(2400, 2400);  // 1800 is dark gray, 3000 near white
    r.SetOpacityWindow(2, 1000);   // both opaque
    r.SetCropMode(0);
    r.SetRenderMethod(1);
    r.SetRenderParameter(1);
    std::vector<std::uint32_t> front(64 * 64), turned(64 * 64);
    ASSERT_EQ(r.GetRenderImage(front.data(), 64, 64, 0), 0);
    // the viewer restores a view turned half round: the dark half is now in front
    RenderViewState s;
    r.GetViewState(s);
    Mat4 half = RotationY(180);
    std::copy(half.m, half.m + 16, s.rotation);
    ASSERT_EQ(r.SetViewState(s), 0);
    ASSERT_EQ(r.GetRenderImage(turned.data(), 64, 64, 0), 0);
    EXPECT_GT(Channel(front[32 * 64 + 32], 16), Channel(turned[32 * 64 + 32], 16) + 60);
    SetRenderDeviceMaker(nullptr);
}

TEST(Render3DDevice, OrientationCubeShowsAtTheBottomRightOfThePictureWithItsLetters) {
    Scene s(32, 32, 32, Phantom());
    s.SetTable([](int) { return std::array<std::uint8_t, 4>{0, 0, 0, 0}; });
    s.rotation = Multiply(RotationX(30), RotationY(40));
    const int w = 400, h = 300, size = 50;
    // lit pixels inside the corner of rows [top, top + size) and outside it
    auto count = [&](const std::vector<std::uint32_t>& p, int top, int& inside, int& outside) {
        inside = outside = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (p[static_cast<std::size_t>(y) * w + x] & 0x00FFFFFFu)
                    ++(x >= w - size && y >= top && y < top + size ? inside : outside);
    };
    int inside = 0, outside = 0;
    auto plain = s.Draw(w, h);
    count(plain, h - size, inside, outside);
    EXPECT_GT(inside, 100);
    EXPECT_EQ(outside, 0);
    // each visible face's letter at its centre (rows from the top of the picture)
    const CKorviaD3DCube& cube = s.device.Pass()->Cube();
    int letters = 0;
    for (int f = 0; f < 6; ++f) {
        const Vec3& c = cube.FaceCentre(f);
        if (c == Vec3{}) continue;
        ++letters;
        int lit = 0;
        for (int y = static_cast<int>(c.y) - 3; y <= static_cast<int>(c.y) + 3; ++y)
            for (int x = static_cast<int>(c.x) - 3; x <= static_cast<int>(c.x) + 3; ++x)
                lit += (plain[static_cast<std::size_t>(y) * w + x] & 0x00FFFFFFu) != 0;
        EXPECT_GT(lit, 0) << "face " << f;
    }
    EXPECT_EQ(letters, 3);
    // the mirrored picture comes bottom row first: the cube is in its top rows
    auto mirrored = s.Draw(w, h, true);
    count(mirrored, 0, inside, outside);
    EXPECT_GT(inside, 100);
    EXPECT_EQ(outside, 0);
    // gone while the device objects are released, back once they are made again
    ASSERT_TRUE(s.device.ReleaseDeviceObjects());
    count(s.Draw(w, h), h - size, inside, outside);
    EXPECT_EQ(inside + outside, 0);
    ASSERT_TRUE(s.device.RestoreDeviceObjects());
    EXPECT_EQ(s.Draw(w, h), plain);
}

// The cube's letters as drawn, seen from the front, nearly from the front and at two slants:
// each letter sits in the cube's corner with its strokes lit, no two letters cover each other,
// and a face seen edge-on (its centre on the outline, where the front view put two letters
// beside the front face's) has none; from the front the one letter is the front face's, centred.
TEST(Render3DDevice, OrientationCubeLettersSitOnTheirFacesApart) {
    Scene s(32, 32, 32, Phantom());
    s.SetTable([](int) { return std::array<std::uint8_t, 4>{0, 0, 0, 0}; });
    const int w = 400, h = 300, size = 50;
    const struct View {
        const char* name;
        Mat4 rotation;
        int letters;  // -1: one to three
    } views[] = {{"front", Mat4(), 1},
                 {"nearly front", RotationY(6), 1},
                 {"slanted", Multiply(RotationX(30), RotationY(40)), 3},
                 {"turned", Multiply(RotationY(-70), RotationZ(25)), -1}};
    for (const View& v : views) {
        SCOPED_TRACE(v.name);
        s.rotation = v.rotation;
        const std::vector<std::uint32_t> picture = s.Draw(w, h);
        const CKorviaD3DCube& cube = s.device.Pass()->Cube();
        std::vector<CKorviaD3DCube::LetterBox> boxes;
        for (int f = 0; f < 6; ++f) {
            const CKorviaD3DCube::LetterBox& b = cube.DrawnLetter(f);
            if (b.width == 0) continue;
            boxes.push_back(b);
            EXPECT_GE(b.x, w - size) << "face " << f;
            EXPECT_LE(b.x + b.width, w) << "face " << f;
            EXPECT_GE(b.y, h - size) << "face " << f;
            EXPECT_LE(b.y + b.height, h) << "face " << f;
            int lit = 0;
            for (int y = std::max(b.y, 0); y < std::min(b.y + b.height, h); ++y)
                for (int x = std::max(b.x, 0); x < std::min(b.x + b.width, w); ++x)
                    lit += (picture[static_cast<std::size_t>(y) * w + x] & 0x00FFFFFFu) == 0x00FFFFFFu;
            EXPECT_GT(lit, b.height) << "face " << f << ": no letter strokes in its box";
        }
        if (v.letters > 0) {
            EXPECT_EQ(static_cast<int>(boxes.size()), v.letters);
        } else {
            EXPECT_GE(boxes.size(), 1u);
            EXPECT_LE(boxes.size(), 3u);
        }
        for (std::size_t i = 0; i < boxes.size(); ++i)
            for (std::size_t j = i + 1; j < boxes.size(); ++j) {
                const auto& a = boxes[i];
                const auto& b = boxes[j];
                EXPECT_FALSE(a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height)
                    << "letters " << i << " and " << j << " overlap";
            }
        if (v.letters == 1 && boxes.size() == 1) {
            EXPECT_NEAR(boxes[0].x + boxes[0].width / 2.0, w - size / 2.0, 3);
            EXPECT_NEAR(boxes[0].y + boxes[0].height / 2.0, h - size / 2.0, 3);
        }
    }
}

TEST(Render3DDevice, StandardViewsTakeTheCubesRotationAndKeepTheAngles) {
    CKorviaD3DRender bare;
    EXPECT_NE(bare.Initialize(1), 0);  // no device is installed
    RenderViewState before, after;
    bare.GetViewState(before);
    EXPECT_EQ(bare.SetOrientation(6), 0);  // no device, no cube: nothing changes
    bare.GetViewState(after);
    EXPECT_TRUE(std::equal(before.rotation, before.rotation + 16, after.rotation));

    InstallOsMesaDevice();
    CKorviaD3DRender r;
    ASSERT_EQ(r.Initialize(1), 0);
    r.SetRotation(10, 20, 30);
    r.GetViewState(before);
    EXPECT_EQ(r.SetOrientation(6), 0);  // the cube comes with the first volume
    r.GetViewState(after);
    EXPECT_TRUE(std::equal(before.rotation, before.rotation + 16, after.rotation));
    std::vector<std::uint16_t> voxels(16 * 16 * 16, 1000);
    ASSERT_EQ(r.SetVolumeFromBuffer(voxels.data(), 16, 16, 16, 16), 0);
    r.SetRotation(10, 20, 30);
    // a sagittal volume: rows run towards the patient's back, columns towards the feet
    const float row[3] = {0, 1, 0}, column[3] = {0, 0, -1}, normal[3] = {-1, 0, 0};
    r.SetPatientOrientation(row, column, normal);
    Mat4 orientation;
    const float rows[3][3] = {{0, 1, 0}, {0, 0, -1}, {-1, 0, 0}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) orientation.at(i, j) = rows[i][j];
    struct Case {
        int code;
        Mat4 expected;
    };
    Mat4 leftInverse;
    Inverse(Multiply(RotationY(90), RotationX(-90)), leftInverse);
    const Case cases[] = {{6, orientation}, {0, Multiply(orientation, RotationX(90))}, {4, Multiply(orientation, leftInverse)}};
    for (const Case& c : cases) {
        ASSERT_EQ(r.SetOrientation(c.code), 0);
        r.GetViewState(after);
        for (int i = 0; i < 16; ++i) EXPECT_NEAR(after.rotation[i], c.expected.m[i], 1e-5f) << c.code << " " << i;
    }
    float x = 0, y = 0, z = 0;
    r.GetRotation(x, y, z);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 20);
    EXPECT_EQ(z, 30);
    SetRenderDeviceMaker(nullptr);
}
