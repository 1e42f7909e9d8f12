// The SLAM settings transcribed by hand: every "Vesko.SLAM" key with its read
// positions, every field with its default in the transcript's notation (below).
// Kept apart from the setters' own key table so that the tests compare the
// setters against an independent transcript, not against themselves.
#ifndef SLAM_TESTS_CONFIGTRANSCRIPT_H
#define SLAM_TESTS_CONFIGTRANSCRIPT_H

#include <string>
#include <vector>

#include "SLAM/config/Config_Vesko.h"

namespace SlamConfigTest {

enum class Kind { Bool, Int, Unsigned, Float, Int64, Byte, String, Path, Vec2, Vec3, Vec4, Vec6, Vec8 };

struct Slot {
    Kind kind;
    void* at;
};

struct Setting {
    // The full key; empty for a field without a key.
    std::string key;
    // The field below the record; empty for a key read into a temporary.
    std::string field;
    Slot (*slot)(SLAM::Config_Vesko&);
    // In the transcript's notation: "true", "0.1", "\"ZSSD\"", "empty", "2.5e-6 2.5e-6 2.5e-6", "none", ...
    std::string tableDefault;
    // Read positions; a key read twice has two.
    std::vector<int> reads;
};

const std::vector<Setting>& settings();
// By full key or by field; null when there is none.
const Setting* findSetting(const std::string& keyOrField);

// True when the slot holds the value of the text in the transcript's notation
// (floats as the nearest float, strings quoted or "empty", vectors blank- or
// comma-separated); why says what differs.
bool holds(const Slot& slot, const std::string& text, std::string& why);
std::string describe(const Slot& slot);

}  // namespace SlamConfigTest

#endif
