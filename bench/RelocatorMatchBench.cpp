// The relocator's database side: descriptor matching of a frame's features
// against 200 keyframes of 600 features (scalar and vector path, one query and
// a whole frame on 4 worker-pool jobs), target activation for 50 and 200
// keyframes, and centre-point voting of a frame's correspondences.
//
// Database descriptors are leaf centres of the built-in vocabulary with a
// little noise, so they spread over the tree as real ones do; queries are
// near copies of stored features.
#include "Relocator/ConfigDefault.h"
#include "Relocator/Config_Vesko.h"
#include "Relocator/FeatureSet.h"
#include "Relocator/RelocatorHelper.h"

#include "kiwo.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

using Relocator::FeatureCam;
using Relocator::FeatureCorrespondenceVector;
using Relocator::FeatureDB;
using Relocator::FeatureSet;
using Relocator::Keyframe;
using Relocator::Target;
using Relocator::TargetIdentifier;

// Also the stride of the map point numbers: keyframe 2, feature 5 gets 2 * 600 + 5 = 1205, so no
// two features of the database share a point.
constexpr uint32_t kFeaturesPerKeyframe = 600;
constexpr uint32_t kFrameQueries = 800;  // 400 keypoints on 2 levels
constexpr int kJobs = 4;

// Adds uniform noise of up to `amount` either way to each component and recomputes the inverse
// norm. With amount 12 the draw is 0 to 24, less 12, which gives -12 to 12.
void nudge(std::mt19937& rng, const Relocator::Descriptor& from, Relocator::Descriptor& d, int amount) {
    int32_t sum = 0;
    for (int j = 0; j < 36; ++j) {
        int v = from.data[j] + int(rng() % unsigned(2 * amount + 1)) - amount;
        // Clamped to a symmetric range that fits int8_t: 120 + 12 = 132 becomes 127. The sum uses
        // the clamped value, so the norm matches the stored bytes; at most it is 36 * 127 * 127 =
        // 580644, well within int32_t.
        v = v < -127 ? -127 : (v > 127 ? 127 : v);
        d.data[j] = int8_t(v);
        sum += v * v;
    }
    // An all-zero descriptor would make the inverse norm infinite. One component is set to 1
    // instead, which gives a norm of exactly 1.
    if (sum == 0) {
        d.data[0] = 1;
        sum = 1;
    }
    d.invNorm = 1.0f / std::sqrt(float(sum));
}

AR::CV::Camera<float> pinhole() {
    AR::CV::Camera<float> c;
    c.set(AR::Math::Vec2F(640, 480), AR::Math::Vec2F(500, 500), AR::Math::Vec2F(320, 240),
          AR::CV::Camera<float>::Vec8(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f), false);
    return c;
}

// A feature set with one target of `keyframes` keyframes (inactive).
struct Database {
    // The fixed seed makes the database repeatable between runs.
    explicit Database(uint32_t keyframes) : rng(1) {
        Relocator::ConfigDefault().set(config);
        set.reset(new FeatureSet(config));
        // The tree must be loaded before its leaves are read, since their centres seed the
        // descriptors below.
        set->loadTree();
        const Relocator::UnivKMeansTree::LNodeVector& leaves = set->getTree().getLNodes();
        target = set->addTarget(TargetIdentifier(0, 0), "bench");
        for (uint32_t k = 0; k < keyframes; ++k) {
            Keyframe* kf = new Keyframe();
            kf->keyframeId = uint16_t(k);
            kf->camera = pinhole();
            kf->features.resize(kFeaturesPerKeyframe);
            for (uint32_t i = 0; i < kFeaturesPerKeyframe; ++i) {
                FeatureDB& f = kf->features[i];
                // Several features can start from the same leaf centre; the noise is what tells
                // them apart.
                nudge(rng, leaves[rng() % leaves.size()].center, f.descriptor, 12);
                f.orientation = uint16_t(rng() % 1024);
                f.mapPointId = k * kFeaturesPerKeyframe + i;
                f.inlier = 1;
                f.scale = 1.0f;
                f.pos = AR::Math::Vector<uint16_t, 2>(uint16_t(rng() % 640), uint16_t(rng() % 480));
            }
            // Added once its features are complete. The struct keeps no pointer to the keyframe
            // and does not delete it.
            target->addKeyframe(uint16_t(k), kf);
        }
    }
    void activate() { set->activateTarget(TargetIdentifier(0, 0)); }
    void deactivate() { set->deactivateTarget(TargetIdentifier(0, 0)); }

