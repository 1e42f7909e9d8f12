#include "Sequence.h"

#include "GravityTurns.h"
#include "SensorYaml.h"

#include "AR/CV/Image/Image.h"
#include "ImageFiles/GreyImage.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <utility>

namespace Replay {

namespace {

const char* const kImuHeader =
    "#timestamp [ns],w_RS_S_x [rad s^-1],w_RS_S_y [rad s^-1],w_RS_S_z [rad s^-1],a_RS_S_x [m s^-2],"
    "a_RS_S_y [m s^-2],a_RS_S_z [m s^-2]";
const char* const kCameraHeader = "#timestamp [ns],filename";

std::string trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return std::string();
    const size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

// The comma-separated fields of a line, each trimmed; a field in double
// quotes (as spreadsheets and Python's csv module may write a file name) is
// taken without them, a doubled quote inside it as one and a comma inside it
// as part of it. False for a quote left open or text after a closing one.
bool split(const std::string& line, std::vector<std::string>& fields) {
    fields.clear();
    size_t at = 0;
    while (true) {
        std::string field;
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
        if (at < line.size() && line[at] == '"') {
            for (++at;; ++at) {
                if (at == line.size()) return false;
                if (line[at] != '"') {
                    field.push_back(line[at]);
                } else if (at + 1 < line.size() && line[at + 1] == '"') {
                    field.push_back('"');
                    ++at;
                } else {
                    break;
                }
            }
            ++at;
            while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r')) ++at;
            if (at < line.size() && line[at] != ',') return false;
        } else {
            const size_t comma = line.find(',', at);
            field = trim(line.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
            at = comma == std::string::npos ? line.size() : comma;
        }
        fields.push_back(field);
        if (at >= line.size()) return true;
        ++at;
    }
}

// Nanoseconds on the recording's clock, which may start at 0.
bool parseTime(const std::string& field, int64_t& out) {
    if (field.empty() || field.size() > 19 || field.find_first_not_of("0123456789") != std::string::npos) return false;
    errno = 0;
    const long long v = std::strtoll(field.c_str(), nullptr, 10);
    if (errno == ERANGE) return false;
    out = v;
    return true;
}

// A stamp in seconds with up to nine decimals ("1403636579.763555584", as a
// recorder in seconds writes it) as the nanoseconds it stands for; false for
// any other text.
bool secondsAsNanoseconds(const std::string& field, std::string& out) {
    const size_t point = field.find('.');
    if (point == std::string::npos || point == 0 || point + 1 == field.size() || field.size() - point - 1 > 9 ||
        field.find_first_not_of("0123456789", point + 1) != std::string::npos ||
        field.find_first_not_of("0123456789") != point)
        return false;
    std::string ns =
        field.substr(0, point) + field.substr(point + 1) + std::string(9 - (field.size() - point - 1), '0');
    ns.erase(0, std::min(ns.find_first_not_of('0'), ns.size() - 1));
    int64_t t = 0;
    if (!parseTime(ns, t)) return false;
    out = ns;
    return true;
}

// A row of these files is under 100 characters; a longer line is not a row.
const size_t kMaxLineLength = 4096;

// One line without its newline, of at most kMaxLineLength characters: false at
// the end of the file, or with tooLong set when the line goes on beyond the bound.
bool readLine(std::istream& in, std::string& line, bool& tooLong) {
    line.clear();
    tooLong = false;
    std::streambuf* buffer = in.rdbuf();
    for (;;) {
        const int c = buffer->sbumpc();
        if (c == std::char_traits<char>::eof()) return !line.empty();
        if (c == '\n') return true;
        if (line.size() == kMaxLineLength) {
            tooLong = true;
            return false;
        }
        line.push_back(char(c));
    }
}

// Reads a CSV file of EuRoC's kind: a header line starting with "#timestamp"
// with `columns` columns, then rows of as many fields whose first is a time
// stamp that increases from row to row. Blank lines and a leading byte-order
// mark are skipped.
class CsvReader {
public:
    CsvReader(const std::string& path, size_t columns, const char* header)
        : path_(path), columns_(columns), header_(header) {}

    // Calls row(fields, line) for each row; false with the error.
    template <class F>
    bool read(ReplayError& error, F&& row) {
        if (!isRegularFile(path_)) return error.set(path_, 0, fileProblem(path_));
        std::ifstream in(path_);
        if (!in) return error.set(path_, 0, fileProblem(path_));
        std::string raw;
        int line = 0;
        bool sawHeader = false;
        // Below any stamp, so that the first row's stamp may be 0.
        int64_t previous = -1;
        bool tooLong = false;
        while (readLine(in, raw, tooLong)) {
            ++line;
            // Editors on Windows save CSV text with a UTF-8 byte-order mark.
            if (line == 1 && raw.compare(0, 3, "\xEF\xBB\xBF") == 0) raw.erase(0, 3);
            const std::string text = trim(raw);
            if (text.empty()) continue;
            std::vector<std::string> fields;
            if (!split(text, fields))
                return error.set(path_, line, "a quoted field is not closed before its comma or the line's end");
            if (!sawHeader) {
                if (fields[0].compare(0, 10, "#timestamp") != 0 || fields.size() != columns_)
                    return error.set(path_, line, std::string("bad header, expected \"") + header_ + "\"");
                sawHeader = true;
                continue;
            }
            if (fields.size() != columns_)
                return error.set(path_, line, std::to_string(fields.size()) + " columns, expected " +
                                                  std::to_string(columns_));
            int64_t t = 0;
            if (!parseTime(fields[0], t)) {
                std::string ns;
                const std::string seconds =
                    secondsAsNanoseconds(fields[0], ns)
                        ? ": stamps are whole nanoseconds (in seconds, as it reads, it is " + ns + ")"
                        : "";
                return error.set(path_, line,
                                 "time stamp \"" + fields[0] + "\" is not a non-negative integer" + seconds);
            }
            if (t <= previous)
                return error.set(path_, line, "time stamp " + fields[0] + " does not increase (previous " +
                                                  std::to_string(previous) + ")");
            previous = t;
            if (!row(fields, t, line, error)) return false;
        }
        if (tooLong)
            return error.set(path_, line + 1, "line longer than " + std::to_string(kMaxLineLength) + " characters");
        if (!sawHeader) return error.set(path_, line, std::string("bad header, expected \"") + header_ + "\"");
        return true;
    }

    const std::string& path() const { return path_; }

private:
    std::string path_;
    size_t columns_;
    const char* header_;
};

bool plainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos;
}

bool readTransform(const SensorYaml& yaml, RigidTransform& out, ReplayError& error) {
    return yaml.transform("T_BS", out.R, out.t, error);
}

}  // namespace

bool readImuCsv(const std::string& path, std::vector<ImuRow>& rows, ReplayError& error) {
    rows.clear();
    CsvReader csv(path, 7, kImuHeader);
    return csv.read(error, [&](const std::vector<std::string>& fields, int64_t t, int line, ReplayError& e) {
        ImuRow row;
        row.timeNs = t;
        for (size_t i = 1; i < 7; ++i) {
            double v = 0.0;
            if (!parseNumber(fields[i], v))
                return e.set(path, line, "column " + std::to_string(i + 1) + " is not a number: \"" + fields[i] + "\"");
            // The library takes floats: a value beyond their range would reach it as inf.
            const float f = float(v);
            if (!std::isfinite(f))
                return e.set(path, line,
                             "column " + std::to_string(i + 1) + " is beyond the float range: \"" + fields[i] + "\"");
            (i < 4 ? row.gyroscope[i - 1] : row.accelerometer[i - 4]) = f;
        }
        rows.push_back(row);
        return true;
    });
}

bool readCameraCsv(const std::string& path, std::vector<CameraRow>& rows, ReplayError& error) {
    rows.clear();
    CsvReader csv(path, 2, kCameraHeader);
    return csv.read(error, [&](const std::vector<std::string>& fields, int64_t t, int line, ReplayError& e) {
        if (!plainName(fields[1])) return e.set(path, line, "file name \"" + fields[1] + "\" is not a plain name");
        rows.push_back(CameraRow{t, fields[1], line});
        return true;
    });
}

namespace {

// A k2 that a float holds as non-zero and that no point feels: within twice
// the focal length of the centre k2 r^4 moves it by under 1e-25 pixels.
const double kNegligibleK2 = 1e-30;

}  // namespace

bool readCameraYaml(const std::string& path, CameraCalibration& out, ReplayError& error) {
    SensorYaml yaml;
    if (!yaml.read(path, error) || !readTransform(yaml, out.T_BS, error)) return false;
    std::vector<double> v;
    if (!yaml.numbers("resolution", 2, v, error)) return false;
    if (v[0] < 1 || v[1] < 1 || v[0] > 16384 || v[1] > 16384 || v[0] != double(int(v[0])) ||
        v[1] != double(int(v[1])))
        return error.set(path, 0, "\"resolution\" must be two whole numbers from 1 to 16384");
    out.width = int(v[0]);
    out.height = int(v[1]);
    std::string model;
    if (!yaml.text("camera_model", model, error)) return false;
    if (model != "pinhole") return error.set(path, 0, "camera_model \"" + model + "\" is not supported (pinhole)");
    if (!yaml.numbers("intrinsics", 4, v, error)) return false;
    out.fu = v[0];
    out.fv = v[1];
    out.cu = v[2];
    out.cv = v[3];
    if (!(out.fu > 0.0 && out.fv > 0.0)) return error.set(path, 0, "\"intrinsics\" must have positive focal lengths");
    // cu and cv written the other way round put a centred principal point of
    // an image wider than high the difference of the two off each way (80
    // pixels at 640 x 480, where every pose was 0.5 m off at full quality):
    // a point well off the centre that swapped would lie on it is refused.
    const auto nearCentre = [](double c, int size, double share) {
        return std::fabs(c - 0.5 * size) <= std::max(1.0, share * size);
    };
    if (!(nearCentre(out.cu, out.width, 0.05) && nearCentre(out.cv, out.height, 0.05)) &&
        nearCentre(out.cv, out.width, 0.02) && nearCentre(out.cu, out.height, 0.02)) {
        char text[240];
        std::snprintf(text, sizeof(text),
                      "\"intrinsics\" put the principal point at (%g, %g), the centre of the %d x %d image with "
                      "its coordinates swapped: are cu and cv written the other way round? (the order is fu, fv, "
                      "cu, cv)",
                      out.cu, out.cv, out.width, out.height);
        return error.set(path, 0, text);
    }
    // A lens's axis meets its sensor within a few per cent of the centre.
    // Intrinsics calibrated at twice or half the resolution put it at the
    // image's corner or half way to it, and every pose is then wrong at full
    // quality: a principal point more than a fifth of the image off is refused.
    if (!(std::fabs(out.cu - 0.5 * out.width) <= 0.2 * out.width &&
          std::fabs(out.cv - 0.5 * out.height) <= 0.2 * out.height)) {
        char text[240];
        std::snprintf(text, sizeof(text),
                      "\"intrinsics\" put the principal point at (%g, %g), more than a fifth of the %d x %d image "
                      "from its centre: are they for another resolution?",
                      out.cu, out.cv, out.width, out.height);
        return error.set(path, 0, text);
    }
    std::string distortion;
    if (!yaml.text("distortion_model", distortion, error)) return false;
    if (!yaml.numbers("distortion_coefficients", 4, v, error)) return false;
    for (size_t i = 0; i < 4; ++i) out.coefficients[i] = v[i];
    if (distortion == "equidistant") {
        out.equidistant = true;
    } else if (distortion == "radial-tangential") {
        out.equidistant = false;
        // The tracker's camera picks its model from the non-zero coefficients:
        // without k2 it reads k1 as a field-of-view angle and drops p1 p2, so
        // such a lens gets a k2 that moves no point.
        if (v[1] == 0.0 && (v[0] != 0.0 || v[2] != 0.0 || v[3] != 0.0)) out.coefficients[1] = kNegligibleK2;
    } else {
        return error.set(path, 0,
                         "distortion_model \"" + distortion + "\" is not supported (radial-tangential, equidistant)");
    }
    return true;
}

namespace {

// The middle element of a non-empty set (the upper one of an even count).
template <typename T>
T median(std::vector<T> values) {
    std::nth_element(values.begin(), values.begin() + ptrdiff_t(values.size() / 2), values.end());
    return values[values.size() / 2];
}

// An optional number key of imu0/sensor.yaml: above 0, or 0 and above.
bool readOptionalFigure(const SensorYaml& yaml, const std::string& path, const char* key, bool zeroAllowed,
                        bool& has, double& value, ReplayError& error) {
    has = yaml.has(key);
    if (!has) return true;
    std::vector<double> v;
    if (!yaml.numbers(key, 1, v, error)) return false;
    if (!(v[0] > 0.0 || (zeroAllowed && v[0] == 0.0)))
        return error.set(path, 0,
                         std::string("\"") + key + "\" must be a number " + (zeroAllowed ? "of 0 or more" : "above 0"));
    value = v[0];
    return true;
}

}  // namespace

bool readImuYaml(const std::string& path, ImuCalibration& out, ReplayError& error) {
    SensorYaml yaml;
    if (!yaml.read(path, error) || !readTransform(yaml, out.T_BS, error)) return false;
    if (!readOptionalFigure(yaml, path, "rate_hz", false, out.hasRate, out.rateHz, error) ||
        !readOptionalFigure(yaml, path, "gyroscope_noise_density", false, out.hasGyroscopeNoiseDensity,
                            out.gyroscopeNoiseDensity, error) ||
        !readOptionalFigure(yaml, path, "accelerometer_noise_density", false, out.hasAccelerometerNoiseDensity,
                            out.accelerometerNoiseDensity, error) ||
        !readOptionalFigure(yaml, path, "gyroscope_random_walk", true, out.hasGyroscopeRandomWalk,
                            out.gyroscopeRandomWalk, error) ||
        !readOptionalFigure(yaml, path, "accelerometer_random_walk", true, out.hasAccelerometerRandomWalk,
                            out.accelerometerRandomWalk, error))
        return false;
    std::vector<double> v;
    out.hasGyroscopeBias = yaml.has("gyroscope_bias");
    if (out.hasGyroscopeBias) {
        if (!yaml.numbers("gyroscope_bias", 3, v, error)) return false;
        for (size_t i = 0; i < 3; ++i) out.gyroscopeBias[i] = v[i];
    }
    out.hasAccelerometerBias = yaml.has("accelerometer_bias");
    if (out.hasAccelerometerBias) {
        if (!yaml.numbers("accelerometer_bias", 3, v, error)) return false;
        for (size_t i = 0; i < 3; ++i) out.accelerometerBias[i] = v[i];
    }
    return true;
}

namespace {

// How far apart two sensors' origins lie, metres.
double distance(const RigidTransform& a, const RigidTransform& b) {
    double d2 = 0.0;
    for (int i = 0; i < 3; ++i) d2 += (a.t[i] - b.t[i]) * (a.t[i] - b.t[i]);
    return std::sqrt(d2);
}

// Metres from the IMU beyond which a camera's T_BS is not in metres.
const double kFarthestCamera = 2.0;

// How many times both the readings' white noise and a good accelerometer's
// density (m/s^2/sqrt(Hz), 100 ug/sqrt(Hz)) a stated density may be.
const double kNoisiestFactor = 25.0;
const double kQuietAccelerometerDensity = 1e-3;

// The median interval between consecutive rows' time stamps (0 with fewer than two).
template <typename Row>
int64_t medianIntervalNs(const std::vector<Row>& rows) {
    if (rows.size() < 2) return 0;
    std::vector<int64_t> intervals;
    intervals.reserve(rows.size() - 1);
    for (size_t i = 1; i < rows.size(); ++i) intervals.push_back(rows[i].timeNs - rows[i - 1].timeNs);
    return median(std::move(intervals));
}

// The median length of one of the rows' three-axis readings.
double medianMagnitude(const std::vector<ImuRow>& rows, float (ImuRow::*reading)[3]) {
    std::vector<double> magnitudes;
    magnitudes.reserve(rows.size());
    for (const ImuRow& r : rows) {
        const float* v = r.*reading;
        magnitudes.push_back(std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]));
    }
    return median(std::move(magnitudes));
}

}  // namespace

