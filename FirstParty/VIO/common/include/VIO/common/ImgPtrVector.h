// The images of one camera frame, indexed by camera (0 left, 1 right). The set
// borrows the images: it never owns or frees them, so they must outlive it.
#ifndef VIO_IMGPTRVECTOR_H
#define VIO_IMGPTRVECTOR_H

#include "AR/CV/Image/Image.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/SmallVector.h"
#include "AR/Common/TimeStamp.h"

#include <atomic>
#include <cstdint>

namespace VIO {

class ImgPtrVector : public AR::Common::SmallVector<const AR::CV::Image<unsigned char>*, 2> {
public:
    typedef AR::CV::Image<unsigned char> Image8;

    // numCameras slots (at most 2), all empty.
    explicit ImgPtrVector(uint32_t numCameras = 0) {
        resize(numCameras < 2 ? numCameras : 2);
        for (uint32_t i = 0; i < size(); ++i) (*this)[i] = nullptr;
    }

    void addImage(const int cameraIdx, const Image8* im) {
        if (!im || im->size().getItem(0) * im->size().getItem(1) == 0) return;
        if (cameraIdx < 0 || static_cast<uint32_t>(cameraIdx) >= size()) {
            // One warning per process: a stereo source feeding a mono configuration would flood the log.
            if (!unusedImageReported().exchange(true)) {
                AR_LOG_WARNING(
                    "Image %d (1=Right) is available but unused when only %zu cameras are specified "
                    "in config",
                    cameraIdx, static_cast<size_t>(size()));
            }
            return;
        }
        const Image8*& slot = (*this)[static_cast<uint32_t>(cameraIdx)];
        if (slot) AR::Common::logError("!mImages[cameraIdx]", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        AR_ASSERT(im->getDataTimestamp() > AR::Common::UNINIT_TIMESTAMP);
        slot = im;
    }

    uint32_t numImagesInit() const {
        uint32_t n = 0;
        for (uint32_t i = 0; i < size(); ++i)
            if ((*this)[i]) ++n;
        return n;
    }

    // The frame time: the data time stamp of the first image present.
    AR::Common::TimeStamp getDataTimestamp() const {
        for (uint32_t i = 0; i < size(); ++i)
            if ((*this)[i]) return (*this)[i]->getDataTimestamp();
        AR_ASSERT(0);
        return AR::Common::UNINIT_TIMESTAMP;
    }

    // For tests: lets the once-per-process warning be seen again.
    static void resetUnusedImageReport() { unusedImageReported().store(false); }

private:
    static std::atomic<bool>& unusedImageReported() {
        static std::atomic<bool> reported{false};
        return reported;
    }
};

}  // namespace VIO

#endif
