#include "dbnParentScan.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "caseGroups.h"
#include "dbnSamples.h"
#include "dbnThreads.h"
#include "parentScanFamily.h"

namespace {
// Most entries of the table of own scores.
constexpr long kMostOwnScoreEntries = 1L << 20;
}  // namespace

ParentScan::ParentScan(Samples& samples, const std::vector<int>& rvNodes, int fvNode,
                       const std::vector<int>& candidates, const std::vector<int>& ns,
                       const BitColumns* columns, int offset)
    : samples_(samples),
      candidates_(candidates),
      offset_(offset),
      S_(samples.nCases),
      K_(static_cast<int>(rvNodes.size())),
      gamma_(gammaTableSize(samples.nCases, ns)) {
    const FvFamilyLayout layout = fvFamilyLayout(ns, K_);
    rFv_ = layout.rFv;
    rSlot_ = layout.rSlot;
    slotWeight_ = layout.slotWeight;
    tableSize_ = layout.tableSize;

    fvColumn_.assign(static_cast<size_t>(S_), '0');
    for (long i = 0; i < S_; ++i) fvColumn_[static_cast<size_t>(i)] = familyCell(samples, fvNode, i);
    rvPositions(samples, rvNodes, layout, partial_);
    for (long i = 0; i < S_; ++i)
        partial_[static_cast<size_t>(i)] += static_cast<long>(fvColumn_[static_cast<size_t>(i)] - '0') * layout.fvWeight;

    twoState_ = S_ > 0 && familyIsTwoState(samples, rvNodes, fvColumn_.data(), ns);
    if (!twoState_) return;

    // The (j, f) groups of the cases, j = sum_k x_k 2^k over the RVs, f the
    // fv state; the largest mask is counted as the total minus the others.
    std::vector<long> key;
    rvConfigurations(samples, rvNodes, key);
    for (long i = 0; i < S_; ++i) key[static_cast<size_t>(i)] = 2 * key[static_cast<size_t>(i)] + (fvColumn_[static_cast<size_t>(i)] - '0');
    groups_ = caseGroups(key, groupKeys(key));
    // the widest mask, the first of equally wide ones
    const auto widest = std::max_element(
        groups_.groups.begin(), groups_.groups.end(), [](const CaseGroup& a, const CaseGroup& b) {
            return a.endWord - a.firstWord < b.endWord - b.firstWord;
        });
    if (widest != groups_.groups.end()) derivedGroup_ = static_cast<long>(widest - groups_.groups.begin());

    fvBits_.assign(static_cast<size_t>((S_ + 63) / 64), 0);
    for (long i = 0; i < S_; ++i)
        if (fvColumn_[static_cast<size_t>(i)] == '1') fvBits_[static_cast<size_t>(i / 64)] |= 1ULL << (i % 64);

    // The tables, when they hold fewer entries than the candidates (each
    // candidate needs two terms per configuration and its own score).
    long largest0 = 0, largest1 = 0;
    for (const CaseGroup& g : groups_.groups) {
        long& largest = g.f == 0 ? largest0 : largest1;
        largest = std::max(largest, g.size);
    }
    const long n = static_cast<long>(candidates.size());
    if ((largest0 + 1) * (largest1 + 1) <= n) terms_ = TwoStateTermTable(gamma_, largest0, largest1);
    if (S_ + 1 <= n && S_ + 1 <= kMostOwnScoreEntries) {
        ownK2Table_.resize(static_cast<size_t>(S_ + 1));
        for (long total = 0; total <= S_; ++total) {
            const long own[2] = {S_ - total, total};
            ownK2Table_[static_cast<size_t>(total)] = k2_score_of_counts(gamma_, own, 2, 1);
        }
    }

    if (columns && columns->cases() == S_) {
        columns_ = columns;
    } else {
        ownColumns_.build(samples, candidates, offset);
        columns_ = &ownColumns_;
    }
}

// Candidate ones in every (j, f) group: popcounts of the column under the
// groups' masks, the largest group by the total minus the others. Returns
// the total.
__attribute__((target_clones("popcnt", "default")))
long ParentScan::groupOnes(const std::uint64_t* bits, std::vector<long>& ones) const {
    const long total = countOnes(bits, static_cast<long>(fvBits_.size()));
    long others = 0;
    for (size_t g = 0; g < groups_.groups.size(); ++g) {
        if (static_cast<long>(g) == derivedGroup_) continue;
        const long n = groups_.onesIn(static_cast<long>(g), bits);
        ones[g] = n;
        others += n;
    }
    ones[static_cast<size_t>(derivedGroup_)] = total - others;
    return total;
}

