// Belief propagation split over worker threads gives the beliefs of a
// one-thread run, bit for bit, and the same console trace.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "dbnThreads.h"
#include "lbpInference.h"
#include "neighborhood.h"

namespace {

struct Problem {
    int R = 0;
    std::vector<int> C;
    std::vector<double> E, T;
    std::vector<std::vector<int>> nbhd;
    std::vector<int> xyz;
};

// Candidates: a random two thirds of a 40 x 34 x 20 lattice (far more nodes
// than one worker takes), the RV in the middle; K = 3 with random evidence
// and a symmetric compatibility matrix.
Problem randomProblem(unsigned seed) {
    Problem p;
    p.xyz = {40, 34, 20};
    const int nVoxels = p.xyz[0] * p.xyz[1] * p.xyz[2];
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(0.05, 1.0);
    p.R = nVoxels / 2 + p.xyz[0] / 2;
    for (int id = 1; id <= nVoxels; ++id)
        if (id != p.R && gen() % 3 != 0) p.C.push_back(id);
    create_nbhd_system_kclustering(p.nbhd, p.R, p.C, p.xyz);
    const int K = 3;
    p.E.resize((p.C.size() + 1) * K);
    for (double& e : p.E) e = u(gen);
    p.T.assign(K * K, 0.0);
    for (int a = 0; a < K; ++a)
        for (int b = a; b < K; ++b) p.T[a + b * K] = p.T[b + a * K] = a == b ? 1.0 : u(gen) * 0.5;
    return p;
}

std::vector<double> beliefs(Problem& p, int threads, std::string& trace) {
    set_thread_count(threads);
    std::vector<double> out;
    testing::internal::CaptureStdout();
    lbp_inference(out, p.R, p.C, p.E, p.T, p.nbhd, p.xyz, 3);
    trace = testing::internal::GetCapturedStdout();
    set_thread_count(0);
    return out;
}

TEST(LbpThreads, BeliefsIdenticalForOneAndFourThreads) {
    for (unsigned seed : {1u}) {
        Problem p = randomProblem(seed);
        ASSERT_GT(p.C.size(), 4u * 4096u);  // every one of four workers gets a share
        std::string oneTrace, fourTrace;
        const std::vector<double> one = beliefs(p, 1, oneTrace);
        const std::vector<double> four = beliefs(p, 4, fourTrace);
        ASSERT_EQ(one.size(), (p.C.size() + 1) * 3);
        ASSERT_EQ(four.size(), one.size());
        EXPECT_EQ(std::memcmp(one.data(), four.data(), one.size() * sizeof(double)), 0)
            << "seed " << seed;
        EXPECT_EQ(fourTrace, oneTrace);
        EXPECT_EQ(oneTrace, "Iteration 0 Iteration 1 Iteration 2 Free Memory\n");
    }
}

}  // namespace
