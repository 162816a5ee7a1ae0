// Mixed-radix configuration indexing and small operations on integer sets.
//
// A configuration x_0..x_{n-1} of variables with s_i states has the index
//   index = sum_i x_i * w_i,   w_0 = 1,   w_{i+1} = w_i * s_i,
// so the first variable runs fastest and the last slowest.
#include <algorithm>
#include <cstddef>
#include <functional>

#include "dbnExtra.h"
#include "dbnThreads.h"

namespace {

// Shared body of both conf2ind forms: 32-bit weights and sum, as the
// callers' tables (joint counts, CPDs, lattices) are below 2^31 entries.
long conf_index(const int* states, const std::vector<int>& sizes, std::size_t n) {
    int w = 1;
    int sum = 0;
    for (std::size_t i = 0; i < n; i++) {
        sum = sum + w * states[i];
        if (i + 1 < n) w = w * sizes[i];  // the table size itself is not needed
    }
    return sum;
}

// Probe sequence of binarySearch over v[0..n-1].
int probe(const int* v, int n, int key) {
    int lo = 0;
    int hi = n - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        if (v[mid] < key)
            lo = mid + 1;
        else if (v[mid] > key)
            hi = mid - 1;
        else
            return mid;
    }
    return -1;
}

}  // namespace

void conf2ind(int* states, long& index, std::vector<int> sizes) {
    index = conf_index(states, sizes, sizes.size());
}

void conf2ind(std::vector<int> states, long& index, std::vector<int> sizes) {
    index = conf_index(states.data(), sizes, states.size());
}

// index = sum_{i<n} (c_i - '0') * w_i with the caller's precomputed weights
// w_0..w_n; the last weight (the table size) is not used.
void conf2ind_wq(const char* states, long& index, std::vector<long> weights) {
    long sum = 0;
    if (weights.size() >= 2) {
        std::size_t n = weights.size() - 1;
        for (std::size_t i = 0; i < n; i++) sum += (long)(states[i] - '0') * weights[i];
    }
    index = sum;
}

// Inverse of conf2ind: x_i = index / w_i, index = index mod w_i, from the
// slowest variable down. The top state is not reduced modulo its size.
void ind2conf(std::vector<int>& states, long index, std::vector<int> sizes) {
    std::size_t n = sizes.size();
    std::vector<long> w(n + 1);
    w[0] = 1;
    for (std::size_t i = 0; i < n; i++) w[i + 1] = w[i] * (long)sizes[i];
    std::vector<int> x(n);
    for (std::size_t k = n; k-- > 0;) {
        x[k] = (int)(index / w[k]);
        index = index % w[k];
    }
    states.clear();
    for (std::size_t i = 0; i < n; i++) states.push_back(x[i]);
}

// out = a less one occurrence of each value of b. a is sorted in place and
// the removed entries are marked -1. Every value of b is looked up before
// any entry is marked, so a mark never hides a later value.
void set_minus(std::vector<int>& out, std::vector<int>& a, std::vector<int>& b) {
    out.clear();
    if (!std::is_sorted(a.begin(), a.end())) std::sort(a.begin(), a.end());
    std::vector<int> found;
    found.reserve(b.size());
    for (int key : b) {
        int pos = probe(a.data(), (int)a.size(), key);
        if (pos >= 0) found.push_back(pos);
    }
    for (int pos : found) a[pos] = -1;
    out.reserve(a.size());
    for (int v : a)
        if (v != -1) out.push_back(v);
}

// out = the distinct values of a that b does not hold, ascending, by flag
// arrays over 0..max(a, b). Elements are node indices or voxel ids (>= 0);
// a negative element would address no flag and is ignored.
void set_minus2(std::vector<int>& out, const std::vector<int>& a, const std::vector<int>& b) {
    out.clear();
    int top = -1;
    for (int v : a) top = std::max(top, v);
    for (int v : b) top = std::max(top, v);
    std::size_t m = (std::size_t)top + 1;
    std::vector<char> inB(m, 0);
    for (int v : b)
        if (v >= 0) inB[v] = 1;
    // a strictly ascending a is its own list of distinct values
    if (std::adjacent_find(a.begin(), a.end(), std::greater_equal<int>()) == a.end()) {
        out.reserve(a.size());
        for (int v : a)
            if (v >= 0 && !inB[v]) out.push_back(v);
        return;
    }
    std::vector<char> inA(m, 0);
    for (int v : a)
        if (v >= 0) inA[v] = 1;
    for (std::size_t v = 0; v < m; v++)
        if (inA[v] && !inB[v]) out.push_back((int)v);
}

void erase_one(std::vector<int>& a, int key) {
    if (!std::is_sorted(a.begin(), a.end())) std::sort(a.begin(), a.end());
    const int pos = probe(a.data(), (int)a.size(), key);
    if (pos >= 0) a.erase(a.begin() + pos);
    // set_minus drops every -1 with the mark: in a sorted list, one run
    const auto marks = std::equal_range(a.begin(), a.end(), -1);
    a.erase(marks.first, marks.second);
}

void erase_all(std::vector<int>& a, const std::vector<int>& b) {
    if (std::adjacent_find(a.begin(), a.end(), std::greater_equal<int>()) != a.end()) {
        std::vector<int> out;
        set_minus2(out, a, b);
        a.swap(out);
        return;
    }
    int top = a.empty() ? -1 : std::max(-1, a.back());
    for (int v : b) top = std::max(top, v);
    std::vector<char> inB;
    assign_on_threads(inB, (std::size_t)top + 1, char(0));
    for (int v : b)
        if (v >= 0) inB[v] = 1;
    keep_in_place_on_threads(a, [&](int v) { return v >= 0 && !inB[v]; });
}

void set_copy(std::vector<int>& out, std::vector<int> in) {
    out.clear();
    for (int v : in) out.push_back(v);
}

int binarySearch(std::vector<int> v, int key) { return probe(v.data(), (int)v.size(), key); }
