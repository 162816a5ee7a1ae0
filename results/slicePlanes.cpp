/*
 * Turns slices of a volume into RGB pictures, optionally with an overlay blended on top, and
 * scales or joins finished pictures. The orientation code first becomes a layout of axes and
 * flips, and the pixel and voxel conversions both rely on that layout. Rendering then walks the
 * picture pixel by pixel: it finds the voxel, takes its grey level, looks up the overlay there and
 * mixes in a label or map colour. The functions keep no state between calls, so a layout must be
 * paired with the lattice of the image it was made from.
 */
#include "slicePlanes.h"

#include <algorithm>
#include <cmath>

namespace {

char opposite(char c) {
    switch (c) {
        case 'R': return 'L';
        case 'L': return 'R';
        case 'A': return 'P';
        case 'P': return 'A';
        case 'S': return 'I';
        case 'I': return 'S';
    }
    return 0;
}

// The voxel axis whose letter names world axis `world` (0 R/L, 1 A/P,
// 2 S/I) in the orientation code.
int axisTowards(const std::string& code, int world) {
    // Either letter of a pair matches, because direction is settled later by the flips: in "LPS",
    // world axis 1 is found at voxel axis 1 through 'P'.
    const char plus[3] = {'R', 'A', 'S'}, minus[3] = {'L', 'P', 'I'};
    for (int a = 0; a < 3; ++a)
        if (code[static_cast<size_t>(a)] == plus[world] || code[static_cast<size_t>(a)] == minus[world]) return a;
    // Without a matching letter the same-numbered axis is used, which keeps the result a valid
    // index in 0..2.
    return world;
}

unsigned char clampByte(double v) {
    // The negated test also sends NaN to 0, so the cast below sees just values between 0 and 255.
    if (!(v > 0.0)) return 0;
    if (v >= 255.0) return 255;
    return static_cast<unsigned char>(std::floor(v + 0.5));
}

// Floor rather than truncation matters below zero: -0.6 becomes -1 and fails a lattice bounds
// test, where truncating 0.4 - 0.5 style sums toward zero would let it pass as 0.
int nearest(double v) { return static_cast<int>(std::floor(v + 0.5)); }

}  // namespace

PlaneLayout plane_layout(const ImageGeometry& geometry, ViewPlane plane) {
    const std::string given = orientation_code(geometry);
    const bool oriented = given.size() == 3;
    // The axis and flip logic below indexes three letters, so an image without a full code borrows
    // this one.
    const std::string code = oriented ? given : std::string("RAS");
    const int lr = axisTowards(code, 0), ap = axisTowards(code, 1), si = axisTowards(code, 2);
    PlaneLayout l;
    // The letter the screen's right (across) and top (up) should show.
    char wantRight = 'R', wantTop = 'S';
    // The wanted letters start as right 'R' and top 'S'; a plane overrides just the one that
    // differs.
    switch (plane) {
        case ViewPlane::Axial: l.across = lr, l.up = ap, l.fixed = si, wantTop = 'A'; break;
        case ViewPlane::Coronal: l.across = lr, l.up = si, l.fixed = ap; break;
        case ViewPlane::Sagittal: l.across = ap, l.up = si, l.fixed = lr, wantRight = 'P'; break;
    }
    const char acrossLetter = code[static_cast<size_t>(l.across)];
    const char upLetter = code[static_cast<size_t>(l.up)];
    // An axis is flipped when its letter is not the one wanted at that edge. For "LAS" in the
    // axial plane, across is 'L' but 'R' is wanted, so columns are mirrored, while up is already
    // 'A' and stays.
    l.flipAcross = acrossLetter != wantRight;
    l.flipUp = upLetter != wantTop;
    // Edge letters are filled in for a real orientation alone; with the borrowed code they stay 0,
    // so no side is claimed.
    if (oriented) {
        l.right = wantRight;
        l.left = opposite(wantRight);
        l.top = wantTop;
        l.bottom = opposite(wantTop);
    }
    return l;
}

std::array<int, 2> plane_size(const PlaneLayout& layout, const std::array<int, 3>& lattice) {
    return {lattice[static_cast<size_t>(layout.across)], lattice[static_cast<size_t>(layout.up)]};
}

std::array<int, 3> plane_voxel(const PlaneLayout& layout, const std::array<int, 3>& lattice, int slice,
                               int col, int row) {
    const int n = lattice[static_cast<size_t>(layout.across)], m = lattice[static_cast<size_t>(layout.up)];
    std::array<int, 3> v{};
    v[static_cast<size_t>(layout.fixed)] = slice;
    // Rows count downwards from the top, so the unflipped case is the mirrored one for `up`: with
    // m = 10, row 0 shows index 9. Across is the reverse, mirrored just when flipped.
    v[static_cast<size_t>(layout.across)] = layout.flipAcross ? n - 1 - col : col;
    v[static_cast<size_t>(layout.up)] = layout.flipUp ? row : m - 1 - row;
    return v;
}