// Two-state candidate. The new network's table of the fv has the cells
// j + c*2^K + f*2^(K+1) (RV configuration j, candidate state c, fv state f),
// so for a (j, f) group of cases holding `ones` candidate ones:
//   N(j, c=1, f) = ones,  N(j, c=0, f) = group size - ones.
// The configurations j + c*2^K ascending are all j with c = 0, then all j
// with c = 1; configurations without cases add exactly 0 and are left out.
void ParentScan::scanTwoState(const std::uint64_t* bits, double baseline, ParentScanRecord& rec,
                              std::vector<long>& ones) {
    const long total = groupOnes(bits, ones);
    auto onesOf = [&](long g) { return ones[static_cast<size_t>(g)]; };
    auto counts = [&](long j, int c, int f) { return groups_.count(j, c, f, onesOf); };
    const long q = static_cast<long>(groups_.configurations.size());
    const double score =
        terms_.tabled()
            ? k2_two_state_family(q, counts, [&](long n0, long n1) { return terms_.at(n0, n1); })
            : k2_two_state_family(q, counts, [&](long n0, long n1) { return k2_two_state_term(gamma_, n0, n1); });
    rec.score = score;
    rec.gain = score - baseline;
    rec.positive = rec.gain > 0;
    rec.fvCountSkipped = false;
    if (!rec.positive) return;

    rec.norm = static_cast<int>(total);
    // the cases whose candidate bit differs from the fv's: the ones among
    // the fv's zeros and the zeros among its ones
    long distance = 0;
    for (size_t g = 0; g < groups_.groups.size(); ++g)
        distance += groups_.groups[g].f == 0 ? ones[g] : groups_.groups[g].size - ones[g];
    rec.fvDistance = static_cast<int>(distance);
    if (!ownK2Table_.empty()) {
        rec.ownK2 = ownK2Table_[static_cast<size_t>(total)];
    } else {
        const long own[2] = {S_ - total, total};
        rec.ownK2 = k2_score_of_counts(gamma_, own, 2, 1);
    }
    rec.ownCountSkipped = false;
}

// Any states: the fv's family counted case by case as the matrix's joint
// distribution does it (position = sum_k (state_k - '0') * w_k, a position
// outside the table skipped), then scored over all its configurations.
long ParentScan::countGeneral(const char* column, std::vector<long>& counts) const {
    return countFamily(partial_.data(), column, S_, slotWeight_, tableSize_, counts);
}

void ParentScan::scanGeneral(const char* column, double baseline, ParentScanRecord& rec,
                             std::vector<long>& counts) {
    const long skipped = countGeneral(column, counts);
    const long q = rFv_ > 0 ? tableSize_ / rFv_ : 0;
    rec.score = q > 0 ? k2_score_of_counts(gamma_, counts.data(), rFv_, q) : 0.0;
    rec.gain = rec.score - baseline;
    rec.positive = rec.gain > 0;
    rec.fvCountSkipped = skipped > 0;
    if (!rec.positive) return;

    // vector_norm, the summed difference to the fv, and the candidate's own
    // node (position = state, table of rSlot_ entries)
    int norm = 0, distance = 0;
    std::vector<long> own(static_cast<size_t>(std::max<long>(rSlot_, 0)), 0);
    long ownSkipped = 0;
    for (long i = 0; i < S_; ++i) {
        norm += std::abs(column[i] - '0');
        distance += std::abs(fvColumn_[static_cast<size_t>(i)] - column[i]);
        const long state = column[i] - '0';
        if (state < 0 || state >= rSlot_)
            ++ownSkipped;
        else
            ++own[static_cast<size_t>(state)];
    }
    rec.norm = norm;
    rec.fvDistance = distance;
    rec.ownK2 = rSlot_ > 0 ? k2_score_of_counts(gamma_, own.data(), rSlot_, 1) : 0.0;
    rec.ownCountSkipped = ownSkipped > 0;
}

template <typename Keep>
void ParentScan::scanRange(long begin, long end, double baseline, Keep&& keep) {
    std::vector<long> ones(groups_.groups.size());
    std::vector<long> counts;
    ByteColumnTile tile;
    for (long p = begin; p < end; ++p) {
        const long node = nodeAt(p);
        if (node < 0 || node >= samples_.nNodes) continue;
        ParentScanRecord rec;
        rec.position = p;
        const long k = twoState_ ? columns_->indexOf(node) : -1;
        if (k >= 0 && columns_->twoState(k)) {
            scanTwoState(columns_->column(k), baseline, rec, ones);
        } else {
            tile.loadFor(samples_, node);
            scanGeneral(tile.column(node), baseline, rec, counts);
        }
        if (rec.positive || rec.fvCountSkipped) keep(rec);
    }
}

// The candidates split into one contiguous piece per thread.
long ParentScan::pieceCount() const {
    const long n = static_cast<long>(candidates_.size());
    return std::max<long>(1, std::min<long>(thread_count(), (n + 1023) / 1024));
}

