// The default tracker writes its time file into the working folder: a benchmark
// program that runs it changes into a fresh temporary folder for its lifetime,
// keeping the file out of the build tree. Include in one source file of a program.
#ifndef BENCH_TRACKER_WORKING_FOLDER_H
#define BENCH_TRACKER_WORKING_FOLDER_H

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace bench {

struct TrackerWorkingFolder {
    TrackerWorkingFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "velkor-bench-XXXXXX").string();
        if (mkdtemp(&pattern[0]) && chdir(pattern.c_str()) == 0) path = pattern;
    }
    ~TrackerWorkingFolder() {
        if (!path.empty()) std::filesystem::remove_all(path);
    }
    std::string path;
};

inline TrackerWorkingFolder g_trackerWorkingFolder;

}  // namespace bench

#endif