std::array<int, 2> plane_pixel(const PlaneLayout& layout, const std::array<int, 3>& lattice,
                               const std::array<int, 3>& voxel) {
    const int n = lattice[static_cast<size_t>(layout.across)], m = lattice[static_cast<size_t>(layout.up)];
    const int a = voxel[static_cast<size_t>(layout.across)], u = voxel[static_cast<size_t>(layout.up)];
    // Each mirror n - 1 - x undoes itself, so the formulas of plane_voxel serve for the way back;
    // a change to one must be made in both.
    return {layout.flipAcross ? n - 1 - a : a, layout.flipUp ? u : m - 1 - u};
}

FitRect fit_plane(int columns, int rows, double columnMm, double rowMm, double boxWidth, double boxHeight) {
    FitRect r;
    // Voxel sizes may carry a sign, and just their magnitude counts for the drawn extent.
    const double w = columns * std::fabs(columnMm), h = rows * std::fabs(rowMm);
    // Zero, negative or NaN extents give the empty rectangle and avoid dividing by zero below.
    if (!(w > 0) || !(h > 0) || !(boxWidth > 0) || !(boxHeight > 0)) return r;
    // The tighter direction decides the scale. A 200 x 100 mm plane in a 400 x 400 box gets min(2,
    // 4) = 2, hence 400 x 200 drawn at x = 0, y = 100.
    const double scale = std::min(boxWidth / w, boxHeight / h);
    r.width = w * scale;
    r.height = h * scale;
    r.x = (boxWidth - r.width) / 2;
    r.y = (boxHeight - r.height) / 2;
    return r;
}

Rgb label_colour(int label) {
    static const Rgb cycle[12] = {
        {230, 25, 75},  {60, 180, 75},  {255, 225, 25}, {0, 130, 200},  {245, 130, 48}, {145, 30, 180},
        {70, 240, 240}, {240, 50, 230}, {210, 245, 60}, {250, 190, 212}, {0, 128, 128}, {170, 110, 40},
    };
    // Label 13 gives 12 % 12 = 0 and reuses the first colour; labels below 1 also land there,
    // keeping the index in range.
    const int n = label < 1 ? 0 : (label - 1) % 12;
    return cycle[n];
}

Rgb colour_map_at(ColourMap map, double t) {
    // NaN fails this comparison and is treated as 0.
    if (!(t > 0.0)) t = 0.0;
    if (t > 1.0) t = 1.0;
    switch (map) {
        case ColourMap::Hot:
            // Red, green and blue ramp up one after another, each over a third of the range: t =
            // 0.5 gives (255, 128, 0), with clampByte cutting the ends.
            return {clampByte(255.0 * 3.0 * t), clampByte(255.0 * (3.0 * t - 1.0)),
                    clampByte(255.0 * (3.0 * t - 2.0))};
        case ColourMap::Cool: return {clampByte(255.0 * t), clampByte(255.0 * (1.0 - t)), 255};
        case ColourMap::Jet: {
            // Each channel is a clipped tent peaking at t = centre / 4, so t = 0.5 gives (128,
            // 255, 128).
            auto part = [t](double centre) { return clampByte(255.0 * (1.5 - std::fabs(4.0 * t - centre))); };
            return {part(3.0), part(2.0), part(1.0)};
        }
    }
    return {};
}

bool colour_map_named(const std::string& name, ColourMap& map) {
    if (name == "hot") map = ColourMap::Hot;
    else if (name == "cool") map = ColourMap::Cool;
    else if (name == "jet") map = ColourMap::Jet;
    else return false;
    return true;
}

bool overlay_value_at(const SliceVolume& background, const SliceVolume& overlay,
                      const std::array<int, 3>& voxel, float& value) {
    const SliceVolume& o = overlay;
    std::array<int, 3> at = voxel;
    const bool sameLattice = background.nx == o.nx && background.ny == o.ny && background.nz == o.nz;
    // Two images without orientation on one lattice are taken as one space.
    if (!(sameLattice && !has_orientation(background.geometry) && !has_orientation(overlay.geometry))) {
        // The voxel goes to world coordinates with the background's transform, then back to
        // indices with the inverse of the overlay's. Equal dimensions alone do not skip this,
        // since the two grids may lie differently in space.
        const std::array<double, 3> w =
            apply(voxel_to_world(background.geometry), voxel[0], voxel[1], voxel[2]);
        const std::array<double, 3> v = apply(inverse(voxel_to_world(overlay.geometry)), w[0], w[1], w[2]);
        at = {nearest(v[0]), nearest(v[1]), nearest(v[2])};
    }
    // On false, `value` is left as the caller had it.
    if (at[0] < 0 || at[1] < 0 || at[2] < 0 || at[0] >= o.nx || at[1] >= o.ny || at[2] >= o.nz) return false;
    value = o.at(at[0], at[1], at[2]);
    return true;
}

