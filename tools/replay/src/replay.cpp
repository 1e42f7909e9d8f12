// replay: plays the application side of the tracking library on a recorded
// sequence (EuRoC ASL layout). The library is loaded by module name through the
// kelrpc client and driven through its skeleton by method number: init with the
// tracker configuration and a device configuration made from the sequence's
// sensor.yaml files, the IMU rows as gyroscope-then-accelerometer pairs and the
// frames in time order, each frame once the IMU rows up to its time plus a
// delivery latency are in, then deinit. Without --config it picks the shipped
// configuration for what the recording gives: with an IMU calibration (an
// accelerometer bias) the plain one, else the one in which the library
// estimates the biases, the time offset and the camera rotation; with
// --tracker slice-map the slice-map tracker's, which maps with the SLAM mapper
// and its loop closer (it does not relocalise), and estimates what the plain
// ones leave open. The IMU noise is the recording's where imu0/sensor.yaml
// states it (EuRoC's keys), else the configuration's. It works in the output
// folder (the library's files land there) and writes trajectory.tum and
// status.csv in the IMU's clock (a frame stamped t at t plus the time offset),
// timings.txt and the library's log, library.log. With --road driver the
// library is reached as on the device, through the sensor driver
// (LibraryRoad.h), and the IMU-rate trajectory of the driver's pose ring goes
// into trajectory-imu.tum as well.
#include "DeviceConfig.h"
#include "ImuNoise.h"
#include "LibraryLog.h"
#include "LibraryRoad.h"
#include "MapperFigures.h"
#include "Sequence.h"
#include "StereoKeyframes.h"
#include "StereoLag.h"
#include "StereoSides.h"
#include "TrackingBreaks.h"
#include "Trajectory.h"
#include "ViewTravel.h"
#include "ViewTurns.h"
#include "WideClock.h"

#include "AR/Common/ConfigKeyTable.h"
#include "AR/Common/ConfigNode.h"
#include "AR/Common/Logger.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace Replay;
namespace KeyTable = AR::Common::ConfigKeyTable;

enum ExitCode { EXIT_DONE = 0, EXIT_BAD_INPUT = 1, EXIT_USAGE = 2, EXIT_LIBRARY = 3 };

// The tracking library's module.
const char* const kTrackerModule = "velkor";

const char* const kUsage =
    "usage: replay SEQUENCE OUTPUT [--tracker default|slice-map] [--config FILE] [--mono] [--latency-ms N]\n"
    "              [--module NAME] [--road direct|driver] [--verbose]\n"
    "Drives the tracking library through its remote-call skeleton on SEQUENCE (a folder with mav0/ in the\n"
    "EuRoC ASL layout, or that mav0/) and writes trajectory.tum, status.csv, timings.txt and library.log\n"
    "into OUTPUT. The trajectory and status.csv are in the IMU's clock: the frame stamped t at t + the\n"
    "time offset. The IMU noise is derived from imu0/sensor.yaml's rate_hz, noise densities and random\n"
    "walks where it gives them, else the configuration's; stderr says which. With the SLAM mapper's\n"
    "stereo keyframes on (Vesko.SLAM.Stereo.enabled) and no right camera or rig of its own in the\n"
    "configuration, they take cam1/sensor.yaml's calibration and the transform from cam0 into cam1 of the\n"
    "two T_BS; with cam0 only or an equidistant cam1 they are turned off; stderr says which. status.csv\n"
    "has a row per frame; its segment grows by one where the tracker, having lost its pose (quality 0),\n"
    "comes back without relocalising: the poses from there on are in a frame of their own, its restarted\n"
    "filter's, unless the first lies near the last pose before the loss and away from the origin (the\n"
    "filter carried on past frames it could not use).\n"
    "  --tracker T      which shipped configuration: default (the default): tracker-stereo.xml\n"
    "                   (tracker-mono.xml with --mono) when imu0/sensor.yaml gives the IMU biases, else\n"
    "                   tracker-stereo-autocal.xml (tracker-mono-autocal.xml), in which the library\n"
    "                   estimates them; slice-map: tracker-slicemap.xml (tracker-slicemap-mono.xml with\n"
    "                   --mono), the slice-map tracker with the SLAM mapper and its loop closer (it\n"
    "                   does not relocalise a lost pose), estimating the biases (not the time\n"
    "                   offset); stderr says which\n"
    "  --config FILE    tracker configuration in place of a shipped one (it overrides --tracker); stereo\n"
    "                   follows its SFConfig.Stereo.useStereoVIO; a file name alone that is no file in\n"
    "                   this folder names a shipped one, as tracker-stereo-mapping.xml (tools/replay/config)\n"
    "  --mono           feed cam0 only (the configuration must not ask for stereo); a recording\n"
    "                   without mav0/cam1 is fed so without a configuration given\n"
    "  --latency-ms N   a frame is fed once the IMU rows up to its time plus N ms are in\n"
    "                   (default 10, or two IMU intervals where that is longer, and beyond the\n"
    "                   configuration's SFConfig.Stateinit.delta where it is positive; at least one)\n"
    "  --module NAME    the library's module name: lib<NAME>_skel.so (default velkor)\n"
    "  --road R         direct (the default): through the library's skeleton; driver: as on the device,\n"
    "                   through the sensor driver libmox_dsp_driver_skel.so, which loads the library (IMU\n"
    "                   samples through its rings, stereo frames side by side), also writing the IMU-rate\n"
    "                   trajectory of its pose ring into trajectory-imu.tum (like trajectory.tum, the poses\n"
    "                   at a quality above 0)\n"
    "  --verbose        stream the library's log to stderr (by default only its warnings and errors go\n"
    "                   there; OUTPUT/library.log holds all of it)\n"
    "Exit status: 0 done, 1 malformed sequence or configuration, 2 bad command line,\n"
    "3 the library could not be loaded or refused init or a call, 130 (Ctrl-C) or 143 (SIGTERM) stopped\n"
    "there: the files and the summary hold the frames fed before (a third one ends it at once).\n";

// What stderr says of the configuration picked for the recording.
const char* const kCalibratedNote =
    "configuration %s: the IMU biases come from imu0/sensor.yaml; the library estimates the time offset";
const char* const kAutocalNote =
    "configuration %s: imu0/sensor.yaml gives no IMU biases, so the library estimates them, the time offset "
    "and the camera rotation (from T_BS)";
const char* const kSliceMapNote =
    "configuration %s: the slice-map tracker, mapping with the loop closer; it does not relocalise: once it has "
    "lost the map it maps on from the pose it has drifted to; the library estimates the IMU biases and the camera "
    "rotation (from T_BS), and keeps the time offset configured";
const char* const kSliceMapMonoNote =
    "; on one camera it gives no pose: it makes its map features only from keypoints matched in the second camera";

