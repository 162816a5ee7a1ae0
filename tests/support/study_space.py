#!/usr/bin/python3
"""Studies placed in a world space, written and checked with nibabel.

make SRC DST ORIENT [MIXED]
    Writes the study of directory SRC (its zelta.prj.filelist and images)
    into DST with the 2 mm MNI voxel-to-world matrix: ORIENT "ras" stores
    the voxels as SRC does (i to the right), "las" stores them mirrored in
    x (i to the left) with the matrix that puts every voxel at the same
    world point. With MIXED "mixed", every second subject is stored the
    other way. Images are uint8 with qform and sform code 4 (MNI), units mm.
    With MIXED "mask255", the voxels hold 0 and 255.

check RASDIR LASDIR NAME...
    For every result image NAME written in both directories: its matrix
    (sform and qform) and voxel sizes equal those of the directory's first
    input image, and the values at every world point agree between the
    two. Prints one line per fault; exit status 1 when there is any.
"""
import os
import sys

import nibabel as nib
import numpy as np

# 2 mm MNI (ICBM 152) template matrices: RAS storage, and the same lattice
# stored mirrored in x. For a lattice of nx voxels in x the mirrored
# matrix's x offset keeps voxel i of one at the world point of voxel
# nx-1-i of the other.
RAS = np.array([[2.0, 0, 0, -90], [0, 2.0, 0, -126], [0, 0, 2.0, -72], [0, 0, 0, 1]])


def las_for(nx):
    a = RAS.copy()
    a[0, 0] = -2.0
    a[0, 3] = RAS[0, 3] + 2.0 * (nx - 1)
    return a


def read_list(path):
    words = open(path).read().split()
    n = int(words[1])
    records = [words[11 + 3 * k: 14 + 3 * k] for k in range(n)]
    return words[:11], records


def make(src, dst, orient, mixed):
    os.makedirs(dst, exist_ok=True)
    head, records = read_list(os.path.join(src, "zelta.prj.filelist"))
    lines = [" ".join(head[0:2]), " ".join(head[2:4]), " ".join(head[4:8]), " ".join(head[8:11])]
    for k, (sid, name, fv) in enumerate(records):
        data = np.asarray(nib.load(os.path.join(src, name)).dataobj).astype(np.uint8)
        if mixed == "mask255":
            data = data * 255
        las = (orient == "las") != (mixed == "mixed" and k % 2 == 1)
        affine = las_for(data.shape[0]) if las else RAS
        stored = data[::-1, :, :] if las else data
        out = "s%d.nii" % k
        img = nib.Nifti1Image(np.ascontiguousarray(stored), affine)
        img.header.set_qform(affine, code=4)
        img.header.set_sform(affine, code=4)
        img.header.set_xyzt_units("mm")
        nib.save(img, os.path.join(dst, out))
        lines.append("%s %s %s" % (sid, out, fv))
    with open(os.path.join(dst, "zelta.prj.filelist"), "w") as f:
        f.write("\n".join(lines) + "\n")


def check(rasdir, lasdir, names):
    faults = []
    images = {}
    for d in (rasdir, lasdir):
        first = nib.load(os.path.join(d, "s0.nii"))
        for name in names:
            img = nib.load(os.path.join(d, name))
            h = img.header
            for what, got, want in (
                ("sform", h.get_sform(), first.header.get_sform()),
                ("qform", h.get_qform(), first.header.get_qform()),
                ("voxel sizes", h.get_zooms()[:3], first.header.get_zooms()[:3]),
                ("codes", (int(h["qform_code"]), int(h["sform_code"])), (4, 4)),
            ):
                if not np.allclose(got, want, atol=1e-6):
                    faults.append("%s/%s: %s %s, input %s" % (d, name, what, got, want))
            images[(d, name)] = img
    for name in names:
        a, b = images[(rasdir, name)], images[(lasdir, name)]
        va = np.asarray(a.dataobj).reshape(a.shape[:3])
        vb = np.asarray(b.dataobj).reshape(b.shape[:3])
        to_b = np.linalg.inv(b.affine) @ a.affine
        ijk = np.indices(va.shape).reshape(3, -1)
        mapped = np.rint(to_b[:3, :3] @ ijk + to_b[:3, 3:4]).astype(int)
        differ = va[tuple(ijk)] != vb[tuple(mapped)]
        if differ.any():
            k = int(np.flatnonzero(differ)[0])
            faults.append("%s: %d voxels differ at the same world point, e.g. voxel %s"
                          % (name, int(differ.sum()), tuple(ijk[:, k])))
    for f in faults:
        print(f)
    return 1 if faults else 0


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5] if len(sys.argv) > 5 else "")
        sys.exit(0)
    sys.exit(check(sys.argv[2], sys.argv[3], sys.argv[4:]))
