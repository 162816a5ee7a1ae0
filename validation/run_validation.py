"""The validation study: simulated lesion studies, every method on each.

    python3 validation/run_validation.py --zelta build/cli/zelta [--quick] [--work DIR] [--out DIR]

Full form: 2 mm MNI grid, 12 signal studies (4 for choosing settings, 8
for evaluating them) and 6 null studies. --quick: two small studies on the
4 mm grid (the test form). Writes results.json and tables.md in --out.
Each method runs as a `zelta` child in the study directory; `zelta
voxelwise` runs when the program has it.
"""
import argparse
import json
import math
import os
import shutil
import subprocess
import sys
import time

import numpy as np
import nibabel as nib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lesion_studies import Anatomy, StudyDesign, make_study  # noqa: E402
from metrics import evaluate, regions_of_labels, regions_of_map  # noqa: E402

S = StudyDesign
TUNING = [
    S("tune-single-insula", 101, 200, "single", ["Insula_L"], 0.05),
    S("tune-or-insula-smg", 102, 200, "or", ["Insula_L", "SupraMarginal_L"], 0.10),
    S("tune-single-rolandic", 103, 100, "single", ["Rolandic_Oper_L"], 0.05),
    S("tune-and-stg-insula", 104, 300, "and", ["Temporal_Sup_L", "Insula_L"], 0.05),
]
EVALUATION = [
    S("eval-single-putamen", 201, 200, "single", ["Putamen_L"], 0.05),
    S("eval-single-stg", 202, 400, "single", ["Temporal_Sup_L"], 0.10),
    S("eval-or-ifg-smg", 203, 200, "or", ["Frontal_Inf_Oper_L", "SupraMarginal_L"], 0.05),
    S("eval-or-insula-stg", 204, 100, "or", ["Insula_L", "Temporal_Sup_L"], 0.10),
    S("eval-and-rolandic-insula", 205, 200, "and", ["Rolandic_Oper_L", "Insula_L"], 0.10),
    S("eval-single-smg", 206, 300, "single", ["SupraMarginal_L"], 0.05),
    S("eval-single-slf", 207, 200, "single", ["SLF_L"], 0.05),
    S("eval-or-putamen-stg", 208, 400, "or", ["Putamen_L", "Temporal_Sup_L"], 0.05),
]
NULL = [
    S("null-100-p30", 301, 100, "null", [], prevalence=0.3),
    S("null-100-p60", 302, 100, "null", [], prevalence=0.6),
    S("null-200-p30", 303, 200, "null", [], prevalence=0.3),
    S("null-200-p60", 304, 200, "null", [], prevalence=0.6),
    S("null-400-p30", 305, 400, "null", [], prevalence=0.3),
    S("null-400-p60", 306, 400, "null", [], prevalence=0.6),
]
QUICK = [
    S("quick-single-insula", 11, 120, "single", ["Insula_L"], 0.05),
    S("quick-or-insula-smg", 12, 120, "or", ["Insula_L", "SupraMarginal_L"], 0.05),
]

# zelta.configure texts; the mask_th of "screen" settings is a share of the
# subjects, filled in per study. None: no settings file. A pair: the
# settings and further options of zelta analyse.
README_SETTINGS = "mask_type 0\nmask_th 3\nbeta 0.5\nT_gem 5\nT_lbp 5\nmax_roi 5\nmodel_order -1\nsurf_flag 0\nver 0\n"
SETTINGS = {
    "readme": README_SETTINGS,
    "no-settings": "mask_type 0\n",  # what bml does without a settings file
    "screen10-b0.5": ("screen", 0.10, 0.5),
    "screen5-b0.1": ("screen", 0.05, 0.1),
    "screen20-b0.1": ("screen", 0.20, 0.1),
    "recommended": None,  # zelta analyse without zelta.configure
    # the RV rule's minimum lesion share lowered from 20 %
    "recommended-rv10": (None, ["--min-rv-lesion-fraction", "0.1"]),
    "screen5-b0.1-rv5": (("screen", 0.05, 0.1), ["--min-rv-lesion-fraction", "0.05"]),
}
# The bootstrap ensemble: resamples of every evaluation and null study, with
# the recommended settings written out (screening at 10 %, beta 0.1,
# max_roi 5), grouped by identical RV sets and by overlap.
ENSEMBLE_RESAMPLES = 20
ENSEMBLE_SETTINGS = ("screen", 0.10, 0.1)
QUICK_SETTINGS = ["readme", "recommended"]