struct Options {
    std::string sequence;
    std::string output;
    std::string config;
    bool sliceMap = false;
    bool mono = false;
    double latencyMs = 10.0;
    bool latencyGiven = false;
    std::string module = kTrackerModule;
    bool driverRoad = false;
    bool verbose = false;
};

int fail(ExitCode code, const std::string& message) {
    std::fprintf(stderr, "replay: %s\n", message.c_str());
    return code;
}

bool parseOptions(int argc, char** argv, Options& o, std::string& problem) {
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--mono") {
            o.mono = true;
        } else if (arg == "--verbose") {
            o.verbose = true;
        } else if ((arg == "--config" || arg == "--module" || arg == "--latency-ms" || arg == "--tracker" ||
                    arg == "--road") &&
                   hasValue) {
            const std::string value = argv[++i];
            if (arg == "--road") {
                if (value != "direct" && value != "driver") {
                    problem = "--road takes direct or driver, not \"" + value + "\"";
                    return false;
                }
                o.driverRoad = value == "driver";
            } else if (arg == "--tracker") {
                if (value != "default" && value != "slice-map") {
                    problem = "--tracker takes default or slice-map, not \"" + value + "\"";
                    return false;
                }
                o.sliceMap = value == "slice-map";
            } else if (arg == "--config") {
                o.config = value;
            } else if (arg == "--module") {
                o.module = value;
            } else {
                char* end = nullptr;
                o.latencyMs = std::strtod(value.c_str(), &end);
                o.latencyGiven = true;
                if (value.empty() || *end != '\0' || !(o.latencyMs >= 0.0 && o.latencyMs <= 1e6)) {
                    problem = "--latency-ms needs a number of milliseconds, not \"" + value + "\"";
                    return false;
                }
            }
        } else if (!arg.empty() && arg[0] != '-') {
            positional.push_back(arg);
        } else {
            problem = "bad argument \"" + arg + "\"";
            return false;
        }
    }
    if (positional.size() != 2) {
        problem = "SEQUENCE and OUTPUT are needed";
        return false;
    }
    // The module name becomes a file name: a plain name only.
    if (o.module.empty() || o.module.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                       "0123456789_") != std::string::npos) {
        problem = "--module needs a plain name of letters, digits and '_'";
        return false;
    }
    o.sequence = positional[0];
    o.output = positional[1];
    return true;
}

// The folder of this program's own file; modules are built next to it in ../lib.
std::string libraryDirFor(const std::string& module) {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::string();
    const std::filesystem::path lib = self.parent_path().parent_path() / "lib";
    return std::filesystem::exists(lib / ("lib" + module + "_skel.so"), ec) ? lib.string() : std::string();
}

bool readText(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
    return bool(in) || in.eof();
}

// Nearest-rank percentile of sorted values.
double percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) return 0.0;
    const size_t rank = size_t(std::ceil(p * double(sorted.size())));
    return sorted[rank == 0 ? 0 : rank - 1];
}

// Call times of one kind, in room taken before the first call.
class CallTimes {
public:
    explicit CallTimes(size_t capacity) : values_(capacity, 0.0) {}
    void add(double seconds) {
        if (used_ < values_.size()) values_[used_++] = seconds;
    }
    size_t size() const { return used_; }
    std::vector<double> values() const { return std::vector<double>(values_.begin(), values_.begin() + used_); }

private:
    std::vector<double> values_;
    size_t used_ = 0;
};

std::string timingLine(const char* what, std::vector<double> values, double scale, const char* unit) {
    std::sort(values.begin(), values.end());
    const double median = values.empty() ? 0.0
                          : values.size() % 2 ? values[values.size() / 2]
                                              : 0.5 * (values[values.size() / 2 - 1] + values[values.size() / 2]);
    char line[160];
    std::snprintf(line, sizeof(line), "%-12s %zu calls, median %.3f %s, p99 %.3f %s, max %.3f %s\n", what,
                  values.size(), median * scale, unit, percentile(values, 0.99) * scale, unit,
                  (values.empty() ? 0.0 : values.back()) * scale, unit);
    return line;
}

// The time offset in the tracker's pose states of its last frame (debug data,
// layout version 1: rotation 9 words, position 3, then the offset); false
// when the library gives none. data is the reused buffer: 42 words and one per
// in-state feature (at most 20).
bool readFilterDelta(LibraryRoad& library, std::vector<uint8_t>& data, double& delta) {
    const uint64_t kPoseStates = 0x2;
    const size_t kDeltaWord = 12;
    int32_t successful = 0;
    if (library.debugData(kPoseStates, data, successful) != 0 || successful != 1) return false;
    float value = 0.0f;
    std::memcpy(&value, data.data() + 4 * kDeltaWord, sizeof(value));
    if (!std::isfinite(value)) return false;
    delta = double(value);
    return true;
}

// Standard output is the tool's summary. Lines the library prints there (its
// counters when the process ends) belong with its log: once the summary is out,
// standard output goes to the log file, or to stderr when the log streams.
class LibraryStdout {
public:
    explicit LibraryStdout(int target) : target_(target) {}
    ~LibraryStdout() {
        std::fflush(stdout);
        if (target_ >= 0) dup2(target_, STDOUT_FILENO);
    }
    LibraryStdout(const LibraryStdout&) = delete;
    LibraryStdout& operator=(const LibraryStdout&) = delete;

private:
    int target_;
};

