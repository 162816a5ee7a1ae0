/*
 * Joins a label field with optional search results and an atlas into a table with one row per
 * non-empty region. label_field_from_volume or label_components makes the field, the parsers read
 * the text inputs, build_region_report combines them, and both writers print what cells lays out.
 * Region r belongs to round r of the search. Representative voxel ids count from 1, whereas voxel
 * indices here count from 0. A log or permutation report that does not fit the field costs its
 * columns and adds a note, and a parser that refuses its input leaves the caller's result
 * untouched.
 */
#include "regionReport.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <sstream>

#include "cformat.h"
#include "trimmed.h"

namespace {

// Fills a cell whose column is present but whose region has no value, so that the row keeps as
// many cells as the header.
const std::string kNA = "NA";

// Splits a 0-based index with i running fastest. With dims 4 x 3 x 2 a plane has 12 voxels, and v
// = 17 gives i = 17 % 4 = 1, j = 5 / 4 = 1 and k = 17 / 12 = 1.
std::array<int, 3> indicesOf(long v, const int* dims) {
    const long plane = static_cast<long>(dims[0]) * dims[1];
    return {static_cast<int>(v % dims[0]), static_cast<int>((v % plane) / dims[0]),
            static_cast<int>(v / plane)};
}

// The cast on the first factor makes both products long rather than int.
long voxelCount(const int* dims) { return static_cast<long>(dims[0]) * dims[1] * dims[2]; }

// The absolute determinant of the affine's 3x3 part: the volume of a voxel.
double voxelVolume(const Affine& a) {
    const auto& m = a.m;
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    // A mirrored axis makes the determinant negative, so the sign is dropped: steps of -2, 2 and 3
    // mm give 12 mm3.
    return std::fabs(det);
}

// The RVs of the log belong to the field: on its lattice, each in the
// region of its round, and a round for every region.
std::string logMismatch(const SearchLog& log, const LabelField& field, int maxRegion, long subjects) {
    // A negative count on either side means it is not known, and the comparison is skipped.
    if (subjects >= 0 && log.sampleLength >= 0 && log.sampleLength != subjects)
        return "it is the log of a search on " + std::to_string(log.sampleLength) + " subjects, the study has " +
               std::to_string(subjects);
    const long n = voxelCount(field.dims);
    int rounds = 0;
    for (size_t r = 0; r < log.rvs.size(); ++r) {
        const int id = log.rvs[r];
        if (id == -1) continue;
        // Holds the number of the last round with a representative voxel, not how many there are:
        // ids 5, -1, 9 give 3.
        rounds = static_cast<int>(r) + 1;
        // This range test must come before the label lookup, which uses id - 1 as its index.
        if (id < 1 || id > n)
            return "the representative voxel " + std::to_string(id) + " of round " +
                   std::to_string(r + 1) + " lies outside the image's lattice";
        if (field.labels[static_cast<size_t>(id - 1)] != static_cast<int>(r) + 1)
            return "the representative voxel " + std::to_string(id) + " of round " +
                   std::to_string(r + 1) + " is not in region " + std::to_string(r + 1);
    }
    // An image with region 5 cannot come from a log whose last representative voxel is in round 3.
    // Passing this test also means that each region number has an entry in log.rvs, which
    // build_region_report relies on.
    if (maxRegion > rounds)
        return "the image has region " + std::to_string(maxRegion) + ", the log " +
               std::to_string(rounds) + " rounds with a representative voxel";
    return {};
}

// With a log, each line must name the voxel the log has for that round. Without one, the voxel
// itself must carry the round's number in the label field. The caller passes a log only after
// logMismatch has accepted it.
std::string permutationMismatch(const std::vector<PermutationLine>& lines, const SearchLog* log,
                                const LabelField& field) {
    const long n = voxelCount(field.dims);
    for (const PermutationLine& l : lines) {
        if (log) {
            const size_t r = static_cast<size_t>(l.round);
            // The test for a round below 1 comes first because such a round wraps to a huge r in
            // the cast, and r - 1 must not be used as an index then.
            if (l.round < 1 || r > log->rvs.size() || log->rvs[r - 1] != l.id)
                return "its round " + std::to_string(l.round) + " has the representative voxel " +
                       std::to_string(l.id) + ", which is not that of the log";
        } else if (l.id < 1 || l.id > n || field.labels[static_cast<size_t>(l.id - 1)] != l.round) {
            return "the representative voxel " + std::to_string(l.id) + " of its round " +
                   std::to_string(l.round) + " is not in region " + std::to_string(l.round);
        }
    }
    // The checks above look only at lines that are present, so a report that stops early would
    // pass them. Rounds logged with -1 have no line to expect and are not counted.
    if (log) {
        size_t withRv = 0;
        for (int id : log->rvs) withRv += id != -1;
        if (withRv != lines.size())
            return "it has " + std::to_string(lines.size()) + " rounds, the log " +
                   std::to_string(withRv);
    }
    return {};
}

// Goes from field voxel to world millimetres to atlas voxel, so the two images may differ in
// lattice and voxel size. The counting is done over the region's own voxels, each taking the label
// of the atlas voxel nearest to its centre.
void addAtlasShares(const Atlas& atlas, const Affine& toWorld, const LabelField& field,
                    const std::vector<std::vector<long>>& members, RegionReport& report) {
    const Affine toAtlas = inverse(voxel_to_world(atlas.field.geometry));
    const int* ad = atlas.field.dims;
    for (RegionRow& row : report.rows) {
        std::map<int, long> counts;
        for (long v : members[static_cast<size_t>(row.region)]) {
            const std::array<int, 3> ijk = indicesOf(v, field.dims);
            const std::array<double, 3> w = apply(toWorld, ijk[0], ijk[1], ijk[2]);
            const std::array<double, 3> a = apply(toAtlas, w[0], w[1], w[2]);
            int label = 0;
            // Adding 0.5 before floor rounds to the nearest voxel on both sides of zero: 2.5
            // becomes 3, and -0.6 becomes -1, which is outside, where a plain cast would give 0.
            // The values stay double until the bounds test has passed, so an out-of-range number
            // is never cast.
            const double i = std::floor(a[0] + 0.5), j = std::floor(a[1] + 0.5), k = std::floor(a[2] + 0.5);
            if (i >= 0 && i < ad[0] && j >= 0 && j < ad[1] && k >= 0 && k < ad[2])
                label = atlas.field.labels[static_cast<size_t>(
                    static_cast<long>(i) + ad[0] * (static_cast<long>(j) + static_cast<long>(ad[1]) * static_cast<long>(k)))];
            // A voxel outside the atlas is counted under label 0, together with the atlas's own
            // background.
            ++counts[label];
        }
        std::vector<AtlasShare> shares;
        for (const auto& [label, count] : counts) {
            // Rows exist only for regions with at least one voxel, so the divisor is not zero.
            const double percent = 100.0 * static_cast<double>(count) / static_cast<double>(row.voxels);
            // Label 0 gets a figure of its own and does not compete for a place among the named
            // shares.
            if (label == 0) {
                row.unlabelledPercent = percent;
                continue;
            }
            auto name = atlas.names.find(label);
            shares.push_back({label, name != atlas.names.end() ? name->second : "label " + std::to_string(label),
                              count, percent});
        }
        // The map hands out labels in ascending order and the sort is stable, so of two labels
        // with equal counts the lower number comes first.
        std::stable_sort(shares.begin(), shares.end(),
                         [](const AtlasShare& a, const AtlasShare& b) { return a.voxels > b.voxels; });
        // Three is also the number of atlas column pairs in cells, and the two must change
        // together. Smaller shares are dropped without being added to the unlabelled figure, so
        // the printed percentages can total less than 100.
        if (shares.size() > 3) shares.resize(3);
        row.atlas = std::move(shares);
    }
}

// One line of cells per region, the header first.
std::vector<std::vector<std::string>> cells(const RegionReport& report, bool atlasInOneColumn) {
    // The header and the rows test the same flags in the same order. A new column must be added in
    // both places, because the table writer takes its number of columns from the header and
    // indexes the widths by cell.
    std::vector<std::vector<std::string>> t;
    std::vector<std::string> head{"region", "voxels", "volume_mm3", "cog_i", "cog_j", "cog_k",
                                  "cog_x_mm", "cog_y_mm", "cog_z_mm"};
    if (report.withRv)
        for (const char* h : {"rv_id", "rv_i", "rv_j", "rv_k", "rv_x_mm", "rv_y_mm", "rv_z_mm"})
            head.push_back(h);
    if (report.withMean) head.push_back("mean_prob");
    if (report.withP) head.push_back("p");
    if (report.withSignificance) head.push_back("significant");
    if (report.withAtlas) {
        if (atlasInOneColumn) {
            // The joined atlas text comes last since the table writer leaves only the last column
            // unpadded.
            head.push_back("unlabelled_pct");
            head.push_back("atlas");
        } else {
            for (const char* h : {"atlas_1", "atlas_1_pct", "atlas_2", "atlas_2_pct", "atlas_3",
                                  "atlas_3_pct", "unlabelled_pct"})
                head.push_back(h);
        }
    }
    t.push_back(head);
    for (const RegionRow& r : report.rows) {
        std::vector<std::string> c{std::to_string(r.region), std::to_string(r.voxels),
                                   cformat("%.1f", r.volumeMm3)};
        for (double x : r.cogVoxel) c.push_back(cformat("%.2f", x));
        for (double x : r.cogWorld) c.push_back(cformat("%.1f", x));
        if (report.withRv) {
            if (r.rvId == -1) {
                // Seven cells stand for the id, three voxel indices and three world coordinates.
                for (int n = 0; n < 7; ++n) c.push_back(kNA);
            } else {
                c.push_back(std::to_string(r.rvId));
                for (int x : r.rvVoxel) c.push_back(std::to_string(x));
                for (double x : r.rvWorld) c.push_back(cformat("%.1f", x));
            }
        }
        if (report.withMean) c.push_back(r.hasMean ? cformat("%.4f", r.meanProb) : kNA);
        if (report.withP) c.push_back(r.hasP ? cformat("%.4g", r.p) : kNA);
        // A p equal to alpha counts as significant, the same rule as in significantRounds.
        if (report.withSignificance) c.push_back(r.hasP ? (r.p <= report.alpha ? "1" : "0") : kNA);
        if (report.withAtlas) {
            if (atlasInOneColumn) {
                c.push_back(cformat("%.1f", r.unlabelledPercent));
                std::string all;
                for (const AtlasShare& s : r.atlas)
                    all += (all.empty() ? "" : ", ") + s.name + cformat(" %.1f%%", s.percent);
                c.push_back(all.empty() ? "-" : all);
            } else {
                for (size_t n = 0; n < 3; ++n) {
                    if (n < r.atlas.size()) {
                        c.push_back(r.atlas[n].name);
                        c.push_back(cformat("%.1f", r.atlas[n].percent));
                    } else {
                        c.push_back(kNA);
                        c.push_back(kNA);
                    }
                }
                c.push_back(cformat("%.1f", r.unlabelledPercent));
            }
        }
        t.push_back(c);
    }
    return t;
}

}  // namespace

