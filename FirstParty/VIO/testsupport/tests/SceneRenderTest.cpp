#include "VkSequence/Sequence.h"

#include "AR/CV/Camera.h"
#include "AR/Math/VectorFunctions.h"
#include "VkTest/Random.h"
#include "visilib_fast.h"
#include "visilib_scale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include <cmath>
#include <vector>

using namespace VkSequence;

namespace {

// A quarter-size rig keeps the tests quick; the geometry is that of the default.
SequenceSettings small(int supersampling) {
    SequenceSettings s = VkSequence::trackingSettings(2, 160);
    s.supersampling = supersampling;
    return s;
}

// The library's camera of the same lens: its fisheye model takes the four
// coefficients of the equidistant lens.
AR::CV::Camera<float> modelOf(const PinholeCamera& c) {
    AR::CV::Camera<float> camera;
    const AR::Math::Vec8F coefficients = c.equidistant ? AR::Math::Vec8F(float(c.k[0]), float(c.k[1]), float(c.k[2]),
                                                                         float(c.k[3]), 0, 0, 0, 0)
                                                       : AR::Math::Vec8F(0, 0, 0, 0, 0, 0, 0, 0);
    camera.set(AR::Math::Vec2F(float(c.width), float(c.height)), AR::Math::Vec2F(float(c.fx), float(c.fy)),
               AR::Math::Vec2F(float(c.cx), float(c.cy)), coefficients, c.equidistant);
    return camera;
}

// The equidistant lens of seqgen --fisheye on the small rig.
SequenceSettings smallFisheye() {
    SequenceSettings s = small(1);
    s.camera.equidistant = true;
    s.camera.fx = s.camera.fy = 0.4375 * s.camera.width;
    const double k[4] = {-0.013, 0.0027, -0.0013, 0.0002};
    std::copy(k, k + 4, s.camera.k);
    return s;
}

// Where the library's camera model puts world point X for a camera at T_WC.
bool projectWithModel(const AR::CV::Camera<float>& camera, const Pose& T_WC, const Vec3& X, double& u, double& v) {
    const Vec3 p = T_WC.inverse() * X;
    if (p.getItem(2) < 0.05) return false;
    const AR::Math::Vec2F d =
        camera.distort(AR::Math::Vec2F(float(p.getItem(0) / p.getItem(2)), float(p.getItem(1) / p.getItem(2))));
    u = camera.focalLength.getItem(0) * d.getItem(0) + camera.principalPoint.getItem(0);
    v = camera.focalLength.getItem(1) * d.getItem(1) + camera.principalPoint.getItem(1);
    return u >= 1.0 && v >= 1.0 && u < camera.imageSize.getItem(0) - 2.0 && v < camera.imageSize.getItem(1) - 2.0;
}

double bilinear(const AR::CV::Image8& image, double u, double v) {
    const int x = int(u), y = int(v);
    const double ax = u - x, ay = v - y;
    const int pitch = image.bufferSize().getItem(0);
    const unsigned char* p = image.pixels() + ptrdiff_t(y) * pitch + x;
    const double top = p[0] + (p[1] - p[0]) * ax;
    const double bottom = p[pitch] + (p[pitch + 1] - p[pitch]) * ax;
    return top + (bottom - top) * ay;
}

unsigned char at(const AR::CV::Image8& image, int x, int y) {
    return image.pixels()[ptrdiff_t(y) * image.bufferSize().getItem(0) + x];
}

}  // namespace

