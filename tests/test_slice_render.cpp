// Slice drawing shared by the image viewer and `zelta view`: reading an
// image into floats through the checked reader, the grey mapping, the orientation of the three slices,
// the side-by-side picture, the PNG writer, and the command itself.
#include <gtest/gtest.h>
#include <nifti1_io.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "pngWriter.h"
#include "sliceRender.h"
#include "test_util.h"

namespace {

// ---- a small PNG reader for checking what the writer produced ----------

struct PngChunk {
    std::string type;
    std::string data;
    // Outcome of comparing the stored CRC with a recomputed one. It is kept per chunk, so
    // splitChunks can finish and decodePng can name the chunk that failed.
    bool crcOk;
};

// Reads four bytes, most significant first: 00 00 01 2C gives 300. Each byte goes through unsigned
// char because plain char may be signed, and a byte above 127 would then sign-extend and overwrite
// the higher bits. The caller must make sure that at + 4 bytes exist.
std::uint32_t bigEndian32(const std::string& s, size_t at) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3]));
}

// Splits the file after the 8-byte signature into chunks; false when a
// chunk runs past the end.
bool splitChunks(const std::string& png, std::vector<PngChunk>& chunks) {
    // Skips the signature without looking at it; decodePng has already checked these eight bytes.
    size_t at = 8;
    while (at < png.size()) {
        // A chunk takes 12 bytes besides its data: 4 for the length, 4 for the type and 4 for the
        // CRC. Testing for them first keeps the read of the length inside the string.
        if (at + 12 > png.size()) return false;
        std::uint32_t length = bigEndian32(png, at);
        // The length comes from the file, so it has to be checked before it is used to cut out
        // data and to find the CRC.
        if (at + 12 + length > png.size()) return false;
        PngChunk c;
        c.type = png.substr(at + 4, 4);
        c.data = png.substr(at + 8, length);
        uLong crc = crc32(0L, Z_NULL, 0);
        // A PNG chunk's CRC covers the type and the data but not the length field, hence the start
        // at offset 4 and the count of length + 4 bytes.
        crc = crc32(crc, reinterpret_cast<const Bytef*>(png.data() + at + 4), length + 4);
        c.crcOk = crc == bigEndian32(png, at + 8 + length);
        chunks.push_back(c);
        at += 12 + length;
    }
    return true;
}

struct DecodedPng {
    // No PNG has the colour type -1, so a decode that stopped early cannot be taken for a grey
    // picture, whose type is 0.
    int width = 0, height = 0, bitDepth = 0, colourType = -1;
    std::string rows;  // the filtered rows: filter byte then the row's pixels
};

// Checks the file's structure (signature, IHDR first, one IDAT, IEND last,
// every CRC) and inflates the image data.
void decodePng(const std::string& png, DecodedPng& out) {
    // The ASSERT macros return from the enclosing function and need it to be void, which is why
    // the result travels through a parameter. They do not stop the caller, so callers wrap the
    // call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_GE(png.size(), 8u);
    ASSERT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    std::vector<PngChunk> chunks;
    ASSERT_TRUE(splitChunks(png, chunks));
    // PNG allows the image data to be spread over several IDAT chunks. Insisting on three chunks
    // means that chunks[1] alone holds the whole compressed stream inflated below.
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].type, "IHDR");
    EXPECT_EQ(chunks[1].type, "IDAT");
    EXPECT_EQ(chunks[2].type, "IEND");
    for (const PngChunk& c : chunks) EXPECT_TRUE(c.crcOk) << c.type;
    const std::string& ihdr = chunks[0].data;
    ASSERT_EQ(ihdr.size(), 13u);
    EXPECT_EQ(chunks[2].data.size(), 0u);
    out.width = static_cast<int>(bigEndian32(ihdr, 0));
    out.height = static_cast<int>(bigEndian32(ihdr, 4));
    out.bitDepth = static_cast<unsigned char>(ihdr[8]);
    out.colourType = static_cast<unsigned char>(ihdr[9]);
    EXPECT_EQ(ihdr[10], 0) << "compression method";
    EXPECT_EQ(ihdr[11], 0) << "filter method";
    EXPECT_EQ(ihdr[12], 0) << "interlace method";
    // Colour type 2 is RGB with three samples per pixel; any other type is counted as one sample.
    const int channels = out.colourType == 2 ? 3 : 1;
    // Every row carries one filter byte before its pixels. With 8-bit samples, a 3 x 2 RGB picture
    // needs 2 * (3 * 3 + 1) = 20 bytes.
    uLongf size = static_cast<uLongf>(out.height) * (out.width * channels + 1);
    std::string rows(size + 16, '\0');  // room to notice a longer stream
    // uncompress reads this as the room available and overwrites it with the length produced. A
    // stream up to 16 bytes too long therefore inflates and fails the size comparison, while a
    // longer one already fails the Z_OK check.
    uLongf got = rows.size();
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(rows.data()), &got,
                         reinterpret_cast<const Bytef*>(chunks[1].data.data()),
                         static_cast<uLong>(chunks[1].data.size())),
              Z_OK);
    ASSERT_EQ(got, size);
    // Drops the spare bytes, so that tests can compare rows with an exact string.
    rows.resize(got);
    out.rows = rows;
}

