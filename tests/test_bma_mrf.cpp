// Potts energies on small lattices against hand counts, and the Potts
// clustering of a BMA round against an independent reference driven by the
// same C library random stream.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "dbnBMA.h"
#include "dbnSamples.h"
#include "latent_star_reference.h"
#include "test_util.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// ---- Potts energies ---------------------------------------------------------

std::string withOnes(size_t n, std::vector<int> ones) {
    // Each listed position must be below n, as it is written without a bounds check.
    std::string m(n, '0');
    for (int v : ones) m[v] = '1';
    return m;
}

// The expected energy is -beta times the number of agreeing neighbours. Over a whole map each
// agreeing pair counts twice, once from either end: the 3x3 plane has 40 ordered pairs, so beta
// 0.25 gives -10.
struct EnergyCase {
    const char* what;
    std::vector<int> xyz;
    std::string map;
    int voxel;      // -1: whole-map energy
    double beta;
    double expected;
};

TEST(PottsEnergy, HandCountsOnSmallLattices) {
    const std::vector<EnergyCase> cases{
        // 3x3 plane of one label: corners 3 neighbours, edges 5, centre 8
        {"corner", {3, 3, 1}, "111111111", 0, 1.0, -3.0},
        {"edge", {3, 3, 1}, "111111111", 1, 1.0, -5.0},
        {"centre", {3, 3, 1}, "111111111", 4, 1.0, -8.0},
        {"whole plane: 4*3 + 4*5 + 8 ordered pairs", {3, 3, 1}, "111111111", -1, 0.25, -10.0},
        // a different label never agrees; only the two '1' voxels next to 4 do
        {"mixed labels", {3, 3, 1}, "100010001", 4, 0.5, -1.0},
        {"corner of 8x4: neighbours 1, 8, 9", {8, 4, 1}, std::string(32, '2'), 0, 2.0, -6.0},
        // outside the image the filler '9' never agrees, even with a '9' voxel;
        // in-image '9' pairs count: each voxel of 2x2x2 has 3 in-plane + 1 through-plane
        {"all-9 corner voxel", {2, 2, 2}, std::string(8, '9'), 0, 1.0, -4.0},
        {"all-9 map", {2, 2, 2}, std::string(8, '9'), -1, 1.0, -32.0},
        {"single voxel lattice", {1, 1, 1}, "9", -1, 1.0, 0.0},
        // through-plane neighbours are (x, y, z±1) only: voxel 1 (z=0) is a
        // diagonal of the centre 13 and does not count; 4 (below), 22 (above)
        // and 12 (in-plane) do
        {"3x3x3 centre, diagonal in z", {3, 3, 3}, withOnes(27, {1, 4, 12, 13, 22}), 13, 1.0, -3.0},
        {"beta 0.3 and four agreeing neighbours", {3, 3, 1}, "010111010", 4, 0.3, -1.2},
        {"voxel outside the lattice", {3, 3, 1}, "111111111", 9, 1.0, 0.0},
    };
    // The sign of voxel picks the function under test, so one table serves both the whole-map and
    // the single-voxel energy.
    for (const auto& c : cases) {
        const double e = c.voxel < 0
                             ? mrf_energy_potts(c.map.data(), static_cast<long>(c.map.size()), c.xyz, c.beta)
                             : mrf_energy_potts_voxel(c.voxel, c.map.data(),
                                                      static_cast<long>(c.map.size()), c.xyz, c.beta);
        EXPECT_DOUBLE_EQ(e, c.expected) << c.what;
    }
    // a map shorter than the lattice: positions past its end are not read
    const std::vector<char> shortMap(3, '1');
    // The 2x2 lattice has four sites and the map three characters. Voxel 0 has neighbours 1, 2 and
    // 3, of which 3 lies past the end, so two agree. Over the whole map three voxels with two
    // partners each give -6.
    EXPECT_DOUBLE_EQ(mrf_energy_potts_voxel(0, shortMap.data(), 3, {2, 2, 1}, 1.0), -2.0);
    EXPECT_DOUBLE_EQ(mrf_energy_potts(shortMap.data(), 3, {2, 2, 1}, 1.0), -6.0);
    // A zero or negative length yields energy 0, even though the lattice has sites and the pointer
    // is valid.
    EXPECT_EQ(mrf_energy_potts("111", 0, {3, 1, 1}, 1.0), 0.0);
    EXPECT_EQ(mrf_energy_potts("111", -2, {3, 1, 1}, 1.0), 0.0);
}

// ---- reference of the Potts clustering ------------------------------------

