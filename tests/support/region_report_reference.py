#!/usr/bin/python3
"""Fixtures and expected values for the region report tests, computed with
nibabel and numpy independently of zelta's own reader and arithmetic.

  image OUT DTYPE NX NY NZ "A (12 numbers, rows of the 3x4 affine)" [SLOPE INTER]
      reads NX*NY*NZ values (i fastest) from standard input and writes them
      as a NIfTI-1 image with that affine as its sform and qform.
  expect LABELS [ATLAS]
      one line per region r >= 1 of the label image:
      r voxels volume_mm3 cog_i cog_j cog_k cog_x cog_y cog_z
      then, with an atlas, the labels covering the region (nearest voxel
      through world mm, 0 outside the atlas), largest share first, as
      label:percent:x of the label's centre in the atlas, world mm.
"""
import sys

import nibabel as nib
import numpy as np


def write_image(args):
    out, dtype = args[0], args[1]
    shape = tuple(int(a) for a in args[2:5])
    rows = np.array([float(a) for a in args[5].split()]).reshape(3, 4)
    affine = np.vstack([rows, [0, 0, 0, 1]])
    values = np.array(sys.stdin.read().split(), dtype=np.float64)
    data = values.reshape(shape, order="F").astype(dtype)
    img = nib.Nifti1Image(data, affine)
    img.set_sform(affine, code=4)
    img.set_qform(affine, code=4)
    if len(args) > 6:
        img.header.set_slope_inter(float(args[6]), float(args[7]))
    nib.save(img, out)


def world_affine(img):
    """The sform, else the qform, else (neither code set) the NIfTI-1
    method 1: voxel indices times the voxel sizes, no offset. (nibabel's own
    fallback centres the grid instead.)"""
    h = img.header
    if h["sform_code"] > 0:
        return h.get_sform()
    if h["qform_code"] > 0:
        return h.get_qform()
    return np.diag(list(h.get_zooms()[:3]) + [1.0])


def expect(args):
    lab = nib.load(args[0])
    data = np.rint(np.asarray(lab.dataobj, dtype=np.float64)).astype(np.int64)
    data = data.reshape(data.shape[:3])
    aff = world_affine(lab)
    atlas = None
    if len(args) > 1:
        at = nib.load(args[1])
        adata = np.rint(np.asarray(at.dataobj, dtype=np.float64)).astype(np.int64)
        adata = adata.reshape(adata.shape[:3])
        inv = np.linalg.inv(world_affine(at))
        atlas = (adata, world_affine(at), inv)
    vol = abs(np.linalg.det(aff[:3, :3]))
    for r in sorted(set(data[data > 0].ravel().tolist())):
        ijk = np.argwhere(data == r).astype(np.float64)
        cog = ijk.mean(axis=0)
        w = nib.affines.apply_affine(aff, cog)
        fields = [r, len(ijk), len(ijk) * vol] + cog.tolist() + w.tolist()
        line = "\t".join(str(f) for f in fields)
        if atlas is not None:
            adata, aaff, inv = atlas
            world = nib.affines.apply_affine(aff, ijk)
            a = np.floor(nib.affines.apply_affine(inv, world) + 0.5).astype(np.int64)
            inside = np.all((a >= 0) & (a < np.array(adata.shape)), axis=1)
            labels = np.zeros(len(a), dtype=np.int64)
            labels[inside] = adata[a[inside, 0], a[inside, 1], a[inside, 2]]
            found, counts = np.unique(labels, return_counts=True)
            order = sorted(range(len(found)), key=lambda n: (-counts[n], found[n]))
            for n in order:
                centre_x = nib.affines.apply_affine(aaff, np.argwhere(adata == found[n]).mean(axis=0))[0]
                line += "\t%d:%r:%r" % (found[n], 100.0 * counts[n] / len(ijk), centre_x)
        print(line)


if __name__ == "__main__":
    {"image": write_image, "expect": expect}[sys.argv[1]](sys.argv[2:])