int64_t Sequence::imuIntervalNs() const { return medianIntervalNs(imuRows); }

double quietestReadingNoise(const std::vector<ImuRow>& rows, float (ImuRow::*reading)[3], int64_t intervalNs) {
    if (intervalNs <= 0) return 0.0;
    const size_t n = std::max<size_t>(8, size_t(std::llround(0.25e9 / double(intervalNs))));
    std::vector<double> noise;
    noise.reserve(rows.size() / n);
    // Sample indices centred on the quarter, so that the quadratic's normal
    // equations split into the odd term and the two even ones.
    double s2 = 0.0, s4 = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double x = double(i) - 0.5 * double(n - 1);
        s2 += x * x;
        s4 += x * x * x * x;
    }
    const double det = double(n) * s4 - s2 * s2;
    for (size_t start = 0; start + n <= rows.size(); start += n) {
        double squares = 0.0;
        for (int axis = 0; axis < 3; ++axis) {
            // About the quarter's first reading, which keeps gravity's 9.8 out of the sums.
            const double origin = (rows[start].*reading)[axis];
            double sy = 0.0, sxy = 0.0, sxxy = 0.0, syy = 0.0;
            for (size_t i = 0; i < n; ++i) {
                const double x = double(i) - 0.5 * double(n - 1), y = (rows[start + i].*reading)[axis] - origin;
                sy += y;
                sxy += x * y;
                sxxy += x * x * y;
                syy += y * y;
            }
            const double a = (s4 * sy - s2 * sxxy) / det, c = (double(n) * sxxy - s2 * sy) / det, b = sxy / s2;
            squares += std::max(0.0, syy - a * sy - b * sxy - c * sxxy);
        }
        noise.push_back(std::sqrt(squares / (3.0 * double(n - 3))));
    }
    if (noise.size() < 10) return 0.0;
    std::nth_element(noise.begin(), noise.begin() + ptrdiff_t(noise.size() / 10), noise.end());
    return noise[noise.size() / 10];
}

