// A small text file of key=value lines, read into a sorted map of strings and
// handed out converted to the caller's types. Missing keys give false quietly so
// that callers keep their defaults; unparsable values are logged at ERROR.
#ifndef AR_COMMON_CONFIGFILE_H
#define AR_COMMON_CONFIGFILE_H

#include "AR/Common/Map.h"
#include "AR/Common/Path.h"
#include "AR/Common/String.h"
#include "AR/Math/internal/Forward.h"

#include <cstddef>
#include <cstdio>

namespace AR {
namespace Common {

class InFile;

class ConfigFile {
public:
    explicit ConfigFile(char separator = '=');

    // Parses length bytes (0: the whole size) from the file's current position and
    // merges the entries found; a later value of a key replaces an earlier one.
    // Only a null file fails. The file stays open and belongs to the caller.
    bool read(InFile* file, unsigned int length);

    bool getValue(const String& key, String& out) const;
    // Integers (also those of bool, Vec3I and Vec2I, where a bool is true when not 0)
    // are decimal and must lie in the 32-bit range; text after the digits is ignored.
    bool getValue(const String& key, int& out) const;
    bool getValue(const String& key, float& out) const;
    bool getValue(const String& key, bool& out) const;
    bool getValue(const String& key, double& out) const;
    bool getValue(const String& key, Math::Vector<int, 3>& out) const;
    bool getValue(const String& key, Math::Vector<double, 3>& out) const;
    bool getValue(const String& key, Math::Vector<int, 2>& out) const;

    // A float vector: one number after the other, each stored as float. Elements
    // before a failing one may already be stored.
    template <class VECF_TYPE>
    bool getValue(const String& key, VECF_TYPE& out) const {
        const String* value = find(key);
        if (value == nullptr) return false;
        const char* cursor = value->c_str();
        const size_t count = out.size();
        for (size_t i = 0; i < count; ++i) {
            double number = 0.0;
            int consumed = 0;
            if (sscanf(cursor, "%lf%n", &number, &consumed) != 1) {
                logVectorFailure(key, *value, count);
                return false;
            }
            out.getItem(i) = static_cast<float>(number);
            cursor += consumed;
        }
        return true;
    }

    // The path of the file last read.
    const Path& getPath() const { return path; }

private:
    const String* find(const String& key) const;
    static void logVectorFailure(const String& key, const String& value, size_t count);

    Map<String, String, VectorGrowConstant<16>> entries;
    char separator;
    Path path;
};

}  // namespace Common
}  // namespace AR

#endif