// Ten-neighbour system: the eight in-plane neighbours and (x, y, z±1).
std::vector<long> neighboursOf(long v, const std::vector<int>& xyz) {
    // Voxels are numbered with x running fastest, v = x + X * (y + Y * z). On the 4x3x1 lattice
    // voxel 5 is (1, 1, 0), and its neighbours are 0, 1, 2, 4, 6, 8, 9 and 10.
    const long X = xyz[0], Y = xyz[1], Z = xyz[2];
    const long x = v % X, y = (v / X) % Y, z = v / (X * Y);
    std::vector<long> out;
    auto add = [&](long a, long b, long c) {
        // Each axis is checked before the index is formed. Checking only the final index would let
        // rows wrap: the site to the right of voxel 3 on a lattice 4 wide would become voxel 4, at
        // the start of the next row.
        if (a >= 0 && a < X && b >= 0 && b < Y && c >= 0 && c < Z) out.push_back(a + X * (b + Y * c));
    };
    for (long dx = -1; dx <= 1; ++dx)
        for (long dy = -1; dy <= 1; ++dy)
            if (dx || dy) add(x + dx, y + dy, z);
    add(x, y, z - 1);
    add(x, y, z + 1);
    return out;
}

// fitness[i] scores the labels before sweep i, while mapAfter[i] shows them after it. The cluster
// holds the joining candidates in their given order, without the centroid.
struct MrfRun {
    std::vector<double> fitness;
    std::vector<std::string> mapAfter;  // label map after the sweep of each iteration
    std::vector<int> cluster;
};

// cells[subject][node] in the BMA layout (node 0 the fv, node k voxel k-1).
MrfRun referenceMrf(const std::vector<std::vector<int>>& cells, const std::vector<int>& xyz,
                    const std::vector<int>& candidates, int centroid, int nc, int maxIter,
                    double beta, int method) {
    // The centroid goes last, so labels.back() is its label and the initial labels are drawn for
    // the candidates first.
    std::vector<int> cases = candidates;
    cases.push_back(centroid);
    ref::Features f(cases.size());
    // Turns the subject rows into one feature row per case: f[c] lists the values of node cases[c]
    // over all subjects.
    for (size_t c = 0; c < cases.size(); ++c)
        for (const auto& subject : cells) f[c].push_back(subject[cases[c]]);
    const long nVoxels = static_cast<long>(cells[0].size()) - 1;
    // Voxels that are no cases keep '9' for the whole run. With the small nc used here no label
    // character equals it, so such neighbours never count as agreeing.
    std::string map(nVoxels, '9');
    std::vector<int> labels(cases.size());
    // One draw per case over all nc states. Together with the Gibbs draws below, this fixes how
    // the random stream is used up, so the order must match the clustering's.
    for (auto& l : labels) l = ref::unif(nc);
    MrfRun run;
    for (int i = 0; i < maxIter; ++i) {
        for (size_t c = 0; c < cases.size(); ++c) map[cases[c] - 1] = static_cast<char>('0' + labels[c]);
        run.fitness.push_back(ref::k2Latent(labels, nc, f));
        // New labels are collected apart from the old ones, so every case in a sweep is judged
        // against the same labels and the same map. Writing into labels directly would let earlier
        // cases influence later ones.
        std::vector<int> next(cases.size());
        for (size_t c = 0; c < cases.size(); ++c) {
            const std::vector<double> m = ref::moveScores(labels, nc, f, c);
            std::vector<double> total(nc);
            for (int s = 0; s < nc; ++s) {
                int agree = 0;
                for (long u : neighboursOf(cases[c] - 1, xyz)) agree += map[u] == '0' + s;
                // The Potts energy is -beta * agree, and lowering the energy should raise the
                // score, so the term is added. With beta 0.5, three agreeing neighbours are worth
                // 1.5 on the log scale.
                total[s] = m[s] + beta * agree;
            }
            int pick = 0;
            // ICM takes the best total and draws no random number. The strict comparison leaves
            // ties with the lowest state.
            if (method == 0) {
                for (int s = 1; s < nc; ++s)
                    if (total[s] > total[pick]) pick = s;
            } else {
                // Subtracting the smallest total leaves the probabilities unchanged, but makes
                // every weight at least 1, so large negative log scores cannot all vanish to 0 in
                // exp. Totals of -1000 and -999 become weights 1 and 2.718, that is probabilities
                // 0.269 and 0.731.
                const double lo = *std::min_element(total.begin(), total.end());
                double sum = 0;
                // Replaces each total by its weight while summing, so total holds weights and no
                // longer log scores from here on.
                for (double& t : total) sum += (t = std::exp(t - lo));
                // Exactly one draw per case and sweep. With probabilities 0.269 and 0.731, u = 0.5
                // is passed only by the second cumulative sum and picks state 1.
                const double u = ref::unif();
                double cum = 0;
                // Falls back to the last state in case rounding leaves the cumulative sum just
                // below u.
                pick = nc - 1;
                for (int s = 0; s < nc; ++s)
                    if ((cum += total[s] / sum) >= u) {
                        pick = s;
                        break;
                    }
            }
            next[c] = pick;
        }
        labels = next;
        // The map still shows the labels before the sweep, so it is refreshed before it is
        // recorded.
        for (size_t c = 0; c < cases.size(); ++c) map[cases[c] - 1] = static_cast<char>('0' + labels[c]);
        run.mapAfter.push_back(map);
    }
    // Stops before the centroid, which is never part of its own region. With maxIter 0 the labels
    // compared here are the initial ones.
    for (size_t c = 0; c + 1 < cases.size(); ++c)
        if (labels[c] == labels.back()) run.cluster.push_back(candidates[c]);
    return run;
}

