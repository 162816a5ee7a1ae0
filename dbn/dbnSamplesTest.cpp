// Self-check of the sample matrix, run by the console program in the
// directory of the reference study (20 subjects, lattice 8 4 1; subjects
// 0..9 have fv 1, 10..19 fv 0; voxel 18 is in state 1 in subjects 0..8;
// voxel 5 is 0 and voxel 31 is 1 in every subject; voxel 0 agrees with the
// fv in exactly half of the subjects, voxel 1 in eleven).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dbnSamples.h"
#include "trace.h"

namespace {

// Numbers take the std::to_string form: integers plain, doubles with six decimals. The expected
// strings must be spelled the same way, e.g. "[2, 2, 2]" for ints but "[20.000000]" for counts.
template <typename T>
std::string listText(const std::vector<T>& v) {
    std::string s = "[";
    for (size_t i = 0; i < v.size(); ++i) {
        if (i) s += ", ";
        s += std::to_string(v[i]);
    }
    return s + "]";
}

std::string cellsText(const std::vector<char>& v) { return std::string(v.begin(), v.end()); }

// Prints the expected beside the computed value; a mismatch ends the program.
void expect(const char* what, const std::string& expected, const std::string& computed) {
    // Both values are printed before the comparison, so the trace shows passing checks too and the
    // failing pair is its last entry before the error line.
    trace_printf("%s: expected %s, computed %s\n", what, expected.c_str(), computed.c_str());
    if (expected != computed) {
        trace_printf("error: Samples::test()\n");
        // std::exit does not return to the callers, so the trace is flushed here first.
        trace().flush();
        std::exit(1);
    }
}

std::vector<char> record(Samples& s, long sample) {
    std::vector<char> r(static_cast<size_t>(s.nNodes));
    s.getOneSamp(r.data(), sample);
    return r;
}

std::vector<char> column(Samples& s, long node) {
    std::vector<char> c(static_cast<size_t>(s.nCases));
    s.getOneNode(c.data(), node);
    return c;
}

void checkSizing() {
    trace_printf("Check sizing\n");
    Samples s(3, 2);
    std::vector<int> v;
    s.getNs(v);
    expect("Samples(3, 2) ns", "[2, 2, 2]", listText(v));
    expect("Samples(3, 2) nodeIds", "[0, 1, 2]", listText(s.nodeIds));
    s.getNodeOrder(v);
    expect("Samples(3, 2) nodeOrder", "[0, 1, 2]", listText(v));
    s.getXYZSiz(v);
    expect("Samples(3, 2) lattice", "[0, 0, 0]", listText(v));

    // ns and the lattice get values other than the defaults first; the setSize that follows
    // repeats the present size 3 x 2, so the reset must happen even when the dimensions do not
    // change.
    s.setNs({3, 3, 3});
    s.setXYZSiz({3, 1, 1});
    s.setSize(3, 2);
    s.getNs(v);
    expect("setSize resets ns", "[2, 2, 2]", listText(v));
    s.getXYZSiz(v);
    expect("setSize resets the lattice", "[0, 0, 0]", listText(v));

    Samples empty;
    long len = 0;
    empty.getConfLength(len);
    // The length is the product of the state counts: 1 for no nodes, 2 * 3 = 6 for the pair below.
    expect("getConfLength of an empty matrix", "1", std::to_string(len));
    Samples two(2, 1);
    two.setNs({2, 3});
    two.getConfLength(len);
    expect("getConfLength with ns [2, 3]", "6", std::to_string(len));
}

void checkDerived() {
    trace_printf("Check transpose and voting on built-in matrices\n");
    Samples s(3, 2);
    // The string is row-major, while setPoint takes the node before the sample, hence the swapped
    // j, i in the call. The columns are 01, 10 and 10, which must come back as records 0, 1 and 2
    // of the transpose.
    const char cells[] = "011100";  // case 0: 0 1 1, case 1: 1 0 0
    for (long i = 0; i < 2; ++i)
        for (long j = 0; j < 3; ++j) s.setPoint(cells[i * 3 + j], j, i);
    Samples t;
    sample_transpose(t, s);
    expect("sample_transpose size", "2 nodes, 3 cases",
           std::to_string(t.nNodes) + " nodes, " + std::to_string(t.nCases) + " cases");
    for (long j = 0; j < 3; ++j) {
        std::string what = "transposed record " + std::to_string(j);
        expect(what.c_str(), cellsText(column(s, j)), cellsText(record(t, j)));
    }

    // four voxels, one case per pattern
    Samples r(4, 3);
    const char* patterns[] = {"1100", "1000", "1110"};
    // setOneSamp takes a non-const pointer, hence the cast; string literals may only be read
    // through it.
    for (long i = 0; i < 3; ++i) r.setOneSamp(const_cast<char*>(patterns[i]), i);
    std::vector<int> region = {0, 1, 2, 3};
    // For these patterns the expected value is the share of the region's cells in state 0: 1000
    // has three of four, so 0.75. The empty region below has no such share and must give 1.
    const char* expected[] = {"0.500000", "0.750000", "0.250000"};
    for (long i = 0; i < 3; ++i) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%f", r.voting(i, region));
        std::string what = std::string("voting on ") + patterns[i];
        expect(what.c_str(), expected[i], buf);
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%f", r.voting(0, {}));
    expect("voting on a region without voxels", "1.000000", buf);
}

void checkReferenceStudy() {
    trace_printf("Check the reference study\n");
    Samples s;
    s.readFilelistNifti("zelta.prj.filelist");
    expect("study size", "33 nodes, 20 cases",
           std::to_string(s.nNodes) + " nodes, " + std::to_string(s.nCases) + " cases");
    std::vector<int> v;
    s.getXYZSiz(v);
    expect("study lattice", "[8, 4, 1]", listText(v));
    s.getNs(v);
    // Every one of the 33 nodes, the function variable (node 32) included, must have two states.
    expect("two-state nodes", "33",
           std::to_string(std::count(v.begin(), v.end(), 2)));
    expect("fv column", "11111111110000000000", cellsText(column(s, 32)));

    std::vector<double> counts;
    s.getDistribution(counts, {18});
    expect("getDistribution [18]", "[11.000000, 9.000000]", listText(counts));
    // The first listed node varies fastest: the index is state(18) + 2 * state(32). Subject 9 has
    // voxel 18 at 0 and fv 1, so it alone lands in entry 0 + 2 * 1 = 2.
    s.getDistribution(counts, {18, 32});
    expect("getDistribution [18, 32]", "[10.000000, 0.000000, 1.000000, 9.000000]",
           listText(counts));
    // With no nodes there is a single empty configuration, and all 20 cases fall into it.
    s.getDistribution(counts, {});
    expect("getDistribution []", "[20.000000]", listText(counts));

    // nNodes is one past the last valid node; the 'x' fill shows whether the call wrote anything
    // to the buffer.
    std::vector<char> untouched(20, 'x');
    s.getOneNode(untouched.data(), s.nNodes);
    message_printf("\n");
    expect("getOneNode(out, nNodes) leaves out", std::string(20, 'x'), cellsText(untouched));

    Samples fv;
    // A selection of nodes no longer fills the lattice, so the sizes must come back as 0, unlike
    // for subset_samp below, which keeps every node.
    subset_node(fv, s, {32});
    fv.getXYZSiz(v);
    expect("subset_node [32]", "1 nodes, 20 cases, lattice [0, 0, 0], 11111111110000000000",
           std::to_string(fv.nNodes) + " nodes, " + std::to_string(fv.nCases) +
               " cases, lattice " + listText(v) + ", " + cellsText(column(fv, 0)));

    Samples resample;
    // The index list repeats a subject and is not ascending: a resample may draw a case twice, and
    // the records must follow the list's order.
    subset_samp(resample, s, {2, 2, 0});
    resample.getXYZSiz(v);
    expect("subset_samp [2, 2, 0] lattice", "[8, 4, 1]", listText(v));
    expect("subset_samp record 0", cellsText(record(s, 2)), cellsText(record(resample, 0)));
    expect("subset_samp record 1", cellsText(record(s, 2)), cellsText(record(resample, 1)));
    expect("subset_samp record 2", cellsText(record(s, 0)), cellsText(record(resample, 2)));

    std::vector<int> selected;
    // Voxel 5 drops out because it is 0 in every subject, while voxel 31, constant at 1, stays.
    // The fv node 32 is not a candidate.
    s.pre_threshold(selected, 0, 0);
    std::vector<int> allBut5;
    for (int u = 0; u < 32; ++u)
        if (u != 5) allBut5.push_back(u);
    expect("pre_threshold type 0", listText(allBut5), listText(selected));
    // Threshold 0 admits even voxel 5, which is never 1; threshold 20 still admits voxel 31, which
    // is 1 in all 20 subjects. A count equal to the threshold therefore passes.
    s.pre_threshold(selected, 1, 0);
    expect("pre_threshold type 1, th 0: voxels", "32", std::to_string(selected.size()));
    s.pre_threshold(selected, 1, 20);
    expect("pre_threshold type 1, th 20", "[31]", listText(selected));
    // Here equality does not pass: voxel 0 agrees with the fv in 10 of 20 subjects, exactly 0.5,
    // and is dropped. Voxel 18 disagrees only in subject 9.
    s.pre_threshold(selected, 2, 0.5);
    // The binary search needs the selection in ascending order. The capture is by reference, so it
    // reads whatever selected holds at the time of the call.
    auto has = [&](int u) { return std::binary_search(selected.begin(), selected.end(), u); };
    expect("pre_threshold type 2, th 0.5 keeps 0 (half), 1 (11 of 20), 18 (19 of 20)",
           "0 1 1", std::to_string(has(0)) + " " + std::to_string(has(1)) + " " +
                        std::to_string(has(18)));
    // The selection still holds the type 2 result here, so an empty list also shows that old
    // entries are discarded.
    s.pre_threshold(selected, 3, 0);
    expect("pre_threshold type 3", "[]", listText(selected));

    // permute_fv changes the matrix in place, so both columns are copied first. Checks that rely
    // on the original fv order have to stay above this call.
    std::vector<char> voxel18 = column(s, 18);
    std::vector<char> fvBefore = column(s, 32);
    s.permute_fv();
    std::vector<char> fvAfter = column(s, 32);
    expect("permute_fv keeps voxel 18", cellsText(voxel18), cellsText(column(s, 18)));
    // Sorting both copies compares only how often each value occurs, so the check holds for
    // whatever order the permutation produced.
    std::sort(fvBefore.begin(), fvBefore.end());
    std::sort(fvAfter.begin(), fvAfter.end());
    expect("permute_fv keeps the fv values", cellsText(fvBefore), cellsText(fvAfter));

    std::vector<int> neighbours;
    std::vector<char> mask(32, '0');
    // Voxel 18 is x = 2, y = 2 (2 + 2 * 8). The result holds pairs whose second entry is the
    // neighbour's id, with x - 1 first and y rising within each x: 9, 17, 25. The lattice has one
    // slice, so z - 1 and z + 1 add nothing and eight pairs remain.
    voxel_get_neighbor_id(neighbours, 18, mask.data(), {8, 4, 1}, 2);
    expect("neighbours of voxel 18", "[0, 9, 0, 17, 0, 25, 0, 10, 0, 26, 0, 11, 0, 19, 0, 27]",
           listText(neighbours));
}

}  // namespace

// Works on matrices of its own and leaves this object's cells alone. A mismatch ends the process
// inside expect, so the closing line appears only after every check has passed.
void Samples::test() {
    checkSizing();
    checkDerived();
    checkReferenceStudy();
    trace_printf("Samples::test(): correct.\n");
}
