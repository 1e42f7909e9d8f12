// The comparison routines of descriptor matching. Each tests a group of up to
// four database features against one query and writes the accepted ones
// (distance not above the threshold), in group order, at the running count.
//
// Three distance forms agree up to float rounding:
//   four-way with one bias per query:   |2 - (2 aInv bInv) dot|
//   one dot product at a time:          2 - 2 ((aInv dot) bInv)
//   vector unit's 32-byte dot products: 2 - bInv (aInv (2 dot)), recorded as
//       its absolute value in the pipelined routine and as it is at the end.
#ifndef RELOCATOR_MATCHKERNELS_H
#define RELOCATOR_MATCHKERNELS_H

#include "Relocator/FeatureCam.h"
#include "Relocator/FeatureCorrespondence.h"
#include "Relocator/FeatureDB.h"

#include "AR/Common/SmallVector.h"

#include <cstdint>

namespace Relocator {

typedef AR::Common::SmallVector<const FeatureDB*, 4> FeatureDBGroup;

// The pipelined routine's working area: the current group's first 32
// descriptor bytes one record after the other, and the query's first 32
// bytes four times over.
struct alignas(128) BexGroupBuffer {
    int8_t records[128];
    int8_t query[128];
};

// 128 * (sum of the query's 36 bytes): what the four-way kernel subtracts.
int32_t queryBias(const int8_t* query);

// s_k = sum a[j] (b_k[j] + 128) over 36 bytes, dot_k = s_k - bias,
// out[k] = |2 - (2 aInvNorm invNorms[k]) dot_k|.
void SumOfSquaredDiffs36x4s8Q_unsign_asm(const int8_t* a, int32_t bias, const int8_t* b0, const int8_t* b1,
                                         const int8_t* b2, const int8_t* b3, const float* invNorms, float* out,
                                         float aInvNorm);

// A full group by the four-way biased kernel.
void checkFeature(const FeatureCam* query, const FeatureDBGroup& group, float threshold, FeatureCorrespondence* out,
                  int& count, int bias);
// 0 to 4 features: four by the library's four-way kernel, fewer by dot products.
void checkFeature(const FeatureCam* query, const FeatureDBGroup& group, float threshold, FeatureCorrespondence* out,
                  int& count);
// A group of 4 whose 32-byte dot products dots[0..3] the vector unit computed.
void checkFeatureUsing32DotProductInBEX(const FeatureCam* query, const FeatureDB* const* dbs, const int* dots,
                                        float threshold, FeatureCorrespondence* out, int& count);

// The vector unit's part: the 32-byte dot products of the buffered group into dots[0..3].
void bexDotProducts32x4(const BexGroupBuffer& buffer, int32_t* dots);

// One pipeline step: the dot products of the group in buffer into newDots,
// then the completion and test of the older group (olderPointers, olderDots).
void checkFeature_bex_asm(const FeatureCam* query, const FeatureDB* const* olderPointers, int32_t* newDots,
                          const int32_t* olderDots, const BexGroupBuffer& buffer, float threshold,
                          FeatureCorrespondence* out, int& count);

// The loop detector's form: 4 by the library's four-way kernel, fewer by dot products, appended.
template <class FEATURE>
void checkFeature(const FEATURE* query, const FeatureDBGroup& group, float threshold,
                  FeatureDBCorrespondenceVector& out);
template <>
void checkFeature<FeatureDB>(const FeatureDB* query, const FeatureDBGroup& group, float threshold,
                             FeatureDBCorrespondenceVector& out);

}  // namespace Relocator

#endif
