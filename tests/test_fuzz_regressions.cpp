// Inputs the fuzz targets (fuzz/) found to crash or exhaust memory in the
// readers, committed under tests/data/fuzz/<reader>/ in the targets' input
// form (fuzz/fuzzInputs.h), each run through its reader with the expected
// result and message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../fuzz/fuzzInputs.h"
#include "dbnSamples.h"
#include "dbnStudyList.h"
#include "niftiStates.h"
#include "regionStateTable.h"
#include "roiState.h"
#include "test_util.h"

namespace {

std::string input(const std::string& reader, const std::string& name) {
    return zt::readFile(std::string(ZELTA_SOURCE_DIR) + "/tests/data/fuzz/" + reader + "/" + name);
}

const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// A header/image pair whose header announces 4 2 1 ... voxels of 377 GB; the
// reader allocated what the header claimed before it read a byte of data.
TEST(FuzzRegressions, NiftiHeaderClaimingMoreThanTheFileHolds) {
    zt::ScratchDir dir;
    const std::string in = input("nifti", "pair_header_claims_377_gigabytes");
    zfuzz::NiftiCase c = zfuzz::writeNiftiInput(bytes(in), in.size());
    unsigned char out[8];
    NiftiStatesResult r = nifti_read_states(c.path, out, 8, c.lattice);
    EXPECT_EQ(r.status, NiftiStatesStatus::DataTooShort);
    EXPECT_EQ(r.detail, "holds 64 bytes of voxel data in in.img, its header announces 377985331200");

    // and through the study loader
    zt::writeFile("zelta.prj.filelist", "subjects 1 nodes 9 lattice 4 2 1 id file fv 3 in.img 1\n");
    zt::RunResult run = zt::runProgram("cli/zelta", {"study"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "subject 3, file=in.img, fv=1\n");
    EXPECT_EQ(run.err,
              "Error: the image in.img (the record at position 0, id 3, of the file list "
              "zelta.prj.filelist) holds 64 bytes of voxel data in in.img, its header "
              "announces 377985331200\n");
}

// Region tables whose counts promise far more states than they hold: the
// matrix was sized by the counts before a state was read.
TEST(FuzzRegressions, RegionTableCountsWithoutTheirStates) {
    zt::ScratchDir dir;
    const std::string in = input("roi_table", "counts_without_states");
    zt::writeFile("roi_output_data.txt", in);
    Samples table;
    EXPECT_FALSE(readRoiTable("roi_output_data.txt", table));
    EXPECT_EQ(table.nNodes, 0);
    EXPECT_EQ(table.data, nullptr);

    StateTable t;
    std::string why;
    EXPECT_FALSE(readStateTable("roi_output_data.txt", t, why));
    EXPECT_EQ(why, "the region-state table roi_output_data.txt does not start with the row and "
                   "subject counts");
}

// File lists announcing a lattice of 2^30 voxels: the matrix (one byte per
// voxel and subject, and three ints per node) was sized from the list before
// any image could show that it does not hold such a lattice.
TEST(FuzzRegressions, FileListLatticeNoImageHolds) {
    struct Case {
        const char* name;
        std::string err;
    };
    const Case cases[] = {
        {"lattice_larger_than_its_images",
         "Error: the image a.nii (the record at position 0, id 0, of the file list "
         "zelta.prj.filelist) holds 8 voxels, the file list needs 1073741824\n"},
        {"lattice_without_subjects",
         "Error: the file list zelta.prj.filelist announces 0 subjects\n"},
    };
    for (const Case& c : cases) {
        zt::ScratchDir dir;
        zt::writeImage("a.nii", 4, 2, 1, 2, {1, 0, 1, 0, 0, 1, 1, 0});
        zt::writeFile("zelta.prj.filelist", input("filelist", c.name));
        StudyList list;
        std::string error;
        Samples s;
        EXPECT_FALSE(read_study_list("zelta.prj.filelist", list, error) &&
                     load_study_quietly(list, s))
            << c.name;
        EXPECT_EQ(s.nNodes, 0) << c.name;

        zt::RunResult run = zt::runProgram("cli/zelta", {"study"});
        EXPECT_EQ(run.status, 1) << c.name;
        EXPECT_EQ(run.err, c.err) << c.name;
    }
}

}  // namespace