// The pinhole and the equidistant lens, whose wide view also passes by the
// room's panels and wall: a pixel whose ray meets nothing shows 128.
TEST(SequenceScene, EveryPixelShowsThePointTheCameraModelProjectsOntoIt) {
    struct Case {
        const char* lens;
        SequenceSettings settings;
        bool everyRayHits;
    };
    const Case cases[] = {{"pinhole", small(1), true}, {"equidistant", smallFisheye(), false}};
    for (const Case& lens : cases) {
        const Sequence seq(lens.settings);
        const AR::CV::Camera<float> model = modelOf(seq.settings().camera);
        const size_t k = 60;  // in motion
        const double t = seq.secondsOf(seq.frameTimeNs(k));
        for (int c = 0; c < 2; ++c) {
            AR::CV::Image8 image;
            seq.renderFrame(k, c, image);
            const Pose T_WC = seq.cameraInWorld(c, t);
            const PinholeCamera& cam = seq.settings().camera;
            int checked = 0;
            for (int y = 2; y < cam.height - 2; y += 7) {
                for (int x = 2; x < cam.width - 2; x += 7) {
                    const Vec3 ray = cam.rayThrough(x, y);
                    Vec3 X;
                    double value = 0.0;
                    if (!seq.scene().castRay(T_WC.translation(), Mat3(T_WC.rotation()) * ray, X, value)) {
                        EXPECT_FALSE(lens.everyRayHits) << x << " " << y;
                        EXPECT_EQ(128, at(image, x, y)) << lens.lens << " " << x << " " << y;
                        continue;
                    }
                    double u = 0.0, v = 0.0;
                    ASSERT_TRUE(projectWithModel(model, T_WC, X, u, v)) << lens.lens << " " << x << " " << y;
                    EXPECT_NEAR(x, u, 2e-3) << lens.lens << " " << y;
                    EXPECT_NEAR(y, v, 2e-3) << lens.lens << " " << x;
                    EXPECT_EQ(std::lround(value), at(image, x, y)) << lens.lens;
                    ++checked;
                }
            }
            EXPECT_GT(checked, 300) << lens.lens;
        }
    }
}

TEST(SequenceScene, PlanePointsAppearWhereTheCameraModelProjectsThem) {
    // Points chosen on the planes themselves, not from rays: the image at their
    // projection shows their texture, and does not a few pixels off. Full size,
    // where the texture is smooth from pixel to pixel.
    const Sequence seq{SequenceSettings()};
    const AR::CV::Camera<float> model = modelOf(seq.settings().camera);
    const size_t k = 90;
    const Pose T_WC = seq.cameraInWorld(0, seq.secondsOf(seq.frameTimeNs(k)));
    AR::CV::Image8 image;
    seq.renderFrame(k, 0, image);
    VkTest::Random random(5);
    double error = 0.0, shifted = 0.0;
    int n = 0;
    for (int tries = 0; tries < 4000 && n < 400; ++tries) {
        const TexturedPlane& plane = seq.scene().planes()[size_t(random.integer(0, 3))];
        const double su = std::isinf(plane.halfU) ? 3.0 : plane.halfU;
        const double sv = std::isinf(plane.halfV) ? 3.0 : plane.halfV;
        const Vec3 X = plane.origin + plane.axisU * random.uniform(-su, su) + plane.axisV * random.uniform(-sv, sv);
        double u = 0.0, v = 0.0;
        if (!projectWithModel(model, T_WC, X, u, v) || u > image.size().getItem(0) - 6.0) continue;
        // Only points that no nearer plane hides.
        Vec3 hit;
        double value = 0.0;
        if (!seq.scene().castRay(T_WC.translation(), X - T_WC.translation(), hit, value)) continue;
        if (AR::Math::length(hit - X) > 1e-6) continue;
        error += std::fabs(bilinear(image, u, v) - value);
        shifted += std::fabs(bilinear(image, u + 3.0, v) - value);
        ++n;
    }
    ASSERT_GE(n, 200);
    // A pixel is the mean over its area, the texture value a point sample.
    EXPECT_LT(error / n, 4.0);
    EXPECT_GT(shifted / n, 6.0 * error / n);
}

