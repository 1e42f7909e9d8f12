// The map feature debug image: an RGB copy of a camera's level-0 image on which
// the map feature manager marks the in-state, selected and candidate map
// features, and the file name it is written under. One writer lives for one
// selection.
#ifndef VIO_DEBUGIMAGEWRITER_H
#define VIO_DEBUGIMAGEWRITER_H

#include <cstdint>

#include "AR/CV/Image/Image.h"
#include "AR/Common/String.h"
#include "VIO/filter/DetectZeroVelocity.h"
#include "VIO/common/ImgPyramids.h"

namespace VIO {

class DebugImageWriter {
public:
    static const AR::CV::Pixel24 kInStateColour;
    static const AR::CV::Pixel24 kSelectedColour;
    static const AR::CV::Pixel24 kCandidateColour;

    // fileNameFormat takes the frame index; an empty or refused format names
    // no file, and then nothing is written.
    DebugImageWriter(bool enabled, const ImgPyramid8UWithIdx& pyramid, const AR::Common::String& fileNameFormat);

    // Marks each feature's predicted pixel in the camera.
    void drawMapFeatures(int cameraIdx, const FeatureBasePtrVector& features, bool selected);
    // The radius-7 and radius-8 rings of an in-state or selected feature.
    void drawFeatureMarker(float x, float y, const AR::CV::Pixel24& colour);
    // The small ring of a candidate that was not selected.
    void drawCandidateMarker(float x, float y);
    // Writes the image as a JPEG of the given quality under the file name;
    // false when disabled or without a file name.
    bool write(int quality) const;

    bool isEnabled() const { return enabled; }
    const AR::CV::Image24& getImage() const { return image; }
    int64_t getTimestamp() const { return timestamp; }
    const AR::Common::String& getFileName() const { return fileName; }

    // Shared by all writers; grows by one for every enabled writer.
    static int32_t frameIdx;

private:
    bool enabled;
    AR::CV::Image24 image;
    int64_t timestamp;
    AR::Common::String fileName;
};

}  // namespace VIO

#endif
