// zelta init DIR --table FILE --image COLUMN --score COLUMN: writes the
// study file list "zelta.prj.filelist" in DIR from a participants table (one
// row per subject, an image path and a clinical score), coding the score as
// the two-state function variable, and records the coding beside the list
// in "participants_fv.tsv" (id, image, score, fv, list_id) and its
// description "participants_fv.json".
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

#include "checkedFile.h"
#include "command.h"
#include "jsonString.h"
#include "niftiStates.h"
#include "participantsTable.h"
#include "scoreTable.h"
#include "trimmed.h"
#include "zeltaVersion.h"

namespace fs = std::filesystem;

namespace {

// A participants table becomes a study file list plus two records of how its scores were coded.
// The command line fills these options and runInit does the work in one pass: read the table,
// gather the usable rows, number the subjects, code the score as fv, check that the images share
// one lattice, then write. The rows travel as Participant records that the later steps complete.
// The checks on the table, the scores and the images come before the directory is made, so a
// refusal there leaves the disk untouched.
struct InitOptions {
    std::string dir;
    std::string table;
    std::string imageColumn;
    std::string scoreColumn;
    std::string idColumn;
    std::string delimiter;
    std::optional<double> threshold;
    bool medianSplit = false;
    bool skipMissing = false;
    bool force = false;
};

// Filled in stages: row, id, image, score and value while the table is read, then listId, then fv,
// and listPath last, once the study directory exists. The row index is kept so that later messages
// can still point at the table cell.
struct Participant {
    size_t row;         // data row of the table, 0-based
    std::string id;     // from the id column, else the row number
    fs::path image;     // resolved: absolute, or relative to the working directory
    std::string score;  // the cell's text
    double value = 0;
    int fv = 0;
    int listId = 0;
    std::string listPath;  // the image as the file list names it
};

void note(const std::string& text) { zelta_cli::note("init: " + text); }

// The subject number of an id as the file list's id column holds it (0 to
// INT_MAX), read as `zelta voxelwise --scores` reads a table's ids, so that
// "sub-07" is subject 7 in both.
bool listNumber(const std::string& text, int& value) {
    // The range is tested on the wide integer before the cast, so a number above INT_MAX is
    // refused rather than wrapped. On failure value keeps what it held.
    long long v = 0;
    if (!id_cell_number(text, v) || v < 0 || v > INT_MAX) return false;
    value = static_cast<int>(v);
    return true;
}

// Ten significant digits, for messages and the JSON record only: 0.5 gives "0.5" and a third gives
// "0.3333333333". The coding itself compares the unrounded doubles.
std::string formatNumber(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

// A cell of a tab-separated file, quoted when it must be.
std::string tsvCell(const std::string& s) {
    // Only a tab, a line break or a double quote forces quoting, and an inner quote is doubled:
    // a"b becomes "a""b". Other text passes unchanged, blanks included.
    if (s.find_first_of("\t\n\r\"") == std::string::npos) return s;
    std::string q = "\"";
    for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

// Turns a read status into one sentence for the user. The detail text is appended straight after
// the path, so it has to read as the rest of that sentence. ReadFailed leaves the switch for the
// general message at the end, and Ok gives an empty string.
std::string imageFailure(const std::string& path, const NiftiStatesResult& r) {
    switch (r.status) {
        case NiftiStatesStatus::Ok: return "";
        case NiftiStatesStatus::UnknownDatatype:
            return "the image " + path + " has a voxel type zelta does not read (it reads uint8, "
                   "int16, int32, float32 and float64)";
        case NiftiStatesStatus::TooFewVoxels:
        case NiftiStatesStatus::LatticeMismatch:
            return "the image " + path + " has the lattice " + std::to_string(r.lattice[0]) + "x" +
                   std::to_string(r.lattice[1]) + "x" + std::to_string(r.lattice[2]) +
                   ", the first image another";
        case NiftiStatesStatus::SeveralVolumes:
            return "the image " + path + " holds " + std::to_string(r.volumes) +
                   " volumes; a study takes one volume per subject";
        case NiftiStatesStatus::BadHeader:
        case NiftiStatesStatus::DataTooShort:
            return "the image " + path + " " + r.detail;
        case NiftiStatesStatus::ReadFailed: break;
    }
    return "cannot read the image " + path + " as NIfTI-1";
}

int runInit(const InitOptions& o) {
    // Zero stands for "no delimiter given" when passed to the table reader. It is also what
    // delimiter_from_text returns for text it rejects, which is why the conversion runs only on a
    // non-empty option.
    char delimiter = 0;
    if (!o.delimiter.empty()) {
        delimiter = delimiter_from_text(o.delimiter);
        if (delimiter == 0) {
            note("--delimiter must be tab, comma, semicolon or one character (got '" +
                 o.delimiter + "')");
            return 1;
        }
    }
    ParticipantsTable table;
    std::string error;
    if (!read_participants_table(o.table, delimiter, table, error)) {
        note(error);
        return 1;
    }
    // idCol stays -1 when no id column is named, and the later tests for idCol >= 0 rely on that.
    // The other two must be found or the run ends here.
    int imageCol = -1, scoreCol = -1, idCol = -1;
    if (!find_column(table, o.imageColumn, imageCol, error) ||
        !find_column(table, o.scoreColumn, scoreCol, error) ||
        (!o.idColumn.empty() && !find_column(table, o.idColumn, idCol, error))) {
        note(error);
        return 1;
    }
    if (table.rows.empty()) {
        note("the table " + o.table + " has a header but no rows");
        return 1;
    }

    // Relative image paths are relative to the table's directory.
    const fs::path tableDir = fs::path(o.table).parent_path();
    std::vector<Participant> people;
    std::vector<std::string> missing;
    for (size_t r = 0; r < table.rows.size(); ++r) {
        const auto& cells = table.rows[r];
        Participant p;
        p.row = r;
        // Without an id column the id is the 1-based row number, so data row 0 is subject "1".
        // These ids are distinct by construction.
        p.id = idCol >= 0 ? trimmed(cells[static_cast<size_t>(idCol)]) : std::to_string(r + 1);
        // Reasons are collected instead of stopping at the first, so that one message can say a
        // row has neither an image nor a score.
        std::vector<std::string> lacks;
        if (idCol >= 0 && is_missing_value(p.id)) lacks.push_back("no id");
        const std::string image = trimmed(cells[static_cast<size_t>(imageCol)]);
        if (is_missing_value(image)) {
            lacks.push_back("no image");
        } else {
            // For a table in the working directory tableDir is empty, and joining an empty path
            // with the image leaves the image path as it is.
            p.image = fs::path(image).is_absolute() ? fs::path(image) : tableDir / image;
            // The error_code form does not throw; a path whose status cannot be read counts as an
            // image that does not exist.
            std::error_code ec;
            if (!fs::is_regular_file(p.image, ec))
                lacks.push_back("the image " + p.image.string() + " does not exist");
        }
        // An absent score is a reason to leave the row out, but a score that is present and not a
        // number ends the run, even with --skip-missing and even if the row already lacks its
        // image.
        p.score = trimmed(cells[static_cast<size_t>(scoreCol)]);
        if (is_missing_value(p.score)) {
            lacks.push_back("no score");
        } else if (!number_in_cell(table, r, scoreCol, p.value, error)) {
            note(error);
            return 1;
        }
        if (!lacks.empty()) {
            std::string why;
            for (const auto& l : lacks) why += (why.empty() ? "" : ", ") + l;
            missing.push_back(cell_location(table, r, -1) + " (id " + p.id + "): " + why);
            continue;
        }
        people.push_back(std::move(p));
    }
    // The incomplete rows are listed before the decision to refuse, so the user sees the whole set
    // in one run.
    for (const auto& m : missing) note((o.skipMissing ? "left out " : "") + m);
    if (!missing.empty() && !o.skipMissing) {
        note(std::to_string(missing.size()) + " of " + std::to_string(table.rows.size()) +
             " rows lack an id, an image or a score; nothing written (fix them, or give "
             "--skip-missing to leave them out)");
        return 1;
    }
    // Reached only with --skip-missing when no row was complete. Past this point people is
    // non-empty, which front() and the median below depend on.
    if (people.empty()) {
        note("no row of " + o.table + " has an image and a score; nothing written");
        return 1;
    }

    // The file list's ids: the subject numbers of the table's ids ("7",
    // "007", "sub-07") where every id has a distinct one, else the subjects'
    // numbers 1..N (participants_fv.tsv maps them).
    std::set<std::string> ids;
    // Starts true only with an id column, and one id without a usable number or one repeated
    // number turns it off for the whole list. Numbers from the table and numbers made up here are
    // therefore not mixed.
    bool numericIds = idCol >= 0;
    for (auto& p : people) {
        // Ids are compared as text and only among the kept rows. "7" and "007" both pass here
        // although they are the same number.
        if (!ids.insert(p.id).second) {
            note("the id '" + p.id + "' is given twice in " + o.table + " (" +
                 cell_location(table, p.row, idCol) + ")");
            return 1;
        }
        if (!listNumber(p.id, p.listId)) numericIds = false;
    }
    // Catches ids that differ as text but share a number, such as "7" and "sub-07". That is no
    // error: the list falls back to 1..N.
    std::set<int> listIds;
    for (auto& p : people) {
        if (numericIds && !listIds.insert(p.listId).second) numericIds = false;
    }
    // The fallback counts kept subjects, not table rows. If row 2 was left out, row 3 keeps the id
    // "3" but gets list id 2.
    for (size_t k = 0; k < people.size(); ++k) {
        if (!numericIds) people[k].listId = static_cast<int>(k + 1);
    }

    // The function variable.
    std::string coding, rule;
    double cut = 0;
    // The comparison is strict: with a threshold of 10 a score of 10 gets 0 and 10.5 gets 1.
    if (o.threshold) {
        cut = *o.threshold;
        coding = "threshold";
        rule = "score > " + formatNumber(cut);
        for (auto& p : people) p.fv = p.value > cut ? 1 : 0;
    } else if (o.medianSplit) {
        // A sorted copy is used so that people keeps the table's order. Scores 1, 2, 4, 9 give the
        // cut (2 + 4) / 2 = 3 and two subjects on either side. With 1, 2, 2, 2, 5 the cut is 2 and
        // only the 5 gets 1, because scores equal to the median stay at 0; ties can make the
        // halves unequal.
        std::vector<double> v;
        for (const auto& p : people) v.push_back(p.value);
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        cut = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
        coding = "median-split";
        rule = "score > " + formatNumber(cut) + " (the median)";
        for (auto& p : people) p.fv = p.value > cut ? 1 : 0;
    } else {
        coding = "as-given";
        rule = "fv = score";
        // The scores are checked before the conversion to int, so 2.5, -1 and 10 are refused
        // instead of being truncated or indexing outside the ten counters below.
        for (const auto& p : people) {
            if (p.value != std::floor(p.value) || p.value < 0 || p.value > 9) {
                note("the score '" + p.score + "' (" + cell_location(table, p.row, scoreCol) +
                     ") is not a state 0 to 9; give --threshold T or --median-split to code the "
                     "score in two states");
                return 1;
            }
        }
        for (auto& p : people) p.fv = static_cast<int>(p.value);
    }
    std::vector<int> counts(10, 0);
    for (const auto& p : people) ++counts[static_cast<size_t>(p.fv)];
    std::string countText;
    // Runs from the highest state down and skips empty states, except 0 and 1, which are shown
    // even at zero. Twelve and eight subjects read "12 with fv 1, 8 with fv 0".
    for (int s = 9; s >= 0; --s)
        if (counts[static_cast<size_t>(s)] || s < 2)
            countText += (countText.empty() ? "" : ", ") +
                         std::to_string(counts[static_cast<size_t>(s)]) + " with fv " +
                         std::to_string(s);
    note("fv: " + (coding == "as-given" ? rule : "1 where " + rule + ", else 0") + " (" +
         coding + "): " + countText);
    // Nine empty counters out of ten mean that one state holds all the subjects. The files are
    // still written.
    if (std::count(counts.begin(), counts.end(), 0) >= 9)
        note("warning: every subject has the same fv; no region can predict it");

    // The lattice, from the first image; every other image must share it.
    int lattice[3];
    {
        const std::string first = people.front().image.string();
        // No lattice is passed for the first image, because its own becomes the reference that the
        // loop below hands to the reader.
        NiftiStatesResult r = nifti_read_states(first, nullptr, 1);
        if (r.status != NiftiStatesStatus::Ok) {
            note(imageFailure(first, r));
            return 1;
        }
        std::copy(r.lattice, r.lattice + 3, lattice);
    }
    // The cast on the first factor makes the whole product a long. In int, a lattice of
    // 1300x1300x1300 (2197000000 voxels) would already overflow.
    const long voxels = static_cast<long>(lattice[0]) * lattice[1] * lattice[2];
    for (const auto& p : people) {
        NiftiStatesResult r = nifti_read_states(p.image.string(), nullptr, voxels, lattice);
        if (r.status != NiftiStatesStatus::Ok) {
            note(imageFailure(p.image.string(), r) + " (" + cell_location(table, p.row, imageCol) +
                 ")");
            return 1;
        }
    }

    // Paths as the list names them: relative to DIR where they can be.
    std::error_code ec;
    // An existing directory is not an error for this call, so the same DIR can be used again. The
    // second test rejects a path that still is no directory.
    fs::create_directories(o.dir, ec);
    if (ec || !fs::is_directory(o.dir)) {
        note("cannot make the directory " + o.dir);
        return 1;
    }
    // Both sides are made absolute and their links resolved first, because lexically_relative
    // compares only the text of the paths. With DIR at /study/out, the image /study/img/a.nii
    // becomes ../img/a.nii. An empty result means no relative form exists, and the absolute path
    // is used.
    const fs::path dirAbs = fs::weakly_canonical(fs::absolute(o.dir));
    for (auto& p : people) {
        fs::path abs = fs::weakly_canonical(fs::absolute(p.image));
        fs::path rel = abs.lexically_relative(dirAbs);
        p.listPath = rel.empty() ? abs.string() : rel.string();
        // This can only be judged once the final spelling is known, since a relative path may drop
        // a parent directory whose name holds a blank.
        if (p.listPath.find_first_of(" \t\r\n") != std::string::npos) {
            note("the image path '" + p.listPath + "' (" + cell_location(table, p.row, imageCol) +
                 ") holds a blank; the file list separates its fields by blanks, so rename or "
                 "link the image");
            return 1;
        }
    }

    const fs::path listPath = fs::path(o.dir) / "zelta.prj.filelist";
    // The test looks at the list alone and comes before any of the three files is handed to the
    // writer.
    if (fs::exists(listPath) && !o.force) {
        note(listPath.string() + " exists; give --force to replace it");
        return 1;
    }
    // The three files are committed with the run, through the checked
    // writer: a failed write ends the run with "cannot write FILE".
    {
        // The header and the rows are built in memory and handed over as one text. The node count
        // is one more than the voxel count: a 2x3x4 lattice has 24 voxels and 25 nodes.
        std::ostringstream list;
        list << "subjects " << people.size() << "\n"
             << "nodes " << voxels + 1 << "\n"
             << "lattice " << lattice[0] << " " << lattice[1] << " " << lattice[2] << "\n"
             << "id file fv\n";
        // The field order must match the "id file fv" line written just above.
        for (const auto& p : people) list << p.listId << " " << p.listPath << " " << p.fv << "\n";
        zelta_out::write_text_file(listPath.string(), list.str());
    }
    const fs::path fvPath = fs::path(o.dir) / "participants_fv.tsv";
    {
        // Keeps the table's id and the original score text beside list_id and fv, so a subject can
        // be traced back after renumbering and the coding can be checked by eye.
        std::ostringstream tsv;
        tsv << "id\timage\tscore\tfv\tlist_id\n";
        for (const auto& p : people)
            tsv << tsvCell(p.id) << "\t" << tsvCell(p.listPath) << "\t" << tsvCell(p.score) << "\t"
                << p.fv << "\t" << p.listId << "\n";
        zelta_out::write_text_file(fvPath.string(), tsv.str());
    }
    const fs::path jsonPath = fs::path(o.dir) / "participants_fv.json";
    {
        std::ostringstream js;
        js << "{\n"
           << "  \"id\": {\"Description\": "
           << json_string(idCol >= 0 ? "the column '" + table.columns[static_cast<size_t>(idCol)] +
                                          "' of " + o.table
                                    : "the row number in " + o.table)
           << "},\n"
           << "  \"image\": {\"Description\": "
           << json_string("the column '" + table.columns[static_cast<size_t>(imageCol)] + "' of " +
                         o.table + ", relative to this directory where it can be")
           << "},\n"
           << "  \"score\": {\"Description\": "
           << json_string("the column '" + table.columns[static_cast<size_t>(scoreCol)] + "' of " +
                         o.table)
           << "},\n"
           << "  \"fv\": {\"Description\": "
           << json_string("the function variable: " +
                         (coding == "as-given" ? rule : "1 where " + rule + ", else 0"))
           << ", \"Coding\": " << json_string(coding);
        // With scores used as given no cut was made and the variable still holds 0, so the key is
        // left out rather than recording a false threshold.
        if (coding != "as-given") js << ", \"Threshold\": " << formatNumber(cut);
        js << ", \"Counts\": {";
        bool firstCount = true;
        for (int s = 0; s < 10; ++s) {
            // The same choice of states as in the note above, here in ascending order, for example
            // {"0": 8, "1": 12}.
            if (!counts[static_cast<size_t>(s)] && s >= 2) continue;
            js << (firstCount ? "" : ", ") << "\"" << s << "\": " << counts[static_cast<size_t>(s)];
            firstCount = false;
        }
        js << "}},\n"
           << "  \"list_id\": {\"Description\": \"the subject's id in zelta.prj.filelist\"},\n"
           << "  \"LeftOut\": [";
        // Has entries only under --skip-missing, since otherwise an incomplete row has already
        // ended the run.
        for (size_t k = 0; k < missing.size(); ++k)
            js << (k ? ", " : "") << json_string(missing[k]);
        js << "],\n"
           << "  \"GeneratedBy\": {\"Name\": \"zelta init\", \"Version\": "
           << json_string(ZELTA_VERSION) << "}\n"
           << "}\n";
        zelta_out::write_text_file(jsonPath.string(), js.str());
    }
    note("wrote " + listPath.string() + " (" + std::to_string(people.size()) + " subjects, lattice " +
         std::to_string(lattice[0]) + "x" + std::to_string(lattice[1]) + "x" +
         std::to_string(lattice[2]) + "), participants_fv.tsv and participants_fv.json");
    return 0;
}

zelta_cli::Registration reg(
    "init", "write the study file list in DIR from a participants table (TSV or CSV)",
    [](CLI::App& sub) -> zelta_cli::Runner {
        auto o = std::make_shared<InitOptions>();
        sub.add_option("DIR", o->dir, "directory of the study (created if missing)")->required();
        sub.add_option("--table", o->table,
                       "the participants table: a header line, one row per subject (.tsv or .csv)")
            ->required();
        sub.add_option("--image", o->imageColumn,
                       "column holding each subject's image (relative to the table's directory)")
            ->required();
        sub.add_option("--score", o->scoreColumn, "column holding the clinical score")->required();
        // The field is a std::optional, so runInit can tell an explicit threshold of 0 from none
        // given.
        auto* threshold = sub.add_option("--threshold", o->threshold, "fv 1 where score > T, else 0");
        auto* median = sub.add_flag("--median-split", o->medianSplit,
                                    "fv 1 where the score is above the median, else 0");
        // The parser refuses the two options together, so the order of the branches in runInit
        // does not have to settle a conflict.
        threshold->excludes(median);
        sub.add_option("--id", o->idColumn, "column holding the subject ids (default: row numbers)");
        sub.add_option("--delimiter", o->delimiter,
                       "tab, comma, semicolon or a character (default: from the file name)");
        sub.add_flag("--skip-missing", o->skipMissing,
                     "leave out the rows without an image or a score (listed) instead of refusing");
        sub.add_flag("--force", o->force, "replace an existing zelta.prj.filelist");
        sub.footer(
            "Without --threshold or --median-split the scores must be states 0 to 9 and are "
            "used as they are.");
        return [o]() { return runInit(*o); };
    });

}  // namespace
