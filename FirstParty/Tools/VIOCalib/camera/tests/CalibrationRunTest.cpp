// The calibration run of one camera model on generated detections of a known
// stereo rig (model 8, f 400, 640 x 400, baseline 0.08 m, 1.5 degrees apart): the
// whole road with its files and figures, the road without cross-validation, the
// comparison with an older calibration, the model table, and the reason each step
// leaves when it fails.
#include "VIOCalib/camera/CalibrationRun.h"

#include "AR/Common/ConfigNode.h"
#include "CaptureSet.h"
#include "DetectorTestSupport.h"
#include "SyntheticCapture.h"
#include "VIOCalib/imu/OptimizableIMUParams.h"
#include "VIOCalib/frontend/SaveCalibration.h"
#include "VkTest/LogCapture.h"
#include "VkTest/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <tinyxml.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

const double DEG = M_PI / 180.0;

// Tests take this copy and change single fields, as the model selection test does with fps; the
// rest of the rig stays as the shared helper gives it.
VIOCalibTest::CaptureSettings runSettings() { return VIOCalibTest::runCaptureSettings(); }

// One run in its own temporary directory. The constructor points the save, debug and spreadsheet
// settings below that directory and fills the detections; a test then changes config or data,
// calls run once and reads report and files. The report belongs to the fixture, so a test that
// needs several runs, such as ModelTable, builds a new fixture for each.
struct RunFixture {
    // The inner text goes into the generated configuration; the model selection test uses it to
    // replace the dot pattern, and the spec that makes the detections comes from the same set.
    explicit RunFixture(const VIOCalibTest::CaptureSettings& settings = runSettings(), const std::string& inner = "")
        : set(settings, VIOCalibTest::makeConfig(inner)) {
        VIOCalib::CalibConfig& c = set.config;
        c.Save.calibrationSaveDir = dir.path("save").c_str();
        c.Save.debugSaveDir = dir.path("debug").c_str();
        c.Save.calibrationResultsCSV = dir.path("csv/Results.csv").c_str();
        // Each of the three output settings above gets its own directory, so a test can tell from
        // the path which setting a file was written under.
        for (const char* sub : {"save", "debug", "csv"}) mkdir(dir.path(sub).c_str(), 0750);
        // The run fits the same model that the detections were generated with, unless a test
        // overrides it afterwards.
        c.Camera.model = settings.model;
        // The IMU store of the fixture receives no samples, so this step has to be off for a run
        // to succeed; the IMU case in StepFailures turns it back on to get the failure.
        c.Optimization.calibrateIMU = false;
        // Ideal detections keep 8 pixels from the border: the corner tiles stay empty.
        c.Validation.validateCoverage = false;
        set.capture.idealCapture(set.spec, data);
    }
    // Reads config and data as they are at the call, so changes by a test must come first. Reasons
    // and statistics go into set.report and can be read after a failure too.
    bool run() { return VIOCalib::optimizeParams(set.imageConfigs, set.config, data, imu, set.spec, set.report); }
    std::string reasons() { return set.report.getFailureReasons().c_str(); }
    bool hasStat(const std::string& name) const {
        for (const auto& s : set.report.getStats())
            if (name == s.first.c_str()) return true;
        return false;
    }
    // A missing name is a test failure of its own, recorded without ending the test; the -1
    // returned then merely lets the remaining checks run on. If a name occurs twice, the first
    // entry counts.
    float stat(const std::string& name) const {
        for (const auto& s : set.report.getStats())
            if (name == s.first.c_str()) return s.second;
        ADD_FAILURE() << "no statistic " << name;
        return -1.0f;
    }
    std::string file(const std::string& name) const { return dir.path(name); }

    // Declared first, so it is constructed before the other members and destroyed after them.
    VkTest::TempDir dir;
    VIOCalibTest::CaptureSet set;
    VIOCalib::CalibrationInputData data;
    VIOCalib::IMUData imu;
};

