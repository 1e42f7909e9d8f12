// The built-in vocabulary: a 4096-leaf tree in the "SEARCHU" file format,
// trained on the relocator's descriptors by tools/vocabtrainer (see
// tools/README.md for the recipe).
#ifndef AR_CV_UNIVERSALKMEANSDATA_H
#define AR_CV_UNIVERSALKMEANSDATA_H

namespace AR {
namespace CV {
namespace UniversalKMeansData {

extern const unsigned char universalKmeans4096[];
extern const unsigned int universalKmeans4096Size;

}  // namespace UniversalKMeansData
}  // namespace CV
}  // namespace AR

#endif
