#include "ViewTravel.h"

#include "Lens.h"
#include "StereoSides.h"
#include "ViewTurns.h"

#include "AR/Math/SO3.h"
#include "AR/Math/VectorFunctions.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace Replay {

namespace {

using Rotation = AR::Math::SO3<double>;

// The travel is read from the IMU from half a second before the view last
// stood still (where the rig has not set off yet: gravity and the gyroscope's
// bias are the means of the readings up to there, which a start of travel
// would throw off) to two seconds after: an accelerometer's bias adds to the
// travel only as the rig turns away from its start, by a share of the bias,
// but an error in gravity grows with the square of the time.
const int64_t kBeforeStillEndNs = 500000000;
const int64_t kAfterStillEndNs = 2000000000;
// Eight pairs of frames a quarter of a second apart.
const double kSpanSeconds = 0.25;
const size_t kPairs = 8;
// A pair's camera travels a centimetre at least.
const double kLeastTravel = 0.01;
// A patch is sought within turnWindow of where the turn alone puts it, and
// tells the travel where it moved beyond the turn by 1.5 pixels.
const double kLeastParallaxPixels = 1.5;
// A patch votes for the travel its parallax heads along (within about 25
// degrees) where it heads away from the other's (more than 70 degrees).
const double kAlong = 0.9;
const double kAcross = 0.35;
// A still view whose gyroscope reads a turn of this much or more (9 degrees
// a second; a MEMS unit's turn-on bias is a small share of it) has a clock
// apart from the IMU's: the readings then give no travel of the view's (a
// circuit's frames stamped 8 s late had been named a camera turned a
// quarter round, its still start read from the circuit's turn).
const double kMostStillTurn = 0.15;

// The clock's check tracks camera 0's patches from the frame the travel is
// read from over the frames a twentieth of a second apart from a quarter of
// a second before the view last stood still to a second and a half after (a
// walk's parallax by then has changed a near patch's look), against the
// travel at each offset tried: those within a second, 50 ms apart from 100
// ms (the view's turns' least).
const int64_t kTrackBeforeStillEndNs = 250000000;
const int64_t kTrackAfterStillEndNs = 1500000000;
const double kTrackSpanSeconds = 0.05;
const int kClockStepMs = 50;
const int kLeastClockMs = 100;
const int kMostClockMs = 1000;
// A patch votes for the offset whose travel puts it a pixel nearer over its
// track (the root of the mean square), tracked over three frames at least.
const double kClearPixels = 1.0;
const size_t kLeastTrack = 3;
// A patch is sought frame to frame where its last step's parallax beyond the
// turn carries it on, within a third of turnWindow (4 pixels at the least).
const int kTrackWindowShare = 3;
const int kLeastTrackWindow = 4;
// A patch's nearness (per metre) is fitted over a grid of 20 up to 2, then
// refined by 12 golden sections.
const double kMostNearness = 2.0;
const int kNearnessSteps = 20;
const int kGoldenSteps = 12;
// And it fits only where its patches lie a third as far as the given
// offset's at most in the median: a camera's axes mistaken put them off at
// any offset (the nearest half as far at the least on 118 recordings whose
// cameras were turned about the vertical; of 224 stamped 0.1 to 0.5 s off,
// the right offset's within a third on 214).
const double kNearerThanGiven = 1.0 / 3.0;

// The IMU's pose from IMU time fromNs to toNs, in its axes then, integrated
// from its readings, standing still at first: gravity and the gyroscope's
// bias are its mean readings while still.
struct Travel {
    std::vector<int64_t> timesNs;
    std::vector<Matrix3> turns;  // the IMU's axes in the start's
    std::vector<Vec3> places;    // the IMU's origin in the start's, metres

