/*
 * Turns the placement fields of a NIfTI header into a 3x4 affine and works with it: inverting it,
 * applying it to a point, comparing two, and putting one into letters or text. voxel_to_world
 * makes the choice between sform, qform and plain voxel sizes, and orientation_code reads its axes
 * from that result, so both follow the same transform. The functions share no state and report
 * trouble through their return value: a zero affine, an infinite difference or an empty string.
 */
#include "imageGeometry.h"

#include <nifti1_io.h>

#include <cmath>
#include <cstdio>

ImageGeometry geometry_with_voxel_sizes(float dx, float dy, float dz) {
    ImageGeometry g;
    g.pixdim[0] = dx;
    g.pixdim[1] = dy;
    g.pixdim[2] = dz;
    return g;
}

bool has_orientation(const ImageGeometry& g) { return g.sform_code > 0 || g.qform_code > 0; }

Affine voxel_to_world(const ImageGeometry& g) {
    Affine a;
    if (g.sform_code > 0) {
        for (int c = 0; c < 4; ++c) {
            a.m[0][c] = g.srow_x[c];
            a.m[1][c] = g.srow_y[c];
            a.m[2][c] = g.srow_z[c];
        }
    } else if (g.qform_code > 0) {
        // Only a negative qfac flips the k axis; a header value of 0 counts as 1.
        mat44 q = nifti_quatern_to_mat44(g.quatern_b, g.quatern_c, g.quatern_d, g.qoffset_x,
                                         g.qoffset_y, g.qoffset_z, g.pixdim[0], g.pixdim[1],
                                         g.pixdim[2], g.qfac < 0 ? -1.0f : 1.0f);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c) a.m[r][c] = q.m[r][c];
    } else {
        // The other entries stay at Affine's zero initialisers, so voxel (0, 0, 0) lands on the
        // world origin.
        for (int r = 0; r < 3; ++r) a.m[r][r] = g.pixdim[r];
    }
    return a;
}

Affine inverse(const Affine& a) {
    const double(*m)[4] = a.m;
    double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                 m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                 m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    Affine r;
    // r is still all zeros here, and a NaN or infinite entry that spoils the determinant ends here
    // too, before any division.
    if (det == 0.0 || !std::isfinite(det)) return r;
    double inv[3][3];
    inv[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
    inv[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
    inv[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
    inv[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
    inv[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
    inv[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
    inv[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
    inv[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
    inv[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) r.m[i][j] = inv[i][j];
        // The offset is the inverse 3x4's own: minus the inverted matrix times the old offset.
        // With a scale of 2 and an offset of 10 on one axis, the inverse has 0.5 and -5, so world
        // 10 returns to voxel 0.
        r.m[i][3] = -(inv[i][0] * m[0][3] + inv[i][1] * m[1][3] + inv[i][2] * m[2][3]);
    }
    return r;
}

std::array<double, 3> apply(const Affine& a, double i, double j, double k) {
    std::array<double, 3> w;
    for (int r = 0; r < 3; ++r) w[r] = a.m[r][0] * i + a.m[r][1] * j + a.m[r][2] * k + a.m[r][3];
    return w;
}

double max_entry_difference(const Affine& a, const Affine& b) {
    double d = 0.0;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) {
            const double x = a.m[r][c], y = b.m[r][c];
            if (std::isnan(x) || std::isnan(y)) {
                // a NaN agrees with a NaN only; fmax would drop the pair
                if (std::isnan(x) != std::isnan(y)) return HUGE_VAL;
                continue;
            }
            d = std::fmax(d, std::fabs(x - y));
        }
    return d;
}

std::string orientation_code(const ImageGeometry& g) {
    if (!has_orientation(g)) return {};
    const Affine a = voxel_to_world(g);
    // Each voxel axis is named after the world axis its column leans on
    // most; world x, y, z increase to the right, anterior and superior.
    const char plus[3] = {'R', 'A', 'S'}, minus[3] = {'L', 'P', 'I'};
    std::string code;
    bool used[3] = {false, false, false};
    for (int c = 0; c < 3; ++c) {
        int best = -1;
        // Starting below zero lets an entry of 0 win, so only NaNs leave best at -1.
        double size = -1.0;
        // World axes already taken are passed over, so no letter pair repeats; on a tie the lower
        // row wins, and i chooses before j and k.
        for (int r = 0; r < 3; ++r)
            if (!used[r] && std::fabs(a.m[r][c]) > size) size = std::fabs(a.m[r][c]), best = r;
        if (best < 0) return {};  // a column of NaNs points nowhere
        used[best] = true;
        code += a.m[best][c] >= 0 ? plus[best] : minus[best];
    }
    return code;
}

std::string format_affine(const Affine& a) {
    std::string out;
    char line[160];
    for (int r = 0; r < 3; ++r) {
        std::snprintf(line, sizeof line, "  %10.4f %10.4f %10.4f %10.4f\n", a.m[r][0], a.m[r][1],
                      a.m[r][2], a.m[r][3]);
        out += line;
    }
    return out;
}