// Counts newline characters, not pieces of text: "a\nb\n" gives 2, "a\nb" gives 1. A count that
// matches the records therefore also shows that the last record ends with a newline.
size_t countLines(const std::string& text) {
    size_t n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

// The whole road with IMU calibration off: cameras within a fraction of the
// noise, the halves compared, one pose line per valid pose, the device
// calibration with zero IMU values and no schematics.
TEST(CalibrationRunTest, WholeRoadWithoutIMU) {
    RunFixture r;
    // Capture has to start before the run, because the checks below count messages that the run
    // logs.
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
    ASSERT_TRUE(r.run()) << r.reasons();
    EXPECT_EQ("", r.reasons());
    EXPECT_EQ(8.0f, r.stat("CamModel"));
    EXPECT_EQ(4.0f, r.stat("NumDistortionParams"));
    EXPECT_NEAR(400.0f, r.stat("Cam_left_FL"), 0.4f);
    EXPECT_NEAR(400.0f, r.stat("Cam_right_FL"), 0.4f);
    // The true principal point lies more than a pixel off the middle of the 640 x 400 image in
    // both directions, so a fit that simply kept the middle would miss the 0.3 pixel tolerance.
    EXPECT_NEAR(323.5f, r.stat("Cam_left_PP_X"), 0.3f);
    EXPECT_NEAR(197.5f, r.stat("Cam_left_PP_Y"), 0.3f);
    EXPECT_NEAR(0.08f, r.stat("Cam_baseline"), 3e-4f);
    // The statistic is in radians: 1.5 degrees is about 0.0262, and the tolerance of 0.03 degrees
    // is about 0.0005.
    EXPECT_NEAR(1.5 * DEG, r.stat("Cam_R_Y"), 0.03 * DEG);
    EXPECT_LT(r.stat("RMS_RE_int0"), 0.22f);
    // These six depend on cross-validation. The next test switches it off and rejects names
    // containing "XVal", "50%" or "VsFull", which covers each name in this list.
    for (const char* name : {"Z_XVal_meanIntrinsicErr_px", "Z_XVal_mean3DErr_m", "Z_Near50%_meanRelError",
                             "Z_Far50%_meanRelError", "Z_NearVsFull_mean3DErr_m", "Z_FarVsFull_meanIntrinsicErr_px"})
        EXPECT_TRUE(r.hasStat(name)) << name;
    // At least one start per stage is asked for, not an exact number, since a stage logs its start
    // more than once, for instance for each camera.
    for (const char* run : {"Prior", "Subset0", "Subset1", "Full"})
        EXPECT_GE(log.count(std::string("Start calibrateIntrinsics-") + run), 1) << run;
    EXPECT_FALSE(r.hasStat("IMU_Tbc_X"));

    // The pose file: camera 0's valid poses, at most one per thinned detection.
    const std::string poses = VkTest::TempDir::read(r.file("debug/VIOCalibPoses.json"));
    EXPECT_LE(countLines(poses), size_t(r.stat("NumDetectionTimes")));
    // Up to two detection times may end without a valid pose: for 50 times the file may have 48,
    // 49 or 50 lines.
    EXPECT_GE(countLines(poses), size_t(r.stat("NumDetectionTimes")) - 2);
    // Position 0 means that the file opens directly with a pose record, with no header or
    // enclosing bracket before it; the line counts above rely on that.
    EXPECT_EQ(0u, poses.find("{ \"t_ns\" : "));

    // The device calibration in both directories, no IMU state, the row.
    for (const char* sub : {"save", "debug"}) {
        // A new document for each directory, so nothing of the first file is left when the second
        // loads. The load is asserted because the element chain below starts from the root that it
        // provides.
        TiXmlDocument doc;
        ASSERT_TRUE(doc.LoadFile(r.file(std::string(sub) + "/device_calibration.xml").c_str())) << sub;
        const TiXmlElement* s = doc.RootElement()->FirstChildElement("SFConfig")->FirstChildElement("Stateinit");
        // The element is there but carries no attribute, which is how a calibration without IMU
        // state looks in the file.
        EXPECT_EQ(nullptr, s->FirstAttribute());
    }
    EXPECT_FALSE(VkTest::TempDir::exists(r.file("debug/schematicTopdown.pgm")));
    EXPECT_FALSE(VkTest::TempDir::exists(r.file("debug/schematicFromBehindLeftCam.pgm")));
    // The configured name is Results.csv; for the two cameras the run puts "-Stereo" before the
    // extension.
    const std::string csv = VkTest::TempDir::read(r.file("csv/Results-Stereo.csv"));
    // One header line and one row of values.
    EXPECT_EQ(2u, countLines(csv));
    EXPECT_NE(std::string::npos, csv.find(",CamModel,"));
    // The field of view of both cameras.
    EXPECT_EQ(8, log.count(" FOV = ") + log.count(" Effective FOV < "));
}

TEST(CalibrationRunTest, WithoutCrossValidationAndWithAnOldCalibration) {
    // An older calibration: the true rig with its baseline 1 mm longer.
    RunFixture r;
    VIO::FullStereoCameraCalibration old = r.set.rig;
    AR::Math::SE3<float> e = old[1].getCamReferenceToLocal();
    // Scaling by 0.081 / 0.08 = 1.0125 lengthens the translation from 80 to 81 mm and keeps its
    // direction. The rotation is untouched, so the baseline is the one difference from the true
    // rig, and 81 mm is the figure expected in the log below.
    e.translation() = e.translation() * (0.081f / 0.08f);
    old[1].setExtrinsics(e);
    // A copy, so that redirecting the output to the "old" directory leaves the configuration of
    // the run itself unchanged.
    VIOCalib::CalibConfig saving = r.set.config;
    saving.Save.calibrationSaveDir = r.file("old").c_str();
    saving.Save.debugSaveDir = saving.Save.calibrationSaveDir;
    saving.Save.calibrationResultsCSV = "";
    mkdir(r.file("old").c_str(), 0750);
    // Saving the old calibration reports here and not into the fixture's report, whose statistics
    // and reasons are checked below.
    VIOCalib::CalibrationReport scratch("old");
    VIOCalib::SaveCalibration::saveCalibration(r.set.imageConfigs, saving, VIOCalib::IMUParams(), scratch, old);

    r.set.config.Optimization.doXVal = false;
    // Names the file that saveCalibration has just written, so the saving above must come before
    // the run.
    r.set.config.Validation.comparisonCalibrationPath = r.file("old/device_calibration.xml").c_str();
    // Started after the old calibration was saved, so messages from that saving do not enter the
    // counts.
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
    ASSERT_TRUE(r.run()) << r.reasons();
    EXPECT_EQ(0, log.count("Start calibrateIntrinsics-Subset"));
    // Both cameras.
    EXPECT_EQ(2, log.count("Start calibrateIntrinsics-Full"));
    EXPECT_EQ(0, log.count("XVal-Depth"));
    // Searching for fragments rejects whole families of statistics. "Old" is among them because
    // the comparison must leave no figure in the report.
    for (const auto& s : r.set.report.getStats()) {
        const std::string name = s.first.c_str();
        EXPECT_EQ(std::string::npos, name.find("XVal")) << name;
        EXPECT_EQ(std::string::npos, name.find("50%")) << name;
        EXPECT_EQ(std::string::npos, name.find("VsFull")) << name;
        EXPECT_EQ(std::string::npos, name.find("Old")) << name;
    }
    // The old baseline is 1 mm away and the tolerance is 0.3 mm, so a result pulled towards the
    // older calibration would fail here.
    EXPECT_NEAR(0.08f, r.stat("Cam_baseline"), 3e-4f);
    // The comparison is logged only.
    EXPECT_EQ(1, log.countEnding("DEBUG: Old calibration baseline 81.000000mm"));
    EXPECT_EQ(1, log.count("OldVsNew-Depth2 Extrinsic/3D error (m) mean "));
    EXPECT_EQ(1, log.count("OldArdoCalib 3D accuracy "));
    EXPECT_EQ("", r.reasons());
}

// Shows how far the run gets when the older calibration cannot be loaded: the pose file is already
// written, while the device calibration, the spreadsheet row and the baseline statistic are still
// to come and stay absent.
TEST(CalibrationRunTest, MissingComparisonFileFailsAfterThePoseFile) {
    RunFixture r;
    r.set.config.Optimization.doXVal = false;
    // The fixture makes no "none" directory, so this path cannot be loaded.
    const std::string missing = r.file("none/device_calibration.xml");
    r.set.config.Validation.comparisonCalibrationPath = missing.c_str();
    VkTest::LogCapture log;
    EXPECT_FALSE(r.run());
    // Equality with the whole text also shows that no earlier step left a reason, and that each
    // reason ends with a newline.
    EXPECT_EQ("Failed to load " + missing + "\n", r.reasons());
    EXPECT_TRUE(VkTest::TempDir::exists(r.file("debug/VIOCalibPoses.json")));
    EXPECT_FALSE(VkTest::TempDir::exists(r.file("save/device_calibration.xml")));
    EXPECT_FALSE(VkTest::TempDir::exists(r.file("csv/Results-Stereo.csv")));
    EXPECT_FALSE(r.hasStat("Cam_baseline"));
}

// Every model in its order on the same detections, IMU calibration off, the rows
// of the models that succeed gathered in one spreadsheet, a device calibration
// per such model.
TEST(CalibrationRunTest, ModelSelectionRunsEveryModelInOrder) {
    VIOCalibTest::CaptureSettings s = runSettings();
    // Fewer frames over the same motion; together with the coarser target this keeps the work of
    // each fit small.
    s.fps = 3.0;
    // A coarser target of 14 x 10 dots: eight calibrations in a few seconds.
    RunFixture r(s, VIOCalibTest::patternXml(14, 10, 7, 5, "dotSpacing=\"0.09\""));
    r.set.config.Camera.modelSelectionMode = true;
    r.set.config.Optimization.doXVal = false;
    // Switched on deliberately: model selection has to override it for each model. The eight
    // "disabling IMU calibration" messages and the missing schematics below depend on this
    // override, for there are no IMU samples to calibrate with.
    r.set.config.Optimization.calibrateIMU = true;
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_DEBUG);
    EXPECT_TRUE(VIOCalib::optimizeParamsForEveryModel(r.set.imageConfigs, r.set.config, r.data, r.imu, r.set.spec,
                                                      "select"));
    std::vector<int> order;
    std::vector<int> succeeded;
    const std::string prefix = "DEBUG: Optimization ";
    for (const std::string& m : log.messages()) {
        if (m.compare(0, prefix.size(), prefix) != 0) continue;
        // The model number is the last word: for "DEBUG: Optimization succeeded with model 3" the
        // text after the last space is "3". Messages with another beginning were skipped above, so
        // the conversion meets these result lines alone.
        const int model = std::stoi(m.substr(m.rfind(' ') + 1));
        order.push_back(model);
        // The message must be exactly the succeeded or the failed sentence; any other wording
        // after the prefix fails the comparison in the else branch.
        if (m == prefix + "succeeded with model " + std::to_string(model)) succeeded.push_back(model);
        else EXPECT_EQ(prefix + "failed with model " + std::to_string(model), m);
    }
    // The order follows the number of distortion coefficients, not the model number. By the table
    // in ModelTable the counts along this list are 1, 2, 3, 4, 4, 5, 6, 8, with model 8 ahead of
    // model 3 where both have four.
    EXPECT_EQ((std::vector<int>{1, 2, 4, 8, 3, 5, 6, 7}), order);
    // Which models succeed on these detections is left open; the checks below compare the files
    // with whatever list the log gave, and this bound keeps that list from being nearly empty.
    ASSERT_GE(succeeded.size(), 4u);
    EXPECT_EQ(8, log.countEnding("DEBUG: Overriding the calibration results spreadsheet for model selection, and "
                                 "disabling IMU calibration"));
    EXPECT_EQ(1, log.countEnding("DEBUG: Calibration succeeded for " + std::to_string(succeeded.size()) +
                                 "/8 models. Check for systematic errors in debug images, then select a model with "
                                 "low reprojection errors and few parameters"));
    // A row per successful model, each under a header of its own columns.
    const std::string csv = VkTest::TempDir::read(r.file("debug/ModelSelectionResults.csv"));
    std::vector<std::string> rows;
    for (size_t at = 0; at < csv.size();) {
        const size_t end = csv.find('\n', at);
        // A header line begins with a comma, because its first column has no title, while a row
        // begins with the name of the run. That is how the two are told apart here.
        if (csv[at] != ',') rows.push_back(csv.substr(at, end - at));
        at = end + 1;
    }
    EXPECT_EQ(succeeded.size(), rows.size());
    // "select" is the name handed to optimizeParamsForEveryModel above; it must reach the first
    // column of each row.
    for (const std::string& row : rows) EXPECT_EQ(0u, row.find("not_configured select ,")) << row;
    EXPECT_FALSE(VkTest::TempDir::exists(r.file("csv/Results-Stereo.csv")));
    // Unlike the results of a single run, the selection spreadsheet gets no "-Stereo" in its name,
    // even with two cameras.
    EXPECT_FALSE(VkTest::TempDir::exists(r.file("debug/ModelSelectionResults-Stereo.csv")));
    for (int model = 1; model <= 8; ++model) {
        // The file has to exist exactly when the model succeeded, so a file left by a failed model
        // is an error as much as a missing one.
        const bool ok = std::find(succeeded.begin(), succeeded.end(), model) != succeeded.end();
        EXPECT_EQ(ok, VkTest::TempDir::exists(r.file("save/device_calibration-model" + std::to_string(model) + ".xml")))
            << model;
    }
    // No IMU calibration: no schematics; the caller's report receives nothing.
    EXPECT_FALSE(VkTest::TempDir::exists(r.file("debug/schematicTopdown.pgm")));
    EXPECT_TRUE(r.set.report.getStats().empty());
    EXPECT_EQ("", r.reasons());
}

