/*
 * Keeps a volume as small 16-bit images, one for each slice of each brick, and fills, reads and
 * frees them. Allocate comes first: it picks the brick edges and lays the tiles out in one memory
 * mapping. The loaders then pass slices to StoreSlice, which cuts the rows at the brick edges and
 * swaps the bits of the values; GetTilePixels and FreeTilePixels let a caller read tiles and hand
 * them back one by one. Tiles are ordered by z brick, y brick, x brick and then slice, and the
 * index formulas depend on that. Tiles only point into the mapping, so they are dropped before it
 * is.
 */
#include "VolumeData.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <system_error>
#include <thread>
#include <sys/mman.h>
#include <unistd.h>

#include "RendererLog.h"

namespace korvia::render3d {

namespace {

// Inline, so that the loops storing a slice vectorise.
inline std::uint16_t Swapped(std::uint16_t v) {
    // The cast drops what the left shift pushes past bit 15. Bits 5-10 stay where they are, so the
    // swap is its own inverse: 1 becomes 0x0800, and 0x0800 becomes 1 again.
    return static_cast<std::uint16_t>((v << 11) | (v >> 11) | (v & 0x07E0));
}

}  // namespace

// Serves both directions, from input value to stored value and back, because swapping twice
// restores the value.
std::uint16_t MapValue16(std::uint16_t v) { return Swapped(v); }

bool VolumeTile::SetSize(int w, int h) {
    // On refusal the old width and height stay; a new tile thus keeps 0 by 0, which AllocatePixels
    // turns away.
    if (w < 4 || w > 2048 || h < 4 || h > 2048) {
        pixels = nullptr;
        return false;
    }
    width = w, height = h;
    return true;
}

CKorviaVolumeData::CKorviaVolumeData() = default;

CKorviaVolumeData::~CKorviaVolumeData() { FreeTiles(); }

namespace {

// Giving back a few hundred megabytes keeps the kernel busy for tens of milliseconds: a large
// block goes on a thread of its own, so that the renderer is done sooner.
void Unmap(void* block, std::size_t bytes) {
    // The thread gets copies of the address and the size, so it does not need the volume to live
    // on. If no thread can be started, the exception is swallowed and the block is unmapped here
    // instead.
    if (bytes >= (std::size_t{16} << 20)) {
        try {
            std::thread([block, bytes] { munmap(block, bytes); }).detach();
            return;
        } catch (const std::system_error&) {
        }
    }
    munmap(block, bytes);
}

}  // namespace

// Does not touch the tiles, whose pointers lead into the block: callers clear tiles_ first.
// Emptying the offsets also matters to Allocate, which appends to them from the start.
void CKorviaVolumeData::ReleaseBlock() {
    if (block_) Unmap(block_, blockBytes_);
    block_ = nullptr, blockBytes_ = 0;
    tileOffsets_.clear();
    freed_.clear();
    releasedTiles_ = releasedBytes_ = 0;
    reusedReleased_ = false;
}

bool CKorviaVolumeData::AllocatePixels(std::size_t index) {
    VolumeTile& tile = *tiles_[index];
    // A tile that has pixels is left alone, so several calls of StoreSlice can fill different rows
    // of one slice.
    if (tile.pixels) return true;
    if (tile.width < 4 || tile.height < 4 || !block_) return false;
    tile.pixels = block_ + tileOffsets_[index];
    // A fresh anonymous mapping reads as zeros, so only a tile used before needs clearing. Its old
    // values may still be there, as pages go back late and only whole.
    if (freed_[index]) {
        // written before: zeros again
        std::fill_n(tile.pixels, static_cast<std::size_t>(tile.width) * tile.height, std::uint16_t{0});
        freed_[index] = 0;
    }
    // Behind the pages given back: its pages stay from now on.
    if (index < releasedTiles_) reusedReleased_ = true;
    return true;
}

int CKorviaVolumeData::Edge(const std::vector<int>& list, int i) {
    return i < 0 || i >= static_cast<int>(list.size()) ? 0 : list[static_cast<std::size_t>(i)];
}

// Fills the list with equal edges that together cover the length; the last brick may reach past
// it. A length below maxEdge gets one brick of the next power of two, 100 becoming 128. Otherwise
// half and quarter edges are tried to cut the waste: 300 with a limit of 256 wastes 212 in two
// bricks, 84 in three of 128 and 20 in five of 64, so 64 is chosen.
void CKorviaVolumeData::SplitIntoBricks(std::vector<int>& edges, int length, int maxEdge) {
    edges.clear();
    if (length <= 0 || maxEdge <= 0) return;
    auto count = [length](int edge) { return (length + edge - 1) / edge; };
    int chosen = maxEdge;
    if (length < maxEdge) {
        chosen = 1;
        while (chosen < length) chosen *= 2;
    } else {
        int n = count(maxEdge);
        int best = n * maxEdge - length;
        if (best != 0) {
            int candidates[2] = {maxEdge / 2, maxEdge / 4};
            // Smaller edges mean more bricks, so halving is tried only while the full edge needs
            // fewer than four.
            bool tryHalf = n < 4;
            for (int c = 0; c < 2 && best != 0; ++c) {
                int edge = candidates[c];
                if (edge < 1) break;
                if (c == 0 && !tryHalf) continue;
                // The quarter edge is tried only if the half edge stays below four bricks. 600
                // with a limit of 256 stops at five bricks of 128.
                if (c == 1 && count(maxEdge / 2) >= 4) break;
                int waste = count(edge) * edge - length;
                if (waste < best) best = waste, chosen = edge;
            }
        }
    }
    for (int i = 0, n = count(chosen); i < n; ++i) edges.push_back(chosen);
}

// Arguments out of range are refused before the old volume is touched. Past that check the old
// tiles are gone, whatever the result.
bool CKorviaVolumeData::Allocate(int width, int height, int depth, int maxEdge, int subsample) {
    if (width < 16 || width > 2048 || height < 16 || height > 2048 || depth < 1 || depth > 4096 || maxEdge < 2 ||
        subsample < 1)
        return false;
    tiles_.clear();
    ReleaseBlock();
    subsample_ = subsample;
    // Whole division: a depth of 1 with a step of 2 gives 0 slices, hence no z bricks and a return
    // of false below.
    sizeX_ = width / subsample, sizeY_ = height / subsample, sizeZ_ = depth / subsample;
    SplitIntoBricks(edgesX_, sizeX_, maxEdge);
    SplitIntoBricks(edgesY_, sizeY_, maxEdge);
    // Keeps a full-sized brick within 33554432 voxels and its depth within half of maxEdge. For
    // 256 the two limits are 512 and 128, so 128 holds; for 2048 they are 8 and 1024, so 8 holds.
    int zLimit = std::min(33554432 / maxEdge / maxEdge, maxEdge / 2);
    SplitIntoBricks(edgesZ_, sizeZ_, std::max(zLimit, 1));
    bricksX_ = static_cast<int>(edgesX_.size());
    bricksY_ = static_cast<int>(edgesY_.size());
    bricksZ_ = static_cast<int>(edgesZ_.size());
    if (bricksX_ == 0 || bricksY_ == 0 || bricksZ_ == 0) return false;
    firstTileOfZBrick_.assign(static_cast<std::size_t>(bricksZ_), 0);
    zBrickOfSlice_.clear();
    sliceInBrick_.clear();
    int first = 0;
    // These tables cover the whole brick depth, padding included. With 2 x 2 bricks of 64 slices,
    // the second z brick starts at tile 256.
    for (int zb = 0; zb < bricksZ_; ++zb) {
        firstTileOfZBrick_[static_cast<std::size_t>(zb)] = first;
        first += bricksX_ * bricksY_ * edgesZ_[static_cast<std::size_t>(zb)];
        for (int k = 0; k < edgesZ_[static_cast<std::size_t>(zb)]; ++k) {
            zBrickOfSlice_.push_back(zb);
            sliceInBrick_.push_back(k);
        }
    }
    // The nesting must match the formula in GetTileIndex: the slices of one brick lie next to each
    // other, and x bricks run faster than y bricks.
    for (int zb = 0; zb < bricksZ_; ++zb)
        for (int yb = 0; yb < bricksY_; ++yb)
            for (int xb = 0; xb < bricksX_; ++xb)
                for (int k = 0; k < edgesZ_[static_cast<std::size_t>(zb)]; ++k) {
                    auto tile = std::make_unique<VolumeTile>();
                    tile->SetSize(edgesX_[static_cast<std::size_t>(xb)], edgesY_[static_cast<std::size_t>(yb)]);
                    tiles_.push_back(std::move(tile));
                }
    // The pages of the block come when they are first written: a tile never written costs none,
    // and the block takes no more of the memory in advance than tiles made one by one would.
    std::size_t values = 0;
    for (const auto& tile : tiles_) {
        tileOffsets_.push_back(values);
        values += (static_cast<std::size_t>(tile->width) * tile->height + 31) / 32 * 32;  // 64-byte rows of tiles
    }
    freed_.assign(tiles_.size(), 0);
    // A mapping of length zero would fail, so a volume whose tiles take no room is done here,
    // without a block.
    if (values == 0) return true;
    void* block = mmap(nullptr, values * 2, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    // The sizes and brick counts stay set after this failure. StoreSlice and GetTilePixels compare
    // the index with the tile count, so they do not reach into the empty list.
    if (block == MAP_FAILED) {
        tiles_.clear();
        ReleaseBlock();
        return false;
    }
    block_ = static_cast<std::uint16_t*>(block), blockBytes_ = values * 2;
    return true;
}

// Adds up the brick depths, so it can exceed SizeZ: 300 slices in five bricks of 64 give 320.
int CKorviaVolumeData::GetTotalDepth() const {
    int total = 0;
    for (int e : edgesZ_) total += e;
    return total;
}

// Here z counts through the whole volume, and only z is checked. With 2 x 2 bricks of 64 slices,
// xb 1, yb 0 and z 70 lead to z brick 1, slice 6, and so to 256 + 64 + 6 = 326.
int CKorviaVolumeData::GetTileIndex(int xb, int yb, int z) const {
    if (z < 0 || z >= static_cast<int>(zBrickOfSlice_.size())) return -1;
    int zb = zBrickOfSlice_[static_cast<std::size_t>(z)];
    int k = sliceInBrick_[static_cast<std::size_t>(z)];
    return firstTileOfZBrick_[static_cast<std::size_t>(zb)] + (yb * bricksX_ + xb) * edgesZ_[static_cast<std::size_t>(zb)] + k;
}

const VolumeTile* CKorviaVolumeData::Tile(int index) const {
    return index < 0 || index >= TileCount() ? nullptr : tiles_[static_cast<std::size_t>(index)].get();
}

// Rows count in the volume, after sub-sampling, and the source must begin with the row that goes
// to firstRow. A slice outside the volume gives false; a null source or another voxel size stores
// nothing and still gives true.
bool CKorviaVolumeData::StoreSlice(const std::uint16_t* source, int bytesPerVoxel, int z, int firstRow, int endRow,
                                   int sourceColumns) {
    if (z < 0 || z >= sizeZ_) return false;
    if (bytesPerVoxel != 2 || !source) return true;
    const int rowLength = sourceColumns > 0 ? sourceColumns : sizeX_ * subsample_;
    const std::uint16_t* src = source;
    int start = 0;
    for (int yb = 0; yb < bricksY_; ++yb) {
        int edge = edgesY_[static_cast<std::size_t>(yb)];
        // The last brick ends with the data, not with its edge, so the padding rows are not
        // written and keep their zeros.
        int end = yb == bricksY_ - 1 ? sizeY_ : start + edge;
        // Turns the requested rows into rows of this brick. With edges of 256, rows 200 to 300
        // become 200 to 256 in the first brick and 0 to 44 in the second; a brick outside the
        // range gets an empty loop.
        int r0 = std::clamp(std::max(firstRow, start) - start, 0, edge);
        int r1 = std::clamp(std::min(endRow, end) - start, 0, edge);
        for (int r = r0; r < r1; ++r) {
            int xStart = 0;
            for (int xb = 0; xb < bricksX_; ++xb) {
                int xEdge = edgesX_[static_cast<std::size_t>(xb)];
                // The last brick takes what is left: of 300 columns in bricks of 64, the fifth
                // holds 44.
                int count = xb == bricksX_ - 1 ? sizeX_ - xStart : xEdge;
                int index = GetTileIndex(xb, yb, z);
                VolumeTile* tile = index >= 0 && index < TileCount() ? tiles_[static_cast<std::size_t>(index)].get() : nullptr;
                if (tile && AllocatePixels(static_cast<std::size_t>(index))) {
                    std::uint16_t* __restrict row = tile->pixels + static_cast<std::size_t>(r) * tile->width;
                    const std::uint16_t* __restrict s = src + static_cast<std::size_t>(xStart) * subsample_;
                    const int n = std::min(count, tile->width);
                    // Steps 1 and 2 have loops of their own, since a stride known at compile time
                    // is easier to vectorise than a variable one.
                    if (subsample_ == 1) {
                        for (int x = 0; x < n; ++x) row[x] = Swapped(s[x]);
                    } else if (subsample_ == 2) {
                        for (int x = 0; x < n; ++x) row[x] = Swapped(s[2 * x]);
                    } else {
                        for (int x = 0; x < n; ++x) row[x] = Swapped(s[x * subsample_]);
                    }
                }
                xStart += xEdge;
            }
            // Moves on only after a stored row, and by as many source rows as the step.
            // Sub-sampling therefore picks values and does not average: step 2 takes every second
            // value of every second row.
            src += static_cast<std::size_t>(rowLength) * subsample_;
        }
        start += edge;
    }
    return true;
}

// Here k counts within the z brick. The pixels come back in their stored, bit-swapped form, and
// null also stands for a tile not yet written or already freed. The pointer holds until the tile
// is freed or the volume is released or allocated anew.
std::uint16_t* CKorviaVolumeData::GetTilePixels(int xb, int yb, int zb, int k) {
    if (xb < 0 || xb >= bricksX_ || yb < 0 || yb >= bricksY_ || zb < 0 || zb >= bricksZ_ || k < 0 ||
        k >= edgesZ_[static_cast<std::size_t>(zb)])
        return nullptr;
    int index = firstTileOfZBrick_[static_cast<std::size_t>(zb)] + (yb * bricksX_ + xb) * edgesZ_[static_cast<std::size_t>(zb)] + k;
    if (index >= TileCount()) {
        char text[128];
        std::snprintf(text, sizeof text, "The slice index[%d] is bigger than the number of slices[%d]", index, TileCount());
        RendererLog().LogError(text, 0, "KorviaVolumeData", 904);
        return nullptr;
    }
    return tiles_[static_cast<std::size_t>(index)]->pixels;
}

bool CKorviaVolumeData::FreeTilePixels(int xb, int yb, int zb, int k) {
    if (xb < 0 || xb >= bricksX_ || yb < 0 || yb >= bricksY_ || zb < 0 || zb >= bricksZ_ || k < 0 ||
        k >= edgesZ_[static_cast<std::size_t>(zb)])
        return false;
    int index = firstTileOfZBrick_[static_cast<std::size_t>(zb)] + (yb * bricksX_ + xb) * edgesZ_[static_cast<std::size_t>(zb)] + k;
    if (index >= TileCount()) return false;
    const auto i = static_cast<std::size_t>(index);
    // Freeing a tile without pixels counts as success, and the run of released tiles does not move
    // on.
    if (!tiles_[i]->pixels) return true;
    tiles_[i]->pixels = nullptr;
    freed_[i] = 1;
    // Give back the whole pages of the tiles freed in a row from the first, a few megabytes at once.
    const std::size_t before = releasedTiles_;
    while (releasedTiles_ < tiles_.size() && !tiles_[releasedTiles_]->pixels) ++releasedTiles_;
    // A tile written again may lie in the part that is counted as released but whose pages have
    // not gone back yet. Dropping those pages would turn its values into zeros, so page release
    // stops for good.
    if (releasedTiles_ == before || reusedReleased_) return true;
    const std::size_t end = releasedTiles_ < tiles_.size() ? tileOffsets_[releasedTiles_] * 2 : blockBytes_;
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // Rounds down, because the last page may also hold the start of a tile still in use: with
    // pages of 4096, an end at 10000 gives 8192.
    const std::size_t to = end / page * page;
    // Waits for 4 MB to spare system calls, except after the last tile, when the rest goes back at
    // once.
    if (to > releasedBytes_ && (to - releasedBytes_ >= (std::size_t{4} << 20) || releasedTiles_ == tiles_.size())) {
        madvise(reinterpret_cast<char*>(block_) + releasedBytes_, to - releasedBytes_, MADV_DONTNEED);
        releasedBytes_ = to;
    }
    return true;
}

// Only sets the pointers for tiles not used before; their pages still come with the first write.
// Tiles that AllocatePixels refuses are passed over.
bool CKorviaVolumeData::AllocateAllTiles() {
    if (tiles_.empty()) return false;
    for (std::size_t i = 0; i < tiles_.size(); ++i) AllocatePixels(i);
    return true;
}

// Sizes, edges and brick counts keep their values; the tile count of 0 is what tells that the
// volume is empty.
bool CKorviaVolumeData::FreeTiles() {
    tiles_.clear();
    ReleaseBlock();
    return true;
}

// Stops at the shorter of the volume and the list. A null entry leaves its slice as it was, since
// StoreSlice passes over a null source.
bool CKorviaVolumeData::LoadFromSliceArray(const std::vector<const std::uint16_t*>& slices) {
    for (int z = 0; z < sizeZ_ && z < static_cast<int>(slices.size()); ++z)
        StoreSlice(slices[static_cast<std::size_t>(z)], 2, z, 0, sizeY_);
    UpdateHistogramFromTile();
    return true;
}

bool CKorviaVolumeData::LoadFromBuffer(const std::uint16_t* buffer) {
    if (tiles_.empty() || !buffer) return false;
    const std::uint16_t* p = buffer;
    for (int z = 0; z < sizeZ_; ++z, p += static_cast<std::size_t>(sizeX_) * sizeY_) StoreSlice(p, 2, z, 0, sizeY_);
    UpdateHistogramFromTile();
    return true;
}

bool CKorviaVolumeData::LoadFromFiles(const std::string& prefix) {
    if (tiles_.empty()) return false;
    for (int i = 0; i < GetTotalDepth(); ++i) {
        char name[255];
        // a name that does not fit is refused rather than cut to another file's name
        if (std::snprintf(name, sizeof name, "%s%d.dcm", prefix.c_str(), i) >= static_cast<int>(sizeof name)) return false;
        // The result is not looked at: the loop runs over the padded depth, and StoreSlice refuses
        // the slices past the last real one.
        LoadRawFile(name, 2, i);
    }
    UpdateHistogramFromTile();
    return true;
}

// True does not mean that data was read: the buffer starts as zeros, so a missing or short file
// stores zeros for what it lacks.
bool CKorviaVolumeData::LoadRawFile(const std::string& path, int bytesPerVoxel, int z) {
    if (z < 0 || z >= GetTotalDepth()) return false;
    // Size of the slice before sub-sampling: 256 x 256 with step 2 and two bytes makes 524288. A
    // negative voxel size counts as 0 here, as it would otherwise become a huge unsigned number.
    std::size_t bytes = static_cast<std::size_t>(sizeY_) * subsample_ * sizeX_ * subsample_ * std::max(bytesPerVoxel, 0);
    std::size_t values = (bytes + 1) / 2;
    std::vector<std::uint16_t> buffer(values, 0);
    std::ifstream in(path, std::ios::binary);
    if (in) in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(bytes));
    StoreSlice(buffer.data(), bytesPerVoxel, z, 0, sizeY_ * subsample_);
    return true;
}

// Looks only at the first slice of the first brick. Without tiles the old histogram stays; a first
// tile without pixels clears it.
void CKorviaVolumeData::UpdateHistogramFromTile() {
    if (!tiles_.empty()) ComputeTileHistogram(*tiles_.front(), histogram_);
}

// Counts the input values of the whole tile, padding included, and smooths the counts. On false
// the histogram is left cleared.
bool CKorviaVolumeData::ComputeTileHistogram(const VolumeTile& tile, CValueHistogram& histogram) {
    histogram.Clear();
    if (!tile.HasPixels()) return false;
    std::vector<std::uint32_t> counter(65536, 0);
    int lowest = 65535, highest = 0;
    const std::size_t n = static_cast<std::size_t>(tile.width) * tile.height;
    for (std::size_t i = 0; i < n; ++i) {
        int v = MapValue16(tile.pixels[i]);
        ++counter[static_cast<std::size_t>(v)];
        lowest = std::min(lowest, v), highest = std::max(highest, v);
    }
    if (lowest == highest) return false;
    // The lowest and the highest value get no bin, so a large background at either end does not
    // dwarf the rest. Values from 100 to 149 give 48 bins, 101 to 148.
    int lo = lowest + 1;
    // Two neighbouring values leave nothing in between: the count is raised to 1, and the loop
    // below leaves that bin at 0.
    int count = std::max(1, static_cast<int>(static_cast<std::uint16_t>(highest - lo)));
    std::vector<float> c(static_cast<std::size_t>(count), 0.0f);
    // Turns the counts into shares of the tile's pixels, so that tiles of different sizes compare.
    float norm = 1.0f / static_cast<float>(tile.height) / static_cast<float>(tile.width);
    for (int i = 0; i < count && lo + i < highest; ++i) c[static_cast<std::size_t>(i)] = counter[static_cast<std::size_t>(lo + i)] * norm;
    float peak = -10.0f;
    for (int i = 0; i < count; ++i) {
        double sum = 0, weights = 0;
        // A bell-shaped mean over up to 15 bins. Dividing by the weights actually used keeps the
        // curve from sagging at both ends, where neighbours are missing.
        for (int k = -7; k <= 7; ++k) {
            if (i + k < 0 || i + k >= count) continue;
            double w = std::exp(-0.02 * k * k);
            sum += w * c[static_cast<std::size_t>(i + k)];
            weights += w;
        }
        float smoothed = static_cast<float>(sum / weights);
        histogram.Append(smoothed);
        peak = std::max(peak, smoothed);
    }
    // The end is exclusive: bins 101 to 148 are stored as 101 and 149.
    histogram.firstValue = lo, histogram.endValue = highest, histogram.peakCount = peak;
    return true;
}

bool CKorviaVolumeData::ClearHistogram() {
    histogram_.Clear();
    return true;
}

// Returns 0 outside the volume as well, so 0 alone does not tell a stored zero from a missing
// voxel.
std::uint16_t CKorviaVolumeData::ValueAt(int x, int y, int z) const {
    if (x < 0 || x >= sizeX_ || y < 0 || y >= sizeY_ || z < 0 || z >= sizeZ_) return 0;
    // Walks the edges to find the brick and where it starts: with edges of 64, x 70 is column 6 of
    // brick 1.
    int xb = 0, xs = 0;
    while (xb < bricksX_ - 1 && x >= xs + edgesX_[static_cast<std::size_t>(xb)]) xs += edgesX_[static_cast<std::size_t>(xb++)];
    int yb = 0, ys = 0;
    while (yb < bricksY_ - 1 && y >= ys + edgesY_[static_cast<std::size_t>(yb)]) ys += edgesY_[static_cast<std::size_t>(yb++)];
    const VolumeTile* t = Tile(GetTileIndex(xb, yb, z));
    if (!t || !t->HasPixels()) return 0;
    return MapValue16(t->pixels[static_cast<std::size_t>(y - ys) * t->width + (x - xs)]);
}

}  // namespace korvia::render3d
