// Descriptor matching of camera and keyframe features against the candidate
// leaves of a tree search.
#include "Relocator/FeatureSet.h"
#include "Relocator/MatchKernels.h"

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"

#include "kiwo.h"

#include <algorithm>
#include <cstring>

namespace Relocator {

namespace {

// Records resolved and prefetched ahead of their comparison.
constexpr uint32_t kChunk = 32;

bool isAligned128(const void* p) { return (reinterpret_cast<size_t>(p) & 127) == 0; }

void checkAlignment(const FeatureDB* feat) {
    AR_ASSERT(0 == (reinterpret_cast<size_t>(feat) & 127));
    AR_ASSERT(0 == (reinterpret_cast<size_t>(feat->descriptor.get()) & 127));
}

template <class CORRESPONDENCE>
bool nearer(const CORRESPONDENCE& a, const CORRESPONDENCE& b) {
    return a.metadata.distance < b.metadata.distance;
}

// Hands on the n recorded correspondences at the front of scratch: all of
// them in recorded order when few, else the best ones by distance with the
// rest going to extra.
template <class VECTOR>
void finish(VECTOR& scratch, uint32_t n, VECTOR& out, VECTOR* extra) {
    scratch.resize(n);
    uint32_t kept = n;
    if (n > FeatureSet::MAX_BEST_CORRESPONDENCES) {
        std::sort(scratch.begin(), scratch.end(), nearer<typename VECTOR::value_type>);
        if (extra) {
            extra->resize(0);
            extra->append(scratch.begin() + FeatureSet::MAX_BEST_CORRESPONDENCES, scratch.end());
        }
        kept = FeatureSet::MAX_BEST_CORRESPONDENCES;
    }
    for (uint32_t i = 0; i < kept; ++i) {
        scratch[i].metadata.numMatches = n;
        out.push_back(scratch[i]);
    }
}

// The vector path's three groups in flight: the feature pointers and dot
// products of each, and the buffer the next group is gathered into.
struct BexPipeline {
    const FeatureDB* pointers[3][4];
    alignas(128) int32_t dots[3][32];
    BexGroupBuffer buffer;
    uint32_t groupsDone;
};

}  // namespace

size_t FeatureSet::match(const FeatureCam* query, const BlockVector& blocks, const CountVector& counts, float threshold,
                         FeatureCorrespondenceVector& scratch, FeatureCorrespondenceVector& out,
                         FeatureCorrespondenceVector* extra) const {
    // Room for every correspondence a query may record, made once; a group's
    // accepted ones are staged and appended, so no entry is written twice.
    scratch.reserve(MAX_CORRESPONDENCES_PER_QUERY);
    scratch.resize(0);
    FeatureCorrespondence store[4];
    int count = 0;
    int staged = 0;
    auto flush = [&]() {
        for (int k = 0; k < staged; ++k) scratch.push_back(store[k]);
        count += staged;
        staged = 0;
    };
    size_t total = 0;
    AR_ASSERT(0 == (reinterpret_cast<size_t>(query) & 127));
    AR_ASSERT(0 == (reinterpret_cast<size_t>(query->descriptor.get()) & 127));

    const bool vectorPath = kiwo_bex_lock(KIWO_BEX_MODE_128B, 0) == 128;
    FeatureDBGroup group;
    uint32_t taken = 0;
    const int bias = vectorPath ? 0 : queryBias(query->descriptor.data);
    const FeatureDB* chunk[kChunk];
    BexPipeline pipe;
    pipe.groupsDone = 0;
    if (vectorPath) {
        for (int k = 0; k < 4; ++k) std::memcpy(pipe.buffer.query + 32 * k, query->descriptor.data, 32);
    }

    const uint32_t numLeaves = std::min(blocks.size(), counts.size());
    for (uint32_t leaf = 0; leaf < numLeaves; ++leaf) {
        const uint32_t n = counts[leaf];
        total += n;
        // Features taken but not yet tested may each still become a correspondence.
        const uint32_t inFlight = vectorPath ? std::min<uint32_t>(pipe.groupsDone, 2) * 4 + group.size() : group.size();
        const size_t c = size_t(count) + inFlight;
        if (c + n > MAX_CORRESPONDENCES_PER_QUERY) {
            AR_LOG_WARNING("%d+%zu=%zu exceeding allocated size %zu for tmp buffer", int(c), size_t(n), c + n,
                           size_t(MAX_CORRESPONDENCES_PER_QUERY));
            break;
        }
        const FeatureIdentifier* ids = blocks[leaf];
        // The leaf's records are resolved and fetched ahead in chunks, so
        // their loads overlap instead of stalling one by one.
        for (uint32_t start = 0; start < n; start += kChunk) {
            const uint32_t m = std::min(kChunk, n - start);
            uint32_t resolved = 0;
            for (uint32_t i = 0; i < m; ++i) {
                const FeatureDB* feat = getFeature(ids[start + i]);
                if (!feat) continue;
                __builtin_prefetch(feat);
                chunk[resolved++] = feat;
            }
            for (uint32_t i = 0; i < resolved; ++i) {
                const FeatureDB* feat = chunk[i];
                if (!isAligned128(feat)) checkAlignment(feat);
                if (!vectorPath) {
                    group.push_back(feat);
                    if (group.size() == 4) {
                        checkFeature(query, group, threshold, store, staged, bias);
                        flush();
                        group.clear();
                    }
                    continue;
                }
                const uint32_t slot = taken % 4;
                const uint32_t ring = pipe.groupsDone % 3;
                std::memcpy(pipe.buffer.records + 32 * slot, feat->descriptor.data, 32);
                pipe.pointers[ring][slot] = feat;
                ++taken;
                group.push_back(feat);
                if (slot != 3) continue;
                group.clear();
                if (pipe.groupsDone < 2) {
                    bexDotProducts32x4(pipe.buffer, pipe.dots[ring]);
                } else {
                    const uint32_t older = (pipe.groupsDone - 2) % 3;
                    checkFeature_bex_asm(query, pipe.pointers[older], pipe.dots[ring], pipe.dots[older], pipe.buffer,
                                         threshold, store, staged);
                    flush();
                }
                ++pipe.groupsDone;
            }
        }
    }

    if (vectorPath) {
        // The groups whose dot products are done but not yet tested, oldest first.
        const uint32_t pending = std::min<uint32_t>(pipe.groupsDone, 2);
        for (uint32_t g = pipe.groupsDone - pending; g < pipe.groupsDone; ++g) {
            checkFeatureUsing32DotProductInBEX(query, pipe.pointers[g % 3], pipe.dots[g % 3], threshold, store,
                                               staged);
            flush();
        }
        kiwo_bex_unlock();
    }
    checkFeature(query, group, threshold, store, staged);
    flush();
    finish(scratch, uint32_t(count), out, extra);
    return total;
}

template <>
uint32_t FeatureSet::match<FeatureDB>(const FeatureDB* query, const BlockVector& blocks, const CountVector& counts,
                                      float threshold, FeatureDBCorrespondenceVector& scratch,
                                      FeatureDBCorrespondenceVector& out, FeatureDBCorrespondenceVector* extra) const {
    scratch.resize(0);
    uint32_t total = 0;
    FeatureDBGroup group;
    const uint32_t numLeaves = std::min(blocks.size(), counts.size());
    for (uint32_t leaf = 0; leaf < numLeaves; ++leaf) {
        const uint32_t n = counts[leaf];
        total += n;
        const FeatureIdentifier* ids = blocks[leaf];
        for (uint32_t i = 0; i < n; ++i) {
            const FeatureDB* feat = getFeature(ids[i]);
            if (!feat || feat->inlier == 0) continue;
            group.push_back(feat);
            if (group.size() == 4) {
                checkFeature<FeatureDB>(query, group, threshold, scratch);
                group.clear();
            }
        }
    }
    checkFeature<FeatureDB>(query, group, threshold, scratch);
    finish(scratch, scratch.size(), out, extra);
    return total;
}

}  // namespace Relocator