TEST(CalibrationRunTest, ModelSelectionWithEveryModelFailing) {
    RunFixture r;
    // Without detections no model can be fitted. The eight failure messages below show that one
    // failing model does not stop the loop.
    r.data.patterns.clear();
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_DEBUG);
    EXPECT_FALSE(VIOCalib::optimizeParamsForEveryModel(r.set.imageConfigs, r.set.config, r.data, r.imu, r.set.spec,
                                                       "select"));
    EXPECT_EQ(8, log.count("DEBUG: Optimization failed with model "));
    EXPECT_EQ(1, log.count("Calibration succeeded for 0/8 models."));
    EXPECT_FALSE(VkTest::TempDir::exists(r.file("debug/ModelSelectionResults.csv")));
}

// Each model writes its number and coefficient count first; model 9 none.
TEST(CalibrationRunTest, ModelTable) {
    // Indexed by model number, with slot 0 as padding: model 3 has 4 coefficients, model 7 has 8.
    const int counts[9] = {0, 1, 2, 4, 3, 5, 6, 8, 4};
    for (int model = 1; model <= 8; ++model) {
        RunFixture r;
        // The run fails for want of detections, yet both statistics are there afterwards, so they
        // must be written before the detections are needed.
        r.data.patterns.clear();
        r.set.config.Camera.model = model;
        EXPECT_FALSE(r.run());
        EXPECT_EQ(float(model), r.stat("CamModel")) << model;
        EXPECT_EQ(float(counts[model]), r.stat("NumDistortionParams")) << model;
    }
    RunFixture r;
    // The detections stay in place here, so the number of the model alone makes the run fail.
    r.set.config.Camera.model = 9;
    VkTest::LogCapture log;
    EXPECT_FALSE(r.run());
    // The log capture counts the failed assertion by its text, and the run then returns false with
    // neither statistics nor a reason.
    EXPECT_EQ(1, log.asserts("0 && \"Unsupported Camera.model\""));
    EXPECT_TRUE(r.set.report.getStats().empty());
    EXPECT_EQ("", r.reasons());
}

