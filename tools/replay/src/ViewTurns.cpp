#include "ViewTurns.h"

#include "Lens.h"
#include "Patches.h"

#include "AR/Math/SO3.h"
#include "AR/Math/VectorFunctions.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace Replay {

namespace {

// A patch is sought within turnWindow of each prediction, and counts where
// the better window's match is 0.05 above the other's.
const double kMargin = 0.05;
const double kSpanSeconds = 0.25;
// Where the gyroscope turns less than this over every quarter-second, the
// scales' and the axes' pairs are taken half a second apart: a loop's slow
// turns (2.5 degrees a quarter-second) put a gyroscope's scales and a
// camera's axes tried within a window of one another, and its readings
// doubled, not told, put the default tracker up to 0.4 m off at full quality.
const double kTellingDegrees = 6.0;
const size_t kPairs = 8;
const double kLeastTurnDegrees = 1.0;
// The clocks and the axes are looked at in images no wider than this: a patch
// of twice the angle is told from its neighbours more surely, and a window
// has a quarter of the positions.
const int kClockImageWidth = 400;
// Pairs are chosen by how their turns differ at shifts within a second,
// where a walking head's turns still follow one another.
const int kApartWithinMs = 1000;

using Rotation = AR::Math::SO3<double>;

// How the stored images may lie against what the camera saw; each flip is
// its own inverse.
enum class Stored { AsSeen, Mirrored, UpsideDown };

void flip(Stored s, const CameraCalibration& c, double& x, double& y) {
    if (s != Stored::AsSeen) x = c.width - 1 - x;
    if (s == Stored::UpsideDown) y = c.height - 1 - y;
}

// Where a stored image's patch at (x, y) turns to: the camera's ray R^T turn^T
// R d, with R the camera's axes in the IMU's, through its lens (a fisheye
// taken for a pinhole puts a turn's patches further than they lie towards its
// edges: with a unit's gyroscope bias, a real rig's fisheye had been taken for
// a gyroscope 1.5 times too large).
bool predicted(const CameraCalibration& c, const Lens& lens, const Matrix3& R, Stored stored, const Matrix3& turn,
               int x, int y, double& u, double& v) {
    double seenX = x, seenY = y;
    flip(stored, c, seenX, seenY);
    double rayX, rayY;
    lens.idealOf(seenX, seenY, rayX, rayY);
    const Vec3 camera = R.T() * (turn.T() * (R * Vec3(rayX, rayY, 1.0)));
    const double z = camera.getItem(2);
    if (!(z > 0.0)) return false;
    lens.pixelOf(camera.getItem(0) / z, camera.getItem(1) / z, u, v);
    flip(stored, c, u, v);
    return std::fabs(u) < 2.0 * c.width && std::fabs(v) < 2.0 * c.height;
}

// The best correlation within the window about (u, v), leaving out the
// positions within 3 pixels of (x, y) where `aside` is set.
double bestNear(const std::vector<uint8_t>& image, const CameraCalibration& c, double u, double v,
                const std::vector<double>& patch, bool aside = false, int x = 0, int y = 0) {
    double best = -1.0;
    const int cu = int(std::lround(u)), cv = int(std::lround(v));
    const int window = turnWindow(c);
    for (int dv = -window; dv <= window; ++dv)
        for (int du = -window; du <= window; ++du) {
            if (aside && std::abs(cu + du - x) <= 3 && std::abs(cv + dv - y) <= 3) continue;
            best = std::max(best, correlation(image, c.width, c.height, cu + du, cv + dv, patch));
        }
    return best;
}

// A mistake's geometry: the camera's axes in the IMU's, how its images are
// stored and the body's turn between them.
struct Mistake {
    Matrix3 R;
    Stored stored;
    Matrix3 turn;
    PatchVotes* votes;
};

// Each patch of the first image sought where the geometry taken as given
// puts it in the second (its votes, where given, count the patches found
// there as given and those not found as mistaken), and where each mistake
// puts it; a patch votes where one is clearly the better match.
void vote(const CameraCalibration& camera, const Mistake& given, const std::vector<Mistake>& mistakes,
          const std::vector<uint8_t>& first, const std::vector<uint8_t>& second, int widest = kPatchImageWidth) {
    if (camera.width > widest) {
        CameraCalibration halved[2] = {camera, camera};
        std::vector<uint8_t> images[2] = {first, second};
        if (halveToPatchWidth(halved, images, widest)) vote(halved[0], given, mistakes, images[0], images[1]);
        return;
    }
    const Lens lens(camera);
    std::vector<double> patch;
    forEachPatchCentre(camera.width, camera.height, [&](int x, int y) {
        if (!patchAt(first, camera.width, camera.height, x, y, patch)) return;
        double u, v;
        if (!predicted(camera, lens, given.R, given.stored, given.turn, x, y, u, v)) return;
        // A patch whose look-alike the first image holds within a window (a
        // texture that repeats) could be found in either.
        if (bestNear(first, camera, u, v, patch, true, x, y) >= kPatchMatch) return;
        const double a = bestNear(second, camera, u, v, patch);
        if (given.votes) ++(a >= kPatchMatch ? given.votes->asGiven : given.votes->mistaken);
        for (const Mistake& m : mistakes) {
            double mu, mv;
            if (!predicted(camera, lens, m.R, m.stored, m.turn, x, y, mu, mv)) continue;
            // A mistake that puts the patch where the given geometry does is not told by it.
            if (std::fabs(mu - u) < 1.0 && std::fabs(mv - v) < 1.0) continue;
            if (bestNear(first, camera, mu, mv, patch, true, x, y) >= kPatchMatch) continue;
            const double b = bestNear(second, camera, mu, mv, patch);
            if (std::max(a, b) < kPatchMatch || std::fabs(a - b) < kMargin) continue;
            ++(a > b ? m.votes->asGiven : m.votes->mistaken);
        }
    });
}

// The camera's axes in the IMU's, R_BI^T R_BC.
Matrix3 cameraInImu(const CameraCalibration& camera, const RigidTransform& imu) {
    return rotationOf(imu).T() * rotationOf(camera.T_BS);
}

// The body's turn from IMU time `from` to `to` by the gyroscope's readings (the
// later body's axes in the earlier's); false where they do not cover it.
bool gyroscopeTurn(const std::vector<ImuRow>& rows, int64_t from, int64_t to, Rotation& turn, double scale = 1.0,
                   const Vec3& bias = Vec3(0.0, 0.0, 0.0)) {
    if (rows.size() < 2 || rows.front().timeNs > from || rows.back().timeNs < to) return false;
    auto after =
        std::upper_bound(rows.begin(), rows.end(), from, [](int64_t t, const ImuRow& r) { return t < r.timeNs; });
    turn = Rotation();
    for (size_t i = size_t(after - rows.begin()) - 1; i + 1 < rows.size() && rows[i].timeNs < to; ++i) {
        const double dt = 1e-9 * double(std::min(rows[i + 1].timeNs, to) - std::max(rows[i].timeNs, from));
        if (dt <= 0.0) continue;
        const float* w = rows[i].gyroscope;
        const double scaled = scale * dt;
        turn = turn * Rotation::exp(Vec3((w[0] - bias.getItem(0)) * scaled, (w[1] - bias.getItem(1)) * scaled,
                                         (w[2] - bias.getItem(2)) * scaled));
    }
    return true;
}

double degreesOf(const Rotation& turn) {
    const Vec3 axisAngle = Rotation::ln(turn);
    return std::sqrt(AR::Math::dot(axisAngle, axisAngle)) * 180.0 / M_PI;
}

// Frames a quarter or half a second apart, with the IMU's turn between them.
struct FramePair {
    size_t first, second;
    Rotation turn;
};

double turnedDegrees(const FramePair& p) { return degreesOf(p.turn); }

// The frames a quarter of a second holds.
size_t quarterStep(const std::vector<FrameRow>& frames) {
    if (frames.size() < 2) return 1;
    const int64_t interval = (frames.back().timeNs - frames.front().timeNs) / int64_t(frames.size() - 1);
    return std::max<size_t>(1, size_t(std::llround(kSpanSeconds * 1e9 / double(std::max<int64_t>(1, interval)))));
}

// The frames a pair's are apart: a quarter of a second's, doubled where the
// gyroscope's readings turn less than kTellingDegrees over each such span.
size_t pairStep(const Sequence& sequence, int64_t offsetNs) {
    const std::vector<FrameRow>& frames = sequence.frames;
    const size_t step = quarterStep(frames);
    for (size_t k = 0; k + step < frames.size(); k += step) {
        Rotation turn;
        if (gyroscopeTurn(sequence.imuRows, frames[k].timeNs + offsetNs, frames[k + step].timeNs + offsetNs, turn) &&
            degreesOf(turn) >= kTellingDegrees)
            return step;
    }
    return 2 * step;
}

// How far apart a check's pairs are: a quarter of a second, or pairStep's
// span (the scales and the axes, which a slow turn leaves within a window of
// one another; the named mistakes and the clocks are told at a quarter, and
// over half a second a small mistake's place had fitted a few patches by
// chance: 23, a `--realistic` fisheye circuit's camera 1 taken for a T_BS
// given relative to camera 0).
enum class PairSpan { Quarter, Telling };

// The eight pairs of the highest score in degrees (`least` at least), each
// frame taken as exposed at IMU time its stamp + offsetNs.
template <class Score>
std::vector<FramePair> turningPairs(const Sequence& sequence, int64_t offsetNs, Score&& score,
                                    double least = kLeastTurnDegrees, PairSpan span = PairSpan::Quarter) {
    const std::vector<FrameRow>& frames = sequence.frames;
    std::vector<std::pair<double, FramePair>> pairs;
    if (frames.size() < 2) return {};
    const size_t step = span == PairSpan::Telling ? pairStep(sequence, offsetNs) : quarterStep(frames);
    for (size_t k = 0; k + step < frames.size(); k += step) {
        FramePair p{k, k + step, Rotation()};
        // Frames past the IMU's readings have no turn to compare with.
        if (!gyroscopeTurn(sequence.imuRows, frames[k].timeNs + offsetNs, frames[k + step].timeNs + offsetNs, p.turn))
            continue;
        const double degrees = score(p);
        if (degrees >= least) pairs.emplace_back(degrees, p);
    }
    std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    if (pairs.size() > kPairs) pairs.resize(kPairs);
    std::vector<FramePair> out;
    for (const auto& p : pairs) out.push_back(p.second);
    return out;
}

// Calls f(pair, first image, second image) for each pair whose images read; an
// image that does not read is left to the feed, which reports it.
template <class F>
void forEachPairImages(const Sequence& sequence, int c, const std::vector<FramePair>& pairs, F&& f) {
    std::vector<uint8_t> images[2];
    ReplayError ignored;
    for (const FramePair& p : pairs)
        if (readFrameImage(sequence, sequence.frames[p.first], c, images[0], ignored) &&
            readFrameImage(sequence, sequence.frames[p.second], c, images[1], ignored))
            f(p, images[0], images[1]);
}

// The geometry a mistake gives: with its T_BS inverted the camera's axes are
// R_BI^T R_BC^T; with it given relative to camera 0's, R_BI^T R_BC0 R_BC; with
// the IMU's inverted, R_BI R_BC (the same as given where the IMU is the body).
Mistake mistakeOf(ViewMistake kind, const CameraCalibration& camera, const RigidTransform& imu,
                  const RigidTransform& camera0, const Matrix3& turn, PatchVotes* votes) {
    const Matrix3 given = cameraInImu(camera, imu);
    switch (kind) {
        case ViewMistake::Inverted:
            return {rotationOf(imu).T() * rotationOf(camera.T_BS).T(), Stored::AsSeen, turn, votes};
        case ViewMistake::Mirrored:
            return {given, Stored::Mirrored, turn, votes};
        case ViewMistake::UpsideDown:
            return {given, Stored::UpsideDown, turn, votes};
        case ViewMistake::ImuInverted:
            return {rotationOf(imu) * rotationOf(camera.T_BS), Stored::AsSeen, turn, votes};
        case ViewMistake::Relative:
            break;
    }
    return {rotationOf(imu).T() * rotationOf(camera0) * rotationOf(camera.T_BS), Stored::AsSeen, turn, votes};
}

}  // namespace

