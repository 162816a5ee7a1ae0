// The NIfTI-1 result writer: header bytes, data bytes, both file forms,
// read back through nifticlib, and the refusals that end the program.
#include <gtest/gtest.h>
#include <nifti1_io.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "niftiWriter.h"
#include "test_util.h"

namespace {

struct Ended {
    int status;  // exit status, or 128 + signal, or -1 when the body returned
    std::string out;
    std::string err;
};

// Runs body in a forked child and returns how it ended and what it printed.
Ended runToEnd(const std::function<void()>& body) {
    // Text still buffered at the fork would exist in both processes and could be printed twice, so
    // both streams are emptied first.
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        // From here on the child's output goes to files in the current directory, so callers need
        // a scratch directory. If the redirection fails, the caller sees status 126.
        if (!std::freopen("child.out", "w", stdout) || !std::freopen("child.err", "w", stderr))
            _exit(126);
        body();
        // _exit does not flush stdio buffers, so without these two calls the output of a body that
        // returns would be lost.
        std::fflush(stdout);
        std::fflush(stderr);
        // 99 is reserved as the sign of a normal return and becomes -1 in the parent, so a body
        // should not exit with 99 itself. _exit also keeps the child from running the rest of the
        // test program.
        _exit(99);  // returned normally
    }
    int st = 0;
    waitpid(pid, &st, 0);
    Ended e;
    // A signal is reported as 128 plus its number, so a segmentation fault, signal 11 on Linux,
    // gives 139 and cannot be mistaken for the expected status 1.
    e.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    if (e.status == 99) e.status = -1;
    // The files are read after waitpid has returned, when the child has finished writing them.
    e.out = zt::readFile("child.out");
    e.err = zt::readFile("child.err");
    std::remove("child.out");
    std::remove("child.err");
    return e;
}

// Reads a value of type T in the byte order of the machine. The copy avoids a misaligned access,
// since the offset need not suit T. The caller must make sure that offset + sizeof(T) lies within
// bytes, which the tests do by asserting the file size first.
template <typename T>
T at(const std::string& bytes, size_t offset) {
    T v;
    std::memcpy(&v, bytes.data() + offset, sizeof v);
    return v;
}

// The header the writer must produce, filled field by field in nifticlib's
// own record type (an independent statement of the byte layout).
std::string expectedHeader(int16_t datatype, int16_t bitpix, int nx, int ny, int nz, float dx,
                           float dy, float dz, bool single) {
    nifti_1_header h;
    // Fields not set below are expected to be zero in the file, and the comparison covers all 348
    // bytes, so a stray value in any unused field shows up.
    std::memset(&h, 0, sizeof h);
    h.sizeof_hdr = 348;
    // Four dimensions are always declared, the fourth of size 1, even for a flat or one-row image.
    h.dim[0] = 4;
    h.dim[1] = static_cast<short>(nx);
    h.dim[2] = static_cast<short>(ny);
    h.dim[3] = static_cast<short>(nz);
    h.dim[4] = 1;
    h.datatype = datatype;
    h.bitpix = bitpix;
    h.pixdim[1] = dx;
    h.pixdim[2] = dy;
    h.pixdim[3] = dz;
    h.pixdim[4] = 1.0f;
    // In a single file the data follow the 348 header bytes and four more, hence 352; in a pair
    // they start at byte 0 of the data file.
    h.vox_offset = single ? 352.0f : 0.0f;
    h.scl_slope = 1.0f;
    // NIfTI-1 combines the unit codes for space and time in one byte: 2 for millimetres plus 8 for
    // seconds makes 10.
    h.xyzt_units = 10;
    // Four bytes are copied so that the terminating zero, which is part of the magic, goes along.
    std::memcpy(h.magic, single ? "n+1" : "ni1", 4);
    // The record must have exactly the size of the header on disk, otherwise its raw bytes could
    // not be compared with the file.
    static_assert(sizeof h == 348);
    return std::string(reinterpret_cast<const char*>(&h), sizeof h);
}

// Gives the values as they lie in memory, so comparing with it also states that the writer stores
// data in the machine's own byte order.
template <typename T>
std::string bytesOf(const std::vector<T>& v) {
    return std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
}

}  // namespace

