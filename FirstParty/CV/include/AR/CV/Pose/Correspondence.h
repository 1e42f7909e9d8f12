// One match between a known 3-D point and its observation in an image, with
// caller-defined metadata.
#ifndef AR_CV_POSE_CORRESPONDENCE_H
#define AR_CV_POSE_CORRESPONDENCE_H

namespace AR {
namespace CV {

template <class OBJ, class OBS, class META>
struct Correspondence {
    OBJ object;
    // Normalized image coordinates (x/z, y/z).
    OBS observation;
    META metadata;

    const OBJ& obj() const { return object; }
    OBJ& obj() { return object; }
    const OBS& obs() const { return observation; }
    OBS& obs() { return observation; }
    const META& meta() const { return metadata; }
    META& meta() { return metadata; }
};

}  // namespace CV
}  // namespace AR

#endif
