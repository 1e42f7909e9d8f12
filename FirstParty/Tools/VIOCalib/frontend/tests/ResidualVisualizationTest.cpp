// Residual images of a pinhole camera looking at the target 1 m away, with dots
// placed at known offsets from their projections: which frames are drawn (stored
// images, the 20-pixel record), the model-error image and its bins, the names and
// the image counter shared by threads.
#include "VIOCalib/frontend/ResidualVisualization.h"

#include "DetectorTestSupport.h"
#include "VkTest/LogCapture.h"
#include "VkTest/TempDir.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using VIOCalib::ResidualDebugVisualization;
typedef ResidualDebugVisualization::AverageResidualVectorField Field;

// With this focal length and the target at depth 1, one metre on the target spans 320 pixels. The
// principal point is the image centre, (320, 200).
const int W = 640;
const int H = 400;
const float F = 320.0f;

// Sorted because readdir promises no order. A directory that can't be opened gives an empty list,
// the same as an empty one, so a count of 0 alone doesn't prove that the directory exists.
std::vector<std::string> listFiles(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (!d) return names;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// The product needs 64 bits: 3 s is already 3000000000 ns, past the range of a signed 32-bit int.
AR::Common::TimeStamp seconds(int s) { return AR::Common::TimeStamp::fromNanoSeconds(uint64_t(s) * 1000000000ull); }

// One camera, one target pose and a private output directory. addFrame() enters a detection and
// its pose under the same timestamp, run() hands both maps to the code under test, and images()
// finds what was written. The declaration order matters: spec is built from config, so config must
// come before it.
struct Fixture {
    Fixture() : config(VIOCalibTest::makeConfig()), spec(config.DotPattern) {
        config.Save.debugSaveDir = dir.dir().c_str();
        imageConfig.width = W;
        imageConfig.height = H;
        VIO::IntrinsicCamera intrinsics;
        // Zero distortion makes the projection linear in X and Y, which is what lets projection()
        // work out pixels by hand.
        intrinsics.set(AR::Math::Vec2F(W, H), AR::Math::Vec2F(F, F), AR::Math::Vec2F(W / 2, H / 2),
                       AR::Math::Vector<float, 8>(0, 0, 0, 0, 0, 0, 0, 0), false);
        intrinsics.initialize();
        camera = VIO::FullCamera(intrinsics, AR::Math::SE3<float>(), 0);
        pose.translation() = AR::Math::Vec3F(0.0f, 0.0f, 1.0f);
    }
    // The pixel of dot (i, j): x = 320 + 320 X, y = 200 + 320 Y at depth 1.
    VIO::V2 projection(int i, int j) const {
        // Valid only while the pose is the pure 1 m translation set in the constructor; a rotation
        // or another depth would need the full camera model here.
        const VIO::V3& p = spec.dots[uint32_t(i)][uint32_t(j)].position_p;
        return VIO::V2(W / 2 + F * p.getItem(0), H / 2 + F * p.getItem(1));
    }
    // A frame whose dots (i, j) lie offset from their projections.
    void addFrame(int s, const std::vector<std::pair<AR::Math::Vec2I, VIO::V2>>& offsets, bool withImage = false,
                  bool valid = true) {
        // Dots not named in offsets stay unassigned, so the frame's residuals come from the listed
        // dots alone.
        VIOCalib::Detected2DCalibPattern d(spec);
        for (const auto& o : offsets) {
            // The detection is the projection plus the offset, so the offset's length is the
            // residual in pixels: (3, 4) gives 5.
            const VIO::V2 at = projection(o.first.getItem(0), o.first.getItem(1)) + o.second;
            d[o.first].assignDot(VIOCalib::DotPtr(new VIOCalib::DetectedDot(at, 20.0f, VIO::M2x2(0.1f, 0, 0, 0.1f))));
        }
        if (withImage) d.image = VIOCalibTest::makeImage(W, H, 90);
        VIOCalib::Detected2DCalibPatterns frame;
        // Key 0 has to match the camera index 0 that run() passes.
        frame.insert(std::make_pair(0u, d));
        data.patterns.insert(std::make_pair(seconds(s), frame));
        VIOCalib::PosePtr p(new VIOCalib::SE3PoseToOptimize(pose, VIO::FrameId(seconds(s), 0)));
        // An invalid pose stays in the map next to its detection, so a test can check that the
        // flag, and not a missing entry, keeps the frame out.
        p->valid = valid;
        poses.insert(std::make_pair(seconds(s), p));
    }
    // With the default empty subset, frames are named as used: the tests that rely on it find
    // their images without the "-notUsed" ending.
    void run(const std::string& name, bool after, const VIOCalib::SubsetOfTimes& used = VIOCalib::SubsetOfTimes(),
             bool verbose = false) {
        ResidualDebugVisualization::saveDebugInfo(camera, used, 0, poses, data, verbose, name.c_str(), after,
                                                  imageConfig, config);
    }
    // Reprojection images of the frame at s seconds with that name.
    std::vector<std::string> images(int s, const std::string& name) const {
        std::vector<std::string> out;
        // A file is called "Time=1.000s Cam 0  <number> <name>.pgm". The 5 extra characters in the
        // test below are the space before the name and ".pgm". As the name must end the file name,
        // a search for the plain name does not pick up its "-notUsed" variant.
        const std::string prefix = "Time=" + std::to_string(s) + ".000s Cam 0  ";
        for (const std::string& f : listFiles(dir.dir()))
            if (f.compare(0, prefix.size(), prefix) == 0 && f.size() > name.size() + 5 &&
                f.compare(f.size() - name.size() - 5, name.size() + 5, " " + name + ".pgm") == 0)
                out.push_back(f);
        return out;
    }
    AR::CV::Image8 readBack(const std::string& name) const { return VIOCalibTest::readPGM(dir.path(name)); }

    VkTest::TempDir dir;
    VIOCalib::CalibConfig config;
    VIOCalib::DotPatternSpec spec;
    VIOCalib::ImageConfig imageConfig;
    VIO::FullCamera camera;
    AR::Math::SE3<float> pose;
    VIOCalib::CalibrationInputData data;
    VIOCalib::PatternTransforms poses;
};

// Dot indices (i, j) as projection() takes them. A projects to the principal point, so its
// expected pixels are easy to follow.
const AR::Math::Vec2I A(17, 13), B(18, 13), C(16, 12);

// Without stored images a frame is drawn when its worst residual beats the
// record, which starts at 20 pixels and then stands 1 pixel above the last drawn.
TEST(ResidualVisualizationTest, RecordRuleWithoutStoredImages) {
    Fixture fx;
    // Exactly 20 does not beat the starting record of 20, so nothing is drawn and the record
    // stays.
    fx.addFrame(1, {{A, VIO::V2(20.0f, 0.0f)}, {B, VIO::V2(1.0f, 0.0f)}});
    // 25 beats 20: drawn, and the record becomes 26. The expectations need the frames visited in
    // time order; had frame 4 come first, the record would be 27.5 and this frame would be
    // skipped.
    fx.addFrame(2, {{A, VIO::V2(0.0f, -25.0f)}});
    // 26 only equals the record of 26, so the comparison must be strict.
    fx.addFrame(3, {{A, VIO::V2(26.0f, 0.0f)}});
    // The worst dot decides: 26.5 beats 26, and the 5-pixel residual of C has no say.
    fx.addFrame(4, {{A, VIO::V2(0.0f, 26.5f)}, {C, VIO::V2(3.0f, 4.0f)}});
    // 40 pixels would beat any record reached here; only the invalid pose keeps this frame from
    // being drawn.
    fx.addFrame(5, {{A, VIO::V2(40.0f, 0.0f)}}, false, false);
    fx.run("Full", true);
    const std::string name = "Full-afterOptimization";
    EXPECT_EQ(0u, fx.images(1, name).size());
    ASSERT_EQ(1u, fx.images(2, name).size());
    EXPECT_EQ(0u, fx.images(3, name).size());
    ASSERT_EQ(1u, fx.images(4, name).size());
    EXPECT_EQ(0u, fx.images(5, name).size());
    EXPECT_TRUE(VkTest::TempDir::exists(fx.dir.path("Cam0-ModelError-Full-afterOptimization.pgm")));
    // The images of frames 2 and 4 plus the model-error image; a further file would mean that a
    // frame was drawn by mistake.
    EXPECT_EQ(3u, listFiles(fx.dir.dir()).size());

    // Drawn on black: green from the projection to the detection (25 px up).
    const AR::CV::Image8 image = fx.readBack(fx.images(2, name)[0]);
    const VIO::V2 p = fx.projection(17, 13);
    const int x = int(p.getItem(0)), y = int(p.getItem(1));
    // Read back as grey, the green line has the value 159; the red and blue of the model-error
    // image come back as 63 and 31.
    EXPECT_EQ(159, image.at(x, y));
    EXPECT_EQ(159, image.at(x, y - 12));
    EXPECT_EQ(159, image.at(x, y - 25));
    // One pixel past the detection and one pixel beside the line are still black, which fixes both
    // the length and the width of the line.
    EXPECT_EQ(0, image.at(x, y - 26));
    EXPECT_EQ(0, image.at(x + 1, y - 12));
    EXPECT_EQ(0, image.at(0, 0));
}

TEST(ResidualVisualizationTest, StoredImagesAndUnusedFrames) {
    Fixture fx;
    // 2 pixels are far below the record of 20, so these two frames are drawn only because they
    // carry an image.
    fx.addFrame(1, {{A, VIO::V2(2.0f, 0.0f)}}, true);
    fx.addFrame(2, {{A, VIO::V2(2.0f, 0.0f)}}, true);
    fx.addFrame(3, {{A, VIO::V2(50.0f, 0.0f)}});
    VIOCalib::SubsetOfTimes used;
    used.insert(seconds(1));
    used.insert(seconds(3));
    fx.run("Subset0", false, used);
    // Before optimisation only frames with images; no model-error image.
    EXPECT_EQ(1u, fx.images(1, "Subset0-beforeOptimization").size());
    EXPECT_EQ(1u, fx.images(2, "Subset0-beforeOptimization-notUsed").size());
    EXPECT_EQ(0u, fx.images(3, "Subset0-beforeOptimization").size());
    // Exactly the two images above, which also rules out a model-error image.
    EXPECT_EQ(2u, listFiles(fx.dir.dir()).size());

    // The stored image is the background: grey 90 where no line is.
    const AR::CV::Image8 image = fx.readBack(fx.images(1, "Subset0-beforeOptimization")[0]);
    EXPECT_EQ(90, image.at(5, 5));
    const VIO::V2 p = fx.projection(17, 13);
    EXPECT_EQ(159, image.at(int(p.getItem(0)) + 1, int(p.getItem(1))));

    // After optimisation the unused frame adds nothing; "Subset" and "Prior"
    // labels make no model-error image.
    for (const char* label : {"Subset1", "Prior", "XPrior"}) {
        // Frame 3 is drawn for all three labels with the same 50 pixels. A record kept from the
        // first run would stand at 51 and block the others, so it must start at 20 again with each
        // call.
        fx.run(label, true, used);
        EXPECT_FALSE(VkTest::TempDir::exists(fx.dir.path(std::string("Cam0-ModelError-") + label +
                                                         "-afterOptimization.pgm")))
            << label;
        EXPECT_EQ(1u, fx.images(3, std::string(label) + "-afterOptimization").size()) << label;
        EXPECT_EQ(1u, fx.images(2, std::string(label) + "-afterOptimization-notUsed").size()) << label;
    }
    // The switched-off run has to come first: once the file has been written it stays in the
    // directory, and the check for its absence would fail.
    fx.config.Optimization.saveModelErrorImages = false;
    fx.run("Full", true, used);
    EXPECT_FALSE(VkTest::TempDir::exists(fx.dir.path("Cam0-ModelError-Full-afterOptimization.pgm")));
    fx.config.Optimization.saveModelErrorImages = true;
    VkTest::LogCapture log;
    fx.run("Full", true, used);
    EXPECT_EQ(1, log.countEnding("DEBUG: Saving " + fx.dir.path("Cam0-ModelError-Full-afterOptimization.pgm")));
}

TEST(ResidualVisualizationTest, VerbosePrintsThePoses) {
    Fixture fx;
    fx.addFrame(7, {{A, VIO::V2(1.0f, 0.0f)}});
    fx.addFrame(8, {{A, VIO::V2(1.0f, 0.0f)}}, false, false);
    // The poses go to standard output and not to the log, so they are captured here instead of
    // with LogCapture. Frame 8 has an invalid pose and must not appear in the text.
    testing::internal::CaptureStdout();
    fx.run("V", false, VIOCalib::SubsetOfTimes(), true);
    const std::string out = testing::internal::GetCapturedStdout();
    std::ostringstream pose;
    pose << fx.pose;
    EXPECT_EQ("Pattern poses V-beforeOptimization:\nPattern pose_p2c Time=7.000s:\n" + pose.str() + "\n", out);
    EXPECT_EQ("1 0 0 0\n0 1 0 0\n0 0 1 1\n", pose.str());
}

TEST(ResidualVisualizationTest, FieldBinsAndTheModelErrorImage) {
    // The bins are 10 pixels wide and their number is size / 10 + 1: 637 gives 63 + 1 = 64
    // columns, 400 gives 40 + 1 = 41 rows.
    Field field(AR::Math::Vec2I(637, 400));
    EXPECT_EQ(64u, field.bins.size());
    EXPECT_EQ(41u, field.bins[0].size());
    // Integer division picks the bin: (19, 29) goes to [1][2], the same as (10, 20) at its other
    // corner. The second member counts the residuals.
    field.addResidual(AR::Math::Vec2I(19, 29), AR::Math::Vec2F(1.0f, 2.0f));
    EXPECT_EQ(1, field.bins[1][2].second);
    EXPECT_EQ(&field.bins[1][2], &field.getBin(AR::Math::Vec2I(10, 20)));
    // Four residuals: a ring; five with mean (2, 1): a line to ten times the mean.
    for (int k = 0; k < 4; ++k) field.addResidual(AR::Math::Vec2I(101 + k, 52), AR::Math::Vec2F(5.0f, 5.0f));
    // These sum to 10, so the mean of five is 2. Pixels 200 to 204 at row 58 share bin [20][5]
    // with centre (205, 55); ten times the mean (2, 1) ends the line at (225, 65).
    const float xs[5] = {1.0f, 3.0f, 2.0f, 2.5f, 1.5f};
    for (int k = 0; k < 5; ++k) field.addResidual(AR::Math::Vec2I(200 + k, 58), AR::Math::Vec2F(xs[k], 1.0f));
    VkTest::TempDir dir;
    VkTest::LogCapture log;
    // The path goes in without an ending; save() appends ".pgm".
    field.save((dir.path("field")).c_str());
    EXPECT_EQ(1, log.countEnding("DEBUG: Saving " + dir.path("field.pgm")));
    const AR::CV::Image8 image = VIOCalibTest::readPGM(dir.path("field.pgm"));
    ASSERT_EQ(637, image.size().getItem(0));
    // The ring of 4 at (105, 55): blue around a black centre.
    EXPECT_EQ(0, image.at(105, 55));
    for (int b = -1; b <= 1; ++b)
        for (int a = -1; a <= 1; ++a)
            if (a != 0 || b != 0) {
                EXPECT_EQ(31, image.at(105 + a, 55 + b));
            }
    // The line of 5 from (205, 55) to (225, 65), red.
    EXPECT_EQ(63, image.at(205, 55));
    EXPECT_EQ(63, image.at(215, 60));
    EXPECT_EQ(63, image.at(225, 65));
    EXPECT_EQ(0, image.at(204, 54));
    EXPECT_EQ(0, image.at(206, 54));
    // Rings everywhere else, but not within 2 pixels of the right edge.
    EXPECT_EQ(31, image.at(624, 5));
    // The last column of bins has its centre at x = 635, next to the last pixel column 636, so its
    // ring is left out. The column before it, centred at 625, still has one.
    EXPECT_EQ(0, image.at(634, 5));
    EXPECT_EQ(0, image.at(636, 4));
    EXPECT_EQ(31, image.at(5, 394));
}

// Lines whose ends come from the data are clipped at the border.
TEST(ResidualVisualizationTest, LinesLeavingTheImageAreClipped) {
    Fixture fx;
    // Only the drawn image shrinks. The camera keeps its 640 x 400 intrinsics, so the projection
    // of A stays at (320, 200).
    fx.imageConfig.width = 64;
    fx.imageConfig.height = 40;
    // Projected at (320, 200), far outside the small image; detected inside.
    VIOCalib::Detected2DCalibPattern d(fx.spec);
    d[A].assignDot(VIOCalib::DotPtr(new VIOCalib::DetectedDot(VIO::V2(30.0f, 20.0f), 20.0f, VIO::M2x2(0.1f, 0, 0, 0.1f))));
    Field field(AR::Math::Vec2I(64, 40));
    // The bin centre is (55, 35) and ten times the mean is 300, so the line aims at (355, 335) and
    // leaves the image at (59, 39).
    for (int k = 0; k < 5; ++k) field.addResidual(AR::Math::Vec2I(55, 35), AR::Math::Vec2F(30.0f, 30.0f));
    VkTest::LogCapture log;
    // Called directly, so neither the record nor the stored-image rule decides whether the frame
    // is drawn.
    ResidualDebugVisualization::renderPatternReprojErrs(VIO::FrameId(seconds(1), 0), "Clip", fx.pose, fx.camera, d,
                                                        fx.imageConfig, fx.config);
    field.save(fx.dir.path("clipped").c_str());
    EXPECT_EQ(0, log.allAsserts());
    const std::vector<std::string> files = fx.images(1, "Clip");
    ASSERT_EQ(1u, files.size());
    const AR::CV::Image8 image = fx.readBack(files[0]);
    // From (320, 200) to (30, 20): the part inside, which leaves through the
    // bottom row near x = 60, is drawn.
    EXPECT_EQ(159, image.at(30, 20));
    int green = 0;
    // At x = 45 the line is at y = 20 + 180 * 15 / 290, about 29.3, so exactly one row from 27 to
    // 32 may be green.
    for (int y = 27; y <= 32; ++y) green += image.at(45, y) == 159;
    EXPECT_EQ(1, green);
    green = 0;
    for (int x = 55; x < 64; ++x) green += image.at(x, 39) == 159;
    EXPECT_GE(green, 1);
    const AR::CV::Image8 mean = fx.readBack("clipped.pgm");
    EXPECT_EQ(63, mean.at(55, 35));
    EXPECT_EQ(63, mean.at(59, 39));
}

TEST(ResidualVisualizationTest, SmallFieldIsReported) {
    // Must exist before the field, whose constructor raises the report. 9 / 10 is 0 columns, but
    // the constructor goes on and leaves a usable 1 x 5 grid.
    VkTest::LogCapture log;
    Field field(AR::Math::Vec2I(9, 40));
    EXPECT_EQ(1, log.asserts("maxBinX > 0 && maxBinY > 0"));
    EXPECT_EQ(1u, field.bins.size());
    EXPECT_EQ(5u, field.bins[0].size());
}

TEST(ResidualVisualizationTest, ResidualsOfDotsThatProject) {
    Fixture fx;
    fx.addFrame(1, {{A, VIO::V2(3.0f, 4.0f)}, {C, VIO::V2(-6.0f, 8.0f)}});
    Field field(AR::Math::Vec2I(W, H));
    const VIOCalib::Detected2DCalibPattern& detection = fx.data.patterns.begin()->second.begin()->second;
    // The return value is the longest residual: 5 for A and 10 for C, so 10.
    EXPECT_NEAR(10.0f, ResidualDebugVisualization::addResiduals(fx.pose, fx.camera, detection, field), 1e-4f);
    const VIO::V2 a = fx.projection(17, 13) + VIO::V2(3.0f, 4.0f);
    // A residual is filed under the detected pixel and holds projection minus detection, hence the
    // negated offset (-3, -4). C lands in another bin, so the count here is 1.
    const Field::Bin& bin = field.getBin(AR::Math::Vec2I(int(a.getItem(0)), int(a.getItem(1))));
    EXPECT_EQ(1, bin.second);
    EXPECT_NEAR(-3.0f, bin.first.getItem(0), 1e-4f);
    EXPECT_NEAR(-4.0f, bin.first.getItem(1), 1e-4f);
    // Behind the camera nothing projects.
    AR::Math::SE3<float> behind = fx.pose;
    behind.translation() = AR::Math::Vec3F(0.0f, 0.0f, -1.0f);
    Field empty(AR::Math::Vec2I(W, H));
    // With no dot projected, the result is 0 and the field stays untouched.
    EXPECT_EQ(0.0f, ResidualDebugVisualization::addResiduals(behind, fx.camera, detection, empty));
    for (const auto& column : empty.bins)
        for (const auto& b : column) EXPECT_EQ(0, b.second);
}

// Two threads draw the same frame under the same name: every image keeps its
// own number, none overwrites another.
TEST(ResidualVisualizationTest, ImageNumbersAreUniqueAcrossThreads) {
    Fixture fx;
    fx.imageConfig.width = 64;
    fx.imageConfig.height = 40;
    fx.addFrame(1, {{A, VIO::V2(1.0f, 0.0f)}});
    // Both threads read this one detection and fx without a lock, so nothing may change them until
    // the joins.
    const VIOCalib::Detected2DCalibPattern& detection = fx.data.patterns.begin()->second.begin()->second;
    const int perThread = 25;
    auto work = [&]() {
        for (int k = 0; k < perThread; ++k)
            ResidualDebugVisualization::renderPatternReprojErrs(VIO::FrameId(seconds(1), 0), "Same", fx.pose,
                                                                fx.camera, detection, fx.imageConfig, fx.config);
    };
    std::thread t1(work), t2(work);
    t1.join();
    t2.join();
    const std::vector<std::string> files = fx.images(1, "Same");
    EXPECT_EQ(size_t(2 * perThread), files.size());
    std::set<int> numbers;
    // stoi reads the digits after the prefix and stops at the space before the name.
    for (const std::string& f : files) numbers.insert(std::stoi(f.substr(std::string("Time=1.000s Cam 0  ").size())));
    EXPECT_EQ(size_t(2 * perThread), numbers.size());
    // The counter outlives a single test, so the first number is not fixed; only an unbroken run
    // of 50 is required. The next number taken must follow directly, which holds as long as
    // nothing else draws in between.
    EXPECT_EQ(*numbers.begin() + 2 * perThread - 1, *numbers.rbegin());
    EXPECT_EQ(*numbers.rbegin() + 1, ResidualDebugVisualization::takeImageNumber());
}

}  // namespace
