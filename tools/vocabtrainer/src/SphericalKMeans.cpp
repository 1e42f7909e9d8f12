/*
 * Builds a tree of cluster centres over descriptor directions, level by level, and flattens it
 * into a Vocabulary. trainVocabulary puts all descriptors in a root and has Splitter::split divide
 * the nodes of the current level: seed and lloyd find centres in double, quantise and distinguish
 * turn them into distinct byte centres, and treeDistances decides which child gets a member. After
 * the last level, collect copies the nodes into index-linked arrays. Random draws depend on a
 * node's serial and sums are reduced in a fixed order, so the thread count does not change the
 * tree.
 */
#include "SphericalKMeans.h"

#include "Parallel.h"
#include "Random.h"

#include "visilib_descriptor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace VocabTrainer {

namespace {

const int kLength = 36;
// Sizes the fixed arrays in split and ChunkSums, so opt.branches must not exceed it.
const int kMaxBranches = 8;
// Members per chunk of the parallel passes; sums are reduced chunk by chunk in
// order, so the result does not depend on which thread did which chunk.
const size_t kChunk = 4096;

typedef std::vector<Relocator::Descriptor> Descriptors;

struct Node {
    // Indices into the descriptor list, released once the node is split.
    std::vector<uint32_t> members;
    int8_t centre[kLength];
    float invNorm = 1.0f;
    // Root mean square of the members' distances 2 - 2 cos to centre; 0 without members.
    float stdDev = 0.0f;
    bool leaf = false;
    // Path-based serial: the root 0, child c of node s is 8 s + c + 1.
    uint64_t serial = 0;
    std::vector<std::unique_ptr<Node> > children;
};

// The sum fits easily, being at most 36 * 128 * 128 = 589824. A zero centre counts as length 1,
// which avoids a division by zero.
float invNormOf(const int8_t* c) {
    int32_t sum = 0;
    for (int j = 0; j < kLength; ++j) sum += c[j] * c[j];
    return 1.0f / std::sqrt(float(sum == 0 ? 1 : sum));
}

// Unit direction of a descriptor dotted with a float direction.
double cosine(const Relocator::Descriptor& d, const double* direction) {
    double s = 0.0;
    for (int j = 0; j < kLength; ++j) s += double(d.data[j]) * direction[j];
    return s * d.invNorm;
}

// Leaves a zero vector as it is, so that cosine later gives 0 for it and not NaN.
void normalise(double* v) {
    double s = 0.0;
    for (int j = 0; j < kLength; ++j) s += v[j] * v[j];
    if (s <= 0.0) return;
    const double k = 1.0 / std::sqrt(s);
    for (int j = 0; j < kLength; ++j) v[j] *= k;
}

void unitOf(const Relocator::Descriptor& d, double* out) {
    for (int j = 0; j < kLength; ++j) out[j] = double(d.data[j]) * d.invNorm;
}

// Rounded up: 0 members give 0 chunks, 4096 give 1 and 4097 give 2.
size_t numChunks(size_t n) { return (n + kChunk - 1) / kChunk; }

// One chunk's share of a lloyd pass. A chunk writes only its own record, so no lock is needed. It
// is cleared with memset and must stay plain data.
struct ChunkSums {
    double sums[kMaxBranches][kLength];
    uint32_t counts[kMaxBranches];
    uint32_t changes;
};

// The exact distances of the tree's descent to up to 8 quantised centres.
void treeDistances(const Relocator::Descriptor& d, const int8_t (*centres)[kLength], const float* invNorms, int k,
                   float* out) {
    // Groups of four go through distancesToFour, the rest one by one: k = 6 takes centres 0 to 3
    // together, then 4 and 5. For unit vectors 2 - 2 cos is the squared distance, from 0 (same
    // direction) to 4 (opposite).
    int i = 0;
    for (; i + 4 <= k; i += 4) {
        const int8_t* c[4] = {centres[i], centres[i + 1], centres[i + 2], centres[i + 3]};
        distancesToFour(d, c, invNorms + i, out + i);
    }
    for (; i < k; ++i)
        out[i] = 2.0f - ((2.0f * d.invNorm) * invNorms[i]) * float(vslDotProduct36x1s8(d.data, centres[i]));
}

// Siblings with equal centres would tie for every query, and the search
// orders ties freely, so it might follow another sibling than the store did:
// a centre equal to an earlier sibling's (a copied or duplicate one) is moved
// by one step in one byte after another until it differs.
void distinguish(int8_t (*q)[kLength], int c) {
    // Only centres before c are compared, so callers go through c in ascending order. Of three
    // equal centres, the second gets byte 0 raised by one; the third gets the same, now equals the
    // second, and has byte 1 raised too.
    for (int step = 0;; ++step) {
        bool equal = false;
        for (int e = 0; e < c && !equal; ++e) equal = std::memcmp(q[e], q[c], kLength) == 0;
        if (!equal) return;
        int8_t& b = q[c][step % kLength];
        b = int8_t(b < 127 ? b + 1 : b - 1);
    }
}

// Keeps only references, so descriptors and options must outlive it. split changes nothing but the
// node it is given, which lets trainVocabulary split different nodes at the same time.
class Splitter {
public:
    Splitter(const Descriptors& descriptors, const KMeansOptions& options) : all(descriptors), opt(options) {}