bool readSequence(const std::string& sequenceDir, int numCameras, Sequence& out, ReplayError& error) {
    out = Sequence();
    out.mav0 = sequenceDir + "/mav0";
    out.numCameras = numCameras;
    if (!readImuYaml(out.mav0 + "/imu0/sensor.yaml", out.imu, error)) return false;
    if (!readImuCsv(out.mav0 + "/imu0/data.csv", out.imuRows, error)) return false;
    if (out.imuRows.empty()) return error.set(out.mav0 + "/imu0/data.csv", 0, "no samples");
    // Gravity alone reads 9.8 m/s^2, and a head's own accelerations are far
    // smaller most of the time: a median magnitude far from it is a file in
    // other units (g), which the tracker would take for a fall or a launch,
    // or readings converted for another full-scale range, a power of two off
    // (at half the readings the default tracker was 172 to 315 mm off, most
    // poses at full quality more than 10 cm off). 0.7 to 1.4 g leaves a bias
    // of 2 m/s^2 and a vehicle's accelerations room. Gravity in the
    // gyroscope's columns may be a file that gives the accelerometer first:
    // the message says so.
    const double middle = medianMagnitude(out.imuRows, &ImuRow::accelerometer);
    const double turning = medianMagnitude(out.imuRows, &ImuRow::gyroscope);
    char text[400];
    if (!(middle >= 6.9 && middle <= 13.7)) {
        const int n =
            std::snprintf(text, sizeof(text),
                          "the accelerometer's median magnitude is %.3g m/s^2, where gravity alone gives 9.8: "
                          "its readings must be in m/s^2, converted for the full-scale range the accelerometer "
                          "was set to",
                          middle);
        if (n > 0 && size_t(n) < sizeof(text) && turning >= 8.8 && turning <= 10.8)
            std::snprintf(text + n, sizeof(text) - size_t(n),
                          " (the gyroscope's is %.3g, gravity's: if its columns hold the accelerometer's readings, "
                          "EuRoC's order is the gyroscope's three, then the accelerometer's)",
                          turning);
        return error.set(out.mav0 + "/imu0/data.csv", 0, text);
    }
    // A head turns at a few radians a second at the most and mostly far
    // slower: a median above 10 is a file in degrees a second, which the
    // trackers take for turns 57 times too fast and restart at every frame.
    if (!(turning <= 10.0)) {
        std::snprintf(text, sizeof(text),
                      "the gyroscope's median magnitude is %.3g rad/s, where a head turns at a few rad/s at the most: "
                      "its readings must be in rad/s",
                      turning);
        return error.set(out.mav0 + "/imu0/data.csv", 0, text);
    }
    const GravityTurns turns = gravityTurns(out.imuRows);
    if (turns.backwards()) {
        std::snprintf(
            text, sizeof(text),
            "the gyroscope's turns turn gravity in the accelerometer's readings the other way round "
            "(agreement %.2f, from -1 to 1, over %zu spans of a second, their tilt %.1f degrees in the root mean "
            "square): a gyroscope that reads the other way round, or axes that are not a right-handed frame",
            turns.agreement, turns.spans, turns.tiltDegrees);
        return error.set(out.mav0 + "/imu0/data.csv", 0, text);
    }
    // Stamps in microseconds or milliseconds put a 200 Hz IMU at 200 kHz or
    // more, and the library refuses every sample: no pose at all. 10 Hz to
    // 10 kHz pass, a tenth of the slowest rate tracked to ten times the fastest.
    const int64_t interval = out.imuIntervalNs();
    if (interval != 0 && !(interval >= 100000 && interval <= 100000000))
        return error.set(out.mav0 + "/imu0/data.csv", 0,
                         "the IMU's samples lie " + std::to_string(interval) +
                             " ns apart (the median), outside 0.1 to 100 ms: its time stamps must be in nanoseconds");
    // An accelerometer noise density in other units (a datasheet's
    // mg/sqrt(Hz) reads 100 times too noisy) makes the tracker weigh the
    // accelerometer too little, and its scale drifts at full quality. Refused
    // where it states 25 times the white noise the readings hold at the most,
    // and 25 times a good accelerometer's (noise-free simulated readings hold
    // none); more weight on the noise than that is a choice that tracks.
    if (out.imu.hasAccelerometerNoiseDensity && interval > 0) {
        const double perReading = out.imu.accelerometerNoiseDensity * std::sqrt(1e9 / double(interval));
        const double quietest = quietestReadingNoise(out.imuRows, &ImuRow::accelerometer, interval);
        if (quietest > 0.0 && out.imu.accelerometerNoiseDensity > kNoisiestFactor * kQuietAccelerometerDensity &&
            perReading > kNoisiestFactor * quietest) {
            std::snprintf(text, sizeof(text),
                          "accelerometer_noise_density %.3g m/s^2/sqrt(Hz) gives each reading %.3g m/s^2 of white "
                          "noise, %.0f times what the readings vary by where they are quietest (%.3g m/s^2): it must "
                          "be in m/s^2/sqrt(Hz) (a figure in mg/sqrt(Hz) reads about 100 times too noisy)",
                          out.imu.accelerometerNoiseDensity, perReading, perReading / quietest, quietest);
            return error.set(out.mav0 + "/imu0/sensor.yaml", 0, text);
        }
    }
    std::vector<CameraRow> rows[2];
    for (int c = 0; c < numCameras; ++c) {
        const std::string dir = out.mav0 + "/cam" + std::to_string(c);
        out.cameras[c].name = "cam" + std::to_string(c);
        if (!readCameraYaml(dir + "/sensor.yaml", out.cameras[c], error)) return false;
        // A head's cameras sit centimetres from its IMU, a vehicle's a metre or
        // two: a T_BS in millimetres puts them tens of metres away, and the
        // trackers restart again and again with poses metres off at full quality.
        const double apart = distance(out.imu.T_BS, out.cameras[c].T_BS);
        if (!(apart <= kFarthestCamera)) {
            std::snprintf(
                text, sizeof(text),
                "T_BS puts the camera %.3g m from the IMU (by imu0's T_BS): its translation must be in metres", apart);
            return error.set(dir + "/sensor.yaml", 0, text);
        }
        if (!readCameraCsv(dir + "/data.csv", rows[c], error)) return false;
    }
    if (rows[0].empty()) return error.set(out.csvOf(0), 0, "no frames");
    std::map<int64_t, const CameraRow*> partners;
    for (const CameraRow& r : rows[1]) partners[r.timeNs] = &r;
    // A cam1 frame within half a frame interval of a cam0 frame but not at its
    // stamp is a pair stamped apart, which is refused; a cam0 frame with no
    // cam1 frame that near is one camera 1 dropped, and is not fed (as a cam1
    // frame without its cam0 frame is not) unless no pair is left at all.
    const int64_t halfInterval = medianIntervalNs(rows[0]) / 2;
    std::string firstDropped;
    int firstDroppedLine = 0;
    for (const CameraRow& r : rows[0]) {
        FrameRow frame;
        frame.timeNs = r.timeNs;
        frame.image[0] = r.file;
        frame.line[0] = r.line;
        frame.line[1] = 0;
        if (numCameras == 2) {
            const auto it = partners.find(r.timeNs);
            if (it == partners.end()) {
                // Cameras stamped apart by their drivers miss by a little: say by how much.
                std::string nearest;
                int64_t apart = -1;
                auto near = partners.lower_bound(r.timeNs);
                if (near != partners.begin() &&
                    (near == partners.end() || r.timeNs - std::prev(near)->first < near->first - r.timeNs))
                    --near;
                if (near != partners.end()) {
                    char text[160];
                    const int64_t d = near->first - r.timeNs;
                    apart = d < 0 ? -d : d;
                    std::snprintf(text, sizeof(text),
                                  " (cam1's nearest, %lld, is %lld ns %s: a stereo pair shares one "
                                  "time stamp)",
                                  static_cast<long long>(near->first), static_cast<long long>(apart),
                                  d < 0 ? "earlier" : "later");
                    nearest = text;
                }
                const std::string problem = "no cam1 frame at time stamp " + std::to_string(r.timeNs) + nearest;
                if (apart >= 0 && apart < halfInterval) return error.set(out.csvOf(0), r.line, problem);
                if (out.cam0FramesWithoutCam1++ == 0) {
                    firstDropped = problem;
                    firstDroppedLine = r.line;
                }
                continue;
            }
            frame.image[1] = it->second->file;
            frame.line[1] = it->second->line;
        }
        for (int c = 0; c < numCameras; ++c) {
            const std::string image = out.mav0 + "/cam" + std::to_string(c) + "/data/" + frame.image[c];
            std::error_code ec;
            if (!std::filesystem::is_regular_file(image, ec))
                return error.set(out.csvOf(c), frame.line[c], "image " + image + ": missing file");
        }
        out.frames.push_back(frame);
    }
    if (out.frames.empty()) return error.set(out.csvOf(0), firstDroppedLine, firstDropped);
    // Streams on two clocks (a camera stamped from boot, the IMU in Unix time)
    // would replay to no pose at all: say so before the first frame.
    const int64_t imuFirst = out.imuRows.front().timeNs, imuLast = out.imuRows.back().timeNs;
    const bool overlap = std::any_of(out.frames.begin(), out.frames.end(), [&](const FrameRow& f) {
        return f.timeNs > imuFirst && f.timeNs <= imuLast;
    });
    if (!overlap)
        return error.set(out.csvOf(0), 0,
                         "no frame stamped within the IMU's time stamps (imu0 " + std::to_string(imuFirst) + " to " +
                             std::to_string(imuLast) + ", cam0 " + std::to_string(out.frames.front().timeNs) + " to " +
                             std::to_string(out.frames.back().timeNs) + "): are both on one clock?");
    return true;
}

