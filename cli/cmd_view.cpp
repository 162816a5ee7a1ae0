// zelta view: draws an image's axial, coronal and sagittal planes side by
// side into one PNG file, as the image viewer shows them, without a
// display; an overlay (a label field or a value map) goes on top in colour.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "command.h"
#include "dbnSamples.h"
#include "dbnStudyList.h"
#include "pngWriter.h"
#include "slicePlanes.h"
#include "sliceRender.h"
#include "studyMean.h"

namespace {

// Turns one volume into three slice pictures and joins them in a row. The parser fills
// ViewOptions, the runner adds which slice numbers were given, and runView does the rest: it loads
// the background from an image or the study mean, loads the overlay if named, settles the slice
// index of all three planes, and then renders, resizes and composes them. The helpers that can
// fail print their own message and return false, so runView just returns 1. The PNG is written
// last, after all those checks have passed.
struct ViewOptions {
    std::string image;
    bool studyMean = false;
    std::string png;
    int axial = 0, coronal = 0, sagittal = 0;  // 1-based slice numbers
    bool axialGiven = false, coronalGiven = false, sagittalGiven = false;
    int scale = 1;
    std::string overlay;
    std::string style = "labels";
    std::string map = "hot";
    std::vector<float> range;
    float opacity = 0.8f;
};

// Pixels of placeholder colour between two planes, times the scale.
constexpr int kSliceGap = 4;

// Indexed by a layout's fixed axis, 0 to 2, for the message about a slice number out of range.
const char* const kAxisNames = "xyz";

// The 0-based index of slice number `chosen` (1..n) along an axis of n
// voxels, or the middle slice when none was chosen. False (with a message)
// when the number is outside.
bool sliceIndex(const char* option, char axis, bool given, int chosen, int n, int& index) {
    // Whether a number was given is a separate flag, so an explicit 0 is refused below and not
    // mistaken for the default.
    if (!given) {
        // Truncates, so 181 slices give index 90 (slice 91) and 10 slices give index 5 (slice 6);
        // a single slice gives index 0.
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

bool readVolume(const std::string& path, SliceVolume& volume) {
    std::string error;
    if (read_slice_volume(path, volume, error)) return true;
    zelta_cli::note(error);
    return false;
}

// The mean lesion map of the study of "zelta.prj.filelist", loaded as every
// analysis loads it (a refused image ends the program with the loader's
// message).
void readStudyMean(SliceVolume& volume) {
    const char* const listName = "zelta.prj.filelist";
    StudyList list;
    std::string error;
    Samples study;
    // Tries the quiet path first. If the list or an image is refused, the ordinary loader runs
    // over the same list again, this time for its message; the quiet load is skipped when the list
    // itself could not be read.
    if (!read_study_list(listName, list, error) || !load_study_quietly(list, study))
        study.readFilelistNifti(listName);  // says why, and ends with status 1
    volume = study_mean_volume(study);
}

// The smallest value above zero, the low end of a value map by default.
float smallestPositive(const SliceVolume& v) {
    // Zero doubles as "nothing found yet", which works because zero itself never qualifies. The
    // values -1, 0, 0.3, 0.1 give 0.1; a volume with no finite positive value gives 0.
    float best = 0.0f;
    for (float x : v.values)
        if (std::isfinite(x) && x > 0.0f && (best == 0.0f || x < best)) best = x;
    return best;
}

int runView(const ViewOptions& opt) {
    SliceVolume volume;
    // The study mean is tested first, so the image name matters only without it; the parser
    // already refuses both together.
    if (opt.studyMean) {
        readStudyMean(volume);
    } else if (opt.image.empty()) {
        zelta_cli::note("name an IMAGE or give --study-mean");
        return 1;
    } else if (!readVolume(opt.image, volume)) {
        return 1;
    }
    SliceVolume overlay;
    OverlayStyle style;
    if (!opt.overlay.empty()) {
        if (!readVolume(opt.overlay, overlay)) return 1;
        style.labels = opt.style == "labels";
        colour_map_named(opt.map, style.map);
        style.opacity = opt.opacity;
        // The parser takes exactly two values for the range, so the vector holds either two or
        // none, and none means the limits come from the overlay's own values.
        if (opt.range.size() == 2) {
            style.low = opt.range[0];
            style.high = opt.range[1];
        } else {
            style.low = smallestPositive(overlay);
            style.high = overlay.maxValue;
        }
    }

    // Voxel counts by array axis, so that a layout's axis numbers can index it directly.
    const std::array<int, 3> lattice{volume.nx, volume.ny, volume.nz};
    struct Plane {
        ViewPlane plane;
        const char* option;
        const char* name;
        bool given;
        int chosen;
        int index = 0;
        PlaneLayout layout;
    } planes[3] = {
        {ViewPlane::Axial, "--axial", "axial", opt.axialGiven, opt.axial, 0, {}},
        {ViewPlane::Coronal, "--coronal", "coronal", opt.coronalGiven, opt.coronal, 0, {}},
        {ViewPlane::Sagittal, "--sagittal", "sagittal", opt.sagittalGiven, opt.sagittal, 0, {}},
    };
    // All three indices are settled before anything is drawn, so a bad number for the last plane
    // ends the run with no rendering done and no file written.
    for (Plane& p : planes) {
        p.layout = plane_layout(volume.geometry, p.plane);
        // The slice axis comes from the image's geometry through the layout, not from a fixed rule
        // such as "axial is z", so the valid range follows the way the image is stored.
        const int n = lattice[static_cast<size_t>(p.layout.fixed)];
        if (!sliceIndex(p.option, kAxisNames[p.layout.fixed], p.given, p.chosen, n, p.index)) return 1;
    }

    // Every voxel size drawn in proportion: the smallest one takes `scale`
    // pixels.
    const float* d = volume.geometry.pixdim;
    // Absolute values, since a negative voxel size would otherwise be picked as the smallest and
    // give negative picture sizes.
    const double smallest = std::min({std::fabs(d[0]), std::fabs(d[1]), std::fabs(d[2])});
    std::vector<RgbPicture> pictures;
    for (const Plane& p : planes) {
        RgbPicture pic;
        // The grey range is that of the whole volume, not of the slice, so a given value has the
        // same background grey in all three planes.
        render_plane(volume, volume.minValue, volume.maxValue, opt.overlay.empty() ? nullptr : &overlay, style,
                     p.plane, p.index, pic);
        const std::array<int, 2> n = plane_size(p.layout, lattice);
        // With voxels of 1 x 1 x 3 mm and scale 2, a plane of 100 voxels across x and 40 up z
        // becomes 100 * 1 / 1 * 2 = 200 pixels wide and 40 * 3 / 1 * 2 = 240 high.
        const int w = static_cast<int>(std::lround(n[0] * std::fabs(d[p.layout.across]) / smallest * opt.scale));
        const int h = static_cast<int>(std::lround(n[1] * std::fabs(d[p.layout.up]) / smallest * opt.scale));
        // The same picture is source and target here, so resize_picture has to keep working when
        // the two are one object.
        if (w != pic.width || h != pic.height) resize_picture(pic, w, h, pic);
        pictures.push_back(std::move(pic));
    }
    RgbPicture row;
    // The gap grows with the scale, 12 pixels at scale 3, and so keeps its proportion to the
    // planes.
    compose_rgb_side_by_side(pictures, kSliceGap * opt.scale, row);

    std::string error = write_png(opt.png, row.width, row.height, 3, row.pixels.data());
    // An empty string is the success value of write_png; other text is the message to show.
    if (!error.empty()) {
        zelta_cli::note(error);
        return 1;
    }
    std::string what = "wrote " + opt.png + " (";
    // Index plus one, as in "axial 91/181", so the printed number can be given back to the
    // matching option. Axial is the first in the array, hence the one without a comma before it.
    for (const Plane& p : planes)
        what += std::string(p.plane == ViewPlane::Axial ? "" : ", ") + p.name + " " + std::to_string(p.index + 1) +
                "/" + std::to_string(lattice[static_cast<size_t>(p.layout.fixed)]);
    zelta_cli::note(what + ")");
    return 0;
}

zelta_cli::Registration reg(
    "view",
    "draw an image's axial, coronal and sagittal planes side by side into a PNG file, with an overlay in "
    "colour",
    [](CLI::App& sub) -> zelta_cli::Runner {
        auto opt = std::make_shared<ViewOptions>();
        CLI::Option* image =
            sub.add_option("IMAGE", opt->image, "NIfTI-1 image (.nii, .nii.gz, .hdr/.img), drawn in grey");
        sub.add_flag("--study-mean", opt->studyMean,
                     "draw the mean lesion map of the study (zelta.prj.filelist) instead of an IMAGE")
            ->excludes(image);
        sub.add_option("--png", opt->png, "PNG file to write")->required();
        // The option handles are kept because the stored number alone cannot tell a typed value
        // from the default.
        CLI::Option* axial = sub.add_option(
            "--axial", opt->axial, "axial slice number along the inferior-superior axis (default: the middle one)");
        CLI::Option* coronal = sub.add_option(
            "--coronal", opt->coronal,
            "coronal slice number along the posterior-anterior axis (default: the middle one)");
        CLI::Option* sagittal = sub.add_option(
            "--sagittal", opt->sagittal, "sagittal slice number along the left-right axis (default: the middle one)");
        sub.add_option("--scale", opt->scale, "pixels for the smallest voxel size (1..64)")
            ->check(CLI::Range(1, 64));
        sub.add_option("--overlay", opt->overlay,
                       "image drawn in colour on top (a label field or a probability or gain map), placed "
                       "through both images' transforms");
        sub.add_option("--overlay-style", opt->style,
                       "labels: one colour per region (values 1, 2, ...); map: the colour map over --range")
            ->check(CLI::IsMember({"labels", "map"}))
            ->capture_default_str();
        sub.add_option("--colour-map", opt->map, "colour map of a value map")
            ->check(CLI::IsMember({"hot", "cool", "jet"}))
            ->capture_default_str();
        sub.add_option("--range", opt->range,
                       "LOW HIGH of a value map: below LOW transparent, from HIGH on the last colour "
                       "(default: the smallest positive value and the largest)")
            ->expected(2);
        sub.add_option("--opacity", opt->opacity, "weight of the overlay over the background, 0..1")
            ->check(CLI::Range(0.0f, 1.0f))
            ->capture_default_str();
        return [opt, axial, coronal, sagittal]() {
            // Counts are known only after parsing, so the flags are set here in the runner and not
            // while the options are being declared.
            opt->axialGiven = axial->count() > 0;
            opt->coronalGiven = coronal->count() > 0;
            opt->sagittalGiven = sagittal->count() > 0;
            return runView(*opt);
        };
    });

}  // namespace