double pairSpanSeconds(const Sequence& sequence, int64_t offsetNs) {
    return pairStep(sequence, offsetNs) > quarterStep(sequence.frames) ? 2.0 * kSpanSeconds : kSpanSeconds;
}

ViewTurns viewTurns(const CameraCalibration& camera, const RigidTransform& imu, const Matrix3& turn,
                    const std::vector<uint8_t>& first, const std::vector<uint8_t>& second,
                    const RigidTransform* camera0) {
    ViewTurns out;
    std::vector<Mistake> mistakes = {mistakeOf(ViewMistake::Inverted, camera, imu, imu, turn, &out.inverted),
                                     mistakeOf(ViewMistake::Mirrored, camera, imu, imu, turn, &out.mirrored),
                                     mistakeOf(ViewMistake::UpsideDown, camera, imu, imu, turn, &out.upsideDown),
                                     mistakeOf(ViewMistake::ImuInverted, camera, imu, imu, turn, &out.imuInverted)};
    if (camera0) mistakes.push_back(mistakeOf(ViewMistake::Relative, camera, imu, *camera0, turn, &out.relative));
    vote(camera, {cameraInImu(camera, imu), Stored::AsSeen, turn, &out.found}, mistakes, first, second);
    return out;
}

ViewTurns viewTurnsOf(const Sequence& sequence, int c, int64_t offsetNs) {
    ViewTurns out;
    // The pairs over which the gyroscope turns most.
    forEachPairImages(sequence, c, turningPairs(sequence, offsetNs, turnedDegrees),
                      [&](const FramePair& p, const std::vector<uint8_t>& first, const std::vector<uint8_t>& second) {
                          out.add(viewTurns(sequence.cameras[c], sequence.imu.T_BS, p.turn, first, second,
                                            c == 1 ? &sequence.cameras[0].T_BS : nullptr));
                      });
    return out;
}

