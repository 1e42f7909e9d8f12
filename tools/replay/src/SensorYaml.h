// replay: the subset of YAML that the EuRoC sensor.yaml files use: "key: value"
// lines, flow lists "[a, b, c]" that may run over several lines, one level of
// nested keys (T_BS: cols, rows, data, read as "T_BS.data"), comments after '#'
// and directives starting with '%'.
#ifndef REPLAY_SENSORYAML_H
#define REPLAY_SENSORYAML_H

#include "ReplayError.h"

#include <map>
#include <string>
#include <vector>

namespace Replay {

class SensorYaml {
public:
    // False with the error for a missing or unreadable file or a line that is not
    // "key: value".
    bool read(const std::string& path, ReplayError& error);

    bool has(const std::string& key) const { return values_.count(key) != 0; }
    // The value's text (a list keeps its brackets); false with a missing-key error.
    bool text(const std::string& key, std::string& out, ReplayError& error) const;
    // Exactly count numbers (a list, or one plain number when count is 1).
    bool numbers(const std::string& key, size_t count, std::vector<double>& out, ReplayError& error) const;
    // The pose T_BS: 4 x 4, row-major, last row 0 0 0 1, a rotation within 1e-6.
    bool transform(const std::string& key, double (&R)[3][3], double (&t)[3], ReplayError& error) const;

private:
    struct Value {
        std::string text;
        int line;
    };
    bool missing(const std::string& key, ReplayError& error) const;

    std::string path_;
    std::map<std::string, Value> values_;
};

// The numbers of a comma-separated field list; false when a field is not a finite number.
bool parseNumber(const std::string& field, double& out);

}  // namespace Replay

#endif
