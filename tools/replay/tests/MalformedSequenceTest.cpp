/*
 * Runs the replay program on recordings that are each spoiled in one way, and checks its exit code
 * and the exact message it prints. The helpers build spoiled texts from the good ones of the test
 * support, and a table pairs each with its expected message. For each entry a good sequence is
 * written, then spoiled, then replayed, so no entry depends on another. Where a message carries
 * measured figures, a helper works them out from the rows that go into the file. Two further tests
 * read odd but acceptable sequences directly, and the last covers the command line.
 */
#include "GravityTurns.h"
#include "ReplayTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

using namespace ReplayTest;

namespace {

std::string replaceLine(std::vector<std::string> rows, size_t index, const std::string& row) {
    rows[index] = row;
    return lines(rows);
}

// An aggregate filled by position: the table's entries give the fields in this order, so a field
// added or moved here must be added or moved in every entry.
struct Case {
    const char* name;
    // Spoils the sequence under mav0 (or writes a configuration into dir).
    std::function<void(const std::string& mav0, const VkTest::TempDir& dir)> spoil;
    // Appended after the arguments common to all entries, with "@" and "%" expanded as in the
    // message.
    std::vector<std::string> extraArgs;
    // In the table, 1 goes with an input file that is refused, 2 with arguments that cannot be
    // met, and 3 with a module that does not load or a library that refuses init or a frame call.
    int exitCode;
    // The one message, with "@" standing for the absolute mav0 folder and "%" for the scratch folder.
    std::string message;
};

// One pass over the pattern, so an "@" or "%" inside an inserted path is not expanded again. There
// is no escape: a message that needs a literal "%" or "@" cannot be written in the table. For
// example, "%/bad.xml" with dir "/tmp/x" gives "/tmp/x/bad.xml".
std::string expand(const std::string& pattern, const std::string& mav0, const std::string& dir) {
    std::string out;
    for (char ch : pattern) out += ch == '@' ? mav0 : (ch == '%' ? dir : std::string(1, ch));
    return out;
}

const std::string kImage1 = std::to_string(frameTime(1)) + ".png";

// Time stamps are whole nanoseconds, and kMs is a millisecond of them.
const int64_t kSecond = 1000 * kMs;

// The IMU's rows with their time stamps moved by the given seconds.
std::string shiftedImuCsv(int seconds) { return lines(shiftedRows(imuCsv(), seconds * kSecond)); }

// The IMU's rows stamped in microseconds.
std::string imuCsvInMicroseconds() {
    // The rows lie 5 ms apart, 5000000 ns. Divided by 1000 the step becomes 5000, which the replay
    // reads as 5000 ns, the figure in the expected message.
    return lines(restampedRows(imuCsv(), [](int64_t t) { return t / 1000; }));
}

// The refusal of frames that lie wholly outside the IMU's rows moved by the given seconds.
std::string noOverlapMessage(int seconds) {
    // Only the IMU's two ends move with the seconds, which may be negative; the frames' ends are
    // those of the good sequence. The stamps are worked out from the same imuTime and frameTime as
    // the files, so the text stays right if the support's start time or counts change.
    return "@/cam0/data.csv: no frame stamped within the IMU's time stamps (imu0 " +
           std::to_string(imuTime(0) + seconds * kSecond) + " to " +
           std::to_string(imuTime(kImuRows - 1) + seconds * kSecond) + ", cam0 " + std::to_string(frameTime(0)) +
           " to " + std::to_string(frameTime(kFrames - 1)) + "): are both on one clock?";
}

// The IMU's rows with the accelerometer's z reading (gravity, 9.81) written as given.
std::string imuCsvWithGravityAs(const std::string& z) {
    // The loop starts at 1 to leave the header alone, and cuts each row just after its last comma,
    // so the other columns keep their readings. These still count in the magnitude: z written as 1
    // gives a median of 1.02, not 1.
    std::vector<std::string> rows = imuCsv();
    for (size_t i = 1; i < rows.size(); ++i) rows[i] = rows[i].substr(0, rows[i].rfind(',') + 1) + z;
    return lines(rows);
}

// The test IMU file with each row made anew from its time stamp and its
// gyroscope's and accelerometer's readings (each with its leading comma).
std::string imuCsvWith(
    const std::function<std::string(const std::string&, const std::string&, const std::string&)>& row) {
    // A row "t,1,2,3,4,5,6" is handed over as "t", ",1,2,3" and ",4,5,6". As each group brings its
    // own leading comma, the pieces can be joined in either order, or one replaced, and still make
    // seven columns.
    std::vector<std::string> rows = imuCsv();
    for (size_t i = 1; i < rows.size(); ++i) {
        const size_t stamp = rows[i].find(',');
        size_t accelerometer = stamp;
        // Starting from the comma after the time stamp, three steps pass the gyroscope's values
        // and end on the comma before the accelerometer's first, the fourth of the row.
        for (int k = 0; k < 3; ++k) accelerometer = rows[i].find(',', accelerometer + 1);
        rows[i] =
            row(rows[i].substr(0, stamp), rows[i].substr(stamp, accelerometer - stamp), rows[i].substr(accelerometer));
    }
    return lines(rows);
}

// 12 s of 100 Hz readings of a rig rocking by 10 degrees, each row changed
// by spoil, and the refusal its figures give.
std::vector<Replay::ImuRow> rockingRows(const std::function<void(Replay::ImuRow&)>& spoil) {
    // The gravity check works over spans of a second. The 40 rows of imuCsv, 5 ms apart, cover
    // only 0.195 s, so the cases that need that check use these longer rows instead.
    std::vector<Replay::ImuRow> rows;
    for (int i = 0; i < 1200; ++i) {
        // Stamps run from 1000 s to 1011.99 s. The spoil function is called once a row, in time
        // order, after the row is complete. Cases call rockingRows twice, once for the file and
        // once for the message, so a spoil function must give the same changes both times.
        rows.push_back(rockingImuRow(1000.0 + 0.01 * i, 10.0 * M_PI / 180.0));
        spoil(rows.back());
    }
    return rows;
}

// The figures in the expected messages are worked out from the rows in memory, while the replay
// works them out from this text, so a reading must not change on its way through the file.
std::string imuCsvOf(const std::vector<Replay::ImuRow>& rows) {
    std::vector<std::string> text = {kImuHeader};
    for (const Replay::ImuRow& r : rows) {
        // Room to spare: a time stamp takes at most 20 characters and each of the six readings at
        // most 15 and a comma, 116 in all.
        char row[200];
        // 9 digits give each float back as it was.
        std::snprintf(row, sizeof(row), "%lld,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g", static_cast<long long>(r.timeNs),
                      r.gyroscope[0], r.gyroscope[1], r.gyroscope[2], r.accelerometer[0], r.accelerometer[1],
                      r.accelerometer[2]);
        text.push_back(row);
    }
    return lines(text);
}

// The figures are computed, not written in, so the expected text follows any change in how
// gravityTurns measures. The number formats are used up here, before expand sees the text;
// otherwise it would put the scratch folder in place of each "%". The leading "@" is left for
// expand.
std::string backwardsMessage(const std::vector<Replay::ImuRow>& rows) {
    const Replay::GravityTurns turns = Replay::gravityTurns(rows);
    char text[400];
    std::snprintf(
        text, sizeof(text),
        "@/imu0/data.csv: the gyroscope's turns turn gravity in the accelerometer's readings the other way "
        "round (agreement %.2f, from -1 to 1, over %zu spans of a second, their tilt %.1f degrees in the root "
        "mean square): a gyroscope that reads the other way round, or axes that are not a right-handed frame",
        turns.agreement, turns.spans, turns.tiltDegrees);
    return text;
}

// The refusal of a stated accelerometer noise density, in m/s^2/sqrt(Hz), for 100 Hz rows.
std::string noisyMessage(const std::vector<Replay::ImuRow>& rows, double density) {
    // The 10000000 is the 0.01 s step of rockingRows in nanoseconds, and the factor 10 below is
    // the square root of its 100 Hz, which turns a density into the noise of one reading. Both
    // must change if the rows' rate does. A density of 0.2 gives 2 m/s^2 a reading, about 100
    // times the 0.02 m/s^2 that the case adds.
    const double quietest = Replay::quietestReadingNoise(rows, &Replay::ImuRow::accelerometer, 10000000);
    char text[400];
    std::snprintf(text, sizeof(text),
                  "@/imu0/sensor.yaml: accelerometer_noise_density %.3g m/s^2/sqrt(Hz) gives each reading %.3g "
                  "m/s^2 of white noise, %.0f times what the readings vary by where they are quietest (%.3g m/s^2): "
                  "it must be in m/s^2/sqrt(Hz) (a figure in mg/sqrt(Hz) reads about 100 times too noisy)",
                  density, density * 10.0, density * 10.0 / quietest, quietest);
    return text;
}

// The accelerometer is left alone, so gravity still moves as the rig really rocks while the
// gyroscope reports the opposite turn.
const std::function<void(Replay::ImuRow&)> kGyroscopeNegated = [](Replay::ImuRow& r) {
    for (float& w : r.gyroscope) w = -w;
};
// Flipping one axis in both sensors mirrors the frame. A turn is not mirrored like a plain vector:
// (wx, wy, wz) seen in a right-handed description of the mirrored motion is (-wx, wy, -wz), the
// exact opposite of the (wx, -wy, wz) made here. The result is therefore the same contradiction as
// a negated gyroscope, and the same message is expected.
const std::function<void(Replay::ImuRow&)> kYNegated = [](Replay::ImuRow& r) {
    r.gyroscope[1] = -r.gyroscope[1];
    r.accelerometer[1] = -r.accelerometer[1];
};

// Camera c's sensor.yaml with its intrinsics written as given.
std::string cameraYamlWithIntrinsics(int c, const std::string& intrinsics) {
    std::string yaml = cameraYaml(c);
    // The 22 is the length of the text searched for, so the two must be changed together. If
    // cameraYaml no longer holds that text, find returns npos and replace throws
    // std::out_of_range, so the case cannot go on with an unspoiled file. The other yaml.replace
    // calls below work the same way.
    return yaml.replace(yaml.find("[10.0, 11.0, 3.5, 2.5]"), 22, intrinsics);
}

// The file at path becomes a link to target (a device in place of a file).
void linkInPlace(const std::string& target, const std::string& path) {
    // create_symlink does not overwrite and throws if the path exists, so the good file must go
    // first. The cases link to /dev/zero, which has no end: a reader that did not check the file's
    // kind would never finish.
    std::remove(path.c_str());
    std::filesystem::create_symlink(target, path);
}

}  // namespace