    // Splits node into branches children; `threads` threads for its passes.
    void split(Node& node, bool childrenAreLeaves, int threads) const {
        const std::vector<uint32_t>& m = node.members;
        const int k = opt.branches;
        std::vector<double> centres(size_t(k) * kLength, 0.0);
        Random r(Random::derive(opt.seed, node.serial));
        // Without members all children start from the parent's direction and distinguish makes
        // them differ, so an inner node gets its k children in any case.
        if (m.empty()) {
            for (int c = 0; c < k; ++c)
                for (int j = 0; j < kLength; ++j) centres[size_t(c) * kLength + j] = double(node.centre[j]);
            for (int c = 0; c < k; ++c) normalise(&centres[size_t(c) * kLength]);
        } else {
            seed(m, centres, r, threads);
            lloyd(m, centres, threads);
        }
        // Quantised centres, and the members as the descent routes them.
        int8_t q[kMaxBranches][kLength];
        float inv[kMaxBranches];
        // distinguish must come after quantise, as rounding can make close centres equal, and
        // before invNormOf, as it changes a byte and with it the length.
        for (int c = 0; c < k; ++c) {
            quantise(&centres[size_t(c) * kLength], q[c]);
            distinguish(q, c);
            inv[c] = invNormOf(q[c]);
        }
        // The owners found by lloyd are not reused: rounding to bytes shifts the centres, and a
        // member near a border may now be closer to another one.
        std::vector<uint8_t> owner(m.size());
        std::vector<float> dist(m.size());
        parallelFor(numChunks(m.size()), threads, [&](size_t chunk) {
            const size_t end = std::min(m.size(), (chunk + 1) * kChunk);
            for (size_t i = chunk * kChunk; i < end; ++i) {
                float d[kMaxBranches];
                treeDistances(all[m[i]], q, inv, k, d);
                int best = 0;
                // Above any possible distance; the strict comparison below gives a tie to the
                // lower index.
                float bestD = 1e9f;
                for (int c = 0; c < k; ++c)
                    if (d[c] < bestD) {
                        bestD = d[c];
                        best = c;
                    }
                owner[i] = uint8_t(best);
                dist[i] = bestD;
            }
        });
        double squares[kMaxBranches] = {};
        uint32_t counts[kMaxBranches] = {};
        // Children are appended in order of c, so owner[i] indexes node.children directly; the
        // list must be empty on entry.
        for (int c = 0; c < k; ++c) {
            std::unique_ptr<Node> child(new Node());
            std::memcpy(child->centre, q[c], kLength);
            child->invNorm = inv[c];
            child->leaf = childrenAreLeaves;
            // With c below 8 no two nodes share a serial: the root's children get 1 to 8, child 2
            // of node 3 gets 27.
            child->serial = node.serial * 8 + uint64_t(c) + 1;
            node.children.push_back(std::move(child));
        }
        // Runs on one thread so that members keep a fixed order; seed picks them by position.
        for (size_t i = 0; i < m.size(); ++i) {
            Node& child = *node.children[owner[i]];
            squares[owner[i]] += double(dist[i]) * double(dist[i]);
            ++counts[owner[i]];
            // Leaves keep no members: only inner nodes are split further.
            if (!childrenAreLeaves) child.members.push_back(m[i]);
        }
        for (int c = 0; c < k; ++c)
            node.children[size_t(c)]->stdDev = counts[c] == 0 ? 0.0f : float(std::sqrt(squares[c] / double(counts[c])));
    }

private:
    // k-means++: the first centre a random member, each further one a member
    // drawn with probability proportional to its distance from the nearest
    // centre so far (1 - cos, in double).
    void seed(const std::vector<uint32_t>& m, std::vector<double>& centres, Random& r, int threads) const {
        const int k = opt.branches;
        std::vector<double> nearest(m.size(), 2.0);
        uint32_t pick = r.below(uint32_t(m.size()));
        for (int c = 0; c < k; ++c) {
            double* centre = &centres[size_t(c) * kLength];
            unitOf(all[m[pick]], centre);
            if (c + 1 == k) break;
            std::vector<double> chunkSums(numChunks(m.size()), 0.0);
            parallelFor(chunkSums.size(), threads, [&](size_t chunk) {
                const size_t end = std::min(m.size(), (chunk + 1) * kChunk);
                double s = 0.0;
                for (size_t i = chunk * kChunk; i < end; ++i) {
                    // Rounding can push the cosine just above 1, and a negative weight would upset
                    // the draw.
                    const double d = std::max(0.0, 1.0 - cosine(all[m[i]], centre));
                    nearest[i] = std::min(nearest[i], d);
                    s += nearest[i];
                }
                chunkSums[chunk] = s;
            });
            double total = 0.0;
            for (double s : chunkSums) total += s;
            // All members coincide with centres already chosen, so there is no weight to draw by
            // and any member will do.
            if (!(total > 0.0)) {
                pick = r.below(uint32_t(m.size()));
                continue;
            }
            // The target is used up first over chunks, then over members. With chunk sums 3, 5, 2
            // and a unit of 0.5 it starts at 5, has 2 left after chunk 0 and stops in chunk 1.
            // Both loops end at the last entry even if rounding leaves some target over.
            double target = r.unit() * total;
            size_t chunk = 0;
            while (chunk + 1 < chunkSums.size() && target >= chunkSums[chunk]) target -= chunkSums[chunk++];
            const size_t end = std::min(m.size(), (chunk + 1) * kChunk);
            size_t i = chunk * kChunk;
            for (; i + 1 < end && target >= nearest[i]; ++i) target -= nearest[i];
            pick = uint32_t(i);
        }
    }