ViewTurnFit bestFitOf(const ViewTurns& turned) {
    ViewTurnFit out;
    const std::pair<const PatchVotes*, ViewMistake> kinds[] = {{&turned.inverted, ViewMistake::Inverted},
                                                               {&turned.mirrored, ViewMistake::Mirrored},
                                                               {&turned.upsideDown, ViewMistake::UpsideDown},
                                                               {&turned.relative, ViewMistake::Relative},
                                                               {&turned.imuInverted, ViewMistake::ImuInverted}};
    const PatchVotes* best = nullptr;
    for (const auto& k : kinds)
        if (k.first->mistakeFits() && (!best || k.first->mistaken > best->mistaken)) {
            best = k.first;
            out.best = k.second;
        }
    if (!best) return out;
    out.found = true;
    out.votes = *best;
    const PatchVotes* other = nullptr;
    for (const auto& k : kinds)
        if (k.first != best && k.first->mistakeFits() && 2 * k.first->mistaken > best->mistaken &&
            (!other || k.first->mistaken > other->mistaken)) {
            other = k.first;
            out.other = k.second;
        }
    out.alike = other != nullptr;
    return out;
}

namespace {

// The turns of a cube: the 24 signed permutations of the axes that keep their hand.
std::vector<Matrix3> cubeTurns() {
    std::vector<Matrix3> out;
    const int orders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (const auto& order : orders)
        for (int signs = 0; signs < 8; ++signs) {
            double m[3][3] = {};
            for (int i = 0; i < 3; ++i) m[i][order[i]] = (signs >> i) & 1 ? -1.0 : 1.0;
            const Matrix3 q(m[0][0], m[0][1], m[0][2], m[1][0], m[1][1], m[1][2], m[2][0], m[2][1], m[2][2]);
            if (AR::Math::determinant(q) > 0.0) out.push_back(q);
        }
    return out;
}

// A named mistake's axes as a calibration gives them lie a few degrees off a
// turn of the cube.
const double kNamedWithinDegrees = 20.0;

double degreesApart(const Matrix3& a, const Matrix3& b) { return degreesOf(Rotation(a.T() * b)); }

// Where the head turns slowly a unit's turn-on bias is a share of each turn
// (`--realistic`'s 0.08 rad/s about the vertical reads as 1.4 times a
// circuit's turns, or 0.6 times where it turns the other way). Read where the
// rig starts still, it is taken out of the pairs' turns; false where it turns
// slowly from the move, its bias unknown (`bias` then zero).
bool takeOutStillBias(const Sequence& sequence, int64_t offsetNs, std::vector<FramePair>& pairs, Vec3& bias) {
    bias = Vec3(0.0, 0.0, 0.0);
    if (pairStep(sequence, offsetNs) == quarterStep(sequence.frames)) return true;
    const StillStart start = stillStartOf(sequence, offsetNs);
    if (!start.still) return false;
    bias = start.gyroscope;
    for (FramePair& p : pairs)
        gyroscopeTurn(sequence.imuRows, sequence.frames[p.first].timeNs + offsetNs,
                      sequence.frames[p.second].timeNs + offsetNs, p.turn, 1.0, bias);
    return true;
}

// Camera c's textured patches over the pairs found where the gyroscope's turns
// through its T_BS move them (as given) and not found there (mistaken).
PatchVotes foundOver(const Sequence& sequence, int c, const std::vector<FramePair>& pairs) {
    PatchVotes out;
    const CameraCalibration& camera = sequence.cameras[c];
    const Matrix3 given = cameraInImu(camera, sequence.imu.T_BS);
    forEachPairImages(sequence, c, pairs,
                      [&](const FramePair& p, const std::vector<uint8_t>& first, const std::vector<uint8_t>& second) {
                          vote(camera, {given, Stored::AsSeen, p.turn, &out}, {}, first, second);
                      });
    return out;
}

}  // namespace

