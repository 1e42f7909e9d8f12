// Shared by the fuzz targets: a logger that formats every line (so the
// formatting runs under the sanitizers too) and throws it away, and a scratch
// folder for the readers that take a file.
#ifndef VK_FUZZ_FUZZSUPPORT_H
#define VK_FUZZ_FUZZSUPPORT_H

#include "AR/Common/Logger.h"
#include "kal_host.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

}  // namespace VkFuzz

#endif