bool readFrameImage(const Sequence& sequence, const FrameRow& frame, int c, std::vector<uint8_t>& pixels,
                    ReplayError& error) {
    const CameraCalibration& cam = sequence.cameras[c];
    const std::string path = sequence.mav0 + "/" + cam.name + "/data/" + frame.image[c];
    AR::CV::Image8 image;
    if (!ImageFiles::readGreyImage(path, image))
        return error.set(sequence.csvOf(c), frame.line[c],
                         "image " + path + ": not a readable " + ImageFiles::kGreyImageForms);
    const int w = image.size().getItem(0), h = image.size().getItem(1);
    if (w != cam.width || h != cam.height)
        return error.set(sequence.csvOf(c), frame.line[c],
                         "image " + path + ": " + std::to_string(w) + " x " + std::to_string(h) + ", expected " +
                             std::to_string(cam.width) + " x " + std::to_string(cam.height));
    pixels.resize(size_t(w) * size_t(h));
    const int pitch = image.bufferSize().getItem(0);
    for (int y = 0; y < h; ++y)
        std::copy(image.pixels() + ptrdiff_t(y) * pitch, image.pixels() + ptrdiff_t(y) * pitch + w,
                  pixels.begin() + ptrdiff_t(y) * w);
    return true;
}

}  // namespace Replay