TEST(NiftiWriter, SingleFileUint8HasHeaderPadAndData) {
    zt::ScratchDir dir;
    const std::vector<unsigned char> data = {0, 1, 2, 255};
    // Passing the same name for header and data asks for the single-file form.
    writeNiftiFile("label.nii", "label.nii", data.data(), "NIFTI_TYPE_UINT8", 2, 2, 1, 1, 1.0f,
                   1.0f, 1.0f);
    const std::string f = zt::readFile("label.nii");
    // 348 header bytes, 4 bytes of padding and 4 voxels of one byte make 356. The assertion stops
    // the test before the reads at fixed offsets could run past a shorter file.
    ASSERT_EQ(f.size(), 356u);
    EXPECT_EQ(f.substr(0, 348), expectedHeader(2, 8, 2, 2, 1, 1.0f, 1.0f, 1.0f, true));
    // The fields by their byte offsets.
    EXPECT_EQ(at<int32_t>(f, 0), 348);
    // The dimensions are 16-bit values from offset 40 on: the count at 40, then the sizes 2, 2, 1
    // and 1 at 42 to 48. These literal offsets do not depend on nifticlib's record, which
    // expectedHeader relies on.
    EXPECT_EQ(at<int16_t>(f, 40), 4);
    EXPECT_EQ(at<int16_t>(f, 42), 2);
    EXPECT_EQ(at<int16_t>(f, 44), 2);
    EXPECT_EQ(at<int16_t>(f, 46), 1);
    EXPECT_EQ(at<int16_t>(f, 48), 1);
    EXPECT_EQ(at<int16_t>(f, 70), 2);
    EXPECT_EQ(at<int16_t>(f, 72), 8);
    // The voxel sizes are floats, with the x size at 80 and the fourth at 92.
    EXPECT_EQ(at<float>(f, 80), 1.0f);
    EXPECT_EQ(at<float>(f, 92), 1.0f);
    EXPECT_EQ(at<float>(f, 108), 352.0f);
    EXPECT_EQ(at<float>(f, 112), 1.0f);
    EXPECT_EQ(f[123], 10);
    EXPECT_EQ(f.substr(344, 4), std::string("n+1\0", 4));
    EXPECT_EQ(f.substr(348, 4), std::string(4, '\0'));
    EXPECT_EQ(f.substr(352), bytesOf(data));
}

TEST(NiftiWriter, PairFloat32HasBareHeaderAndDataFile) {
    zt::ScratchDir dir;
    const std::vector<float> data = {0.0f, 60.0f, 100.0f};
    // The three voxel sizes differ, so exchanged axes would be noticed. The 7 is passed as nt, and
    // the header must still say 1.
    writeNiftiFile("prob.hdr", "prob.img", data.data(), "NIFTI_TYPE_FLOAT32", 3, 1, 1, 7, 2.0f,
                   2.5f, 3.0f);
    const std::string h = zt::readFile("prob.hdr");
    ASSERT_EQ(h.size(), 348u);
    EXPECT_EQ(h, expectedHeader(16, 32, 3, 1, 1, 2.0f, 2.5f, 3.0f, false));
    EXPECT_EQ(h.substr(344, 4), std::string("ni1\0", 4));
    EXPECT_EQ(at<float>(h, 108), 0.0f);
    EXPECT_EQ(at<int16_t>(h, 48), 1);  // nt is not used
    // Offset 84 is the y voxel size, one float after x at 80.
    EXPECT_EQ(at<float>(h, 84), 2.5f);
    EXPECT_EQ(zt::readFile("prob.img"), bytesOf(data));
}

TEST(NiftiWriter, Int16IsWrittenWithSixteenBitsPerVoxel) {
    zt::ScratchDir dir;
    // A negative value and the largest int16 would reveal a conversion through an unsigned or
    // narrower type. Six values of two bytes are the 12 bytes expected after the first 352.
    const std::vector<int16_t> data = {-3, 0, 300, 32767, 1, 2};
    writeNiftiFile("s.nii", "s.nii", data.data(), "NIFTI_TYPE_INT16", 1, 2, 3, 1, 1.0f, 1.0f,
                   1.0f);
    const std::string f = zt::readFile("s.nii");
    ASSERT_EQ(f.size(), 352u + 12u);
    EXPECT_EQ(f.substr(0, 348), expectedHeader(4, 16, 1, 2, 3, 1.0f, 1.0f, 1.0f, true));
    EXPECT_EQ(f.substr(352), bytesOf(data));
}

