#include "SensorYaml.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>

namespace Replay {

namespace {

std::string trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return std::string();
    const size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

// The line without its comment; '#' inside double quotes is text.
std::string stripComment(const std::string& line) {
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"') quoted = !quoted;
        if (line[i] == '#' && !quoted) return line.substr(0, i);
    }
    return line;
}

}  // namespace

bool parseNumber(const std::string& field, double& out) {
    const std::string t = trim(field);
    if (t.empty()) return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtod(t.c_str(), &end);
    return end == t.c_str() + t.size() && errno != ERANGE && std::isfinite(out);
}

bool SensorYaml::read(const std::string& path, ReplayError& error) {
    path_ = path;
    values_.clear();
    std::ifstream in(path);
    if (!in) return error.set(path, 0, fileProblem(path));
    std::string raw, parent, openKey;
    int number = 0, openLine = 0;
    while (std::getline(in, raw)) {
        ++number;
        const std::string line = stripComment(raw);
        const std::string body = trim(line);
        if (!openKey.empty()) {
            // Inside a flow list that began on an earlier line.
            values_[openKey].text += " " + body;
            if (body.find(']') != std::string::npos) openKey.clear();
            continue;
        }
        if (body.empty() || body[0] == '%' || body == "---") continue;
        const size_t colon = body.find(':');
        if (colon == std::string::npos || colon == 0)
            return error.set(path, number, "expected \"key: value\"");
        const bool indented = line[0] == ' ' || line[0] == '\t';
        const std::string key = trim(body.substr(0, colon));
        const std::string value = trim(body.substr(colon + 1));
        if (!indented) parent.clear();
        if (indented && parent.empty()) return error.set(path, number, "indented key \"" + key + "\" without a parent");
        const std::string full = indented ? parent + "." + key : key;
        if (value.empty() && !indented) {
            parent = key;
            continue;
        }
        values_[full] = Value{value, number};
        if (value[0] == '[' && value.find(']') == std::string::npos) {
            openKey = full;
            openLine = number;
        }
    }
    if (!openKey.empty()) return error.set(path, openLine, "list of \"" + openKey + "\" is not closed");
    return true;
}

bool SensorYaml::missing(const std::string& key, ReplayError& error) const {
    return error.set(path_, 0, "missing key \"" + key + "\"");
}

bool SensorYaml::text(const std::string& key, std::string& out, ReplayError& error) const {
    const auto it = values_.find(key);
    if (it == values_.end()) return missing(key, error);
    out = it->second.text;
    // Quoted scalars lose their quotes.
    if (out.size() >= 2 && out.front() == '"' && out.back() == '"') out = out.substr(1, out.size() - 2);
    return true;
}

bool SensorYaml::numbers(const std::string& key, size_t count, std::vector<double>& out, ReplayError& error) const {
    const auto it = values_.find(key);
    if (it == values_.end()) return missing(key, error);
    std::string list = trim(it->second.text);
    const std::string what = "\"" + key + "\" must be " + std::to_string(count) + (count == 1 ? " number" : " numbers");
    if (list.size() >= 2 && list.front() == '[' && list.back() == ']') {
        list = list.substr(1, list.size() - 2);
    } else if (count != 1) {
        return error.set(path_, it->second.line, what);
    }
    out.clear();
    size_t start = 0;
    while (start <= list.size()) {
        const size_t comma = list.find(',', start);
        const std::string field = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        double v = 0.0;
        if (!parseNumber(field, v)) return error.set(path_, it->second.line, what);
        out.push_back(v);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (out.size() != count) return error.set(path_, it->second.line, what);
    return true;
}

bool SensorYaml::transform(const std::string& key, double (&R)[3][3], double (&t)[3], ReplayError& error) const {
    std::vector<double> m;
    if (!numbers(key + ".data", 16, m, error)) return false;
    const int line = values_.at(key + ".data").line;
    if (m[12] != 0.0 || m[13] != 0.0 || m[14] != 0.0 || m[15] != 1.0)
        return error.set(path_, line, "\"" + key + "\" must end with the row 0, 0, 0, 1");
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) R[r][c] = m[size_t(4 * r + c)];
        t[r] = m[size_t(4 * r + 3)];
    }
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            const double d = R[i][0] * R[j][0] + R[i][1] * R[j][1] + R[i][2] * R[j][2] - (i == j ? 1.0 : 0.0);
            if (std::fabs(d) > 1e-4) return error.set(path_, line, "\"" + key + "\" is not a rigid transform");
        }
    }
    const double det = R[0][0] * (R[1][1] * R[2][2] - R[1][2] * R[2][1]) -
                       R[0][1] * (R[1][0] * R[2][2] - R[1][2] * R[2][0]) +
                       R[0][2] * (R[1][0] * R[2][1] - R[1][1] * R[2][0]);
    if (det < 0.0) return error.set(path_, line, "\"" + key + "\" is not a rigid transform");
    return true;
}

}  // namespace Replay