    // Queries near stored features.
    void makeQueries(uint32_t n) {
        queries.reset(new FeatureCam[n]);
        numQueries = n;
        const uint32_t keyframes = uint32_t(target->keyframes.size());
        for (uint32_t q = 0; q < n; ++q) {
            // Keyframe ids run from 0 without gaps, so each draw names an existing keyframe. The
            // target needs at least one, as the remainder by zero is undefined.
            const Keyframe* kf = target->getKeyframe(uint16_t(rng() % keyframes));
            nudge(rng, kf->features[rng() % kFeaturesPerKeyframe].descriptor, queries[q].descriptor, 10);
            queries[q].id = q;
            queries[q].scale = 1.0f;
        }
    }

    // One generator serves the constructor and then makeQueries, so the queries depend on how many
    // keyframes were drawn before them.
    std::mt19937 rng;
    // Declared before the feature set built from it, and so destroyed after it.
    Relocator::Config_Vesko config;
    std::unique_ptr<FeatureSet> set;
    Target* target = nullptr;
    std::unique_ptr<FeatureCam[]> queries;
    uint32_t numQueries = 0;
};

// Builds, activates and fills the 200-keyframe database on first use and returns the same one
// afterwards, still active, so both matching benchmarks see identical data. The plain flag relies
// on calls from a single thread.
Database& shared200() {
    static Database db(200);
    static bool ready = false;
    if (!ready) {
        db.activate();
        db.makeQueries(kFrameQueries);
        ready = true;
    }
    return db;
}

// Forces the vector unit's lock answer for the lifetime of the object: 128 for the vector path, 0
// for the scalar one. The destructor passes -1 so that the forced answer does not carry over into
// the next benchmark.
struct LockAnswer {
    explicit LockAnswer(bool vector) { kiwo_host_set_bex_lock_answer(KIWO_BEX_MODE_128B, vector ? 128 : 0); }
    ~LockAnswer() { kiwo_host_set_bex_lock_answer(KIWO_BEX_MODE_128B, -1); }
};

// One query at a time (search excluded): arg 0 scalar, 1 vector.
void BM_MatchQuery(benchmark::State& state) {
    Database& db = shared200();
    LockAnswer lock(state.range(0) != 0);
    std::vector<FeatureSet::BlockVector> blocks(db.numQueries);
    std::vector<FeatureSet::CountVector> counts(db.numQueries);
    // Leaves are looked up for all queries in advance, so the timed loop contains matching alone.
    for (uint32_t q = 0; q < db.numQueries; ++q)
        db.set->getTree().search(db.queries[q], blocks[q], counts[q], db.set->getSearchParams());
    FeatureCorrespondenceVector scratch, out, extra;
    uint64_t candidates = 0, queries = 0;
    uint32_t q = 0;
    for (auto _ : state) {
        out.resize(0);
        candidates += db.set->match(&db.queries[q], blocks[q], counts[q], 0.125f, scratch, out, &extra);
        benchmark::DoNotOptimize(out.size());
        ++queries;
        // Cycles through the queries, so a long run averages over easy and hard ones.
        q = (q + 1) % db.numQueries;
    }
    state.counters["queries/s"] = benchmark::Counter(double(queries), benchmark::Counter::kIsRate);
    state.counters["candidates/query"] = double(candidates) / double(queries);
}
BENCHMARK(BM_MatchQuery)->Arg(0)->Arg(1)->ArgNames({"vector"});

// A whole frame, tree search and matching, on 4 worker-pool jobs.
struct FrameJob {
    // Each job owns its search buffers and result vectors, so the workers write to no common
    // vector. They share the database and the token.
    Database* db;
    uint32_t first, last;
    FeatureSet::BlockVector blocks;
    FeatureSet::CountVector counts;
    FeatureCorrespondenceVector scratch, out, extra;
    kiwo_worker_pool_synctoken_t* token;
    uint64_t candidates;
};