bool label_field_from_volume(const NiftiVolume& volume, LabelField& field, std::string& error) {
    LabelField f;
    for (int d = 0; d < 3; ++d) f.dims[d] = volume.dims[d];
    f.geometry = volume.geometry;
    f.labels.assign(volume.values.size(), 0);
    for (size_t v = 0; v < volume.values.size(); ++v) {
        const double x = volume.values[v];
        // NaN, zero and negative values stay background, which covers the -9 and -1 of a search's
        // label field.
        if (std::isnan(x) || x <= 0.0) continue;
        const double r = std::round(x);
        // Small rounding errors are accepted: 2.9996 becomes label 3, while 2.5 is refused. The
        // upper limit keeps the cast to int in range and also refuses infinity.
        if (std::fabs(x - r) > 1e-3 || r > 1e9) {
            const std::array<int, 3> ijk = indicesOf(static_cast<long>(v), f.dims);
            error = cformat("holds the value %g at voxel (%d, %d, %d), which is not a label number", x,
                            ijk[0], ijk[1], ijk[2]);
            return false;
        }
        f.labels[v] = static_cast<int>(r);
    }
    field = std::move(f);
    return true;
}

// Flood-fills each group of touching non-zero voxels, then renumbers the groups so that region 1
// is the largest. An explicit stack replaces recursion, so a large component does not deepen the
// call stack. The values themselves are not compared: voxels of different value or sign join if
// they touch.
int label_components(const NiftiVolume& volume, LabelField& field) {
    LabelField f;
    for (int d = 0; d < 3; ++d) f.dims[d] = volume.dims[d];
    f.geometry = volume.geometry;
    const long n = volume.voxelCount();
    std::vector<int> component(static_cast<size_t>(n), 0);
    std::vector<long> sizes;  // of component c+1, numbered in order of their lowest voxel
    std::vector<long> stack;
    const int* d = f.dims;
    for (long start = 0; start < n; ++start) {
        const float s = volume.values[static_cast<size_t>(start)];
        if (s == 0.0f || std::isnan(s) || component[static_cast<size_t>(start)] != 0) continue;
        const int c = static_cast<int>(sizes.size()) + 1;
        long size = 0;
        // A voxel is marked when it is pushed, not when it is popped. Otherwise several neighbours
        // could push it and it would be counted more than once.
        component[static_cast<size_t>(start)] = c;
        stack.push_back(start);
        while (!stack.empty()) {
            const long v = stack.back();
            stack.pop_back();
            ++size;
            const std::array<int, 3> p = indicesOf(v, d);
            // Neighbours share a face, an edge or a corner, 26 in all. The offset (0, 0, 0) needs
            // no test of its own because that voxel is already marked.
            for (int dk = -1; dk <= 1; ++dk)
                for (int dj = -1; dj <= 1; ++dj)
                    for (int di = -1; di <= 1; ++di) {
                        const int i = p[0] + di, j = p[1] + dj, k = p[2] + dk;
                        if (i < 0 || j < 0 || k < 0 || i >= d[0] || j >= d[1] || k >= d[2]) continue;
                        const long u = volume.index(i, j, k);
                        const float x = volume.values[static_cast<size_t>(u)];
                        if (x == 0.0f || std::isnan(x) || component[static_cast<size_t>(u)] != 0) continue;
                        component[static_cast<size_t>(u)] = c;
                        stack.push_back(u);
                    }
        }
        sizes.push_back(size);
    }
    std::vector<int> order(sizes.size());
    for (size_t c = 0; c < order.size(); ++c) order[c] = static_cast<int>(c);
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return sizes[static_cast<size_t>(a)] > sizes[static_cast<size_t>(b)]; });
    // Maps component numbers to size ranks. Sizes 3, 8, 3 give the order 1, 0, 2 and number = {0,
    // 2, 1, 3}: the second component becomes region 1, and the tie keeps scan order. Entry 0 stays
    // 0, so background remains background.
    std::vector<int> number(sizes.size() + 1, 0);
    for (size_t rank = 0; rank < order.size(); ++rank) number[static_cast<size_t>(order[rank]) + 1] = static_cast<int>(rank) + 1;
    f.labels.resize(static_cast<size_t>(n));
    for (long v = 0; v < n; ++v) f.labels[static_cast<size_t>(v)] = number[static_cast<size_t>(component[static_cast<size_t>(v)])];
    field = std::move(f);
    return static_cast<int>(sizes.size());
}