TEST(SequenceScene, StereoFramesAgreeThroughTheExtrinsics) {
    const Sequence seq{SequenceSettings()};
    const AR::CV::Camera<float> model = modelOf(seq.settings().camera);
    const size_t k = 40;
    const double t = seq.secondsOf(seq.frameTimeNs(k));
    AR::CV::Image8 left, right;
    seq.renderFrame(k, 0, left);
    seq.renderFrame(k, 1, right);
    const Pose T_WC0 = seq.cameraInWorld(0, t);
    const Pose T_WC1 = seq.cameraInWorld(1, t);
    // A rig whose right camera sits 1 cm further out, for contrast.
    Pose wrong = seq.cameraInBody(1);
    wrong.translation() = wrong.translation() + Mat3(seq.cameraInBody(0).rotation()) * Vec3(0.01, 0.0, 0.0);
    const Pose T_WC1wrong = seq.trajectory().at(t).pose() * wrong;
    const PinholeCamera& cam = seq.settings().camera;
    double error = 0.0, errorWrong = 0.0, disparity = 0.0;
    int n = 0;
    for (int y = 4; y < cam.height - 4; y += 3) {
        for (int x = 4; x < cam.width - 4; x += 3) {
            Vec3 X, Xwrong, hit;
            double value = 0.0;
            const Vec3 ray((x - cam.cx) / cam.fx, (y - cam.cy) / cam.fy, 1.0);
            if (!seq.scene().castRay(T_WC1.translation(), Mat3(T_WC1.rotation()) * ray, X, value)) continue;
            if (!seq.scene().castRay(T_WC1wrong.translation(), Mat3(T_WC1wrong.rotation()) * ray, Xwrong, value))
                continue;
            double u = 0.0, v = 0.0, uw = 0.0, vw = 0.0;
            if (!projectWithModel(model, T_WC0, X, u, v) || !projectWithModel(model, T_WC0, Xwrong, uw, vw)) continue;
            if (!seq.scene().castRay(T_WC0.translation(), X - T_WC0.translation(), hit, value)) continue;
            if (AR::Math::length(hit - X) > 1e-6) continue;  // hidden from camera 0
            const double seen = at(right, x, y);
            error += std::fabs(bilinear(left, u, v) - seen);
            errorWrong += std::fabs(bilinear(left, uw, vw) - seen);
            disparity += u - x;
            ++n;
        }
    }
    ASSERT_GT(n, 1000);
    EXPECT_LT(error / n, 4.0);
    EXPECT_GT(errorWrong / n, 4.0 * error / n);
    // The right camera sits to the right: scene points lie further right in the left image.
    EXPECT_GT(disparity / n, 1.0);
}

TEST(SequenceScene, FramesHaveCornersAtEveryPyramidLevel) {
    const Sequence seq{SequenceSettings()};
    AR::CV::Image8 image;
    seq.renderFrame(70, 0, image);
    int width = image.size().getItem(0), height = image.size().getItem(1);
    std::vector<uint8_t> level(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y)
        std::copy(image.pixels() + ptrdiff_t(y) * image.bufferSize().getItem(0),
                  image.pixels() + ptrdiff_t(y) * image.bufferSize().getItem(0) + width, &level[size_t(y) * width]);
    std::vector<int32_t> xy(2 * 16384), scores(16384);
    std::vector<uint32_t> scratch(3 * 16384 + 1024);
    const uint32_t needed[3] = {2000, 800, 250};
    for (int l = 0; l < 3; ++l) {
        uint32_t count = 0;
        ASSERT_EQ(0, vslCornerFast10Scoreu8(level.data(), width, height, width, 20, 4, xy.data(), scores.data(), 16384,
                                            &count, 1, scratch.data()));
        // Spread over the image: most cells of an 8 x 6 grid hold a corner.
        bool cell[6][8] = {};
        for (uint32_t i = 0; i < count; ++i) cell[xy[2 * i + 1] * 6 / height][xy[2 * i] * 8 / width] = true;
        int cells = 0;
        for (auto& row : cell)
            for (bool c : row) cells += c;
        EXPECT_GE(count, needed[l]) << "level " << l;
        EXPECT_GE(cells, 44) << "level " << l;
        std::vector<uint8_t> half(size_t(width / 2) * size_t(height / 2));
        ASSERT_EQ(0, vslScaleDownBy2u8_v2(level.data(), width, height, width, half.data(), width / 2));
        level.swap(half);
        width /= 2;
        height /= 2;
    }
}

TEST(SequenceScene, TheSeedDecidesSamplesAndImages) {
    SequenceSettings a = small(1);
    SequenceSettings b = small(1);
    const Sequence first(a), again(b);
    b.seed = 2;
    const Sequence other(b);
    AR::CV::Image8 i1, i2, i3;
    first.renderFrame(3, 1, i1);
    again.renderFrame(3, 1, i2);
    other.renderFrame(3, 1, i3);
    int same = 0, differ = 0;
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x) {
            same += at(i1, x, y) == at(i2, x, y);
            differ += at(i1, x, y) != at(i3, x, y);
        }
    EXPECT_EQ(160 * 120, same);
    EXPECT_GT(differ, 160 * 120 / 2);
    for (size_t i = 0; i < first.numImuSamples(); i += 97) {
        EXPECT_EQ(first.imuSample(i).accelerometer.getItem(0), again.imuSample(i).accelerometer.getItem(0));
        EXPECT_NE(first.imuSample(i).accelerometer.getItem(0), other.imuSample(i).accelerometer.getItem(0));
    }
}

