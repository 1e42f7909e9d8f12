// Test support of JSON output: a real parser (nlohmann/json, test-only) reads
// back what the writers produce, one record a line.
#ifndef VKTEST_JSON_H
#define VKTEST_JSON_H

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace VkTest {

// The parsed text, or a discarded value when it is not one whole JSON text.
inline nlohmann::json parseJson(const std::string& text) { return nlohmann::json::parse(text, nullptr, false); }

// The text is one whole JSON object.
inline bool isJsonObject(const std::string& text) {
    const nlohmann::json value = parseJson(text);
    return !value.is_discarded() && value.is_object();
}

// The lines of a text file, without their line ends.
inline std::vector<std::string> linesOf(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace VkTest

#endif