TEST(ReplayMalformedSequence, EachFaultExitsWithOneMessageNamingFileAndLine) {
    // Each entry changes one thing and keeps the rest valid, such as the right time stamp in a row
    // with a bad column, so that no other check can speak first. Data rows follow the header:
    // index n holds sample or frame n - 1 and is line n + 1. Columns in messages count from 1, the
    // time stamp being column 1.
    const Case cases[] = {
        {"missing file", [](const std::string& m, const VkTest::TempDir&) { std::remove((m + "/imu0/data.csv").c_str()); },
         {}, 1, "@/imu0/data.csv: missing file"},
        {"bad header",
         [](const std::string& m, const VkTest::TempDir&) {
             writeFile(m + "/imu0/data.csv", replaceLine(imuCsv(), 0, "timestamp,wx,wy,wz,ax,ay,az"));
         },
         {}, 1, std::string("@/imu0/data.csv:1: bad header, expected \"") + kImuHeader + "\""},
        {"column count",
         [](const std::string& m, const VkTest::TempDir&) {
             writeFile(m + "/imu0/data.csv", replaceLine(imuCsv(), 3, std::to_string(imuTime(2)) + ",1,2,3,4,5"));
         },
         {}, 1, "@/imu0/data.csv:4: 6 columns, expected 7"},
        {"non-numeric field",
         [](const std::string& m, const VkTest::TempDir&) {
             // The field begins with a valid number, so this fails only if the whole field must be
             // read, not just its start.
             writeFile(m + "/imu0/data.csv", replaceLine(imuCsv(), 5, std::to_string(imuTime(4)) + ",0,1x,0,0,0,9.8"));
         },
         {}, 1, "@/imu0/data.csv:6: column 3 is not a number: \"1x\""},
        {"a quote left open",
         [](const std::string& m, const VkTest::TempDir&) {
             writeFile(m + "/cam0/data.csv", replaceLine(cameraCsv(), 2, std::to_string(frameTime(1)) + ",\"" + kImage1));
         },
         {}, 1, "@/cam0/data.csv:3: a quoted field is not closed before its comma or the line's end"},
        {"text after a closing quote",
         [](const std::string& m, const VkTest::TempDir&) {
             writeFile(m + "/imu0/data.csv", replaceLine(imuCsv(), 4, std::to_string(imuTime(3)) + ",\"0\"1,0,0,0,0,9.8"));
         },
         {}, 1, "@/imu0/data.csv:5: a quoted field is not closed before its comma or the line's end"},
        {"non-numeric time stamp",
         [](const std::string& m, const VkTest::TempDir&) {
             // Scientific notation is a number to a floating-point reader, but a stamp must be
             // digits alone.
             writeFile(m + "/cam1/data.csv", replaceLine(cameraCsv(), 2, "12e3," + kImage1));
         },
         {}, 1, "@/cam1/data.csv:3: time stamp \"12e3\" is not a non-negative integer"},
        {"time stamps in seconds",
         [](const std::string& m, const VkTest::TempDir&) {
             // The message offers the stamp converted: 1000.01 s times 10^9 is 1000010000000 ns.
             writeFile(m + "/imu0/data.csv", replaceLine(imuCsv(), 1, "1000.01,0,0,0,0,0,9.8"));
         },
         {}, 1,
         "@/imu0/data.csv:2: time stamp \"1000.01\" is not a non-negative integer: stamps are whole nanoseconds "
         "(in seconds, as it reads, it is 1000010000000)"},
        {"a time stamp in seconds near 0",
         [](const std::string& m, const VkTest::TempDir&) {
             // The smallest step that nine decimals can hold, to show that the conversion keeps
             // the last digit: it must come out as 1 ns, not 0.
             writeFile(m + "/cam0/data.csv", replaceLine(cameraCsv(), 1, "0.000000001," + kImage1));
         },
         {}, 1,
         "@/cam0/data.csv:2: time stamp \"0.000000001\" is not a non-negative integer: stamps are whole nanoseconds "
         "(in seconds, as it reads, it is 1)"},
        {"IMU time stamps not increasing",
         [](const std::string& m, const VkTest::TempDir&) {
             // Index 8 held imuTime(7); it now repeats the stamp of the row above it. Equal stamps
             // are refused, not only ones that go back.
             writeFile(m + "/imu0/data.csv", replaceLine(imuCsv(), 8, std::to_string(imuTime(6)) + ",0,0,0,0,0,9.8"));
         },
         {}, 1,
         "@/imu0/data.csv:9: time stamp " + std::to_string(imuTime(6)) + " does not increase (previous " +
             std::to_string(imuTime(6)) + ")"},
        {"frame time stamps not increasing",
         [](const std::string& m, const VkTest::TempDir&) {
             // Here the stamp goes back, to frame 0 after frame 1. No x.png exists, yet the
             // message must be about the stamp, so a row's stamp has to be judged before its image
             // is looked for.
             writeFile(m + "/cam0/data.csv", replaceLine(cameraCsv(), 3, std::to_string(frameTime(0)) + ",x.png"));
         },
         {}, 1,
         "@/cam0/data.csv:4: time stamp " + std::to_string(frameTime(0)) + " does not increase (previous " +
             std::to_string(frameTime(1)) + ")"},
        {"image missing",
         [](const std::string& m, const VkTest::TempDir&) { std::remove((m + "/cam1/data/" + kImage1).c_str()); }, {},
         1, "@/cam1/data.csv:3: image @/cam1/data/" + kImage1 + ": missing file"},
        {"image unreadable",
         [](const std::string& m, const VkTest::TempDir&) { writeFile(m + "/cam0/data/" + kImage1, "not a PNG"); },
         {}, 1,
         "@/cam0/data.csv:3: image @/cam0/data/" + kImage1 +
             ": not a readable image (grey, RGB or RGBA PNG or JPEG, 16-bit grey PNG, PGM)"},
        {"image of the wrong size",
         [](const std::string& m, const VkTest::TempDir&) { writeImage(m + "/cam1/data/" + kImage1, 4, 3, 9); }, {},
         1, "@/cam1/data.csv:3: image @/cam1/data/" + kImage1 + ": 4 x 3, expected 8 x 6"},
        {"file name leaving the folder",
         [](const std::string& m, const VkTest::TempDir&) {
             writeFile(m + "/cam0/data.csv", replaceLine(cameraCsv(), 2, std::to_string(frameTime(1)) + ",../x.png"));
         },
         {}, 1, "@/cam0/data.csv:3: file name \"../x.png\" is not a plain name"},
        {"missing key",
         [](const std::string& m, const VkTest::TempDir&) {
             std::string yaml = cameraYaml(0);
             // Cuts from the key up to the next one, whatever its value looks like. This needs
             // intrinsics to stand before distortion_model in cameraYaml; in the other order the
             // length would wrap round and the rest of the file would go.
             yaml.erase(yaml.find("intrinsics:"), yaml.find("distortion_model") - yaml.find("intrinsics:"));
             writeFile(m + "/cam0/sensor.yaml", yaml);
         },
         {}, 1, "@/cam0/sensor.yaml: missing key \"intrinsics\""},
        {"a camera's T_BS in millimetres",
         [](const std::string& m, const VkTest::TempDir&) {
             std::string yaml = cameraYaml(1);
             yaml.replace(yaml.find("0.05,\n"), 6, "50,\n");
             yaml.replace(yaml.find("-0.1,"), 5, "-100,");
             yaml.replace(yaml.find("0.02,"), 5, "20,");
             writeFile(m + "/cam1/sensor.yaml", yaml);
         },
         {}, 1,
         // (50, -100, 20) mm read as metres: sqrt(50^2 + 100^2 + 20^2) = 113.6.
         "@/cam1/sensor.yaml: T_BS puts the camera 114 m from the IMU (by imu0's T_BS): its translation must be in "
         "metres"},
        {"intrinsics calibrated at twice the resolution",
         [](const std::string& m, const VkTest::TempDir&) {
             // For a 16 x 12 image this point is near the middle. In the 8 x 6 image it lies 3.5
             // and 2.5 from the centre (4, 3), where a fifth of the size is 1.6 and 1.2.
             writeFile(m + "/cam1/sensor.yaml", cameraYamlWithIntrinsics(1, "[20.0, 22.0, 7.5, 5.5]"));
         },
         {}, 1,
         "@/cam1/sensor.yaml: \"intrinsics\" put the principal point at (7.5, 5.5), more than a fifth of the 8 x 6 "
         "image from its centre: are they for another resolution?"},
        {"intrinsics calibrated at half the resolution",
         [](const std::string& m, const VkTest::TempDir&) {
             writeFile(m + "/cam0/sensor.yaml", cameraYamlWithIntrinsics(0, "[5.0, 5.5, 1.75, 1.25]"));
         },
         {}, 1,
         "@/cam0/sensor.yaml: \"intrinsics\" put the principal point at (1.75, 1.25), more than a fifth of the 8 x "
         "6 image from its centre: are they for another resolution?"},
        {"intrinsics with cu and cv swapped",
         [](const std::string& m, const VkTest::TempDir&) {
             // This point is only 1.5 and 0.5 from (4, 3), within the fifth of the image that is
             // allowed, so the distance alone would let it pass. It is caught because swapping it
             // gives (3.5, 2.5), the centre.
             writeFile(m + "/cam0/sensor.yaml", cameraYamlWithIntrinsics(0, "[10.0, 11.0, 2.5, 3.5]"));
         },
         {}, 1,
         "@/cam0/sensor.yaml: \"intrinsics\" put the principal point at (2.5, 3.5), the centre of the 8 x 6 image "
         "with its coordinates swapped: are cu and cv written the other way round? (the order is fu, fv, cu, cv)"},
        {"cam0 frame without its cam1 partner",
         [](const std::string& m, const VkTest::TempDir&) {
             // A pair needs equal stamps: 1 ns apart is already refused. The line named is that of
             // cam0's frame 3, not the changed row of cam1.
             writeFile(m + "/cam1/data.csv", replaceLine(cameraCsv(), 4, std::to_string(frameTime(3) + 1) + ",x.png"));
         },
         {}, 1,
         "@/cam0/data.csv:5: no cam1 frame at time stamp " + std::to_string(frameTime(3)) + " (cam1's nearest, " +
             std::to_string(frameTime(3) + 1) + ", is 1 ns later: a stereo pair shares one time stamp)"},
        {"cam0 frame whose cam1 partner is stamped earlier",
         [](const std::string& m, const VkTest::TempDir&) {
             writeFile(m + "/cam1/data.csv", replaceLine(cameraCsv(), 4, std::to_string(frameTime(3) - 2) + ",x.png"));
         },
         {}, 1,
         "@/cam0/data.csv:5: no cam1 frame at time stamp " + std::to_string(frameTime(3)) + " (cam1's nearest, " +
             std::to_string(frameTime(3) - 2) + ", is 2 ns earlier: a stereo pair shares one time stamp)"},
        {"cam1 stamped half a frame after cam0",
         [](const std::string& m, const VkTest::TempDir&) {
             // The first frame is the one reported. cam1 has nothing before it, so its nearest
             // frame is the later one, without the tie that a frame in the middle would have
             // between two neighbours 25 ms away.
             writeFile(m + "/cam1/data.csv", lines(shiftedRows(cameraCsv(), 25 * kMs)));
         },
         {}, 1,
         "@/cam0/data.csv:2: no cam1 frame at time stamp " + std::to_string(frameTime(0)) + " (cam1's nearest, " +
             std::to_string(frameTime(0) + 25 * kMs) + ", is 25000000 ns later: a stereo pair shares one time stamp)"},
        {"IMU stamped in microseconds",
         [](const std::string& m, const VkTest::TempDir&) { writeFile(m + "/imu0/data.csv", imuCsvInMicroseconds()); },
         {}, 1,
         "@/imu0/data.csv: the IMU's samples lie 5000 ns apart (the median), outside 0.1 to 100 ms: its time stamps "
         "must be in nanoseconds"},
        {"IMU an hour after the frames",
         [](const std::string& m, const VkTest::TempDir&) { writeFile(m + "/imu0/data.csv", shiftedImuCsv(3600)); }, {},
         1, noOverlapMessage(3600)},
        {"IMU ended before the frames",
         [](const std::string& m, const VkTest::TempDir&) { writeFile(m + "/imu0/data.csv", shiftedImuCsv(-1)); }, {},
         1, noOverlapMessage(-1)},
        {"unsupported distortion model",
         [](const std::string& m, const VkTest::TempDir&) {
             std::string yaml = cameraYaml(0);
             yaml.replace(yaml.find("radial-tangential"), 17, "fov");
             writeFile(m + "/cam0/sensor.yaml", yaml);
         },
         {}, 1, "@/cam0/sensor.yaml: distortion_model \"fov\" is not supported (radial-tangential, equidistant)"},
        {"T_BS not rigid",
         [](const std::string& m, const VkTest::TempDir&) {
             std::string yaml = cameraYaml(1);
             // The row (0, 0, 1.5) times itself is 2.25, so it is 1.25 off the 1 it should give,
             // printed with two digits as 1.2.
             yaml.replace(yaml.find("[0.0, 0.0, 1.0,"), 15, "[0.0, 0.0, 1.5,");
             writeFile(m + "/cam1/sensor.yaml", yaml);
         },
         {}, 1,
         "@/cam1/sensor.yaml:8: \"T_BS\" is not a rigid transform: its rotation's rows are 1.2 off orthonormal, "
         "beyond 1e-4 (rounded, they need five decimals)"},
        {"T_BS rounded to three decimals",
         [](const std::string& m, const VkTest::TempDir&) {
             // Half a right angle about camera 1's x axis, written 0.707: its rows 3.02e-4 off.
             std::string yaml = cameraYaml(1);
             // Each changed row has 2 x 0.707^2 = 0.999698, which is 3.02e-4 short of 1 and over
             // the limit of 1e-4. Written with five decimals, 0.70711 gives 1.000009, well within
             // it. The two rows stay at right angles, so only their length is at fault.
             yaml.replace(yaml.find("[0.0, 0.0, 1.0,"), 15, "[0.0, -0.707, 0.707,");
             yaml.replace(yaml.find("0.0, -1.0, 0.0,"), 15, "0.0, -0.707, -0.707,");
             writeFile(m + "/cam1/sensor.yaml", yaml);
         },
         {}, 1,
         "@/cam1/sensor.yaml:8: \"T_BS\" is not a rigid transform: its rotation's rows are 0.0003 off "
         "orthonormal, beyond 1e-4 (rounded, they need five decimals)"},
        {"T_BS a reflection",
         [](const std::string& m, const VkTest::TempDir&) {
             std::string yaml = cameraYaml(1);
             // The rows are still of length 1 and at right angles, so the orthonormal check passes
             // and only the determinant tells this from a rotation.
             yaml.replace(yaml.find("[0.0, 0.0, 1.0,"), 15, "[0.0, 0.0, -1.0,");
             writeFile(m + "/cam1/sensor.yaml", yaml);
         },
         {}, 1,
         "@/cam1/sensor.yaml:8: \"T_BS\" is not a rigid transform: its rotation is a reflection (determinant "
         "-1)"},
        {"sensor.yaml not YAML",
         [](const std::string& m, const VkTest::TempDir&) {
             std::string yaml = cameraYaml(0);
             yaml.replace(yaml.find("2.5] # fu"), 9, "2.5 # fu");
             writeFile(m + "/cam0/sensor.yaml", yaml);
         },
         {}, 1, "@/cam0/sensor.yaml:16: end of sequence flow not found"},
        {"sensor.yaml key given twice",
         [](const std::string& m, const VkTest::TempDir&) { writeFile(m + "/imu0/sensor.yaml", imuYaml() + "rate_hz: 400\n"); },
         {}, 1, "@/imu0/sensor.yaml:12: key \"rate_hz\" given twice"},
        {"rate_hz not above 0",
         [](const std::string& m, const VkTest::TempDir&) {
             std::string yaml = imuYaml();
             yaml.replace(yaml.find("rate_hz: 200"), 12, "rate_hz: 0");
             writeFile(m + "/imu0/sensor.yaml", yaml);
         },
         {}, 1, "@/imu0/sensor.yaml: \"rate_hz\" must be a number above 0"},
        {"noise density not a number",
         [](const std::string& m, const VkTest::TempDir&) {
             std::string yaml = imuYaml();
             yaml.replace(yaml.find("2.0e-3"), 6, "high");
             writeFile(m + "/imu0/sensor.yaml", yaml);
         },
         {}, 1, "@/imu0/sensor.yaml:9: \"accelerometer_noise_density\" must be 1 number"},
        {"random walk below 0",
         [](const std::string& m, const VkTest::TempDir&) {
             // The key is added to an otherwise good file. Zero would be accepted for a random
             // walk, unlike for rate_hz, which must be above 0.
             writeFile(m + "/imu0/sensor.yaml", imuYaml() + "gyroscope_random_walk: -1e-5\n");
         },
         {}, 1, "@/imu0/sensor.yaml: \"gyroscope_random_walk\" must be a number of 0 or more"},
        {"T_BS a list",
         [](const std::string& m, const VkTest::TempDir&) {
             writeFile(m + "/imu0/sensor.yaml", "sensor_type: imu\nT_BS: [1, 0, 0, 0]\n");
         },
         {}, 1, "@/imu0/sensor.yaml: missing key \"T_BS.data\""},
        {"sensor.yaml far too large",
         [](const std::string& m, const VkTest::TempDir&) {
             // The padding is a YAML comment, so the content is still valid and only the size can
             // be refused. 1 << 20 is 1048576, the limit itself, and the YAML in front of it takes
             // the file over.
             writeFile(m + "/cam0/sensor.yaml", cameraYaml(0) + "# " + std::string(1 << 20, 'x') + "\n");
         },
         {}, 1, "@/cam0/sensor.yaml: larger than 1048576 bytes"},
        {"a line without end",
         [](const std::string& m, const VkTest::TempDir&) {
             // The row also lacks a file name, but its length has to be what is reported.
             writeFile(m + "/cam1/data.csv", replaceLine(cameraCsv(), 2, std::string(5000, '1')));
         },
         {}, 1, "@/cam1/data.csv:3: line longer than 4096 characters"},
        {"IMU value beyond float",
         [](const std::string& m, const VkTest::TempDir&) {
             // The largest float is about 3.4e38, so 1e39 reads well as a double and becomes
             // infinite only when narrowed. The check must therefore be made against float's
             // range.
             writeFile(m + "/imu0/data.csv", replaceLine(imuCsv(), 5, std::to_string(imuTime(4)) + ",0,1e39,0,0,0,9.8"));
         },
         {}, 1, "@/imu0/data.csv:6: column 3 is beyond the float range: \"1e39\""},
        {"IMU value beyond float, finite as double",
         [](const std::string& m, const VkTest::TempDir&) {
             writeFile(m + "/imu0/data.csv", replaceLine(imuCsv(), 7, std::to_string(imuTime(6)) + ",0,0,0,0,0,-1e308"));
         },
         {}, 1, "@/imu0/data.csv:8: column 7 is beyond the float range: \"-1e308\""},
        {"sensor.yaml a device",
         [](const std::string& m, const VkTest::TempDir&) { linkInPlace("/dev/zero", m + "/imu0/sensor.yaml"); }, {},
         1, "@/imu0/sensor.yaml: not a regular file"},
        {"data.csv a device",
         [](const std::string& m, const VkTest::TempDir&) { linkInPlace("/dev/zero", m + "/imu0/data.csv"); }, {}, 1,
         "@/imu0/data.csv: not a regular file"},
        {"init refused",
         [](const std::string&, const VkTest::TempDir& d) {
             writeFile(d.path("refuse.xml"), "<VIO refuse-init=\"yes\"><SFConfig/></VIO>");
         },
         {"--config", "%/refuse.xml"}, 3, "the library refused init (successful 0; its log above says why)"},
        {"call refused",
         [](const std::string&, const VkTest::TempDir& d) {
             // The first three frame calls pass and the call for frame 3 is the one expected to
             // fail, so the message must carry that frame's stamp.
             writeFile(d.path("fail.xml"), "<VIO fail-call=\"yes\"><SFConfig/></VIO>");
         },
         {"--config", "%/fail.xml"}, 3,
         "frame call at " + std::to_string(frameTime(3)) + " failed with result 0x8000040e"},
        {"no such module", [](const std::string&, const VkTest::TempDir&) {}, {"--module", "no_such_tracker"}, 3,
         "cannot load the module \"no_such_tracker\" (libno_such_tracker_skel.so with no_such_tracker_skel_invoke)"},
        {"configuration not XML",
         [](const std::string&, const VkTest::TempDir& d) { writeFile(d.path("bad.xml"), "<VIO><SFConfig>"); },
         {"--config", "%/bad.xml"}, 1, "%/bad.xml: not a well-formed XML text"},
        {"mono with a stereo configuration", [](const std::string&, const VkTest::TempDir&) {}, {"--mono", "--config",
         REPLAY_CONFIG_DIR "/tracker-stereo.xml"}, 2,
         "--mono with " REPLAY_CONFIG_DIR "/tracker-stereo.xml, which sets SFConfig.Stereo.useStereoVIO"},
        {"accelerometer in g",
         [](const std::string& m, const VkTest::TempDir&) { writeFile(m + "/imu0/data.csv", imuCsvWithGravityAs("1")); },
         {}, 1,
         "@/imu0/data.csv: the accelerometer's median magnitude is 1.02 m/s^2, where gravity alone gives 9.8: its "
         "readings must be in m/s^2, converted for the full-scale range the accelerometer was set to"},
        {"accelerometer at half its readings (another full-scale range)",
         [](const std::string& m, const VkTest::TempDir&) { writeFile(m + "/imu0/data.csv", imuCsvWithGravityAs("4.9")); },
         {}, 1,
         "@/imu0/data.csv: the accelerometer's median magnitude is 4.9 m/s^2, where gravity alone gives 9.8: its "
         "readings must be in m/s^2, converted for the full-scale range the accelerometer was set to"},
        {"accelerometer at one and a half times its readings",
         [](const std::string& m, const VkTest::TempDir&) {
             writeFile(m + "/imu0/data.csv", imuCsvWithGravityAs("14.7"));
         },
         {}, 1,
         "@/imu0/data.csv: the accelerometer's median magnitude is 14.7 m/s^2, where gravity alone gives 9.8: its "
         "readings must be in m/s^2, converted for the full-scale range the accelerometer was set to"},
        {"accelerometer in thousandths of g",
         [](const std::string& m, const VkTest::TempDir&) {
             writeFile(m + "/imu0/data.csv", imuCsvWithGravityAs("1000"));
         },
         {}, 1,
         "@/imu0/data.csv: the accelerometer's median magnitude is 1e+03 m/s^2, where gravity alone gives 9.8: its "
         "readings must be in m/s^2, converted for the full-scale range the accelerometer was set to"},
        {"gyroscope in degrees a second",
         [](const std::string& m, const VkTest::TempDir&) {
             // A turn of 50 degrees a second (0.87 rad/s), as degrees.
             writeFile(m + "/imu0/data.csv",
                       imuCsvWith([](const std::string& stamp, const std::string&, const std::string& accelerometer) {
                           // The length of (30, -40, 0) is 50, so the median over rows that are
                           // all alike is exactly 50. The sample's own gyroscope readings are
                           // dropped.
                           return stamp + ",30,-40,0" + accelerometer;
                       }));
         },
         {}, 1,
         "@/imu0/data.csv: the gyroscope's median magnitude is 50 rad/s, where a head turns at a few rad/s at the "
         "most: its readings must be in rad/s"},
        {"accelerometer's columns before the gyroscope's",
         [](const std::string& m, const VkTest::TempDir&) {
             writeFile(m + "/imu0/data.csv", imuCsvWith([](const std::string& stamp, const std::string& gyroscope,
                                                           const std::string& accelerometer) {
                           return stamp + accelerometer + gyroscope;
                       }));
         },
         {}, 1,
         // The gyroscope's readings (0.001 i, 0.002, 0.003) in the accelerometer's columns: the median row
         // of the 40, i = 20, is 0.0203 long.
         "@/imu0/data.csv: the accelerometer's median magnitude is 0.0203 m/s^2, where gravity alone gives 9.8: its "
         "readings must be in m/s^2, converted for the full-scale range the accelerometer was set to (the "
         "gyroscope's is 9.81, gravity's: if its columns hold the accelerometer's "
         "readings, EuRoC's order is the gyroscope's three, then the accelerometer's)"},
        {"a gyroscope that reads the other way round",
         [](const std::string& m, const VkTest::TempDir&) {
             writeFile(m + "/imu0/data.csv", imuCsvOf(rockingRows(kGyroscopeNegated)));
         },
         {}, 1, backwardsMessage(rockingRows(kGyroscopeNegated))},
        {"an IMU whose axes are not a right-handed frame",
         [](const std::string& m, const VkTest::TempDir&) {
             writeFile(m + "/imu0/data.csv", imuCsvOf(rockingRows(kYNegated)));
         },
         {}, 1, backwardsMessage(rockingRows(kYNegated))},
        {"accelerometer noise density in mg/sqrt(Hz)",
         [](const std::string& m, const VkTest::TempDir&) {
             // 0.02 m/s^2 a reading at 100 Hz is 0.002 m/s^2/sqrt(Hz), 0.2 mg/sqrt(Hz), written as 0.2.
             writeFile(m + "/imu0/data.csv", imuCsvOf(rockingRows(accelerometerNoise(0.02, 3))));
             // Key and value are searched for together, so no other figure of 2.0e-3 can be
             // replaced by mistake. The text must match imuYaml letter for letter.
             const std::string stated = "accelerometer_noise_density: 2.0e-3";
             std::string yaml = imuYaml();
             writeFile(m + "/imu0/sensor.yaml",
                       yaml.replace(yaml.find(stated), stated.size(), "accelerometer_noise_density: 0.2"));
         },
         {}, 1, noisyMessage(rockingRows(accelerometerNoise(0.02, 3)), 0.2)},
        {"a size the tracker cannot halve twice", [](const std::string&, const VkTest::TempDir&) {},
         {"--module", "velkor"}, 1,
         "@/cam0/sensor.yaml: resolution 8 x 6: the tracker halves each image twice, so its width and height must "
         "be multiples of 4"},
        {"a pair of two sizes on the driver road",
         [](const std::string& m, const VkTest::TempDir&) {
             // The images are rewritten at 4 x 3 as well, and the principal point moved near the
             // middle of that size, so cam1 agrees with itself and differs only from cam0.
             std::string yaml = cameraYamlWithIntrinsics(1, "[5.0, 5.5, 1.5, 1.0]");
             yaml.replace(yaml.find("resolution: [8, 6]"), 18, "resolution: [4, 3]");
             writeFile(m + "/cam1/sensor.yaml", yaml);
             for (int k = 0; k < kFrames; ++k)
                 writeImage(m + "/cam1/data/" + std::to_string(frameTime(k)) + ".png", 4, 3, 9);
         },
         {"--road", "driver"}, 1,
         "@/cam1/sensor.yaml: resolution 4 x 3, cam0's 8 x 6: the driver takes the pair as one image, side by "
         "side, so both cameras must have one size"},
        {"latency below one IMU interval", [](const std::string&, const VkTest::TempDir&) {}, {"--latency-ms", "4.5"},
         2, "--latency-ms 4.5 is below one IMU interval (5.000 ms)"},
    };
    for (const Case& c : cases) {
        VkTest::TempDir dir;
        writeSequence(dir.path("seq"));
        // The messages name files by absolute path even though the replay may be given another
        // form, so "@" has to stand for the absolute one.
        const std::string mav0 = absolute(dir.path("seq")) + "/mav0";
        c.spoil(mav0, dir);
        // An entry that brings its own --module relies on the later of two options winning, as
        // extraArgs come after this one.
        std::vector<std::string> args = {dir.path("seq"), dir.path("out"), "--module", "replay_recorder"};
        for (const std::string& a : c.extraArgs) args.push_back(expand(a, mav0, dir.dir()));
        const Result run = runReplay(dir, args);
        // EXPECT rather than ASSERT, so one failing entry does not hide those after it; the name
        // tells which it was.
        EXPECT_EQ(c.exitCode, run.exitCode) << c.name;
        // The replay's own lines: the configuration it picked (when it did) and
        // the one message, last; the library's warnings may come between.
        std::vector<std::string> own;
        // This local name hides the helper function lines() for the rest of the loop's body.
        std::istringstream lines(run.err);
        for (std::string line; std::getline(lines, line);) {
            // The counts 8, 22 and 18 are the lengths of the three prefixes and must follow any
            // change to them. A line shorter than its prefix simply compares unequal.
            if (line.compare(0, 8, "replay: ") == 0 && line.compare(0, 22, "replay: configuration ") != 0 &&
                line.compare(0, 18, "replay: IMU noise:") != 0)
                own.push_back(line);
        }
        // Comparing whole vectors demands exactly one message: a second one of the replay's own
        // would fail the entry as a wrong one does.
        EXPECT_EQ(std::vector<std::string>{"replay: " + expand(c.message, mav0, dir.dir())}, own) << c.name << "\n"
                                                                                                    << run.err;
        // The end of the message's last occurrence must be the end of the error output, so not
        // even a library warning may come after it.
        EXPECT_EQ(run.err.size(), run.err.rfind("replay: " + expand(c.message, mav0, dir.dir()) + "\n") +
                                      ("replay: " + expand(c.message, mav0, dir.dir()) + "\n").size())
            << c.name;
    }
}

