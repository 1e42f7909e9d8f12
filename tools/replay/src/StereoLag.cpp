#include "StereoLag.h"

#include "Lens.h"
#include "Patches.h"
#include "StereoSides.h"

#include <algorithm>
#include <cmath>

namespace Replay {

namespace {

const size_t kFramesEachWay = 12;
// A lens smudged on one camera of the pair: a loop in step whose camera 1
// was blurred by a further 2.4 pixels had looked 4.9 ms late, camera 0 so
// blurred 5.3 ms early. The sharper camera's images are blurred alike
// first, as the first four pairs tell.
const size_t kBlurPairs = 4;
const size_t kLeastFrames = 16;
const size_t kLeastPatches = 200;
const size_t kGroups = 8;
// Lags are sought up to a tenth of a second (two frames at 20 Hz): a frame's
// offset first over a window as wide as its rate moves the view in that time,
// from every eighth patch, then each patch within 4 pixels of it.
const double kLongestLagSeconds = 0.1;
const int kNarrow = 4;
const size_t kWideEvery = 8;
// Matches are sought on every other pixel of the patch each way, and taken
// where the whole patch's correlation at the best place reaches kPatchMatch.
const double kCoarseMatch = 0.8;
const int kSparse = 6;
const int kSparseOffsets[kSparse] = {-5, -3, -1, 1, 3, 5};
// Offsets further than three deviations from the fit are left out, three times over.
const int kTrims = 3;
const double kTrimDeviations = 3.0;
// Where the lens bends the lines, offsets across are refined on tenths of a
// pixel up to this many each way.
const int kFineSteps = 7;

// The patch at every other pixel each way, zero-mean and of unit length.
void sparsePatchOf(const std::vector<uint8_t>& image, int width, int x, int y, double patch[kSparse * kSparse]) {
    double mean = 0.0;
    int k = 0;
    for (int v : kSparseOffsets)
        for (int u : kSparseOffsets) mean += (patch[k++] = image[size_t(y + v) * size_t(width) + size_t(x + u)]);
    mean /= kSparse * kSparse;
    double length = 0.0;
    for (k = 0; k < kSparse * kSparse; ++k) {
        patch[k] -= mean;
        length += patch[k] * patch[k];
    }
    const double scale = length > 0.0 ? 1.0 / std::sqrt(length) : 0.0;
    for (k = 0; k < kSparse * kSparse; ++k) patch[k] *= scale;
}

double sparseCorrelation(const std::vector<uint8_t>& image, int width, int height, int x, int y,
                         const double patch[kSparse * kSparse]) {
    if (x - kPatchRadius < 0 || y - kPatchRadius < 0 || x + kPatchRadius >= width || y + kPatchRadius >= height)
        return -1.0;
    double sum = 0.0, sum2 = 0.0, cross = 0.0;
    int k = 0;
    for (int v : kSparseOffsets) {
        const uint8_t* row = &image[size_t(y + v) * size_t(width) + size_t(x)];
        for (int u : kSparseOffsets) {
            const double q = row[u];
            sum += q;
            sum2 += q * q;
            cross += q * patch[k++];
        }
    }
    const double n = kSparse * kSparse;
    const double variance = sum2 - sum * sum / n;
    if (variance < n) return -1.0;
    return cross / std::sqrt(variance);
}

// A patch of camera 0's image and where camera 1 sees its ray at infinity.
struct PairPatch {
    int cell;
    double u0, v0;
    double x1 = 0.0, y1 = 0.0;  // that ray in camera 1's undistorted image
    std::vector<double> patch;
    double sparse[kSparse * kSparse];
};

struct Place {
    int s = 0, t = 0;
    double correlation = -1.0;
};

// The position s along the pair's lines and t across them from (u0, v0).
void positionOf(const PairGeometry& g, const PairPatch& p, int s, int t, int& u, int& v) {
    u = int(std::lround(p.u0 + s * g.du - t * g.dv));
    v = int(std::lround(p.v0 + s * g.dv + t * g.du));
}

// The offset across the lines from pixel (u, v) at which the patch's
// correlation peaks, on tenths of a pixel read between pixels and a parabola
// through the best three; false where it peaks at the steps' ends.
bool fineOffsetAcross(const std::vector<uint8_t>& image, int w, int h, const PairGeometry& g, int u, int v,
                      const std::vector<double>& patch, double& offset) {
    double r[2 * kFineSteps + 1];
    int peak = 0;
    for (int k = 0; k <= 2 * kFineSteps; ++k) {
        const double d = 0.1 * (k - kFineSteps);
        if ((r[k] = correlationBetween(image, w, h, u - d * g.dv, v + d * g.du, patch)) > r[peak]) peak = k;
    }
    if (peak == 0 || peak == 2 * kFineSteps) return false;
    const double curve = r[peak - 1] - 2.0 * r[peak] + r[peak + 1];
    if (!(curve < 0.0)) return false;
    offset = 0.1 * (peak - kFineSteps + 0.5 * (r[peak - 1] - r[peak + 1]) / curve);
    return true;
}

// The best sparse match along the lines from `behind` the point at infinity
// (where a turn over the lag moves a far point) to `reach` (nearer points, on
// the side the rig puts them), and from `from` to `to` across.
Place coarseBest(const std::vector<uint8_t>& image, int w, int h, const PairGeometry& g, const PairPatch& p, int behind,
                 int reach, int from, int to) {
    Place best;
    for (int s = -behind; s <= reach; ++s)
        for (int t = from; t <= to; ++t) {
            int u, v;
            positionOf(g, p, s, t, u, v);
            const double r = sparseCorrelation(image, w, h, u, v, p.sparse);
            if (r > best.correlation) best = {s, t, r};
        }
    return best;
}

double fullCorrelation(const std::vector<uint8_t>& image, int w, int h, const PairGeometry& g, const PairPatch& p,
                       int s, int t) {
    int u, v;
    positionOf(g, p, s, t, u, v);
    return correlation(image, w, h, u, v, p.patch);
}

// The lag fitted to the samples `use` marks, within each cell; false where
// nothing is left to fit.
bool fitLag(const std::vector<StereoLagSample>& samples, std::vector<char> use, double& lag, size_t& used) {
    int cells = 0;
    for (const StereoLagSample& s : samples) cells = std::max(cells, s.cell + 1);
    const size_t n = size_t(cells);
    std::vector<double> sumAcross(n), sumRate(n);
    std::vector<size_t> count(n);
    std::vector<double> residuals;
    for (int trim = 0;; ++trim) {
        std::fill(sumAcross.begin(), sumAcross.end(), 0.0);
        std::fill(sumRate.begin(), sumRate.end(), 0.0);
        std::fill(count.begin(), count.end(), 0);
        for (size_t i = 0; i < samples.size(); ++i)
            if (use[i]) {
                const size_t c = size_t(samples[i].cell);
                sumAcross[c] += samples[i].across;
                sumRate[c] += samples[i].rate;
                ++count[c];
            }
        const auto centred = [&](size_t i, double& across, double& rate) {
            const size_t c = size_t(samples[i].cell);
            if (count[c] < 2) return false;
            across = samples[i].across - sumAcross[c] / double(count[c]);
            rate = samples[i].rate - sumRate[c] / double(count[c]);
            return true;
        };
        double cross = 0.0, square = 0.0;
        used = 0;
        for (size_t i = 0; i < samples.size(); ++i) {
            double a, r;
            if (!use[i] || !centred(i, a, r)) continue;
            cross += a * r;
            square += r * r;
            ++used;
        }
        if (!(square > 0.0)) return false;
        lag = cross / square;
        if (trim == kTrims) return true;
        residuals.clear();
        for (size_t i = 0; i < samples.size(); ++i) {
            double a, r;
            if (use[i] && centred(i, a, r)) residuals.push_back(std::fabs(a - lag * r));
        }
        std::nth_element(residuals.begin(), residuals.begin() + ptrdiff_t(residuals.size() / 2), residuals.end());
        const double bound = kTrimDeviations * 1.4826 * residuals[residuals.size() / 2];
        for (size_t i = 0; i < samples.size(); ++i) {
            double a, r;
            if (use[i]) use[i] = centred(i, a, r) && std::fabs(a - lag * r) <= bound;
        }
    }
}

// The gyroscope's rate at IMU time t, between the readings about it; false
// outside them.
bool gyroscopeRate(const std::vector<ImuRow>& rows, int64_t t, Vec3& rate) {
    auto after =
        std::lower_bound(rows.begin(), rows.end(), t, [](const ImuRow& r, int64_t at) { return r.timeNs < at; });
    if (after == rows.end() || after == rows.begin()) return false;
    const ImuRow& b = *after;
    const ImuRow& a = *(after - 1);
    const double f = double(t - a.timeNs) / double(b.timeNs - a.timeNs);
    rate = Vec3(a.gyroscope[0] + f * (b.gyroscope[0] - a.gyroscope[0]),
                a.gyroscope[1] + f * (b.gyroscope[1] - a.gyroscope[1]),
                a.gyroscope[2] + f * (b.gyroscope[2] - a.gyroscope[2]));
    return true;
}

// How fast the rate `omega` moves camera 1's view at (u, v), in pixels a
// second across the pair's lines and along them: a still point's ray p turns
// by -omega x p, and the lens bends where it meets the image (a wide lens's
// view moves less than a pinhole's at its edges).
struct ViewRate {
    double across, along;
};

// How fast the rate `omega` moves the undistorted view at (x, y), in focal
// lengths a second: a still point's ray p turns by -omega x p.
void idealMotion(const Vec3& omega, double x, double y, double& dx, double& dy) {
    const double wx = omega.getItem(0), wy = omega.getItem(1), wz = omega.getItem(2);
    const double px = -(wy - wz * y), py = -(wz * x - wx), pz = -(wx * y - wy * x);
    dx = px - x * pz;
    dy = py - y * pz;
}

ViewRate rateOf(const Lens& lens, const PairGeometry& g, const Vec3& omega, double u, double v) {
    double x, y, dx, dy;
    lens.idealOf(u, v, x, y);
    idealMotion(omega, x, y, dx, dy);
    // The ray's image moves by the lens's derivative along it, taken over a
    // step of a thousandth of the focal length.
    const double speed = std::sqrt(dx * dx + dy * dy);
    if (!(speed > 0.0)) return {0.0, 0.0};
    const double step = 1e-3 / speed;
    double fromU, fromV, toU, toV;
    lens.pixelOf(x, y, fromU, fromV);
    lens.pixelOf(x + dx * step, y + dy * step, toU, toV);
    const double du = (toU - fromU) / step, dv = (toV - fromV) / step;
    return {-g.dv * du + g.du * dv, g.du * du + g.dv * dv};
}

// The pair's lines in camera 1's undistorted image, where they are straight:
// a distorted lens bends them, so that a nearer point's move along them moves
// its pixel across them by an amount its depth sets, which changes from frame
// to frame.
struct IdealLines {
    double along[2];
    double focal;