// One way to make the run fail, with the reasons that must stand at the end of the report.
struct StepCase {
    const char* name;
    // A plain function pointer is enough because the lambdas in the list below capture nothing.
    void (*setUp)(RunFixture&);
    // The last reasons, in order; the earlier ones are the stage's own.
    std::vector<std::string> last;
};

// GoogleTest finds this by argument-dependent lookup and prints the name of the case in its
// messages instead of the raw bytes of the struct.
void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

class StepFailures : public testing::TestWithParam<StepCase> {};

TEST_P(StepFailures, LeaveTheirReasons) {
    const StepCase& c = GetParam();
    RunFixture r;
    // Has to come before run, which reads the changed configuration and data.
    c.setUp(r);
    EXPECT_FALSE(r.run());
    std::vector<std::string> lines;
    const std::string reasons = r.reasons();
    for (size_t at = 0; at < reasons.size();) {
        const size_t end = reasons.find('\n', at);
        lines.push_back(reasons.substr(at, end - at));
        at = end + 1;
    }
    // Guards the next check: with fewer lines than expected, stepping back from the end would go
    // past the beginning of the vector.
    ASSERT_GE(lines.size(), c.last.size()) << reasons;
    // Just the tail is compared. If a stage leaves five reasons and the case lists one, the fifth
    // must match.
    EXPECT_EQ(c.last, std::vector<std::string>(lines.end() - c.last.size(), lines.end())) << reasons;
    // Nothing is saved.
    EXPECT_FALSE(VkTest::TempDir::exists(r.file("save/device_calibration.xml")));
    EXPECT_FALSE(VkTest::TempDir::exists(r.file("csv/Results-Stereo.csv")));
}