// Every form the writer produces reads back through nifticlib with its
// sizes, type, slope and values.
TEST(NiftiWriter, FilesReadBackThroughNifticlib) {
    zt::ScratchDir dir;
    const int nx = 4, ny = 3, nz = 2;
    std::vector<unsigned char> labels(nx * ny * nz);
    std::vector<float> probs(labels.size());
    for (size_t i = 0; i < labels.size(); ++i) {
        // Labels repeat 0 to 3 and probabilities rise from 0 to 92 in steps of 4 over the 24
        // voxels, so a shifted or reordered read would not match.
        labels[i] = static_cast<unsigned char>(i % 4);
        probs[i] = static_cast<float>(i) * 4.0f;
    }
    writeNiftiFile("l.hdr", "l.img", labels.data(), "NIFTI_TYPE_UINT8", nx, ny, nz, 1, 1, 1, 1);
    writeNiftiFile("l.nii", "l.nii", labels.data(), "NIFTI_TYPE_UINT8", nx, ny, nz, 1, 1, 1, 1);
    writeNiftiFile("p.hdr", "p.img", probs.data(), "NIFTI_TYPE_FLOAT32", nx, ny, nz, 1, 1, 1, 1);
    writeNiftiFile("p.nii", "p.nii", probs.data(), "NIFTI_TYPE_FLOAT32", nx, ny, nz, 1, 1, 1, 1);

    struct Case {
        const char* name;
        int datatype;
        int niftiType;
    };
    // The label pair is opened once by its header and once by its data file; nifticlib must
    // recognise a pair either way and tell it from the single file by the type it reports.
    const Case cases[] = {
        {"l.hdr", DT_UINT8, NIFTI_FTYPE_NIFTI1_2}, {"l.img", DT_UINT8, NIFTI_FTYPE_NIFTI1_2},
        {"l.nii", DT_UINT8, NIFTI_FTYPE_NIFTI1_1}, {"p.hdr", DT_FLOAT32, NIFTI_FTYPE_NIFTI1_2},
        {"p.nii", DT_FLOAT32, NIFTI_FTYPE_NIFTI1_1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The second argument 1 makes nifticlib load the voxel data too, which the loop below
        // needs.
        nifti_image* im = nifti_image_read(c.name, 1);
        ASSERT_NE(im, nullptr);
        EXPECT_EQ(im->nx, nx);
        EXPECT_EQ(im->ny, ny);
        EXPECT_EQ(im->nz, nz);
        EXPECT_EQ(im->nt, 1);
        EXPECT_EQ(im->datatype, c.datatype);
        EXPECT_EQ(im->nifti_type, c.niftiType);
        EXPECT_EQ(im->scl_slope, 1.0f);
        // This is an assertion because the loop indexes im->data up to labels.size() and must not
        // run past a smaller image.
        ASSERT_EQ(im->nvox, labels.size());
        for (size_t i = 0; i < labels.size(); ++i) {
            if (c.datatype == DT_UINT8)
                EXPECT_EQ(static_cast<unsigned char*>(im->data)[i], labels[i]) << i;
            else
                EXPECT_EQ(static_cast<float*>(im->data)[i], probs[i]) << i;
        }
        // The image and its data were allocated by nifticlib and have to be released through its
        // own function.
        nifti_image_free(im);
    }
}

TEST(NiftiWriter, RefusalsEndWithStatusOneAndTheirMessage) {
    zt::ScratchDir dir;
    // Type names must match exactly: other NIfTI type names, a lower-case spelling and an empty
    // name all get this message.
    const std::string unknown = "Unknown data format\n";
    // Expected when either name is too short to hold a dot and a three-letter extension, as with
    // "x", "nii" or "img", even if the other name is fine.
    const std::string shortName =
        "\nError: write files must end with .hdr/.img or .nii/.nii extension\n";
    // Expected for names that are long enough but do not form an accepted combination. Capital
    // extensions, a mixture of the two forms and a pair in reversed order all count as wrong.
    const std::string badPair =
        "\nError: file(s) to be written must end with .hdr/.img or .nii/.nii extension\n";
    struct Case {
        const char* hdr;
        const char* img;
        const char* type;
        int nx;
        std::string err;
    };
    const Case cases[] = {
        {"a.nii", "a.nii", "NIFTI_TYPE_INT32", 2, unknown},
        {"a.nii", "a.nii", "UNKNOWN", 2, unknown},
        {"a.nii", "a.nii", "NIFTI_TYPE_FLOAT64", 2, unknown},
        {"a.nii", "a.nii", "nifti_type_uint8", 2, unknown},
        {"a.nii", "a.nii", "", 2, unknown},
        {"x", "x", "NIFTI_TYPE_UINT8", 2, shortName},
        {"nii", "a.nii", "NIFTI_TYPE_UINT8", 2, shortName},
        {"a.hdr", "img", "NIFTI_TYPE_UINT8", 2, shortName},
        {"a.hdr", "a.nii", "NIFTI_TYPE_UINT8", 2, badPair},
        {"a.HDR", "a.img", "NIFTI_TYPE_UINT8", 2, badPair},
        {"a.nii", "a.img", "NIFTI_TYPE_UINT8", 2, badPair},
        {"a.img", "a.hdr", "NIFTI_TYPE_UINT8", 2, badPair},
        {"a.NII", "a.NII", "NIFTI_TYPE_UINT8", 2, badPair},
        {"a.nii", "a.nii", "NIFTI_TYPE_UINT8", 0,
         "\nError: image size 0 x 1 x 1 cannot be stored in a NIfTI-1 header (each size must "
         "be 1 to 32767)\n"},
        {"a.nii", "a.nii", "NIFTI_TYPE_UINT8", 32768,
         "\nError: image size 32768 x 1 x 1 cannot be stored in a NIfTI-1 header (each size "
         "must be 1 to 32767)\n"},
        {"nodir/a.nii", "nodir/a.nii", "NIFTI_TYPE_UINT8", 2,
         "\nError opening header file nodir/a.nii for write\n"
         "zelta: cannot write nodir/a.nii: No such file or directory\n"},
        {"nodir/a.hdr", "a.img", "NIFTI_TYPE_UINT8", 2,
         "\nError opening header file nodir/a.hdr for write\n"
         "zelta: cannot write nodir/a.hdr: No such file or directory\n"},
        {"a.hdr", "nodir/a.img", "NIFTI_TYPE_UINT8", 2,
         "\nError opening data file nodir/a.img for write\n"
         "zelta: cannot write nodir/a.img: No such file or directory\n"},
    };
    // The buffer is longer than the largest nx used, 32768, so no case could make the writer read
    // beyond it even if a size were let through.
    const std::vector<unsigned char> data(40000, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.hdr) + " " + c.img + " " + c.type);
        // writeNiftiFile ends the process on a refusal, so it has to run in a child;
        // writeNiftiFileOrSay returns the text and can be called directly below.
        Ended e = runToEnd([&] {
            writeNiftiFile(c.hdr, c.img, data.data(), c.type, c.nx, 1, 1, 1, 1, 1, 1);
        });
        EXPECT_EQ(e.status, 1);
        EXPECT_EQ(e.err, c.err);
        EXPECT_EQ(e.out, "");
        // the variant that reports instead of ending: the same words
        EXPECT_EQ(writeNiftiFileOrSay(c.hdr, c.img, data.data(), c.type, c.nx, 1, 1, 1,
                                      geometry_with_voxel_sizes(1, 1, 1)),
                  c.err);
    }
    // ... and nothing to say for a file written, the writer's bytes
    EXPECT_EQ(writeNiftiFileOrSay("b.nii", "b.nii", data.data(), "NIFTI_TYPE_UINT8", 20, 2, 1, 1,
                                  geometry_with_voxel_sizes(1, 1, 1)),
              "");
    writeNiftiFile("c.nii", "c.nii", data.data(), "NIFTI_TYPE_UINT8", 20, 2, 1, 1, 1, 1, 1);
    // Both functions must produce identical files for the same 20 x 2 x 1 image, not merely the
    // same messages.
    EXPECT_EQ(zt::readFile("b.nii"), zt::readFile("c.nii"));
    // The type is checked first: a bad type with bad names gives the type message.
    Ended e = runToEnd([&] { writeNiftiFile("x", "y", data.data(), "BAD", 1, 1, 1, 1, 1, 1, 1); });
    EXPECT_EQ(e.err, unknown);
}

