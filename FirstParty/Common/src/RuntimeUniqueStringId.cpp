#include "AR/Common/RuntimeUniqueStringId.h"

#include "AR/Common/Time.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace AR {
namespace Common {

namespace {
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}  // namespace

void RuntimeUniqueStringId::generate(String prefix) {
    char clock[24];
    snprintf(clock, sizeof(clock), "%08ul", static_cast<unsigned int>(Time::getTimeNanoSeconds() & 0xFFFFFFFFu));
    char random[9];
    for (int i = 0; i < 8; ++i) random[i] = kAlphabet[rand() & 63];
    random[8] = 0;
    String text(clock);
    text.append(random);
    if (prefix.length() > 0) {
        text.append("_", 1);
        text.append(prefix);
    }
    id = text;
}

}  // namespace Common
}  // namespace AR
