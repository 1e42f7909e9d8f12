// The feature-overlay image of one frame of the default tracker: the level-0
// images of the two cameras in colour, side by side, with markers for in-state,
// out-of-state and map features, their recent tracks, identifiers and counters,
// saved as one file per frame when the writer is destroyed. Offline inspection
// only; runs on the tracker's thread.
#ifndef VIO_DEBUGIMAGEWRITERSFC_H
#define VIO_DEBUGIMAGEWRITERSFC_H

#include "AR/CV/Image/Image.h"
#include "AR/Common/FlatSet.h"
#include "AR/Common/SmallVector.h"
#include "AR/Common/String.h"
#include "VIO/filter/DebugHelper.h"
#include "VIO/filter/DetectZeroVelocity.h"
#include "VIO/trackers/FeatureTracks.h"
#include "VIO/common/ImgPyramids.h"

namespace VIO {

class DebugHelper::DebugImageWriterSFC {
public:
    // Disabled (with an ERROR line) unless the pyramids are two of one size and
    // the pattern is a file-name template of one integer; an enabled writer
    // takes the next file index.
    DebugImageWriterSFC(bool enabled, const ImgPyramids& pyrs, const AR::Common::String& fileNamePattern);
    // Saves the side-by-side image while enabled.
    ~DebugImageWriterSFC();
    DebugImageWriterSFC(const DebugImageWriterSFC&) = delete;
    DebugImageWriterSFC& operator=(const DebugImageWriterSFC&) = delete;

    void draw(const ImgPyramids& pyrs, const InStateFeatureVector& features);
    // newFeatureIds: the out-of-state features created in this frame.
    void draw(const ImgPyramids& pyrs, const OutStateFeaturePtrVector& features,
              const AR::Common::FlatSet<int>& newFeatureIds);
    void draw(const ImgPyramids& pyrs, const FeatureBasePtrVector& features,
              const FeatureBasePtrVector& selectedFeatures);
    // The recent tracks of all three kinds; frame as passed to FeatureTracks::add.
    void draw(const FeatureTracks& tracks, int frame, const InStateFeatureVector& inState,
              const OutStateFeaturePtrVector& outState, const FeatureBasePtrVector& mapFeatures);

    // The process-wide file index, incremented after each read.
    static int getFrameIndex();
    static int peekFrameIndexForTesting() { return frameIndex; }

    bool isEnabled() const { return enabled; }
    const AR::Common::String& getFileName() const { return fileName; }

private:
    struct Kind;
    enum class FeatureKind { IN_STATE = 0, OUT_OF_STATE = 1, MAP = 2 };
    static const Kind& kindOf(FeatureKind which);

    template <class GET>
    void drawMarkers(const ImgPyramids& pyrs, uint32_t numFeatures, GET feature, const Kind& kind,
                     const AR::Common::FlatSet<int>* newFeatureIds);
    template <class GET>
    void drawTracks(const FeatureTracks& tracks, int frame, uint32_t numFeatures, GET feature, const Kind& kind);
    void save();

    static int frameIndex;

    bool enabled;
    AR::Common::SmallVector<AR::CV::Image24, 2> imgs;
    AR::Common::String fileName;
};

}  // namespace VIO

#endif
