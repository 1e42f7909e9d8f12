// Shared by the fuzz targets: a logger that formats every line (so the
// formatting runs under the sanitizers too) and throws it away, a scratch
// folder for the readers that take a file, and a reader of binary inputs.
#ifndef VK_FUZZ_FUZZSUPPORT_H
#define VK_FUZZ_FUZZSUPPORT_H

#include "AR/Common/Logger.h"
#include "kal_host.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

namespace VkFuzz {

inline void discardLine(void*, int, const char*, int, const char*) {}

// Every level on, every line dropped at the platform log.
inline void quietVerboseLogger() {
    kal_host_set_debug_sink(&discardLine, nullptr);
    AR::Common::Logger::getInstance().setLevel(AR::Common::Logger::LEVEL_VERBOSE);
}

// A folder of this process under $TMPDIR (or /tmp), made on first use.
inline const std::string& scratchDir() {
    static const std::string dir = [] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/vkfuzz.XXXXXX";
        if (!mkdtemp(&pattern[0])) {
            std::perror("mkdtemp");
            std::abort();
        }
        return pattern;
    }();
    return dir;
}

// Writes the bytes as the file name inside the scratch folder; returns its path.
inline std::string writeScratchFile(const std::string& name, const uint8_t* data, size_t size) {
    const std::string path = scratchDir() + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror(path.c_str());
        std::abort();
    }
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
    return path;
}

// Takes little-endian fields from the front of an input; past the end it gives zeros.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return offset_ >= size_; }
    uint8_t u8() { return offset_ < size_ ? data_[offset_++] : 0; }
    uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
    uint32_t u32() { return static_cast<uint32_t>(u16() | (static_cast<uint32_t>(u16()) << 16)); }
    void bytes(uint8_t* out, size_t count) {
        const size_t available = offset_ < size_ ? size_ - offset_ : 0;
        const size_t n = count < available ? count : available;
        if (n) std::memcpy(out, data_ + offset_, n);
        if (count > n) std::memset(out + n, 0, count - n);
        offset_ += n;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t offset_ = 0;
};

}  // namespace VkFuzz

#endif
