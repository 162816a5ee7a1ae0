"""Realistic simulated lesion studies on the MNI grid.

The brain mask is the Colin-27 brain (ch2bet), the critical regions are AAL
regions or JHU white-matter tracts, all from the templates of the Debian
package mricron-data, resampled by nearest neighbour onto the study grid
(2 mm: 91 x 109 x 91, or 4 mm for the quick test form; the affine puts
voxel i at x = 90 - d i, so that the left hemisphere has x < 0).

A lesion is grown in the left middle cerebral artery territory (the brain
voxels of the left hemisphere whose nearest AAL label is one the MCA
supplies): from a random seed voxel, the voxels of highest score
-distance/radius + 0.7 * smoothed noise are taken until the lesion has the
subject's volume (log-uniform between 1 and 200 cm3), and the connected
piece holding the seed is kept. The deficit (fv 1) follows damage to the
critical regions: region r is damaged when at least `theta` of its voxels
are lesioned; single: A damaged; or: A or B; and: A and B; null: fv drawn
independently of the lesions. Then each fv is flipped with the study's
label-noise probability. Every study is drawn from numpy's Generator with
the study's own seed, so a study is the same on every run.
"""
import json
import os
from dataclasses import dataclass, field, asdict

import numpy as np
import nibabel as nib
from scipy import ndimage

TEMPLATES = "/usr/share/mricron/templates"

# Left-hemisphere AAL labels of the MCA territory.
MCA_LABELS = [1, 7, 11, 13, 15, 17, 29, 57, 61, 63, 65, 71, 73, 75, 79, 81, 83, 85, 89]

# Critical regions: name -> (atlas, label).
REGIONS = {
    "Insula_L": ("aal", 29),
    "Temporal_Sup_L": ("aal", 81),
    "SupraMarginal_L": ("aal", 63),
    "Rolandic_Oper_L": ("aal", 17),
    "Frontal_Inf_Oper_L": ("aal", 11),
    "Putamen_L": ("aal", 73),
    # The JHU image of mricron-data holds its left tracts at x > 0 under its
    # header; both SLF labels are taken and cut to the left hemisphere.
    "SLF_L": ("jhu", (41, 42)),
}


def grid(mm):
    """Shape and affine of the MNI grid of `mm` mm voxels."""
    shape = {2: (91, 109, 91), 4: (46, 55, 46)}[mm]
    affine = np.array([[-mm, 0, 0, 90], [0, mm, 0, -126], [0, 0, mm, -72], [0, 0, 0, 1]], float)
    return shape, affine


def resample_nearest(path, shape, affine):
    img = nib.load(path)
    src = np.asanyarray(img.dataobj)
    inv = np.linalg.inv(img.affine)
    ijk = np.indices(shape).reshape(3, -1)
    world = affine[:3, :3] @ ijk + affine[:3, 3:4]
    s = inv[:3, :3] @ world + inv[:3, 3:4]
    s = np.floor(s + 0.5).astype(int)
    ok = np.all((s >= 0) & (s < np.array(src.shape)[:, None]), axis=0)
    out = np.zeros(ijk.shape[1], src.dtype)
    out[ok] = src[s[0, ok], s[1, ok], s[2, ok]]
    return out.reshape(shape)


class Anatomy:
    """Brain mask, MCA territory and atlases on one grid."""

    def __init__(self, mm=2):
        self.mm = mm
        self.shape, self.affine = grid(mm)
        t1 = resample_nearest(os.path.join(TEMPLATES, "ch2bet.nii.gz"), self.shape, self.affine)
        brain = ndimage.binary_fill_holes(t1 > 20)
        self.brain = ndimage.binary_opening(brain, iterations=1)
        self.aal = resample_nearest(os.path.join(TEMPLATES, "aal.nii.gz"), self.shape, self.affine)
        self.jhu = resample_nearest(os.path.join(TEMPLATES, "JHU-WhiteMatter-labels-2mm.nii.gz"),
                                    self.shape, self.affine)
        x = (self.affine[0, 0] * np.arange(self.shape[0]) + self.affine[0, 3])[:, None, None]
        self.left = left = np.broadcast_to(x < 0, self.shape)
        # Every brain voxel takes the AAL label nearest to it (white matter included).
        _, idx = ndimage.distance_transform_edt(self.aal == 0, return_indices=True)
        nearest = self.aal[idx[0], idx[1], idx[2]]
        self.territory = self.brain & left & np.isin(nearest, MCA_LABELS)
        self.territory_idx = np.flatnonzero(self.territory)
        box = np.argwhere(self.territory)
        self.lo, self.hi = box.min(0), box.max(0) + 1

    def region(self, name):
        atlas, label = REGIONS[name]
        img = self.aal if atlas == "aal" else self.jhu
        return np.isin(img, np.atleast_1d(label)) & self.brain & self.left

    def centre_mm(self, mask):
        ijk = np.argwhere(mask).mean(0)
        return self.affine[:3, :3] @ ijk + self.affine[:3, 3]


