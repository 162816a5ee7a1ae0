// A NIfTI-1 volume as floating point for drawing, shared by the image
// viewer and the headless `zelta view` command (results/slicePlanes.h lays
// out and draws its planes): the volume read through the checked reader,
// its grey levels, and the RGB pictures the planes are drawn into.
#ifndef MRF_SLICE_RENDER_H
#define MRF_SLICE_RENDER_H

#include <string>
#include <vector>

#include "imageGeometry.h"

// A volume as floating point, with its extremes.
struct SliceVolume {
    int nx = 0, ny = 0, nz = 0;
    std::vector<float> values;  // nx*ny*nz values, x fastest
    float minValue = 0.0f;      // smallest finite value (0 for an empty volume)
    float maxValue = 0.0f;      // largest finite value
    ImageGeometry geometry;     // voxel sizes and orientation from the header
    float at(int i, int j, int k) const {
        return values[static_cast<size_t>(i) + static_cast<size_t>(nx) * (static_cast<size_t>(j) + static_cast<size_t>(ny) * k)];
    }
};

// Reads the image named by path (.nii, .nii.gz, or a .hdr/.img pair named by
// either file) through nifti_read_volume (dbn/niftiVolume.h), the checked
// reader of every program that shows images: the header and the length of
// the data are checked before any voxel data are allocated, every integer
// and float datatype is read, the header's intensity scaling is applied as
// viewers apply it, and of a 4-D image the first volume is taken. False with
// the reason (one line naming the file, no line break) in `error`; the
// volume is left untouched then.
bool read_slice_volume(const std::string& path, SliceVolume& volume, std::string& error);

// The volume of `values` (nx*ny*nz, x fastest) with its extremes.
SliceVolume make_slice_volume(int nx, int ny, int nz, std::vector<float> values, const ImageGeometry& geometry);

// Grey level of voxel value v in an image with the extremes minValue and
// maxValue:
//   g = round((v - min) * 255 / (max - min)), clamped to 0..255,
// the products in double precision in that order; a constant image (max ==
// min) and a value that is not a number draw 0.
unsigned char grey_level(float v, float minValue, float maxValue);

// Colour of the pixels that show no voxel (the viewer's placeholder).
constexpr unsigned char kPlaceholderRed = 189, kPlaceholderGreen = 149, kPlaceholderBlue = 39;

// An 8-bit RGB picture, row-major, row 0 at the top, 3 bytes per pixel.
struct RgbPicture {
    int width = 0, height = 0;
    std::vector<unsigned char> pixels;
};

// Every pixel of the picture as a `factor` x `factor` block (factor >= 1).
void enlarge_picture(const RgbPicture& in, int factor, RgbPicture& out);

#endif
