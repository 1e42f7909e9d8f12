#include "AR/Common/IO.h"

#include "AR/Common/Logger.h"

#include <ios>
#include <streambuf>
#include <string>

namespace AR {
namespace Common {
namespace IOHelpers {

size_t writeBytes(std::ostream& out, const void* bytes, size_t count) {
    out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(count));
    return out ? count : 0;
}

size_t readBytes(std::istream& in, void* bytes, size_t count) {
    in.read(static_cast<char*>(bytes), static_cast<std::streamsize>(count));
    return static_cast<size_t>(in.gcount());
}

int64_t bytesLeft(std::istream& in) {
    std::streambuf* buffer = in.rdbuf();
    if (!buffer) return -1;
    // Asking the buffer directly keeps the stream's state bits untouched.
    const std::streampos failed(std::streamoff(-1));
    const std::streampos current = buffer->pubseekoff(0, std::ios_base::cur, std::ios_base::in);
    if (current == failed) return -1;
    const std::streampos end = buffer->pubseekoff(0, std::ios_base::end, std::ios_base::in);
    buffer->pubseekpos(current, std::ios_base::in);
    if (end == failed || end < current) return -1;
    return static_cast<int64_t>(end - current);
}

int64_t itemsToReserve(std::istream& in, int32_t count, size_t minBytesPerItem) {
    const int64_t left = bytesLeft(in);
    if (left < 0 || minBytesPerItem == 0) return 0;
    if (static_cast<uint64_t>(count) <= static_cast<uint64_t>(left) / minBytesPerItem) return count;
    in.setstate(std::ios_base::failbit);
    return -1;
}

void logCorruptRecord(const char* typeName, unsigned int startCode, unsigned int endCode) {
    AR_LOG_ERROR("File corrupted or reading failed - %s (read %u,%u : correct code %u)", typeName, startCode, endCode,
                 static_cast<unsigned int>(CHECK_CODE));
}

}  // namespace IOHelpers

std::ostream& operator<<(std::ostream& out, const RuntimeUniqueStringId& id) {
    return out << id.getId().c_str();
}

std::istream& operator>>(std::istream& in, RuntimeUniqueStringId& id) {
    std::string word;
    if (in >> word) id.id = String(word.c_str(), static_cast<String::size_type>(word.size()));
    return in;
}

}  // namespace Common
}  // namespace AR