AxesMistake axesMistakeOf(const Sequence& sequence, int c, int64_t offsetNs) {
    AxesMistake out;
    const CameraCalibration& camera = sequence.cameras[c];
    const RigidTransform& imu = sequence.imu.T_BS;
    out.given = cameraInImu(camera, imu);
    out.imuIsBody = degreesOf(Rotation(rotationOf(imu))) < 1e-6;
    // The named mistakes' axes, and those near them, are told by their own checks.
    std::vector<Matrix3> named;
    for (ViewMistake kind : {ViewMistake::Inverted, ViewMistake::ImuInverted, ViewMistake::Relative})
        named.push_back(mistakeOf(kind, camera, imu, sequence.cameras[0].T_BS, out.given, nullptr).R);
    named.push_back(out.given * Matrix3(-1.0, 0.0, 0.0, 0.0, -1.0, 0.0, 0.0, 0.0, 1.0));
    std::vector<Matrix3> axes;
    for (const Matrix3& q : cubeTurns()) {
        const Matrix3 a = q * out.given;
        if (degreesApart(a, out.given) < kNamedWithinDegrees) continue;
        bool isNamed = false;
        for (const Matrix3& n : named) isNamed = isNamed || degreesApart(a, n) < kNamedWithinDegrees;
        if (!isNamed) axes.push_back(a);
    }
    // The pairs whose turns, seen by the camera, differ most between the
    // axes given and the others': a walk turns most about the vertical,
    // which a camera looking along any axis across it sees alike.
    const auto apart = [&](const FramePair& p) {
        const Matrix3 turn = p.turn;
        const Matrix3 seen = out.given.T() * turn * out.given;
        std::vector<double> degrees;
        for (const Matrix3& a : axes) degrees.push_back(degreesOf(Rotation(seen.T() * (a.T() * turn * a))));
        if (degrees.empty()) return 0.0;
        std::nth_element(degrees.begin(), degrees.begin() + ptrdiff_t(degrees.size() / 2), degrees.end());
        return degrees[degrees.size() / 2];
    };
    std::vector<FramePair> pairs = turningPairs(sequence, offsetNs, apart, kLeastTurnDegrees, PairSpan::Telling);
    // Left in, a `--realistic` unit's bias turned a rig rolled 16 degrees on a
    // circuit as one looking along the IMU's y would turn (38 patches to 0).
    Vec3 bias;
    takeOutStillBias(sequence, offsetNs, pairs, bias);
    const PatchVotes found = foundOver(sequence, c, pairs);
    // A sensor's noise leaves half the patches of a right rig's view unfound.
    if (5 * found.asGiven >= 3 * (found.asGiven + found.mistaken)) return out;
    std::vector<PatchVotes> votes(axes.size());
    forEachPairImages(
        sequence, c, pairs,
        [&](const FramePair& p, const std::vector<uint8_t>& first, const std::vector<uint8_t>& second) {
            std::vector<Mistake> mistakes;
            for (size_t i = 0; i < axes.size(); ++i) mistakes.push_back({axes[i], Stored::AsSeen, p.turn, &votes[i]});
            vote(camera, {out.given, Stored::AsSeen, p.turn, nullptr}, mistakes, first, second, kClockImageWidth);
        });
    size_t best = 0;
    for (size_t i = 0; i < axes.size(); ++i)
        if (fitsClearly(votes[i]) && (!out.found || votes[i].mistaken > out.votes.mistaken)) {
            out.found = true;
            out.votes = votes[i];
            best = i;
        }
    if (!out.found) return out;
    out.axes.push_back(axes[best]);
    for (size_t i = 0; i < axes.size(); ++i)
        if (i != best && fitsClearly(votes[i]) && 10 * votes[i].mistaken >= 9 * out.votes.mistaken)
            out.axes.push_back(axes[i]);
    return out;
}