// Pixel (col, row) of a decoded RGB picture, checking the row's filter byte.
std::vector<int> rgbAt(const DecodedPng& png, int col, int row) {
    // The row stride is the pixel bytes plus the filter byte. In a 15 pixel wide picture it is 46,
    // so pixel (6, 1) starts at 46 + 1 + 18 = 65. The picture must be RGB and the position inside
    // it; neither is checked here.
    size_t rowStart = static_cast<size_t>(row) * (png.width * 3 + 1);
    // Filter type 0 stores the samples as they are. Under any other type the bytes would be
    // differences from neighbouring pixels, and the values returned below would mean nothing.
    EXPECT_EQ(png.rows[rowStart], 0) << "filter type of row " << row;
    size_t at = rowStart + 1 + static_cast<size_t>(col) * 3;
    return {static_cast<unsigned char>(png.rows[at]), static_cast<unsigned char>(png.rows[at + 1]),
            static_cast<unsigned char>(png.rows[at + 2])};
}

// Colour expected wherever the side-by-side picture shows no voxel: in the gaps between the planes
// and below a plane that is shorter than the tallest one.
const std::vector<int> kPlaceholder = {189, 149, 39};

// ---- test volumes -------------------------------------------------------

// A 2 x 3 x 4 volume whose voxel (i, j, k) holds i + 2j + 6k, with extremes
// 0 and 255 so that every grey level equals the voxel value.
SliceVolume numberedVolume() {
    SliceVolume v;
    v.nx = 2;
    v.ny = 3;
    v.nz = 4;
    // i runs fastest, so voxel (i, j, k) lands at index i + 2 * (j + 3 * k). That equals its
    // value, which makes values[n] == n for n from 0 to 23.
    for (int k = 0; k < 4; ++k)
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 2; ++i) v.values.push_back(static_cast<float>(i + 2 * j + 6 * k));
    v.minValue = 0.0f;
    v.maxValue = 255.0f;
    return v;
}

// Grey level by the mapping's closed formula, independently of the code.
int expectedGrey(double v, double lo, double hi) {
    // A constant image has no range to divide by and is expected to be black.
    if (hi <= lo) return 0;
    // std::round takes halves away from zero: 150 in 0..300 gives 127.5 and so 128, and 0.25 in
    // 0..1 gives 63.75 and so 64.
    double g = std::round((v - lo) * 255.0 / (hi - lo));
    return static_cast<int>(std::min(255.0, std::max(0.0, g)));
}

