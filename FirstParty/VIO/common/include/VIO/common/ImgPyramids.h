// One reference-counted image pyramid per camera of a frame. Level 0 refers to
// the caller's pixels without copying, so a frame's pyramids are valid only as
// long as the caller's images; the lower levels keep their buffers from frame
// to frame. Not locked: the tracker's camera thread owns them.
#ifndef VIO_IMGPYRAMIDS_H
#define VIO_IMGPYRAMIDS_H

#include <cstdint>

#include "AR/CV/Image/ImagePyramid.h"
#include "AR/Common/RefCounterT.h"
#include "AR/Common/SmallVector.h"
#include "AR/Common/SmartPtr.h"
#include "AR/Common/TimeStamp.h"
#include "AR/Common/Vector.h"
#include "VIO/common/FrameId.h"
#include "VIO/common/ImgPtrVector.h"

namespace VIO {

// The pyramid of one camera, with the camera's index and whether its levels are
// meant for the vision accelerator.
class ImgPyramid8UWithIdx
    : public AR::Common::RefCounterT<AR::Common::RefCounterHelper::AccessProtector_NoProtection>,
      public AR::CV::ImagePyramid<unsigned char, 8> {
public:
    explicit ImgPyramid8UWithIdx(int32_t cameraIdx)
        : mCameraIdx(cameraIdx), mAccelerated(false), mBorrowedLevels(false) {}

    int32_t getCameraIdx() const { return mCameraIdx; }
    FrameId getFrameId() const { return FrameId(getDataTimestamp(), mCameraIdx); }
    bool isAccelerated() const { return mAccelerated; }
    void setAccelerated(bool accelerated) { mAccelerated = accelerated; }
    // Levels that view someone else's buffers (the accelerator's pyramid). A
    // frame is then copied into level 0 and halved into the levels below, so
    // that the views stay the buffers the owner reads.
    bool hasBorrowedLevels() const { return mBorrowedLevels; }
    void setBorrowedLevels(bool borrowed) {
        mBorrowedLevels = borrowed;
        setCopyInput(borrowed);
    }
    // Level count not 0 and pixels in level 0.
    bool isAvailable() const { return numLevels() != 0 && level(0).pixels() != nullptr; }

private:
    int32_t mCameraIdx;
    bool mAccelerated;
    bool mBorrowedLevels;
};

typedef ImgPyramid8UWithIdx ImgPyramid;

// What a tracker asks of one camera this frame.
struct TaskPerCamera {
    int32_t cameraIdx = 0;
    int32_t numLevels = 0;
    uint8_t trackInState = 0;
    uint8_t trackOutState = 0;
    uint8_t detectKeypoints = 0;
};

typedef AR::Common::Vector<TaskPerCamera> TaskPerCameraVector;

class ImgPyramids {
public:
    typedef AR::Common::SmartPtr<ImgPyramid8UWithIdx> PyramidPtr;

    ImgPyramids() {}

    // The first successful call fixes the number of pyramids (at most 2).
    void setup(const int numPyramids);
    // Pyramids as the tasks ask (tasks with levels above 0 count).
    void setImages(const ImgPtrVector& images, const TaskPerCameraVector& tasks, bool accelerated);
    // Every camera (stereo) or camera 0 only, with numLevels capped at 5 for
    // images larger than 800 pixels on a side and at 4 otherwise.
    void setImages(const ImgPtrVector& images, const bool useStereoVIO, const int numLevels);

    uint32_t numImgPyramids() const { return mImgPyrVector.size(); }
    uint32_t numValidImgPyramids() const;
    bool isAvailable(int cameraIdx) const;
    // Asserts the pyramid is available.
    const ImgPyramid8UWithIdx& getImgPyramid(int cameraIdx) const;
    const PyramidPtr& getImgPyramidPtr(int cameraIdx) const { return mImgPyrVector[uint32_t(cameraIdx)]; }
    // The data time stamp of the first available pyramid.
    AR::Common::TimeStamp getTimestamp() const;
    int getTrackingLevels(int a, int b, int c) const;

    // A one-camera set over a 100 x 100 image of 99s, stamped 99, that owns its pixels.
    static ImgPyramids makeEmpty1CamImgPyramidForTesting();
    // For tests: lets the once-per-process warnings be seen again.
    static void resetWarningsForTesting();

private:
    // Level 0 from im and the lower levels rebuilt, with their checks.
    void setPyramidImage(int imageIdx, const AR::CV::Image<unsigned char>& im);

    AR::Common::SmallVector<PyramidPtr, 2> mImgPyrVector;
};

}  // namespace VIO

#endif
