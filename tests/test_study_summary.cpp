// `zelta study` on a study written by nibabel with an oriented affine: the
// summary's voxel size, orientation, fv counts and lesion overlap, worked
// out again in Python with numpy and nibabel.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "test_util.h"

namespace {

// Builds a study of 25 subjects on a 5 x 4 x 3 grid (60 voxels, 61 nodes) and works out the
// summary it should give. The fixed seed makes every run draw the same masks. Every third subject
// has fv 1, so 9 have it and 16 do not, and those 9 get denser lesions in the first two x slices.
// Thresholds round up: 5 % of 25 is 1.25, so 2 subjects.
const char* const kScript = R"PY(
import numpy as np, nibabel as nib
rng = np.random.default_rng(7)
S, shape = 25, (5, 4, 3)
affine = np.diag([-2.0, 2.0, 2.5, 1.0]); affine[:3, 3] = [40, -30, -10]
lines = ["subjects %d" % S, "nodes %d" % (np.prod(shape) + 1), "lattice %d %d %d" % shape, "id file fv"]
masks = []
for k in range(S):
    m = (rng.random(shape) < 0.15 + 0.5 * (k % 3 == 0) * (np.arange(5)[:, None, None] < 2)).astype(np.uint8)
    masks.append(m)
    img = nib.Nifti1Image(m, affine)
    img.header.set_xyzt_units("mm")
    img.set_qform(affine, code=1); img.set_sform(affine, code=2)
    nib.save(img, "s%d.nii" % k)
    lines.append("%d s%d.nii %d" % (k, k, k % 3 == 0))
open("zelta.prj.filelist", "w").write("\n".join(lines) + "\n")

count = np.sum([m != 0 for m in masks], axis=0).ravel()
V = count.size
fv1 = sum(1 for k in range(S) if k % 3 == 0)
out = ["study: zelta.prj.filelist", "subjects: %d" % S,
       "lattice: %d x %d x %d (%d voxels)" % (shape + (V,)),
       "voxel size: 2 x 2 x 2.5 mm", "orientation: " + "".join(nib.aff2axcodes(affine)),
       "fv: %d with fv 0, %d with fv 1" % (S - fv1, fv1),
       "lesion overlap (voxels whose state is not 0 in at least):"]
for label, need in [("1 subject", 1), ("5 % (2 subjects)", 2), ("20 % (5 subjects)", 5)]:
    assert need == max(1, int(np.ceil(S * int(label.split()[0] if "%" in label else 0) / 100))) or need == 1
    n = int(np.sum(count >= need))
    out.append("  %-19s %d voxels (%.1f %%)" % (label + ":", n, 100.0 * n / V))
top = int(count.max())
n_top = int(np.sum(count == top))
out.append("  largest overlap: %d of %d subjects (%.1f %%), in %d %s" % (top, S, 100.0 * top / S, n_top, "voxel" if n_top == 1 else "voxels"))
open("expected.txt", "w").write("\n".join(out) + "\n")
)PY";

// The expected text comes from Python alone, so the program's own reader and arithmetic are never
// used to check themselves.
TEST(StudySummary, AgreesWithNibabelAndNumpy) {
    // The files below have relative names, so this has to stand before the first of them is
    // written.
    zt::ScratchDir dir;
    zt::writeFile("make_study.py", kScript);
    // An assert that fails in the script also gives a non-zero status, and the test stops here.
    ASSERT_EQ(std::system("/usr/bin/python3 make_study.py"), 0);
    auto r = zt::runProgram("cli/zelta", {"study"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string expected = zt::readFile("expected.txt");
    // Progress lines come before this header. The last of them is 31 characters with its newline,
    // so it has to start exactly 31 before this position.
    const size_t at = r.out.find("study: zelta.prj.filelist\n");
    ASSERT_NE(at, std::string::npos) << r.out;
    // the loader's progress lines, then the summary and nothing else
    EXPECT_EQ(r.out.substr(0, at).find("subject 24, file=s24.nii, fv=1\n"), at - 31);
    // Compared to the end of the output, so an extra trailing line fails too.
    EXPECT_EQ(r.out.substr(at), expected);
    // Pins the letters by hand: the x step is -2, which gives L, while the positive y and z steps
    // give A and S.
    EXPECT_NE(expected.find("orientation: LAS\n"), std::string::npos);
}

// --mean-map writes the mean of the subjects' states on the study's grid
// (the desktop program's background): the summary unchanged, the values and
// the placement those nibabel reads from the subjects; `zelta view
// --study-mean` draws the same map.
TEST(StudySummary, MeanMapIsTheMeanOfTheSubjectsInTheirSpace) {
    zt::ScratchDir dir;
    zt::writeFile("make_study.py", kScript);
    ASSERT_EQ(std::system("/usr/bin/python3 make_study.py"), 0);
    // The same study without the option is the reference for the summary.
    const auto plain = zt::runProgram("cli/zelta", {"study"});
    const auto r = zt::runProgram("cli/zelta", {"study", "--mean-map", "mean.nii"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, plain.out);
    // The notice is looked for on the error stream, as standard output has to equal that of the
    // plain run.
    EXPECT_NE(r.err.find("zelta: wrote the mean lesion map mean.nii\n"), std::string::npos) << r.err;
    // A voxel lesioned in 5 of the 25 subjects should hold 0.2; the tolerance allows for float32
    // rounding. The reshape drops trailing axes of length 1.
    zt::writeFile("check.py", R"PY(
import numpy as np, nibabel as nib
masks = [np.asanyarray(nib.load("s%d.nii" % k).dataobj).astype(float) for k in range(25)]
m = nib.load("mean.nii")
assert m.get_data_dtype() == np.float32, m.get_data_dtype()
assert m.shape[:3] == masks[0].shape and np.prod(m.shape[3:]) == 1, m.shape
data = np.asanyarray(m.dataobj).reshape(masks[0].shape)
assert np.allclose(data, np.mean(masks, axis=0), atol=1e-6)
first = nib.load("s0.nii")
assert np.allclose(m.affine, first.affine), (m.affine, first.affine)
assert int(m.header["sform_code"]) == 2 and int(m.header["qform_code"]) == 1
)PY");
    // A failed assert ends Python with a non-zero status, which is how a mismatch shows up here.
    EXPECT_EQ(std::system("/usr/bin/python3 check.py"), 0);

    ASSERT_EQ(zt::runProgram("cli/zelta", {"view", "--study-mean", "--png", "a.png"}).status, 0);
    ASSERT_EQ(zt::runProgram("cli/zelta", {"view", "mean.nii", "--png", "b.png"}).status, 0);
    // Compares the image files byte for byte, not just their pixels.
    EXPECT_EQ(zt::readFile("a.png"), zt::readFile("b.png"));

    // The study is the one accepted above, so only the output name can cause the refusal.
    const auto refused = zt::runProgram("cli/zelta", {"study", "--mean-map", "mean.png"});
    EXPECT_EQ(refused.status, 2) << refused.err;
}

}  // namespace
