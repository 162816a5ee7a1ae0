#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (fuzz/corpus/<reader>/):
small valid files of every reader, in the input forms of fuzzInputs.h."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def put(reader, name, data):
    d = os.path.join(HERE, "corpus", reader)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def nifti_header(dims, datatype, bitpix, vox_offset, magic):
    h = bytearray(348)
    struct.pack_into("<i", h, 0, 348)
    dim = [len(dims)] + list(dims) + [1] * (7 - len(dims))
    struct.pack_into("<8h", h, 40, *dim)
    struct.pack_into("<hh", h, 70, datatype, bitpix)
    struct.pack_into("<8f", h, 76, 1, 1, 1, 1, 1, 1, 1, 1)
    struct.pack_into("<f", h, 108, vox_offset)
    struct.pack_into("<f", h, 112, 1.0)
    h[344:348] = magic
    return bytes(h)


TYPES = {2: ("<B", 8), 4: ("<h", 16), 8: ("<i", 32), 16: ("<f", 32), 64: ("<d", 64)}


def voxel_bytes(datatype, values):
    fmt, _ = TYPES[datatype]
    return b"".join(struct.pack(fmt, v) for v in values)


def nii(dims, datatype, values):
    return nifti_header(dims, datatype, TYPES[datatype][1], 352.0, b"n+1\0") + b"\0" * 4 + \
        voxel_bytes(datatype, values)


def pair(dims, datatype, values):
    return nifti_header(dims, datatype, TYPES[datatype][1], 0.0, b"ni1\0") + \
        voxel_bytes(datatype, values)


def lattice_prefix(form, x, y, z):
    return bytes([form, x - 1, y - 1, z - 1])


# NIfTI images: lattice 4 2 1 in every form and type, and a larger image.
vals = [0, 1, 1, 0, 1, 0, 0, 1]
for dt in TYPES:
    put("nifti", "nii_%d" % dt, lattice_prefix(0, 4, 2, 1) + nii([4, 2, 1], dt, vals))
put("nifti", "niigz_uint8", lattice_prefix(1, 4, 2, 1) + nii([4, 2, 1], 2, vals))
put("nifti", "hdr_int16", lattice_prefix(2, 4, 2, 1) + pair([4, 2, 1], 4, vals))
put("nifti", "img_float", lattice_prefix(3, 4, 2, 1) + pair([4, 2, 1], 16, vals))
put("nifti", "larger_4d", lattice_prefix(0, 2, 2, 1) + nii([2, 2, 1, 2], 2, vals))

# File lists against the fuzz target's images (a.nii, b.hdr, c.nii.gz: 4 2 1; d.nii: 2 2 2).
put("filelist", "three", "subjects 3\nnodes 9\nlattice 4 2 1\nid file fv\n"
    "1 a.nii 1\n2 b.hdr 0\n3 c.nii.gz 1\n")
put("filelist", "img_name", "subjects 2 nodes 9 lattice 4 2 1 id file fv 0 b.img 1 1 a.nii 0\n")
put("filelist", "larger", "subjects 1\nnodes 5\nlattice 2 2 1\nid file fv\n0 d.nii 1\n")
put("filelist", "cube", "subjects 2\nnodes 9\nlattice 2 2 2\nid file fv\n0 d.nii 1\n1 d.nii 0\n")

# Analysis settings, as the settings dialog writes them.
put("zelta_configure", "dialog", "mask_type 0\nmask_th 0.2\nbeta 1\nT_gem 5\nT_lbp 5\nmax_roi 3\n"
    "model_order -1\nsurf_flag 0\nver 1\n")
put("zelta_configure", "mask99", "mask_type 99\nmask_th 3\nbeta 0.5\nT_gem 31\nT_lbp 2\n"
    "max_roi 0\nmodel_order -2\nsurf_flag 1\nver 0\n")

# Mask images: 8 voxels.
put("mask", "eight", bytes([8, 0]) + bytes([0, 1, 0x7f, 0x80, 0xff, 1, 0, 2]))

# BMA settings.
put("bma_configure", "defaults", "mask_type 0\nmask_th 0.1\nbt_threshold 0.9\nnc 3\neTh 0.001\n"
    "max_iter 10\nbeta 0.3\noptimization_method 0\nmax_roi 3\n")

# Neighbourhood files: lattice 2 2 1, every voxel a node, 4-neighbourhood.
prefix = bytes([1, 1, 0]) + bytes([0x0f]) + bytes(7)
put("nbhd", "square", prefix + b"2 2 3\n2 1 4\n2 1 4\n2 2 3\n")
prefix = bytes([2, 1, 0]) + bytes([0x2d]) + bytes(7)
put("nbhd", "some_nodes", prefix + b"1 2\n2 1 3\n1 2\n1 5\n2 4 6\n1 5\n")

# ROI files: 8 voxels.
put("roi_file", "two_regions", bytes([8]) + b"2 8\n-9 -1 1 1 2 -1 -9 2 \n")

# BNT network: two binary nodes, 0 -> 1.
put("bnt", "two_nodes", "2\n2 2 \n0 \n1 0 \n2 0.4 0.6 \n4 0.7 0.2 0.3 0.8 \n")
put("bnt", "three_nodes", "3\n2 3 2 \n0 \n0 \n2 0 1 \n2 0.5 0.5 \n3 0.2 0.3 0.5 \n"
    "12 0.1 0.2 0.3 0.4 0.5 0.6 0.9 0.8 0.7 0.6 0.5 0.4 \n")

# Region tables ("roi_output_data.txt").
table = "3 5\n0 1 1 0 1\n1 1 0 0 1\n0 1 0 1 1\n"
put("roi_table", "three_rows", table)
put("structure_table", "three_rows", table)

# Clinical CSV files (byte 0: header flag).
put("csv", "header", b"\x01" + b"id,group,score\n1,patient,3.5\n2,control,\n3,null,-999999999\n")
put("csv", "no_header", b"\x00" + b"1,2.5,a\n2,3,b\n3,,c\n")