PatchVotes axesAgainstGeometry(const Sequence& sequence, int c, int64_t offsetNs, const Matrix3& axes,
                               ViewMistake mistake) {
    PatchVotes out;
    const CameraCalibration& camera = sequence.cameras[c];
    forEachPairImages(sequence, c, turningPairs(sequence, offsetNs, turnedDegrees),
                      [&](const FramePair& p, const std::vector<uint8_t>& first, const std::vector<uint8_t>& second) {
                          const Mistake geometry =
                              mistakeOf(mistake, camera, sequence.imu.T_BS, sequence.cameras[0].T_BS, p.turn, nullptr);
                          vote(camera, geometry, {{axes, Stored::AsSeen, p.turn, &out}}, first, second);
                      });
    return out;
}

std::vector<PatchVotes> turnVotes(const CameraCalibration& camera, const RigidTransform& imu, const Matrix3& turn,
                                  const std::vector<Matrix3>& others, const std::vector<uint8_t>& first,
                                  const std::vector<uint8_t>& second) {
    std::vector<PatchVotes> out(others.size());
    const Matrix3 given = cameraInImu(camera, imu);
    std::vector<Mistake> mistakes;
    for (size_t i = 0; i < others.size(); ++i) mistakes.push_back({given, Stored::AsSeen, others[i], &out[i]});
    vote(camera, {given, Stored::AsSeen, turn, nullptr}, mistakes, first, second, kClockImageWidth);
    return out;
}

