// A unique name string: the low 32 bits of the nanosecond clock, 8 random
// characters and an optional prefix.
#ifndef AR_COMMON_RUNTIMEUNIQUESTRINGID_H
#define AR_COMMON_RUNTIMEUNIQUESTRINGID_H

#include "AR/Common/String.h"

#include <iosfwd>

namespace AR {
namespace Common {

class RuntimeUniqueStringId {
public:
    RuntimeUniqueStringId() {}
    virtual ~RuntimeUniqueStringId() {}

    // Builds the id of a fresh object: "%08ul" of the clock's low 32 bits, 8
    // characters of the Base64 alphabet chosen by rand(), then "_" and the prefix
    // when there is one.
    void generate(String prefix);

    const String& getId() const { return id; }

private:
    // The text map files read ids back as words.
    friend std::istream& operator>>(std::istream& in, RuntimeUniqueStringId& id);

    String id;
};

}  // namespace Common
}  // namespace AR

#endif
