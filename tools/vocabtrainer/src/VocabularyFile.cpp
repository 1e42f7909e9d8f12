#include "VocabularyFile.h"

#include <cstdio>
#include <cstring>

namespace VocabTrainer {

namespace {

void appendU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int b = 0; b < 4; ++b) out.push_back(uint8_t(v >> (8 * b)));
}

void appendF32(std::vector<uint8_t>& out, float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    appendU32(out, v);
}

void appendCentre(std::vector<uint8_t>& out, const VocabularyNode& node) {
    for (int8_t c : node.centre) out.push_back(uint8_t(c));
    appendF32(out, node.stdDev);
}

}  // namespace

std::vector<uint8_t> encodeTreeFile(const Vocabulary& vocabulary) {
    uint32_t innerBytes = 0;
    for (const VocabularyNode& n : vocabulary.inner) innerBytes += 44 + 4 * uint32_t(n.children.size());
    const uint32_t leafBytes = 40 * uint32_t(vocabulary.leaves.size());
    std::vector<uint8_t> out;
    out.reserve(39 + innerBytes + leafBytes);
    for (const char c : {'S', 'E', 'A', 'R', 'C', 'H', 'U'}) out.push_back(uint8_t(c));
    const uint32_t header[8] = {9, 4, 36, 8, uint32_t(vocabulary.inner.size()), uint32_t(vocabulary.leaves.size()),
                                innerBytes, leafBytes};
    for (uint32_t v : header) appendU32(out, v);
    for (const VocabularyNode& n : vocabulary.inner) {
        appendCentre(out, n);
        appendU32(out, uint32_t(n.children.size()));
        for (uint32_t c : n.children) appendU32(out, c);
    }
    for (const VocabularyNode& n : vocabulary.leaves) appendCentre(out, n);
    return out;
}

std::string encodeCppSource(const std::vector<uint8_t>& bytes, const std::vector<std::string>& recipe) {
    std::string s;
    for (const std::string& line : recipe) s += "// " + line + "\n";
    s += "#include \"Relocator/UniversalKMeansData.h\"\n\n";
    s += "namespace AR {\nnamespace CV {\nnamespace UniversalKMeansData {\n\n";
    s += "extern const unsigned char universalKmeans4096[] = {\n";
    char item[8];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(item, sizeof item, "%u,", unsigned(bytes[i]));
        s += item;
        if (i % 24 == 23 || i + 1 == bytes.size()) s += "\n";
    }
    s += "};\n\nextern const unsigned int universalKmeans4096Size = sizeof(universalKmeans4096);\n\n";
    s += "}  // namespace UniversalKMeansData\n}  // namespace CV\n}  // namespace AR\n";
    return s;
}

}  // namespace VocabTrainer
