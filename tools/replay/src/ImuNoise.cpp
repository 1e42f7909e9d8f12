/*
 * Decides which IMU noise figures the tracker runs with and writes them into its configuration.
 * imuNoiseFor takes each figure from the recording's calibration where it can be converted to the
 * tracker's units, and otherwise from the configuration or a default. withImuNoise then puts only
 * the recording's figures into the XML, while imuNoiseNote reports all four with their sources.
 * The key names above both are shared by reading, writing and reporting.
 */
#include "ImuNoise.h"

#include "AR/Common/ConfigNode.h"
#include "AR/Math/Vector.h"

#include <tinyxml.h>

#include <cmath>
#include <cstdio>

namespace Replay {

namespace {

// The tracker's keys, and its defaults where a configuration has none.
const char* const kVarGyroNoise = "varGyroNoise";
const char* const kVarAccelNoise = "varAccelNoise";
const char* const kStdWBias = "stdWBias";
const char* const kStdABias = "stdABias";
const double kDefaultVarGyroNoise = 1e-05;
const double kDefaultVarAccelNoise = 0.0008;
const double kDefaultStdWBias = 1.5e-06;
const double kDefaultStdABias = 0.0001;
// The rate of the sample's IMU, whose variances per reading the shipped
// configurations carry.
const int kConfigurationRateHz = 200;

// Gives the dotted path to an attribute, such as SFConfig.Processnoise.varGyroNoise.
std::string path(const char* key) { return std::string("SFConfig.Processnoise.") + key; }

// The calibration has one figure for a whole sensor, so all three axes get the same value.
// withImuNoise counts on this when it writes value[0] alone.
ImuNoise::Figure fromRecording(double value, const std::string& source) {
    ImuNoise::Figure f;
    f.fromRecording = true;
    f.value[0] = f.value[1] = f.value[2] = value;
    f.source = "imu0/sensor.yaml: " + source;
    return f;
}

ImuNoise::Figure configurationVariance(const AR::Common::ConfigNode& tree, const char* key, double fallback,
                                       const std::string& configName) {
    ImuNoise::Figure f;
    // The vector starts at the fallback, and anything but a parsed attribute is reported as the
    // default.
    AR::Math::Vector<double, 3> v(fallback, fallback, fallback);
    const bool given = tree.ifExistsGetDescendentAttribute(path(key).c_str(), v) == AR::Common::ParseResult::Parsed;
    for (size_t i = 0; i < 3; ++i) f.value[i] = v.getItem(i);
    f.source = given ? configName : "the library's default";
    return f;
}

ImuNoise::Figure configurationStd(const AR::Common::ConfigNode& tree, const char* key, double fallback,
                                  const std::string& configName) {
    ImuNoise::Figure f;
    double v = fallback;
    const bool given = tree.ifExistsGetDescendentAttribute(path(key).c_str(), v) == AR::Common::ParseResult::Parsed;
    // The tracker has a single number here; it is repeated so that a Figure is filled in the same
    // way for each key.
    f.value[0] = f.value[1] = f.value[2] = v;
    f.source = given ? configName : "the library's default";
    return f;
}

// Used for the configuration as well as the note, so the tracker is given the recording's figures
// to nine significant digits.
std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.9g", v);
    return text;
}

// One number, or three when the axes differ.
std::string values(const ImuNoise::Figure& f, bool perAxis) {
    if (!perAxis || (f.value[1] == f.value[0] && f.value[2] == f.value[0])) return number(f.value[0]);
    return number(f.value[0]) + " " + number(f.value[1]) + " " + number(f.value[2]);
}

}  // namespace

