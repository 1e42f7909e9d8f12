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
#include <filesystem>
#include <string>

#include <unistd.h>

namespace VkFuzz {

inline void discardLine(void*, int, const char*, int, const char*) {}

// Every level on, every line dropped at the platform log.
inline void quietVerboseLogger() {
    kal_host_set_debug_sink(&discardLine, nullptr);
    AR::Common::Logger::getInstance().setLevel(AR::Common::Logger::LEVEL_VERBOSE);
}

// The scratch folder's path in storage no destructor frees, so that the exit
// handler that removes the folder can still read it.
inline char* scratchPath() {
    static char path[4096];
    return path;
}

inline void removeScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(scratchPath(), ignored);
}

// A folder of this process under $TMPDIR (or /tmp), made on first use and
// removed when the run ends (a run's failing input is kept in its artifact
// folder, not here).
inline const std::string& scratchDir() {
    static const std::string dir = [] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/vkfuzz.XXXXXX";
        if (pattern.size() >= 4096 || !mkdtemp(&pattern[0])) {
            std::perror("mkdtemp");
            std::abort();
        }
        std::memcpy(scratchPath(), pattern.c_str(), pattern.size() + 1);
        std::atexit(&removeScratchDir);
        return pattern;
    }();
    return dir;
}

// For targets whose code writes logs and dumps into the working folder: the
// scratch folder becomes it (the seed folders are given as absolute paths).
inline void workInScratchDir() {
    if (chdir(scratchDir().c_str()) != 0) {
        std::perror(scratchDir().c_str());
        std::abort();
    }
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

// A still, textured view for the targets that feed frames: blocks of `block`
// pixels in greys that corners are found on, the pattern moved `shift` pixels to
// the left; rows of `stride` bytes.
inline void texture(uint8_t* pixels, uint32_t width, uint32_t height, uint32_t stride, uint32_t block,
                    uint32_t shift) {
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t bx = (x + shift) / block, by = y / block;
            pixels[size_t(y) * stride + x] = uint8_t((bx * 73u + by * 151u + ((bx ^ by) & 1u) * 90u) & 0xFFu);
        }
    }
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