// A 456-byte .nii whose header claims 3000 x 3000 x 300 uint8 voxels:
// 348 header bytes, 4 extension bytes and 104 bytes of data.
void writeHugeHeader(const std::string& name) {
    // dims[0] is the number of dimensions and the sizes follow. A tiny valid image is written
    // first, so the rest of the header is well formed and only the sizes patched below are out of
    // proportion.
    int dims[8] = {3, 2, 2, 2, 1, 1, 1, 1};
    nifti_image* im = nifti_make_new_nim(dims, DT_UINT8, 1);
    ASSERT_NE(im, nullptr);
    ASSERT_EQ(nifti_set_filenames(im, name.c_str(), 0, 1), 0);
    nifti_image_write(im);
    nifti_image_free(im);
    std::string bytes = zt::readFile(name);
    const std::int16_t dim[4] = {3, 3000, 3000, 300};
    // The dim array starts at byte 40 of a NIfTI-1 header, as 16-bit integers with the dimension
    // count first. The four values copied here replace the count and the three sizes.
    std::memcpy(&bytes[40], dim, sizeof dim);
    // Cuts off the eight real voxels. The 104 bytes appended next make 352 + 104 = 456, against
    // the 3000 * 3000 * 300 = 2700000000 bytes that the header announces.
    bytes.resize(348 + 4);
    bytes += std::string(104, '\1');
    zt::writeFile(name, bytes);
    ASSERT_EQ(bytes.size(), 456u);
}

}  // namespace

// ---- grey mapping -------------------------------------------------------

TEST(GreyLevel, MapsTheImageRangeOntoZeroTo255Rounded) {
    // The non-finite numbers are used only as voxel values, not as range ends. The infinities are
    // expected at the two ends of the scale and NaN at black.
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float v, lo, hi;
        int grey;
    } cases[] = {
        {0, 0, 1, 0},        {1, 0, 1, 255},       // two-valued label map
        {0, 0, 300, 0},      {300, 0, 300, 255},   {150, 0, 300, 128},  // 127.5 rounds up
        {100, 0, 300, 85},   {1, 0, 300, 1},       // 0.85
        {50, 0, 100, 128},   {100, 0, 100, 255},   {20, 0, 100, 51},
        {-10, -10, 10, 0},   {0, -10, 10, 128},    {10, -10, 10, 255},  // negative minimum
        {2, 1, 3, 128},      {3, 1, 3, 255},       {1, 1, 3, 0},        // minimum subtracted
        {5, 5, 5, 0},        {0, 0, 0, 0},         // constant image: black
        {400, 0, 300, 255},  {-5, 0, 300, 0},      // outside the extremes: clamped
        {inf, 0, 1, 255},    {-inf, 0, 1, 0},      {nan, 0, 1, 0},
        {0.5f, 0, 1, 128},   {0.25f, 0, 1, 64},    // 63.75
    };
    for (const Case& c : cases)
        EXPECT_EQ(grey_level(c.v, c.lo, c.hi), c.grey) << c.v << " in " << c.lo << ".." << c.hi;
}

TEST(GreyLevel, AgreesWithTheClosedFormulaOverARange) {
    // One grey step is about 1.2 units here, 307 units over 255 levels, so consecutive values meet
    // many different roundings. The values from 301 to 307 lie above the range and check the clamp
    // at 255.
    for (int v = -7; v <= 307; ++v)
        EXPECT_EQ(grey_level(static_cast<float>(v), -7.0f, 300.0f), expectedGrey(v, -7, 300)) << v;
}

// ---- loading ------------------------------------------------------------