// Reads the rounds in sequence, with expectRv set between an "N=" line and its "RId=" line. Lines
// it does not recognise are passed over.
bool parse_search_log(std::istream& in, SearchLog& log, std::string& error) {
    SearchLog l;
    std::string line;
    if (!std::getline(in, line) || trimmed(line) != "ZELTA Log") {
        error = "does not start with the line \"ZELTA Log\"";
        return false;
    }
    int round = 0;
    bool expectRv = false;
    long lineNo = 1;
    while (std::getline(in, line)) {
        ++lineNo;
        const std::string t = trimmed(line);
        // The line "RV" ends the rounds, and whatever follows it is not read.
        if (t == "RV") break;
        // The subject count is recognised on the second line only. A negative or unreadable number
        // is no error: sampleLength then keeps its initial value.
        if (lineNo == 2 && t.rfind("sample_length ", 0) == 0) {
            std::istringstream w(t.substr(14));
            long n = -1;
            if (w >> n && n >= 0) l.sampleLength = n;
        } else if (t.rfind("N=", 0) == 0) {
            std::istringstream w(t.substr(2));
            int r = 0;
            // Rounds must count up from 1 without gaps or repeats: after "N=3" only "N=4" is
            // accepted.
            if (!(w >> r) || r != round + 1) {
                error = "line " + std::to_string(lineNo) + ": \"" + t + "\" is not round " +
                        std::to_string(round + 1);
                return false;
            }
            round = r;
            // Only the first "RId=" line after an "N=" line is taken; later ones before the next
            // round are ignored.
            expectRv = true;
        } else if (expectRv && t.rfind("RId=", 0) == 0) {
            std::istringstream w(t.substr(4));
            int id = 0;
            if (!(w >> id)) {
                error = "line " + std::to_string(lineNo) + ": \"" + t + "\" has no voxel id";
                return false;
            }
            l.rvs.push_back(id);
            expectRv = false;
        }
    }
    // Catches a log that ends, or reaches its "RV" line, before the last round has named a voxel.
    if (expectRv) {
        error = "round " + std::to_string(round) + " has no \"RId=\" line";
        return false;
    }
    log = std::move(l);
    return true;
}

