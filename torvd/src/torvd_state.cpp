#include "torvd/torvd.h"

#include <cstdlib>

namespace torvd {

int torv_fd = -1;
int adapter_fw_version = 0;
unsigned char version_reply_pending = 0;
unsigned char monitor_running = 0;

std::string torvd_path(const char* systemPath) {
    static const std::string root = [] {
        const char* value = std::getenv("TORVD_ROOT");
        return std::string(value ? value : "");
    }();
    return root + systemPath;
}

}  // namespace torvd