TEST(NiftiWriter, PartlyWrittenPairKeepsItsHeader) {
    zt::ScratchDir dir;
    const std::vector<unsigned char> data(4, 1);
    // The child works in the same directory, so what it left behind can be examined here after it
    // has ended.
    Ended e = runToEnd([&] {
        writeNiftiFile("a.hdr", "nodir/a.img", data.data(), "NIFTI_TYPE_UINT8", 2, 2, 1, 1, 1, 1, 1);
    });
    EXPECT_EQ(e.status, 1);
    // The header is complete although the program ended with status 1, so it is written before the
    // data file is opened and is not removed when that fails.
    EXPECT_EQ(zt::readFile("a.hdr").size(), 348u);
}

// A device that accepts no bytes: the loss shows when the buffered bytes are
// flushed, and is reported, not passed over as success.
TEST(NiftiWriter, LostWritesAreReported) {
    zt::ScratchDir dir;
    // The device exists on Linux but not on every platform, so without it the test is skipped
    // rather than failed.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    auto noSpace = [](const std::string& name) {
        return "zelta: cannot write " + name + ": No space left on device\n";
    };
    // The writer accepts nothing but names with the right extensions, so links lend the device
    // such names.
    ASSERT_EQ(symlink("/dev/full", "full.nii"), 0);
    ASSERT_EQ(symlink("/dev/full", "full.hdr"), 0);
    ASSERT_EQ(symlink("/dev/full", "full.img"), 0);
    // Eight bytes fit into a stdio buffer, so their loss appears at the flush, while the 100000
    // bytes of the large volume can already fail during the write itself. Both ways must end in
    // the same message.
    const std::vector<unsigned char> small(8, 1);
    const std::vector<float> large(25000, 1.0f);  // more than a stdio buffer
    struct Case {
        const char* hdr;
        const char* img;
        // An untyped pointer lets byte and float volumes share one table; the type name beside it
        // must agree with the data it points to.
        const void* data;
        const char* type;
        int nx;
        std::string err;
    };
    const Case cases[] = {
        {"full.nii", "full.nii", small.data(), "NIFTI_TYPE_UINT8", 8,
         "\nError writing data to full.nii\n" + noSpace("full.nii")},
        {"full.nii", "full.nii", large.data(), "NIFTI_TYPE_FLOAT32", 25000,
         "\nError writing data to full.nii\n" + noSpace("full.nii")},
        {"full.hdr", "a.img", small.data(), "NIFTI_TYPE_UINT8", 8,
         "\nError writing header file full.hdr\n" + noSpace("full.hdr")},
        {"a.hdr", "full.img", small.data(), "NIFTI_TYPE_UINT8", 8,
         "\nError writing data to full.img\n" + noSpace("full.img")},
        {"a.hdr", "full.img", large.data(), "NIFTI_TYPE_FLOAT32", 25000,
         "\nError writing data to full.img\n" + noSpace("full.img")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.hdr) + " " + c.img + " " + c.type);
        Ended e = runToEnd([&] {
            writeNiftiFile(c.hdr, c.img, c.data, c.type, c.nx, 1, 1, 1, 1, 1, 1);
        });
        // As with the other refusals, lost bytes must end the program with status 1, so that a
        // calling script can notice them.
        EXPECT_EQ(e.status, 1);
        EXPECT_EQ(e.err, c.err);
    }
}