// Each case changes one part of a fixture that would otherwise succeed, or switches off an earlier
// stage as well, so that the failure comes from the step named. To add a case, give the final
// reasons in the order in which they are reported.
INSTANTIATE_TEST_SUITE_P(
    CalibrationRunTest, StepFailures,
    testing::Values(
        StepCase{"FewDetections",
                 [](RunFixture& r) {
                     // Three frames of the motion, apart from each other.
                     VIOCalib::CalibrationInputData three;
                     // Indexes the container by position, so the capture needs at least 31
                     // detection times. The whole entry is inserted, timestamp and detections
                     // together.
                     for (int k : {10, 20, 30}) three.patterns.insert(r.data.patterns.begin()[k]);
                     r.data = three;
                 },
                 {"Only 3 targets detected in every image. Too few detections. Cannot cross-validate calibration",
                  "Cannot select a subset of images for cross-validation (too few spatially-distributed detections)"}},
        StepCase{"Prior",
                 [](RunFixture& r) {
                     // Too tight for any fit of these detections, so each attempt at the prior
                     // fails to converge.
                     r.set.config.Optimization.sigmaThresholdForConvergence = 0.01f;
                     // One stage per attempt: the 20 attempts fail sooner.
                     r.set.config.Optimization.incrementalRDOptimization = 0;
                 },
                 {"Calibration for a prior on intrinsics failed."}},
        StepCase{"Trajectory",
                 [](RunFixture& r) { r.set.config.Validation.minDepthRatio = 5.0f; },
                 {"Insufficient motion for camera calibration: Insufficient depth variation."}},
        StepCase{"Subset", [](RunFixture& r) { r.set.config.Camera.baseline = 0.12f; },
                 {"Calibration from subset failed"}},
        StepCase{"CrossValidation",
                 [](RunFixture& r) { r.set.config.Optimization.intrinsicErrorXvalThresholdPixels = 0.001f; },
                 {"Calibration cross-validation failed"}},
        StepCase{"Reconstruction",
                 [](RunFixture& r) { r.set.config.Optimization.rel3DReconstructionErrorThreshold = 0.001f; },
                 {"3D calibration accuracy test failed"}},
        StepCase{"Full",
                 [](RunFixture& r) {
                     r.set.config.Optimization.doXVal = false;
                     // Turns back on the check that the fixture switches off: the detections leave
                     // the corner tiles empty, so coverage fails. With cross-validation off, the
                     // full set is the stage that reports it.
                     r.set.config.Validation.validateCoverage = true;
                 },
                 {"Calibration from full set failed"}},
        StepCase{"IMU",
                 [](RunFixture& r) {
                     // No IMU sample at all.
                     r.set.config.Optimization.doXVal = false;
                     // The camera stages succeed and the IMU step then finds an empty store. The
                     // test body checks that even a good camera result is not saved in that case.
                     r.set.config.Optimization.calibrateIMU = true;
                 },
                 {"IMU calibration failed"}}));

}  // namespace