// The counterpart of the refusals for 4.9 and 14.7: the limits must lie between 4.9 and 7.8 and
// between 11.8 and 14.7. The values are 9.81 less 2, 9.81 plus 2, and about the length of (3,
// 9.81), which is 10.26.
TEST(ReplayMalformedSequence, AnAccelerometerWithABiasOrAVehiclesAccelerationsIsTaken) {
    // Gravity read 2 m/s^2 short or long (a bias along it), or a vehicle's 3 m/s^2 across it.
    for (const char* z : {"7.8", "11.8", "10.2"}) {
        SCOPED_TRACE(z);
        VkTest::TempDir dir;
        writeSequence(dir.path("seq"));
        // ASSERT matters here: if the write failed, the good file could remain and be accepted,
        // and the test would pass without trying the value.
        ASSERT_TRUE(writeFile(dir.path("seq/mav0/imu0/data.csv"), imuCsvWithGravityAs(z)));
        Replay::Sequence sequence;
        Replay::ReplayError error;
        EXPECT_TRUE(Replay::readSequence(dir.path("seq"), 2, sequence, error)) << error.text();
    }
}

// Both off-centre points are 1.5 and 0.5 from (4, 3), just inside the limits of 1.6 and 1.2.
// Swapped they become (2.5, 5.5) and (2.5, 2.5), neither of them the centre, so the check for
// swapped coordinates must leave them alone.
TEST(ReplayMalformedSequence, APrincipalPointOffTheCentreButNotSwappedIsTaken) {
    // The centre itself, and points as far off it that swapped do not land on it.
    for (const char* intrinsics : {"[10.0, 11.0, 4.0, 3.0]", "[10.0, 11.0, 5.5, 2.5]", "[10.0, 11.0, 2.5, 2.5]"}) {
        SCOPED_TRACE(intrinsics);
        VkTest::TempDir dir;
        writeSequence(dir.path("seq"));
        ASSERT_TRUE(writeFile(dir.path("seq/mav0/cam0/sensor.yaml"), cameraYamlWithIntrinsics(0, intrinsics)));
        Replay::Sequence sequence;
        Replay::ReplayError error;
        EXPECT_TRUE(Replay::readSequence(dir.path("seq"), 2, sequence, error)) << error.text();
    }
}

