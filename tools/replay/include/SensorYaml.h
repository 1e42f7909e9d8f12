// replay: a sensor.yaml file of the EuRoC ASL layout, read with yaml-cpp (OpenCV's
// "%YAML:1.0" first line included). The top level is a map of keys; T_BS is a map
// (cols, rows, data). Keys are named by their path ("T_BS.data"); a key given twice
// in a map that is read is refused. Every fault is one message with the file and,
// where there is one, the line.
#ifndef REPLAY_SENSORYAML_H
#define REPLAY_SENSORYAML_H

#include "ReplayError.h"

#include <memory>
#include <string>
#include <vector>

namespace Replay {

// A sensor.yaml holds a few keys (EuRoC's are under 1 KB): anything far beyond is
// not one, and is refused before it is parsed.
const size_t kMaxSensorYamlBytes = 1 << 20;

class SensorYaml {
public:
    SensorYaml();
    ~SensorYaml();
    SensorYaml(const SensorYaml&) = delete;
    SensorYaml& operator=(const SensorYaml&) = delete;

    // False with the error for a missing or unreadable file, one that is not a
    // regular file or larger than kMaxSensorYamlBytes, a text that is not YAML, a
    // top level that is not a map of keys, or a repeated key.
    bool read(const std::string& path, ReplayError& error);

    bool has(const std::string& key) const;
    // A plain value (quotes removed by YAML); false with a missing-key error.
    bool text(const std::string& key, std::string& out, ReplayError& error) const;
    // Exactly count numbers (a list, flow or block, or one plain number when
    // count is 1).
    bool numbers(const std::string& key, size_t count, std::vector<double>& out, ReplayError& error) const;
    // The pose T_BS: 4 x 4, row-major, last row 0 0 0 1, a rotation within 1e-4.
    bool transform(const std::string& key, double (&R)[3][3], double (&t)[3], ReplayError& error) const;

private:
    struct Document;
    bool missing(const std::string& key, ReplayError& error) const;

    std::string path_;
    std::unique_ptr<Document> document_;
};

// A finite number written as a whole field; false otherwise.
bool parseNumber(const std::string& field, double& out);

}  // namespace Replay

#endif