bool parse_permutation_report(std::istream& in, std::vector<PermutationLine>& lines,
                              std::string& error) {
    std::vector<PermutationLine> out;
    std::string line;
    long lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        // Blank lines are skipped but still counted, so an error names the line as an editor shows
        // it.
        if (trimmed(line).empty()) continue;
        std::istringstream w(line);
        std::string k1, k2, k3, k4, k5, rest;
        PermutationLine p;
        // The final read must fail: if another word can be read after n, the line has extra text
        // and is refused.
        if (!(w >> k1 >> p.round >> k2 >> p.id >> k3 >> p.gain >> k4 >> p.p >> k5 >> p.n) ||
            k1 != "round" || k2 != "id" || k3 != "gain" || k4 != "p" || k5 != "n" || (w >> rest)) {
            error = "line " + std::to_string(lineNo) + " is not \"round <r> id <id> gain <g> p <p> n <n>\"";
            return false;
        }
        out.push_back(p);
    }
    lines = std::move(out);
    return true;
}

bool parse_atlas_labels(std::istream& in, std::map<int, std::string>& names, std::string& error) {
    std::map<int, std::string> out;
    std::string line;
    long lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        const std::string t = trimmed(line);
        if (t.empty() || t[0] == '#') continue;
        std::istringstream w(t);
        long index = 0;
        std::string name;
        // Only the first word after the index becomes the name, so further columns are ignored:
        // "17 Hippocampus 220 216" gives "Hippocampus". The upper limit keeps the cast to int in
        // range.
        if (!(w >> index >> name) || index < 0 || index > 1000000000L) {
            error = "line " + std::to_string(lineNo) + " is not \"index name\": \"" + t + "\"";
            return false;
        }
        // When an index occurs twice, the later name replaces the earlier one.
        out[static_cast<int>(index)] = name;
    }
    names = std::move(out);
    return true;
}

