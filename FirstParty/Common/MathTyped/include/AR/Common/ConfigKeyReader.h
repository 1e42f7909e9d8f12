// One configuration key read at a time below a node, as every configuration
// record reads its keys: through the node's typed getter (its "Configuration:"
// DEBUG line and its ERROR line for a text that does not convert), and the value
// changes only when the key was present and parsed, so a vector whose text
// fails half-way is not left half-written.
#ifndef AR_COMMON_CONFIGKEYREADER_H
#define AR_COMMON_CONFIGKEYREADER_H

#include "AR/Common/ConfigNode.h"
#include "AR/Common/ParseResult.h"
#include "AR/Common/String.h"

namespace AR {
namespace Common {

class ConfigKeyReader {
public:
    explicit ConfigKeyReader(const ConfigNode& node) : root(node) {}

    // What the read found; help is written behind '#' in the DEBUG line.
    template <class T>
    ParseResult read(const char* key, T& value, const char* help = nullptr) const {
        T parsed = value;
        const ParseResult result = root.ifExistsGetDescendentAttribute(String(key), parsed, help);
        if (result == ParseResult::Parsed) value = parsed;
        return result;
    }

    // False only when the key is present but its text does not convert.
    template <class T>
    bool operator()(const char* key, T& value) const {
        return read(key, value) != ParseResult::ParseError;
    }

    const ConfigNode& node() const { return root; }

private:
    const ConfigNode& root;
};

}  // namespace Common
}  // namespace AR

#endif
