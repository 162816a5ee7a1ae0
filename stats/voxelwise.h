// The voxelwise (mass-univariate) lesion-symptom analysis of a study: at
// every voxel lesioned in enough subjects, a test of lesioned against
// spared subjects, and family-wise error control by the maximum statistic
// over permutations of the outcome across subjects.
//
// A voxel is lesioned in a subject when its state is not 0. Tests:
//   Liebermeister   two-state outcome (0/1); statistic z (liebermeister.h)
//   Welch           continuous score; statistic t (welch.h)
//   Brunner-Munzel  continuous score; statistic W (brunnerMunzel.h)
// Every statistic is signed: positive when the lesioned subjects have the
// higher outcome (fv 1, higher score). The tail orients it for the maximum:
// greater uses s, less -s, two-sided |s|.
//
// Lesion-volume covariate (with --test welch), by Freedman-Lane: with
// Z = [1, v] (v the subject's number of lesioned voxels in the whole
// image) the reduced model is y = Z g + e, fitted by least squares, with
// residuals e = R_Z y (R_Z = I - H_Z, H_Z = Z (Z'Z)^-1 Z'). Permutation P
// (the identity for the observed map) gives y* = H_Z y + P e, and the
// statistic at a voxel with lesion indicator x is the partial t of x in
// the full model y* ~ x + Z:
//
//     t  = x'R_Z y* / sqrt(s^2 x'R_Z x),
//     s^2 = (y*'R_Z y* - (x'R_Z y*)^2 / x'R_Z x) / (n - 3),
//
// where R_Z y* = R_Z P e (R_Z H_Z = 0): per permutation w = R_Z P e and
// ||w||^2 once, per voxel x'w (the sum of w over the lesioned subjects)
// and, once for the voxel, x'R_Z x = n1 - n1^2/n - (sum over the lesioned
// subjects of (v - mean v))^2 / sum (v - mean v)^2, n1 the lesioned
// count. A voxel whose x'R_Z x is at most 1e-9 n1 (its lesions nearly a
// linear function of the volume, so the effect cannot be told from the
// covariate's) is not tested. A residual sum of squares at most 1e-12
// ||w||^2 (an exact fit) gives +infinity, -infinity or 0 after the sign of
// x'w, as Welch's t does when both variances are 0.
#ifndef STATS_VOXELWISE_H
#define STATS_VOXELWISE_H

#include <cstdint>
#include <string>
#include <vector>

class Samples;

enum class VoxelTest { Liebermeister, Welch, BrunnerMunzel };
enum class VoxelTail { Greater, Less, TwoSided };

const char* test_name(VoxelTest t);   // "liebermeister", "welch", "brunner-munzel"
const char* tail_name(VoxelTail t);   // "greater", "less", "two-sided"

struct VoxelwiseOptions {
    VoxelTest test = VoxelTest::Liebermeister;
    VoxelTail tail = VoxelTail::Greater;
    long permutations = 1000;
    std::uint64_t seed = 1;
    long minSubjects = 1;            // lesioned subjects a voxel needs to be tested
    bool lesionVolumeCovariate = false;
    double alpha = 0.05;
};

// The number of subjects ceil(fraction * n) (a tolerance of 1e-9 absorbs
// the rounding of the product), at least 1.
long min_subjects_for_fraction(double fraction, long n);

struct VoxelwiseResult {
    long subjects = 0;
    std::vector<long> tested;       // voxel indices (x fastest), ascending
    std::vector<long> lesioned;     // per tested voxel: lesioned subjects
    std::vector<double> statistic;  // per tested voxel: the signed statistic
    std::vector<double> fweP;       // per tested voxel
    std::vector<unsigned char> significant;  // per tested voxel: p_FWE <= alpha
    std::vector<double> nullMaxima; // per permutation, in permutation order
    bool thresholdReachable = false;
    double threshold = 0.0;         // significant: oriented statistic > threshold
    long peak = -1;                 // index into `tested` of the largest oriented statistic
};

// cases: the rows of `samples` analysed (0-based, ascending or not);
// outcome: one value per listed case (0/1 for the Liebermeister test).
// Tested voxels: lesioned in at least minSubjects of the cases and spared
// in at least one (Liebermeister), lesioned and spared in at least two each
// (Welch, Brunner-Munzel), and with the covariate x'R_Z x > 1e-9 n1 (see
// above). Runs on thread_count() threads; the result is
// the same for every thread count. False with a reason in `error` when the
// input cannot be analysed (the reason starts with a lower-case letter).
bool voxelwise_analysis(const Samples& samples, const std::vector<long>& cases,
                        const std::vector<double>& outcome, const VoxelwiseOptions& options,
                        VoxelwiseResult& result, std::string& error);

// The oriented value of a signed statistic for the tail.
double oriented(double statistic, VoxelTail tail);

#endif