// s.field must be set; the other sources may be null and then add no columns. The order matters:
// the rows come first because the later steps fill them in, and the log is judged before the
// permutation report, whose check depends on the outcome.
RegionReport build_region_report(const ReportSources& s) {
    RegionReport report;
    const LabelField& field = *s.field;
    const Affine toWorld = voxel_to_world(field.geometry);
    const double voxelMm3 = voxelVolume(toWorld);

    int maxRegion = 0;
    for (int l : field.labels) maxRegion = std::max(maxRegion, l);
    // Voxel indices by region number, with slot 0 left empty. The outer size follows the highest
    // label, not the number of regions.
    std::vector<std::vector<long>> members(static_cast<size_t>(maxRegion) + 1);
    for (size_t v = 0; v < field.labels.size(); ++v)
        if (field.labels[v] > 0) members[static_cast<size_t>(field.labels[v])].push_back(static_cast<long>(v));

    // The map is read with the field's voxel indices, so its three dimensions must equal the
    // field's.
    const bool probOnLattice = s.prob && s.prob->dims[0] == field.dims[0] &&
                               s.prob->dims[1] == field.dims[1] && s.prob->dims[2] == field.dims[2];
    if (s.prob && !probOnLattice)
        report.notes.push_back("the probability map lies on another lattice; its means are left out");

    for (int r = 1; r <= maxRegion; ++r) {
        const std::vector<long>& m = members[static_cast<size_t>(r)];
        // Numbers without voxels get no row: labels 1 and 4 alone give two rows, still called 1
        // and 4.
        if (m.empty()) continue;
        RegionRow row;
        row.region = r;
        row.voxels = static_cast<long>(m.size());
        row.volumeMm3 = static_cast<double>(row.voxels) * voxelMm3;
        double sum[3] = {0, 0, 0};
        for (long v : m) {
            const std::array<int, 3> ijk = indicesOf(v, field.dims);
            for (int d = 0; d < 3; ++d) sum[d] += ijk[d];
        }
        // The unweighted mean of 0-based indices, so it may fall between voxels: i = 2, 3, 3 gives
        // 2.67. Sending this mean through the affine map gives the same point as averaging the
        // voxels' world positions.
        for (int d = 0; d < 3; ++d) row.cogVoxel[d] = sum[d] / static_cast<double>(row.voxels);
        const std::array<double, 3> w = apply(toWorld, row.cogVoxel[0], row.cogVoxel[1], row.cogVoxel[2]);
        for (int d = 0; d < 3; ++d) row.cogWorld[d] = w[d];
        if (probOnLattice) {
            double total = 0.0;
            for (long v : m) total += s.prob->values[static_cast<size_t>(v)];
            row.hasMean = true;
            row.meanProb = total / static_cast<double>(row.voxels);
        }
        report.rows.push_back(row);
    }
    report.withMean = probOnLattice;

    if (s.log) {
        const std::string why = logMismatch(*s.log, field, maxRegion, s.subjects);
        if (!why.empty()) {
            report.notes.push_back(s.logName + " is not the log of this label field (" + why +
                                   "); the representative voxels are left out");
        } else {
            report.withRv = true;
            for (RegionRow& row : report.rows) {
                const int id = s.log->rvs[static_cast<size_t>(row.region) - 1];
                row.rvId = id;
                // The row keeps its id of -1, which cells prints as NA.
                if (id == -1) continue;
                const std::array<int, 3> ijk = indicesOf(id - 1, field.dims);
                const std::array<double, 3> w = apply(toWorld, ijk[0], ijk[1], ijk[2]);
                for (int d = 0; d < 3; ++d) {
                    row.rvVoxel[d] = ijk[d];
                    row.rvWorld[d] = w[d];
                }
            }
        }
    }
    if (s.permutation) {
        // A rejected log is not used as a reference: the report is then checked directly against
        // the labels.
        const std::string why = permutationMismatch(*s.permutation, report.withRv ? s.log : nullptr, field);
        if (!why.empty()) {
            report.notes.push_back(s.permutationName + " is not of the run of this label field (" + why +
                                   "); the p-values are left out");
        } else {
            report.withP = true;
            // A negative alpha means that no threshold was given: the p column stays and the
            // significance column is left out.
            report.withSignificance = s.alpha >= 0.0;
            report.alpha = s.alpha;
            // Matched by region number, not by position, because the rows skip empty regions. A
            // round without a row is passed over.
            for (const PermutationLine& l : *s.permutation)
                for (RegionRow& row : report.rows)
                    if (row.region == l.round) {
                        row.hasP = true;
                        row.p = l.p;
                    }
        }
    }
    if (s.atlas) {
        report.withAtlas = true;
        addAtlasShares(*s.atlas, toWorld, field, members, report);
    }
    return report;
}