// BMA-layout matrix with the lattice size set.
void fillBma(Samples& s, const std::vector<std::vector<int>>& cells, const std::vector<int>& xyz) {
    // Rows are subjects and columns are nodes, the other way round from the string columns of a
    // feature list, and all rows must be as long as the first. The lattice size is passed on
    // unchecked, so a test can set one that does not fit.
    const long nNodes = static_cast<long>(cells[0].size());
    s.setSize(nNodes, static_cast<long>(cells.size()));
    for (size_t k = 0; k < cells.size(); ++k)
        for (long j = 0; j < nNodes; ++j) s.setPoint(static_cast<char>('0' + cells[k][j]), j, k);
    s.setXYZSiz(xyz);
}

// Lattice 4x3x1, 8 subjects: a block of voxels active in subjects 0..3,
// the rest scattered.
const std::vector<int> kXyz{4, 3, 1};
// Each row is one subject with 13 nodes, the fv and the 12 voxels. The fv is 1 for the first four
// subjects and 0 for the last four.
std::vector<std::vector<int>> studyCells() {
    //        fv  voxels 0..11
    return {{1, 1, 1, 0, 0, 1, 1, 0, 0, 0, 1, 0, 1}, {1, 1, 1, 0, 1, 1, 0, 0, 0, 1, 0, 0, 0},
            {1, 1, 0, 0, 0, 1, 1, 1, 0, 0, 0, 1, 0}, {1, 0, 1, 1, 0, 1, 1, 0, 1, 0, 0, 0, 1},
            {0, 0, 0, 1, 1, 0, 0, 1, 0, 1, 1, 0, 0}, {0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 0, 1, 0},
            {0, 1, 0, 1, 0, 0, 0, 1, 0, 1, 0, 0, 1}, {0, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 0}};
}
// Nodes 4 and 9 are left out on purpose and 6 is the centroid, so the maps contain two sites that
// must stay '9'.
const std::vector<int> kCandidates{1, 2, 3, 5, 7, 8, 10, 11, 12};
// Node 6 is voxel 5 at (1, 1, 0), which has all eight in-plane neighbours, so the Potts term can
// act on it from every side.
const int kCentroid = 6;

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l)) out.push_back(l);
    return out;
}

// Uses EXPECT because an ASSERT cannot stand in a function that returns a value. A wrong prefix is
// therefore reported, and parsing still goes on.
double numberAfter(const std::string& line, const std::string& prefix) {
    EXPECT_EQ(line.compare(0, prefix.size(), prefix), 0) << line;
    return std::stod(line.substr(prefix.size()));
}

// Walks the printed trace line by line. The first iteration takes three lines and each later one
// four, as only those have an old score and an improve rate.
void expectTrace(const std::string& text, const MrfRun& run, int maxIter, int method) {
    const auto out = lines(text);
    size_t at = 0;
    // Gives a marker once the output runs out, so a trace that is too short fails a comparison and
    // does not read past the end.
    auto next = [&]() { return at < out.size() ? out[at++] : std::string("<missing>"); };
    EXPECT_EQ(next(), "Total iteration number =" + std::to_string(maxIter));
    EXPECT_EQ(next(), method == 0 ? "optimization method =ICM" : "optimization method =Gibbs sampling");
    for (size_t i = 0; i < run.fitness.size(); ++i) {
        EXPECT_EQ(next(), "Iteration " + std::to_string(i));
        if (i == 0) {
            EXPECT_TRUE(ref::sameTo6(numberAfter(next(), "Starting Fitness ="), run.fitness[0]));
        } else {
            const std::string l = next();
            const size_t comma = l.find(", Old Fitness= ");
            ASSERT_NE(comma, std::string::npos) << l;
            EXPECT_TRUE(ref::sameTo6(numberAfter(l.substr(0, comma), "New Fitness= "), run.fitness[i]));
            // 15 is the length of ", Old Fitness= ", so the substring starts at the old score.
            EXPECT_TRUE(ref::sameTo6(std::stod(l.substr(comma + 15)), run.fitness[i - 1]));
            // The change is relative to the old score and taken without sign: going from -100 to
            // -98 gives 0.02.
            const double rate = std::fabs((run.fitness[i] - run.fitness[i - 1]) / run.fitness[i - 1]);
            EXPECT_TRUE(ref::sameTo6(numberAfter(next(), "Improve rate ="), rate));
        }
        EXPECT_EQ(next(), "___________________");
    }
    EXPECT_EQ(next(), "+++++");
    // All lines must have been used up, so extra output after the closing line fails too.
    EXPECT_EQ(at, out.size());
}

