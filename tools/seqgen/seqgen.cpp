// seqgen: writes a synthetic visual-inertial sequence of the sequence maker in
// the EuRoC ASL folder layout:
//   mav0/imu0/data.csv, sensor.yaml
//   mav0/cam0/data.csv, data/<time stamp>.png, sensor.yaml (and cam1)
//   mav0/state_groundtruth_estimate0/data.csv
// The body frame is the IMU's; every T_BS is the sensor's pose in it. The
// sensor.yaml files carry EuRoC's keys only, as a recording does: the IMU's
// biases (which walk) are in the ground truth, not in its sensor.yaml. The
// output depends only on the options.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "AR/CV/Image/ImageIO.h"
#include "AR/Math/Quaternion.h"
#include "VkSequence/Sequence.h"

namespace {

using namespace VkSequence;

// Printed whole, as a %s argument or through fputs: to stdout for --help, to stderr after a bad or
// conflicting option. The ranges in this text are written out by hand and checked separately in
// main, so a limit changed there must be changed here too.
const char* const kUsage =
    "usage: seqgen OUTPUT [--seed N] [--rest-seconds S] [--motion-seconds S] [--loop] [--circuit] [--laps N]\n"
    "              [--size WIDTHxHEIGHT] [--mono] [--imu-rate HZ] [--time-offset-ms MS] [--gyroscope-random-walk W]\n"
    "              [--accelerometer-random-walk W] [--supersampling N] [--realistic] [--read-noise DN]\n"
    "              [--shot-noise DN] [--fixed-pattern-gain G] [--fixed-pattern-offset DN] [--column-offset DN]\n"
    "              [--blur SIGMA] [--vignetting V] [--light L] [--exposure-change E] [--exposure-step-seconds S]\n"
    "              [--floor-contrast C] [--gyroscope-noise-density D] [--accelerometer-noise-density D] [--fisheye]\n"
    "              [--gyroscope-bias X,Y,Z] [--accelerometer-bias X,Y,Z]\n"
    "              [--drop-frames START:SECONDS] [--black-frames START:SECONDS] [--frame-rate HZ]\n"
    "              [--dim-frames START:SECONDS] [--glare-frames START:SECONDS] [--black-camera N]\n"
    "              [--smudge N:SIGMA]\n"
    "              [--turn-in-place] [--turn-speed K] [--imu-mount RX,RY,RZ] [--head-tilt RX,RY,RZ]\n"
    "              [--camera-roll DEG] [--baseline M] [--repeated-texture M] [--step-bob M]\n"
    "              [--passer-by S] [--passer-distance M] [--pause START:SECONDS]\n"
    "              [--rolling-shutter-ms MS] [--exposure-ms MS] [--clock-drift-ppm P] [--vehicle A]\n"
    "              [--stereo-lag-ms MS]\n"
    "Writes a synthetic stereo (or mono) sequence into OUTPUT/mav0 in the EuRoC ASL layout: frames at 20 Hz\n"
    "(--frame-rate, 5 to 60; off the IMU's sample times where the rates do not divide),\n"
    "IMU at 200 Hz (--imu-rate, 100 to 1000) with white noise and walking biases, ground truth (with the\n"
    "biases) at the IMU rate. OUTPUT/mav0 must not exist yet: a recording is never written over.\n"
    "  --size WIDTHxHEIGHT   the images' width and height, 16 to 4096 each (default 640x480; the trackers\n"
    "                        take multiples of 4)\n"
    "  --time-offset-ms MS   the image stamped t is exposed at IMU time t + MS (-50 to 50; default 0)\n"
    "  --clock-drift-ppm P   the cameras' clock runs P parts per million slow against the IMU's (-1000 to\n"
    "                        1000; default 0): the offset grows by P microseconds a second from the start\n"
    "  --fisheye             an equidistant lens (sensor.yaml's distortion_model: equidistant): focal length\n"
    "                        0.4375 x the width (280 pixels at 640: 133 degrees across the width, 168 across\n"
    "                        the diagonal), coefficients -0.013, 0.0027, -0.0013, 0.0002\n"
    "  --gyroscope-random-walk W      rad/s^2/sqrt(Hz), default 1.9393e-05 (0: constant bias)\n"
    "  --accelerometer-random-walk W  m/s^3/sqrt(Hz), default 3.0e-03 (0: constant bias)\n"
    "  --supersampling N     rays per pixel along each axis, 1 to 4 (default 2; 1 renders four times faster)\n"
    "  --realistic           a real rig: 752x480, focal length 458, no supersampling, the sensor effects and\n"
    "                        the IMU noise and biases of a MEMS unit, a faint floor; the options after it\n"
    "                        change single settings\n"
    "  --read-noise DN       white noise of every pixel, grey levels (0 to 50)\n"
    "  --shot-noise DN       noise variance per grey level of signal (0 to 10)\n"
    "  --fixed-pattern-gain G    per-pixel gain spread, the same in every frame (0 to 0.5)\n"
    "  --fixed-pattern-offset DN per-pixel offset spread, grey levels (0 to 50)\n"
    "  --column-offset DN    per-column offset spread, grey levels (0 to 50)\n"
    "  --blur SIGMA          Gaussian blur, pixels (0 to 10)\n"
    "  --vignetting V        brightness falls by the factor V at the corners (0 to 0.9)\n"
    "  --light L             the room lit L times as bright throughout (0.02 to 1; default 1): a dim room,\n"
    "                        the exposure already at its longest, the sensor's noise as in daylight\n"
    "  --dim-frames START:SECONDS  only the frames stamped then see the light --light times as bright\n"
    "                        (0.15 without --light): a dim room walked into and out of again\n"
    "  --exposure-change E   every --exposure-step-seconds (default 1) the exposure gain steps to a value\n"
    "                        within 1 +- E (0 to 0.5)\n"
    "  --floor-contrast C    contrast of the floor's texture, 0.01 to 1 (default 1)\n"
    "  --gyroscope-noise-density D      rad/s/sqrt(Hz), default 1.7e-4\n"
    "  --accelerometer-noise-density D  m/s^2/sqrt(Hz), default 2.0e-3\n"
    "  --gyroscope-bias X,Y,Z           rad/s at the start (up to 1 each)\n"
    "  --accelerometer-bias X,Y,Z       m/s^2 at the start (up to 2 each)\n"
    "  --drop-frames START:SECONDS   no frames stamped from START to START + SECONDS (seconds from the\n"
    "                        start of the sequence): a stream that drops out while the IMU runs on\n"
    "  --black-frames START:SECONDS  the frames stamped then are black: covered cameras (with the sensor\n"
    "                        effects, the sensor's offsets and noise on darkness)\n"
    "  --black-camera N      with --black-frames: only camera N (0 or 1) is covered, a finger over one lens\n"
    "  --smudge N:SIGMA      camera N's lens (0 or 1, of a pair) smudged: its images blurred by a further\n"
    "                        Gaussian of SIGMA pixels (0 to 10) on top of --blur\n"
    "  --glare-frames START:SECONDS  the frames stamped then see the light eight times as bright: cameras turned\n"
    "                        to a bright window before their exposure follows, most of the image saturated\n"
    "  --motion-seconds 0    keeps the rig at rest throughout\n"
    "  --turn-in-place       the wobble's turns without its moves: a seated user looking about, the rig turning\n"
    "                        about the IMU (camera 0 sits 5.5 cm from it)\n"
    "  --imu-mount RX,RY,RZ  the IMU's axes turned in the head by this rotation vector, degrees (up to 180\n"
    "                        each; default 0: level, x forward, z up; 0,-90,0 puts x up, as on EuRoC's rig):\n"
    "                        the same images, the IMU's readings, its T_BS's and the ground truth in its axes\n"
    "  --head-tilt RX,RY,RZ  the head held turned in its own axes by this rotation vector throughout, degrees (up\n"
    "                        to 60 each; 0,30,0 looks 30 degrees down, 20,0,0 leans the head 20 degrees right),\n"
    "                        the cameras and the IMU with it: nothing starts level\n"
    "  --camera-roll DEG     the camera pair turned about camera 0's optical axis (-180 to 180; default 0):\n"
    "                        at 90 camera 1 sits below camera 0, at 180 the images are upside down\n"
    "  --baseline M          camera 1 sits M metres from camera 0 (0.005 to 0.5; default 0.10)\n"
    "  --repeated-texture M  with --circuit: the room's walls, floor and ceiling share one texture that repeats\n"
    "                        every M metres (0.5 to 8.2, rounded to a multiple of 0.512), so that places look alike\n"
    "  --step-bob M          with --circuit: the head bobs M metres up and down at each step (0 to 0.05;\n"
    "                        default 0), about 1.8 steps a second, a whole number a lap\n"
    "  --passer-by S         every S seconds after the rest (3 to 60) someone walks across the view, 1.2 m in\n"
    "                        front of the rig at 1.2 m/s: a textured panel 0.5 m wide from the floor to 1.8 m up\n"
    "  --passer-distance M   with --passer-by: the passer-by crosses M metres in front (0.4 to 2.4; default 1.2)\n"
    "  --vehicle A           the room rides in a vehicle (a train, a car in traffic) that after the rest speeds\n"
    "                        up and slows down along the room's x axis, A sin(2 pi s / 10 s) m/s^2 s seconds\n"
    "                        after the rest (A 0 to 3):\n"
    "                        the IMU feels it, the cameras see only the room, the ground truth is in the room\n"
    "  --pause START:SECONDS the walk stops at START (seconds from the start, within the motion) for SECONDS\n"
    "                        and then goes on, slowing down and picking up over 0.5 s: the sequence lasts\n"
    "                        SECONDS + 0.5 longer\n"
    "  --rolling-shutter-ms MS  rows read out top to bottom over MS (0 to 50; default 0, every row at once),\n"
    "                        the middle row at the frame's time\n"
    "  --exposure-ms MS      each row takes in light over MS (0 to 50; default 0, an instant), centred on its\n"
    "                        time: the motion's blur\n"
    "  --stereo-lag-ms MS    camera 1 exposes MS after camera 0 (-50 to 50; default 0) and is stamped alike:\n"
    "                        a pair without a shared trigger\n"
    "  --turn-speed K        the wobble's turns K times as often (1 to 10; at 10 up to about 400 degrees a second)\n"
    "  --loop                one closed loop instead of the wobble: out to the left, turned away from the start's\n"
    "                        view, and back through the starting pose as the motion ends (19 s of motion unless\n"
    "                        --motion-seconds says otherwise: 20 s with the default rest)\n"
    "  --circuit             a walk around a closed room instead: round a circle of 1.5 m radius, looking\n"
    "                        ahead, one full turn a lap, back through the starting pose at each lap's end\n"
    "                        (30 s a lap unless --motion-seconds gives the whole motion)\n"
    "  --laps N              with --loop or --circuit: N laps one after the other (1 to 50), each back\n"
    "                        through the starting pose; 19 s each with --loop\n";

// One open output file; every write is checked when it is closed.
class OutFile {
public:
    // Opening with "w" empties a file that is already there and creates no folders, so the caller
    // must have made the parent folder first: main does so for the sensor folders, writeCamera for
    // the images. The constructor returns only with an open file, which is why the writers use
    // get() without a null test.
    explicit OutFile(const std::filesystem::path& path) : path_(path), f_(std::fopen(path.c_str(), "w")) {
        if (!f_) fail("cannot create");
    }
    // stdio buffers its writes, so a full disk may show only when the last bytes are flushed.
    // ferror reports a failure of an earlier fprintf, fclose one of the final flush; testing both
    // here lets the writers ignore what fprintf returns.
    ~OutFile() {
        if (f_ && (std::ferror(f_) || std::fclose(f_) != 0)) fail("cannot write");
    }
    // A copy would hold the same FILE and close it a second time.
    OutFile(const OutFile&) = delete;
    OutFile& operator=(const OutFile&) = delete;
    // The pointer is lent: it is valid while the OutFile lives, and the destructor is what closes
    // it.
    FILE* get() { return f_; }

private:
    // Must be called before anything else can change errno, whose text it prints. std::exit does
    // not unwind the stack, so the callers' locals are not destroyed, and whatever was written so
    // far stays on disk. A mav0 left that way makes the next run into the same folder stop at
    // main's check until it is removed.
    [[noreturn]] void fail(const char* what) {
        std::fprintf(stderr, "seqgen: %s: %s %s\n", path_.c_str(), what, std::strerror(errno));
        std::exit(1);
    }
    std::filesystem::path path_;
    // Owned: opened by the constructor and closed once, by the destructor.
    FILE* f_;
};

// Writes the pose as a 4x4 matrix, row by row: three rows of rotation with the translation as the
// fourth column, then the constant last row. With no rotation and a translation of (0.1, 0, 0) the
// first row reads "1, 0, 0, 0.1,". The file must stand at the start of a line, since the key T_BS
// has to begin one.
void writeTransform(FILE* f, const Pose& T) {
    std::fprintf(f, "T_BS:\n  cols: 4\n  rows: 4\n  data: [");
    for (size_t r = 0; r < 3; ++r) {
        for (size_t c = 0; c < 3; ++c) std::fprintf(f, "%.15g, ", T.rotation().getItem(r, c));
        // The comma and line break end every one of these rows, the third included, because the
        // constant row printed after the loop still belongs to the same list.
        std::fprintf(f, "%.15g,%s", T.translation().getItem(r), "\n         ");
    }
    std::fprintf(f, "0.0, 0.0, 0.0, 1.0]\n");
}

// Expects dir to exist. The settings go to sensor.yaml and the samples to data.csv in the order
// the sequence holds them; the values are copied as they are, with no conversion of units.
void writeImu(const std::filesystem::path& dir, const Sequence& seq) {
    const ImuSettings& imu = seq.settings().imu;
    {
        // The inner block ends this file's life early: sensor.yaml is flushed, checked and closed
        // before data.csv is opened.
        OutFile yaml(dir / "sensor.yaml");
        FILE* f = yaml.get();
        std::fprintf(f, "# Synthetic IMU of the sequence maker (seed %llu)\nsensor_type: imu\n",
                     static_cast<unsigned long long>(seq.settings().seed));
        // The sensor's pose in its own frame, hence a default Pose; writeCamera asks the sequence
        // for its pose instead.
        writeTransform(f, Pose());
        std::fprintf(f, "rate_hz: %g\n\n", imu.rateHz);
        // %.9g keeps nine significant digits however small the value is. A random walk of
        // 1.9393e-05 would come out of a plain %f as 0.000019.
        std::fprintf(f, "gyroscope_noise_density: %.9g  # rad / s / sqrt(Hz)\n", imu.gyroscopeNoiseDensity);
        std::fprintf(f, "gyroscope_random_walk: %.9g  # rad / s^2 / sqrt(Hz)\n", imu.gyroscopeRandomWalk);
        std::fprintf(f, "accelerometer_noise_density: %.9g  # m / s^2 / sqrt(Hz)\n", imu.accelerometerNoiseDensity);
        std::fprintf(f, "accelerometer_random_walk: %.9g  # m / s^3 / sqrt(Hz)\n", imu.accelerometerRandomWalk);
    }
    OutFile csv(dir / "data.csv");
    FILE* f = csv.get();
    std::fprintf(f,
                 "#timestamp [ns],w_RS_S_x [rad s^-1],w_RS_S_y [rad s^-1],w_RS_S_z [rad s^-1],"
                 "a_RS_S_x [m s^-2],a_RS_S_y [m s^-2],a_RS_S_z [m s^-2]\n");
    for (size_t i = 0; i < seq.numImuSamples(); ++i) {
        const ImuSample& s = seq.imuSample(i);
        // The cast matches %lld on platforms where the 64-bit integer type is long rather than
        // long long. writeGroundTruth takes its stamps from the same samples, so row i of both
        // files carries the same time.
        std::fprintf(f, "%lld,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g\n", static_cast<long long>(s.timeNs),
                     s.gyroscope.getItem(0), s.gyroscope.getItem(1), s.gyroscope.getItem(2), s.accelerometer.getItem(0),
                     s.accelerometer.getItem(1), s.accelerometer.getItem(2));
    }
}

// Writes one camera's folder: its calibration, then an image and an index row for each frame kept.
// c is the camera's index, below numCameras, and picks the pose and the rendered view; the
// intrinsics come from the one camera in the settings, so both cameras of a pair have the same
// ones.
void writeCamera(const std::filesystem::path& dir, const Sequence& seq, int c) {
    const PinholeCamera& cam = seq.settings().camera;
    {
        OutFile yaml(dir / "sensor.yaml");
        FILE* f = yaml.get();
        // EuRoC's camera files begin with OpenCV's directive.
        std::fprintf(f, "%%YAML:1.0\n# Synthetic camera %d of the sequence maker (seed %llu)\nsensor_type: camera\n", c,
                     static_cast<unsigned long long>(seq.settings().seed));
        // The camera's pose in the IMU's frame, taken from the sequence rather than worked out
        // here, so that options such as the baseline or the roll need no handling in this writer.
        writeTransform(f, seq.cameraInBody(c));
        std::fprintf(f, "rate_hz: %g\nresolution: [%d, %d]\ncamera_model: pinhole\n", seq.settings().frameRateHz,
                     cam.width, cam.height);
        std::fprintf(f, "intrinsics: [%.9g, %.9g, %.9g, %.9g]  # fu, fv, cu, cv\n", cam.fx, cam.fy, cam.cx, cam.cy);
        // The lens model decides how a reader takes the four coefficients. A plain pinhole is
        // still given a model and four zeros, so both keys are present in either case.
        if (cam.equidistant) {
            std::fprintf(f, "distortion_model: equidistant\ndistortion_coefficients: [%.9g, %.9g, %.9g, %.9g]\n",
                         cam.k[0], cam.k[1], cam.k[2], cam.k[3]);
        } else {
            std::fprintf(f, "distortion_model: radial-tangential\ndistortion_coefficients: [0.0, 0.0, 0.0, 0.0]\n");
        }
    }
    // main makes only the camera's own folder; the images' folder has to be there before the first
    // PNG is written.
    std::filesystem::create_directories(dir / "data");
    OutFile csv(dir / "data.csv");
    std::fprintf(csv.get(), "#timestamp [ns],filename\n");
    AR::CV::Image8 image;
    for (size_t k = 0; k < seq.numFrames(); ++k) {
        // A dropped frame leaves neither an image nor a row. The test depends on k alone, so both
        // cameras of a pair miss the same frames and their index files keep matching stamps.
        if (seq.frameDropped(k)) continue;
        // The file's name is the stamp in nanoseconds, so stamp 1000000000 gives 1000000000.png.
        // It comes from the same call as the row's first column below, which keeps the two equal.
        const std::string name = std::to_string(seq.frameTimeNs(k)) + ".png";
        seq.renderFrame(k, c, image);
        const std::filesystem::path png = dir / "data" / name;
        if (!AR::CV::ImageIO::writePNG(AR::Common::Path(png.c_str()), image)) {
            std::fprintf(stderr, "seqgen: %s: cannot write\n", png.c_str());
            std::exit(1);
        }
        // The row follows the image's successful write, so the index does not name a PNG that
        // could not be written.
        std::fprintf(csv.get(), "%lld,%s\n", static_cast<long long>(seq.frameTimeNs(k)), name.c_str());
    }
}

// Writes one row per IMU sample: the trajectory's exact pose and velocity at that time and the
// biases belonging to that sample. The noise of the readings does not enter.
void writeGroundTruth(const std::filesystem::path& dir, const Sequence& seq) {
    OutFile csv(dir / "data.csv");
    FILE* f = csv.get();
    std::fprintf(f,
                 "#timestamp, p_RS_R_x [m], p_RS_R_y [m], p_RS_R_z [m], q_RS_w [], q_RS_x [], q_RS_y [], "
                 "q_RS_z [], v_RS_R_x [m s^-1], v_RS_R_y [m s^-1], v_RS_R_z [m s^-1], b_w_RS_S_x [rad s^-1], "
                 "b_w_RS_S_y [rad s^-1], b_w_RS_S_z [rad s^-1], b_a_RS_S_x [m s^-2], b_a_RS_S_y [m s^-2], "
                 "b_a_RS_S_z [m s^-2]\n");
    for (size_t i = 0; i < seq.numImuSamples(); ++i) {
        const int64_t t = seq.imuSample(i).timeNs;
        const ImuBiases& b = seq.biases(i);
        // The state is evaluated at the sample's own stamp, turned back into the sequence's
        // seconds, so there is nothing to interpolate between the IMU's rows and these.
        const BodyState s = seq.trajectory().at(seq.secondsOf(t));
        AR::Math::Quaternion<double> q = AR::Math::quaternionFromRotation(s.R_WB);
        // q and -q are the same rotation, so the sign is chosen to keep w at zero or above. The
        // quaternion holds w as item 3, after x, y and z, while the columns want w first. With z =
        // 0.6 and w = -0.8 the row gets w = 0.8 and z = -0.6.
        const double sign = q.getItem(3) < 0.0 ? -1.0 : 1.0;
        // Position, orientation and velocity get nine decimals; the biases, which can be tiny, get
        // nine significant digits instead. The order of the arguments must follow the header line
        // above.
        std::fprintf(f, "%lld,%.9f,%.9f,%.9f,%.9f,%.9f,%.9f,%.9f,%.9f,%.9f,%.9f,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g\n",
                     static_cast<long long>(t), s.p_WB.getItem(0), s.p_WB.getItem(1), s.p_WB.getItem(2),
                     sign * q.getItem(3), sign * q.getItem(0), sign * q.getItem(1), sign * q.getItem(2),
                     s.v_W.getItem(0), s.v_W.getItem(1), s.v_W.getItem(2), b.gyroscope.getItem(0),
                     b.gyroscope.getItem(1), b.gyroscope.getItem(2), b.accelerometer.getItem(0),
                     b.accelerometer.getItem(1), b.accelerometer.getItem(2));
    }
}

// Accepts the text only if strtod used all of it: "2.5" passes, "2.5x" and the empty string do
// not. out is overwritten even on failure, so callers pass a scratch variable. strtod also reads
// "nan" and "inf"; the callers' range tests are what turn those away.
bool parseNumber(const char* text, double& out) {
    char* end = nullptr;
    // strtod sets errno on overflow but does not clear it on success, so an older error would
    // otherwise make a good number fail.
    errno = 0;
    out = std::strtod(text, &end);
    return end != text && *end == '\0' && errno == 0;
}

// "START:SECONDS", START within 0 to 3600 and SECONDS within 0 to 600.
bool parseSpan(const char* text, FrameSpan& out) {
    // Splits at the first colon. In "5:2:1" the second part is "2:1", which parseNumber refuses
    // because text is left over.
    const char* colon = std::strchr(text, ':');
    if (!colon) return false;
    const std::string start(text, colon);
    double s = 0.0, d = 0.0;
    if (!parseNumber(start.c_str(), s) || !parseNumber(colon + 1, d)) return false;
    // Written as a negated "within range" so that NaN, for which every comparison is false, is
    // refused. The same form with both bounds turned round would let it pass.
    if (!(s >= 0.0 && s <= 3600.0 && d >= 0.0 && d <= 600.0)) return false;
    // Stored only once both numbers have passed, so a refused text leaves the caller's span as it
    // was.
    out.start = s;
    out.seconds = d;
    return true;
}

// "X,Y,Z", each component within +-limit.
bool parseVector(const char* text, double limit, Vec3& out) {
    // The components are gathered here first; out is assigned only when all three are good.
    double v[3];
    const char* p = text;
    for (int a = 0; a < 3; ++a) {
        char* end = nullptr;
        errno = 0;
        v[a] = std::strtod(p, &end);
        // end == p means that no number was found, as in "1,,3". The negated comparison refuses
        // NaN as well as values beyond the limit.
        if (end == p || errno != 0 || !(std::fabs(v[a]) <= limit)) return false;
        // The first two numbers must be followed by a comma and the third by the end of the text.
        // "0,-90,0" passes with a limit of 180; "1,2" fails because its second number ends the
        // text, and "1,2,3,4" because a comma follows the third.
        if (*end != (a < 2 ? ',' : '\0')) return false;
        // After the third number this points past the terminator, but the loop is over and p is
        // not read again.
        p = end + 1;
    }
    out = Vec3(v[0], v[1], v[2]);
    return true;
}

// A number option within [lo, hi]: stores it and steps past the value.
bool numberOption(const std::string& arg, const char* name, int argc, char** argv, int& i, double lo, double hi,
                  double& out) {
    // A scratch value, so that out and i stay untouched when the option is not the named one or
    // its value is bad. The caller's chain of tests then runs on and ends at "bad argument".
    double value = 0.0;
    // The order matters: the name is compared first, then argc is checked, and only then is argv[i
    // + 1] read.
    if (arg != name || i + 1 >= argc || !parseNumber(argv[i + 1], value) || !(value >= lo && value <= hi)) return false;
    out = value;
    // Now i stands on the value; the ++i of main's loop takes it to the next option.
    ++i;
    return true;
}

}  // namespace