    Travel(const std::vector<ImuRow>& rows, int64_t fromNs, int64_t toNs, const Vec3& bias, const Vec3& still) {
        const Vec3 gravity = -1.0 * still;
        Rotation turn;
        Vec3 place(0.0, 0.0, 0.0), velocity(0.0, 0.0, 0.0);
        for (size_t i = 0; i < rows.size() && rows[i].timeNs <= toNs; ++i) {
            if (rows[i].timeNs < fromNs) continue;
            if (!timesNs.empty()) {
                const double dt = 1e-9 * double(rows[i].timeNs - timesNs.back());
                const ImuRow& r = rows[i - 1];
                const Vec3 force(r.accelerometer[0], r.accelerometer[1], r.accelerometer[2]);
                const Vec3 acceleration = turn * force + gravity;
                place += velocity * dt + acceleration * (0.5 * dt * dt);
                velocity += acceleration * dt;
                const Vec3 rate(r.gyroscope[0], r.gyroscope[1], r.gyroscope[2]);
                turn = turn * Rotation::exp((rate - bias) * dt);
            }
            timesNs.push_back(rows[i].timeNs);
            turns.push_back(turn);
            places.push_back(place);
        }
    }
    // The index of the reading nearest IMU time t; false outside them, but
    // where `still` the rig stood still before them.
    bool at(int64_t t, size_t& k, bool still = false) const {
        if (timesNs.size() >= 2 && still && t < timesNs.front()) {
            k = 0;
            return true;
        }
        if (timesNs.size() < 2 || t < timesNs.front() || t > timesNs.back()) return false;
        k = size_t(std::lower_bound(timesNs.begin(), timesNs.end(), t) - timesNs.begin());
        if (k > 0 && t - timesNs[k - 1] < timesNs[k] - t) --k;
        return true;
    }
};

// A camera's axes and place in the IMU's, as given or as a mistake would put them.
struct Mount {
    Matrix3 R;
    Vec3 t;
};

// The camera's turn and travel between a pair's frames: the later camera's
// axes in the earlier's, and its place in the earlier's axes.
struct Moved {
    Matrix3 turn;
    Vec3 travel;
};

Moved movedOf(const Travel& travel, size_t a, size_t b, const Mount& m) {
    const Matrix3& Ra = travel.turns[a];
    const Matrix3& Rb = travel.turns[b];
    const Vec3 from = travel.places[a] + Ra * m.t, to = travel.places[b] + Rb * m.t;
    return {m.R.T() * (Ra.T() * Rb) * m.R, m.R.T() * (Ra.T() * (to - from))};
}

// The best match of the patch within the window about (u, v), to a tenth of
// a pixel by the parabola through its neighbours; false under a match.
bool matchNear(const std::vector<uint8_t>& image, const CameraCalibration& c, double u, double v,
               const std::vector<double>& patch, double& x, double& y, int window) {
    const int cu = int(std::lround(u)), cv = int(std::lround(v));
    double best = -1.0;
    int bu = 0, bv = 0;
    for (int dv = -window; dv <= window; ++dv)
        for (int du = -window; du <= window; ++du) {
            const double s = correlation(image, c.width, c.height, cu + du, cv + dv, patch);
            if (s > best) {
                best = s;
                bu = cu + du;
                bv = cv + dv;
            }
        }
    if (best < kPatchMatch) return false;
    const auto vertex = [](double before, double at, double after) {
        const double curve = before - 2.0 * at + after;
        return curve < 0.0 ? std::clamp(0.5 * (before - after) / curve, -0.5, 0.5) : 0.0;
    };
    x = bu + vertex(correlation(image, c.width, c.height, bu - 1, bv, patch), best,
                    correlation(image, c.width, c.height, bu + 1, bv, patch));
    y = bv + vertex(correlation(image, c.width, c.height, bu, bv - 1, patch), best,
                    correlation(image, c.width, c.height, bu, bv + 1, patch));
    return true;
}

// How the patch at pixel (x, y) of the first image moved beyond the turn:
// the cosine between its parallax and the way the camera's travel heads it
// (a near point moves away from where the camera heads); false where the
// patch is not found or its parallax is too small to tell.
bool headingOf(const CameraCalibration& c, const Lens& lens, const Moved& moved, int x, int y,
               const std::vector<double>& patch, const std::vector<uint8_t>& second, double& cosine, double& nearness) {
    double rx, ry;
    lens.idealOf(x, y, rx, ry);
    const Vec3 q = moved.turn.T() * Vec3(rx, ry, 1.0);
    const Vec3 s = moved.turn.T() * moved.travel;
    if (!(q.getItem(2) > 0.0)) return false;
    const double px = q.getItem(0) / q.getItem(2), py = q.getItem(1) / q.getItem(2);
    double u, v;
    lens.pixelOf(px, py, u, v);
    if (!(std::fabs(u) < 2.0 * c.width && std::fabs(v) < 2.0 * c.height)) return false;
    double fx, fy;
    if (!matchNear(second, c, u, v, patch, fx, fy, turnWindow(c))) return false;
    double mx, my;
    lens.idealOf(fx, fy, mx, my);
    const double ax = mx - px, ay = my - py;
    const double hx = px * s.getItem(2) - s.getItem(0), hy = py * s.getItem(2) - s.getItem(1);
    const double moved2 = ax * ax + ay * ay, heads2 = hx * hx + hy * hy;
    const double least = kLeastParallaxPixels / c.fu;
    if (moved2 < least * least || !(heads2 > 0.0)) return false;
    cosine = (ax * hx + ay * hy) / std::sqrt(moved2 * heads2);
    nearness = q.getItem(2) * (ax * hx + ay * hy) / heads2;
    return true;
}

// Whether a turn fits the view's travel: 20 patches and four times as many
// as the axes as given, with their depths the stereo pair's (the ratios'
// median within a factor of two) where 20 of them give both; else 30 and
// eight times as many, with nine in ten of the patches telling a travel
// heading along the turn's.
bool travelFits(const PatchVotes& votes, size_t along, size_t telling, std::vector<double> ratios) {
    if (ratios.size() >= 20) {
        std::nth_element(ratios.begin(), ratios.begin() + ptrdiff_t(ratios.size() / 2), ratios.end());
        const double median = ratios[ratios.size() / 2];
        return votes.mistakeFits() && median >= 0.5 && median <= 2.0;
    }
    return fitsClearly(votes) && 10 * along >= 9 * telling;
}

// A recording that starts still, the rig's travel read from `from` on: its
// IMU's mean readings up to there (the gyroscope's bias and gravity's
// force), and camera 0's place and axes in the IMU's as given.
struct TravelStart {
    bool found = false;
    StillStart still;
    int64_t from = 0;
    Vec3 bias, force;
    Mount given;
};

TravelStart travelStartOf(const Sequence& sequence, int64_t offsetNs) {
    TravelStart out;
    out.still = stillStartOf(sequence, offsetNs);
    if (!out.still.still) return out;
    out.from = std::max(out.still.toNs, out.still.stillToNs - kBeforeStillEndNs);
    if (!meanReadings(sequence.imuRows, out.still.fromNs, out.from, out.bias, out.force) ||
        !(AR::Math::dot(out.bias, out.bias) < kMostStillTurn * kMostStillTurn))
        return out;
    const RigidTransform& imu = sequence.imu.T_BS;
    const RigidTransform& camera0 = sequence.cameras[0].T_BS;
    out.given = {rotationOf(imu).T() * rotationOf(camera0),
                 rotationOf(imu).T() * (translationOf(camera0) - translationOf(imu))};
    out.found = true;
    return out;
}

// Camera 0's and camera 1's images of a frame, halved alike to the patches'
// width, and the pair's geometry; false where there is no pair of one size.
bool stereoPairOf(const Sequence& sequence, const FrameRow& frame, CameraCalibration cameras[2],
                  std::vector<uint8_t> images[2], PairGeometry& geometry) {
    ReplayError ignored;
    cameras[0] = sequence.cameras[0];
    cameras[1] = sequence.cameras[1];
    if (sequence.numCameras != 2 || cameras[1].width != cameras[0].width || cameras[1].height != cameras[0].height ||
        !readFrameImage(sequence, frame, 0, images[0], ignored) ||
        !readFrameImage(sequence, frame, 1, images[1], ignored) || !halveToPatchWidth(cameras, images))
        return false;
    geometry = pairGeometryOf(cameras);
    return geometry.usable;
}

// Camera 0's image of a frame halved to the patches' width, with its camera.
bool halvedImageOf(const Sequence& sequence, const FrameRow& frame, CameraCalibration& camera,
                   std::vector<uint8_t>& image) {
    ReplayError ignored;
    camera = sequence.cameras[0];
    return readFrameImage(sequence, frame, 0, image, ignored) && halveToPatchWidth(camera, image);
}

// Where the move puts the first camera's point along `ray` at `nearness`
// (the inverse of its depth, per metre); false behind the camera or far
// outside its image.
bool projected(const Moved& m, const Vec3& ray, double nearness, const Lens& lens, const CameraCalibration& c,
               double& u, double& v) {
    const Vec3 q = m.turn.T() * (ray - m.travel * nearness);
    if (!(q.getItem(2) > 0.0)) return false;
    lens.pixelOf(q.getItem(0) / q.getItem(2), q.getItem(1) / q.getItem(2), u, v);
    return std::fabs(u) < 2.0 * c.width && std::fabs(v) < 2.0 * c.height;
}

// A patch found again in frame `frame` of a track at (x, y).
struct Tracked {
    size_t frame;
    double x, y;
};

// The root mean square distance over a patch's track from where the moves
// at offset o put it, at the depth that fits it best: a patch's depth,
// which a pair's lines do not give through a fisheye's lens nor one camera,
// is the track's to fit at each offset (nearer than half a metre none).
double trackDistance(const std::vector<std::vector<Moved>>& moves, size_t o, const Vec3& ray,
                     const std::vector<Tracked>& track, const Lens& lens, const CameraCalibration& c) {
    const auto squares = [&](double nearness) {
        double sum = 0.0;
        for (const Tracked& t : track) {
            double u, v;
            if (!projected(moves[t.frame][o], ray, nearness, lens, c, u, v)) return HUGE_VAL;
            sum += (u - t.x) * (u - t.x) + (v - t.y) * (v - t.y);
        }
        return sum;
    };
    // A grid of nearnesses, then golden sections about the best.
    double bestNearness = 0.0, least = squares(0.0);
    for (int k = 1; k <= kNearnessSteps; ++k) {
        const double n = kMostNearness * k / kNearnessSteps, s = squares(n);
        if (s < least) {
            least = s;
            bestNearness = n;
        }
    }
    const double golden = 0.5 * (std::sqrt(5.0) - 1.0);
    double lo = std::max(0.0, bestNearness - kMostNearness / kNearnessSteps);
    double hi = bestNearness + kMostNearness / kNearnessSteps;
    double a = hi - golden * (hi - lo), b = lo + golden * (hi - lo), sa = squares(a), sb = squares(b);
    for (int i = 0; i < kGoldenSteps; ++i) {
        if (sa < sb) {
            hi = b;
            b = a;
            sb = sa;
            a = hi - golden * (hi - lo);
            sa = squares(a);
        } else {
            lo = a;
            a = b;
            sa = sb;
            b = lo + golden * (hi - lo);
            sb = squares(b);
        }
    }
    least = std::min({least, sa, sb});
    return std::sqrt(least / double(track.size()));
}

// A turn of `degrees` about the unit axis `up`.
Matrix3 turnAbout(const Vec3& up, double degrees) { return Rotation::exp(up * (degrees * M_PI / 180.0)); }

}  // namespace