struct MrfParams {
    int nc, maxIter;
    double beta;
    int method;
    unsigned seed;
};

class PottsClustering : public testing::TestWithParam<MrfParams> {};

// Reference and clustering start from the same seed, one after the other, and must agree on the
// trace, the region and the score file.
TEST_P(PottsClustering, FollowsTheReferenceTraceScoresAndRegion) {
    const MrfParams p = GetParam();
    zt::ScratchDir dir;
    const auto cells = studyCells();
    Samples s;
    fillBma(s, cells, kXyz);

    std::srand(p.seed);
    const MrfRun run = referenceMrf(cells, kXyz, kCandidates, kCentroid, p.nc, p.maxIter, p.beta, p.method);
    // the Potts term changes the outcome on this data: without it the labels differ
    std::srand(p.seed);
    // The same run with beta 0. If both gave equal maps, the test could pass even with the
    // neighbour term left out, so a new seed or beta in the parameter list must keep them
    // different.
    const MrfRun flat = referenceMrf(cells, kXyz, kCandidates, kCentroid, p.nc, p.maxIter, 0.0, p.method);
    EXPECT_NE(run.mapAfter, flat.mapAfter);

    std::srand(p.seed);
    std::vector<int> cluster{99};
    CaptureStdout();
    clustering_bc_mrf(cluster, kCandidates, kCentroid, s, static_cast<char>(p.nc), 0.001, p.maxIter,
                      p.beta, p.method, 0);
    expectTrace(GetCapturedStdout(), run, p.maxIter, p.method);
    EXPECT_EQ(cluster, run.cluster);

    const auto score = ref::scoreLines(zt::readFile("score.txt"));
    ASSERT_EQ(score.size(), run.fitness.size());
    for (size_t i = 0; i < score.size(); ++i) {
        EXPECT_EQ(score[i].first, static_cast<int>(i));
        EXPECT_TRUE(ref::sameTo6(score[i].second, run.fitness[i]));
    }
    EXPECT_FALSE(zt::fileExists("iteration0"));
}

INSTANTIATE_TEST_SUITE_P(IcmAndGibbs, PottsClustering,
                         testing::Values(MrfParams{2, 6, 1.5, 0, 3}, MrfParams{3, 8, 0.8, 1, 17},
                                         MrfParams{2, 12, 2.0, 1, 5}));

TEST(PottsClusteringFiles, LabelMapsEveryTenIterationsFromTheNewLabels) {
    zt::ScratchDir dir;
    const auto cells = studyCells();
    Samples s;
    fillBma(s, cells, kXyz);
    std::srand(8);
    const MrfRun run = referenceMrf(cells, kXyz, kCandidates, kCentroid, 3, 11, 0.5, 1);
    std::srand(8);
    std::vector<int> cluster;
    CaptureStdout();
    clustering_bc_mrf(cluster, kCandidates, kCentroid, s, 3, 0.001, 11, 0.5, 1, 1);
    GetCapturedStdout();
    // Iterations are numbered from 0, so a run of 11 ends with number 10 and just these two maps
    // are due.
    for (int i : {0, 10}) {
        std::string expected;
        for (char c : run.mapAfter[i]) (expected += c) += ' ';
        EXPECT_EQ(zt::readFile("iteration" + std::to_string(i)), expected) << i;
    }
    EXPECT_FALSE(zt::fileExists("iteration1"));
    // voxels 3 and 8 (nodes 4 and 9) are neither candidates nor the centroid
    EXPECT_EQ(zt::readFile("iteration0").substr(6, 2), "9 ");
    // Each voxel takes two characters, so voxel 8 starts at offset 16.
    EXPECT_EQ(zt::readFile("iteration0").substr(16, 2), "9 ");
}