void runFrameJob(void* data) {
    FrameJob* job = static_cast<FrameJob*>(data);
    // The results are restarted for each frame, while `candidates` keeps growing over the
    // iterations and is divided by their number at the end.
    job->out.resize(0);
    for (uint32_t q = job->first; q < job->last; ++q) {
        const FeatureCam& query = job->db->queries[q];
        job->db->set->getTree().search(query, job->blocks, job->counts, job->db->set->getSearchParams());
        job->candidates += job->db->set->match(&query, job->blocks, job->counts, 0.125f, job->scratch, job->out,
                                               &job->extra);
    }
    // Must stay the last statement: once the final job reports, the waiting thread reads the
    // results and may submit the same job objects again.
    kiwo_worker_pool_synctoken_jobdone(job->token);
}

void BM_MatchFrame(benchmark::State& state) {
    Database& db = shared200();
    LockAnswer lock(state.range(0) != 0);
    kiwo_worker_pool_synctoken_t token;
    FrameJob jobs[kJobs];
    for (int j = 0; j < kJobs; ++j) {
        jobs[j].db = &db;
        // Multiplying before dividing makes each range end where the next begins, also for uneven
        // counts: 800 queries split at 200, 400 and 600, and 801 would leave 201 to the last job.
        jobs[j].first = db.numQueries * uint32_t(j) / kJobs;
        jobs[j].last = db.numQueries * uint32_t(j + 1) / kJobs;
        jobs[j].token = &token;
        // FrameJob has no default for this field, and the workers only add to it.
        jobs[j].candidates = 0;
    }
    size_t correspondences = 0;
    for (auto _ : state) {
        // The token is set to the full job count before the first submit, so that a job finishing
        // early is already accounted for. It is set anew for each frame.
        kiwo_worker_pool_synctoken_init(&token, kJobs);
        for (int j = 0; j < kJobs; ++j) kiwo_worker_pool_submit(kiwo_worker_pool_job_t{runFrameJob, &jobs[j]});
        // The jobs point into this stack frame, and their results may be read only after this
        // wait.
        kiwo_worker_pool_synctoken_wait(&token);
        correspondences = 0;
        for (const FrameJob& job : jobs) correspondences += job.out.size();
    }
    uint64_t candidates = 0;
    for (const FrameJob& job : jobs) candidates += job.candidates;
    state.counters["correspondences"] = double(correspondences);
    // The candidates were summed over all iterations, so the divisor is iterations times queries
    // per frame.
    state.counters["candidates/query"] =
        double(candidates) / (double(state.iterations()) * double(db.numQueries));
}
BENCHMARK(BM_MatchFrame)->Arg(0)->Arg(1)->ArgNames({"vector"})->Unit(benchmark::kMillisecond)->UseRealTime();

// Activation of a target of N keyframes; the first activation descends the
// tree, later ones put every feature back into its remembered leaf.
void BM_ActivateTarget(benchmark::State& state) {
    // A database of its own rather than the shared one, because this benchmark changes the
    // activation state and the remembered leaves.
    Database db(uint32_t(state.range(0)));
    const bool first = state.range(1) == 0;
    for (auto _ : state) {
        if (first) {
            state.PauseTiming();
            // Forgetting the leaves makes the next activation descend the tree again; it is done
            // with the clock stopped.
            for (auto& entry : db.target->keyframes)
                for (FeatureDB& f : entry.second->features) f.treeLeaf = Relocator::UnivKMeansTree::INVALID_INDEX;
            state.ResumeTiming();
        }
        db.activate();
        state.PauseTiming();
        // Deactivated outside the timing so that the next pass again starts from an inactive
        // target.
        db.deactivate();
        state.ResumeTiming();
    }
    state.counters["features"] = double(db.target->getNumFeatures());
}
BENCHMARK(BM_ActivateTarget)
    ->Args({50, 0})
    ->Args({200, 0})
    ->Args({50, 1})
    ->Args({200, 1})
    ->ArgNames({"keyframes", "again"})
    ->Unit(benchmark::kMillisecond);

