// The three orthogonal planes of a volume as lesion-mapping viewers show
// them, shared by the desktop viewer and `zelta view`:
//   axial    (k fixed): i across, j up       - seen from above
//   coronal  (j fixed): i across, k up       - seen from the front
//   sagittal (i fixed): j across, k up       - seen from the side
// Each picture axis is flipped where the image's orientation asks for it,
// so that on screen the right of the picture shows the subject's right
// (axial, coronal), anterior is to the left (sagittal) and up is anterior
// (axial) or superior (coronal, sagittal). An image without an orientation
// is taken as RAS (the highest index drawn at the right and at the top).
//
// On the background's planes go overlays in colour: a label field (one
// colour per region, 0 and below transparent; one region may stand out,
// the others dimmed) or a value map drawn with a
// colour map between a low and a high value (below low transparent). An
// overlay on another lattice is sampled through the two images' voxel to
// world transforms (nearest voxel).
#ifndef MRF_SLICE_PLANES_H
#define MRF_SLICE_PLANES_H

#include <array>
#include <string>

#include "imageGeometry.h"
#include "sliceRender.h"

enum class ViewPlane { Axial, Coronal, Sagittal };

// How a plane's pictures lie: the voxel axes (0 i, 1 j, 2 k) shown across
// and up and the one held fixed, whether the picture runs against an axis,
// and the orientation letter at each edge ('?' without an orientation).
struct PlaneLayout {
    int across = 0, up = 1, fixed = 2;
    bool flipAcross = false;  // column 0 shows the axis's last voxel
    bool flipUp = false;      // the top row shows the axis's first voxel
    char left = 0, right = 0, top = 0, bottom = 0;
};

PlaneLayout plane_layout(const ImageGeometry& geometry, ViewPlane plane);

// The size in voxels of a plane's pictures (columns, rows) for a lattice.
std::array<int, 2> plane_size(const PlaneLayout& layout, const std::array<int, 3>& lattice);

// The voxel a picture pixel shows at the fixed index `slice`, and back (the
// picture pixel of a voxel; its fixed index is ignored).
std::array<int, 3> plane_voxel(const PlaneLayout& layout, const std::array<int, 3>& lattice, int slice,
                               int col, int row);
std::array<int, 2> plane_pixel(const PlaneLayout& layout, const std::array<int, 3>& lattice,
                               const std::array<int, 3>& voxel);

// The drawn size of a plane's picture within a box of boxWidth x boxHeight
// pixels: as large as fits with the voxel sizes' aspect ratio kept, centred.
struct FitRect {
    double x = 0, y = 0, width = 0, height = 0;
};
FitRect fit_plane(int columns, int rows, double columnMm, double rowMm, double boxWidth, double boxHeight);

// An RGB colour, 0..255 each.
struct Rgb {
    unsigned char r = 0, g = 0, b = 0;
};

// The colour of region `label` (1, 2, ...): a fixed cycle of 12 colours
// distinct from one another and from grey.
Rgb label_colour(int label);

enum class ColourMap { Hot, Cool, Jet };
// The map's colour at t in [0, 1] (clamped).
Rgb colour_map_at(ColourMap map, double t);
// "hot", "cool", "jet"; false for another name.
bool colour_map_named(const std::string& name, ColourMap& map);

struct OverlayStyle {
    bool labels = true;     // a label field; else a value map
    ColourMap map = ColourMap::Hot;
    float low = 0.0f;       // value map: below (or not a number) transparent
    float high = 1.0f;      // value map: at and above the map's last colour
    float opacity = 1.0f;   // 0..1, the overlay's weight over the background
    int highlight = 0;      // a label field: this region at `opacity`, every other one at
                            // kOtherRegionsWeight times it (0: every region alike)
};

// The weight of the regions other than the highlighted one, relative to the
// overlay's opacity.
constexpr double kOtherRegionsWeight = 0.2;

// One plane of the background at the fixed index `slice`, grey between
// greyLow and greyHigh (clamped), with the overlay (when given) blended on
// top. The picture has plane_size pixels, one per background voxel.
void render_plane(const SliceVolume& background, float greyLow, float greyHigh,
                  const SliceVolume* overlay, const OverlayStyle& style, ViewPlane plane, int slice,
                  RgbPicture& out);

// The overlay value at a background voxel (nearest overlay voxel through the
// two transforms); false outside the overlay's lattice.
bool overlay_value_at(const SliceVolume& background, const SliceVolume& overlay,
                      const std::array<int, 3>& voxel, float& value);

// Nearest-neighbour scaling of a picture to width x height pixels (>= 1).
void resize_picture(const RgbPicture& in, int width, int height, RgbPicture& out);

// The pictures side by side, top-aligned, `gap` pixels apart on the
// placeholder colour.
void compose_rgb_side_by_side(const std::vector<RgbPicture>& pictures, int gap, RgbPicture& out);

#endif
