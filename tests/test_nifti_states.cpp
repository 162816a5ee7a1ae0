// The NIfTI header checks of the study loader: a header is judged before
// any voxel data are allocated, so that a damaged or hand-edited image is
// refused with a message instead of an allocation of whatever it claims.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "child_process.h"
#include "dbnSamples.h"
#include "nifti_header_bytes.h"
#include "niftiStates.h"
#include "test_util.h"

namespace {

using Header = zt::NiftiHeader;
using zt::headerBytes;

// A single-file image: header, the four bytes of the extension flag, data.
std::string niiBytes(const Header& h, const std::string& data) {
    return headerBytes(h) + std::string(4, '\0') + data;
}

// The ASSERT below needs a function returning void and leaves this helper alone, so after a failed
// open the calling test goes on without the file.
void writeGzip(const std::string& path, const std::string& bytes) {
    gzFile f = gzopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    gzwrite(f, bytes.data(), static_cast<unsigned>(bytes.size()));
    gzclose(f);
}

// The list asks for one node more than the lattice has voxels: a 4 2 1 lattice gives 9 nodes,
// eight for the voxels and one for the fv column. The single record has id 7 and fv 1, which is
// why the expected messages speak of position 0 and id 7.
std::string listFor(int x, int y, int z, const std::string& image) {
    return "subjects 1\nnodes " + std::to_string(x * y * z + 1) + "\nlattice " +
           std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(z) +
           "\nid file fv\n7 " + image + " 1\n";
}

// A refusal ends the process, so the load runs in a child and the test looks at its exit status
// and output. The list name is relative, so the list must already be written in the current
// directory.
zt_child::Outcome loadInChild() {
    return zt_child::runInChild([] {
        Samples s;
        s.readFilelistNifti("zelta.prj.filelist");
    });
}

// The explicit length 8 is needed because the value contains zero bytes, at which a plain C string
// would end.
const std::string kEightVoxels("\x01\x00\x01\x01\x00\x00\x00\x01", 8);

// Every refusal: status 1, the progress line of the subject, one message
// naming the image and what is wrong.
TEST(NiftiHeaderChecks, DamagedHeadersAreRefusedBeforeTheirDataAreAllocated) {
    struct Case {
        const char* what;
        Header header;
        std::string data;
        bool gzip;
        std::string err;
    };
    // The dimension count is set apart from the sizes, so the header can claim a count that does
    // not fit the two sizes given.
    Header tooManyDims{{4, 2}};
    tooManyDims.ndim = 8;
    Header zeroDims{{4, 2}};
    zeroDims.ndim = 0;
    // Seven sizes of 32767 multiply to about 2 to the power 105, beyond what 64 bits can hold.
    Header huge{{32767, 32767, 32767, 32767, 32767, 32767, 32767}};
    // 32767 cubed is 35181150961663 voxels; at 64 bits each that makes the 281449207693304 bytes
    // of the expected message, while the file carries eight.
    Header claimsGigabytes{{32767, 32767, 32767}, -1, 64, 64};
    // The whole file is 348 + 4 + 8 = 360 bytes long, so an offset of 1e9 leaves 0 bytes of voxel
    // data although the eight bytes are there.
    Header farOffset{{4, 2, 1}};
    farOffset.voxOffset = 1e9f;
    const Case cases[] = {
        // nifticlib's own check refuses eight dimensions, ours none
        {"eight dimensions", tooManyDims, kEightVoxels, false,
         "** failed to read image from 'in.nii'\n"},
        {"no dimension", zeroDims, kEightVoxels, false,
         "Error: the image in.nii (the record at position 0, id 7, of the file list zelta.prj.filelist) has 0 dimensions in its header; 1 to 7 are allowed\n"},
        {"a size of zero", Header{{4, 0, 1}}, kEightVoxels, false,
         "** failed to read image from 'in.nii'\n"},
        {"sizes whose product overflows", huge, kEightVoxels, false,
         "Error: the image in.nii (the record at position 0, id 7, of the file list zelta.prj.filelist) gives sizes in its header whose product is too large\n"},
        {"data shorter than the header announces", claimsGigabytes, kEightVoxels, false,
         "Error: the image in.nii (the record at position 0, id 7, of the file list zelta.prj.filelist) holds 8 bytes of voxel data in in.nii, its header announces "
         "281449207693304\n"},
        {"compressed data shorter than the header announces", claimsGigabytes, kEightVoxels, true,
         "Error: the image in.nii.gz (the record at position 0, id 7, of the file list zelta.prj.filelist) holds 8 bytes of voxel data in in.nii.gz, its header "
         "announces 281449207693304\n"},
        {"one voxel missing", Header{{4, 2, 1}}, kEightVoxels.substr(0, 7), false,
         "Error: the image in.nii (the record at position 0, id 7, of the file list zelta.prj.filelist) holds 7 bytes of voxel data in in.nii, its header announces 8\n"},
        {"data offset beyond the file", farOffset, kEightVoxels, false,
         "Error: the image in.nii (the record at position 0, id 7, of the file list zelta.prj.filelist) holds 0 bytes of voxel data in in.nii, its header announces 8\n"},
    };
    for (const Case& c : cases) {
        zt::ScratchDir dir;
        const std::string name = c.gzip ? "in.nii.gz" : "in.nii";
        if (c.gzip)
            writeGzip(name, niiBytes(c.header, c.data));
        else
            zt::writeFile(name, niiBytes(c.header, c.data));
        // The list gives 4 2 1 whatever the header says. The headers claiming 32767 in three
        // directions are still expected to fail on their data length, so that check has to come
        // before the comparison of lattices.
        zt::writeFile("zelta.prj.filelist", listFor(4, 2, 1, name));
        auto r = loadInChild();
        EXPECT_EQ(r.status, 1) << c.what;
        // The progress line is expected even for a refused image, so it must be printed before the
        // header is judged.
        EXPECT_EQ(r.out, "subject 7, file=" + name + ", fv=1\n") << c.what;
        // nifticlib may add its own lines before the loader's message
        ASSERT_GE(r.err.size(), c.err.size()) << c.what << ": " << r.err;
        // Just the tail is compared. The size check above keeps the unsigned subtraction from
        // wrapping round when the output is shorter than the expected message.
        EXPECT_EQ(r.err.substr(r.err.size() - c.err.size()), c.err) << c.what << ": " << r.err;
    }
}

TEST(NiftiHeaderChecks, ALatticeOtherThanTheListsOrSeveralVolumesAreRefused) {
    struct Case {
        const char* what;
        std::vector<int> dims;
        std::string list;
        std::string err;
    };
    // The sizes in each header multiply to 8, for example 4 x 1 x 2 or 2 x 2 x 1 x 2, so the eight
    // bytes of data always match the header and nothing but the shape can cause the refusal.
    const Case cases[] = {
        {"as many voxels on another lattice", {8, 1, 1}, listFor(4, 2, 1, "in.nii"),
         "Error: the image in.nii (the record at position 0, id 7, of the file list zelta.prj.filelist) has the lattice 8 1 1, "
         "the file list gives 4 2 1\n"},
        {"more voxels in x and fewer in y", {4, 1, 2}, listFor(2, 2, 2, "in.nii"),
         "Error: the image in.nii (the record at position 0, id 7, of the file list zelta.prj.filelist) has the lattice 4 1 2, "
         "the file list gives 2 2 2\n"},
        {"two volumes of the lattice", {2, 2, 1, 2}, listFor(2, 2, 1, "in.nii"),
         "Error: the image in.nii (the record at position 0, id 7, of the file list zelta.prj.filelist) holds 2 volumes of the lattice 2 2 1; "
         "the file list needs one image of one volume per subject\n"},
        {"two volumes in the fifth dimension", {2, 2, 1, 1, 2}, listFor(2, 2, 1, "in.nii"),
         "Error: the image in.nii (the record at position 0, id 7, of the file list zelta.prj.filelist) holds 2 volumes of the lattice 2 2 1; "
         "the file list needs one image of one volume per subject\n"},
    };
    for (const Case& c : cases) {
        zt::ScratchDir dir;
        zt::writeFile("in.nii", niiBytes(Header{c.dims}, kEightVoxels));
        zt::writeFile("zelta.prj.filelist", c.list);
        auto r = loadInChild();
        EXPECT_EQ(r.status, 1) << c.what;
        // Here the whole error output must match, so a line added by nifticlib would fail the
        // test, unlike in the damaged header cases.
        EXPECT_EQ(r.err, c.err) << c.what;
    }

    // one volume given as a fourth dimension of size 1 loads
    zt::ScratchDir dir;
    zt::writeFile("one.nii", niiBytes(Header{{4, 2, 1, 1}}, kEightVoxels));
    zt::writeFile("zelta.prj.filelist", listFor(4, 2, 1, "one.nii"));
    Samples s;
    // This load is meant to succeed and runs in the test process itself, so its progress line is
    // captured to keep it out of the test output.
    testing::internal::CaptureStdout();
    s.readFilelistNifti("zelta.prj.filelist");
    testing::internal::GetCapturedStdout();
    // The first eight digits are the voxels 1 0 1 1 0 0 0 1 in file order, the ninth is the fv
    // value 1 from the list.
    EXPECT_EQ(zt::cellsOf(s), "101100011");
}

TEST(NiftiHeaderChecks, PairsAndByteOrdersThatAreSoundStillLoad) {
    zt::ScratchDir dir;
    Header big{{4, 2, 1}};
    big.bigEndian = true;
    big.datatype = 4;
    big.bitpix = 16;
    std::string words;
    // Each voxel becomes a high byte 0 followed by its value, so 1 is stored as 00 01. Read
    // without swapping on a little-endian machine it would come out as 256.
    for (char v : kEightVoxels) words += std::string{'\0', v};  // big-endian int16
    zt::writeFile("big.nii", niiBytes(big, words));

    Header pair{{4, 2, 1}};
    pair.magic = "ni1";
    // In a pair the data stand in a file of their own and start at its first byte, so the offset
    // is 0 and the header is written without the four extension bytes.
    pair.voxOffset = 0;
    zt::writeFile("pair.hdr", headerBytes(pair));
    zt::writeFile("pair.img", kEightVoxels);
    zt::writeFile("short.hdr", headerBytes(pair));
    // Five of the eight announced bytes, behind a header that is itself sound.
    zt::writeFile("short.img", kEightVoxels.substr(0, 5));

    unsigned char out[8];
    const int lattice[3] = {4, 2, 1};
    // A pair may be named by either of its files, and both names must give the same voxels.
    for (const char* path : {"big.nii", "pair.hdr", "pair.img"}) {
        // The buffer is filled with 9, a value no voxel has, so that voxels left from the previous
        // path cannot pass for a fresh read.
        std::memset(out, 9, sizeof out);
        NiftiStatesResult r = nifti_read_states(path, out, 8, lattice);
        EXPECT_EQ(r.status, NiftiStatesStatus::Ok) << path << ": " << r.detail;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 8), kEightVoxels) << path;
    }
    NiftiStatesResult r = nifti_read_states("short.hdr", out, 8, lattice);
    EXPECT_EQ(r.status, NiftiStatesStatus::DataTooShort);
    // The call names short.hdr, but the message must name short.img, the file that actually lacks
    // the bytes.
    EXPECT_EQ(r.detail, "holds 5 bytes of voxel data in short.img, its header announces 8");
    // the checks alone read no data
    EXPECT_EQ(nifti_read_states("pair.hdr", nullptr, 8, lattice).status, NiftiStatesStatus::Ok);
}

}  // namespace
