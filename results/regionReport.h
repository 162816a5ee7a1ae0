// Where the regions of a result label field lie: one row per region with
// its size, its volume, its centre of gravity in voxel indices and in world
// mm, its representative voxel (from the search's log), the mean of the
// probability map over it, the permutation p-value of its round and the
// atlas labels covering it. Shared by `zelta report` and the desktop
// program; free of any window toolkit.
#ifndef MRF_REGION_REPORT_H
#define MRF_REGION_REPORT_H

#include <istream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "imageGeometry.h"
#include "niftiVolume.h"

// Regions per voxel: 0 outside every region, r >= 1 in region r.
struct LabelField {
    int dims[3] = {0, 0, 0};
    std::vector<int> labels;  // dims[0]*dims[1]*dims[2], i fastest
    ImageGeometry geometry;
};

// The label field of an image whose voxels hold whole numbers (a value v
// with |v - round(v)| <= 1e-3 counts as round(v)); values <= 0 and NaN are
// outside every region. False, with `error` saying which voxel holds what,
// when a value is not a whole number or is above 1e9.
bool label_field_from_volume(const NiftiVolume& volume, LabelField& field, std::string& error);

// The voxels whose value is not 0 (and not NaN), grouped into connected
// components (26-neighbourhood: voxels that share a face, an edge or a
// corner), numbered 1, 2, ... by size, largest first (among equal sizes
// the one holding the lowest voxel index first). Returns the number of
// components.
int label_components(const NiftiVolume& volume, LabelField& field);

// The representative voxel of every round of an MRF ROI search, from its
// "log.zelta": rvs[r-1] is the 1-based voxel id of round r, -1 when the
// round found none; sampleLength the subjects the search ran on (its
// "sample_length" line; -1 when the log has none).
struct SearchLog {
    std::vector<int> rvs;
    long sampleLength = -1;
};
// The "N=<r>" and "RId= <id>, ..." lines of the rounds, up to the "RV"
// line. False, with `error`, when the text is not such a log.
bool parse_search_log(std::istream& in, SearchLog& log, std::string& error);

// One line of "permutation.zelta": round <r> id <id> gain <g> p <p> n <n>.
struct PermutationLine {
    int round = 0;
    int id = -1;
    double gain = 0.0;
    double p = 1.0;
    long n = 0;
};
bool parse_permutation_report(std::istream& in, std::vector<PermutationLine>& lines,
                              std::string& error);

// Names of an atlas's labels from "index name ..." lines (words after the
// name, such as AAL's codes, are ignored; tabs or spaces; CR line ends;
// blank lines and lines starting with '#' skipped). False, with `error`
// naming the line, for a line that does not start with a whole number and
// a name.
bool parse_atlas_labels(std::istream& in, std::map<int, std::string>& names, std::string& error);

// An atlas: a label image with its geometry, and its names (may be empty:
// labels without a name are called "label <n>").
struct Atlas {
    LabelField field;
    std::map<int, std::string> names;
};

struct AtlasShare {
    int label = 0;
    std::string name;
    long voxels = 0;
    double percent = 0.0;  // of the region's voxels
};

struct RegionRow {
    int region = 0;
    long voxels = 0;
    double volumeMm3 = 0.0;
    double cogVoxel[3] = {0, 0, 0};  // mean voxel indices (0-based)
    double cogWorld[3] = {0, 0, 0};  // the affine applied to cogVoxel
    int rvId = -1;                   // 1-based voxel id, -1 when not known
    int rvVoxel[3] = {0, 0, 0};
    double rvWorld[3] = {0, 0, 0};
    bool hasMean = false;
    double meanProb = 0.0;
    bool hasP = false;
    double p = 1.0;
    std::vector<AtlasShare> atlas;   // up to three labels (never 0), largest share first
    double unlabelledPercent = 0.0;  // share on label 0 or outside the atlas
};

struct RegionReport {
    std::vector<RegionRow> rows;  // regions in ascending order
    bool withRv = false, withMean = false, withP = false, withAtlas = false;
    bool withSignificance = false;  // with the p-values and a level alpha
    double alpha = -1.0;
    std::vector<std::string> notes;  // why a given source was not used
};

// What a report is made from; every pointer but `field` may be null. The
// probability map must lie on the field's lattice. The log is used when it
// belongs to the field: it ran on the study's subjects (its sample length
// is `subjects`, when that is known: a resample's log is not the study's),
// every round's RV id lies on the lattice and its voxel is in the region of
// that round, and every region has a round. The
// permutation report is used when it belongs to the same run: with a log,
// its rounds and ids are those of the log; without one, every round's id
// lies in the region of that round. A source that does not belong leaves
// its columns out and adds a note.
struct ReportSources {
    const LabelField* field = nullptr;
    const NiftiVolume* prob = nullptr;
    const SearchLog* log = nullptr;
    const std::vector<PermutationLine>* permutation = nullptr;
    const Atlas* atlas = nullptr;
    long subjects = -1;  // the study's subjects, -1 when unknown
    std::string logName = "log.zelta", permutationName = "permutation.zelta";
    // A significance level (>= 0) adds the column "significant" to the
    // p-values: 1 where p <= alpha, 0 otherwise. Negative: no such column.
    double alpha = -1.0;
};

// For every region r present in the field:
//   voxels = #{v : label(v) = r};  volume = voxels * |det A|, A the 3x3
//   part of the field's voxel-to-world affine;  cogVoxel = the mean of the
//   voxels' (i, j, k);  cogWorld = affine(cogVoxel);
//   meanProb = the mean of the map over the region's voxels;
//   atlas: every region voxel's centre goes to world mm (the field's
//   affine), then to atlas voxel indices (the inverse of the atlas's
//   affine), rounded to the nearest voxel (halves up); outside the atlas's lattice it
//   counts as label 0. Shares are of the region's voxels, labels ordered by
//   share, then by label number.
RegionReport build_region_report(const ReportSources& sources);

// The report as tab-separated text: a header line, then one line per
// region. Columns: region voxels volume_mm3 cog_i cog_j cog_k cog_x_mm
// cog_y_mm cog_z_mm, then with a log rv_id rv_i rv_j rv_k rv_x_mm rv_y_mm
// rv_z_mm, with a probability map mean_prob, with a permutation report p
// (and significant, 1 or 0, when a level alpha was given), with an atlas atlas_1 atlas_1_pct atlas_2 atlas_2_pct atlas_3
// atlas_3_pct unlabelled_pct ("NA" where a region has no value).
void write_region_report_tsv(std::ostream& out, const RegionReport& report);

// The same table with its columns aligned for reading, the atlas labels in
// one column ("Temporal_Sup_L 62.5%, Temporal_Mid_L 30.0%").
void write_region_report_table(std::ostream& out, const RegionReport& report);

#endif
