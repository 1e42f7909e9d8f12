// A coarse vote grid per target (rows by columns by scale slices) into which
// the predicted positions of a target's reference point are rasterised. Each
// voter id adds its weight to a cell at most once; the best cells name the
// targets worth posing and where their reference point lies.
#ifndef RELOCATOR_CENTERPOINTVOTING_H
#define RELOCATOR_CENTERPOINTVOTING_H

#include "AR/Common/LogError.h"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace Relocator {

template <class IDENTIFIER>
class CenterPointVoting {
public:
    struct VotingCell {
        VotingCell() : score(0.0f) {}
        float score;
        // Ids that have voted into the cell, in increasing order.
        std::vector<int> voters;
    };

    // Cells [row][column][slice], stored row by row in one block.
    struct VotingMatrix {
        VotingMatrix() : numRows(0), numCols(0), numSlices(0) {}

        // Empty cells, identifier invalid until set.
        void resize(int rows, int cols, int slices) {
            numRows = std::max(rows, 0);
            numCols = std::max(cols, 0);
            numSlices = std::max(slices, 0);
            mVotes.assign(size_t(numRows) * size_t(numCols) * size_t(numSlices), VotingCell());
        }
        int rows() const { return numRows; }
        int cols() const { return numCols; }
        int slices() const { return numSlices; }
        VotingCell& cell(int nI, int nJ, int nK) { return mVotes[(size_t(nI) * numCols + nJ) * numSlices + nK]; }
        const VotingCell& cell(int nI, int nJ, int nK) const {
            return mVotes[(size_t(nI) * numCols + nJ) * numSlices + nK];
        }

        // A weight above 0 from an id that has not voted into the cell yet.
        void inc(int nI, int nJ, int nK, int id, float weight) {
            // The reports name the row, column and slice vectors of the cell.
            if (!((nI >= 0) && (nI < numRows))) {
                AR::Common::logError("(nI>=0)&&(nI<int(mVotes.size()))", __FILE__, __PRETTY_FUNCTION__, __LINE__);
                return;
            }
            if (!((nJ >= 0) && (nJ < numCols))) {
                AR::Common::logError("(nJ>=0)&&(nJ<int(mVotes[nI].size()))", __FILE__, __PRETTY_FUNCTION__,
                                     __LINE__);
                return;
            }
            if (!((nK >= 0) && (nK < numSlices))) {
                AR::Common::logError("(nK>=0)&&(nK<int(mVotes[nI][nJ].size()))", __FILE__, __PRETTY_FUNCTION__,
                                     __LINE__);
                return;
            }
            if (weight <= 0.0f) return;
            // Voters are kept sorted; a vote's ids mostly come in increasing order.
            VotingCell& target = cell(nI, nJ, nK);
            std::vector<int>& voters = target.voters;
            if (voters.empty() || voters.back() < id) {
                voters.push_back(id);
            } else {
                const std::vector<int>::iterator at = std::lower_bound(voters.begin(), voters.end(), id);
                if (at != voters.end() && *at == id) return;
                voters.insert(at, id);
            }
            target.score += weight;
        }

        float getScore(int nI, int nJ, int nK) const {
            const bool okI = (nI >= 0) && (nI < int(rows()));
            const bool okJ = (nJ >= 0) && (nJ < int(cols()));
            const bool okK = (nK >= 0) && (nK < int(slices()));
            AR_ASSERT((nI>=0)&&(nI<int(rows())));
            AR_ASSERT((nJ>=0)&&(nJ<int(cols())));
            AR_ASSERT((nK>=0)&&(nK<int(slices())));
            if (!okI || !okJ || !okK) return 0.0f;
            return cell(nI, nJ, nK).score;
        }

        std::vector<VotingCell> mVotes;
        int numRows, numCols, numSlices;
        IDENTIFIER identifier;
    };

    typedef std::pair<IDENTIFIER, float> TargetScore;

