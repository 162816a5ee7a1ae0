// Self-check of the network on the study of "zelta.prj.filelist" in the
// working directory: the network 0 -> 1 over node 18 and the function
// variable, whose family counts are [10, 0, 1, 9] with case 0 in (1, 1).
#include <cmath>
#include <cstdlib>

#include "dbnBN.h"
#include "dbnSamples.h"
#include "trace.h"

namespace {

// Leaves through exit, so static destructors run but locals of the callers are not destroyed.
[[noreturn]] void testFailed(const char* what) {
    message_printf("BN::test(): %s\n", what);
    trace() << "error: BN::test()" << std::endl;
    std::exit(-1);
}

// A NaN result fails too, because its comparison with the tolerance is false.
void expectNear(double computed, double expected, double tolerance, const char* what) {
    if (std::fabs(computed - expected) < tolerance) return;
    message_printf("BN::test(): %s: expected %g, computed %g\n", what, expected, computed);
    testFailed(what);
}

// The vector from getCPDVector starts with the node and its number of entries, so {0, 2, 11, 9} is
// node 0 with the two entries 11 and 9. A size mismatch ends the loop before any element is read.
void expectTable(BN& bn, int node, const std::vector<double>& expected, double tolerance, const char* what) {
    std::vector<double> cpd;
    bn.getCPDVector(cpd, node);
    bool ok = cpd.size() == expected.size();
    for (size_t k = 0; ok && k < cpd.size(); ++k) ok = std::fabs(cpd[k] - expected[k]) < tolerance;
    if (!ok) testFailed(what);
}

}  // namespace

// Overwrites the size, graph and tables of the object it is called on, and ends the process at the
// first mismatch.
void BN::test() {
    trace() << "**********************" << std::endl;
    trace() << "BN class test" << std::endl;
    Dag g(2);
    g.set(0, 1, 1);
    g.display();
    trace() << "data set is" << std::endl;

    Samples study;
    study.readFilelistNifti("zelta.prj.filelist");
    long nodes = 0, cases = 0;
    study.getSize(nodes, cases);
    // With 20 nodes the last one is 19, so the two columns picked below are distinct.
    if (nodes < 20 || cases < 1) testFailed("the study needs node 18, the function variable after it, and a subject");
    Samples m;
    subset_node(m, study, {18, static_cast<int>(nodes - 1)});
    m.display();

    std::vector<int> sizes;
    m.getNs(sizes);
    setSize(2, sizes);
    setDag(g);
    getSuffStatNode(m, 1);
    displayParam();
    double v = K2ScoreNode(1, 2);
    trace() << v << std::endl;
    // BDeu with a total prior weight of 1, that is 1/4 per cell: parent state 0 with counts (10,
    // 1) gives -5.0259 and state 1 with (0, 9) gives -1.2616.
    expectNear(v, -6.28752, 1e-4, "BDeu score of node 1");
    trace() << "correct." << std::endl;

    m.setPoint('0', 0, 0);
    // The score reads the stored counts, so they are taken again after the cell changes, now [10,
    // 0, 2, 8].
    getSuffStatNode(m, 1);
    v = K2ScoreNode(1, 2);
    trace() << v << std::endl;
    expectNear(v, -8.47678, 0.001, "BDeu score of node 1 with case 0 moved to (0, 1)");
    trace() << "correct." << std::endl;

    // Puts case 0 back to (1, 1), which the counts expected below rely on.
    m.setPoint('1', 0, 0);
    trace() << "Check parameter learning" << std::endl;
    resetCPD();
    displayParam();
    trace() << "***: all CPTs should be zeros." << std::endl;
    expectTable(*this, 0, {0, 2, 0, 0}, 1e-12, "resetCPD left a non-zero entry");
    expectTable(*this, 1, {1, 4, 0, 0, 0, 0}, 1e-12, "resetCPD left a non-zero entry");
    getSuffStat(m);
    displayParam();
    trace() << "***: output should be" << std::endl;
    trace() << "***: 0 2 11 9" << std::endl;
    trace() << "***: 1 4 10 0 1 9" << std::endl;
    expectTable(*this, 0, {0, 2, 11, 9}, 1e-12, "counts of node 0");
    // Entries run over the parent state first: 10 and 0 are node 1 in state 0 under parent 0 and
    // 1, then 1 and 9 for state 1.
    expectTable(*this, 1, {1, 4, 10, 0, 1, 9}, 1e-12, "counts of node 1");
    paramLearning(m);
    displayParam();
    trace() << "***: output should be" << std::endl;
    trace() << "***: 0 2 0.5455 0.4545" << std::endl;
    trace() << "***: 1 4 0.8462 0.0909 0.1538 0.9091" << std::endl;
    expectTable(*this, 0, {0, 2, 0.5455, 0.4545}, 1e-4, "parameters of node 0");
    // One is added to each count before dividing: (10 + 1) / (11 + 2) = 0.8462 and (0 + 1) / (9 +
    // 2) = 0.0909.
    expectTable(*this, 1, {1, 4, 0.8462, 0.0909, 0.1538, 0.9091}, 1e-4, "parameters of node 1");

    trace() << "Check updateing K2 score" << std::endl;
    trace() << "replace case [1 1] by new case [0 1]" << std::endl;
    // The tables hold probabilities after paramLearning, while the score change is worked out from
    // counts.
    getSuffStat(m);
    char oldCase[2], newCase[2];
    m.getOneSamp(oldCase, 0);
    newCase[0] = '0';
    newCase[1] = oldCase[1];
    double d = updateK2Score(newCase, oldCase);
    trace() << "k2 score difference is " << d << std::endl;
    // Sum over both nodes: node 0 goes from (11, 9) to (12, 8), adding ln(12/9) = 0.2877, and node
    // 1 changes by -1.7664.
    expectNear(d, -1.47876, 0.001, "K2 change of replacing case 0");
    trace() << "correct." << std::endl;
}