namespace {

// The turns turnOf(pair, i, turn) gives between the pair's frames for each of
// `count` values tried (false where the readings do not cover it), and the
// values' indices.
template <class TurnOf>
void triedTurns(const FramePair& p, size_t count, TurnOf&& turnOf, std::vector<Matrix3>& turns,
                std::vector<size_t>& tried) {
    turns.clear();
    tried.clear();
    for (size_t i = 0; i < count; ++i) {
        Rotation turn;
        if (!turnOf(p, i, turn)) continue;
        turns.push_back(turn);
        tried.push_back(i);
    }
}

// Camera 0's patches over each pair whose images read counted for each value
// tried against the readings as given, add(i, votes).
template <class TurnOf, class Add>
void voteTried(const Sequence& sequence, const std::vector<FramePair>& pairs, size_t count, TurnOf&& turnOf,
               Add&& add) {
    std::vector<Matrix3> turns;
    std::vector<size_t> tried;
    forEachPairImages(sequence, 0, pairs,
                      [&](const FramePair& p, const std::vector<uint8_t>& first, const std::vector<uint8_t>& second) {
                          triedTurns(p, count, turnOf, turns, tried);
                          const std::vector<PatchVotes> votes =
                              turnVotes(sequence.cameras[0], sequence.imu.T_BS, p.turn, turns, first, second);
                          for (size_t k = 0; k < tried.size(); ++k) add(tried[k], votes[k]);
                      });
}

}  // namespace

std::vector<ClockOffset> clockOffsetsOf(const Sequence& sequence, int64_t offsetNs) {
    return clockOffsetsOf(sequence, offsetNs, std::vector<int>(std::begin(kClockOffsetsMs), std::end(kClockOffsetsMs)));
}

std::vector<ClockOffset> clockOffsetsOf(const Sequence& sequence, int64_t offsetNs, const std::vector<int>& offsetsMs) {
    std::vector<ClockOffset> out;
    for (int ms : offsetsMs) out.push_back({ms, PatchVotes()});
    const bool anyWithin =
        std::any_of(offsetsMs.begin(), offsetsMs.end(), [](int ms) { return std::abs(ms) <= kApartWithinMs; });
    // The gyroscope's turns between the pair's frames at each offset.
    const auto shifted = [&](const FramePair& p, size_t i, Rotation& turn) {
        const int64_t shift = offsetNs + int64_t(out[i].offsetMs) * 1000000;
        return gyroscopeTurn(sequence.imuRows, sequence.frames[p.first].timeNs + shift,
                             sequence.frames[p.second].timeNs + shift, turn);
    };
    // The pairs that tell the offsets apart most: a head turning at a steady
    // pace turns alike at any of them.
    std::vector<Matrix3> turns;
    std::vector<size_t> tried;
    const auto apart = [&](const FramePair& p) {
        triedTurns(p, out.size(), shifted, turns, tried);
        std::vector<double> degrees;
        for (size_t k = 0; k < turns.size(); ++k)
            if (!anyWithin || std::abs(out[tried[k]].offsetMs) <= kApartWithinMs)
                degrees.push_back(degreesOf(Rotation(p.turn.T() * turns[k])));
        if (degrees.empty()) return 0.0;
        std::nth_element(degrees.begin(), degrees.begin() + ptrdiff_t(degrees.size() / 2), degrees.end());
        return degrees[degrees.size() / 2];
    };
    voteTried(sequence, turningPairs(sequence, offsetNs, apart), out.size(), shifted,
              [&](size_t i, const PatchVotes& votes) { out[i].votes.add(votes); });
    return out;
}

