// What the calibration tests build their detectors from: configurations made from a
// few XML attributes, grey images, and the set of a configuration, its target and a
// camera's image configuration.
#ifndef VIOCALIB_TESTS_DETECTORTESTSUPPORT_H
#define VIOCALIB_TESTS_DETECTORTESTSUPPORT_H

#include "VIOCalib/frontend/CalibParameters.h"
#include "VIOCalib/frontend/Detected2DCalibPattern.h"

#include "AR/CV/Image/Image.h"
#include "AR/CV/Image/ImageIO.h"
#include "AR/Common/ConfigNode.h"
#include "AR/Common/Path.h"

#include <gtest/gtest.h>

#include <string>

namespace VIOCalibTest {

// The configuration of <Config><VIOCalib>inner</VIOCalib></Config>.
inline VIOCalib::CalibConfig makeConfig(const std::string& inner = "") {
    AR::Common::ConfigNode root;
    EXPECT_TRUE(root.setFromXMLString(("<Config><VIOCalib>" + inner + "</VIOCalib></Config>").c_str()));
    VIOCalib::CalibConfig config(root);
    EXPECT_TRUE(config.isInit) << inner;
    return config;
}

// A target of dotsX x dotsY dots with the apex at (ax, ay).
inline std::string patternXml(int dotsX, int dotsY, int ax, int ay, const std::string& extra = "") {
    return "<DotPattern dotsX=\"" + std::to_string(dotsX) + "\" dotsY=\"" + std::to_string(dotsY) +
           "\" apexDotIndexX=\"" + std::to_string(ax) + "\" apexDotIndexY=\"" + std::to_string(ay) + "\" " + extra +
           "/>";
}

// A w x h grey image of one value; rows pitch pixels apart when pitch is larger than w.
inline AR::CV::Image8 makeImage(int w, int h, unsigned char fill, int pitch = 0) {
    AR::CV::Image8 im;
    if (pitch > w) {
        im.allocPixels(AR::CV::PixelPos(w, h), AR::CV::PixelPos(pitch, h), AR::Common::MEMORY_ALIGNMENT_16);
    } else {
        im.allocPixels(AR::CV::PixelPos(w, h), AR::Common::MEMORY_ALIGNMENT_16);
    }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) im.at(x, y) = fill;
    return im;
}

// A grey PGM the tool wrote, read back (empty, with a failure, when it cannot be).
inline AR::CV::Image8 readPGM(const std::string& path) {
    AR::CV::Image8 image;
    EXPECT_TRUE(AR::CV::ImageIO::readPGM(AR::Common::Path(path.c_str()), image)) << path;
    return image;
}

// A configuration with its target, a camera of width x height whose first frame is
// image (mid grey), and an empty detection.
struct DetectorFixture {
    explicit DetectorFixture(const std::string& inner = "", int width = 640, int height = 480)
        : config(makeConfig(inner)), spec(config.DotPattern), image(makeImage(width, height, 128)), detection(spec) {
        imageConfig.init(image);
    }
    VIOCalib::CalibConfig config;
    VIOCalib::DotPatternSpec spec;
    VIOCalib::ImageConfig imageConfig;
    AR::CV::Image8 image;
    VIOCalib::Detected2DCalibPattern detection;
};

}  // namespace VIOCalibTest

#endif
