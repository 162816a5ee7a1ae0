"""How well a result image finds the critical regions of a simulated study."""
import numpy as np
from scipy import ndimage

FULL = np.ones((3, 3, 3))


def regions_of_labels(labels):
    """Reported regions of a label field: {number: mask} for every number > 0."""
    return {int(r): labels == r for r in np.unique(labels) if r > 0}


def regions_of_map(significant):
    """Reported regions of a 0/1 map: its 26-connected clusters."""
    lab, n = ndimage.label(significant > 0, structure=FULL)
    return {i: lab == i for i in range(1, n + 1)}


def dice(a, b):
    s = a.sum() + b.sum()
    return 2.0 * (a & b).sum() / s if s else 0.0


def evaluate(regions, targets, anat):
    """Metrics of reported regions against the critical regions (both masks).

    dice, precision, recall: of the union of the reported regions against the
    union of the targets (0 when nothing is reported; precision NaN then);
    per target: the reported region of highest Dice with it, its Dice and
    the distance in mm between its centre of gravity and the target's (NaN
    when no region touches the target); fp_regions: reported regions that
    touch no target; separate: every target matched by a different region.
    """
    out = {"n_regions": len(regions)}
    union = np.zeros(anat.shape, bool)
    for m in regions.values():
        union |= m
    out["voxels"] = int(union.sum())
    out["pieces"] = int(ndimage.label(union, structure=FULL)[1]) if union.any() else 0
    out["detected"] = bool(union.any())
    if not targets:
        out["fp_regions"] = len(regions)
        return out
    truth = np.zeros(anat.shape, bool)
    for t in targets:
        truth |= t
    inter = (union & truth).sum()
    out["dice"] = dice(union, truth)
    out["precision"] = float(inter / union.sum()) if union.any() else float("nan")
    out["recall"] = float(inter / truth.sum())
    per = []
    for t in targets:
        best, best_d = None, 0.0
        for r, m in regions.items():
            d = dice(m, t)
            if d > best_d:
                best, best_d = r, d
        if best is None:
            per.append({"region": None, "dice": 0.0, "centre_mm": float("nan")})
        else:
            err = np.linalg.norm(anat.centre_mm(regions[best]) - anat.centre_mm(t))
            per.append({"region": best, "dice": best_d, "centre_mm": float(err)})
    out["targets"] = per
    out["matched_dice"] = float(np.mean([p["dice"] for p in per]))
    errs = [p["centre_mm"] for p in per if not np.isnan(p["centre_mm"])]
    out["centre_mm"] = float(np.mean(errs)) if errs else float("nan")
    out["hit"] = len(errs) / len(per)
    out["fp_regions"] = int(sum(1 for m in regions.values() if not (m & truth).any()))
    found = [p["region"] for p in per if p["region"] is not None]
    out["separate"] = len(per) > 1 and len(found) == len(per) and len(set(found)) == len(found)
    return out