ImuNoise imuNoiseFor(const ImuCalibration& imu, const AR::Common::ConfigNode& tree, const std::string& configName) {
    ImuNoise n;
    // Without the updated propagation the walk's variance is scaled by the
    // square of one IMU step, not by the interval.
    bool perInterval = true;
    tree.ifExistsGetDescendentAttribute("SFConfig.Propagation.useUpdatedProp", perInterval);
    const double rate = imu.rateHz;
    // Per interval the variance per reading weighs per second: the shipped
    // configurations' rate, not the recording's, keeps the weight of a sensor.
    const bool variances = perInterval || imu.hasRate;
    // A density squared times a rate is the variance of one reading: 0.00017 squared is 2.89e-08,
    // and at 200 Hz that gives 5.78e-06.
    const double readingsPerSecond = perInterval ? double(kConfigurationRateHz) : rate;
    const std::string per = perInterval ? "^2 x " + std::to_string(kConfigurationRateHz) + " Hz" : "^2 x rate_hz";
    n.varGyroNoise = variances && imu.hasGyroscopeNoiseDensity
                         ? fromRecording(imu.gyroscopeNoiseDensity * imu.gyroscopeNoiseDensity * readingsPerSecond,
                                         std::string("gyroscope_noise_density") + per)
                         : configurationVariance(tree, kVarGyroNoise, kDefaultVarGyroNoise, configName);
    n.varAccelNoise =
        variances && imu.hasAccelerometerNoiseDensity
            ? fromRecording(imu.accelerometerNoiseDensity * imu.accelerometerNoiseDensity * readingsPerSecond,
                            std::string("accelerometer_noise_density") + per)
            : configurationVariance(tree, kVarAccelNoise, kDefaultVarAccelNoise, configName);
    // The updated propagation takes the random walk as it stands, so this case needs no rate.
    if (imu.hasGyroscopeRandomWalk && perInterval) {
        n.stdWBias = fromRecording(imu.gyroscopeRandomWalk, "gyroscope_random_walk");
    } else if (imu.hasGyroscopeRandomWalk && imu.hasRate) {
        // The square root of the rate makes up for the squared step: walk^2 x rate x step^2 equals
        // walk^2 x step when step is 1 / rate. At 400 Hz a walk of 2e-05 becomes 2e-05 x 20 =
        // 0.0004.
        n.stdWBias = fromRecording(imu.gyroscopeRandomWalk * std::sqrt(rate), "gyroscope_random_walk x sqrt(rate_hz)");
    } else {
        n.stdWBias = configurationStd(tree, kStdWBias, kDefaultStdWBias, configName);
    }
    // The same three cases as for the gyroscope, in the same order.
    if (imu.hasAccelerometerRandomWalk && perInterval) {
        n.stdABias = fromRecording(imu.accelerometerRandomWalk, "accelerometer_random_walk");
    } else if (imu.hasAccelerometerRandomWalk && imu.hasRate) {
        n.stdABias = fromRecording(imu.accelerometerRandomWalk * std::sqrt(rate),
                                   "accelerometer_random_walk x sqrt(rate_hz)");
    } else {
        n.stdABias = configurationStd(tree, kStdABias, kDefaultStdABias, configName);
    }
    return n;
}

// Returns false for text that does not parse or has no SFConfig under its root, and out is then
// left as it was.
bool withImuNoise(const ImuNoise& noise, const std::string& trackerConfig, std::string& out) {
    TiXmlDocument document;
    document.Parse(trackerConfig.c_str());
    if (document.Error() || !document.RootElement()) return false;
    TiXmlElement* sfConfig = document.RootElement()->FirstChildElement("SFConfig");
    if (!sfConfig) return false;
    // With nothing to replace, the text is passed on character for character instead of being
    // printed anew from the parsed tree. The checks above come first, so an unusable configuration
    // is refused in this case too.
    if (!noise.anyFromRecording()) {
        out = trackerConfig;
        return true;
    }
    TiXmlElement* processNoise = sfConfig->FirstChildElement("Processnoise");
    // The document takes ownership of the linked element, so it is not deleted here.
    if (!processNoise) processNoise = sfConfig->LinkEndChild(new TiXmlElement("Processnoise"))->ToElement();
    const std::pair<const char*, const ImuNoise::Figure*> figures[] = {{kVarGyroNoise, &noise.varGyroNoise},
                                                                       {kVarAccelNoise, &noise.varAccelNoise},
                                                                       {kStdWBias, &noise.stdWBias},
                                                                       {kStdABias, &noise.stdABias}};
    for (const auto& f : figures) {
        // Figures that came from the configuration or the defaults are not written back, so an
        // attribute already there keeps its own text and one that is absent stays absent.
        if (!f.second->fromRecording) continue;
        // This compares pointers, not text, which works because the table holds these very
        // constants. The two variances are written as three numbers, the two bias figures as one.
        const bool perAxis = f.first == kVarGyroNoise || f.first == kVarAccelNoise;
        const std::string v = number(f.second->value[0]);
        // An attribute already present is overwritten, and a missing one is added.
        processNoise->SetAttribute(f.first, perAxis ? v + " " + v + " " + v : v);
    }
    TiXmlPrinter printer;
    document.Accept(&printer);
    out = printer.CStr();
    return true;
}

std::string imuNoiseNote(const ImuNoise& noise) {
    const std::pair<const char*, const ImuNoise::Figure*> figures[] = {{kVarGyroNoise, &noise.varGyroNoise},
                                                                       {kVarAccelNoise, &noise.varAccelNoise},
                                                                       {kStdWBias, &noise.stdWBias},
                                                                       {kStdABias, &noise.stdABias}};
    std::string text = "IMU noise:";
    for (size_t i = 0; i < 4; ++i) {
        // The two variances must stay first in the table, as only they may differ between axes.
        const bool perAxis = i < 2;
        text += std::string(i ? ", " : " ") + figures[i].first + " " + values(*figures[i].second, perAxis) + " (" +
                figures[i].second->source + ")";
    }
    return text;
}

}  // namespace Replay