    CenterPointVoting(int nbTarget, int nImgWidth, int nImgHeight, int nSplitAlongWidth, int nSplitAlongHeight,
                      int nSplitAlongDepth)
        : splitAlongWidth(nSplitAlongWidth),
          splitAlongHeight(nSplitAlongHeight),
          splitAlongDepth(nSplitAlongDepth),
          imgWidth(nImgWidth),
          imgHeight(nImgHeight) {
        AR_ASSERT(nbTarget > 0);
        AR_ASSERT(imgWidth > 0);
        AR_ASSERT(imgHeight > 0);
        AR_ASSERT(splitAlongWidth > 0);
        AR_ASSERT(splitAlongHeight > 0);
        AR_ASSERT(splitAlongDepth > 0);
        mTargetVotes.resize(size_t(std::max(nbTarget, 0)));
        for (VotingMatrix& m : mTargetVotes) m.resize(splitAlongHeight, splitAlongWidth, splitAlongDepth);
    }

    // One cell per grid column between the two ends (the larger column
    // itself excluded), at the segment's row in that column. A segment whose
    // ends share a row has no finite slope and casts no vote.
    void incLineSegment(int nTarget, int row0, int col0, int row1, int col1, int slice, int id, float weight) {
        const bool ok = (nTarget >= 0) && (nTarget < (int)mTargetVotes.size());
        AR_ASSERT((nTarget >= 0) && (nTarget < (int)mTargetVotes.size()));
        if (!ok || row0 == row1) return;
        const float s = float(col1 - col0) / float(row1 - row0);
        const int end = std::min(splitAlongWidth, std::max(col0, col1));
        for (int x = std::max(std::min(col0, col1), 0); x < end; ++x) {
            int y = 0;
            if (!rowAt(s, row0, col0, x, y)) continue;
            if (y >= 0 && slice >= 0 && y < splitAlongHeight && slice < splitAlongDepth)
                mTargetVotes[size_t(nTarget)].inc(y, x, slice, id, weight);
        }
    }

    // The first cell in row, column, slice order with the best score above 0
    // (outputs unchanged and 0 when none).
    float findMaxForTarget(int nTarget, int& row, int& col, int& slice) const {
        AR_ASSERT(mTargetVotes.size() > size_t(nTarget));
        AR_ASSERT(nTarget >= 0);
        if (nTarget < 0 || mTargetVotes.size() <= size_t(nTarget)) return 0.0f;
        const VotingMatrix& m = mTargetVotes[size_t(nTarget)];
        float best = 0.0f;
        for (int i = 0; i < m.rows(); ++i)
            for (int j = 0; j < m.cols(); ++j)
                for (int k = 0; k < m.slices(); ++k)
                    if (m.cell(i, j, k).score > best) {
                        best = m.cell(i, j, k).score;
                        row = i;
                        col = j;
                        slice = k;
                    }
        return best;
    }

    // Per target its best score, best first, at most maxCount (when above 0)
    // and none below minScore.
    std::vector<TargetScore> findMaxsWithScore(int maxCount, float minScore) const {
        std::vector<TargetScore> out;
        for (size_t n = 0; n < mTargetVotes.size(); ++n) {
            int i = 0, j = 0, k = 0;
            out.push_back(TargetScore(mTargetVotes[n].identifier, findMaxForTarget(int(n), i, j, k)));
        }
        std::stable_sort(out.begin(), out.end(),
                         [](const TargetScore& a, const TargetScore& b) { return a.second > b.second; });
        if (maxCount > 0 && out.size() > size_t(maxCount)) out.resize(size_t(maxCount));
        while (!out.empty() && out.back().second < minScore) out.pop_back();
        return out;
    }

    // The row of the segment through (row0, col0) with slope s in column x,
    // truncated toward zero; false when it is no number or beyond any row.
    static bool rowAt(float s, int row0, int col0, int x, int& row) {
        const float y = (s * float(row0) - float(col0) + float(x)) / s;
        if (!(y > -2147483520.0f && y < 2147483520.0f)) return false;
        row = int(y);
        return true;
    }

    int splitAlongWidth;
    int splitAlongHeight;
    int splitAlongDepth;
    int imgWidth;
    int imgHeight;
    std::vector<VotingMatrix> mTargetVotes;
};

}  // namespace Relocator

#endif
