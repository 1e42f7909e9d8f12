#include "SensorYaml.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>

namespace Replay {

struct SensorYaml::Document {
    YAML::Node root;
};

namespace {

std::string trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return std::string();
    const size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

// 1-based line of a node; 0 when the parser gave it none.
int lineOf(const YAML::Node& node) {
    const YAML::Mark mark = node.Mark();
    return mark.line >= 0 ? mark.line + 1 : 0;
}

// The value of key in a map node; an undefined node when there is none. Never
// inserts (operator[] on a node may).
YAML::Node child(const YAML::Node& map, const std::string& key) {
    if (!map.IsMap()) return YAML::Node(YAML::NodeType::Undefined);
    for (const auto& entry : map) {
        if (entry.first.IsScalar() && entry.first.Scalar() == key) return entry.second;
    }
    return YAML::Node(YAML::NodeType::Undefined);
}

// The node of "a.b.c"; undefined when any step is missing. (A node's operator=
// writes into the tree; reset() moves the handle.)
YAML::Node lookup(const YAML::Node& root, const std::string& path) {
    YAML::Node node;
    node.reset(root);
    size_t start = 0;
    while (true) {
        const size_t dot = path.find('.', start);
        node.reset(child(node, path.substr(start, dot == std::string::npos ? std::string::npos : dot - start)));
        if (!node.IsDefined() || dot == std::string::npos) return node;
        start = dot + 1;
    }
}

// A key given twice in one map, or a key that is not a plain value; the maps
// read are the top level and the maps in it.
bool checkKeys(const YAML::Node& map, const std::string& path, int depth, ReplayError& error) {
    std::set<std::string> seen;
    for (const auto& entry : map) {
        if (!entry.first.IsScalar()) return error.set(path, lineOf(entry.first), "a key must be a plain name");
        const std::string& key = entry.first.Scalar();
        if (!seen.insert(key).second) return error.set(path, lineOf(entry.first), "key \"" + key + "\" given twice");
        if (depth == 0 && entry.second.IsMap() && !checkKeys(entry.second, path, 1, error)) return false;
    }
    return true;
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

SensorYaml::SensorYaml() : document_(new Document) {}

SensorYaml::~SensorYaml() = default;

bool SensorYaml::read(const std::string& path, ReplayError& error) {
    path_ = path;
    document_->root.reset(YAML::Node());
    if (!isRegularFile(path)) return error.set(path, 0, fileProblem(path));
    std::ifstream in(path, std::ios::binary);
    if (!in) return error.set(path, 0, fileProblem(path));
    // One byte beyond the bound tells a file that is too large.
    std::string text(kMaxSensorYamlBytes + 1, '\0');
    in.read(&text[0], std::streamsize(text.size()));
    if (in.bad()) return error.set(path, 0, "cannot read");
    text.resize(size_t(in.gcount()));
    if (text.size() > kMaxSensorYamlBytes)
        return error.set(path, 0, "larger than " + std::to_string(kMaxSensorYamlBytes) + " bytes");
    YAML::Node root;
    // yaml-cpp reports by exception; nothing of it leaves this reader.
    try {
        root.reset(YAML::Load(text));
    } catch (const YAML::Exception& e) {
        return error.set(path, e.mark.line >= 0 ? e.mark.line + 1 : 0, e.msg);
    } catch (const std::exception&) {
        return error.set(path, 0, "cannot read");
    }
    // An empty file has no keys: each key read is then missing.
    if (root.IsNull()) root.reset(YAML::Node(YAML::NodeType::Map));
    if (!root.IsMap()) return error.set(path, lineOf(root), "expected \"key: value\" lines");
    if (!checkKeys(root, path, 0, error)) return false;
    document_->root.reset(root);
    return true;
}

bool SensorYaml::has(const std::string& key) const { return lookup(document_->root, key).IsDefined(); }

bool SensorYaml::missing(const std::string& key, ReplayError& error) const {
    return error.set(path_, 0, "missing key \"" + key + "\"");
}

bool SensorYaml::text(const std::string& key, std::string& out, ReplayError& error) const {
    const YAML::Node node = lookup(document_->root, key);
    if (!node.IsDefined()) return missing(key, error);
    if (!node.IsScalar()) return error.set(path_, lineOf(node), "\"" + key + "\" must be a plain value");
    out = node.Scalar();
    return true;
}

bool SensorYaml::numbers(const std::string& key, size_t count, std::vector<double>& out, ReplayError& error) const {
    const YAML::Node node = lookup(document_->root, key);
    if (!node.IsDefined()) return missing(key, error);
    const std::string what = "\"" + key + "\" must be " + std::to_string(count) + (count == 1 ? " number" : " numbers");
    out.clear();
    double v = 0.0;
    if (node.IsScalar()) {
        if (count != 1 || !parseNumber(node.Scalar(), v)) return error.set(path_, lineOf(node), what);
        out.push_back(v);
        return true;
    }
    if (!node.IsSequence() || node.size() != count) return error.set(path_, lineOf(node), what);
    for (const YAML::Node& item : node) {
        if (!item.IsScalar() || !parseNumber(item.Scalar(), v)) return error.set(path_, lineOf(node), what);
        out.push_back(v);
    }
    return true;
}

bool SensorYaml::transform(const std::string& key, double (&R)[3][3], double (&t)[3], ReplayError& error) const {
    std::vector<double> m;
    if (!numbers(key + ".data", 16, m, error)) return false;
    const int line = lineOf(lookup(document_->root, key + ".data"));
    if (m[12] != 0.0 || m[13] != 0.0 || m[14] != 0.0 || m[15] != 1.0)
        return error.set(path_, line, "\"" + key + "\" must end with the row 0, 0, 0, 1");
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) R[r][c] = m[size_t(4 * r + c)];
        t[r] = m[size_t(4 * r + 3)];
    }
    double off = 0.0;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            const double d = R[i][0] * R[j][0] + R[i][1] * R[j][1] + R[i][2] * R[j][2] - (i == j ? 1.0 : 0.0);
            off = std::max(off, std::fabs(d));
        }
    }
    // Rows rounded to three decimals (0.707 for a half right angle) are 3e-4 off.
    if (!(off <= 1e-4)) {
        char text[200];
        std::snprintf(text, sizeof(text),
                      "\"%s\" is not a rigid transform: its rotation's rows are %.2g off orthonormal, beyond 1e-4 "
                      "(rounded, they need five decimals)",
                      key.c_str(), off);
        return error.set(path_, line, text);
    }
    const double det = R[0][0] * (R[1][1] * R[2][2] - R[1][2] * R[2][1]) -
                       R[0][1] * (R[1][0] * R[2][2] - R[1][2] * R[2][0]) +
                       R[0][2] * (R[1][0] * R[2][1] - R[1][1] * R[2][0]);
    if (det < 0.0)
        return error.set(path_, line,
                         "\"" + key + "\" is not a rigid transform: its rotation is a reflection (determinant -1)");
    return true;
}

}  // namespace Replay