// Keeps each atlas name and percentage in a column of its own, so the number of columns does not
// depend on how many labels a region has.
void write_region_report_tsv(std::ostream& out, const RegionReport& report) {
    for (const std::vector<std::string>& line : cells(report, false)) {
        for (size_t c = 0; c < line.size(); ++c) out << (c ? "\t" : "") << line[c];
        out << '\n';
    }
}

void write_region_report_table(std::ostream& out, const RegionReport& report) {
    const std::vector<std::vector<std::string>> t = cells(report, true);
    // The header line is there even for a report without regions, so front() has a line to return.
    std::vector<size_t> width(t.front().size(), 0);
    for (const auto& line : t)
        for (size_t c = 0; c < line.size(); ++c) width[c] = std::max(width[c], line[c].size());
    const size_t last = t.front().size() - 1;
    const bool textLast = report.withAtlas;
    for (const auto& line : t) {
        std::string text;
        for (size_t c = 0; c < line.size(); ++c) {
            if (c) text += "  ";
            // Each width is the maximum over its column, so the subtraction cannot go below zero.
            const std::string pad(width[c] - line[c].size(), ' ');
            // Numbers to the right; the atlas labels, last, to the left.
            text += (c == last && textLast) ? line[c] : pad + line[c];
        }
        out << text << '\n';
    }
}
