// The pyramid level whose scale is nearest a wanted patch scale: the tracker's
// and the mapper's patch warps both pick their search level with it.
#ifndef AR_CV_IMAGE_BESTSCALE_H
#define AR_CV_IMAGE_BESTSCALE_H

namespace AR {
namespace CV {

// The scale of pyramid level l, 2^-l, for the eight levels ever considered.
extern const float PYRAMID_LEVEL_SCALES[8];

// Among the first min(levels, 8) levels the one whose scale is nearest wanted;
// ties keep the finer level, fewer than two levels (or a wanted scale that is
// not a number) give level 0. Writes the level and its scale.
void findBestScale(unsigned int levels, float wanted, unsigned int& level, float& levelScale);

}  // namespace CV
}  // namespace AR

#endif