TEST(ReadSliceVolume, ReadsEveryAcceptedDatatypeAsFloats) {
    zt::ScratchDir dir;
    // The minimum -4 and the maximum 120 stand in the middle, so extremes taken from the first or
    // the last voxel would be wrong. The unsigned cases use 250 and 60000 in place of -4, values
    // that would turn negative if read as signed. The fractions 0.5 and -4.25 are exact in binary,
    // which allows comparison for equality.
    const std::vector<double> values = {0, 1, 2, 100, 7, 3, -4, 120, 5, 6, 11, 9};
    struct Case {
        int datatype;
        std::vector<double> stored;
    } cases[] = {
        {DT_UINT8, {0, 1, 2, 100, 7, 3, 250, 120, 5, 6, 11, 9}},
        {DT_INT16, values},
        {DT_INT32, values},
        {DT_UINT16, {0, 1, 2, 100, 7, 3, 60000, 120, 5, 6, 11, 9}},
        {DT_FLOAT32, {0.5, 1, 2, 100, 7, 3, -4.25, 120, 5, 6, 11, 9}},
        {DT_FLOAT64, {0.5, 1, 2, 100, 7, 3, -4.25, 120, 5, 6, 11, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.datatype);
        const std::string name = "t" + std::to_string(c.datatype) + ".nii";
        zt::writeImage(name, 3, 2, 2, c.datatype, c.stored);
        SliceVolume v;
        std::string error;
        ASSERT_TRUE(read_slice_volume(name, v, error)) << error;
        EXPECT_EQ(v.nx, 3);
        EXPECT_EQ(v.ny, 2);
        EXPECT_EQ(v.nz, 2);
        ASSERT_EQ(v.values.size(), 12u);
        // Starts from the first stored value rather than from 0, so the expected minimum is one
        // the image really holds.
        double lo = c.stored[0], hi = c.stored[0];
        for (size_t n = 0; n < 12; ++n) {
            EXPECT_EQ(v.values[n], static_cast<float>(c.stored[n])) << n;
            lo = std::min(lo, c.stored[n]);
            hi = std::max(hi, c.stored[n]);
        }
        EXPECT_EQ(v.minValue, static_cast<float>(lo));  // the true minimum, negative kept
        EXPECT_EQ(v.maxValue, static_cast<float>(hi));
        // Checks the indexing of at() with x fastest: 2 + 3 * (1 + 2 * 1) = 11, the last of the 12
        // voxels.
        EXPECT_EQ(v.at(2, 1, 1), static_cast<float>(c.stored[2 + 3 * (1 + 2 * 1)]));
    }
}

TEST(ReadSliceVolume, ReadsAHeaderImagePairByEitherName) {
    zt::ScratchDir dir;
    zt::writeImage("pair.hdr", 2, 2, 1, DT_UINT8, {1, 2, 3, 4});
    ASSERT_TRUE(zt::fileExists("pair.img"));
    // Whichever half of the pair is named, the reader has to find the other one as well, since the
    // sizes are in the header file and the voxels in the image file.
    for (const char* name : {"pair.hdr", "pair.img"}) {
        SliceVolume v;
        std::string error;
        ASSERT_TRUE(read_slice_volume(name, v, error)) << name << ": " << error;
        EXPECT_EQ(v.values, (std::vector<float>{1, 2, 3, 4}));
        EXPECT_EQ(v.nz, 1);
    }
}

// A 2-D image is one slice thick; of a 4-D image the first volume is shown.
TEST(ReadSliceVolume, TakesTheFirstThreeLatticeSizes) {
    zt::ScratchDir dir;
    struct Case {
        std::vector<int> dim;  // dim[0] = number of dimensions
        int nx, ny, nz;
    } cases[] = {{{2, 3, 2}, 3, 2, 1}, {{4, 2, 2, 1, 3}, 2, 2, 1}, {{4, 1, 2, 2, 2}, 1, 2, 2}};
    for (const Case& c : cases) {
        // Starting from ones leaves every dimension the case does not name at size 1, as for the
        // third size of the 2-D image.
        int dims[8] = {1, 1, 1, 1, 1, 1, 1, 1};
        for (size_t a = 0; a < c.dim.size(); ++a) dims[a] = c.dim[a];
        nifti_image* im = nifti_make_new_nim(dims, DT_UINT8, 1);
        ASSERT_NE(im, nullptr);
        // Each voxel holds its own index, so a later volume is recognisable: in the 2 x 2 x 1 x 3
        // image the second volume starts at 4, while the expected values are 0 to 3.
        for (size_t n = 0; n < im->nvox; ++n) static_cast<unsigned char*>(im->data)[n] = static_cast<unsigned char>(n);
        // The third argument turns off the check for an existing file, which is needed because
        // every case writes d.nii again.
        ASSERT_EQ(nifti_set_filenames(im, "d.nii", 0, 1), 0);
        nifti_image_write(im);
        nifti_image_free(im);
        SliceVolume v;
        std::string error;
        ASSERT_TRUE(read_slice_volume("d.nii", v, error)) << error;
        EXPECT_EQ(v.nx, c.nx);
        EXPECT_EQ(v.ny, c.ny);
        EXPECT_EQ(v.nz, c.nz);
        std::vector<float> first(static_cast<size_t>(c.nx) * c.ny * c.nz);
        for (size_t n = 0; n < first.size(); ++n) first[n] = static_cast<float>(n);
        EXPECT_EQ(v.values, first);
    }
}

// The header's intensity scaling is applied, as viewers show the values:
// v' = slope * v + inter, a slope of 0 meaning no scaling.
TEST(ReadSliceVolume, AppliesTheIntensityScaling) {
    zt::ScratchDir dir;
    struct Case {
        float slope, inter;
        std::vector<float> shown;
    } cases[] = {
        {2.0f, -1.0f, {-1, 1, 3, 5}},
        {0.5f, 0.0f, {0, 0.5f, 1, 1.5f}},
        {0.0f, 7.0f, {0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        int dims[8] = {3, 2, 2, 1, 1, 1, 1, 1};
        nifti_image* im = nifti_make_new_nim(dims, DT_INT16, 1);
        ASSERT_NE(im, nullptr);
        for (size_t n = 0; n < im->nvox; ++n) static_cast<short*>(im->data)[n] = static_cast<short>(n);
        // The voxels are stored as 0 to 3 and only the header carries the scaling. With slope 2
        // and intercept -1 the last voxel shows as 2 * 3 - 1 = 5. With slope 0 the intercept 7 has
        // to be ignored too.
        im->scl_slope = c.slope;
        im->scl_inter = c.inter;
        ASSERT_EQ(nifti_set_filenames(im, "s.nii", 0, 1), 0);
        nifti_image_write(im);
        nifti_image_free(im);
        SliceVolume v;
        std::string error;
        ASSERT_TRUE(read_slice_volume("s.nii", v, error)) << error;
        EXPECT_EQ(v.values, c.shown) << c.slope;
        // The expected values rise in every case, so the first is the minimum and the last the
        // maximum, both after scaling.
        EXPECT_EQ(v.minValue, c.shown.front());
        EXPECT_EQ(v.maxValue, c.shown.back());
    }
}

// The header and the data length are checked before anything is allocated:
// a small file whose header claims gigabytes is refused, as are datatypes
// that hold no single number, missing files and files of another kind.
TEST(ReadSliceVolume, RefusesWhatItCannotShowAndLeavesTheVolumeAlone) {
    zt::ScratchDir dir;
    writeHugeHeader("huge.nii");
    {
        int dims[8] = {3, 2, 2, 1, 1, 1, 1, 1};
        // A complex voxel is a pair of floats, so it has no single value to map to a grey level.
        nifti_image* im = nifti_make_new_nim(dims, DT_COMPLEX64, 1);
        ASSERT_NE(im, nullptr);
        ASSERT_EQ(nifti_set_filenames(im, "complex.nii", 0, 1), 0);
        nifti_image_write(im);
        nifti_image_free(im);
    }
    // Longer than the 348 bytes of a NIfTI-1 header, so it is the content and not the length that
    // makes it unreadable.
    zt::writeFile("garbage.nii", std::string(400, 'x'));
    struct Case {
        std::string name;
        std::string message;
    } cases[] = {
        {"huge.nii", "the image huge.nii holds 104 bytes of voxel data in huge.nii, its header announces 2700000000"},
        {"complex.nii", "the image complex.nii has a data type that cannot be read as numbers"},
        {"missing.nii", "cannot read the image missing.nii"},
        {"garbage.nii", "cannot read the image garbage.nii"},
    };
    for (const Case& c : cases) {
        // Starts from a filled volume, so that a reader which changes its output before it fails
        // is noticed in the comparisons below.
        SliceVolume v = numberedVolume();
        std::string error;
        testing::internal::CaptureStderr();  // nifticlib's own complaints
        const bool read = read_slice_volume(c.name, v, error);
        // Ends the capture before the next case starts one, as googletest allows only one capture
        // of a stream at a time. The text is dropped and the reader's own message is checked
        // through error.
        testing::internal::GetCapturedStderr();
        EXPECT_FALSE(read) << c.name;
        EXPECT_EQ(error, c.message);
        EXPECT_EQ(v.nx, 2) << c.name;
        EXPECT_EQ(v.values, numberedVolume().values) << c.name;
    }
}

TEST(EnlargePicture, RepeatsEveryPixelAsABlock) {
    RgbPicture in;
    in.width = 2;
    in.height = 1;
    in.pixels = {1, 2, 3, 4, 5, 6};
    RgbPicture out;
    enlarge_picture(in, 2, out);
    ASSERT_EQ(out.width, 4);
    ASSERT_EQ(out.height, 2);
    // Each RGB triple is repeated as a unit, not each byte. The finished row then appears twice,
    // because the factor applies to the height as well.
    const std::vector<unsigned char> row = {1, 2, 3, 1, 2, 3, 4, 5, 6, 4, 5, 6};
    std::vector<unsigned char> both = row;
    both.insert(both.end(), row.begin(), row.end());
    EXPECT_EQ(out.pixels, both);
}

// ---- PNG writer -------------------------------------------------------------

TEST(PngWriter, RgbPictureDecodesToItsRowsWithFilterNone) {
    const unsigned char pixels[] = {255, 0, 0,   0, 255, 0,   0, 0, 255,
                                    10, 20, 30,  40, 50, 60,  70, 80, 90};
    DecodedPng png;
    ASSERT_NO_FATAL_FAILURE(decodePng(encode_png(3, 2, 3, pixels), png));
    EXPECT_EQ(png.width, 3);
    EXPECT_EQ(png.height, 2);
    EXPECT_EQ(png.bitDepth, 8);
    EXPECT_EQ(png.colourType, 2);
    std::string expected;
    // Appended as a character, since a C string holding only a zero byte would add nothing. Each
    // expected row is this filter byte and then 3 * 3 sample bytes.
    expected += '\0';
    expected.append(reinterpret_cast<const char*>(pixels), 9);
    expected += '\0';
    expected.append(reinterpret_cast<const char*>(pixels) + 9, 9);
    EXPECT_EQ(png.rows, expected);
}

TEST(PngWriter, GreyPictureHasColourTypeZero) {
    const unsigned char pixels[] = {0, 128, 255, 7};
    DecodedPng png;
    ASSERT_NO_FATAL_FAILURE(decodePng(encode_png(2, 2, 1, pixels), png));
    EXPECT_EQ(png.width, 2);
    EXPECT_EQ(png.height, 2);
    EXPECT_EQ(png.colourType, 0);
    // The explicit length is needed because the literal contains zero bytes. It reads as filter 0
    // with samples 0 and 128, then filter 0 with samples 255 and 7.
    EXPECT_EQ(png.rows, std::string("\0\0\x80\0\xff\x07", 6));
}

TEST(PngWriter, RefusesPicturesItCannotEncode) {
    // Enough bytes for a real 2 x 2 RGB picture, so in the cases below it is the size, the channel
    // count or the null pointer that has to cause the refusal.
    const unsigned char pixels[12] = {};
    EXPECT_EQ(encode_png(0, 2, 3, pixels), "");
    EXPECT_EQ(encode_png(2, -1, 3, pixels), "");
    EXPECT_EQ(encode_png(2, 2, 4, pixels), "");
    EXPECT_EQ(encode_png(2, 2, 3, nullptr), "");
}

TEST(PngWriter, WritesTheFileOrSaysWhyNot) {
    zt::ScratchDir dir;
    const unsigned char pixels[] = {1, 2, 3};
    // An empty result means success here, the reverse of encode_png, where it means that nothing
    // could be encoded.
    EXPECT_EQ(write_png("one.png", 1, 1, 3, pixels), "");
    EXPECT_EQ(zt::readFile("one.png"), encode_png(1, 1, 3, pixels));
    std::string error = write_png("no/such/dir/one.png", 1, 1, 3, pixels);
    // rfind with position 0 tests for a prefix. The text after the file name is left open.
    EXPECT_EQ(error.rfind("cannot write no/such/dir/one.png", 0), 0u) << error;
    EXPECT_NE(write_png("zero.png", 0, 0, 3, pixels), "");
    EXPECT_FALSE(zt::fileExists("zero.png"));
}

// ---- zelta view ---------------------------------------------------------------

namespace {

// The 2 x 3 x 4 image of voxel values i + 2j + 6k + 1 (extremes 1 and 24).
void writeNumberedImage(const std::string& name, int datatype) {
    std::vector<double> values;
    for (int k = 0; k < 4; ++k)
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 2; ++i) values.push_back(i + 2 * j + 6 * k + 1);
    zt::writeImage(name, 2, 3, 4, datatype, values);
}

// Example: voxel (1, 2, 2) holds 1 + 4 + 12 + 1 = 18, which maps to 17 * 255 / 23 = 188.5 less a
// little, so 188.
int numberedGrey(int i, int j, int k) { return expectedGrey(i + 2 * j + 6 * k + 1, 1, 24); }

// Checks the command's picture of the numbered image at the 0-based slices
// x, y, z: axial (k = z), coronal (j = y) and sagittal (i = x) side by side,
// 4 pixels apart; an image without orientation is drawn as RAS, so the
// sagittal plane has anterior (the last j) on the left.
void expectViewOfNumberedImage(const std::string& pngFile, int x, int y, int z) {
    DecodedPng png;
    ASSERT_NO_FATAL_FAILURE(decodePng(zt::readFile(pngFile), png));
    // The widths are 2 for the axial, 2 for the coronal and 3 for the sagittal plane, plus two
    // gaps of 4. The height is that of the tallest planes, the 4 slices along z.
    ASSERT_EQ(png.width, 15);
    ASSERT_EQ(png.height, 4);
    ASSERT_EQ(png.colourType, 2);
    auto grey = [](int g) { return std::vector<int>{g, g, g}; };
    for (int row = 0; row < 4; ++row) {
        // Row 0 shows j = 2, so the plane is drawn with the largest j at the top.
        for (int col = 0; col < 2; ++col)  // axial: rows 0..2, row 3 padding
            EXPECT_EQ(rgbAt(png, col, row), row < 3 ? grey(numberedGrey(col, 2 - row, z)) : kPlaceholder);
        // The coronal plane starts after the axial plane and one gap, at 2 + 4 = 6, with the
        // highest slice in the top row.
        for (int col = 0; col < 2; ++col)
            EXPECT_EQ(rgbAt(png, 6 + col, row), grey(numberedGrey(col, y, 3 - row)));
        // Starts at 6 + 2 + 4 = 12. The columns run against j, which puts j = 2 at the left edge.
        for (int col = 0; col < 3; ++col)
            EXPECT_EQ(rgbAt(png, 12 + col, row), grey(numberedGrey(x, 2 - col, 3 - row)));
        // These are the first and last columns of both gaps, so a plane shifted by a single pixel
        // would be caught.
        for (int col : {2, 5, 8, 11}) EXPECT_EQ(rgbAt(png, col, row), kPlaceholder);
    }
}

}  // namespace

TEST(ViewCommand, DrawsTheMiddleSlicesByDefault) {
    zt::ScratchDir dir;
    writeNumberedImage("n.nii", DT_INT16);
    zt::RunResult r = zt::runProgram("cli/zelta", {"view", "n.nii", "--png", "n.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // The message counts slices from 1, the check below from 0. The default is size / 2 + 1: 3 of
    // 4, 2 of 3 and 2 of 2, which are the 0-based slices 2, 1 and 1. It goes to standard error,
    // leaving standard output empty.
    EXPECT_EQ(r.err, "zelta: wrote n.png (axial 3/4, coronal 2/3, sagittal 2/2)\n");
    expectViewOfNumberedImage("n.png", 1, 1, 2);
}

TEST(ViewCommand, ChosenSlicesCountFromOneAndReachBothEnds) {
    zt::ScratchDir dir;
    writeNumberedImage("n.nii", DT_FLOAT32);
    zt::RunResult r = zt::runProgram(
        "cli/zelta", {"view", "n.nii", "--png", "first.png", "--axial", "1", "--sagittal", "1", "--coronal", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    expectViewOfNumberedImage("first.png", 0, 0, 0);
    r = zt::runProgram(
        "cli/zelta", {"view", "n.nii", "--png", "last.png", "--axial", "4", "--coronal", "3", "--sagittal", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    expectViewOfNumberedImage("last.png", 1, 2, 3);
}

TEST(ViewCommand, ScaleEnlargesThePicture) {
    zt::ScratchDir dir;
    writeNumberedImage("n.nii", DT_UINT8);
    zt::RunResult r = zt::runProgram("cli/zelta", {"view", "n.nii", "--png", "big.png", "--scale", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    DecodedPng png;
    ASSERT_NO_FATAL_FAILURE(decodePng(zt::readFile("big.png"), png));
    EXPECT_EQ(png.width, 45);
    EXPECT_EQ(png.height, 12);
    // At scale 3 the pixels (5, 2) and (3, 0) are opposite corners of the block of source pixel
    // (1, 0), since 5 / 3 = 1 and 2 / 3 = 0.
    EXPECT_EQ(rgbAt(png, 5, 2), rgbAt(png, 3, 0));  // one voxel's 3 x 3 block
    // Source pixel (1, 0) of the axial plane is voxel i = 1, j = 2 in the default slice k = 2.
    int g = numberedGrey(1, 2, 2);
    EXPECT_EQ(rgbAt(png, 5, 2), (std::vector<int>{g, g, g}));
}

TEST(ViewCommand, FailsWithAMessageAndStatusOne) {
    zt::ScratchDir dir;
    writeNumberedImage("n.nii", DT_UINT8);
    writeHugeHeader("huge.nii");
    struct Case {
        std::vector<std::string> args;
        std::string errEnd;  // nifticlib may say more before it
    } cases[] = {
        {{"view", "missing.nii", "--png", "x.png"}, "zelta: cannot read the image missing.nii\n"},
        {{"view", "huge.nii", "--png", "x.png"},
         "zelta: the image huge.nii holds 104 bytes of voxel data in huge.nii, its header announces 2700000000\n"},
        {{"view", "n.nii", "--png", "x.png", "--overlay", "huge.nii"},
         "zelta: the image huge.nii holds 104 bytes of voxel data in huge.nii, its header announces 2700000000\n"},
        {{"view", "n.nii", "--png", "x.png", "--axial", "0"},
         "zelta: --axial 0 is outside 1..4 (the image has 4 slices along z)\n"},
        {{"view", "n.nii", "--png", "x.png", "--coronal", "4"},
         "zelta: --coronal 4 is outside 1..3 (the image has 3 slices along y)\n"},
        {{"view", "n.nii", "--png", "x.png", "--sagittal", "-1"},
         "zelta: --sagittal -1 is outside 1..2 (the image has 2 slices along x)\n"},
        {{"view", "n.nii", "--png", "no/dir/x.png"}, "No such file or directory\n"},
    };
    for (const Case& c : cases) {
        zt::RunResult r = zt::runProgram("cli/zelta", c.args);
        EXPECT_EQ(r.status, 1) << c.args[1];
        // Must be fatal: with a shorter message the subtraction below would wrap around, as sizes
        // are unsigned, and substr would throw.
        ASSERT_GE(r.err.size(), c.errEnd.size()) << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - c.errEnd.size()), c.errEnd) << r.err;
        // A refused command must not leave a picture behind, whether the image, the overlay or the
        // slice number was at fault.
        EXPECT_FALSE(zt::fileExists("x.png"));
    }
    EXPECT_NE(zt::runProgram("cli/zelta", {"view", "n.nii"}).status, 0);  // --png is required
}
