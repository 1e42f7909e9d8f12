// Test support: the threads of this process by name, read from /proc, for tests
// that check which threads a session leaves behind.
#ifndef VKTEST_THREADNAMES_H
#define VKTEST_THREADNAMES_H

#include "VkTest/BoundedWait.h"

#include <dirent.h>
#include <pthread.h>

#include <fstream>
#include <string>
#include <thread>

namespace VkTest {

// Threads of this process with the given name; with null, all of them; -1 when
// /proc cannot be read.
inline int threadsNamed(const char* name) {
    int n = 0;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return -1;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string line;
        std::getline(comm, line);
        if (!name || line == name) ++n;
    }
    closedir(dir);
    return n;
}

// A sanitizer's runtime starts a thread of its own along with the process's first
// thread: a test that counts the threads before a session starts and joins one
// first, so that the count is the one the session must return to.
inline void startRuntimeThreads() {
    std::thread([] { pthread_setname_np(pthread_self(), "vk_first"); }).join();
    // A joined thread can still be listed for a moment.
    becomesTrueWithin(kReturnLimit, [] { return threadsNamed("vk_first") == 0; });
}

}  // namespace VkTest

#endif