// A frame stamped t shows the scene at t + offset: with an offset of one frame
// interval, frame k is the unshifted sequence's frame k + 1; the time stamps
// and the IMU samples stay.
TEST(SequenceScene, AnOffsetShowsTheSceneLater) {
    SequenceSettings a = small(4);
    SequenceSettings b = small(4);
    b.timeOffsetSeconds = 1.0 / b.frameRateHz;
    const Sequence plain(a), shifted(b);
    EXPECT_EQ(plain.frameTimeNs(5), shifted.frameTimeNs(5));
    EXPECT_EQ(plain.numFrames() - 1, shifted.numFrames());
    for (size_t i = 0; i < plain.numImuSamples(); i += 53)
        EXPECT_EQ(plain.imuSample(i).gyroscope.getItem(1), shifted.imuSample(i).gyroscope.getItem(1));
    for (size_t k : {size_t(2), size_t(30)}) {
        AR::CV::Image8 later, moved;
        plain.renderFrame(k + 1, 0, later);
        shifted.renderFrame(k, 0, moved);
        // The two times may differ in their last bit: a grey level at most.
        int differ = 0;
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 160; ++x) differ += std::abs(int(at(later, x, y)) - int(at(moved, x, y))) > 1;
        EXPECT_EQ(0, differ) << k;
    }
}

TEST(SequenceScene, ARolledPairSeesTheSceneTurnedAboutTheImagesCentre) {
    const SequenceSettings a = small(1);
    SequenceSettings half = a, quarter = a;
    half.cameraRoll = M_PI;
    quarter.cameraRoll = 0.5 * M_PI;
    const Sequence level(a), upsideDown(half), upright(quarter);
    const int w = a.camera.width, h = a.camera.height;
    // Camera 0 sees the same rays, each through the pixel opposite the centre.
    for (size_t k : {size_t(5), size_t(60)}) {
        AR::CV::Image8 plain, turned;
        level.renderFrame(k, 0, plain);
        upsideDown.renderFrame(k, 0, turned);
        double turnedError = 0.0, sameError = 0.0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                turnedError += std::abs(int(at(turned, x, y)) - int(at(plain, w - 1 - x, h - 1 - y)));
                sameError += std::abs(int(at(turned, x, y)) - int(at(plain, x, y)));
            }
        }
        EXPECT_LT(turnedError / (w * h), 0.05) << k;
        EXPECT_GT(sameError / (w * h), 5.0) << k;
    }
    // The head starts level, z up and y left; camera 0's x axis points to its right.
    const Vec3 below = upright.cameraInWorld(1, 0.0).translation() - upright.cameraInWorld(0, 0.0).translation();
    const Vec3 left = upsideDown.cameraInWorld(1, 0.0).translation() - upsideDown.cameraInWorld(0, 0.0).translation();
    const Vec3 right = level.cameraInWorld(1, 0.0).translation() - level.cameraInWorld(0, 0.0).translation();
    EXPECT_LT(AR::Math::length(below - Vec3(0.0, 0.0, -a.baseline)), 0.005);
    EXPECT_LT(AR::Math::length(left - Vec3(0.0, a.baseline, 0.0)), 0.005);
    EXPECT_LT(AR::Math::length(right - Vec3(0.0, -a.baseline, 0.0)), 0.005);
    // Camera 0 stays where it is.
    EXPECT_LT(AR::Math::length(upright.cameraInWorld(0, 2.0).translation() - level.cameraInWorld(0, 2.0).translation()),
              1e-12);
}

