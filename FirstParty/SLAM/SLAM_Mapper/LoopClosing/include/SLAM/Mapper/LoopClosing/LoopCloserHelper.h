// Static operations around loop closing: the map's reprojection accuracy as a
// log line per stage, the fusion of one map point into another, and loop
// reports as small text files with debug bitmaps under "tmp/". Callers hold
// exclusive access to the map; nothing is kept between calls.
#ifndef SLAM_MAPPER_LOOPCLOSERHELPER_H
#define SLAM_MAPPER_LOOPCLOSERHELPER_H

#include "Relocator/ILoopDetector.h"
#include "SLAM/map/SourceMap.h"

#include "AR/CV/Image/Image.h"
#include "AR/Common/Path.h"
#include "AR/Math/SE3.h"

#include <cstdint>

namespace SLAM {
namespace Mapper {

class LoopCloserHelper {
public:
    typedef Relocator::ILoopDetector::Report Report;

    static void checkMapAccuracy(const SourceMap& map, const char* label);
    // Kept for the closing sequence's debug stages; it checks nothing.
    static void checkGapMapPoints(const Report& report, const SourceMap& map, const SourceKeyframe& refKeyframe,
                                  const AR::Math::SE3<float>& pose, const SourceKeyframe& otherKeyframe);
    // other's observations move to target (target's own per keyframe win),
    // target goes to the midpoint and other is removed from the map.
    static void fuseMapPoint(SourceMap& map, SourceMapPoint& target, const SourceMapPoint& other);
    // False when the text file cannot be created; failed bitmaps are ignored.
    static bool writeReport(const AR::Common::Path& file, const Report& report, const SourceMap& map);
    // False, with the report untouched, when the file cannot be opened or does
    // not hold a well-formed report.
    static bool readReport(const AR::Common::Path& file, Report& report);

    // Pixels of a point given in camera coordinates: the normalised point is
    // distorted and mapped with the focal lengths and principal point. The
    // depth's sign is the caller's to test.
    static AR::Math::Vec2F projectToPixels(const Camera& camera, const AR::Math::Vec3F& c);

    // Grey to 16-bit RGB565.
    static uint16_t greyToRGB565(uint8_t grey) {
        return uint16_t(((grey >> 3) << 11) | ((grey >> 2) << 5) | (grey >> 3));
    }
    static constexpr uint16_t COLOUR_MATCHED = 0x00FF;
    static constexpr uint16_t COLOUR_OTHER = 0xFF00;
    // A plus sign of arm length 2 at (x, y) when 1 < x < W - 2 and 1 < y < H - 2.
    static bool drawPlus(AR::CV::Image16& image, int x, int y, uint16_t colour);
};

}  // namespace Mapper
}  // namespace SLAM

#endif
