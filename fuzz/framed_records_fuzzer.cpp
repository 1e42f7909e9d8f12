// Framed binary records (IO<T> and IOHelpers::readWrite) read from a memory range
// through InStreamBuffer, as the shared-memory blocks and map files are read.
// A record that reads back is written again and must read back the same, and
// the text form of ids is read from the same bytes. The records are those of the
// IO tests (IORecords.h).
#include "AR/Common/IO.h"
#include "AR/Common/InStreamBuffer.h"
#include "AR/Common/RuntimeUniqueStringId.h"
#include "FuzzSupport.h"
#include "IORecords.h"

#include <cstdint>
#include <cstring>
#include <istream>
#include <sstream>
#include <string>
#include <vector>

using IORecords::Sample;
using IORecords::Track;

namespace {

template <class T>
bool sameBits(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

bool same(const Sample& a, const Sample& b) {
    if (a.id != b.id || !sameBits(a.weight, b.weight) || a.active != b.active) return false;
    for (size_t i = 0; i < 3; ++i)
        if (!sameBits(a.position.getItem(i), b.position.getItem(i))) return false;
    for (size_t r = 0; r < 2; ++r)
        for (size_t c = 0; c < 2; ++c)
            if (!sameBits(a.m.getItem(r, c), b.m.getItem(r, c))) return false;
    if (a.tags.size() != b.tags.size()) return false;
    for (unsigned i = 0; i < a.tags.size(); ++i)
        if (a.tags[i] != b.tags[i]) return false;
    return true;
}

// Map entries are compared by key: their order depends on how the map grew.
bool same(const Track& a, const Track& b) {
    if (a.key != b.key || !same(a.head, b.head) || a.samples.size() != b.samples.size()) return false;
    for (unsigned i = 0; i < a.samples.size(); ++i)
        if (!same(a.samples[i], b.samples[i])) return false;
    if (a.byId.size() != b.byId.size()) return false;
    for (const auto& entry : a.byId) {
        auto found = b.byId.find(entry.first);
        if (found == b.byId.end() || !same(entry.second, found->second)) return false;
    }
    return true;
}

std::string written(const Track& track) {
    std::ostringstream out;
    AR::Common::IO<Track>::write(out, track);
    return out.str();
}

bool readBack(const std::string& bytes, Track& track) {
    std::vector<char> copy(bytes.begin(), bytes.end());
    AR::Common::IOHelpers::InStreamBuffer buffer(copy.data(), copy.data() + copy.size());
    std::istream in(&buffer);
    AR::Common::IO<Track>::read(in, track);
    return static_cast<bool>(in);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    VkFuzz::quietVerboseLogger();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The reader owns nothing: the range is the fuzzer's bytes, copied so that the
    // buffer may be non-const.
    std::vector<char> bytes(data, data + size);
    AR::Common::IOHelpers::InStreamBuffer buffer(bytes.data(), bytes.data() + bytes.size());
    std::istream in(&buffer);
    // Records one after the other until the stream gives out, as a map file is read.
    for (int record = 0; record < 8 && in; ++record) {
        Track track;
        AR::Common::IO<Track>::read(in, track);
        if (!in) break;
        Track again;
        if (!readBack(written(track), again) || !same(track, again)) __builtin_trap();
    }

    std::istringstream words(std::string(reinterpret_cast<const char*>(data), size));
    AR::Common::RuntimeUniqueStringId id;
    for (int i = 0; i < 4 && words >> id; ++i) {
        std::ostringstream out;
        AR::Common::operator<<(out, id);
    }
    return 0;
}