TEST(SequenceScene, ARepeatedTextureLooksAlikeOnePeriodAlongTheWall) {
    // 128 texels of 8 mm: the wall at x = 4 shows the same 1.024 m on.
    const Scene repeated = Scene::makeClosedRoom(3, 1.0, 128), unique = Scene::makeClosedRoom(3);
    double repeatedDifference = 0.0, uniqueDifference = 0.0, spread = 0.0;
    int n = 0;
    for (double y = -2.0; y < 4.0; y += 0.037) {
        for (double z = -1.2; z < 1.4; z += 0.053) {
            double a = 0.0, b = 0.0, c = 0.0, d = 0.0;
            Vec3 hit;
            ASSERT_TRUE(repeated.castRay(Vec3(3.0, y, z), Vec3(1.0, 0.0, 0.0), hit, a));
            ASSERT_TRUE(repeated.castRay(Vec3(3.0, y + 1.024, z), Vec3(1.0, 0.0, 0.0), hit, b));
            ASSERT_TRUE(unique.castRay(Vec3(3.0, y, z), Vec3(1.0, 0.0, 0.0), hit, c));
            ASSERT_TRUE(unique.castRay(Vec3(3.0, y + 1.024, z), Vec3(1.0, 0.0, 0.0), hit, d));
            repeatedDifference += std::fabs(a - b);
            uniqueDifference += std::fabs(c - d);
            spread += std::fabs(a - c);
            ++n;
        }
    }
    EXPECT_LT(repeatedDifference / n, 1e-3);
    // The room's own texture, and the repeated one, vary by tens of grey levels.
    EXPECT_GT(uniqueDifference / n, 10.0);
    EXPECT_GT(spread / n, 10.0);
}

TEST(SequenceScene, ARollingShuttersRowsAreSeenAtTheirOwnTimes) {
    // Read out over 50 ms: the top row 25 ms before the frame's time, the bottom
    // one 25 ms after, each as a camera exposing at once would see it then.
    SequenceSettings rolling = small(1), early = small(1), late = small(1), atOnce = small(1);
    rolling.rollingShutterSeconds = 0.05;
    early.timeOffsetSeconds = -0.025;
    late.timeOffsetSeconds = 0.025;
    const Sequence r(rolling), e(early), l(late), g(atOnce);
    const int w = rolling.camera.width, h = rolling.camera.height;
    const size_t k = 60;  // 2 s into the motion
    AR::CV::Image8 ri, ei, li, gi;
    r.renderFrame(k, 0, ri);
    e.renderFrame(k, 0, ei);
    l.renderFrame(k, 0, li);
    g.renderFrame(k, 0, gi);
    int topOff = 0, bottomOff = 0;
    double topMoved = 0.0, bottomMoved = 0.0;
    for (int x = 0; x < w; ++x) {
        topOff += std::abs(int(at(ri, x, 0)) - int(at(ei, x, 0))) > 1;
        bottomOff += std::abs(int(at(ri, x, h - 1)) - int(at(li, x, h - 1))) > 1;
        topMoved += std::abs(int(at(ri, x, 0)) - int(at(gi, x, 0)));
        bottomMoved += std::abs(int(at(ri, x, h - 1)) - int(at(gi, x, h - 1)));
    }
    EXPECT_EQ(0, topOff);
    EXPECT_EQ(0, bottomOff);
    // The motion moves the rows the readout's half apart by grey levels.
    EXPECT_GT(topMoved / w, 2.0);
    EXPECT_GT(bottomMoved / w, 2.0);
}

TEST(SequenceScene, ALaggingSecondCameraSeesWhereTheRigIsWhenItExposes) {
    // Camera 1 a frame period late (and early): its frame k is the pair's
    // frame k + 1 (k - 1) of camera 1, stamped as frame k; camera 0 keeps its own.
    SequenceSettings late = small(1), early = small(1), together = small(1);
    late.stereoLagSeconds = 1.0 / late.frameRateHz;
    early.stereoLagSeconds = -late.stereoLagSeconds;
    const Sequence l(late), e(early), g(together);
    const size_t k = 60;  // 2 s into the motion
    const int64_t stamp = g.frameTimeNs(k);
    AR::CV::Image8 lateOne, earlyOne, lateZero, next, previous, zero, one;
    l.renderFrame(k, 1, lateOne);
    e.renderFrame(k, 1, earlyOne);
    l.renderFrame(k, 0, lateZero);
    g.renderFrame(k + 1, 1, next);
    g.renderFrame(k - 1, 1, previous);
    g.renderFrame(k, 0, zero);
    g.renderFrame(k, 1, one);
    const int w = late.camera.width, h = late.camera.height;
    int lateOff = 0, earlyOff = 0, zeroOff = 0;
    double moved = 0.0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            lateOff += at(lateOne, x, y) != at(next, x, y);
            earlyOff += at(earlyOne, x, y) != at(previous, x, y);
            zeroOff += at(lateZero, x, y) != at(zero, x, y);
            moved += std::abs(int(at(lateOne, x, y)) - int(at(one, x, y)));
        }
    }
    EXPECT_EQ(0, lateOff);
    EXPECT_EQ(0, earlyOff);
    EXPECT_EQ(0, zeroOff);
    // The rig moves between frames: camera 1's images differ by grey levels.
    EXPECT_GT(moved / (w * h), 2.0);
    EXPECT_EQ(uint64_t(stamp), lateOne.getDataTimestamp().getAsNanoSeconds());
}