TEST(NiftiWriter, RewritingTruncatesTheOldFile) {
    zt::ScratchDir dir;
    const std::vector<float> big(64, 2.0f);
    const std::vector<unsigned char> small = {7};
    // The first image takes 352 + 64 * 4 = 608 bytes and the second 352 + 1 = 353, so any
    // remainder of the old file would show in the size.
    writeNiftiFile("r.nii", "r.nii", big.data(), "NIFTI_TYPE_FLOAT32", 4, 4, 4, 1, 1, 1, 1);
    writeNiftiFile("r.nii", "r.nii", small.data(), "NIFTI_TYPE_UINT8", 1, 1, 1, 1, 1, 1, 1);
    const std::string f = zt::readFile("r.nii");
    ASSERT_EQ(f.size(), 353u);
    EXPECT_EQ(f[352], 7);
}

// Result volumes are mostly background. A volume of scattered values in a
// sea of zeros reads back byte for byte (also written over a full one),
// whether its data starts after the 352 bytes of a single file (blocks not
// aligned with the data) or at the start of a pair's data file, and
// whether it ends in a value or in zeros; on a regular file the zero
// blocks take no room, and through a pipe every byte still arrives.
TEST(NiftiWriter, MostlyZeroVolumesReadBackWhole) {
    zt::ScratchDir dir;
    const int nx = 64, ny = 64, nz = 16;  // 65536 voxels
    const size_t n = static_cast<size_t>(nx) * ny * nz;
    std::vector<unsigned char> labels(n, 0);
    // In the single file these voxels lie 352 bytes further on. With blocks of 4096 bytes, voxel 5
    // falls in block 0, voxels 20000 and 20001 in block 4 at bytes 20352 and 20353, and the last
    // voxel in block 16, so the file ends in a value.
    labels[5] = 1;
    labels[20000] = 2;
    labels[20001] = 3;
    labels[n - 1] = 1;
    std::vector<float> probs(n, 0.0f);
    // This float occupies bytes 16380 to 16383 of the data file, right at the end of block 3. The
    // next value starts at byte 160000, in block 39 of 64, and the volume then ends in zeros.
    probs[4095] = 0.5f;  // the last value of the first 16 KiB
    probs[40000] = 100.0f;
    const std::vector<unsigned char> none(n, 0);

    // Whether this file system leaves sought-over ranges unallocated.
    bool holes = false;
    {
        FILE* f = std::fopen("probe", "wb");
        ASSERT_NE(f, nullptr);
        // Seeking 1 MiB forward and writing one byte leaves a gap; if the file system stores gaps
        // as holes, the file takes up much less room than its length. Otherwise the checks on
        // occupied space are left out, while those on content still run.
        std::fseek(f, 1 << 20, SEEK_SET);
        std::fputc(1, f);
        std::fclose(f);
        struct stat st;
        holes = stat("probe", &st) == 0 && st.st_blocks * 512 < (1 << 20);
    }
    auto blocksOf = [](const char* name) {
        struct stat st;
        // st_blocks counts units of 512 bytes on Linux, whatever block size the file system uses.
        return stat(name, &st) == 0 ? static_cast<long long>(st.st_blocks) * 512 : -1;
    };

    // written over a volume of the same name without a zero in it
    const std::vector<unsigned char> full(n, 0xFF);
    writeNiftiFile("l.nii", "l.nii", full.data(), "NIFTI_TYPE_UINT8", nx, ny, nz, 1, 1, 1, 1);
    writeNiftiFile("l.nii", "l.nii", labels.data(), "NIFTI_TYPE_UINT8", nx, ny, nz, 1, 1, 1, 1);
    const std::string l = zt::readFile("l.nii");
    ASSERT_EQ(l.size(), 352 + n);
    EXPECT_EQ(l.substr(0, 348), expectedHeader(2, 8, nx, ny, nz, 1, 1, 1, true));
    EXPECT_EQ(l.substr(348, 4), std::string(4, '\0'));
    EXPECT_EQ(l.substr(352), bytesOf(labels));
    if (holes) {
        EXPECT_LT(blocksOf("l.nii"), 5 * 4096);  // 3 of its 17 blocks hold data
    }

    writeNiftiFile("p.hdr", "p.img", probs.data(), "NIFTI_TYPE_FLOAT32", nx, ny, nz, 1, 1, 1, 1);
    EXPECT_EQ(zt::readFile("p.hdr"), expectedHeader(16, 32, nx, ny, nz, 1, 1, 1, false));
    EXPECT_EQ(zt::readFile("p.img"), bytesOf(probs));
    if (holes) {
        EXPECT_LT(blocksOf("p.img"), 4 * 4096);  // 3 of its 64 blocks hold data
    }

    writeNiftiFile("z.nii", "z.nii", none.data(), "NIFTI_TYPE_UINT8", nx, ny, nz, 1, 1, 1, 1);
    const std::string z = zt::readFile("z.nii");
    // A file whose end was merely sought over would stay too short, so the full length has to be
    // established even when the last data are all zeros.
    ASSERT_EQ(z.size(), 352 + n);
    EXPECT_EQ(z.substr(352), bytesOf(none));
    if (holes) {
        EXPECT_LT(blocksOf("z.nii"), 3 * 4096);  // only the first and the last
    }

    // A pipe cannot seek, so here the writer has to send the zeros as real bytes.
    ASSERT_EQ(mkfifo("pipe.nii", 0600), 0);
    // Opening a pipe for writing waits until someone opens it for reading, so writer and reader
    // must be separate processes.
    const pid_t writer = fork();
    if (writer == 0) {
        writeNiftiFile("pipe.nii", "pipe.nii", labels.data(), "NIFTI_TYPE_UINT8", nx, ny, nz, 1,
                       1, 1, 1);
        // Reached when the writer returned; _exit skips the rest of the test program in the child.
        // A refusal would have ended the child with status 1 before this.
        _exit(0);
    }
    // The pipe is read to its end before the child is waited for. In the other order the child
    // would block for want of a reader and waitpid would never return.
    const std::string piped = zt::readFile("pipe.nii");
    int st = 0;
    waitpid(writer, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    // The bytes from the pipe must equal the regular file written from the same labels, header
    // included.
    EXPECT_EQ(piped, l);
}
