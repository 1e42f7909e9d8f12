// "BestObsInfoMPF.npy" is created with its header when a program that uses the
// map-point finder is loaded, in the folder it runs in; no row is ever written.
#include "SLAM/MapPointFinder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> readFile(const char* path) {
    std::vector<unsigned char> bytes;
    FILE* file = std::fopen(path, "rb");
    if (!file) return bytes;
    unsigned char buffer[512];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(file);
    return bytes;
}

}  // namespace

TEST(BestObservationDump, HoldsTheHeaderOfSevenColumnsAndNoRows) {
    // Nothing has been lost in this process: the finder's state is as loaded.
    EXPECT_EQ(0u, SLAM::MapPointFinder::getLostObservationCount());
    const std::vector<unsigned char> bytes = readFile("BestObsInfoMPF.npy");
    const std::string dictionary =
        "{'descr': [('keyframeTimestamp','<i8'),('mapPointId','<i4'),('bestObsKfId','<i4'),"
        "('bestObsKfTimestamp','<i8'),('bestObsPix','<f4',(2,)),('predictedLoc','<f4',(2,)),"
        "('measuredLoc','<f4',(2,)),], 'fortran_order': False, 'shape': (00000000,), }";
    // Padded with spaces and a line break to a multiple of 16 with the 10-byte preamble.
    std::string header = dictionary;
    while ((header.size() + 1 + 10) % 16 != 0) header += ' ';
    header += '\n';
    std::vector<unsigned char> expected = {0x93,
                                           'N',
                                           'U',
                                           'M',
                                           'P',
                                           'Y',
                                           1,
                                           0,
                                           static_cast<unsigned char>(header.size() & 0xFF),
                                           static_cast<unsigned char>(header.size() >> 8)};
    expected.insert(expected.end(), header.begin(), header.end());
    ASSERT_EQ(expected.size(), bytes.size()) << "a header and no rows";
    EXPECT_EQ(expected, bytes);
}