@dataclass
class StudyDesign:
    name: str
    seed: int
    subjects: int
    model: str                 # single, or, and, null
    regions: list = field(default_factory=list)
    noise: float = 0.05        # label noise
    theta: float = 0.15        # share of a region's voxels lesioned to damage it
    prevalence: float = 0.5    # chance of fv 1 in a null study


def grow_lesion(anat, rng):
    """One lesion mask (bool, grid shape)."""
    vox_mm3 = anat.mm ** 3
    volume_cm3 = float(np.exp(rng.uniform(np.log(1.0), np.log(200.0))))
    n = max(1, int(round(volume_cm3 * 1000.0 / vox_mm3)))
    seed = np.unravel_index(anat.territory_idx[rng.integers(len(anat.territory_idx))], anat.shape)
    lo, hi = anat.lo, anat.hi
    sub = tuple(slice(a, b) for a, b in zip(lo, hi))
    terr = anat.territory[sub]
    radius = (3.0 * n / (4.0 * np.pi)) ** (1.0 / 3.0)
    coords = np.indices(terr.shape).astype(float)
    d = np.sqrt(sum((coords[a] - (seed[a] - lo[a])) ** 2 for a in range(3)))
    noise = ndimage.gaussian_filter(rng.standard_normal(terr.shape), sigma=6.0 / anat.mm)
    noise /= noise.std() + 1e-12
    score = -d / radius + 0.7 * noise
    score[~terr] = -np.inf
    n = min(n, int(terr.sum()))
    cut = np.partition(score.ravel(), -n)[-n]
    lesion = score >= cut
    lab, _ = ndimage.label(lesion, structure=np.ones((3, 3, 3)))
    s = tuple(seed[a] - lo[a] for a in range(3))
    keep = lab[s] if lab[s] > 0 else np.bincount(lab.ravel())[1:].argmax() + 1
    out = np.zeros(anat.shape, bool)
    out[sub] = lab == keep
    return out


def make_study(anat, design, outdir):
    """Writes the study (images, zelta.prj.filelist, truth.json); returns the truth."""
    rng = np.random.default_rng(design.seed)
    os.makedirs(outdir, exist_ok=True)
    targets = [anat.region(r) for r in design.regions]
    lesioned = np.zeros(anat.shape, np.int32)
    fv = []
    for s in range(design.subjects):
        lesion = grow_lesion(anat, rng)
        lesioned += lesion
        damaged = [(lesion & t).sum() >= design.theta * t.sum() for t in targets]
        if design.model == "single":
            y = damaged[0]
        elif design.model == "or":
            y = damaged[0] or damaged[1]
        elif design.model == "and":
            y = damaged[0] and damaged[1]
        else:
            y = rng.random() < design.prevalence
        if design.model != "null" and rng.random() < design.noise:
            y = not y
        fv.append(int(y))
        img = nib.Nifti1Image(lesion.astype(np.uint8), anat.affine)
        img.header.set_qform(anat.affine, 1)
        img.header.set_sform(anat.affine, 1)
        nib.save(img, os.path.join(outdir, "s%03d.nii" % (s + 1)))
    X, Y, Z = anat.shape
    with open(os.path.join(outdir, "zelta.prj.filelist"), "w") as f:
        f.write("subjects %d\nnodes %d\nlattice %d %d %d\nid file fv\n" % (design.subjects, X * Y * Z + 1, X, Y, Z))
        for s in range(design.subjects):
            f.write("%d s%03d.nii %d\n" % (s, s + 1, fv[s]))
    truth = {
        "design": asdict(design),
        "fv_ones": int(sum(fv)),
        "target_voxels": [int(t.sum()) for t in targets],
        "target_lesioned_share": [float((lesioned[t] > 0).mean()) if t.any() else 0.0 for t in targets],
        "target_mean_lesion_rate": [float(lesioned[t].mean() / design.subjects) for t in targets],
        "voxels_lesioned_5pct": int((lesioned >= 0.05 * design.subjects).sum()),
    }
    with open(os.path.join(outdir, "truth.json"), "w") as f:
        json.dump(truth, f, indent=1)
    np.save(os.path.join(outdir, "overlap.npy"), lesioned.astype(np.int16))
    return truth