TEST(SequenceScene, ALastingExposureAveragesWhatTheCameraSawOverIt) {
    // 4 ms: two sub-exposures, 1 ms before and 1 ms after the frame's time.
    SequenceSettings lasting = small(1), before = small(1), after = small(1), blurred = small(1), atOnce = small(1);
    lasting.exposureSeconds = 0.004;
    before.timeOffsetSeconds = -0.001;
    after.timeOffsetSeconds = 0.001;
    blurred.exposureSeconds = 0.05;
    const Sequence l(lasting), b(before), a(after), m(blurred), g(atOnce);
    const int w = lasting.camera.width, h = lasting.camera.height;
    const size_t k = 60;
    AR::CV::Image8 li, bi, ai, mi, gi;
    l.renderFrame(k, 0, li);
    b.renderFrame(k, 0, bi);
    a.renderFrame(k, 0, ai);
    m.renderFrame(k, 0, mi);
    g.renderFrame(k, 0, gi);
    int off = 0;
    double sharp = 0.0, smeared = 0.0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Each sub-exposure rounded on its own: a grey level apart at most.
            off += std::abs(2 * int(at(li, x, y)) - int(at(bi, x, y)) - int(at(ai, x, y))) > 2;
            if (x + 1 < w) {
                sharp += std::abs(int(at(gi, x + 1, y)) - int(at(gi, x, y)));
                smeared += std::abs(int(at(mi, x + 1, y)) - int(at(mi, x, y)));
            }
        }
    }
    EXPECT_EQ(0, off);
    // 50 ms of the motion smear the texture: weaker edges.
    EXPECT_LT(smeared, 0.9 * sharp);
}

TEST(SequenceScene, APasserByCrossesTheViewAndLeavesTheOtherFramesAsTheyWere) {
    const SequenceSettings a = small(1);
    SequenceSettings b = a;
    b.passerBySeconds = 4.0;
    const Sequence empty(a), crossed(b);
    // Halfway at 1 + 2 s, crossing 3 m at 1.2 m/s: from 1.75 to 4.25 s.
    TexturedPlane before, after, plane;
    EXPECT_FALSE(crossed.passerBy(1.7, plane));
    EXPECT_FALSE(crossed.passerBy(4.3, plane));
    ASSERT_TRUE(crossed.passerBy(2.5, before));
    ASSERT_TRUE(crossed.passerBy(3.5, after));
    const Vec3 step = after.origin - before.origin;
    EXPECT_NEAR(1.2, AR::Math::length(step), 1e-9);
    EXPECT_NEAR(0.0, step.getItem(2), 1e-12);
    for (double distance : {1.2, 0.5}) {
        SequenceSettings near = b;
        near.passerByDistance = distance;
        const Sequence placed(near);
        ASSERT_TRUE(placed.passerBy(3.0, plane));
        const Pose camera = placed.cameraInWorld(0, 3.0);
        Vec3 ahead = plane.origin - camera.translation();
        ahead.getItem(2) = 0.0;
        EXPECT_NEAR(distance, AR::Math::length(ahead), 1e-9);
        EXPECT_NEAR(0.0, AR::Math::dot(ahead, step), 1e-9);
        EXPECT_NEAR(-0.5, plane.origin.getItem(2), 1e-12);
    }
    const int w = a.camera.width, h = a.camera.height;
    for (size_t k : {size_t(10), size_t(30), size_t(90)}) {
        AR::CV::Image8 x, y;
        empty.renderFrame(k, 0, x);
        crossed.renderFrame(k, 0, y);
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) ASSERT_EQ(at(x, c, r), at(y, c, r)) << k << " " << c << " " << r;
    }
    // Halfway the panel, about 47 pixels wide, hides the middle of camera 0's view and nothing at its sides.
    AR::CV::Image8 x, y;
    empty.renderFrame(60, 0, x);
    crossed.renderFrame(60, 0, y);
    double middle = 0.0, sides = 0.0;
    for (int r = h / 2; r < h; ++r) {
        for (int c = w / 2 - 15; c < w / 2 + 15; ++c) middle += std::abs(int(at(x, c, r)) - int(at(y, c, r)));
        for (int c = 0; c < 25; ++c) {
            sides += std::abs(int(at(x, c, r)) - int(at(y, c, r)));
            sides += std::abs(int(at(x, w - 1 - c, r)) - int(at(y, w - 1 - c, r)));
        }
    }
    EXPECT_GT(middle / (30.0 * (h / 2)), 20.0);
    EXPECT_EQ(0.0, sides);
}