TEST(PottsClusteringEdges, DegenerateRequests) {
    zt::ScratchDir dir;
    const auto cells = studyCells();
    Samples s;
    fillBma(s, cells, kXyz);
    std::vector<int> cluster{1};
    // One capture spans both calls, as their output is not examined. It has to be closed before
    // the next capture can start.
    CaptureStdout();
    // no candidates: the centroid alone, an empty region
    clustering_bc_mrf(cluster, {}, kCentroid, s, 2, 0.001, 3, 0.3, 1, 0);
    EXPECT_TRUE(cluster.empty());
    // one cluster state: the whole candidate set
    clustering_bc_mrf(cluster, kCandidates, kCentroid, s, 1, 0.001, 3, 0.3, 1, 0);
    EXPECT_EQ(cluster, kCandidates);
    GetCapturedStdout();

    // no iteration: the region of the initial labels, an empty score file
    std::srand(6);
    // With no sweep the reference only draws the ten initial labels and collects the candidates
    // that share the centroid's.
    const MrfRun run = referenceMrf(cells, kXyz, kCandidates, kCentroid, 3, 0, 0.3, 0);
    std::srand(6);
    CaptureStdout();
    // Maps are requested, but with no iteration there is none to write; only the header and the
    // closing line are printed.
    clustering_bc_mrf(cluster, kCandidates, kCentroid, s, 3, 0.001, 0, 0.3, 0, 1);
    EXPECT_EQ(GetCapturedStdout(), "Total iteration number =0\noptimization method =ICM\n+++++\n");
    EXPECT_EQ(cluster, run.cluster);
    EXPECT_EQ(zt::readFile("score.txt"), "");
}

// The centroid alone: both states score alike (every K2 move of a lone case
// is 0 and its neighbours are no cases), so ICM takes the lower state.
TEST(PottsClusteringEdges, IcmTakesTheLowerStateOnEqualTotals) {
    zt::ScratchDir dir;
    Samples s;
    fillBma(s, studyCells(), kXyz);
    unsigned seed = 1;
    for (;; ++seed) {  // a seed whose first draw gives the centroid label 1
        std::srand(seed);
        // Here the initial label is drawn from all nc = 2 states. Starting from 1 proves that the
        // 0 in the map comes from the tie rule and not from an unchanged label.
        if (ref::unif(2) == 1) break;
    }
    std::srand(seed);
    std::vector<int> cluster;
    CaptureStdout();
    clustering_bc_mrf(cluster, {}, kCentroid, s, 2, 0.001, 1, 0.3, 0, 1);
    GetCapturedStdout();
    // The centroid is node 6, so its label is the sixth entry; the other eleven sites are no
    // cases.
    EXPECT_EQ(zt::readFile("iteration0"), "9 9 9 9 9 0 9 9 9 9 9 9 ");
}

TEST(PottsClusteringEdges, LatticeThatDoesNotHoldTheVoxelsIsRefused) {
    zt::ScratchDir dir;
    Samples s;
    fillBma(s, studyCells(), {4, 4, 1});  // 16 sites, 12 voxels
    std::vector<int> cluster{3};
    CaptureStdout();
    CaptureStderr();
    clustering_bc_mrf(cluster, kCandidates, kCentroid, s, 2, 0.001, 3, 0.3, 0, 0);
    // The refusal goes to stderr and comes before the header is printed, as stdout has to stay
    // empty. The old region is cleared all the same, so a caller is not left with a stale result.
    EXPECT_NE(GetCapturedStderr().find("clustering_bc_mrf: the lattice size does not match"),
              std::string::npos);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_TRUE(cluster.empty());
}

TEST(PottsClusteringEdges, SameStreamGivesIdenticalRuns) {
    zt::ScratchDir dir;
    Samples s;
    fillBma(s, studyCells(), kXyz);
    std::string out[2], score[2];
    std::vector<int> cluster[2];
    for (int r = 0; r < 2; ++r) {
        // Seeding inside the loop starts both Gibbs runs at the same point of the stream; seeding
        // once before it would give the second run other numbers.
        std::srand(12);
        CaptureStdout();
        clustering_bc_mrf(cluster[r], kCandidates, kCentroid, s, 3, 0.001, 7, 0.6, 1, 0);
        out[r] = GetCapturedStdout();
        score[r] = zt::readFile("score.txt");
    }
    EXPECT_EQ(out[0], out[1]);
    EXPECT_EQ(score[0], score[1]);
    EXPECT_EQ(cluster[0], cluster[1]);
}

}  // namespace
