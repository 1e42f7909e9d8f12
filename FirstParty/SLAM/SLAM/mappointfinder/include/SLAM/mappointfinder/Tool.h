// Small services of the SLAM library: the pyramid level whose scale is nearest a
// wanted patch scale (for a level count or a keyframe's image stack), and CPU
// and vision-library switches that this platform does not have. Stateless.
#ifndef SLAM_TOOL_H
#define SLAM_TOOL_H

#include "AR/CV/Image/ImageStack.h"
#include "AR/CV/Image/Image.h"
#include "AR/CV/Match/NCCPatch8x8.h"
#include "AR/Math/Vector.h"

namespace SLAM {

class Keyframe;
class SourceKeyframe;

class Tool {
public:
    // Among the first min(levels, 8) levels the one whose scale 2^-l is nearest
    // wanted (ties keep the finer level; fewer than two levels or NaN give 0).
    static void findBestScale(unsigned int levels, float wanted, unsigned int& level, float& levelScale);
    // The same over the levels of a keyframe's camera image stack, which the
    // keyframe must have. Always true.
    static bool findBestKeyframeScale(const SourceKeyframe* keyframe, float wanted, unsigned int& level,
                                      float& levelScale);
    static bool findBestKeyframeScale(const Keyframe* keyframe, float wanted, unsigned int& level, float& levelScale);
    static bool findBestKeyframeScale(const AR::CV::ImageStack* stack, float wanted, unsigned int& level,
                                      float& levelScale);

    static int getCPUAffinity() { return 0; }
    static int getCPUId() { return 0; }
    // Logs the request at INFO; threads are not pinned here.
    static void setCPUAffinity(int affinity);
    static void enableVisilibAcceleration() {}
    static void disableVisilibAcceleration() {}
};

// NCC search of the patch on the disc of the radius around centre through the
// vision library, refined to sub-pixel: the library's score (NCC x 128) with the
// position, -129 when the search cannot run or found no candidate, -127 when
// nothing correlates, or 2 (the library's code, not a score) when the search
// square comes within 3 pixels of the image border (position (0, 0)).
int getNCCPatchOnCircle(const AR::CV::NCCPatch8x8& patch, const AR::CV::Image8& image, const AR::Math::Vec2I& centre,
                        int radius, AR::Math::Vec2F& position);

}  // namespace SLAM

#endif
