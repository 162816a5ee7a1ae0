// Reading an image's voxel data in one pass: every byte order and file kind
// gives the same states, a compressed stream of any shape is read no
// further than its header announces, and a damaged one is refused.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "nifti_header_bytes.h"
#include "niftiStates.h"
#include "test_util.h"

namespace {

using zt::put;

// A 3-D NIfTI-1 header.
std::string header(int x, int y, int z, int datatype, int bitpix, bool bigEndian,
                   float voxOffset, const char* magic) {
    // The values are matched to the members of NiftiHeader by position, so a change in their order
    // there has to be followed here.
    return zt::headerBytes(zt::NiftiHeader{{x, y, z}, -1, datatype, bitpix, voxOffset, magic, bigEndian});
}

std::string gzipped(const std::string& bytes) {
    // A single deflate call must finish the stream, so the buffer needs room for the worst case.
    // The 64 extra bytes leave space for the gzip wrapper.
    std::vector<unsigned char> out(compressBound(bytes.size()) + 64);
    z_stream s{};
    // Window bits of 31 mean the largest window (15) plus 16, which asks zlib for a gzip wrapper.
    EXPECT_EQ(deflateInit2(&s, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    s.avail_in = static_cast<uInt>(bytes.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    // The length is taken from total_out while the stream is still open, before deflateEnd
    // releases its state.
    std::string r(reinterpret_cast<char*>(out.data()), s.total_out);
    deflateEnd(&s);
    return r;
}

// How many bytes zlib's inflate gets out of a (possibly cut) gzip stream.
long inflatedLength(const std::string& gz) {
    z_stream s{};
    EXPECT_EQ(inflateInit2(&s, 31), Z_OK);
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
    s.avail_in = static_cast<uInt>(gz.size());
    std::vector<unsigned char> out(1 << 16);
    long total = 0;
    int ret = Z_OK;
    // Goes on while the output block was filled or input is left. For a cut stream the input runs
    // out with Z_OK and a partly filled block, which ends the loop; a finished or damaged stream
    // ends it through ret.
    do {
        s.next_out = out.data();
        s.avail_out = static_cast<uInt>(out.size());
        ret = inflate(&s, Z_NO_FLUSH);
        // Counted before the status is looked at, so bytes delivered by the last call are included
        // even when it reports the end or an error.
        total += static_cast<long>(out.size() - s.avail_out);
    } while (ret == Z_OK && (s.avail_out == 0 || s.avail_in > 0));
    inflateEnd(&s);
    return total;
}

// Lays the values out as an image of type T would, in the byte order asked for. Each value must
// fit T, since converting a double that is out of range is undefined; the 8-bit list below
// therefore has no 300 or -2.
template <typename T>
std::string stored(const std::vector<double>& values, bool bigEndian) {
    std::string b(values.size() * sizeof(T), '\0');
    for (size_t i = 0; i < values.size(); ++i)
        put<T>(b, i * sizeof(T), static_cast<T>(values[i]), bigEndian);
    return b;
}

// Eight voxels, the shape shared by all the small images here and the count that readEight passes.
const int kLattice[3] = {4, 2, 1};

// Fills the buffer with a marker first, so that states left by an earlier read can't pass for the
// result of this one. A null above means that no threshold is applied.
NiftiStatesResult readEight(const std::string& path, unsigned char* out,
                            const double* above = nullptr) {
    std::memset(out, 0xEE, 8);
    return nifti_read_states(path, out, 8, kLattice, above);
}

// The length is given explicitly because states may be 0, which would end a C string early.
std::string text(const unsigned char* out) { return std::string(reinterpret_cast<const char*>(out), 8); }

// Five datatypes, two byte orders and five paths, each read with and without a threshold, make 100
// reads that must agree with states worked out from the values alone.
TEST(NiftiData, EveryDatatypeByteOrderAndFileKindGivesTheSameStates) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Type {
        int code, bitpix;
        std::vector<double> values;
        bool isFloat;
    };
    const Type types[] = {
        {2, 8, {0, 1, 200, 255, 7, 0, 1, 1}, false},
        {4, 16, {0, 1, 300, -2, 255, 7, 256, -1}, false},
        {8, 32, {0, 1, 70000, -2, 255, 7, 256, -1}, false},
        {16, 32, {0.5, 1.75, -0.5, nan, inf, 255.5, 256, -1.5}, true},
        {64, 64, {0.5, 1.75, -0.5, nan, -inf, 255.5, 256, -1.5}, true},
    };
    for (const Type& t : types) {
        // expected, by hand: the low byte of the truncated value; NaN and
        // infinities read as 0; binarized above -1: every value > -1
        std::string expected, binarized;
        bool beyond = false, fraction = false;
        for (double v : t.values) {
            // Non-finite values are replaced before the conversion to long, which would be
            // undefined for them.
            const double finite = std::isfinite(v) ? v : 0.0;
            const long truncated = static_cast<long>(std::trunc(finite));
            // % keeps the sign in C++, so 256 is added and the remainder taken again: -2 becomes
            // 254, 300 becomes 44 and 70000 becomes 112.
            expected += static_cast<char>(((truncated % 256) + 256) % 256);
            binarized += static_cast<char>(finite > -1 ? 1 : 0);
            // The range is judged after truncation: 255.5 becomes 255 and -0.5 becomes 0, both
            // within a byte, while -1.5 becomes -1 and is beyond it.
            beyond |= truncated < 0 || truncated > 255;
            fraction |= std::trunc(finite) != finite;
        }
        for (bool big : {false, true}) {
            std::string data;
            switch (t.code) {
                case 2: data = stored<uint8_t>(t.values, big); break;
                case 4: data = stored<int16_t>(t.values, big); break;
                case 8: data = stored<int32_t>(t.values, big); break;
                case 16: data = stored<float>(t.values, big); break;
                case 64: data = stored<double>(t.values, big); break;
            }
            zt::ScratchDir dir;
            // The single file has the 348-byte header, four extension bytes and then the data,
            // hence the offset 352. In the pair the data file holds nothing but voxels, so its
            // offset is 0.
            const std::string one = header(4, 2, 1, t.code, t.bitpix, big, 352, "n+1") +
                                    std::string(4, '\0') + data;
            const std::string pair = header(4, 2, 1, t.code, t.bitpix, big, 0, "ni1");
            zt::writeFile("a.nii", one);
            zt::writeFile("b.nii.gz", gzipped(one));
            zt::writeFile("c.hdr", pair);
            zt::writeFile("c.img", data);
            zt::writeFile("d.hdr", pair);
            zt::writeFile("d.img.gz", gzipped(data));
            // The pair is opened once through its header and once through its image. d.hdr has
            // only a compressed image beside it, which must be found as well.
            for (const char* path : {"a.nii", "b.nii.gz", "c.hdr", "c.img", "d.hdr"}) {
                const std::string what =
                    std::string(path) + " datatype " + std::to_string(t.code) + (big ? " big" : "");
                unsigned char out[8];
                NiftiStatesResult r = readEight(path, out);
                ASSERT_EQ(r.status, NiftiStatesStatus::Ok) << what << ": " << r.detail;
                EXPECT_EQ(text(out), expected) << what;
                EXPECT_EQ(r.beyondByte, beyond) << what;
                EXPECT_EQ(r.nonInteger, fraction && t.isFloat) << what;
                // With a threshold of -1 a stored 0 turns into 1, and so does NaN, which is read
                // as 0. The states thus differ from a plain read and from a cut at 0.
                const double above = -1;
                r = readEight(path, out, &above);
                ASSERT_EQ(r.status, NiftiStatesStatus::Ok) << what;
                EXPECT_EQ(text(out), binarized) << what;
            }
        }
    }
}

// A .nii whose data offset lies within the header: the values are read
// from the header's end (348) on, the data counted from after the
// extension flag (352).
TEST(NiftiData, AnOffsetWithinTheHeaderReadsFromTheHeadersEnd) {
    // These bytes are not all zero, so a read that starts at 348 or 350 gives other states than
    // one that starts at 352. The explicit length keeps the embedded zero byte.
    const std::string flag("\x01\x00\x01\x01", 4);
    const std::string data("\x00\x01\x01\x00\x01\x00\x00\x01", 8);
    for (float offset : {0.0f, 100.0f, 348.0f, 350.0f, 352.0f}) {
        for (bool gz : {false, true}) {
            zt::ScratchDir dir;
            const std::string bytes = header(4, 2, 1, 2, 8, false, offset, "n+1") + flag + data;
            const std::string name = gz ? "in.nii.gz" : "in.nii";
            zt::writeFile(name, gz ? gzipped(bytes) : bytes);
            unsigned char out[8];
            NiftiStatesResult r = readEight(name, out);
            ASSERT_EQ(r.status, NiftiStatesStatus::Ok) << name << " offset " << offset;
            // Offsets 0 and 100 are raised to 348, so the eight states are the four flag bytes and
            // the first four data bytes. An offset of 350 is taken as it is, and only 352 gives
            // the data alone.
            const size_t from = static_cast<size_t>(std::max(offset, 348.0f));
            EXPECT_EQ(text(out), bytes.substr(from, 8)) << name << " offset " << offset;
        }
    }
}

// Shapes that still deliver the complete volume must load alike; streams that end early or are
// corrupt must be refused, each with its own status.
TEST(NiftiData, CompressedStreamsOfEveryShape) {
    const std::string data("\x00\x01\x01\x00\x01\x00\x00\x01", 8);
    const std::string body = header(4, 2, 1, 2, 8, false, 352, "n+1") + std::string(4, '\0') + data;
    std::string lyingLength = gzipped(body + std::string(1 << 20, '\0'));
    // The last four bytes of a gzip member give the uncompressed length, low byte first. Here they
    // claim the 360 bytes of body although more than a mebibyte follows, so the length field can't
    // be used to judge the stream.
    put<uint32_t>(lyingLength, lyingLength.size() - 4, static_cast<uint32_t>(body.size()), false);

    struct Case {
        const char* what;
        std::string file;
    };
    // The two-member file is split at byte 200, inside the header, so even reading the header has
    // to cross from one member to the next.
    const Case loads[] = {
        {"one member", gzipped(body)},
        {"more data in the stream than the volume", gzipped(body + std::string(200000, '\x07'))},
        {"a length field that lies", lyingLength},
        {"two members", gzipped(body.substr(0, 200)) + gzipped(body.substr(200))},
        {"bytes after the member", gzipped(body) + "not gzip"},
        {"no compression under the name", body},
    };
    for (const Case& c : loads) {
        zt::ScratchDir dir;
        zt::writeFile("in.nii.gz", c.file);
        unsigned char out[8];
        NiftiStatesResult r = readEight("in.nii.gz", out);
        ASSERT_EQ(r.status, NiftiStatesStatus::Ok) << c.what << ": " << r.detail;
        EXPECT_EQ(text(out), data) << c.what;
    }

    // a larger image, so that the damage lies beyond the header's block
    std::mt19937 gen(5);
    // Random zeros and ones compress to no less than about an eighth, so the file stays thousands
    // of bytes long and its middle lies well within the voxel data.
    std::string noise(60000, '\0');
    for (char& v : noise) v = static_cast<char>(gen() % 2);
    const std::string large = header(100, 60, 10, 2, 8, false, 352, "n+1") + std::string(4, '\0') + noise;
    const std::string gz = gzipped(large);
    // Cutting the compressed file takes away the end of the stream, which counts as too little
    // data and not as a failed read.
    const std::string cut = gz.substr(0, gz.size() * 2 / 3);
    std::string damaged = gz;
    // Exclusive or with a nonzero value changes each of the 40 bytes, whatever they held.
    for (size_t i = gz.size() / 2; i < gz.size() / 2 + 40; ++i) damaged[i] ^= 0x5a;
    std::string badCheck = gz;
    badCheck[badCheck.size() - 6] ^= 0x5a;  // in the CRC-32 of the member
    const int lattice[3] = {100, 60, 10};
    unsigned char out[60000];
    {
        zt::ScratchDir dir;
        zt::writeFile("cut.nii.gz", cut);
        NiftiStatesResult r = nifti_read_states("cut.nii.gz", out, 60000, lattice);
        EXPECT_EQ(r.status, NiftiStatesStatus::DataTooShort);
        // The count reported is what can still be inflated, less the 352 bytes in front of the
        // voxels.
        EXPECT_EQ(r.detail, "holds " + std::to_string(inflatedLength(cut) - 352) +
                                " bytes of voxel data in cut.nii.gz, its header announces 60000");
        // A null buffer checks the file without storing states, and it must reach the same verdict
        // with the same words.
        EXPECT_EQ(nifti_read_states("cut.nii.gz", nullptr, 60000, lattice).detail, r.detail);
    }
    {
        zt::ScratchDir dir;
        // The three bytes are dropped before compression, so the gzip stream itself is intact and
        // only the volume is short: 5 of 8 bytes.
        zt::writeFile("short.nii.gz", gzipped(body.substr(0, body.size() - 3)));
        NiftiStatesResult r = readEight("short.nii.gz", out);
        EXPECT_EQ(r.status, NiftiStatesStatus::DataTooShort);
        EXPECT_EQ(r.detail, "holds 5 bytes of voxel data in short.nii.gz, its header announces 8");
    }
    // damage is refused, by the check alone too, and through the loader
    for (const auto& [name, bytes] : {std::pair<std::string, std::string>{"damaged.nii.gz", damaged},
                                      {"check.nii.gz", badCheck}}) {
        zt::ScratchDir dir;
        zt::writeFile(name, bytes);
        const int* l = lattice;
        const long count = 60000;
        EXPECT_EQ(nifti_read_states(name, out, count, l).status, NiftiStatesStatus::ReadFailed) << name;
        // Checking without a buffer must also read far enough to notice the damage. In
        // check.nii.gz all the voxels inflate correctly, and only the checksum at the end gives it
        // away.
        EXPECT_EQ(nifti_read_states(name, nullptr, count, l).status, NiftiStatesStatus::ReadFailed)
            << name;
        // The node count is one more than the voxel count, for the fv. The list names the file by
        // relative path, so the program has to run in this scratch directory.
        zt::writeFile("zelta.prj.filelist", "subjects 1 nodes " + std::to_string(count + 1) +
                                                " lattice " + std::to_string(l[0]) + " " +
                                                std::to_string(l[1]) + " " + std::to_string(l[2]) +
                                                " id file fv 4 " + name + " 1\n");
        // The subject line is printed although the read fails; the failure then goes to standard
        // error and gives status 1.
        zt::RunResult run = zt::runProgram("cli/zelta", {"study"});
        EXPECT_EQ(run.status, 1) << name;
        EXPECT_EQ(run.out, "subject 4, file=" + name + ", fv=1\n") << name;
        EXPECT_EQ(run.err, "** failed to read image from '" + name + "'\n") << name;
    }
}

// A small file whose stream goes on for a gibibyte past the volume, listed
// twelve times: the load holds the matrix and an image per worker, not the
// stream.
TEST(NiftiData, AStreamLongerThanTheVolumeIsReadOnlyAsFarAsTheVolume) {
    zt::ScratchDir dir;
    const int X = 91, Y = 109, Z = 91;
    const long voxels = static_cast<long>(X) * Y * Z;
    std::string volume(static_cast<size_t>(voxels), '\0');
    for (long v = 0; v < voxels; v += 7) volume[static_cast<size_t>(v)] = 1;
    std::string file = gzipped(header(X, Y, Z, 2, 8, false, 352, "n+1") + std::string(4, '\0') + volume);
    // One compressed mebibyte of zeros is built once and appended 1024 times. Members placed one
    // after another inflate as a single stream, so this makes a gibibyte at little cost.
    const std::string mebibyte = gzipped(std::string(1 << 20, '\0'));
    for (int m = 0; m < 1024; ++m) file += mebibyte;  // members of zeros
    zt::writeFile("long.nii.gz", file);
    // The file itself must stay below 2 MiB, so that high memory use could only come from
    // inflating it.
    ASSERT_LT(file.size(), 2u << 20);
    std::string list = "subjects 12 nodes " + std::to_string(voxels + 1) + " lattice 91 109 91 id file fv\n";
    for (int k = 0; k < 12; ++k) list += std::to_string(k) + " long.nii.gz " + std::to_string(k % 2) + "\n";
    zt::writeFile("zelta.prj.filelist", list);

    // The environment variable, when set, takes precedence over the directory compiled in.
    const std::string zelta = std::string(std::getenv("ZELTA_BIN_DIR") ? std::getenv("ZELTA_BIN_DIR")
                                                                       : ZELTA_BIN_DIR) +
                              "/cli/zelta";
    // Forks by hand because wait4 then reports the resource use of this one child, apart from any
    // other child the test program has had.
    pid_t pid = fork();
    if (pid == 0) {
        // The child leaves through _exit, which skips exit handlers and does not flush buffers
        // copied from the parent. Status 126 means the redirection failed and 127 that the program
        // could not be started.
        if (!std::freopen("/dev/null", "w", stdout)) _exit(126);
        // execl takes a variable argument list, so the closing null must be cast to a pointer type
        // to be passed correctly.
        execl(zelta.c_str(), zelta.c_str(), "--threads", "2", "study", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    // ru_maxrss is counted in kilobytes on Linux, so the limit below is 300 MiB, well under the
    // gibibyte that reading the whole stream into memory would take.
    struct rusage usage {};
    ASSERT_EQ(wait4(pid, &status, 0, &usage), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // the matrix is 12 MB, a volume 0.9 MB; the stream 1 GiB
    EXPECT_LT(usage.ru_maxrss, 300L * 1024) << "peak resident KB";
}

}  // namespace
