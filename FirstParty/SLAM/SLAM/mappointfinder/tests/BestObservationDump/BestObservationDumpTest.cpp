// "BestObsInfoMPF.npy" is the map-point finder's dump, made when a program that
// uses the finder is loaded; no row is ever written into it, and a dump makes
// its file only with a first row: the program leaves no such file.
#include "SLAM/mappointfinder/MapPointFinder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace {

// When this program was loaded, give or take its other static objects.
const std::filesystem::file_time_type kLoaded = std::filesystem::file_time_type::clock::now();

}  // namespace

TEST(BestObservationDump, MakesNoFileWithoutRows) {
    // Nothing has been lost in this process: the finder's state is as loaded.
    EXPECT_EQ(0u, SLAM::MapPointFinder::getLostObservationCount());
    // A file of an earlier build's run may lie in the folder; none is this run's.
    std::error_code ec;
    const std::filesystem::path file = "BestObsInfoMPF.npy";
    if (std::filesystem::exists(file, ec)) {
        EXPECT_LT(std::filesystem::last_write_time(file, ec), kLoaded - std::chrono::seconds(2));
    }
}