    // Alternates between giving members to the centre of largest cosine and replacing centres by
    // the normalised sum of their members, until no owner changes or maxIterations is reached. The
    // centres must come filled from seed.
    void lloyd(const std::vector<uint32_t>& m, std::vector<double>& centres, int threads) const {
        const int k = opt.branches;
        // 0xFF matches no cluster, so the first pass counts every member as changed.
        std::vector<uint8_t> owner(m.size(), 0xFF);
        std::vector<ChunkSums> chunks(numChunks(m.size()));
        for (int iteration = 0; iteration < opt.maxIterations; ++iteration) {
            parallelFor(chunks.size(), threads, [&](size_t chunk) {
                ChunkSums& s = chunks[chunk];
                std::memset(&s, 0, sizeof s);
                const size_t end = std::min(m.size(), (chunk + 1) * kChunk);
                for (size_t i = chunk * kChunk; i < end; ++i) {
                    const Relocator::Descriptor& d = all[m[i]];
                    int best = 0;
                    double bestCos = -2.0;
                    for (int c = 0; c < k; ++c) {
                        const double cs = cosine(d, &centres[size_t(c) * kLength]);
                        if (cs > bestCos) {
                            bestCos = cs;
                            best = c;
                        }
                    }
                    if (owner[i] != best) ++s.changes;
                    owner[i] = uint8_t(best);
                    ++s.counts[best];
                    for (int j = 0; j < kLength; ++j) s.sums[best][j] += double(d.data[j]) * d.invNorm;
                }
            });
            ChunkSums total;
            std::memset(&total, 0, sizeof total);
            for (const ChunkSums& s : chunks) {
                total.changes += s.changes;
                for (int c = 0; c < k; ++c) {
                    total.counts[c] += s.counts[c];
                    for (int j = 0; j < kLength; ++j) total.sums[c][j] += s.sums[c][j];
                }
            }
            // Keeps two empty clusters of one pass from taking the same member while others are
            // left.
            std::vector<uint8_t> taken(m.size(), 0);
            for (int c = 0; c < k; ++c) {
                double* centre = &centres[size_t(c) * kLength];
                if (total.counts[c] > 0) {
                    std::memcpy(centre, total.sums[c], sizeof total.sums[c]);
                    normalise(centre);
                    continue;
                }
                // An empty cluster takes the member farthest from its own centre.
                double worst = -1.0;
                // Stays 0 once all members are taken: with 2 members and 8 branches, the first two
                // empty clusters take one each and the rest get member 0.
                size_t far = 0;
                for (size_t i = 0; i < m.size(); ++i) {
                    if (taken[i]) continue;
                    const double d = 1.0 - cosine(all[m[i]], &centres[size_t(owner[i]) * kLength]);
                    if (d > worst) {
                        worst = d;
                        far = i;
                    }
                }
                taken[far] = 1;
                unitOf(all[m[far]], centre);
                // Forces another pass, as the moved centre has not been tried yet. With fewer
                // distinct members than branches some cluster is empty in every pass, and
                // maxIterations ends the loop.
                total.changes = std::max<uint32_t>(total.changes, 1);
            }
            if (total.changes == 0) break;
        }
    }