    IdealLines(const PairGeometry& g, const CameraCalibration& c1) : focal(c1.fu) {
        const double u = g.du / c1.fu, v = g.dv / c1.fv, n = std::hypot(u, v);
        along[0] = u / n;
        along[1] = v / n;
    }

    // Pixels across the lines of an undistorted offset.
    double across(double dx, double dy) const { return focal * (-along[1] * dx + along[0] * dy); }

    // How fast the rate `omega` moves the undistorted view at (x, y) across the
    // lines, pixels a second.
    double rateAcross(const Vec3& omega, double x, double y) const {
        double dx, dy;
        idealMotion(omega, x, y, dx, dy);
        return across(dx, dy);
    }
};

}  // namespace

void stereoLagSamples(const CameraCalibration cameras[2], const Vec3& omega, const std::vector<uint8_t>& image0,
                      const std::vector<uint8_t>& image1, size_t frame, std::vector<StereoLagSample>& samples) {
    if (cameras[1].width != cameras[0].width || cameras[1].height != cameras[0].height) return;
    if (cameras[0].width > kPatchImageWidth) {
        CameraCalibration halved[2] = {cameras[0], cameras[1]};
        std::vector<uint8_t> images[2] = {image0, image1};
        if (halveToPatchWidth(halved, images)) stereoLagSamples(halved, omega, images[0], images[1], frame, samples);
        return;
    }
    const PairGeometry g = pairGeometryOf(cameras);
    if (!g.usable) return;
    const int w = cameras[0].width, h = cameras[0].height;
    const int reach = std::max(w, h) / 4;
    // A grid over the middle half, denser than the other checks': each patch
    // gives one offset, and the lag is their trend.
    const int step = std::max(8, w / 24);
    const Lens lens0(cameras[0]), lens(cameras[1]);
    const IdealLines lines(g, cameras[1]);
    bool bent = cameras[1].equidistant;
    for (const double k : cameras[1].coefficients) bent = bent || k != 0.0;
    std::vector<PairPatch> patches;
    int cell = 0;
    for (int y = std::max(h / 4, kPatchRadius); y <= std::min(3 * h / 4, h - 1 - kPatchRadius); y += step)
        for (int x = std::max(w / 4, kPatchRadius); x <= std::min(3 * w / 4, w - 1 - kPatchRadius); x += step, ++cell) {
            PairPatch p;
            p.cell = cell;
            if (!patchAt(image0, w, h, x, y, p.patch) || !atInfinity(cameras, g, x, y, p.u0, p.v0)) continue;
            double x0, y0;
            lens0.idealOf(x, y, x0, y0);
            const Vec3 ray = g.R10 * Vec3(x0, y0, 1.0);
            if (!(ray.getItem(2) > 0.0)) continue;
            p.x1 = ray.getItem(0) / ray.getItem(2);
            p.y1 = ray.getItem(1) / ray.getItem(2);
            sparsePatchOf(image0, w, x, y, p.sparse);
            patches.push_back(std::move(p));
        }
    if (patches.empty()) return;
    // The frame's offset: the median of the wide window's matches.
    const ViewRate centre = rateOf(lens, g, omega, cameras[1].cu, cameras[1].cv);
    const auto window = [&](double rate) {
        return std::min(h / 4, kNarrow + int(std::lround(std::fabs(rate) * kLongestLagSeconds)));
    };
    const int wide = window(centre.across), behind = window(centre.along);
    std::vector<int> offsets;
    for (size_t i = 0; i < patches.size(); i += kWideEvery) {
        const Place p = coarseBest(image1, w, h, g, patches[i], behind, reach, -wide, wide);
        if (p.correlation >= kCoarseMatch) offsets.push_back(p.t);
    }
    int middle = 0;
    if (!offsets.empty()) {
        std::nth_element(offsets.begin(), offsets.begin() + ptrdiff_t(offsets.size() / 2), offsets.end());
        middle = offsets[offsets.size() / 2];
    }
    for (const PairPatch& p : patches) {
        const Place coarse = coarseBest(image1, w, h, g, p, behind, reach, middle - kNarrow, middle + kNarrow);
        if (coarse.correlation < kCoarseMatch) continue;
        Place best;
        for (int s = coarse.s - 1; s <= coarse.s + 1; ++s)
            for (int t = coarse.t - 1; t <= coarse.t + 1; ++t) {
                const double r = fullCorrelation(image1, w, h, g, p, s, t);
                if (r > best.correlation) best = {s, t, r};
            }
        if (best.correlation < kPatchMatch) continue;
        // The offset to a tenth of a pixel: a parabola through the best place
        // and its neighbours across.
        const double before = fullCorrelation(image1, w, h, g, p, best.s, best.t - 1);
        const double after = fullCorrelation(image1, w, h, g, p, best.s, best.t + 1);
        const double curve = before - 2.0 * best.correlation + after;
        if (!(curve < 0.0) || before >= best.correlation || after >= best.correlation) continue;
        int u, v;
        positionOf(g, p, best.s, best.t, u, v);
        double fraction = 0.5 * (before - after) / curve;
        // A parabola through whole pixels pulls the offset towards them by an
        // amount its fraction sets; along straight lines that fraction stays
        // alike at a place of the grid from frame to frame, but a bent line
        // crosses the pixels at fractions the point's depth sets (in step, a
        // blurred fisheye on a loop had looked 3.6 to 6.0 ms late), so there
        // the offset is read between pixels.
        if (bent && !fineOffsetAcross(image1, w, h, g, u, v, p.patch, fraction)) continue;
        double x, y;
        lens.idealOf(u - fraction * g.dv, v + fraction * g.du, x, y);
        StereoLagSample sample;
        sample.frame = frame;
        sample.cell = p.cell;
        sample.across = lines.across(x - p.x1, y - p.y1);
        sample.rate = lines.rateAcross(omega, x, y);
        samples.push_back(sample);
    }
}

StereoLag stereoLagOf(const std::vector<StereoLagSample>& samples) {
    StereoLag out;
    std::vector<size_t> frames;
    for (const StereoLagSample& s : samples) frames.push_back(s.frame);
    std::sort(frames.begin(), frames.end());
    frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
    out.frames = frames.size();
    double lag = 0.0;
    if (!fitLag(samples, std::vector<char>(samples.size(), 1), lag, out.patches)) return out;
    out.lagMs = 1e3 * lag;
    if (out.frames < kLeastFrames || out.patches < kLeastPatches) return out;
    // Each eighth of the frames left out in turn: the offsets of one frame's
    // patches share its error.
    std::vector<double> lags;
    for (size_t group = 0; group < kGroups; ++group) {
        std::vector<char> use(samples.size());
        for (size_t i = 0; i < samples.size(); ++i) {
            const size_t rank =
                size_t(std::lower_bound(frames.begin(), frames.end(), samples[i].frame) - frames.begin());
            use[i] = rank % kGroups != group;
        }
        double left;
        size_t used;
        if (!fitLag(samples, use, left, used)) return out;
        lags.push_back(1e3 * left);
    }
    double mean = 0.0;
    for (double l : lags) mean += l / double(lags.size());
    double spread = 0.0;
    for (double l : lags) spread += (l - mean) * (l - mean);
    out.spreadMs = std::sqrt(spread * double(kGroups - 1) / double(kGroups));
    out.measured = true;
    return out;
}

StereoLag stereoLagOf(const Sequence& sequence, int64_t offsetNs) {
    if (sequence.numCameras != 2 || sequence.cameras[0].width != sequence.cameras[1].width ||
        sequence.cameras[0].height != sequence.cameras[1].height)
        return {};
    const PairGeometry g = pairGeometryOf(sequence.cameras);
    if (!g.usable) return {};
    // The gyroscope's rate in camera 1's axes, R_BC1^T R_BI omega.
    const Matrix3 toCamera1 = (rotationOf(sequence.imu.T_BS).T() * rotationOf(sequence.cameras[1].T_BS)).T();
    const CameraCalibration& c1 = sequence.cameras[1];
    const Lens lens(c1);
    struct Rated {
        size_t frame;
        double rate;
        Vec3 omega;
    };
    std::vector<Rated> rated;
    for (size_t i = 0; i < sequence.frames.size(); ++i) {
        Vec3 omega;
        if (!gyroscopeRate(sequence.imuRows, sequence.frames[i].timeNs + offsetNs, omega)) continue;
        omega = toCamera1 * omega;
        rated.push_back({i, rateOf(lens, g, omega, c1.cu, c1.cv).across, omega});
    }
    std::sort(rated.begin(), rated.end(), [](const Rated& a, const Rated& b) { return a.rate < b.rate; });
    std::vector<Rated> chosen;
    for (size_t i = 0; i < rated.size() && i < kFramesEachWay && rated[i].rate < 0.0; ++i) chosen.push_back(rated[i]);
    for (size_t i = 0; i < rated.size() && i < kFramesEachWay && rated[rated.size() - 1 - i].rate > 0.0; ++i)
        chosen.push_back(rated[rated.size() - 1 - i]);
    struct Pair {
        const Rated* rated;
        std::vector<uint8_t> images[2];
    };
    std::vector<Pair> pairs;
    ReplayError ignored;
    const int w = sequence.cameras[0].width, h = sequence.cameras[0].height;
    for (const Rated& r : chosen) {
        Pair p{&r, {}};
        if (readFrameImage(sequence, sequence.frames[r.frame], 0, p.images[0], ignored) &&
            readFrameImage(sequence, sequence.frames[r.frame], 1, p.images[1], ignored))
            pairs.push_back(std::move(p));
    }
    std::vector<std::vector<uint8_t>> views[2];
    for (size_t i = 0; i < pairs.size() && i < kBlurPairs; ++i)
        for (int c = 0; c < 2; ++c) views[c].push_back(pairs[i].images[c]);
    const BlurApart blur = blurApartOf(views[0], views[1], w, h);
    std::vector<StereoLagSample> samples;
    for (Pair& p : pairs) {
        if (blur.sigma > 0.0) blurImage(p.images[blur.sharper], w, h, blur.sigma);
        stereoLagSamples(sequence.cameras, p.rated->omega, p.images[0], p.images[1], p.rated->frame, samples);
    }
    return stereoLagOf(samples);
}

}  // namespace Replay
