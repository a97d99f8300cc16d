/*
 * Fits a model to an image by repeatedly predicting parameter and pose corrections from the
 * difference between sampled and expected texture. GridSearch runs such a fit from many start
 * positions and collects candidates, PyramidSearch passes their centres from coarse to fine
 * images, and FinalRefinement picks and polishes the best. WindowSearch does the same on a single
 * level around a given point. All of them work through model.state, which Store replaces and
 * ShapeInstance and StateError read, so a model must not be used by two searches at once.
 */
#include "ModelFit.h"

#include <algorithm>
#include <cmath>

namespace korvia::chestgauge {
namespace {

constexpr double kStepFactors[] = {1.0, 0.5, 0.25};
constexpr double kMaxAngleStep = 0.08726646259971647;  // 5 degrees

// A matrix that does not fit the vector yields zeros, one per row, and so means "no correction" to
// the callers.
void MatrixTimes(const Matrix& m, const std::vector<double>& v, std::vector<double>& out) {
    out.assign(static_cast<std::size_t>(m.rows), 0.0);
    if (!m.Fits(m.rows, static_cast<int>(v.size()))) return;
    for (int r = 0; r < m.rows; ++r) {
        const double* row = &m.values[static_cast<std::size_t>(r) * m.cols];
        double s = 0;
        for (int c = 0; c < m.cols; ++c) s += row[c] * v[static_cast<std::size_t>(c)];
        out[static_cast<std::size_t>(r)] = s;
    }
}

// Coordinates are stored as all x values followed by all y values, hence the n + i for y. Without
// points the box comes back inverted.
void BoundingBox(const std::vector<double>& xy, double* minX, double* minY, double* maxX, double* maxY) {
    const std::size_t n = xy.size() / 2;
    *minX = *minY = kNoFit;
    *maxX = *maxY = -kNoFit;
    for (std::size_t i = 0; i < n; ++i) {
        *minX = std::min(*minX, xy[i]);
        *maxX = std::max(*maxX, xy[i]);
        *minY = std::min(*minY, xy[n + i]);
        *maxY = std::max(*maxY, xy[n + i]);
    }
}

// Reads the image under each warp sample of the placed shape. An empty result means that the shape
// is not Inside the image, or that the model has no samples.
std::vector<double> Sample(const Shape& shape, const AppearanceModel& model, const WorkImage& image) {
    std::vector<double> out;
    if (!Inside(shape, image.width, image.height)) return out;
    out.reserve(model.samples.size());
    for (const WarpSample& s : model.samples) {
        const Triangle& t = model.triangles[static_cast<std::size_t>(s.triangle)];
        const auto v1 = static_cast<std::size_t>(t.v1), v2 = static_cast<std::size_t>(t.v2),
                   v3 = static_cast<std::size_t>(t.v3);
        // The three weights place the sample relative to the corners of its triangle, so it moves
        // with the shape when that is scaled, turned or deformed.
        const double x = s.w1 * shape.X(v1) + s.w2 * shape.X(v2) + s.w3 * shape.X(v3);
        const double y = s.w1 * shape.Y(v1) + s.w2 * shape.Y(v2) + s.w3 * shape.Y(v3);
        // trunc() keeps the truncation toward zero whatever the rounding mode
        int ix = static_cast<int>(std::trunc(x));
        int iy = static_cast<int>(std::trunc(y));
        // Interpolation also reads ix + 1 and iy + 1, so the last usable index is two below the
        // size.
        ix = std::clamp(ix, 0, image.width - 2);
        iy = std::clamp(iy, 0, image.height - 2);
        const double fx = x - ix, fy = y - iy;
        const double left = image.At(ix, iy) + (image.At(ix, iy + 1) - image.At(ix, iy)) * fy;
        const double right = image.At(ix + 1, iy) + (image.At(ix + 1, iy + 1) - image.At(ix + 1, iy)) * fy;
        out.push_back(left + (right - left) * fx);
    }
    return out;
}

// Keeps the list sorted by error but does not shorten it, so users must read only the first kept
// entries. With kept = 2 and errors 1 and 3, a new 2 gives 1, 2, 3, and the next candidate has to
// reach 2 or less. The stable sort leaves the earlier of two equal candidates in front.
void Join(Candidates& list, const FitState& state, int kept) {
    if (static_cast<int>(list.size()) < kept ||
        (kept > 0 && state.error <= list[static_cast<std::size_t>(kept - 1)].error)) {
        list.push_back(state);
        std::stable_sort(list.begin(), list.end(),
                         [](const FitState& a, const FitState& b) { return a.error < b.error; });
    }
}

}  // namespace

// Takes the top left sample of each block without averaging and drops an incomplete block at the
// edge: 250 columns with factor 4 become 62. A factor of 1 or less returns a copy.
WorkImage Decimate(const WorkImage& image, int factor) {
    WorkImage out;
    if (factor <= 1) return image;
    out.width = image.width / factor;
    out.height = image.height / factor;
    out.samples.resize(static_cast<std::size_t>(out.width) * out.height);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            out.samples[static_cast<std::size_t>(y) * out.width + x] = image.At(x * factor, y * factor);
    return out;
}

// Places the model according to its state. The deformed shape, centred on its mean point, is
// cached until rebuild is set again, so a change of pose alone costs only the transform below.
Shape ShapeInstance(AppearanceModel& model) {
    const std::size_t n = model.meanShape.PointCount();
    if (model.rebuild) {
        std::vector<double> s = model.meanShape.xy;
        if (model.shapeModes.Fits(static_cast<int>(2 * n), static_cast<int>(model.state.params.size()))) {
            std::vector<double> delta;
            MatrixTimes(model.shapeModes, model.state.params, delta);
            for (std::size_t i = 0; i < s.size(); ++i) s[i] += delta[i];
        }
        double mx = 0, my = 0;
        for (std::size_t i = 0; i < n; ++i) {
            mx += s[i];
            my += s[n + i];
        }
        if (n > 0) {
            mx /= double(n);
            my /= double(n);
        }
        double norm = 0;
        for (std::size_t i = 0; i < n; ++i) {
            s[i] -= mx;
            s[n + i] -= my;
            norm += s[i] * s[i] + s[n + i] * s[n + i];
        }
        // Measured after centring, as the root of the summed squared coordinates.
        model.instanceNorm = std::sqrt(norm);
        model.cachedInstance = std::move(s);
        model.rebuild = false;
    }
    Shape shape;
    shape.contours = model.meanShape.contours;
    shape.namedPoints = model.meanShape.namedPoints;
    shape.xy.resize(2 * n);
    // Dividing by the norm makes state.scale the size of the result itself, whatever the modes did
    // to the shape. A shape of norm 0 collapses to its position instead of dividing by zero.
    const double k = model.instanceNorm > 0 ? model.state.scale / model.instanceNorm : 0.0;
    const double c = std::cos(model.state.angle), sn = std::sin(model.state.angle);
    for (std::size_t i = 0; i < n; ++i) {
        const double x = model.cachedInstance[i] * k, y = model.cachedInstance[n + i] * k;
        shape.xy[i] = x * c - y * sn + model.state.tx;
        shape.xy[n + i] = x * sn + y * c + model.state.ty;
    }
    return shape;
}

bool Inside(const Shape& shape, int width, int height) {
    if (shape.PointCount() == 0) return false;
    double minX, minY, maxX, maxY;
    BoundingBox(shape.xy, &minX, &minY, &maxX, &maxY);
    // Leaves a margin of one pixel on every side, so the neighbours read during interpolation
    // exist.
    return minX >= 1 && minY >= 1 && maxX < width - 1 && maxY < height - 1;
}

// Shifts to mean 0 and scales to length 1, which removes brightness and contrast from the
// comparison: 1, 2, 3 becomes about -0.707, 0, 0.707. A flat vector is only centred, since its
// length is near 0.
void Normalise(std::vector<double>& v) {
    if (v.empty()) return;
    double mean = 0;
    for (double x : v) mean += x;
    mean /= double(v.size());
    double norm = 0;
    for (double& x : v) {
        x -= mean;
        norm += x * x;
    }
    norm = std::sqrt(norm);
    if (norm > 1e-6) {
        for (double& x : v) x /= norm;
    }
}

// Measures how badly the image matches the model in its current state, as a weighted mean of
// squared differences. If no comparison is possible it returns kNoFit and leaves the residual
// empty, which Fit uses as its signal to give up.
double StateError(AppearanceModel& model, const WorkImage& image, std::vector<double>* residual) {
    residual->clear();
    if (!model.Usable()) {
        model.state.error = kNoFit;
        return kNoFit;
    }
    std::vector<double> sample = Sample(ShapeInstance(model), model, image);
    if (sample.empty()) {
        model.state.error = kNoFit;
        return kNoFit;
    }
    std::vector<double> texture = model.meanTexture;
    if (model.textureModes.Fits(static_cast<int>(texture.size()), static_cast<int>(model.state.params.size()))) {
        std::vector<double> delta;
        MatrixTimes(model.textureModes, model.state.params, delta);
        for (std::size_t i = 0; i < texture.size(); ++i) texture[i] += delta[i];
    }
    Normalise(sample);
    // Done after the modes are added, so that both textures are compared at the same length.
    Normalise(texture);
    residual->resize(sample.size());
    double sum = 0;
    for (std::size_t i = 0; i < sample.size(); ++i) {
        // Fit adds the corrections predicted from this residual, so swapping the operands would
        // reverse every step.
        const double r = sample[i] - texture[i];
        (*residual)[i] = r;
        sum += model.sampleWeights[i] * r * r;
    }
    model.state.error = sum / double(sample.size());
    return model.state.error;
}

// Improves the current state for up to the given number of rounds, but runs at least one. The
// model ends in the best state found, whose error is returned.
double Fit(AppearanceModel& model, const WorkImage& image, int iterations) {
    std::vector<double> r;
    double e = StateError(model, image, &r);
    if (r.empty()) return e;
    FitState saved = model.state;
    double previous = e;
    double minX, minY, maxX, maxY;
    BoundingBox(model.meanShape.xy, &minX, &minY, &maxX, &maxY);
    // One round may shift the shape by at most a tenth of the mean shape's size on each axis.
    const double limitX = 0.1 * (maxX - minX + 1), limitY = 0.1 * (maxY - minY + 1);
    for (int done = 0;;) {
        std::vector<double> dc, dp;
        MatrixTimes(model.paramPrediction, r, dc);
        MatrixTimes(model.posePrediction, r, dp);
        dc.resize(saved.params.size(), 0.0);
        dp.resize(4, 0.0);
        // The predicted shifts refer to the model's reference size and are converted to the
        // present size of the shape.
        dp[2] *= saved.scale / model.refNorm;
        dp[3] *= saved.scale / model.refNorm;
        double tried = e;
        bool accepted = false;
        std::vector<double> acceptedResidual;
        // Tries the full step, then half, then a quarter, and takes the first that lowers the
        // error. Each try starts again from saved, not from the failed one.
        for (double k : kStepFactors) {
            FitState s = saved;
            for (std::size_t i = 0; i < s.params.size(); ++i) {
                const double var = i < model.modeVariances.size() ? model.modeVariances[i] : 0.0;
                // Parameters stay within three standard deviations of the mean. One without a
                // variance has a bound of 0 and is held there.
                const double bound = 3.0 * std::sqrt(std::max(var, 0.0));
                s.params[i] = std::clamp(saved.params[i] + k * dc[i], -bound, bound);
            }
            // The limit applies after the step factor: a predicted 0.3 gives scale factors of 1.1,
            // 1.1 and 1.075 for the three tries.
            const double d0 = std::clamp(k * dp[0], -0.1, 0.1) + 1.0;
            const double d1 = std::clamp(k * dp[1], -kMaxAngleStep, kMaxAngleStep);
            const double d2 = std::clamp(k * dp[2], -limitX, limitX);
            const double d3 = std::clamp(k * dp[3], -limitY, limitY);
            s.scale = saved.scale * d0;
            s.angle = saved.angle + d1;
            s.tx = saved.tx + d2;
            s.ty = saved.ty + d3;
            model.Store(s);
            std::vector<double> rr;
            tried = StateError(model, image, &rr);
            if (tried < e) {
                e = tried;
                saved = model.state;
                acceptedResidual = std::move(rr);
                accepted = true;
                break;
            }
        }
        // The failed tries have overwritten the model's state, so the last good one is put back.
        if (!accepted) model.Store(saved);
        ++done;
        // Stops when a round gains no more than one percent: from 10 to 9.95 ends the loop, from
        // 10 to 9.8 goes on. A round without an accepted step gains nothing and ends here too,
        // before its empty residual could be used.
        if (previous - tried <= 0.01 * e || done >= iterations) break;
        previous = tried;
        r = std::move(acceptedResidual);
    }
    model.state.error = e;
    return e;
}

void GridSearch(AppearanceModel& model, const WorkImage& image, const LevelSettings& settings,
                const SearchWindow& window, Candidates& list) {
    // A step of 0 or less would keep the position loops below from ending.
    if (!model.Usable() || settings.stepX <= 0 || settings.stepY <= 0) return;
    for (double angle : settings.angles) {
        for (double factor : settings.scaleFactors) {
            // The far edge is included: a window at 49 with size 3 and step 2 gives 49 and 51.
            for (float y = static_cast<float>(window.y); y <= static_cast<float>(window.y + window.height);
                 y += settings.stepY) {
                for (float x = static_cast<float>(window.x); x <= static_cast<float>(window.x + window.width);
                     x += settings.stepX) {
                    FitState s;
                    s.scale = model.refNorm * factor;
                    s.angle = angle;
                    s.params.assign(model.state.params.size(), 0.0);
                    // Stored once without the position to find where the shape's centre falls,
                    // then again with the shift that brings it to the grid point.
                    model.Store(s);
                    const Shape placed = ShapeInstance(model);
                    double cx = 0, cy = 0;
                    const std::size_t n = placed.PointCount();
                    for (std::size_t i = 0; i < n; ++i) {
                        cx += placed.X(i);
                        cy += placed.Y(i);
                    }
                    cx /= double(n);
                    cy /= double(n);
                    s.tx = x - cx;
                    s.ty = y - cy;
                    model.Store(s);
                    const double e = Fit(model, image, 8);
                    // Drops starts where the shape leaves the image, and also a NaN error.
                    if (!(e < kNoFit)) continue;
                    FitState found = model.state;
                    found.error = e;
                    // Kept with the candidate because PyramidSearch needs translation plus centre
                    // to find the shape on the next level.
                    found.centreX = cx;
                    found.centreY = cy;
                    Join(list, found, settings.kept);
                }
            }
        }
    }
}

SearchResult FinalRefinement(AppearanceModel& model, const WorkImage& image, const LevelSettings& settings,
                             const Candidates& list) {
    SearchResult result;
    if (list.empty()) return result;
    FitState best = model.state;
    best.error = kNoFit;
    // The list can be longer than kept, so only its best entries are refined.
    const std::size_t count = std::min(list.size(), static_cast<std::size_t>(std::max(settings.kept, 0)));
    for (std::size_t i = 0; i < count; ++i) {
        model.Store(list[i]);
        const double e = Fit(model, image, 10);
        if (e < best.error) {
            best = model.state;
            best.error = e;
            best.centreX = list[i].centreX;
            best.centreY = list[i].centreY;
        }
    }
    // The loop leaves the model at the last candidate, so the best is stored again before the long
    // final fit.
    model.Store(best);
    result.error = Fit(model, image, 30);
    result.shape = ShapeInstance(model);
    return result;
}

// Moves the start into the image, then trims the size: in a width of 100, a window at 98 with
// width 9 keeps 2. The inner max keeps the clamp limits in order for an empty image.
SearchWindow LimitWindow(SearchWindow w, int width, int height) {
    w.x = std::clamp(w.x, 0, std::max(width - 1, 0));
    w.y = std::clamp(w.y, 0, std::max(height - 1, 0));
    if (w.x + w.width > width) w.width = width - w.x;
    if (w.y + w.height > height) w.height = height - w.y;
    return w;
}

// Expects the levels from finest to coarsest. The whole coarsest image is searched, and each finer
// level only looks around the candidates of the one before. An empty candidate list passes through
// and yields a result without a shape.
SearchResult PyramidSearch(const std::vector<PyramidLevel>& levels, const WorkImage& image,
                           const LevelSettings& settings) {
    if (levels.empty()) return {};
    std::size_t level = levels.size() - 1;
    WorkImage levelImage = Decimate(image, static_cast<int>(levels[level].scale));
    Candidates list;
    GridSearch(*levels[level].model, levelImage, settings, {0, 0, levelImage.width, levelImage.height}, list);
    while (level > 0) {
        const double previousScale = levels[level].scale;
        --level;
        levelImage = Decimate(image, static_cast<int>(levels[level].scale));
        const double ratio = previousScale / levels[level].scale;
        Candidates next;
        const std::size_t count = std::min(list.size(), static_cast<std::size_t>(std::max(settings.kept, 0)));
        for (std::size_t i = 0; i < count; ++i) {
            // Only the centre is carried over; scale, angle and parameters start afresh on each
            // level. Going from scale 4 to 2, a centre at 30 becomes 60, and with step 4 the
            // positions 56, 60 and 64 are tried.
            const double cx = (list[i].tx + list[i].centreX) * ratio;
            const double cy = (list[i].ty + list[i].centreY) * ratio;
            SearchWindow w{static_cast<int>(std::lround(cx - settings.stepX)),
                           static_cast<int>(std::lround(cy - settings.stepY)),
                           static_cast<int>(2 * settings.stepX + 1), static_cast<int>(2 * settings.stepY + 1)};
            GridSearch(*levels[level].model, levelImage, settings, LimitWindow(w, levelImage.width, levelImage.height),
                       next);
        }
        // Replaced only after all windows are searched, so candidates from different windows
        // compete in one list.
        list = std::move(next);
    }
    return FinalRefinement(*levels[0].model, levelImage, settings, list);
}

SearchResult WindowSearch(AppearanceModel& model, const WorkImage& image, const LevelSettings& settings, double cx,
                          double cy, int side, double offset) {
    // The window is not limited to the image; starts whose shape does not fit inside are dropped
    // by GridSearch.
    const SearchWindow w{static_cast<int>(std::trunc(cx - offset)), static_cast<int>(std::trunc(cy - offset)), side,
                         side};
    Candidates list;
    GridSearch(model, image, settings, w, list);
    return FinalRefinement(model, image, settings, list);
}

}  // namespace korvia::chestgauge

namespace korvia::chestgauge {

// Returns the raw samples for the model's current state, before any normalising.
std::vector<double> SampleTexture(AppearanceModel& model, const WorkImage& image) {
    if (model.samples.empty()) return {};
    return Sample(ShapeInstance(model), model, image);
}

}  // namespace korvia::chestgauge