// Reads the options, checks how they combine, settles the values that depend on several of them,
// and only then builds the sequence and writes it. Returns 0 when done or after --help, 2 when the
// options are at fault and 1 when a folder or file is.
int main(int argc, char** argv) {
    SequenceSettings settings;
    // EuRoC's figures for its IMU.
    settings.imu.gyroscopeRandomWalk = 1.9393e-05;
    settings.imu.accelerometerRandomWalk = 3.0e-03;
    // Stays null until the first argument that does not begin with a dash. It points into argv,
    // which lasts as long as main.
    const char* output = nullptr;
    // The default length of the motion depends on --loop, --circuit and --laps, which may come
    // later on the command line. So only the fact is noted here, and the default is worked out
    // after the loop.
    bool motionSecondsGiven = false;
    // Held apart from the settings until the rest and motion times it is checked against are
    // final.
    FrameSpan pause;
    // "N:SIGMA" read as a span: the camera, then the blur.
    FrameSpan smudge;
    bool fisheye = false;
    bool turnInPlace = false;
    bool lightGiven = false;
    // Collected here and multiplied into the frequency once, after the loop, so that a repeated
    // --turn-speed replaces the earlier one instead of adding to it.
    double turnSpeed = 1.0;
    // Options given in milliseconds, kept in seconds.
    double timeOffsetMs = 0.0, rollingShutterMs = 0.0, exposureMs = 0.0, stereoLagMs = 0.0;
    // Each branch tests the option's name and its value together, so a missing, malformed or
    // out-of-range value fails the branch and falls through to the last else. "--laps 2.5" is not
    // equal to double(int(2.5)) = 2 and ends there as a bad argument.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        double value = 0.0;
        // Catches a character after the height in --size; it is not used otherwise.
        char rest = 0;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--mono") {
            settings.numCameras = 1;
        } else if (arg == "--loop") {
            settings.motion.loop = true;
        } else if (arg == "--turn-in-place") {
            turnInPlace = true;
        } else if (arg == "--fisheye") {
            fisheye = true;
        } else if (arg == "--circuit") {
            settings.motion.circuit = true;
        } else if (arg == "--laps" && hasValue && parseNumber(argv[i + 1], value) && value >= 1 && value <= 50 &&
                   value == double(int(value))) {
            // The range was tested before the cast, so the value fits an int, and the comparison
            // with its own truncation has ruled out fractions.
            settings.motion.loopLaps = int(value);
            ++i;
        } else if (arg == "--realistic") {
            // Only the camera, supersampling, IMU, sensor and floor contrast are taken over; the
            // motion, seed and the rest stay as set. These groups are replaced whole, so the order
            // on the command line counts: "--realistic --blur 1" keeps the blur of 1, "--blur 1
            // --realistic" loses it.
            const SequenceSettings real =
                realisticSettings(settings.numCameras, settings.motion.restSeconds, settings.motion.motionSeconds);
            settings.camera = real.camera;
            settings.supersampling = real.supersampling;
            settings.imu = real.imu;
            settings.sensor = real.sensor;
            settings.floorContrast = real.floorContrast;
        } else if (numberOption(arg, "--light", argc, argv, i, 0.02, 1, settings.sensor.light)) {
            // Noted because the number alone cannot tell "--light 1" from no --light at all, and
            // the step for --dim-frames after the loop depends on which it was.
            lightGiven = true;
        } else if (numberOption(arg, "--read-noise", argc, argv, i, 0, 50, settings.sensor.readNoise) ||
                   numberOption(arg, "--shot-noise", argc, argv, i, 0, 10, settings.sensor.shotNoise) ||
                   numberOption(arg, "--fixed-pattern-gain", argc, argv, i, 0, 0.5, settings.sensor.fixedPatternGain) ||
                   numberOption(arg, "--fixed-pattern-offset", argc, argv, i, 0, 50,
                                settings.sensor.fixedPatternOffset) ||
                   numberOption(arg, "--column-offset", argc, argv, i, 0, 50, settings.sensor.columnOffset) ||
                   numberOption(arg, "--blur", argc, argv, i, 0, 10, settings.sensor.blurSigma) ||
                   numberOption(arg, "--vignetting", argc, argv, i, 0, 0.9, settings.sensor.vignetting) ||
                   numberOption(arg, "--exposure-change", argc, argv, i, 0, 0.5, settings.sensor.exposureChange) ||
                   numberOption(arg, "--exposure-step-seconds", argc, argv, i, 0.05, 60,
                                settings.sensor.exposureStepSeconds) ||
                   numberOption(arg, "--floor-contrast", argc, argv, i, 0.01, 1, settings.floorContrast) ||
                   numberOption(arg, "--camera-roll", argc, argv, i, -180, 180, settings.cameraRoll) ||
                   numberOption(arg, "--baseline", argc, argv, i, 0.005, 0.5, settings.baseline) ||
                   numberOption(arg, "--step-bob", argc, argv, i, 0, 0.05, settings.motion.circuitStepBob) ||
                   numberOption(arg, "--passer-by", argc, argv, i, 3, 60, settings.passerBySeconds) ||
                   numberOption(arg, "--passer-distance", argc, argv, i, 0.4, 2.4, settings.passerByDistance) ||
                   numberOption(arg, "--vehicle", argc, argv, i, 0, 3, settings.vehicleAcceleration) ||
                   numberOption(arg, "--gyroscope-noise-density", argc, argv, i, 0, 0.1,
                                settings.imu.gyroscopeNoiseDensity) ||
                   numberOption(arg, "--accelerometer-noise-density", argc, argv, i, 0, 1,
                                settings.imu.accelerometerNoiseDensity)) {
        } else if (arg == "--gyroscope-bias" && hasValue && parseVector(argv[i + 1], 1.0, settings.imu.gyroscopeBias)) {
            // The condition has already stored the vector; what is left is to step over its text.
            ++i;
        } else if (arg == "--accelerometer-bias" && hasValue &&
                   parseVector(argv[i + 1], 2.0, settings.imu.accelerometerBias)) {
            ++i;
        } else if (arg == "--imu-mount" && hasValue && parseVector(argv[i + 1], 180.0, settings.motion.imuMount)) {
            // The limit of 180 was checked in degrees, and the settings hold radians from here on.
            // "0,-90,0" becomes about (0, -1.5708, 0). Converting inside the branch, straight
            // after the parse, means a repeated option is converted once each time and not twice.
            settings.motion.imuMount = settings.motion.imuMount * (M_PI / 180.0);
            ++i;
        } else if (arg == "--head-tilt" && hasValue && parseVector(argv[i + 1], 60.0, settings.motion.headTilt)) {
            // Degrees to radians as for the mount: 30 becomes about 0.5236.
            settings.motion.headTilt = settings.motion.headTilt * (M_PI / 180.0);
            ++i;
        } else if (arg == "--repeated-texture" && hasValue && parseNumber(argv[i + 1], value) && value >= 0.5 &&
                   value <= 8.2) {
            // Whole 64-texel steps of 8 mm: the tile's coarsest lattice.
            settings.repeatTexels = 64 * std::max(1, int(std::lround(value / 0.512)));
            // A request of 1.0 m gives lround(1.953) = 2 steps, so 128 texels or 1.024 m. The
            // upper limit of 8.2 m gives 16 steps, 1024 texels or 8.192 m.
            ++i;
        } else if (arg == "--drop-frames" && hasValue && parseSpan(argv[i + 1], settings.droppedFrames)) {
            ++i;
        } else if (arg == "--pause" && hasValue && parseSpan(argv[i + 1], pause) && pause.seconds > 0.0) {
            // The branch also wants SECONDS above zero, because after the loop a length of zero
            // means that no pause was asked for. "--pause 5:0" is therefore a bad argument, while
            // the frame spans accept a length of zero.
            ++i;
        } else if (arg == "--dim-frames" && hasValue && parseSpan(argv[i + 1], settings.dimFrames)) {
            ++i;
        } else if (arg == "--glare-frames" && hasValue && parseSpan(argv[i + 1], settings.glareFrames)) {
            ++i;
        } else if (arg == "--black-frames" && hasValue && parseSpan(argv[i + 1], settings.blackFrames)) {
            ++i;
        } else if (arg == "--black-camera" && hasValue && parseNumber(argv[i + 1], value) &&
                   (value == 0 || value == 1)) {
            // Only 0 or 1 gets here. The check after the loop takes any value of 0 or more as a
            // sign that the option was given.
            settings.blackCamera = int(value);
            ++i;
        } else if (arg == "--smudge" && hasValue && parseSpan(argv[i + 1], smudge) &&
                   (smudge.start == 0 || smudge.start == 1) && smudge.seconds <= 10) {
            // parseSpan allows far larger numbers, so the branch narrows them: the camera to
            // exactly 0 or 1, the blur to 10 pixels. "1:2.5" gives camera 1 and a sigma of 2.5;
            // "1:12" is a valid span but is refused.
            settings.smudgedCamera = int(smudge.start);
            settings.smudgeSigma = smudge.seconds;
            ++i;
        } else if (arg == "--seed" && hasValue && parseNumber(argv[i + 1], value) && value >= 0 && value < 1e15 &&
                   value == std::floor(value)) {
            // The seed passes through a double, which holds whole numbers exactly up to 2^53,
            // about 9e15. The limit of 1e15 stays below that, so the seed used is the one typed.
            settings.seed = uint64_t(value);
            ++i;
        } else if (arg == "--rest-seconds" && hasValue && parseNumber(argv[i + 1], value) && value >= 0 &&
                   value <= 60) {
            settings.motion.restSeconds = value;
            ++i;
        } else if (arg == "--motion-seconds" && hasValue && parseNumber(argv[i + 1], value) && value >= 0 &&
                   value <= 600) {
            settings.motion.motionSeconds = value;
            motionSecondsGiven = true;
            ++i;
        } else if (arg == "--supersampling" && hasValue && parseNumber(argv[i + 1], value) && value >= 1 &&
                   value <= 4 && value == double(int(value))) {
            settings.supersampling = int(value);
            ++i;
        } else if (arg == "--imu-rate" && hasValue && parseNumber(argv[i + 1], value) && value >= 100 &&
                   value <= 1000) {
            settings.imu.rateHz = value;
            ++i;
        } else if (numberOption(arg, "--frame-rate", argc, argv, i, 5, 60, settings.frameRateHz)) {
        } else if (numberOption(arg, "--turn-speed", argc, argv, i, 1, 10, turnSpeed)) {
        } else if (numberOption(arg, "--rolling-shutter-ms", argc, argv, i, 0, 50, rollingShutterMs) ||
                   numberOption(arg, "--exposure-ms", argc, argv, i, 0, 50, exposureMs) ||
                   numberOption(arg, "--stereo-lag-ms", argc, argv, i, -50, 50, stereoLagMs) ||
                   numberOption(arg, "--time-offset-ms", argc, argv, i, -50, 50, timeOffsetMs) ||
                   numberOption(arg, "--clock-drift-ppm", argc, argv, i, -1000, 1000, settings.clockDriftPpm)) {
        } else if (arg == "--gyroscope-random-walk" && hasValue && parseNumber(argv[i + 1], value) && value >= 0 &&
                   value <= 1) {
            settings.imu.gyroscopeRandomWalk = value;
            ++i;
        } else if (arg == "--accelerometer-random-walk" && hasValue && parseNumber(argv[i + 1], value) && value >= 0 &&
                   value <= 1) {
            settings.imu.accelerometerRandomWalk = value;
            ++i;
        } else if (arg == "--size" && hasValue &&
                   // Nothing may follow the height: "64x48.5" is no size.
                   std::sscanf(argv[i + 1], "%dx%d%c", &settings.camera.width, &settings.camera.height, &rest) == 2 &&
                   settings.camera.width >= 16 && settings.camera.height >= 16 && settings.camera.width <= 4096 &&
                   settings.camera.height <= 4096) {
            // The focal length keeps the default field of view.
            settings.camera.fx = settings.camera.fy = 450.0 * settings.camera.width / 640.0;
            // The centre lies half a pixel below width / 2 because pixel 0's centre is at
            // coordinate 0: a width of 320 spans 0 to 319 and gives cx = 159.5. The focal length
            // for that width is 450 x 320 / 640 = 225 in both directions, so the pixels stay
            // square and the height changes only the vertical field of view.
            settings.camera.cx = (settings.camera.width - 1) / 2.0;
            settings.camera.cy = (settings.camera.height - 1) / 2.0;
            ++i;
        } else if (arg[0] != '-' && !output) {
            // Only the first such argument is taken; a second one falls to the else below and is
            // refused.
            output = argv[i];
        } else {
            // Unknown options and options with a bad or missing value end up here alike. The
            // message names the option, not the value.
            std::fprintf(stderr, "seqgen: bad argument \"%s\"\n%s", argv[i], kUsage);
            return 2;
        }
    }
    if (!output) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // The checks on combinations wait until the whole command line is read, since the options may
    // come in any order.
    if (settings.motion.loop && settings.motion.circuit) {
        std::fprintf(stderr, "seqgen: --loop and --circuit exclude each other\n%s", kUsage);
        return 2;
    }
    if (turnInPlace && (settings.motion.loop || settings.motion.circuit)) {
        std::fprintf(stderr, "seqgen: --turn-in-place turns the wobble, not --loop or --circuit\n%s", kUsage);
        return 2;
    }
    // Compares with the default rather than with a flag, so an explicit "--turn-speed 1" passes
    // with --loop, where it changes nothing.
    if (turnSpeed != 1.0 && (settings.motion.loop || settings.motion.circuit)) {
        std::fprintf(stderr, "seqgen: --turn-speed turns the wobble, not --loop or --circuit\n%s", kUsage);
        return 2;
    }
    if (settings.motion.circuitStepBob > 0.0 && !settings.motion.circuit) {
        std::fprintf(stderr, "seqgen: --step-bob bobs the walk of --circuit\n%s", kUsage);
        return 2;
    }
    // 1.2 has to equal the default of passerByDistance in the settings. If that default changes
    // and this number does not, every run without --passer-by is refused.
    if (settings.passerByDistance != 1.2 && !(settings.passerBySeconds > 0.0)) {
        std::fprintf(stderr, "seqgen: --passer-distance places the passer-by of --passer-by\n%s", kUsage);
        return 2;
    }
    // A black span of zero length counts as none. With a single camera, covering one of them would
    // not differ from covering all.
    if (settings.blackCamera >= 0 && (!(settings.blackFrames.seconds > 0.0) || settings.numCameras < 2)) {
        std::fprintf(stderr, "seqgen: --black-camera covers one camera of a pair over --black-frames\n%s", kUsage);
        return 2;
    }
    if (settings.smudgedCamera >= 0 && settings.numCameras < 2) {
        std::fprintf(stderr, "seqgen: --smudge blurs one camera of a pair\n%s", kUsage);
        return 2;
    }
    if (stereoLagMs != 0.0 && settings.numCameras < 2) {
        std::fprintf(stderr, "seqgen: --stereo-lag-ms delays the second camera of a pair\n%s", kUsage);
        return 2;
    }
    if (settings.repeatTexels > 0 && !settings.motion.circuit) {
        std::fprintf(stderr, "seqgen: --repeated-texture textures the closed room of --circuit\n%s", kUsage);
        return 2;
    }
    // With both options the light moves from the whole sequence to the span: "--light 0.3
    // --dim-frames 5:2" ends with dimLight 0.3 and the general light 1. Without --light, dimLight
    // keeps the default of the settings.
    if (settings.dimFrames.seconds > 0.0 && lightGiven) {
        // --light then dims those frames only.
        settings.dimLight = settings.sensor.light;
        // Must come after the copy above, which still needs the value given. Left in place, it
        // would dim the frames outside the span too.
        settings.sensor.light = 1.0;
    }
    // With no amplitude the wobble's positions stay put while its angles go on.
    if (turnInPlace) settings.motion.positionAmplitude = Vec3(0.0, 0.0, 0.0);
    // Unlike the two rotation vectors, the roll is still in degrees up to here. This has to run
    // exactly once and before the sequence is built.
    settings.cameraRoll *= M_PI / 180.0;
    settings.timeOffsetSeconds = timeOffsetMs * 1e-3;
    settings.rollingShutterSeconds = rollingShutterMs * 1e-3;
    settings.exposureSeconds = exposureMs * 1e-3;
    settings.stereoLagSeconds = stereoLagMs * 1e-3;
    settings.motion.angleFrequency = settings.motion.angleFrequency * turnSpeed;
    if (settings.motion.loopLaps > 1 && !settings.motion.loop && !settings.motion.circuit) {
        std::fprintf(stderr, "seqgen: --laps needs --loop or --circuit\n%s", kUsage);
        return 2;
    }
    // Each lap gets its 19 s, so "--loop --laps 3" lasts 57 s, while a given --motion-seconds
    // covers all laps together. This and the next line must come before the pause is checked,
    // which needs the final length.
    if (settings.motion.loop && !motionSecondsGiven) settings.motion.motionSeconds = 19.0 * settings.motion.loopLaps;
    if (settings.motion.circuit && !motionSecondsGiven) settings.motion.motionSeconds = 30.0 * settings.motion.loopLaps;
    if (pause.seconds > 0.0) {
        const MotionSettings& m = settings.motion;
        // The earliest start leaves room for the ramp after the rest. With 1 s of rest, a ramp of
        // 0.5 s and 19 s of motion, START may lie from 1.5 to 20 s.
        if (pause.start < m.restSeconds + m.pauseRampSeconds || pause.start > m.restSeconds + m.motionSeconds) {
            std::fprintf(stderr, "seqgen: --pause starts within the motion, %.1f to %.1f s\n%s",
                         m.restSeconds + m.pauseRampSeconds, m.restSeconds + m.motionSeconds, kUsage);
            return 2;
        }
        // Copied only once the start has passed the check.
        settings.motion.pauseStart = pause.start;
        settings.motion.pauseSeconds = pause.seconds;
    }
    // After --size and --realistic: the lens follows the image's width.
    if (fisheye) {
        // Replaces the focal length and the lens model but leaves the image's size and centre as
        // they are. A width of 752 gives 0.4375 x 752 = 329 pixels.
        PinholeCamera& cam = settings.camera;
        cam.equidistant = true;
        cam.fx = cam.fy = 0.4375 * cam.width;
        // The order is that of cam.k, which writeCamera prints as items 0 to 3.
        const double k[4] = {-0.013, 0.0027, -0.0013, 0.0002};
        std::copy(k, k + 4, cam.k);
    }
    const std::filesystem::path mav0 = std::filesystem::path(output) / "mav0";
    // Handing this to the filesystem calls picks the overloads that report instead of throwing.
    // symlink_status looks at the link itself, so a link named mav0 that leads nowhere also counts
    // as present.
    std::error_code error;
    // Written over, a recording already there mixes with this one: a mono walk
    // kept the stereo walk's cam1 before it, which a replay took for its pair.
    if (std::filesystem::exists(std::filesystem::symlink_status(mav0, error))) {
        std::fprintf(stderr, "seqgen: %s holds a recording already: remove it or name another folder\n", mav0.c_str());
        return 1;
    }
    // Every conversion and default above must be done by now. All the writers read this one
    // constant object, which is what makes their stamps, poses and settings agree.
    const Sequence seq(settings);
    size_t written = 0;
    // Uses the same test as writeCamera, so the count equals the images written for each camera.
    for (size_t k = 0; k < seq.numFrames(); ++k) written += seq.frameDropped(k) ? 0 : 1;
    // No replay takes a recording without frames.
    if (written == 0) {
        // This comes before any folder is made, so a run refused here leaves no empty mav0 to
        // block the next one. The words about --drop-frames appear only when there were frames to
        // drop; otherwise the sequence itself was too short.
        std::fprintf(stderr,
                     "seqgen: %g s of rest and motion with a frame every %g s%s hold no frame: nothing written\n",
                     settings.motion.restSeconds + settings.motion.motionSeconds, 1.0 / settings.frameRateHz,
                     seq.numFrames() > 0 ? ", less those --drop-frames drops," : "");
        return 2;
    }
    for (const char* sub : {"imu0", "cam0", "cam1", "state_groundtruth_estimate0"}) {
        // A mono sequence must not have a cam1 folder at all, not even an empty one.
        if (std::string(sub) == "cam1" && settings.numCameras < 2) continue;
        // Makes missing parents as well, so OUTPUT and mav0 need not exist. A successful call
        // clears the error, so each pass of the loop judges its own folder.
        std::filesystem::create_directories(mav0 / sub, error);
        if (error) {
            std::fprintf(stderr, "seqgen: %s: %s\n", (mav0 / sub).c_str(), error.message().c_str());
            return 1;
        }
    }
    writeImu(mav0 / "imu0", seq);
    writeGroundTruth(mav0 / "state_groundtruth_estimate0", seq);
    // The names built here must match those in the list of folders above, since the writers open
    // files without creating the sensor's folder.
    for (int c = 0; c < settings.numCameras; ++c) writeCamera(mav0 / ("cam" + std::to_string(c)), seq, c);
    // Reached only when every file has been closed without an error, because a failed write ends
    // the program. The first number counts frames per camera: 200 frames x 2 cameras are 400
    // images.
    std::printf("seqgen: %zu frames x %d cameras, %zu IMU samples in %s\n", written, settings.numCameras,
                seq.numImuSamples(), mav0.c_str());
    return 0;
}
