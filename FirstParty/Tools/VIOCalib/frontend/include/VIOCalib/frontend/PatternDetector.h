// The calibration target detectors: one per camera, fed with that camera's images.
#ifndef VIOCALIB_PATTERNDETECTOR_H
#define VIOCALIB_PATTERNDETECTOR_H

#include "AR/CV/Image/Image.h"
#include "AR/Common/RefCounterT.h"
#include "AR/Common/String.h"
#include "VIO/common/FrameId.h"
#include "VIOCalib/frontend/CalibParameters.h"
#include "VIOCalib/frontend/Detected2DCalibPattern.h"

namespace VIOCalib {

class PatternDetector : public AR::Common::RefCounterT<AR::Common::RefCounterHelper::AccessProtector_ThreadSafe> {
public:
    explicit PatternDetector(const AR::Common::String& debugDir);
    ~PatternDetector() override;

    // True when the target was found and validated; result then holds the
    // assignment, else it is the empty detection.
    virtual bool detect(const VIO::FrameId& frameId, const AR::CV::Image8& image, Detected2DCalibPattern& result) = 0;
    // The outcome counters as text.
    virtual AR::Common::String detectionResults() const = 0;
    // Appends the counters as one row of the detection statistics file.
    virtual void logToCSV(const AR::Common::String& imSource) const = 0;

    // The frame whose debug images follow; their numbering restarts at 0.
    void setIdForDebug(const VIO::FrameId& newFrameId);
    // debugDir/<frame text> <number> <name>.pgm; the frame text ends with a blank, so
    // two blanks come before the number;
    // nothing for an image without pixels. For 8-bit, float and colour images.
    template <class IMAGE>
    void saveDebugIm(const IMAGE& image, const AR::Common::String& name) const;

protected:
    VIO::FrameId frameId;
    AR::Common::String debugDir;
    mutable int debugImageCount;

private:
    AR::Common::String nextDebugPath(const AR::Common::String& name) const;
};

// A dot-pattern detector for one camera; the caller holds it in a SmartPtr.
PatternDetector* makePatternDetector(const CalibConfig& config, const DotPatternSpec& spec,
                                     const ImageConfig& imageConfig);

}  // namespace VIOCalib

#endif
