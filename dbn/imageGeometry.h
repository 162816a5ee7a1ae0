// Where a study's voxels lie in the world (scanner or template space, mm):
// the NIfTI-1 header fields that place them. The study loader keeps them
// from the first subject's image; every result image is written with them,
// so that a label field lands on the brain it was computed from.
#ifndef DBN_IMAGE_GEOMETRY_H
#define DBN_IMAGE_GEOMETRY_H

#include <array>
#include <string>

struct ImageGeometry {
    float pixdim[3] = {1.0f, 1.0f, 1.0f};  // voxel sizes along i, j, k
    int xyzt_units = 10;                    // NIFTI_UNITS_MM | NIFTI_UNITS_SEC
    int qform_code = 0;                     // 0: no quaternion transform
    float quatern_b = 0.0f, quatern_c = 0.0f, quatern_d = 0.0f;
    float qoffset_x = 0.0f, qoffset_y = 0.0f, qoffset_z = 0.0f;
    float qfac = 1.0f;                      // the header's pixdim[0]: 1 or -1
    int sform_code = 0;                     // 0: no affine rows
    float srow_x[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float srow_y[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float srow_z[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};

// Rows of a 3x4 affine: world = m * (i, j, k, 1).
struct Affine {
    double m[3][4] = {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
};

// Geometry with the given voxel sizes and no orientation.
ImageGeometry geometry_with_voxel_sizes(float dx, float dy, float dz);

// True when the sform or the qform places the voxels in a world space.
bool has_orientation(const ImageGeometry& g);

// Voxel indices to world mm: the sform where its code is set, else the
// qform where its code is set, else the voxel sizes along the axes.
Affine voxel_to_world(const ImageGeometry& g);

// The inverse of an affine (world mm to voxel indices); the zero affine
// when it has no inverse.
Affine inverse(const Affine& a);

std::array<double, 3> apply(const Affine& a, double i, double j, double k);

// The largest difference between corresponding entries; infinite where an
// entry is NaN in one affine only (NaN in both counts as no difference).
double max_entry_difference(const Affine& a, const Affine& b);

// Three letters saying where each voxel axis points to in the world
// ("RAS": i to the right, j to anterior, k to superior); empty when the
// geometry has no orientation.
std::string orientation_code(const ImageGeometry& g);

// The affine as three rows of four numbers, for messages.
std::string format_affine(const Affine& a);

#endif