std::string callFailure(const char* what, int64_t timeNs, int result) {
    char text[120];
    std::snprintf(text, sizeof(text), "%s call at %lld failed with result 0x%08x", what, static_cast<long long>(timeNs),
                  unsigned(result));
    return text;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// What the run takes from the tracker configuration once the text is chosen:
// whether the library estimates the time offset, which tracker and mapping it
// runs, and the offset the configuration starts from.
struct RunSettings {
    bool offsetEstimated = true;
    bool sliceMapTracker = false;
    bool mapping = false;
    float configuredDelta = 0.0f;
    bool deltaAbsent = true;
};

bool noteDelta(const KeyTable::Reading<RunSettings, KeyTable::NoTemporaries>& r) {
    r.cfg.deltaAbsent = r.result == AR::Common::ParseResult::NotFound;
    return true;
}

#define RUN_FIELD(member) AR_CONFIG_FIELD(RunSettings, KeyTable::NoTemporaries, member)

// Only the offset switch must be readable: the library says why it refuses the rest.
constexpr KeyTable::ConfigKey<RunSettings, KeyTable::NoTemporaries> kRunKeys[] = {
    KeyTable::keyOnly(1, "SFConfig.Autocal.estimateDelta", RUN_FIELD(offsetEstimated)),
    KeyTable::neverFails(KeyTable::keyOnly(2, "Tracker3_5.enabled", RUN_FIELD(sliceMapTracker))),
    KeyTable::neverFails(KeyTable::keyOnly(3, "SFConfig.SliceMapping.enabled", RUN_FIELD(mapping))),
    KeyTable::neverFails(
        KeyTable::keyOnly(4, "SFConfig.Stateinit.delta", RUN_FIELD(configuredDelta), nullptr, noteDelta)),
};
static_assert(KeyTable::inReadOrder(kRunKeys), "the keys stand in read order, numbered without gaps");

#undef RUN_FIELD

// Ctrl-C or SIGTERM stops the replay between two calls, so that the files end
// on whole lines and the summary covers what was fed. timeout(1) delivers its
// signal twice (to the process and to its group), so a third one, not the
// second, ends the process at once.
volatile std::sig_atomic_t gStopSignal = 0;
volatile std::sig_atomic_t gStopRepeats = 0;

void onStopSignal(int signal) {
    if (gStopSignal == 0) {
        gStopSignal = signal;
    } else if (++gStopRepeats >= 2) {
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }
}

void catchStopSignals() {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// A clock mistake in words, after the recording's mav0 folder: `seen` says
// how the view showed it, as the IMU's readings did that long before or after
// the stamps.
std::string clockMistakeText(const ClockMistake& clock, int64_t offsetNs,
                             const char* seen =
                                 "found again a quarter of a second later, the view turned as the "
                                 "gyroscope turned") {
    // A late stamp: the image was exposed before it.
    const bool late = clock.nearestMs < 0;
    char span[48], text[720];
    if (clock.nearestMs == clock.farthestMs)
        std::snprintf(span, sizeof(span), "%d", std::abs(clock.nearestMs));
    else
        std::snprintf(span, sizeof(span), "%d to %d", std::abs(clock.nearestMs), std::abs(clock.farthestMs));
    std::snprintf(text, sizeof(text),
                  "/cam0/data.csv: camera 0's frames look stamped %s ms %s against the IMU's clock%s: in %zu of %zu "
                  "patches %s that long %s the stamps (the trackers follow an offset only within "
                  "SFConfig.EKF.maxDelta of the one configured: stamp both streams on one clock, or give the offset "
                  "in a configuration's "
                  "SFConfig.Stateinit.delta)",
                  span, late ? "late" : "early", offsetNs != 0 ? ", beyond the offset configured" : "",
                  clock.votes.mistaken, clock.votes.mistaken + clock.votes.asGiven, seen, late ? "before" : "after");
    return text;
}

// A clock mistake the rig's travel from a still start tells, in words.
std::string travelClockText(const TravelClock& late, int64_t offsetNs) {
    ClockMistake off;
    off.found = true;
    off.bestMs = off.nearestMs = off.farthestMs = late.offsetMs;
    off.votes = late.votes;
    return clockMistakeText(off, offsetNs,
                            "tracked from the rig's still start, camera 0's view moved as the rig's travel by the "
                            "IMU's readings moved it");
}

// A gyroscope's scale mistake in words, after the recording's mav0 folder.
std::string scaleMistakeText(const ScaleMistake& scale, const std::string& span) {
    // Readings that turn the view too little are too small.
    const bool small = scale.best > 1.0;
    const auto factor = [](double s) { return s > 1.0 ? s : 1.0 / s; };
    char factors[48], text[640];
    if (scale.nearest == scale.farthest)
        std::snprintf(factors, sizeof(factors), "%.3g", factor(scale.best));
    else
        std::snprintf(factors, sizeof(factors), "%.3g to %.3g", factor(scale.nearest), factor(scale.farthest));
    std::snprintf(text, sizeof(text),
                  "/imu0/data.csv: the gyroscope's readings look %s times too %s: in %zu of %zu patches found again "
                  "%s later, camera 0's view turned as the readings %s that would turn it (were "
                  "they converted for another full-scale range than the gyroscope was set to? Or are the focal "
                  "lengths of cam0/sensor.yaml's intrinsics that many times too %s? Either turns the view alike)",
                  factors, small ? "small" : "large", scale.votes.mistaken, scale.votes.mistaken + scale.votes.asGiven,
                  span.c_str(), small ? "times" : "divided by", small ? "small" : "large");
    return text;
}

// Camera 1's lag in words, after the recording's mav0 folder.
std::string stereoLagText(const StereoLag& lag, const Sequence& sequence) {
    const bool late = lag.lagMs > 0.0;
    // A lag of about a frame's interval: camera 1's rows matched to the next
    // or the last frame's images.
    const size_t n = sequence.frames.size();
    const double interval =
        n > 1 ? 1e-6 * double(sequence.frames.back().timeNs - sequence.frames.front().timeNs) / double(n - 1) : 0.0;
    const bool aFrame = interval > 0.0 && std::fabs(std::fabs(lag.lagMs) - interval) < 0.25 * interval;
    char text[720];
    std::snprintf(text, sizeof(text),
                  "/cam1/data.csv: camera 1's images look exposed %.0f ms %s camera 0's of their frames%s: in %zu "
                  "patches of %zu frames found in both, camera 1's view lay moved across the pair's lines as the "
                  "gyroscope's turns move it that much %s (the trackers take a frame's two images as exposed together, "
                  "so every depth the pair measures comes out off: trigger the two cameras together, give each row of "
                  "cam1/data.csv its own frame's image, or replay camera 0 alone with --mono)",
                  std::fabs(lag.lagMs), late ? "after" : "before",
                  aFrame ? (late ? " (a frame's interval: are camera 1's rows matched to the next frame's images?)"
                                 : " (a frame's interval: are camera 1's rows matched to the last frame's images?)")
                         : "",
                  lag.patches, lag.frames, late ? "later" : "earlier");
    return text;
}

// `format` with the patches a check counted for its mistake and all it counted.
std::string votedText(const char* format, const PatchVotes& votes) {
    char text[400];
    std::snprintf(text, sizeof(text), format, votes.mistaken, votes.mistaken + votes.asGiven);
    return text;
}

bool isFlip(ViewMistake m) { return m == ViewMistake::Mirrored || m == ViewMistake::UpsideDown; }

const char* flipWords(ViewMistake m) {
    return m == ViewMistake::Mirrored ? "mirrored left to right" : "turned upside down";
}

// Camera c's geometry mistake that fits its view's turns best, in words after
// the recording's mav0 folder, and which it is; empty where none. A mistake
// that turns this rig's view alike is named with it.
std::string viewTurnMistakeText(const ViewTurns& turned, int c, ViewMistake& kind) {
    const ViewTurnFit fit = bestFitOf(turned);
    if (!fit.found) return "";
    kind = fit.best;
    const size_t fitting = fit.votes.mistaken, found = fit.votes.mistaken + fit.votes.asGiven;
    // A flip and an inverted T_BS alike: the one fitting more leads.
    const bool flipAlike = fit.alike && isFlip(fit.other) != isFlip(fit.best) &&
                           (fit.best == ViewMistake::Inverted || fit.other == ViewMistake::Inverted);
    char text[640];
    if (fit.best == ViewMistake::ImuInverted) {
        std::snprintf(text, sizeof(text),
                      "/imu0/sensor.yaml: T_BS looks written the other way round: in %zu of %zu patches found again a "
                      "quarter of a second later, camera %d's view turned as the gyroscope's turns would turn it "
                      "through the IMU's T_BS inverted (EuRoC's T_BS takes the IMU's points into the body's frame)",
                      fitting, found, c);
        return text;
    }
    if (!isFlip(fit.best)) {
        const bool relative = fit.best == ViewMistake::Relative;
        const std::string images = "camera " + std::to_string(c) + "'s images " + flipWords(fit.other);
        const std::string orFlip = flipAlike ? ", or " + images : "";
        const std::string orWith = flipAlike ? " or with " + images + ", which turn this rig's view alike" : "";
        std::snprintf(text, sizeof(text),
                      "/cam%d/sensor.yaml: T_BS looks %s%s: in %zu of %zu patches found again a quarter of a second "
                      "later, camera %d's view turned as the gyroscope's turns would turn it through %s%s (EuRoC's "
                      "T_BS takes the camera's points into the body's frame; %s)",
                      c, relative ? "given relative to camera 0" : "written the other way round", orFlip.c_str(),
                      fitting, found, c, relative ? "camera 0's T_BS followed by this one" : "this T_BS inverted",
                      orWith.c_str(),
                      relative ? "a calibration's camera-to-camera transform needs camera 0's composed with it"
                               : "or does the gyroscope read the other way round?");
        return text;
    }
    // Turns about the image's vertical move a patch alike under either flip:
    // both are named unless one fits twice as often.
    const bool both = fit.alike && isFlip(fit.other);
    std::snprintf(text, sizeof(text),
                  "/cam%d/data: camera %d's images look %s%s: in %zu of %zu patches found again a quarter of a "
                  "second later, the view turned as the gyroscope's turns would turn it with the images so stored%s "
                  "(a webcam's mirror mode; a camera mounted upside down needs a T_BS that says so)",
                  c, c, both ? "mirrored left to right or turned upside down" : flipWords(fit.best),
                  flipAlike ? ", or its T_BS written the other way round" : "", fitting, found,
                  flipAlike ? " or through its T_BS inverted, which turn this rig's view alike" : "");
    return text;
}

// A clock seconds apart from the IMU's, beyond the offsets clockOffsetsOf
// tries, where camera 0's view does not turn as the stamps give (fewer than
// three in five of its patches where the turns move them, `found` of
// viewTurnsOf): the offset the view's change proposes, confirmed by the
// view's turns within 60 ms of it.
ClockMistake wideClockMistake(const Sequence& sequence, int64_t offsetNs, const PatchVotes& found) {
    if (found.asGiven + found.mistaken < 20 || 5 * found.asGiven >= 3 * (found.asGiven + found.mistaken)) return {};
    const WideClock wide = wideClockOf(sequence, offsetNs);
    if (!wide.found) return {};
    std::vector<int> offsets;
    for (int ms = -60; ms <= 60; ms += 20) offsets.push_back(wide.offsetMs + ms);
    ClockMistake out = clockMistakeOf(clockOffsetsOf(sequence, offsetNs, offsets));
    // The step that fits best: the span is that of the search's steps.
    out.nearestMs = out.farthestMs = out.bestMs;
    return out;
}

// The IMU's axes nearest the columns of `axes`, with their signs: "(-y, -z, +x)".
std::string nearestAxes(const Matrix3& axes) {
    std::string out = "(";
    for (size_t column = 0; column < 3; ++column) {
        size_t k = 0;
        for (size_t i = 1; i < 3; ++i)
            if (std::fabs(axes.getItem(i, column)) > std::fabs(axes.getItem(k, column))) k = i;
        out += std::string(column ? ", " : "") + (axes.getItem(k, column) < 0.0 ? "-" : "+") + "xyz"[k];
    }
    return out + ")";
}

std::string axesMistakeText(const AxesMistake& axes, const std::string& span) {
    std::string fitting;
    for (size_t i = 0; i < axes.axes.size(); ++i)
        fitting += (i == 0 ? "" : i + 1 == axes.axes.size() ? " or " : ", ") + nearestAxes(axes.axes[i]);
    if (axes.axes.size() > 1) fitting += ", which turn this walk's view alike";
    char text[720];
    std::snprintf(text, sizeof(text),
                  "/cam0/sensor.yaml: T_BS's rotation looks a quarter or half turn off: in %zu of %zu patches found "
                  "again %s later, camera 0's view turned as the gyroscope's turns would turn it "
                  "with the camera's axes (right, down, forward) along the IMU's %s, where T_BS puts them along %s "
                  "(EuRoC's T_BS takes the camera's points into the body's frame: its rotation's columns are the "
                  "camera's axes%s)",
                  axes.votes.mistaken, axes.votes.mistaken + axes.votes.asGiven, span.c_str(), fitting.c_str(),
                  nearestAxes(axes.given).c_str(),
                  axes.imuIsBody ? "" : "; imu0/sensor.yaml's T_BS, the body not being the IMU, turns them too");
    return text;
}

std::string travelMistakeText(const TravelMistake& travel) {
    char text[720];
    std::snprintf(text, sizeof(text),
                  "/cam0/sensor.yaml: T_BS's rotation looks %s off about the vertical: in %zu of %zu patches found "
                  "again a quarter of a second later over the first seconds after the rig's still start, camera 0's "
                  "view moved beyond its turn as the rig's travel by the IMU's readings would move it with the "
                  "camera's axes (right, down, forward) along the IMU's %s, where T_BS puts them along %s (turns "
                  "about the vertical turn the view alike however the camera is turned about it, its travel does "
                  "not; EuRoC's T_BS takes the camera's points into the body's frame%s)",
                  travel.degrees == 180 ? "half a turn" : "a quarter turn", travel.votes.mistaken,
                  travel.votes.mistaken + travel.votes.asGiven, nearestAxes(travel.axes).c_str(),
                  nearestAxes(travel.given).c_str(),
                  travel.imuIsBody ? "" : "; imu0/sensor.yaml's T_BS, the body not being the IMU, turns them too");
    return text;
}

// What the recording's images show wrong against the gyroscope's turns and
// the cameras' T_BS, at the configured offset, after the recording's mav0
// folder; empty where nothing. Where both a clock's mistake and the first
// camera's geometry's fit, the clock's is named only where it fits that
// camera's view clearly better against the other (on a walk that repeats
// itself a flipped view fits a turn seconds later, and an offset's turns a
// flip). Before the stereo pair's sides: a flip puts camera 1's view on the
// other side too; and they before its lag, sought on the side they give.
// Last the rig's travel from a still start, which tells frames stamped off
// under a steady turn and a camera turned about the vertical that the turns
// do not.
std::string viewMistake(const Sequence& sequence, int64_t offsetNs) {
    const ClockMistake clock = clockMistakeOf(clockOffsetsOf(sequence, offsetNs));
    const ScaleMistake scale = scaleMistakeOf(gyroscopeScalesOf(sequence, offsetNs));
    const std::string span = pairSpanSeconds(sequence, offsetNs) > 0.25 ? "half a second" : "a quarter of a second";
    // Camera 0's axes a quarter turn off turn its view by other amounts as
    // well: a scale or an offset may fit some of it. The axes' mistake in
    // words where it fits more patches than `votes`, else empty.
    const auto axesBeyond = [&](const PatchVotes& votes) {
        const AxesMistake axes = axesMistakeOf(sequence, 0, offsetNs);
        return axes.found && axes.votes.mistaken > votes.mistaken ? axesMistakeText(axes, span) : std::string();
    };
    if (scale.found &&
        (!clock.found || scaleAgainstClock(sequence, offsetNs, scale.best, clock.bestMs).mistakeFits())) {
        const std::string axes = axesBeyond(scale.votes);
        return axes.empty() ? scaleMistakeText(scale, span) : axes;
    }
    // Seconds apart a few of the offsets tried may fit by chance.
    // Camera 0's view as stamped, for the wide clock's gate and the geometry.
    const ViewTurns turned0 = viewTurnsOf(sequence, 0, offsetNs);
    const ClockMistake wide = wideClockMistake(sequence, offsetNs, turned0.found);
    if (wide.found && (!clock.found || wide.votes.mistaken > clock.votes.mistaken))
        return clockMistakeText(wide, offsetNs);
    std::string geometry;
    int camera = 0;
    ViewMistake kind = ViewMistake::Inverted;
    for (; camera < sequence.numCameras; ++camera) {
        geometry = viewTurnMistakeText(camera == 0 ? turned0 : viewTurnsOf(sequence, camera, offsetNs), camera, kind);
        if (!geometry.empty()) break;
    }
    // The turns' span of offsets narrowed to the one the travel from a still
    // start names where it lies within it (a wobble 200 ms early had been named
    // 150 to 300 ms early).
    const auto turnsClockText = [&] {
        const TravelClock travel = travelClockOf(sequence, offsetNs);
        const int lo = std::min(clock.nearestMs, clock.farthestMs), hi = std::max(clock.nearestMs, clock.farthestMs);
        return travel.found && travel.offsetMs >= lo && travel.offsetMs <= hi ? travelClockText(travel, offsetNs)
                                                                              : clockMistakeText(clock, offsetNs);
    };
    if (clock.found && !geometry.empty()) {
        const PatchVotes against = clockAgainstGeometry(sequence, camera, offsetNs, clock.bestMs, kind);
        return against.mistakeFits() ? turnsClockText() : geometry;
    }
    if (clock.found) {
        const std::string axes = axesBeyond(clock.votes);
        return axes.empty() ? turnsClockText() : axes;
    }
    if (!geometry.empty()) {
        const AxesMistake turned = camera == 0 ? axesMistakeOf(sequence, 0, offsetNs) : AxesMistake();
        return turned.found && axesAgainstGeometry(sequence, 0, offsetNs, turned.axes.front(), kind).mistakeFits()
                   ? axesMistakeText(turned, span)
                   : geometry;
    }
    const std::string axes = axesBeyond(PatchVotes());
    if (!axes.empty()) return axes;
    if (sequence.numCameras == 2) {
        const PatchVotes same = sameImagesOf(sequence);
        if (same.mistakeFits())
            return votedText(
                "/cam1/data.csv: camera 1's images look like camera 0's: %zu of %zu textured patches of "
                "cam0's frames are the same in cam1's at the same place, where two cameras apart see the "
                "scene at other places (is cam1/ a copy of cam0/, or did the recorder write one camera's "
                "stream twice? Then replay camera 0 alone with --mono)",
                same);
        const StereoSides sides = stereoSidesOf(sequence);
        if (sides.mistakeFits())
            return votedText(
                ": the two cameras' images look swapped: in %zu of %zu patches of cam0's frames found in "
                "cam1's, the scene lies moved the other way from the way the cameras' T_BS move it (does "
                "cam0/ hold the other camera's images, or are both cameras' images mirrored or upside "
                "down?)",
                sides);
        const StereoLag lag = stereoLagOf(sequence, offsetNs);
        if (lag.fits()) return stereoLagText(lag, sequence);
    }
    // A clock off under a steady turn, which the view's turns leave untold;
    // before the axes' travel, which an offset throws off (500 ms late, a
    // camera turned a quarter round had been named on 7 of 42 recordings).
    const TravelClock late = travelClockOf(sequence, offsetNs);
    if (late.found) return travelClockText(late, offsetNs);
    const TravelMistake travel = travelMistakeOf(sequence, offsetNs);
    return travel.found ? travelMistakeText(travel) : "";
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
            std::fputs(kUsage, stdout);
            return EXIT_DONE;
        }
    }
    Options options;
    std::string problem;
    if (!parseOptions(argc, argv, options, problem)) {
        std::fprintf(stderr, "replay: %s\n%s", problem.c_str(), kUsage);
        return EXIT_USAGE;
    }
    // This process's own log (configuration reads, image loads) stays quiet;
    // every problem is reported by the one message below.
    AR::Common::Logger::getInstance().setLevel(AR::Common::Logger::LEVEL_OFF);

    // A configuration given is read first: it decides between mono and stereo.
    // Without one the recording decides which shipped configuration fits.
    const bool pick = options.config.empty();
    std::string trackerConfig;
    AR::Common::ConfigNode trackerTree;
    bool stereo = !options.mono;
    std::string configName = options.config;
    if (!pick) {
        // stderr and the README name the shipped configurations by their file
        // names alone: such a name that is no file here is the shipped one.
        std::error_code ec;
        const std::string shipped = std::string(REPLAY_CONFIG_DIR) + "/" + options.config;
        if (std::filesystem::path(options.config).parent_path().empty() &&
            !std::filesystem::exists(options.config, ec) && std::filesystem::is_regular_file(shipped, ec)) {
            options.config = shipped;
            std::fprintf(stderr, "replay: configuration %s: the shipped one (no such file in this folder)\n",
                         configName.c_str());
        }
        if (!readText(options.config, trackerConfig))
            return fail(EXIT_BAD_INPUT, options.config + ": " + fileProblem(options.config));
        if (!trackerTree.setFromXMLString(trackerConfig.c_str()))
            return fail(EXIT_BAD_INPUT, options.config + ": not a well-formed XML text");
        // Stereo unless the configuration says otherwise, as in the library.
        stereo = true;
        if (KeyTable::readOne(trackerTree, "SFConfig.Stereo.useStereoVIO", stereo) ==
            AR::Common::ParseResult::ParseError)
            return fail(EXIT_BAD_INPUT, options.config + ": SFConfig.Stereo.useStereoVIO is not true or false");
        if (options.mono && stereo)
            return fail(EXIT_USAGE, "--mono with " + options.config + ", which sets SFConfig.Stereo.useStereoVIO");
    }

    // A recording is the folder that holds mav0/; its mav0/ itself, as a
    // user may name it, is taken for it too.
    std::filesystem::path sequencePath = std::filesystem::absolute(options.sequence).lexically_normal();
    if (!sequencePath.has_filename()) sequencePath = sequencePath.parent_path();
    {
        std::error_code ec;
        if (sequencePath.filename() == "mav0" && !std::filesystem::is_directory(sequencePath / "mav0", ec) &&
            std::filesystem::is_directory(sequencePath / "imu0", ec))
            sequencePath = sequencePath.parent_path();
        if (!std::filesystem::is_directory(sequencePath, ec))
            return fail(EXIT_BAD_INPUT, options.sequence + ": no such folder");
    }
    const std::string sequenceDir = sequencePath.string();
    // A recording of camera 0 alone replays as one camera unless a
    // configuration given asks for two.
    if (pick && stereo) {
        std::error_code ec;
        if (std::filesystem::is_directory(sequenceDir + "/mav0/cam0", ec) &&
            !std::filesystem::exists(sequenceDir + "/mav0/cam1", ec)) {
            stereo = false;
            std::fprintf(stderr, "replay: the recording has no mav0/cam1: one camera, as with --mono\n");
        }
    }
    Sequence sequence;
    ReplayError error;
    if (!readSequence(sequenceDir, stereo ? 2 : 1, sequence, error)) return fail(EXIT_BAD_INPUT, error.text());
    auto resolution = [](const CameraCalibration& cam) {
        return std::to_string(cam.width) + " x " + std::to_string(cam.height);
    };
    // The tracker's image pyramid halves each image twice, and a level of odd
    // size cannot be halved: it would find no keypoints in other sizes, and
    // give no pose while taking every frame.
    if (options.module == kTrackerModule) {
        for (int c = 0; c < sequence.numCameras; ++c) {
            const CameraCalibration& cam = sequence.cameras[c];
            if (cam.width % 4 != 0 || cam.height % 4 != 0)
                return fail(EXIT_BAD_INPUT, sequence.mav0 + "/cam" + std::to_string(c) + "/sensor.yaml: resolution " +
                                                resolution(cam) +
                                                ": the tracker halves each image twice, so its width and height "
                                                "must be multiples of 4");
        }
    }
    // The driver takes a stereo pair as one image, the two side by side.
    if (options.driverRoad && sequence.numCameras == 2) {
        const CameraCalibration& a = sequence.cameras[0];
        const CameraCalibration& b = sequence.cameras[1];
        if (a.width != b.width || a.height != b.height)
            return fail(EXIT_BAD_INPUT, sequence.mav0 + "/cam1/sensor.yaml: resolution " + resolution(b) + ", cam0's " +
                                            resolution(a) +
                                            ": the driver takes the pair as one image, side by side, so both "
                                            "cameras must have one size");
    }
    // The prediction to a frame needs an IMU sample after the frame's time, and
    // the library refuses a frame fed before one: a latency given must reach
    // one interval (the default is stretched below).
    const int64_t imuInterval = sequence.imuIntervalNs();
    int64_t latencyNs = std::llround(options.latencyMs * 1e6);
    if (options.latencyGiven && latencyNs < imuInterval) {
        char text[160];
        std::snprintf(text, sizeof(text), "--latency-ms %g is below one IMU interval (%.3f ms)", options.latencyMs,
                      double(imuInterval) * 1e-6);
        return fail(EXIT_USAGE, text);
    }

    if (pick) {
        const bool calibrated = sequence.imu.calibrated();
        const std::string name =
            options.sliceMap ? std::string(stereo ? "tracker-slicemap" : "tracker-slicemap-mono")
                             : std::string(stereo ? "tracker-stereo" : "tracker-mono") + (calibrated ? "" : "-autocal");
        options.config = std::string(REPLAY_CONFIG_DIR) + "/" + name + ".xml";
        if (!readText(options.config, trackerConfig))
            return fail(EXIT_BAD_INPUT, options.config + ": " + fileProblem(options.config));
        if (!trackerTree.setFromXMLString(trackerConfig.c_str()))
            return fail(EXIT_BAD_INPUT, options.config + ": not a well-formed XML text");
        char note[400];
        configName = name + ".xml";
        std::snprintf(note, sizeof(note), options.sliceMap ? kSliceMapNote : (calibrated ? kCalibratedNote : kAutocalNote),
                      configName.c_str());
        std::fprintf(stderr, "replay: %s%s\n", note, options.sliceMap && !stereo ? kSliceMapMonoNote : "");
    }
    // The recording's IMU noise where it states it. A text without SFConfig
    // goes as it is: the library says why it refuses it.
    const ImuNoise noise = imuNoiseFor(sequence.imu, trackerTree, configName);
    std::string withNoise;
    if (withImuNoise(noise, trackerConfig, withNoise)) trackerConfig = withNoise;
    std::fprintf(stderr, "replay: %s\n", imuNoiseNote(noise).c_str());
    // The SLAM mapper's stereo keyframes take the right camera and the rig
    // from the tracker configuration only.
    std::string withStereo, stereoNote;
    if (withStereoKeyframeCalibration(sequence, trackerConfig, configName, withStereo, stereoNote))
        trackerConfig = withStereo;
    if (!stereoNote.empty()) std::fprintf(stderr, "replay: %s\n", stereoNote.c_str());
    // The library estimates the time offset unless the configuration says not
    // to, or picks the slice-map tracker: its one update, the IRLS pose, does
    // not observe the offset, which stays as configured.
    RunSettings settings;
    if (!KeyTable::read(trackerTree, kRunKeys, settings))
        return fail(EXIT_BAD_INPUT, options.config + ": SFConfig.Autocal.estimateDelta is not true or false");
    bool offsetEstimated = settings.offsetEstimated;
    if (settings.sliceMapTracker) offsetEstimated = false;
    // With mapping the summary reads the mapper's figures back from the log.
    const bool mapping = settings.mapping;
    // Unless the configuration names one, the filter starts from clocks in step.
    DeviceConfigOptions device;
    const float configuredDelta = settings.configuredDelta;
    // The default stretches to two intervals, as 10 ms is at 200 Hz: at 10 a
    // 100 Hz unit running a little slow (10.01 ms) was refused a latency nobody
    // gave, and one whose stamps jitter by a millisecond had a quarter of its
    // frames refused. An offset that puts each exposure after its stamp has
    // the filter propagate a frame to its stamp plus the offset: fed before
    // the IMU is there, the frame lost the motion in between (at 40 ms on a
    // fast-turning head, 37 restarts in 30 s), so the frame waits for it too.
    if (!options.latencyGiven) {
        const int64_t ahead = configuredDelta > 0.0f ? int64_t(std::llround(double(configuredDelta) * 1e9)) : 0;
        latencyNs = std::max(latencyNs, ahead + 2 * imuInterval);
    }
    // The recording's geometry and clocks as its images show them against
    // the gyroscope, at the configured offset.
    {
        const double offset = settings.deltaAbsent ? 0.0 : offsetOfFilterDelta(configuredDelta, imuInterval);
        const std::string mistake = viewMistake(sequence, std::llround(offset * 1e9));
        if (!mistake.empty()) return fail(EXIT_BAD_INPUT, sequence.mav0 + mistake);
    }
    device.setDelta = settings.deltaAbsent;
    device.delta = filterDeltaOf(0.0, imuInterval);
    // The driver hands a stereo pair over side by side.
    device.interleaved = options.driverRoad && stereo;
    const std::string deviceConfig = makeDeviceConfig(sequence, device);
    // The offset that stamps the poses: the library's estimate of its last
    // frame with a pose, or the configured one when it is not estimated (and
    // until such a frame).
    double delta = device.setDelta ? device.delta : double(configuredDelta);
    bool offsetFromLibrary = false;
    std::vector<uint8_t> poseStates(512, 0);

    std::error_code ec;
    std::filesystem::create_directories(options.output, ec);
    if (ec || chdir(options.output.c_str()) != 0)
        return fail(EXIT_BAD_INPUT, options.output + ": cannot use as the output folder");
    // An earlier run's files that this one may not write would pass for its
    // own: its summary where this run stops early, its IMU-rate trajectory
    // where this one takes the direct road.
    std::filesystem::remove("timings.txt", ec);
    if (!options.driverRoad) std::filesystem::remove("trajectory-imu.tum", ec);
    FILE* tum = std::fopen("trajectory.tum", "w");
    FILE* status = std::fopen("status.csv", "w");
    // Never destroyed: the library may write its last lines while the process ends.
    LibraryLog* const libraryLog = new LibraryLog;
    if (!tum || !status || !libraryLog->open("library.log", options.verbose)) {
        if (tum) std::fclose(tum);
        if (status) std::fclose(status);
        return fail(EXIT_BAD_INPUT, options.output + ": cannot write trajectory.tum, status.csv and library.log");
    }
    std::fprintf(tum, "# timestamp x y z qx qy qz qw\n");
    catchStopSignals();
    FILE* imuTum = options.driverRoad ? std::fopen("trajectory-imu.tum", "w") : nullptr;
    if (options.driverRoad && !imuTum)
        return fail(EXIT_BAD_INPUT, options.output + ": cannot write trajectory-imu.tum");
    if (imuTum) std::fprintf(imuTum, "# timestamp x y z qx qy qz qw\n");
    std::fprintf(status,
                 "timestamp_ns,successful,pose_quality,sensor_quality,camera_quality,error_bits,call_us,segment\n");

    // Never destroyed: the loaded module stays reachable to the end of the process.
    static LibraryRoad* const road = (options.driverRoad ? makeDriverRoad() : makeDirectRoad()).release();
    LibraryRoad& library = *road;
    if (!library.open(options.module, libraryDirFor(options.module), problem)) {
        std::fclose(tum);
        std::fclose(status);
        if (imuTum) std::fclose(imuTum);
        return fail(EXIT_LIBRARY, problem);
    }
    const LibraryStdout libraryStdout(options.verbose ? STDERR_FILENO : libraryLog->descriptor());
    int32_t ok = 0;
    int rc = library.init(trackerConfig, deviceConfig, ok);
    if (rc != 0 || ok != 1) {
        int32_t ignored = 0;
        library.deinit(ignored);
        std::fclose(tum);
        std::fclose(status);
        if (imuTum) std::fclose(imuTum);
        char text[200];
        if (rc != 0)
            std::snprintf(text, sizeof(text), "init call failed with result 0x%08x", unsigned(rc));
        else
            std::snprintf(text, sizeof(text), "the library refused init (successful %d; its log above says why)",
                          int(ok));
        return fail(EXIT_LIBRARY, text);
    }

    const int numCameras = sequence.numCameras;
    std::vector<uint8_t> pixels[2];
    // The whole recording's index and IMU samples were read before the first
    // call; the call times get their room now, written through, so that what
    // the replay holds stays the same while it plays (a reserved vector's pages
    // would come in one by one and look like the library's growth).
    CallTimes frameSeconds(sequence.frames.size()), imuSeconds(sequence.imuRows.size());
    velkor_pose pose{};
    size_t refusedFrames = 0, refusedImu = 0, poses = 0;
    TrackingBreaks breaks;
    const auto started = std::chrono::steady_clock::now();
    double lastProgress = 0.0;
    const double firstTime = double(std::min(sequence.imuRows.front().timeNs, sequence.frames.front().timeNs));
    const double lastTime = double(std::max(sequence.imuRows.back().timeNs, sequence.frames.back().timeNs));
    int exitCode = EXIT_DONE;
    std::string message;

    auto feedFrame = [&](const FrameRow& frame) {
        velkor_gray_image images[2] = {};
        for (int c = 0; c < numCameras; ++c) {
            if (!readFrameImage(sequence, frame, c, pixels[c], error)) {
                exitCode = EXIT_BAD_INPUT;
                message = error.text();
                return false;
            }
            const CameraCalibration& cam = sequence.cameras[c];
            images[c].width = uint32_t(cam.width);
            images[c].height = uint32_t(cam.height);
            images[c].timestamp = frame.timeNs;
            images[c].buf = pixels[c].data();
            images[c].bufLen = int32_t(pixels[c].size());
            images[c].stride = uint32_t(cam.width);
        }
        int32_t successful = 0;
        const auto t0 = std::chrono::steady_clock::now();
        const int result = library.frame(frame.timeNs, images, uint32_t(numCameras), successful, pose);
        const double seconds = secondsSince(t0);
        if (result != 0) {
            exitCode = EXIT_LIBRARY;
            message = callFailure("frame", frame.timeNs, result);
            return false;
        }
        frameSeconds.add(seconds);
        // Only a frame with a pose holds an estimate: before the filter starts
        // its state's offset is not the one it will start from.
        if (offsetEstimated && successful == 1 && pose.pose_quality > 0.0f &&
            readFilterDelta(library, poseStates, delta))
            offsetFromLibrary = true;
        // The pose is the body's at IMU time t + offset.
        const int64_t imuTime = frame.timeNs + std::llround(offsetOfFilterDelta(delta, imuInterval) * 1e9);
        const int segment =
            breaks.frame(successful == 1, pose.pose_quality, pose.error_bitmask.ERROR_MASK, imuTime, pose.translation);
        std::fprintf(status, "%lld,%d,%.6g,%.6g,%.6g,%u,%.1f,%d\n", static_cast<long long>(imuTime), int(successful),
                     pose.pose_quality, pose.sensor_quality, pose.camera_quality, unsigned(pose.error_bitmask.ERROR_MASK),
                     seconds * 1e6, segment);
        if (successful != 1) ++refusedFrames;
        if (successful == 1 && pose.pose_quality > 0.0f) {
            writeTumLine(tum, imuTime, pose, sequence.imu.T_BS);
            ++poses;
        }
        const double now = secondsSince(started);
        if (now - lastProgress >= 2.0) {
            lastProgress = now;
            std::fprintf(stderr, "replay: frame %zu of %zu, %.1f s of %.1f s\n", frameSeconds.size(),
                         sequence.frames.size(), (double(frame.timeNs) - firstTime) * 1e-9,
                         (lastTime - firstTime) * 1e-9);
        }
        return true;
    };

    // A frame needs IMU samples before it as well: one stamped at or before the
    // first sample cannot be predicted to and is not fed.
    size_t nextFrame = 0;
    while (nextFrame < sequence.frames.size() && sequence.frames[nextFrame].timeNs <= sequence.imuRows.front().timeNs)
        ++nextFrame;
    const size_t framesBeforeImu = nextFrame;
    bool running = true;
    const auto go = [&running]() { return running && gStopSignal == 0; };
    for (size_t i = 0; go() && i < sequence.imuRows.size(); ++i) {
        const ImuRow& row = sequence.imuRows[i];
        while (go() && nextFrame < sequence.frames.size() && sequence.frames[nextFrame].timeNs + latencyNs < row.timeNs)
            running = feedFrame(sequence.frames[nextFrame++]);
        if (!go()) break;
        // Covariances stay 0: the tracker fills them.
        velkor_sensor_data pair[2] = {};
        pair[0].timestamp = pair[1].timestamp = row.timeNs;
        pair[0].type = 1;
        pair[1].type = 0;
        for (int a = 0; a < 3; ++a) {
            pair[0].data[a] = row.gyroscope[a];
            pair[1].data[a] = row.accelerometer[a];
        }
        int32_t successful = 0;
        const auto t0 = std::chrono::steady_clock::now();
        const int result = library.imu(pair, successful, pose);
        imuSeconds.add(secondsSince(t0));
        if (result != 0) {
            exitCode = EXIT_LIBRARY;
            message = callFailure("IMU", row.timeNs, result);
            running = false;
        }
        if (successful != 1) ++refusedImu;
        // While lost the ring carries the filter on the IMU alone, at quality 0.
        if (imuTum && successful == 1 && pose.pose_quality > 0.0f)
            writeTumLine(imuTum, row.timeNs, pose, sequence.imu.T_BS);
    }
    while (go() && nextFrame < sequence.frames.size()) running = feedFrame(sequence.frames[nextFrame++]);

    int32_t deinitOk = 0;
    rc = library.deinit(deinitOk);
    if (running && (rc != 0 || deinitOk != 1)) {
        exitCode = EXIT_LIBRARY;
        message = "deinit failed";
    }
    const bool written = std::fclose(tum) == 0 && (!imuTum || std::fclose(imuTum) == 0);
    if (std::fclose(status) != 0 || !written) {
        if (exitCode == EXIT_DONE) {
            exitCode = EXIT_BAD_INPUT;
            message = options.output + ": cannot write trajectory.tum and status.csv";
        }
    }
    if (exitCode != EXIT_DONE) return fail(ExitCode(exitCode), message);

    char summary[320];
    std::snprintf(summary, sizeof(summary),
                  "%zu frames (%s), %zu IMU pairs; not successful: %zu frames, %zu IMU pairs; %zu poses in "
                  "trajectory.tum\n",
                  frameSeconds.size(), numCameras == 2 ? "stereo" : "mono", imuSeconds.size(), refusedFrames,
                  refusedImu, poses);
    // Frames left out, each kind a clause before the line's end.
    const auto notFed = [&summary](size_t count, const char* what) {
        if (count == 0) return;
        const size_t used = std::strlen(summary);
        std::snprintf(summary + used - 1, sizeof(summary) - used + 1, "; %zu %s not fed\n", count, what);
    };
    notFed(framesBeforeImu, "frames before the first IMU sample");
    notFed(sequence.cam0FramesWithoutCam1, "cam0 frames without their cam1 frame");
    char carried[80] = "";
    if (breaks.carriedOn() > 0)
        std::snprintf(carried, sizeof(carried), ", %zu carried on from the pose before", breaks.carriedOn());
    char lost[240];
    std::snprintf(lost, sizeof(lost),
                  "tracking lost and back %zu times: %zu relocalisations, %zu restarts%s (segments 0 to %d in "
                  "status.csv)\n",
                  breaks.relocalisations() + breaks.restarts() + breaks.carriedOn(), breaks.relocalisations(),
                  breaks.restarts(), carried, breaks.segment());
    std::string timings = std::string(summary) + lost + timingLine("frame calls", frameSeconds.values(), 1e3, "ms") +
                          timingLine("IMU calls", imuSeconds.values(), 1e6, "us");
    // Estimated: the library's last estimate, when it gave one.
    if (offsetFromLibrary || !offsetEstimated) {
        char line[160];
        std::snprintf(line, sizeof(line),
                      "time offset  %.3f ms, %s (the image stamped t was exposed at IMU time t + offset)\n",
                      offsetOfFilterDelta(delta, imuInterval) * 1e3, offsetEstimated ? "estimated" : "configured");
        timings += line;
    }
    MapperFigures figures;
    if (mapping && readMapperFigures("library.log", figures)) timings += mapperSummaryLine(figures);
    const int stopSignal = gStopSignal;
    if (stopSignal != 0)
        std::fprintf(stderr, "replay: stopped by %s after %zu of %zu frames; the files hold those frames\n",
                     stopSignal == SIGINT ? "Ctrl-C" : "SIGTERM", frameSeconds.size(), sequence.frames.size());
    std::fputs(timings.c_str(), stdout);
    FILE* file = std::fopen("timings.txt", "w");
    if (!file || std::fputs(timings.c_str(), file) < 0 || std::fclose(file) != 0)
        return fail(EXIT_BAD_INPUT, options.output + ": cannot write timings.txt");
    return stopSignal != 0 ? 128 + stopSignal : EXIT_DONE;
}