// The pieces' records are joined in candidate order.
void ParentScan::run(double baseline, std::vector<ParentScanRecord>& records) {
    records.clear();
    const long n = static_cast<long>(candidates_.size());
    const long pieces = pieceCount();
    std::vector<std::vector<ParentScanRecord>> parts(static_cast<size_t>(pieces));
    parallel_for(pieces, [&](long first, long last, int) {
        for (long piece = first; piece < last; ++piece) {
            std::vector<ParentScanRecord>& out = parts[static_cast<size_t>(piece)];
            scanRange(n * piece / pieces, n * (piece + 1) / pieces, baseline,
                      [&](const ParentScanRecord& rec) { out.push_back(rec); });
        }
    });
    for (auto& part : parts) records.insert(records.end(), part.begin(), part.end());
}

void ParentScan::run(double baseline, const RvGuards& guards, std::vector<ParentScanPiece>& pieces) {
    // The cost of a candidate varies (the positive ones take more), so the
    // list is cut finer than the threads and the pieces are handed out in
    // turn; each piece's outcome is the same whichever thread scans it.
    const long n = static_cast<long>(candidates_.size());
    const long count = std::max<long>(1, std::min<long>(8L * thread_count(), (n + 1023) / 1024));
    pieces.clear();
    pieces.resize(static_cast<size_t>(count));
    for_pieces_in_turn(count, [&](long piece, int) {
        ParentScanPiece& out = pieces[static_cast<size_t>(piece)];
        double admitted = 0.0;  // the largest admitted gain so far (the replay's best gain starts at 0)
        scanRange(n * piece / count, n * (piece + 1) / count, baseline, [&](const ParentScanRecord& rec) {
            if (rec.positive) out.positives.push_back(rec.position);
            if (rec.fvCountSkipped || (rec.positive && rec.gain >= admitted)) out.records.push_back(rec);
            if (rec.positive && rec.gain > admitted && guards.admitsBest(rec.norm, rec.fvDistance))
                admitted = rec.gain;
        });
    });
}

// Index of the node's two-state bit column, or -1.
long ParentScan::twoStateColumn(long node) const {
    const long k = twoState_ ? columns_->indexOf(node) : -1;
    return k >= 0 && columns_->twoState(k) ? k : -1;
}

// A column equals the reference when every cell is the same character (the
// mean absolute difference is 0). A two-state column can only equal a
// two-state one.
long ParentScan::countSameColumn(long position) {
    const long n = static_cast<long>(candidates_.size());
    if (S_ == 0 || position < 0 || position >= n) return 0;
    const long refNode = nodeAt(position);
    if (refNode < 0 || refNode >= samples_.nNodes) return 0;
    const long refColumn = twoStateColumn(refNode);
    const bool refTwoState = refColumn >= 0;
    const size_t bytes = sizeof(std::uint64_t) * (refTwoState ? static_cast<size_t>(columns_->words()) : 0);
    std::vector<char> ref(static_cast<size_t>(S_));
    if (!refTwoState) samples_.getOneNode(ref.data(), refNode);

    const long pieces = std::max<long>(1, std::min<long>(thread_count(), (n + 4095) / 4096));
    std::vector<long> found(static_cast<size_t>(pieces), 0);
    parallel_for(pieces, [&](long first, long last, int) {
        ByteColumnTile tile;
        for (long piece = first; piece < last; ++piece) {
            long count = 0;
            for (long p = n * piece / pieces; p < n * (piece + 1) / pieces; ++p) {
                const long node = nodeAt(p);
                if (node < 0 || node >= samples_.nNodes) continue;
                const long column = twoStateColumn(node);
                if (refTwoState) {
                    if (column >= 0 && std::memcmp(columns_->column(column), columns_->column(refColumn), bytes) == 0) ++count;
                } else if (column < 0) {
                    tile.loadFor(samples_, node);
                    if (std::memcmp(tile.column(node), ref.data(), static_cast<size_t>(S_)) == 0) ++count;
                }
            }
            found[static_cast<size_t>(piece)] = count;
        }
    });
    long total = 0;
    for (long c : found) total += c;
    return total;
}

void ParentScan::familyCounts(long position, std::vector<long>& counts) {
    counts.clear();
    if (position < 0 || position >= static_cast<long>(candidates_.size())) return;
    const long node = nodeAt(position);
    if (node < 0 || node >= samples_.nNodes) return;
    const long k = twoStateColumn(node);
    if (k < 0) {
        ByteColumnTile tile;
        tile.loadFor(samples_, node);
        countGeneral(tile.column(node), counts);
        return;
    }
    std::vector<long> ones(groups_.groups.size());
    groupOnes(columns_->column(k), ones);
    counts.assign(static_cast<size_t>(tableSize_), 0);
    const long slot = 1L << K_;  // 2^K
    for (size_t g = 0; g < groups_.groups.size(); ++g) {
        const CaseGroup& group = groups_.groups[g];
        const long cell = group.j + 2 * slot * group.f;
        counts[static_cast<size_t>(cell)] = group.size - ones[g];
        counts[static_cast<size_t>(cell + slot)] = ones[g];
    }
}
