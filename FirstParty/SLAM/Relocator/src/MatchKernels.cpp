/*
 * Compares a query descriptor of 36 signed bytes with groups of database descriptors and records
 * those within a threshold as correspondences. The distance is 2 - 2 * dot * invNorm * invNorm,
 * which is 0 for equal directions and 2 for orthogonal ones when invNorm is one over the length.
 * One route takes whole descriptors; another sums the first 32 bytes in bexDotProducts32x4 and
 * lets tailDot add the last four when the distance is formed. Versions with a count append at
 * out[count], so out needs room for the whole group.
 */
#include "Relocator/MatchKernels.h"

#include "visilib_descriptor.h"

#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Relocator {

namespace {

constexpr int kLength = 36;
constexpr int kVectorBytes = 32;

// Reads both values as signed before subtracting in 32 bits, so the result cannot overflow: 65535
// and 1 become -1 - 1 = -2.
int32_t orientationDifference(uint16_t database, uint16_t query) {
    return int32_t(int16_t(database)) - int32_t(int16_t(query));
}

template <class CORRESPONDENCE, class QUERY>
void record(CORRESPONDENCE& c, const FeatureDB* database, const QUERY* query, float distance) {
    c.object = database;
    c.observation = query;
    c.metadata.distance = distance;
    c.metadata.orientationDifference = orientationDifference(database->orientation, query->orientation);
    c.metadata.numMatches = 0;
}

float dotDistance(const Descriptor& a, const Descriptor& b) {
    return 2.0f - 2.0f * ((a.invNorm * float(vslDotProduct36x1s8(a.data, b.data))) * b.invNorm);
}

// The last four bytes the vector unit leaves out.
int32_t tailDot(const int8_t* a, const int8_t* b) {
    int32_t s = 0;
    for (int j = kVectorBytes; j < kLength; ++j) s += int32_t(a[j]) * int32_t(b[j]);
    return s;
}

}  // namespace

// Computes the correction for reading database bytes as unsigned: adding 128 to each of them adds
// 128 times the sum of the query bytes to the dot product. It depends only on the query, so one
// value serves all groups compared with it.
int32_t queryBias(const int8_t* query) {
    int32_t sum = 0;
    for (int j = 0; j < kLength; ++j) sum += query[j];
    return 128 * sum;
}

// bias must be queryBias of the same a. With a all 1 and the b bytes all 2, the shifted bytes are
// 130, s is 36 * 130 = 4680 and the bias is 4608; the difference, 72, is the true dot product.
void SumOfSquaredDiffs36x4s8Q_unsign_asm(const int8_t* a, int32_t bias, const int8_t* b0, const int8_t* b1,
                                         const int8_t* b2, const int8_t* b3, const float* invNorms, float* out,
                                         float aInvNorm) {
    const int8_t* b[4] = {b0, b1, b2, b3};
    for (int k = 0; k < 4; ++k) {
        // Flipping the top bit adds 128: the byte read as unsigned.
        const uint8_t* u = reinterpret_cast<const uint8_t*>(b[k]);
        int32_t s = 0;
        for (int j = 0; j < kLength; ++j) s += int32_t(a[j]) * int32_t(uint8_t(u[j] ^ 0x80u));
        const int32_t dot = s - bias;
        // Rounding can push the distance of equal descriptors just below zero; fabs keeps it from
        // being negative.
        out[k] = std::fabs(2.0f - (2.0f * aInvNorm * invNorms[k]) * float(dot));
    }
}

// Handles full groups only: another size returns with count unchanged, so such groups need the
// overload without bias.
void checkFeature(const FeatureCam* query, const FeatureDBGroup& group, float threshold, FeatureCorrespondence* out,
                  int& count, int bias) {
    if (group.size() != 4) return;
    const float invNorms[4] = {group[0]->descriptor.invNorm, group[1]->descriptor.invNorm,
                               group[2]->descriptor.invNorm, group[3]->descriptor.invNorm};
    float d[4];
    SumOfSquaredDiffs36x4s8Q_unsign_asm(query->descriptor.data, bias, group[0]->descriptor.data,
                                        group[1]->descriptor.data, group[2]->descriptor.data,
                                        group[3]->descriptor.data, invNorms, d, query->descriptor.invNorm);
    for (int k = 0; k < 4; ++k)
        if (d[k] <= threshold) record(out[count++], group[uint32_t(k)], query, d[k]);
}

void checkFeature(const FeatureCam* query, const FeatureDBGroup& group, float threshold, FeatureCorrespondence* out,
                  int& count) {
    const uint32_t n = group.size();
    if (n == 4) {
        const float invNorms[4] = {group[0]->descriptor.invNorm, group[1]->descriptor.invNorm,
                                   group[2]->descriptor.invNorm, group[3]->descriptor.invNorm};
        float d[4];
        vslSumOfSquaredDiffs36x4s8(query->descriptor.data, query->descriptor.invNorm, group[0]->descriptor.data,
                                   group[1]->descriptor.data, group[2]->descriptor.data, group[3]->descriptor.data,
                                   invNorms, d);
        for (uint32_t k = 0; k < 4; ++k)
            if (d[k] <= threshold) record(out[count++], group[k], query, d[k]);
        return;
    }
    for (uint32_t k = 0; k < n; ++k) {
        const float d = dotDistance(query->descriptor, group[k]->descriptor);
        if (d <= threshold) record(out[count++], group[k], query, d);
    }
}

