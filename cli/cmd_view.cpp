// zelta view: draws an image's axial, sagittal and coronal slices side by
// side into one PNG file, as the image viewer shows them, without a display.
#include <cstdio>
#include <memory>
#include <string>

#include "command.h"
#include "niftiVolume.h"
#include "pngWriter.h"
#include "sliceRender.h"

namespace {

struct ViewOptions {
    std::string image;
    std::string png;
    int axial = 0, sagittal = 0, coronal = 0;  // 1-based slice numbers
    bool axialGiven = false, sagittalGiven = false, coronalGiven = false;
    int scale = 1;
};

// Pixels of placeholder colour between two slices.
constexpr int kSliceGap = 4;

// The 0-based index of slice number `chosen` (1..n) along an axis of n
// voxels, or the middle slice when none was chosen. False (with a message)
// when the number is outside.
bool sliceIndex(const char* option, const char* axis, bool given, int chosen, int n, int& index) {
    if (!given) {
        index = static_cast<int>(n * 0.5);
        return true;
    }
    if (chosen < 1 || chosen > n) {
        zelta_cli::note(std::string(option) + " " + std::to_string(chosen) + " is outside 1.." +
                        std::to_string(n) + " (the image has " + std::to_string(n) +
                        " slices along " + axis + ")");
        return false;
    }
    index = chosen - 1;
    return true;
}

int runView(const ViewOptions& opt) {
    // The header and the data length are checked before nifticlib allocates anything.
    const NiftiStatesResult checked = nifti_check_image(opt.image, nullptr);
    if (checked.status == NiftiStatesStatus::BadHeader || checked.status == NiftiStatesStatus::DataTooShort) {
        zelta_cli::note(nifti_volume_message(checked, opt.image));
        return 1;
    }
    SliceVolume volume;
    SliceVolumeStatus status = load_slice_volume(opt.image, volume);
    if (status != SliceVolumeStatus::Ok) {
        std::fputs(slice_volume_message(status, opt.image).c_str(), stderr);
        return 1;
    }
    int x = 0, y = 0, z = 0;
    if (!sliceIndex("--axial", "z", opt.axialGiven, opt.axial, volume.nz, z) ||
        !sliceIndex("--sagittal", "y", opt.sagittalGiven, opt.sagittal, volume.ny, y) ||
        !sliceIndex("--coronal", "x", opt.coronalGiven, opt.coronal, volume.nx, x))
        return 1;

    std::vector<GreyPicture> slices(3);
    render_axial(volume, z, slices[0]);
    render_sagittal(volume, y, slices[1]);
    render_coronal(volume, x, slices[2]);
    RgbPicture row;
    compose_side_by_side(slices, kSliceGap, row);
    if (opt.scale > 1) enlarge_picture(row, opt.scale, row);

    std::string error = write_png(opt.png, row.width, row.height, 3, row.pixels.data());
    if (!error.empty()) {
        zelta_cli::note(error);
        return 1;
    }
    zelta_cli::note("wrote " + opt.png + " (axial " + std::to_string(z + 1) + "/" +
                    std::to_string(volume.nz) + ", sagittal " + std::to_string(y + 1) + "/" +
                    std::to_string(volume.ny) + ", coronal " + std::to_string(x + 1) + "/" +
                    std::to_string(volume.nx) + ")");
    return 0;
}

zelta_cli::Registration reg(
    "view",
    "draw an image's axial, sagittal and coronal slices side by side into a PNG file",
    [](CLI::App& sub) -> zelta_cli::Runner {
        auto opt = std::make_shared<ViewOptions>();
        sub.add_option("IMAGE", opt->image, "NIfTI-1 image (.nii, .nii.gz, .hdr/.img)")->required();
        sub.add_option("--png", opt->png, "PNG file to write")->required();
        CLI::Option* axial = sub.add_option(
            "--axial", opt->axial, "axial slice number, 1..nz (default: the middle one)");
        CLI::Option* sagittal = sub.add_option(
            "--sagittal", opt->sagittal, "sagittal slice number, 1..ny (default: the middle one)");
        CLI::Option* coronal = sub.add_option(
            "--coronal", opt->coronal, "coronal slice number, 1..nx (default: the middle one)");
        sub.add_option("--scale", opt->scale, "draw every voxel as N x N pixels (1..64)")
            ->check(CLI::Range(1, 64));
        return [opt, axial, sagittal, coronal]() {
            opt->axialGiven = axial->count() > 0;
            opt->sagittalGiven = sagittal->count() > 0;
            opt->coronalGiven = coronal->count() > 0;
            return runView(*opt);
        };
    });

}  // namespace