// Voting of one frame: 2000 correspondences consistent with one reference
// point in target 0, 500 random ones in each of two more targets; with the
// default configuration (no duplicate filter) and with the duplicate filter.
void BM_VoteFrame(benchmark::State& state) {
    Relocator::Config_Vesko config;
    Relocator::ConfigDefault().set(config);
    config.Features.filterDuplicates = state.range(0) != 0;
    // No tree is loaded, as the correspondences are put together by hand below.
    FeatureSet set(config);
    std::mt19937 rng(3);
    FeatureCorrespondenceVector all;
    // The correspondences keep raw pointers to these features. Holding each one by its own
    // allocation keeps its address fixed while the vector grows.
    std::vector<std::unique_ptr<FeatureCam> > cams;
    const int perTarget[3] = {2000, 500, 500};
    for (int t = 0; t < 3; ++t) {
        Target* target = set.addTarget(TargetIdentifier(int16_t(t), 0), "t");
        target->centroid = AR::Math::Vec3F(0.0f, 0.0f, 5.0f);
        Keyframe* kf = new Keyframe();
        kf->keyframeId = 1;
        kf->camera = pinhole();
        // Sized in full before addresses are taken, since a later resize could move the features
        // and leave corr.object dangling.
        kf->features.resize(uint32_t(perTarget[t]));
        target->addKeyframe(1, kf);
        for (int i = 0; i < perTarget[t]; ++i) {
            FeatureDB& f = kf->features[uint32_t(i)];
            f.keyframeId = 1;
            f.featureIndex = uint16_t(i);
            // The target's own identifiers are copied into each feature, so a correspondence can
            // be traced back to its target.
            f.targetSlot = target->id.slot;
            f.targetUniqueId = target->id.uniqueId;
            f.mapPointId = uint32_t(i);
            f.inlier = 1;
            f.scale = 1.0f;
            // Points lie in a ring of radius 0.5 to 1.999 around the centroid and at its depth, 5.
            const float angle = float(rng() % 6283) / 1000.0f, radius = 0.5f + float(rng() % 1500) / 1000.0f;
            const AR::Math::Vec3F P(radius * std::cos(angle), radius * std::sin(angle), 5.0f);
            // Stored under the number the feature carries as mapPointId. Numbering starts at 0 in
            // each target.
            target->points.setPos(uint32_t(i), P);
            cams.emplace_back(new FeatureCam());
            FeatureCam& c = *cams.back();
            c.id = uint32_t(cams.size());
            c.scale = 1.0f;
            // For target 0 the scale is focal length over depth, 500 / 5 = 100 pixels per unit, so
            // every point agrees on a centre at pixel (300, 200). P = (1, 0, 5) lands at (400,
            // 200), and the largest radius still stays inside 640 x 480. The other targets get
            // unrelated positions, which agree on no centre.
            if (t == 0)
                c.pos = AR::Math::Vec2F(100.0f * P.getItem(0) + 300.0f, 100.0f * P.getItem(1) + 200.0f);
            else
                c.pos = AR::Math::Vec2F(float(rng() % 640), float(rng() % 480));
            Relocator::FeatureCorrespondence corr{};
            corr.object = &f;
            corr.observation = &c;
            // Distances run from 0 to 0.124, just under the 0.125 passed to match() in the
            // benchmarks above.
            corr.metadata.distance = float(rng() % 125) / 1000.0f;
            all.push_back(corr);
        }
    }
    AR::CV::ImagePyramid<unsigned char, 8> pyramid;
    pyramid.setNumLevels(1);
    pyramid.level(0).allocPixels(AR::CV::PixelPos(640, 480), AR::Common::MEMORY_ALIGNMENT_16);
    Relocator::RelocatorHelper::TargetCorrespondencesMap map;
    FeatureCorrespondenceVector discarded;
    size_t kept = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The map is filled again from the full list in each pass, because voting works on it in
        // place and `kept` is counted from what remains. Without this a later pass would vote on
        // an already thinned map.
        Relocator::RelocatorHelper::splitCorrespondencesPerTarget(&set, all, map);
        state.ResumeTiming();
        Relocator::RelocatorHelper::analyseAndVoteForCenter(&set, map, discarded, pyramid, config, 20);
        kept = Relocator::RelocatorHelper::countTotalNbCorrespondences(map);
    }
    state.counters["kept"] = double(kept);
}
BENCHMARK(BM_VoteFrame)->Arg(0)->Arg(1)->ArgNames({"filterDuplicates"})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