namespace {

// Camera 0's frames 39, 40, 59 and 60 of both sequences, at 20 Hz the edges of
// a span from 2 to 3 s, handed to check with whether the frame lies in it.
void compareAtSpanEdges(const SequenceSettings& a, const SequenceSettings& b,
                        const std::function<void(size_t, bool, const AR::CV::Image8&, const AR::CV::Image8&)>& check) {
    const Sequence first(a), second(b);
    for (size_t k : {size_t(39), size_t(40), size_t(59), size_t(60)}) {
        AR::CV::Image8 x, y;
        first.renderFrame(k, 0, x);
        second.renderFrame(k, 0, y);
        check(k, k >= 40 && k < 60, x, y);
    }
}

}  // namespace

TEST(SequenceScene, ADimSpanDimsItsFramesAndLeavesTheOthers) {
    const SequenceSettings a = small(1);
    SequenceSettings b = a;
    b.dimFrames.start = 2.0;
    b.dimFrames.seconds = 1.0;
    b.dimLight = 0.2;
    const int w = a.camera.width, h = a.camera.height;
    compareAtSpanEdges(a, b, [&](size_t k, bool inSpan, const AR::CV::Image8& x, const AR::CV::Image8& y) {
        int same = 0, close = 0;
        for (int r = 0; r < h; ++r) {
            for (int c = 0; c < w; ++c) {
                same += at(x, c, r) == at(y, c, r);
                // A fifth of the rounded level, within the two roundings.
                close += std::abs(double(at(y, c, r)) - 0.2 * double(at(x, c, r))) <= 0.6;
            }
        }
        if (inSpan) {
            EXPECT_EQ(w * h, close) << k;
            EXPECT_LT(same, w * h / 10) << k;
        } else {
            EXPECT_EQ(w * h, same) << k;
        }
    });
}

TEST(SequenceScene, GlareSaturatesTheFramesOfItsSpanAndLeavesTheOthers) {
    const SequenceSettings a = small(1);
    SequenceSettings b = a;
    b.glareFrames.start = 2.0;
    b.glareFrames.seconds = 1.0;
    const int w = a.camera.width, h = a.camera.height;
    compareAtSpanEdges(a, b, [&](size_t k, bool inSpan, const AR::CV::Image8& x, const AR::CV::Image8& y) {
        int same = 0, expected = 0, saturated = 0;
        for (int r = 0; r < h; ++r) {
            for (int c = 0; c < w; ++c) {
                same += at(x, c, r) == at(y, c, r);
                // Eight times as bright, rounded and cut at full scale.
                expected += at(y, c, r) == std::min(255, 8 * int(at(x, c, r)));
                saturated += at(y, c, r) == 255;
            }
        }
        if (!inSpan) {
            EXPECT_EQ(w * h, same) << k;
            return;
        }
        // The darkest grey levels stay below full scale; every pixel lies near eight times its own.
        EXPECT_GT(saturated, w * h / 2) << k;
        EXPECT_LT(saturated, w * h) << k;
        int close = 0;
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) close += std::abs(int(at(y, c, r)) - std::min(255, 8 * int(at(x, c, r)))) <= 8;
        EXPECT_EQ(w * h, close) << k;
        EXPECT_GT(expected, w * h / 2) << k;
    });
}