    const Descriptors& all;
    const KMeansOptions& opt;
};

// Writes the subtree depth first; out.inner[index] must already exist. A link is a position in
// out.inner, or in out.leaves if LEAF_BIT is set.
void collect(const Node& node, Vocabulary& out, uint32_t index) {
    // Valid only until out.inner grows, which is why the loop goes through out.inner[index] again.
    VocabularyNode& me = out.inner[index];
    std::memcpy(me.centre, node.centre, kLength);
    me.stdDev = node.stdDev;
    for (const std::unique_ptr<Node>& child : node.children) {
        VocabularyNode record;
        std::memcpy(record.centre, child->centre, kLength);
        record.stdDev = child->stdDev;
        if (child->leaf) {
            out.inner[index].children.push_back(LEAF_BIT | uint32_t(out.leaves.size()));
            out.leaves.push_back(record);
        } else {
            const uint32_t childIndex = uint32_t(out.inner.size());
            out.inner[index].children.push_back(childIndex);
            out.inner.push_back(record);
            collect(*child, out, childIndex);
        }
    }
}

}  // namespace

void distancesToFour(const Relocator::Descriptor& d, const int8_t* const* centres, const float* invNorms, float* out) {
    vslSumOfSquaredDiffs36x4s8(d.data, d.invNorm, centres[0], centres[1], centres[2], centres[3], invNorms, out);
}

// Scales the largest component to 127 in size, whatever the length of direction. With a largest of
// 0.5, a component of 0.25 gives 63.5, which rounds to 64. Results stay within -127 to 127.
void quantise(const double* direction, int8_t* out) {
    double largest = 0.0;
    for (int j = 0; j < kLength; ++j) largest = std::max(largest, std::fabs(direction[j]));
    for (int j = 0; j < kLength; ++j)
        out[j] = largest > 0.0 ? int8_t(std::lround(127.0 * direction[j] / largest)) : int8_t(0);
}

Vocabulary trainVocabulary(const Descriptors& descriptors, const KMeansOptions& options) {
    Splitter splitter(descriptors, options);
    Node root;
    root.members.resize(descriptors.size());
    for (size_t i = 0; i < descriptors.size(); ++i) root.members[i] = uint32_t(i);
    // The root's centre: the mean direction of everything, and its spread.
    {
        // Holds kLength sums per chunk end to end, so chunk 2 starts at element 72. Without
        // descriptors it is empty, and the root's centre becomes all zeros.
        std::vector<double> chunkSums(numChunks(descriptors.size()) * kLength, 0.0);
        parallelFor(numChunks(descriptors.size()), options.threads, [&](size_t chunk) {
            const size_t end = std::min(descriptors.size(), (chunk + 1) * kChunk);
            double* s = &chunkSums[chunk * kLength];
            for (size_t i = chunk * kChunk; i < end; ++i)
                for (int j = 0; j < kLength; ++j) s[j] += double(descriptors[i].data[j]) * descriptors[i].invNorm;
        });
        double mean[kLength] = {};
        for (size_t c = 0; c < chunkSums.size() / kLength; ++c)
            for (int j = 0; j < kLength; ++j) mean[j] += chunkSums[c * kLength + j];
        normalise(mean);
        quantise(mean, root.centre);
        root.invNorm = invNormOf(root.centre);
        double squares = 0.0;
        for (const Relocator::Descriptor& d : descriptors) {
            const float dist = 2.0f - ((2.0f * d.invNorm) * root.invNorm) * float(vslDotProduct36x1s8(d.data, root.centre));
            squares += double(dist) * double(dist);
        }
        root.stdDev = descriptors.empty() ? 0.0f : float(std::sqrt(squares / double(descriptors.size())));
    }

    std::vector<Node*> frontier(1, &root);
    for (int level = 0; level < options.innerLevels; ++level) {
        const bool leaves = level + 1 == options.innerLevels;
        // Threads go either to the nodes or to the passes inside one node, not to both, which
        // would multiply them. With 8 branches and 16 threads, the levels of 1 and 8 nodes are
        // split one node after another, the level of 64 in parallel.
        if (int(frontier.size()) >= options.threads) {
            parallelFor(frontier.size(), options.threads, [&](size_t i) { splitter.split(*frontier[i], leaves, 1); });
        } else {
            for (Node* node : frontier) splitter.split(*node, leaves, options.threads);
        }
        std::vector<Node*> next;
        for (Node* node : frontier) {
            // Swapping with an empty vector gives the memory back, which clear() does not promise.
            std::vector<uint32_t>().swap(node->members);
            for (std::unique_ptr<Node>& child : node->children) next.push_back(child.get());
        }
        frontier.swap(next);
    }

    Vocabulary out;
    out.inner.resize(1);
    collect(root, out, 0);
    return out;
}

}  // namespace VocabTrainer