PatchVotes clockAgainstGeometry(const Sequence& sequence, int c, int64_t offsetNs, int shiftMs, ViewMistake mistake) {
    PatchVotes out;
    const CameraCalibration& camera = sequence.cameras[c];
    const RigidTransform& imu = sequence.imu.T_BS;
    const int64_t shift = offsetNs + int64_t(shiftMs) * 1000000;
    forEachPairImages(
        sequence, c, turningPairs(sequence, offsetNs, turnedDegrees),
        [&](const FramePair& p, const std::vector<uint8_t>& first, const std::vector<uint8_t>& second) {
            Rotation later;
            if (!gyroscopeTurn(sequence.imuRows, sequence.frames[p.first].timeNs + shift,
                               sequence.frames[p.second].timeNs + shift, later))
                return;
            const Mistake geometry = mistakeOf(mistake, camera, imu, sequence.cameras[0].T_BS, p.turn, nullptr);
            vote(camera, geometry, {{cameraInImu(camera, imu), Stored::AsSeen, later, &out}}, first, second);
        });
    return out;
}

bool meanReadings(const std::vector<ImuRow>& rows, int64_t fromNs, int64_t toNs, Vec3& gyroscope, Vec3& accelerometer) {
    double sum[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    size_t n = 0;
    for (const ImuRow& r : rows)
        if (r.timeNs >= fromNs && r.timeNs <= toNs) {
            for (int i = 0; i < 3; ++i) {
                sum[i] += r.gyroscope[i];
                sum[3 + i] += r.accelerometer[i];
            }
            ++n;
        }
    if (n == 0) return false;
    gyroscope = Vec3(sum[0] / double(n), sum[1] / double(n), sum[2] / double(n));
    accelerometer = Vec3(sum[3] / double(n), sum[4] / double(n), sum[5] / double(n));
    return true;
}

StillStart stillStartOf(const Sequence& sequence, int64_t offsetNs) {
    StillStart out;
    const std::vector<FrameRow>& frames = sequence.frames;
    const size_t step = quarterStep(frames), later = 2 * step;
    if (later >= frames.size()) return out;
    std::vector<uint8_t> images[2];
    ReplayError ignored;
    const CameraCalibration& camera = sequence.cameras[0];
    const auto inPlace = [&](const FrameRow& frame) {
        if (!readFrameImage(sequence, frame, 0, images[1], ignored)) return false;
        const PatchVotes v = patchesInPlace(images[0], images[1], camera.width, camera.height, kPatchMatch);
        return v.asGiven >= 20 && 5 * v.asGiven >= 3 * (v.asGiven + v.mistaken);
    };
    if (!readFrameImage(sequence, frames[0], 0, images[0], ignored) || !inPlace(frames[later])) return out;
    out.fromNs = frames[0].timeNs + offsetNs;
    out.toNs = frames[later].timeNs + offsetNs;
    size_t last = later;
    while (last + step < frames.size() && inPlace(frames[last + step])) last += step;
    out.stillToNs = frames[last].timeNs + offsetNs;
    out.still = meanReadings(sequence.imuRows, out.fromNs, out.toNs, out.gyroscope, out.accelerometer);
    return out;
}

std::vector<GyroscopeScale> gyroscopeScalesOf(const Sequence& sequence, int64_t offsetNs) {
    std::vector<GyroscopeScale> out;
    for (double s : kGyroscopeScales) out.push_back({s, PatchVotes()});
    Vec3 bias(0.0, 0.0, 0.0);
    const auto scaled = [&](const FramePair& p, size_t i, Rotation& turn) {
        return gyroscopeTurn(sequence.imuRows, sequence.frames[p.first].timeNs + offsetNs,
                             sequence.frames[p.second].timeNs + offsetNs, turn, out[i].scale, bias);
    };
    // Readings an eighth of the turn turn a degree in an eighth of one.
    const double least =
        kLeastTurnDegrees / *std::max_element(std::begin(kGyroscopeScales), std::end(kGyroscopeScales));
    std::vector<FramePair> most = turningPairs(sequence, offsetNs, turnedDegrees, least, PairSpan::Telling);
    if (most.empty()) return out;
    if (takeOutStillBias(sequence, offsetNs, most, bias)) {
        voteTried(sequence, most, out.size(), scaled,
                  [&](size_t i, const PatchVotes& votes) { out[i].votes.add(votes); });
        return out;
    }
    // Else: a bias adds to the turns one way what it takes from those the
    // other way, where a scale grows both. The pairs turning each way about
    // the largest turn's axis are weighed apart, and a scale's patches count
    // where it fits both ways.
    const Vec3 axis = Rotation::ln(most.front().turn);
    std::vector<PatchVotes> ways[2] = {std::vector<PatchVotes>(out.size()), std::vector<PatchVotes>(out.size())};
    for (int way = 0; way < 2; ++way) {
        const auto thisWay = [&](const FramePair& p) {
            return (AR::Math::dot(Rotation::ln(p.turn), axis) > 0.0) == (way == 0) ? turnedDegrees(p) : 0.0;
        };
        voteTried(sequence, turningPairs(sequence, offsetNs, thisWay, least, PairSpan::Telling), out.size(), scaled,
                  [&](size_t i, const PatchVotes& votes) { ways[way][i].add(votes); });
    }
    for (size_t i = 0; i < out.size(); ++i) {
        out[i].votes = ways[0][i];
        out[i].votes.add(ways[1][i]);
        if (!ways[0][i].mistakeFits() || !ways[1][i].mistakeFits()) out[i].votes.mistaken = 0;
    }
    return out;
}

PatchVotes scaleAgainstClock(const Sequence& sequence, int64_t offsetNs, double scale, int shiftMs) {
    PatchVotes out;
    const int64_t shift = offsetNs + int64_t(shiftMs) * 1000000;
    forEachPairImages(sequence, 0,
                      turningPairs(sequence, offsetNs, turnedDegrees, kLeastTurnDegrees, PairSpan::Telling),
                      [&](const FramePair& p, const std::vector<uint8_t>& first, const std::vector<uint8_t>& second) {
                          Rotation later, scaled;
                          const FrameRow& a = sequence.frames[p.first];
                          const FrameRow& b = sequence.frames[p.second];
                          if (!gyroscopeTurn(sequence.imuRows, a.timeNs + shift, b.timeNs + shift, later) ||
                              !gyroscopeTurn(sequence.imuRows, a.timeNs + offsetNs, b.timeNs + offsetNs, scaled, scale))
                              return;
                          out.add(turnVotes(sequence.cameras[0], sequence.imu.T_BS, later, {scaled}, first, second)[0]);
                      });
    return out;
}

namespace {

// A value tried (an offset, a scale's logarithm) and its votes.
struct Tried {
    double value;
    PatchVotes votes;
};

struct Fitted {
    bool found = false;
    double best = 0.0, nearest = 0.0, farthest = 0.0;
    PatchVotes votes;
};

// The value that fits clearly with the most patches, and the span of those
// on its side of nought that fit with nine tenths of its patches at least.
Fitted fittedOf(const std::vector<Tried>& tried) {
    Fitted out;
    const Tried* best = nullptr;
    for (const Tried& o : tried)
        if (fitsClearly(o.votes) && (!best || o.votes.mistaken > best->votes.mistaken)) best = &o;
    if (!best) return out;
    out.found = true;
    out.votes = best->votes;
    out.best = out.nearest = out.farthest = best->value;
    for (const Tried& o : tried) {
        if (!fitsClearly(o.votes) || (o.value < 0) != (best->value < 0) ||
            10 * o.votes.mistaken < 9 * best->votes.mistaken)
            continue;
        if (std::fabs(o.value) < std::fabs(out.nearest)) out.nearest = o.value;
        if (std::fabs(o.value) > std::fabs(out.farthest)) out.farthest = o.value;
    }
    return out;
}

}  // namespace

ClockMistake clockMistakeOf(const std::vector<ClockOffset>& offsets) {
    std::vector<Tried> tried;
    for (const ClockOffset& o : offsets) tried.push_back({double(o.offsetMs), o.votes});
    const Fitted f = fittedOf(tried);
    ClockMistake out;
    out.found = f.found;
    out.votes = f.votes;
    out.bestMs = int(f.best);
    out.nearestMs = int(f.nearest);
    out.farthestMs = int(f.farthest);
    return out;
}

ScaleMistake scaleMistakeOf(const std::vector<GyroscopeScale>& scales) {
    std::vector<Tried> tried;
    for (const GyroscopeScale& s : scales) tried.push_back({std::log2(s.scale), s.votes});
    const Fitted f = fittedOf(tried);
    ScaleMistake out;
    out.found = f.found;
    out.votes = f.votes;
    out.best = std::exp2(f.best);
    out.nearest = std::exp2(f.nearest);
    out.farthest = std::exp2(f.farthest);
    return out;
}

}  // namespace Replay
