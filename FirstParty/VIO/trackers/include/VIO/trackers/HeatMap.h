// How often a feature was measured at each pixel of each camera over a run,
// written at the end as one greyscale picture with the cameras side by side.
// Used by the tracker's frame thread only.
#ifndef VIO_HEATMAP_H
#define VIO_HEATMAP_H

#include "AR/CV/Image/Image.h"
#include "AR/Common/String.h"
#include "AR/Common/SmallVector.h"
#include "VIO/filter/DebugHelper.h"
#include "VIO/filter/DetectZeroVelocity.h"
#include "VIO/common/ImgPyramids.h"

namespace VIO {

class DebugHelper::HeatMap {
public:
    // The most cameras a rig may hold.
    static constexpr uint32_t MAX_CAMERAS = 6;

    HeatMap() : saveOnExit(false) {}
    // Saves on exit when asked to, then frees the counts.
    ~HeatMap();
    HeatMap(const HeatMap&) = delete;
    HeatMap& operator=(const HeatMap&) = delete;

    // One zeroed count image of size (width, height) per camera.
    void init(const AR::CV::PixelPos& size, int numCameras);
    // One count at an integer pixel; out-of-range cameras and positions are
    // reported and not counted.
    void add(int camera, const AR::CV::PixelPos& position);
    // One count per camera in which a listed feature was measured this frame
    // (tracked, or flagged as outlier there).
    void add(const ImgPyramids& pyramids, const InStateFeatureVector& features);
    void add(const ImgPyramids& pyramids, const OutStateFeaturePtrVector& features);
    void add(const ImgPyramids& pyramids, const FeatureBasePtrVector& features);
    void setSaveOnExit(bool save, const AR::Common::String& name);
    // The stitched picture of the counts so far, as PNG or PGM by the name's
    // extension; any other extension writes nothing.
    void saveStitch(const AR::Common::String& filename) const;

    int numCameras() const { return int(counters.size()); }
    unsigned int count(int camera, int x, int y) const { return counters[uint32_t(camera)].at(x, y); }
    // The grey value of a count: 0, then 55 + n / 30 * 200, then 255 from 30 on.
    static unsigned char greyOf(unsigned int n);

private:
    template <class GET>
    void addFeatures(const ImgPyramids& pyramids, uint32_t numFeatures, GET feature);

    bool saveOnExit;
    AR::Common::String fileName;
    AR::Common::SmallVector<AR::CV::Image<unsigned int>, MAX_CAMERAS> counters;
};

}  // namespace VIO

#endif