TEST(ReplayMalformedSequence, BadCommandLinesExitWithTheUsage) {
    VkTest::TempDir dir;
    // One folder serves all the runs, as each is refused for its arguments; "a" and "b" need not
    // exist. Covered are too few and too many paths, a latency that is no number, an unknown
    // option, a module given as a path, options without their value and an unknown tracker name.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {}, {"only-one"}, {"a", "b", "c"}, {"a", "b", "--latency-ms", "soon"}, {"a", "b", "--frobnicate"},
             {"a", "b", "--module", "../evil"}, {"a", "b", "--config"}, {"a", "b", "--tracker"},
             {"a", "b", "--tracker", "slicemap"}}) {
        const Result run = runReplay(dir, args);
        EXPECT_EQ(2, run.exitCode);
        // Searched for anywhere in the error output, because a line that says what was wrong may
        // come before the usage.
        EXPECT_NE(std::string::npos, run.err.find("usage: replay SEQUENCE OUTPUT")) << run.err;
    }
    // Asked for, the usage is a success: exit code 0, on the standard output and from its first
    // character, where a refusal writes it to the error output.
    const Result help = runReplay(dir, {"--help"});
    EXPECT_EQ(0, help.exitCode);
    EXPECT_EQ(0u,
              help.out.find("usage: replay SEQUENCE OUTPUT [--tracker default|slice-map] [--config FILE] [--mono] "
                            "[--latency-ms N]\n              [--module NAME] [--road direct|driver] [--verbose]\n"));
    EXPECT_NE(std::string::npos, help.out.find("slice-map: tracker-slicemap.xml (tracker-slicemap-mono.xml with\n"
                                               "                   --mono)"));
    EXPECT_NE(std::string::npos, help.out.find("(it overrides --tracker)"));
    // The loop has already checked this command line's exit code and usage; here the message
    // itself is checked, which must be the first thing printed and quote the name as given.
    const Result wrong = runReplay(dir, {"a", "b", "--tracker", "slicemap"});
    EXPECT_EQ(0u, wrong.err.find("replay: --tracker takes default or slice-map, not \"slicemap\"\n")) << wrong.err;
}
