// Framed binary records (IO<T> and IOHelpers::readWrite) read from a memory range
// through InStreamBuffer, as the shared-memory blocks and map files are read.
// A record that reads back is written again and must read back the same, and
// the text form of ids is read from the same bytes.
#include <cstdint>
#include <cstring>
#include <istream>
#include <sstream>
#include <string>
#include <vector>

#include "AR/Common/FlatMap.h"
#include "AR/Common/IO.h"
#include "AR/Common/InStreamBuffer.h"
#include "AR/Common/RuntimeUniqueStringId.h"
#include "AR/Common/Vector.h"
#include "AR/Math/Matrix.h"
#include "AR/Math/Vector.h"
#include "FuzzSupport.h"

namespace {

// One record of every field kind, nested inline and framed.
struct Leaf {
    int32_t id = 0;
    double weight = 0;
    bool active = false;
    AR::Math::Vector<float, 3> position = AR::Math::Vector<float, 3>(0.f, 0.f, 0.f);
    AR::Math::Matrix<float, 2, 2> m = AR::Math::Matrix<float, 2, 2>(0.f, 0.f, 0.f, 0.f);
    AR::Common::Vector<uint16_t> tags;
};

struct Branch {
    uint64_t key = 0;
    Leaf head;
    AR::Common::Vector<Leaf> leaves;
    AR::Common::FlatMap<uint32_t, Leaf> byId;
};

template <class R, class F>
unsigned field(std::istream* in, std::ostream* out, R* target, const R* source, F R::*member) {
    return AR::Common::IOHelpers::readWrite(in, out, target ? &(target->*member) : nullptr,
                                            source ? &(source->*member) : nullptr);
}

}  // namespace

namespace AR {
namespace Common {
namespace IOHelpers {

template <>
unsigned readWrite<Leaf>(std::istream* in, std::ostream* out, Leaf* target, const Leaf* source) {
    unsigned n = field(in, out, target, source, &Leaf::id);
    n += field(in, out, target, source, &Leaf::weight);
    n += field(in, out, target, source, &Leaf::active);
    n += field(in, out, target, source, &Leaf::position);
    n += field(in, out, target, source, &Leaf::m);
    n += field(in, out, target, source, &Leaf::tags);
    return n;
}

template <>
unsigned readWrite<Branch>(std::istream* in, std::ostream* out, Branch* target, const Branch* source) {
    unsigned n = field(in, out, target, source, &Branch::key);
    n += field(in, out, target, source, &Branch::head);
    n += field(in, out, target, source, &Branch::leaves);
    n += field(in, out, target, source, &Branch::byId);
    return n;
}

}  // namespace IOHelpers
}  // namespace Common
}  // namespace AR

namespace {

template <class T>
bool sameBits(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

bool same(const Leaf& a, const Leaf& b) {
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
bool same(const Branch& a, const Branch& b) {
    if (a.key != b.key || !same(a.head, b.head) || a.leaves.size() != b.leaves.size()) return false;
    for (unsigned i = 0; i < a.leaves.size(); ++i)
        if (!same(a.leaves[i], b.leaves[i])) return false;
    if (a.byId.size() != b.byId.size()) return false;
    for (const auto& entry : a.byId) {
        auto found = b.byId.find(entry.first);
        if (found == b.byId.end() || !same(entry.second, found->second)) return false;
    }
    return true;
}

std::string written(const Branch& branch) {
    std::ostringstream out;
    AR::Common::IO<Branch>::write(out, branch);
    return out.str();
}

bool readBack(const std::string& bytes, Branch& branch) {
    std::vector<char> copy(bytes.begin(), bytes.end());
    AR::Common::IOHelpers::InStreamBuffer buffer(copy.data(), copy.data() + copy.size());
    std::istream in(&buffer);
    AR::Common::IO<Branch>::read(in, branch);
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
        Branch branch;
        AR::Common::IO<Branch>::read(in, branch);
        if (!in) break;
        Branch again;
        const std::string first = written(branch);
        if (!readBack(first, again) || !same(branch, again)) __builtin_trap();
    }

    std::istringstream words(std::string(reinterpret_cast<const char*>(data), size));
    AR::Common::RuntimeUniqueStringId id;
    for (int i = 0; i < 4 && words >> id; ++i) {
        std::ostringstream out;
        AR::Common::operator<<(out, id);
    }
    return 0;
}