// dots must hold the products over the first 32 bytes for the same query and the same four
// features, in the same order.
void checkFeatureUsing32DotProductInBEX(const FeatureCam* query, const FeatureDB* const* dbs, const int* dots,
                                        float threshold, FeatureCorrespondence* out, int& count) {
    const Descriptor& a = query->descriptor;
    for (int k = 0; k < 4; ++k) {
        const Descriptor& b = dbs[k]->descriptor;
        const int32_t dot = dots[k] + tailDot(a.data, b.data);
        const float d = 2.0f - b.invNorm * (a.invNorm * float(2 * dot));
        if (d <= threshold) record(out[count++], dbs[k], query, d);
    }
}

// The SSE2 loads need query and records aligned to 16 bytes. Feature k has its 32 bytes at offset
// 32 * k in records, and its product goes to dots[k].
void bexDotProducts32x4(const BexGroupBuffer& buffer, int32_t* dots) {
#if defined(__SSE2__)
    // Bytes widened to 16 bits, multiplied and summed in pairs into 32-bit words.
    const __m128i q0 = _mm_load_si128(reinterpret_cast<const __m128i*>(buffer.query));
    const __m128i q1 = _mm_load_si128(reinterpret_cast<const __m128i*>(buffer.query + 16));
    // Pairing a byte with itself and shifting right by 8 extends its sign: -3 is 0xFD, becomes
    // 0xFDFD and then 0xFFFD, which is again -3.
    const __m128i qa = _mm_srai_epi16(_mm_unpacklo_epi8(q0, q0), 8);
    const __m128i qb = _mm_srai_epi16(_mm_unpackhi_epi8(q0, q0), 8);
    const __m128i qc = _mm_srai_epi16(_mm_unpacklo_epi8(q1, q1), 8);
    const __m128i qd = _mm_srai_epi16(_mm_unpackhi_epi8(q1, q1), 8);
    __m128i sums[4];
    for (int k = 0; k < 4; ++k) {
        const __m128i r0 = _mm_load_si128(reinterpret_cast<const __m128i*>(buffer.records + 32 * k));
        const __m128i r1 = _mm_load_si128(reinterpret_cast<const __m128i*>(buffer.records + 32 * k + 16));
        __m128i s = _mm_madd_epi16(qa, _mm_srai_epi16(_mm_unpacklo_epi8(r0, r0), 8));
        s = _mm_add_epi32(s, _mm_madd_epi16(qb, _mm_srai_epi16(_mm_unpackhi_epi8(r0, r0), 8)));
        s = _mm_add_epi32(s, _mm_madd_epi16(qc, _mm_srai_epi16(_mm_unpacklo_epi8(r1, r1), 8)));
        s = _mm_add_epi32(s, _mm_madd_epi16(qd, _mm_srai_epi16(_mm_unpackhi_epi8(r1, r1), 8)));
        sums[k] = s;
    }
    // Four words per feature reduced and gathered into one vector.
    const __m128i t0 = _mm_add_epi32(_mm_unpacklo_epi32(sums[0], sums[1]), _mm_unpackhi_epi32(sums[0], sums[1]));
    const __m128i t1 = _mm_add_epi32(_mm_unpacklo_epi32(sums[2], sums[3]), _mm_unpackhi_epi32(sums[2], sums[3]));
    // t0 holds two partial sums each for features 0 and 1, and t1 for 2 and 3; regrouping by 64
    // bits and adding leaves the total of feature k in word k.
    const __m128i all = _mm_add_epi32(_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dots), all);
#else
    for (int k = 0; k < 4; ++k) {
        int32_t s = 0;
        for (int j = 0; j < kVectorBytes; ++j) s += int32_t(buffer.query[j]) * int32_t(buffer.records[32 * k + j]);
        dots[k] = s;
    }
#endif
}

// Works one group behind: it computes the products of the group in buffer into newDots while
// scoring the older group from olderDots. newDots is written first, so the two arrays must not
// overlap. The last group's products still need scoring afterwards, which
// checkFeatureUsing32DotProductInBEX can do.
void checkFeature_bex_asm(const FeatureCam* query, const FeatureDB* const* olderPointers, int32_t* newDots,
                          const int32_t* olderDots, const BexGroupBuffer& buffer, float threshold,
                          FeatureCorrespondence* out, int& count) {
    bexDotProducts32x4(buffer, newDots);
    const Descriptor& a = query->descriptor;
    for (int k = 0; k < 4; ++k) {
        const Descriptor& b = olderPointers[k]->descriptor;
        const int32_t dot = olderDots[k] + tailDot(a.data, b.data);
        const float d = std::fabs(2.0f - b.invNorm * (a.invNorm * float(2 * dot)));
        if (d <= threshold) record(out[count++], olderPointers[k], query, d);
    }
}

// Serves queries that are database features themselves and appends to a growing vector. d has four
// places, so a group may hold at most four features.
template <>
void checkFeature<FeatureDB>(const FeatureDB* query, const FeatureDBGroup& group, float threshold,
                             FeatureDBCorrespondenceVector& out) {
    const uint32_t n = group.size();
    float d[4];
    if (n == 4) {
        const float invNorms[4] = {group[0]->descriptor.invNorm, group[1]->descriptor.invNorm,
                                   group[2]->descriptor.invNorm, group[3]->descriptor.invNorm};
        vslSumOfSquaredDiffs36x4s8(query->descriptor.data, query->descriptor.invNorm, group[0]->descriptor.data,
                                   group[1]->descriptor.data, group[2]->descriptor.data, group[3]->descriptor.data,
                                   invNorms, d);
    } else {
        for (uint32_t k = 0; k < n; ++k) d[k] = dotDistance(query->descriptor, group[k]->descriptor);
    }
    for (uint32_t k = 0; k < n; ++k) {
        if (d[k] > threshold) continue;
        FeatureDBCorrespondence c;
        record(c, group[k], query, d[k]);
        out.push_back(c);
    }
}

}  // namespace Relocator