void render_plane(const SliceVolume& background, float greyLow, float greyHigh,
                  const SliceVolume* overlay, const OverlayStyle& style, ViewPlane plane, int slice,
                  RgbPicture& out) {
    const SliceVolume& b = background;
    const std::array<int, 3> lattice{b.nx, b.ny, b.nz};
    const PlaneLayout layout = plane_layout(background.geometry, plane);
    const std::array<int, 2> size = plane_size(layout, lattice);
    out.width = size[0];
    out.height = size[1];
    out.pixels.assign(static_cast<size_t>(size[0]) * size[1] * 3, 0);
    // Leaving here with an empty picture also protects the slice clamp below, which needs at least
    // one voxel along the fixed axis.
    if (b.nx < 1 || b.ny < 1 || b.nz < 1) {
        out.width = out.height = 0;
        out.pixels.clear();
        return;
    }
    slice = std::max(0, std::min(slice, lattice[static_cast<size_t>(layout.fixed)] - 1));
    const double opacity = std::max(0.0f, std::min(style.opacity, 1.0f));
    for (int row = 0; row < size[1]; ++row)
        for (int col = 0; col < size[0]; ++col) {
            const std::array<int, 3> v = plane_voxel(layout, lattice, slice, col, row);
            const unsigned char g = grey_level(b.at(v[0], v[1], v[2]), greyLow, greyHigh);
            double r = g, gr = g, bl = g;
            float value = 0.0f;
            if (overlay && overlay_value_at(background, *overlay, v, value)) {
                bool shown = false;
                Rgb c;
                if (style.labels) {
                    // The 0.5 threshold agrees with the rounding in nearest(), so a shown value
                    // has a label of at least 1.
                    shown = std::isfinite(value) && value >= 0.5f;
                    if (shown) c = label_colour(nearest(value));
                } else {
                    shown = std::isfinite(value) && value >= style.low;
                    if (shown) {
                        const double span = static_cast<double>(style.high) - style.low;
                        // Low 2 and high 6 put value 3 at 0.25; values above high are clamped by
                        // the map, and an empty or reversed range uses the last colour.
                        c = colour_map_at(style.map, span > 0 ? (value - style.low) / span : 1.0);
                    }
                }
                if (shown) {
                    // With a region highlighted, the others keep a fifth of the weight: opacity
                    // 0.5 becomes 0.1 for them.
                    const double w = style.labels && style.highlight > 0 && nearest(value) != style.highlight
                                         ? opacity * kOtherRegionsWeight
                                         : opacity;
                    r = (1.0 - w) * r + w * c.r;
                    gr = (1.0 - w) * gr + w * c.g;
                    bl = (1.0 - w) * bl + w * c.b;
                }
            }
            unsigned char* px = &out.pixels[(static_cast<size_t>(row) * size[0] + col) * 3];
            px[0] = clampByte(r);
            px[1] = clampByte(gr);
            px[2] = clampByte(bl);
        }
}

void resize_picture(const RgbPicture& in, int width, int height, RgbPicture& out) {
    width = std::max(width, 1);
    height = std::max(height, 1);
    RgbPicture big;
    big.width = width;
    big.height = height;
    // An empty input leaves this black picture at the requested size.
    big.pixels.assign(static_cast<size_t>(width) * height * 3, 0);
    if (in.width > 0 && in.height > 0)
        for (int row = 0; row < height; ++row) {
            // Multiplying before dividing keeps the fraction: going from 3 rows to 6, row 5 reads
            // 15 / 6 = 2.
            const int sr = std::min(in.height - 1, static_cast<int>(static_cast<long>(row) * in.height / height));
            for (int col = 0; col < width; ++col) {
                const int sc = std::min(in.width - 1, static_cast<int>(static_cast<long>(col) * in.width / width));
                const unsigned char* s = &in.pixels[(static_cast<size_t>(sr) * in.width + sc) * 3];
                unsigned char* d = &big.pixels[(static_cast<size_t>(row) * width + col) * 3];
                d[0] = s[0], d[1] = s[1], d[2] = s[2];
            }
        }
    // Building apart and moving last lets `in` and `out` be the same picture.
    out = std::move(big);
}

void compose_rgb_side_by_side(const std::vector<RgbPicture>& pictures, int gap, RgbPicture& out) {
    gap = std::max(gap, 0);
    int width = 0, height = 0;
    for (size_t p = 0; p < pictures.size(); ++p) {
        // The gap is counted between pictures but not before the first: widths 10 and 20 with gap
        // 4 make 34, the second starting at column 14.
        width += pictures[p].width + (p > 0 ? gap : 0);
        height = std::max(height, pictures[p].height);
    }
    RgbPicture row;
    row.width = width;
    row.height = height;
    row.pixels.resize(static_cast<size_t>(width) * height * 3);
    // The whole canvas is filled first, so gaps and the space under shorter pictures keep this
    // colour after copying.
    for (size_t n = 0; n < row.pixels.size(); n += 3) {
        row.pixels[n] = kPlaceholderRed;
        row.pixels[n + 1] = kPlaceholderGreen;
        row.pixels[n + 2] = kPlaceholderBlue;
    }
    int left = 0;
    for (const RgbPicture& pic : pictures) {
        for (int r = 0; r < pic.height; ++r)
            std::copy_n(&pic.pixels[static_cast<size_t>(r) * pic.width * 3], static_cast<size_t>(pic.width) * 3,
                        &row.pixels[(static_cast<size_t>(r) * width + left) * 3]);
        left += pic.width + gap;
    }
    out = std::move(row);
}