def settings_text(setting, subjects):
    if isinstance(setting, str):
        return setting
    _, share, beta = setting
    th = max(1, math.ceil(share * subjects))
    return "mask_type 1\nmask_th %d\nbeta %g\nT_gem 5\nT_lbp 5\nmax_roi 5\nmodel_order -1\nsurf_flag 0\nver 0\n" % (th, beta)


def settings_and_options(entry):
    if isinstance(entry, tuple) and len(entry) == 2 and isinstance(entry[1], list):
        return entry
    return entry, []


def run(cmd, cwd, log):
    t = time.time()
    with open(log, "w") as f:
        r = subprocess.run(cmd, cwd=cwd, stdout=f, stderr=subprocess.STDOUT)
    if r.returncode != 0:
        raise RuntimeError("%s failed in %s (see %s)" % (" ".join(cmd), cwd, log))
    return time.time() - t


def has_voxelwise(zelta):
    r = subprocess.run([zelta, "--help"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return any(line.split()[:1] == ["voxelwise"] for line in r.stdout.splitlines())


def load(path):
    a = np.asanyarray(nib.load(path).dataobj)
    return a.reshape(a.shape[:3])


def study_methods(zelta, anat, design, d, settings, threads, perms, voxelwise, ensemble):
    targets = [anat.region(r) for r in design.regions]
    res = {}
    conf = os.path.join(d, "zelta.configure")
    for name in settings:
        text, extra = settings_and_options(SETTINGS[name])
        if os.path.exists(conf):
            os.remove(conf)
        if text is not None:
            with open(conf, "w") as f:
                f.write(settings_text(text, design.subjects))
        log = os.path.join(d, "analyse-%s.log" % name)
        for f in ("label_field_zelta.nii", "significant_label_field_zelta.nii", "regions.tsv"):
            if os.path.exists(os.path.join(d, f)):
                os.remove(os.path.join(d, f))
        try:
            secs = run([zelta, "--threads", str(threads), "analyse", "--n", str(perms)] + extra, d, log)
            raw = load(os.path.join(d, "label_field_zelta.nii"))
            sig = load(os.path.join(d, "significant_label_field_zelta.nii"))
        except RuntimeError:
            # The screening left no candidate: the search reports nothing.
            if "No voxels in the candidate set" not in open(log).read():
                raise
            secs, raw = 0.0, np.zeros(anat.shape, np.uint8)
            sig = raw
            open(os.path.join(d, "regions.tsv"), "w").close()
        res["bml:" + name] = evaluate(regions_of_labels(raw), targets, anat)
        res["bml:" + name]["seconds"] = secs
        res["permuted:" + name] = evaluate(regions_of_labels(sig), targets, anat)
        shutil.copy(os.path.join(d, "regions.tsv"), os.path.join(d, "regions-%s.tsv" % name))
        if name == "recommended":
            np.save(os.path.join(d, "recommended.npy"), sig.astype(np.uint8))
    if os.path.exists(conf):
        os.remove(conf)
    if ensemble:
        with open(conf, "w") as f:
            f.write(settings_text(ENSEMBLE_SETTINGS, design.subjects))
        for group in ("identical", "overlap"):
            secs = run([zelta, "--threads", str(threads), "ensemble", "--method", "bootstrap", "--size",
                        str(ENSEMBLE_RESAMPLES), "--group", group], d, os.path.join(d, "ensemble-%s.log" % group))
            models = open(os.path.join(d, "model.el.zelta")).read().split()
            consensus = load(os.path.join(d, "label_field_zeltael.nii"))
            r = evaluate(regions_of_labels(consensus), targets, anat)
            r["seconds"] = secs
            r["models"] = int(models[3])
            r["mode_share"] = float(models[14])
            res["ensemble:" + group] = r
            if group == "overlap":
                sf = load(os.path.join(d, "selection_frequency_zeltael.nii")).astype(float)
                np.save(os.path.join(d, "selection_frequency.npy"), sf.astype(np.float32))
                for cut in (50, 80):
                    res["ensemble:sf%d" % cut] = evaluate(regions_of_map(sf >= cut / 100.0), targets, anat)
                res["ensemble:overlap"]["sf_max"] = float(sf.max())
        os.remove(conf)
    if voxelwise:
        secs = run([voxelwise, "--threads", str(threads), "voxelwise", "--n", str(perms), "--min-fraction", "0.05"], d,
                   os.path.join(d, "voxelwise.log"))
        sig = load(os.path.join(d, "voxelwise_significant.nii"))
        res["voxelwise"] = evaluate(regions_of_map(sig), targets, anat)
        res["voxelwise"]["seconds"] = secs
        np.save(os.path.join(d, "voxelwise.npy"), (sig > 0).astype(np.uint8))
    return res


ENSEMBLE_METHODS = ["ensemble:identical", "ensemble:overlap", "ensemble:sf50", "ensemble:sf80"]


def ensemble_table(results, names):
    rows = ["| study | models (identical) | mode share (identical) | models (overlap) | mode share (overlap) | "
            "largest selection frequency |", "|---|---:|---:|---:|---:|---:|"]
    for n in names:
        i, o = results[n].get("ensemble:identical"), results[n].get("ensemble:overlap")
        if not i or not o:
            continue
        rows.append("| %s | %d | %.2f | %d | %.2f | %.2f |" % (n, i["models"], i["mode_share"], o["models"],
                                                             o["mode_share"], o["sf_max"]))
    return "\n".join(rows)


def mean(values):
    v = [x for x in values if x is not None and not (isinstance(x, float) and math.isnan(x))]
    return float(np.mean(v)) if v else float("nan")


def fmt(x, digits=2):
    return "–" if isinstance(x, float) and math.isnan(x) else ("%.*f" % (digits, x))


def signal_table(results, names, methods):
    rows = ["| method | Dice | matched Dice | precision | recall | centre error (mm) | targets hit | "
            "false-positive regions | regions | voxels | two targets as two regions |",
            "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for m in methods:
        rs = [results[n][m] for n in names if m in results[n]]
        if not rs:
            continue
        two = [r["separate"] for r in rs if len(r["targets"]) > 1]
        rows.append("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %d | %s |" % (
            m, fmt(mean([r["dice"] for r in rs])), fmt(mean([r["matched_dice"] for r in rs])),
            fmt(mean([r["precision"] for r in rs])), fmt(mean([r["recall"] for r in rs])),
            fmt(mean([r["centre_mm"] for r in rs]), 1), fmt(mean([r["hit"] for r in rs])),
            fmt(mean([r["fp_regions"] for r in rs]), 1), fmt(mean([r["n_regions"] for r in rs]), 1),
            int(mean([r["voxels"] for r in rs])), "%d of %d" % (sum(two), len(two)) if two else "–"))
    return "\n".join(rows)


def null_table(results, names, methods):
    rows = ["| method | studies with a detection | mean regions | mean voxels |", "|---|---:|---:|---:|"]
    for m in methods:
        rs = [results[n][m] for n in names if m in results[n]]
        if not rs:
            continue
        rows.append("| %s | %d of %d | %s | %d |" % (m, sum(r["detected"] for r in rs), len(rs),
                                                    fmt(mean([r["n_regions"] for r in rs]), 1),
                                                    int(mean([r["voxels"] for r in rs]))))
    return "\n".join(rows)


def per_study_table(results, truths, names, methods):
    rows = ["| study | subjects | fv 1 | target voxels | " + " | ".join(methods) + " |",
            "|---|---:|---:|---:|" + "---:|" * len(methods)]
    for n in names:
        t = truths[n]
        cells = []
        for m in methods:
            r = results[n].get(m)
            cells.append("–" if r is None else fmt(r["dice"]))
        rows.append("| %s | %d | %d | %s | %s |" % (n, t["design"]["subjects"], t["fv_ones"],
                                                  "+".join(str(v) for v in t["target_voxels"]), " | ".join(cells)))
    return "\n".join(rows)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--zelta", required=True)
    ap.add_argument("--voxelwise-zelta", default=None,
                    help="the zelta that runs the voxelwise baseline (default: --zelta)")
    ap.add_argument("--work", default="/tmp/zelta-validation")
    ap.add_argument("--out", default=None)
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--perms", type=int, default=1000)
    ap.add_argument("--keep", action="store_true")
    ap.add_argument("--check", action="store_true",
                    help="fail unless the recommended pipeline's mean Dice beats the voxelwise baseline's "
                         "(status 77 without the baseline)")
    ap.add_argument("--only", default=None, help="comma-separated study names")
    ap.add_argument("--no-ensemble", action="store_true", help="leave out the bootstrap ensembles")
    a = ap.parse_args()
    zelta = os.path.abspath(a.zelta)
    out = a.out or os.path.join(a.work, "results")
    os.makedirs(out, exist_ok=True)
    anat = Anatomy(4 if a.quick else 2)
    studies = QUICK if a.quick else TUNING + EVALUATION + NULL
    if a.only:
        keep = set(a.only.split(","))
        studies = [s for s in studies if s.name in keep]
    settings = QUICK_SETTINGS if a.quick else list(SETTINGS)
    vzelta = os.path.abspath(a.voxelwise_zelta) if a.voxelwise_zelta else zelta
    voxelwise = vzelta if has_voxelwise(vzelta) else None
    if not voxelwise:
        print("zelta has no voxelwise command: the baseline is left out", file=sys.stderr)
    results, truths = {}, {}
    start = time.time()
    for design in studies:
        d = os.path.join(a.work, design.name)
        shutil.rmtree(d, ignore_errors=True)
        t0 = time.time()
        truths[design.name] = make_study(anat, design, d)
        gen = time.time() - t0
        with_ensemble = not a.quick and not a.no_ensemble and not design.name.startswith("tune")
        results[design.name] = study_methods(zelta, anat, design, d, settings, a.threads, a.perms, voxelwise,
                                           with_ensemble)
        print("%-28s generated in %5.1f s, methods in %6.1f s; Dice recommended %s voxelwise %s" % (
            design.name, gen, time.time() - t0 - gen,
            fmt(results[design.name]["permuted:recommended"].get("dice", float("nan"))),
            fmt(results[design.name].get("voxelwise", {}).get("dice", float("nan")))), flush=True)
        if not a.keep:
            for f in os.listdir(d):
                if f.startswith("s") and f.endswith(".nii"):
                    os.remove(os.path.join(d, f))
    methods = ["bml:" + s for s in settings] + ["permuted:" + s for s in settings] + ENSEMBLE_METHODS + \
        (["voxelwise"] if voxelwise else [])
    with open(os.path.join(out, "results.json"), "w") as f:
        json.dump({"truth": truths, "results": results, "seconds": time.time() - start}, f, indent=1)
    groups = [("tuning", [s.name for s in studies if s.name.startswith("tune")]),
              ("evaluation", [s.name for s in studies if s.name.startswith("eval")]),
              ("quick", [s.name for s in studies if s.name.startswith("quick")])]
    with open(os.path.join(out, "tables.md"), "w") as f:
        for g, names in groups:
            if names:
                f.write("### %s studies\n\n%s\n\n%s\n\n" % (g, signal_table(results, names, methods),
                                                            per_study_table(results, truths, names, methods)))
        nulls = [s.name for s in studies if s.name.startswith("null")]
        if nulls:
            f.write("### null studies\n\n%s\n\n" % null_table(results, nulls, methods))
        with_ens = [s.name for s in studies if "ensemble:overlap" in results[s.name]]
        if with_ens:
            f.write("### bootstrap ensembles (%d resamples)\n\n%s\n\n" % (ENSEMBLE_RESAMPLES,
                                                                          ensemble_table(results, with_ens)))
        f.write("total time %.0f s\n" % (time.time() - start))
    print(open(os.path.join(out, "tables.md")).read())
    if a.check:
        if not voxelwise:
            sys.exit(77)
        names = [s.name for s in studies if s.model != "null"]
        ours = mean([results[n]["permuted:recommended"]["dice"] for n in names])
        base = mean([results[n]["voxelwise"]["dice"] for n in names])
        print("mean Dice: recommended %.3f, voxelwise %.3f" % (ours, base))
        if not ours > base:
            sys.exit(1)


if __name__ == "__main__":
    main()