TravelMistake travelMistakeOf(const Sequence& sequence, int64_t offsetNs) {
    TravelMistake out;
    const TravelStart begun = travelStartOf(sequence, offsetNs);
    if (!begun.found) return out;
    const StillStart& start = begun.still;
    const int64_t from = begun.from;
    const Vec3& bias = begun.bias;
    const Vec3& still = begun.force;
    // The body's axis nearest the vertical: a calibration's axes turned
    // about it (a quarter turn of the cube, as the view's turns check the
    // others) turn the view alike under a walk's turns about the vertical
    // where the head is about level; about the vertical itself they would
    // not where it is tilted (25 degrees: a right half turn's travel fitted,
    // its depths 2.7 times the pair's).
    const Matrix3 imuInBody = rotationOf(sequence.imu.T_BS);
    const Vec3 stillInBody = imuInBody * still;
    size_t k = 0;
    for (size_t i = 1; i < 3; ++i)
        if (std::fabs(stillInBody.getItem(i)) > std::fabs(stillInBody.getItem(k))) k = i;
    if (!(std::fabs(stillInBody.getItem(k)) > 0.0)) return out;
    const double sign = stillInBody.getItem(k) > 0.0 ? 1.0 : -1.0;
    const Vec3 up = imuInBody.T() * Vec3(k == 0 ? sign : 0.0, k == 1 ? sign : 0.0, k == 2 ? sign : 0.0);
    const CameraCalibration& camera0 = sequence.cameras[0];
    out.given = begun.given.R;
    const Vec3 imuTurn = Rotation::ln(Rotation(rotationOf(sequence.imu.T_BS)));
    out.imuIsBody = AR::Math::dot(imuTurn, imuTurn) < 1e-12;
    const Vec3& place = begun.given.t;
    const int turns[] = {90, 180, 270};
    std::vector<Mount> mounts = {begun.given};
    for (int d : turns) {
        const Matrix3 q = turnAbout(up, d);
        mounts.push_back({q * out.given, q * place});
    }
    const Travel travel(sequence.imuRows, from, start.stillToNs + kAfterStillEndNs, bias, still);
    // The pairs whose camera travels farthest.
    const std::vector<FrameRow>& frames = sequence.frames;
    const int64_t interval =
        frames.size() < 2 ? 0 : (frames.back().timeNs - frames.front().timeNs) / int64_t(frames.size() - 1);
    if (interval <= 0) return out;
    const size_t step = std::max<size_t>(1, size_t(std::llround(kSpanSeconds * 1e9 / double(interval))));
    std::vector<std::pair<double, size_t>> pairs;
    for (size_t k = 0; k + step < frames.size(); ++k) {
        size_t a = 0, b = 0;
        if (frames[k].timeNs + offsetNs < from) continue;
        if (!travel.at(frames[k].timeNs + offsetNs, a) || !travel.at(frames[k + step].timeNs + offsetNs, b)) break;
        const Moved m = movedOf(travel, a, b, mounts[0]);
        const double metres = std::sqrt(AR::Math::dot(m.travel, m.travel));
        if (metres >= kLeastTravel) pairs.emplace_back(metres, k);
    }
    std::sort(pairs.begin(), pairs.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
    if (pairs.size() > kPairs) pairs.resize(kPairs);
    std::vector<PatchVotes> votes(mounts.size() - 1);
    // Patches whose parallax tells a travel, and those of them heading along it.
    std::vector<size_t> telling(votes.size()), along(votes.size());
    std::vector<std::vector<double>> ratios(votes.size());
    std::vector<uint8_t> images[2];
    std::vector<double> patch;
    ReplayError ignored;
    for (const auto& pair : pairs) {
        const size_t k = pair.second;
        CameraCalibration cameras[2] = {camera0, camera0};
        if (!readFrameImage(sequence, frames[k], 0, images[0], ignored) ||
            !readFrameImage(sequence, frames[k + step], 0, images[1], ignored) || !halveToPatchWidth(cameras, images))
            continue;
        const CameraCalibration& c = cameras[0];
        const Lens lens(c);
        // The first frame's pair, for the patches' depths.
        CameraCalibration pair2[2];
        std::vector<uint8_t> stereoImages[2];
        PairGeometry geometry;
        const bool hasPair = stereoPairOf(sequence, frames[k], pair2, stereoImages, geometry);
        const std::vector<uint8_t>& right = stereoImages[1];
        size_t a = 0, b = 0;
        travel.at(frames[k].timeNs + offsetNs, a);
        travel.at(frames[k + step].timeNs + offsetNs, b);
        std::vector<Moved> moved;
        for (const Mount& m : mounts) moved.push_back(movedOf(travel, a, b, m));
        forEachPatchCentre(c.width, c.height, [&](int x, int y) {
            if (!patchAt(images[0], c.width, c.height, x, y, patch)) return;
            double given, near0;
            const bool told = headingOf(c, lens, moved[0], x, y, patch, images[1], given, near0);
            // The patch's step in camera 1, sought once a turn's travel heads along its parallax.
            int step = 0, stereo = hasPair ? -1 : 0;
            for (size_t i = 1; i < moved.size(); ++i) {
                double mistaken, near;
                const bool other = headingOf(c, lens, moved[i], x, y, patch, images[1], mistaken, near);
                if (other && mistaken >= kAlong && stereo < 0)
                    stereo = stepAlong(pair2, geometry, right, x, y, patch, step) ? 1 : 0;
                if (stereo > 0 && other && mistaken >= kAlong && step > 0)
                    ratios[i - 1].push_back(near / (double(step) / geometry.pixelsAtOneMetre));
                telling[i - 1] += other;
                along[i - 1] += other && mistaken >= kAlong;
                if (told && given >= kAlong && (!other || mistaken <= kAcross)) ++votes[i - 1].asGiven;
                if (other && mistaken >= kAlong && (!told || given <= kAcross)) ++votes[i - 1].mistaken;
            }
        });
    }
    // A vehicle's accelerations, which the room riding with it does not
    // show, make a travel the view does not follow: a turn may then fit more
    // patches than the axes as given, but the travel is far longer than the
    // view's parallax says (the travel's depths 0.06 to 0.28 of the pair's,
    // where a right turn's are 0.85 to 1.42 of them), and on one camera it
    // heads along the turn's for at most 87 in 100 of the patches telling a
    // travel (92 and more for right turns).
    for (size_t i = 0; i < votes.size(); ++i)
        if (travelFits(votes[i], along[i], telling[i], ratios[i]) &&
            (!out.found || votes[i].mistaken > out.votes.mistaken)) {
            out.found = true;
            out.degrees = turns[i];
            out.axes = mounts[i + 1].R;
            out.votes = votes[i];
        }
    return out;
}

TravelClock travelClockOf(const Sequence& sequence, int64_t offsetNs) {
    TravelClock out;
    const TravelStart begun = travelStartOf(sequence, offsetNs);
    if (!begun.found) return out;
    const std::vector<FrameRow>& frames = sequence.frames;
    size_t first = 0;
    while (first < frames.size() && frames[first].timeNs + offsetNs < begun.from) ++first;
    std::vector<uint8_t> firstImage;
    CameraCalibration c;
    if (first >= frames.size() || !halvedImageOf(sequence, frames[first], c, firstImage)) return out;
    const Lens lens(c);
    // The offsets tried, the one given first; and the travel over them all.
    std::vector<int> offsetsMs = {0};
    for (int ms = kLeastClockMs; ms <= kMostClockMs; ms += kClockStepMs) {
        offsetsMs.push_back(-ms);
        offsetsMs.push_back(ms);
    }
    const int64_t lastNs = begun.still.stillToNs + kTrackAfterStillEndNs;
    const Travel travel(sequence.imuRows, begun.from, lastNs + int64_t(kMostClockMs) * 1000000, begun.bias,
                        begun.force);
    // The frames tracked over, and the camera's move from the first to each
    // at each offset (the rig stood still before the travel's start).
    const int64_t interval =
        frames.size() < 2 ? 0 : (frames.back().timeNs - frames.front().timeNs) / int64_t(frames.size() - 1);
    if (interval <= 0) return out;
    const size_t stride = std::max<size_t>(1, size_t(std::llround(kTrackSpanSeconds * 1e9 / double(interval))));
    std::vector<std::vector<uint8_t>> images;
    std::vector<std::vector<Moved>> moves;
    for (size_t k = first + stride; k < frames.size() && frames[k].timeNs + offsetNs <= lastNs; k += stride) {
        if (frames[k].timeNs + offsetNs < begun.still.stillToNs - kTrackBeforeStillEndNs) continue;
        std::vector<Moved> moved;
        for (int ms : offsetsMs) {
            size_t a = 0, b = 0;
            const int64_t shift = offsetNs + int64_t(ms) * 1000000;
            if (!travel.at(frames[first].timeNs + shift, a, true) || !travel.at(frames[k].timeNs + shift, b, true))
                break;
            moved.push_back(movedOf(travel, a, b, begun.given));
        }
        CameraCalibration halved;
        std::vector<uint8_t> image;
        if (moved.size() < offsetsMs.size() || !halvedImageOf(sequence, frames[k], halved, image)) break;
        images.push_back(std::move(image));
        moves.push_back(std::move(moved));
    }
    // Each patch found again in each frame near where it was in the last, as
    // the turn at the offset given moves it; then its distances over its
    // track from where each offset's move puts it.
    std::vector<std::vector<double>> distances(offsetsMs.size());
    std::vector<double> patch;
    std::vector<Tracked> track;
    const int grid = std::max(kPatchRadius * 2 + 2, c.width / 32);
    const int window = std::max(kLeastTrackWindow, turnWindow(c) / kTrackWindowShare);
    for (int y = std::max(c.height / 4, kPatchRadius); y <= std::min(3 * c.height / 4, c.height - 1 - kPatchRadius);
         y += grid)
        for (int x = std::max(c.width / 4, kPatchRadius); x <= std::min(3 * c.width / 4, c.width - 1 - kPatchRadius);
             x += grid) {
            if (!patchAt(firstImage, c.width, c.height, x, y, patch)) continue;
            double rx, ry;
            lens.idealOf(x, y, rx, ry);
            const Vec3 ray(rx, ry, 1.0);
            track.clear();
            double foundX = x, foundY = y, lastU = x, lastV = y, parallaxX = 0.0, parallaxY = 0.0;
            for (size_t j = 0; j < images.size(); ++j) {
                double u, v, fx, fy;
                if (!projected(moves[j][0], ray, 0.0, lens, c, u, v) ||
                    !matchNear(images[j], c, foundX + u - lastU + parallaxX, foundY + v - lastV + parallaxY, patch, fx,
                               fy, window))
                    break;
                parallaxX = fx - foundX - (u - lastU);
                parallaxY = fy - foundY - (v - lastV);
                foundX = fx;
                foundY = fy;
                lastU = u;
                lastV = v;
                track.push_back({j, fx, fy});
            }
            if (track.size() < kLeastTrack) continue;
            for (size_t o = 0; o < offsetsMs.size(); ++o)
                distances[o].push_back(trackDistance(moves, o, ray, track, lens, c));
        }
    if (distances[0].empty()) return out;
    // The offset whose patches lie nearest in the median, against the one given.
    size_t best = 0;
    double nearest = 0.0, given = 0.0;
    for (size_t o = 0; o < offsetsMs.size(); ++o) {
        std::vector<double> d = distances[o];
        std::nth_element(d.begin(), d.begin() + ptrdiff_t(d.size() / 2), d.end());
        if (o == 0) given = d[d.size() / 2];
        if (o == 0 || d[d.size() / 2] < nearest) {
            best = o;
            nearest = d[d.size() / 2];
        }
    }
    if (best == 0 || !(nearest <= kNearerThanGiven * given)) return out;
    for (size_t i = 0; i < distances[0].size(); ++i) {
        if (distances[0][i] + kClearPixels < distances[best][i]) ++out.votes.asGiven;
        if (distances[best][i] + kClearPixels < distances[0][i]) ++out.votes.mistaken;
    }
    out.offsetMs = offsetsMs[best];
    out.found = fitsClearly(out.votes);
    return out;
}

}  // namespace Replay
