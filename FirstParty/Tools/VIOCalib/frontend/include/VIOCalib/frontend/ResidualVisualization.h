// The residual images of one camera model: per frame the reprojection error of
// every detected dot drawn on the frame's image (or on black), and after an
// optimisation the residuals averaged over 10 x 10 pixel bins of the whole image
// (the model error, drawn ten times enlarged). Called from the per-camera and
// cross-validation calibrations, which run on worker threads at the same time:
// each call has its own images and field; only the image counter is shared.
#ifndef VIOCALIB_RESIDUALVISUALIZATION_H
#define VIOCALIB_RESIDUALVISUALIZATION_H

#include "AR/Common/String.h"
#include "AR/Common/Vector.h"
#include "AR/Math/SE3.h"
#include "AR/Math/Vector.h"
#include "VIO/common/FrameId.h"
#include "VIO/rig/FullCamera.h"
#include "VIOCalib/frontend/CalibParameters.h"
#include "VIOCalib/frontend/CalibrationInputData.h"
#include "VIOCalib/frontend/Detected2DCalibPattern.h"
#include "VIOCalib/frontend/FindTargetPoses.h"
#include "VIOCalib/frontend/OptimizerHelper.h"

#include <cstdint>
#include <utility>

namespace VIOCalib {

class ResidualDebugVisualization {
public:
    // Sums and counts of residuals (pixels) in bins of 10 x 10 pixels.
    class AverageResidualVectorField {
    public:
        typedef std::pair<AR::Math::Vec2F, int> Bin;

        // width / 10 + 1 columns of height / 10 + 1 bins; an image narrower or lower
        // than 10 pixels is reported and keeps its single column or row.
        explicit AverageResidualVectorField(const AR::Math::Vec2I& size);

        // The bin of a pixel inside the field (a pixel outside is reported and gets
        // a bin that belongs to no cell).
        Bin& getBin(const AR::Math::Vec2I& pixel);
        void addResidual(const AR::Math::Vec2I& pixel, const AR::Math::Vec2F& residual);
        // path + ".pgm": a red line of ten times the mean from the centre of every
        // bin holding more than 4 residuals, a blue ring at every other one.
        void save(const AR::Common::String& path);

        AR::Math::Vec2I size;
        AR::Common::Vector<AR::Common::Vector<Bin>> bins;

    private:
        Bin outside;
    };

    // The images of one camera's calibration named name: reprojection images of
    // the frames with stored images (and of the frames whose worst residual sets a
    // new record above 20 pixels), and after optimisation the model-error image.
    static void saveDebugInfo(const VIO::FullCamera& camera, const SubsetOfTimes& usedTimes, unsigned camIdx,
                              const PatternTransforms& patternTransforms, const CalibrationInputData& inputData,
                              bool verbose, const AR::Common::String& name, bool afterOptimization,
                              const ImageConfig& imageConfig, const CalibConfig& config);
    // One frame: a green line from every projected target dot to its detection.
    static void renderPatternReprojErrs(const VIO::FrameId& frameId, const AR::Common::String& name,
                                        const AR::Math::SE3<float>& pose_p2c, const VIO::FullCamera& camera,
                                        const Detected2DCalibPattern& detection, const ImageConfig& imageConfig,
                                        const CalibConfig& config);
    // Adds projected - detected of every dot to the field; the largest length, 0
    // when nothing projects.
    static float addResiduals(const AR::Math::SE3<float>& pose_p2c, const VIO::FullCamera& camera,
                              const Detected2DCalibPattern& detection, AverageResidualVectorField& field);

    // The number the next reprojection image takes: every image of the process
    // gets its own.
    static int32_t takeImageNumber();
};

}  // namespace VIOCalib

#endif
