/*
 * Plans, draws and writes a made-up lesion study. Options are checked first, then the geometry is
 * built once, and each subject is drawn against that fixed geometry into one shared image buffer.
 * A single generator runs through all subjects in turn, so the order and number of draws are part
 * of what makes a seed reproducible: an added, dropped or moved draw changes everything after it.
 * Failures travel back as text, with an empty string for success. The file list and the README are
 * built from the recorded draws after the last image.
 */
#include "exampleStudy.h"

#include <nifti1_io.h>
#include <znzlib.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>

#include "checkedFile.h"

namespace fs = std::filesystem;

namespace zelta_example {

namespace {

// Default lattice; blob sizes grow with the cube root of the voxel count
// relative to it, so a whole-brain grid gets proportionally larger lesions.
constexpr double kDefaultVoxels = 20.0 * 24.0 * 6.0;
// Brain ellipsoid semi-axes as a fraction of the lattice size.
constexpr double kBrainFraction = 0.46;
// Planted region radius, and the placement of its covering blob: centre
// within +-kJitter of the region's centre on every axis, every semi-axis at
// least the region radius plus the largest jitter distance (so the blob
// always covers the whole region) plus up to kExtra more. All in voxels of
// the default lattice (times scale).
constexpr double kRegionRadius = 1.5;
constexpr double kJitter = 0.3;
constexpr double kExtra = 0.8;
// Background blobs: 1 to kMaxBackground per subject, semi-axes drawn in
// [kBackgroundMin, kBackgroundMax] (times scale).
constexpr int kMaxBackground = 3;
constexpr double kBackgroundMin = 1.0;
constexpr double kBackgroundMax = 2.5;

// Draws from the 32-bit generator with fixed arithmetic (the standard
// distributions differ between standard libraries).
double uniform01(std::mt19937& gen) { return gen() * (1.0 / 4294967296.0); }
double uniformIn(std::mt19937& gen, double lo, double hi) {
    return lo + (hi - lo) * uniform01(gen);
}
// Scales a 32-bit draw to 0..n-1 by keeping the high half of a 64-bit product: with n = 3, the
// draw 2147483648 gives 6442450944 >> 32 = 1. The product cannot overflow while n is below 2^32.
// For n = 0 the result is 0, which is no valid index, so callers must rule out an empty range
// themselves.
size_t uniformBelow(std::mt19937& gen, size_t n) {
    return static_cast<size_t>((static_cast<uint64_t>(gen()) * n) >> 32);
}

// 0-based index with x running fastest. On the 20x24x6 lattice (6, 9, 3) gives 6 + 20 * (9 + 24 *
// 3) = 1626. Ids shown to the user are one higher. The casts widen to long before multiplying.
long voxelIndex(const StudyGeometry& g, int x, int y, int z) {
    return x + static_cast<long>(g.X) * (y + static_cast<long>(g.Y) * z);
}

// Sets to 1 every brain voxel p with sum_i ((p_i - c_i) / r_i)^2 <= 1.
void paintBlob(const StudyGeometry& g, unsigned char* image, const double c[3],
               const double r[3]) {
    const int dims[3] = {g.X, g.Y, g.Z};
    int lo[3], hi[3];
    for (int i = 0; i < 3; ++i) {
        // Only whole voxels between the blob's extremes are visited, clipped to the lattice:
        // centre 6.2 and semi-axis 2.5 give 4..8. If nothing is left, lo exceeds hi and the loops
        // do not run.
        lo[i] = std::max(0, static_cast<int>(std::ceil(c[i] - r[i])));
        hi[i] = std::min(dims[i] - 1, static_cast<int>(std::floor(c[i] + r[i])));
    }
    for (int z = lo[2]; z <= hi[2]; ++z) {
        double dz = (z - c[2]) / r[2];
        for (int y = lo[1]; y <= hi[1]; ++y) {
            double dy = (y - c[1]) / r[1];
            long row = voxelIndex(g, 0, y, z);
            for (int x = lo[0]; x <= hi[0]; ++x) {
                double dx = (x - c[0]) / r[0];
                // Painting only ever sets voxels to 1, so overlapping blobs merge and their order
                // does not matter. The brain mask trims whatever sticks out of the ellipsoid.
                if (dx * dx + dy * dy + dz * dz <= 1.0 && g.brain[row + x]) image[row + x] = 1;
            }
        }
    }
}

// Upper bound of a covering blob's semi-axis: region radius, longest possible jitter (the diagonal
// of the jitter cube) and the full extra. At scale 1 that is 1.5 + 0.52 + 0.8 = 2.82 voxels. It
// must follow any change to how drawSubject sizes these blobs.
double largestPlantedBlobRadius(double scale) {
    return (kRegionRadius + kJitter * std::sqrt(3.0) + kExtra) * scale;
}

// Lets unique_ptr release the record together with its voxel buffer and file names on every return
// path.
struct NiftiImageDeleter {
    void operator()(nifti_image* im) const { nifti_image_free(im); }
};

// Starts a new line before the first id and after every twelfth, so the list begins below its
// heading. An empty list gives an empty string.
std::string joinIds(const std::vector<int>& ids) {
    std::ostringstream out;
    for (size_t i = 0; i < ids.size(); ++i)
        out << (i % 12 == 0 ? "\n   " : "") << ' ' << ids[i];
    return out.str();
}

std::string readmeText(const ExampleOptions& o, const ExampleSummary& s) {
    const StudyGeometry& g = s.geometry;
    const int n = static_cast<int>(s.subjects.size());
    int withRegion = 0, withRegionFv1 = 0, withoutFv1 = 0;
    std::vector<int> perRegion(g.regions.size(), 0);
    long lesioned = 0;
    for (const SubjectDraw& d : s.subjects) {
        bool any = false;
        // A subject with both regions counts once in each region's total but only once among the
        // subjects with a planted region, so the per-region totals may add up to more than
        // withRegion.
        for (size_t r = 0; r < d.planted.size(); ++r)
            if (d.planted[r]) { ++perRegion[r]; any = true; }
        if (any) { ++withRegion; withRegionFv1 += d.fv; } else { withoutFv1 += d.fv; }
        lesioned += d.lesioned;
    }
    const long voxels = static_cast<long>(g.X) * g.Y * g.Z;

    std::ostringstream out;
    out << "Synthetic lesion study written by \"zelta example\"\n\n"
        << "Lattice " << g.X << " x " << g.Y << " x " << g.Z << " (" << voxels << " voxels), "
        << n << " subjects, seed " << o.seed << ".\n"
        << "Images " << subjectImageName(1, o.format) << " ... " << subjectImageName(n, o.format)
        << ": NIfTI-1, unsigned 8-bit, 1 = lesioned, 0 = intact.\n"
        << "File list zelta.prj.filelist: subject id, image, function variable fv (0 or 1).\n\n"
        << "Brain: the ellipsoid centred at (" << g.centre[0] << ", " << g.centre[1] << ", "
        << g.centre[2] << ") with semi-axes (" << g.semiAxis[0] << ", " << g.semiAxis[1] << ", "
        << g.semiAxis[2] << "); no lesion lies outside it.\n"
        << "Every subject has 1 to " << kMaxBackground << " background lesions at random places"
        << " and, with chance " << kPlantedChance << " for each planted region, a lesion"
        << " covering that region.\n"
        << "A subject with a planted region has fv 1 with chance " << kFvGivenPlanted
        << ", any other subject with chance " << kFvGivenNone << ".\n"
        << "Lesions cover " << (n > 0 ? 100.0 * lesioned / (static_cast<double>(voxels) * n) : 0.0)
        << " per cent of the lattice on average.\n"
        << "Subjects with a planted region: " << withRegion << " (" << withRegionFv1
        << " with fv 1); without: " << (n - withRegion) << " (" << withoutFv1
        << " with fv 1).\n\n"
        << "Planted regions (coordinates x, y, z are 0-based; voxel id = x + " << g.X
        << "*(y + " << g.Y << "*z) + 1, the id the ROI search prints and logs):\n";
    for (size_t r = 0; r < g.regions.size(); ++r) {
        const PlantedRegion& p = g.regions[r];
        out << "\nRegion " << p.name << ": centre (" << p.cx << ", " << p.cy << ", " << p.cz
            << "), voxel id " << voxelIndex(g, p.cx, p.cy, p.cz) + 1 << ", radius " << p.radius
            << " voxels, " << p.ids.size() << " voxels, lesioned in " << perRegion[r] << " of "
            << n << " subjects.\n  voxel ids:" << joinIds(p.ids) << "\n";
    }
    out << "\nThe regions an ROI search finds (zelta bml: label_field_zelta.nii, roi.zelta) should"
           " cover these voxels.\nIts representative voxels (log.zelta) lie in them or at their"
           " rim, where the covering lesions reach in most but not all subjects.\n";
    return out.str();
}

}  // namespace

// The outputs are assigned only after the whole text has matched, so a refused text leaves them
// untouched. Signs, blanks and a capital X are refused; leading zeros pass, so "020x24x6" reads as
// 20, 24, 6.
bool parseLatticeSize(const std::string& text, int& X, int& Y, int& Z) {
    int v[3];
    size_t pos = 0;
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (pos >= text.size() || text[pos] != 'x') return false;
            ++pos;
        }
        size_t start = pos;
        long value = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            value = value * 10 + (text[pos] - '0');
            // Checked after every digit, so that a long run of digits is refused before value can
            // outgrow a 64-bit long.
            if (value > INT_MAX) return false;
            ++pos;
        }
        if (pos == start || value < 1) return false;
        v[i] = static_cast<int>(value);
    }
    // Refuses anything after the third number, such as "20x24x6x2".
    if (pos != text.size()) return false;
    X = v[0];
    Y = v[1];
    Z = v[2];
    return true;
}

std::string checkOptions(const ExampleOptions& o) {
    // NIfTI-1 stores each dimension as a signed 16-bit number, hence 32767.
    if (o.X < 1 || o.Y < 1 || o.Z < 1 || o.X > 32767 || o.Y > 32767 || o.Z > 32767)
        return "every lattice size must be 1 to 32767";
    // Computed in double because the integer product could overflow. The extra 1 matches the node
    // count in the file list, which is one more than the voxels; it also keeps 1-based ids within
    // int. 2000x2000x600 passes the test above but is refused here with 2.4 billion voxels.
    if (static_cast<double>(o.X) * o.Y * o.Z + 1 > INT_MAX)
        return "the lattice has more voxels than a study can index";
    if (o.subjects < 1) return "the study needs at least one subject";
    if (o.format != "nii" && o.format != "nii.gz" && o.format != "hdr")
        return "unknown image format '" + o.format + "' (use nii, nii.gz or hdr)";
    return "";
}

// Expects sizes that checkOptions has accepted: at least 1 each, with indices that fit an int. The
// geometry is reset first and stays filled in even when a reason is returned, so callers must look
// at the result before using it.
std::string buildGeometry(int X, int Y, int Z, StudyGeometry& g) {
    g = StudyGeometry();
    g.X = X;
    g.Y = Y;
    g.Z = Z;
    const long voxels = static_cast<long>(X) * Y * Z;
    // Twice the default size on every axis, 40x48x12, has 8 times the voxels and so scale 2.
    // Smaller lattices stay at 1 rather than shrinking the blobs below the voxel grid.
    g.scale = std::max(1.0, std::cbrt(voxels / kDefaultVoxels));
    const int dims[3] = {X, Y, Z};
    for (int i = 0; i < 3; ++i) {
        // The midpoint of the 0-based coordinates, which falls between two voxels when the size is
        // even: 20 gives 9.5. With semi-axis 0.46 * 20 = 9.2, the brain spans x = 1..18 at its
        // widest.
        g.centre[i] = (dims[i] - 1) / 2.0;
        g.semiAxis[i] = kBrainFraction * dims[i];
    }
    g.brain.assign(static_cast<size_t>(voxels), 0);
    for (int z = 0; z < Z; ++z) {
        double dz = (z - g.centre[2]) / g.semiAxis[2];
        for (int y = 0; y < Y; ++y) {
            double dy = (y - g.centre[1]) / g.semiAxis[1];
            for (int x = 0; x < X; ++x) {
                double dx = (x - g.centre[0]) / g.semiAxis[0];
                if (dx * dx + dy * dy + dz * dz <= 1.0) {
                    long v = voxelIndex(g, x, y, z);
                    g.brain[v] = 1;
                    g.brainVoxels.push_back(static_cast<int>(v));
                }
            }
        }
    }

    // Region A sits left-front, region B right-back of the brain centre,
    // both in the middle slice.
    const double place[2][2] = {{0.32, 0.38}, {0.68, 0.64}};
    for (int r = 0; r < 2; ++r) {
        PlantedRegion p;
        p.name = static_cast<char>('A' + r);
        // Fractions of the last coordinate, rounded to a voxel, with halves going away from zero.
        // On the default lattice region A lands on (6, 9, 3) and region B on (13, 15, 3).
        p.cx = static_cast<int>(std::lround(place[r][0] * (X - 1)));
        p.cy = static_cast<int>(std::lround(place[r][1] * (Y - 1)));
        p.cz = static_cast<int>(std::lround(0.5 * (Z - 1)));
        p.radius = kRegionRadius * g.scale;
        // Offsets are whole voxels, so none beyond the rounded-down radius can lie in the ball.
        // Radius 1.5 gives reach 1, and the 3x3x3 cube without its 8 corners leaves 19 voxels.
        const int reach = static_cast<int>(std::floor(p.radius));
        for (int z = std::max(0, p.cz - reach); z <= std::min(Z - 1, p.cz + reach); ++z)
            for (int y = std::max(0, p.cy - reach); y <= std::min(Y - 1, p.cy + reach); ++y)
                for (int x = std::max(0, p.cx - reach); x <= std::min(X - 1, p.cx + reach); ++x) {
                    double dx = x - p.cx, dy = y - p.cy, dz = z - p.cz;
                    long v = voxelIndex(g, x, y, z);
                    // Voxels outside the brain are left out because no lesion can reach them. This
                    // is where the 0-based index becomes a 1-based id.
                    if (dx * dx + dy * dy + dz * dz <= p.radius * p.radius && g.brain[v])
                        p.ids.push_back(static_cast<int>(v) + 1);
                }
        std::sort(p.ids.begin(), p.ids.end());
        g.regions.push_back(std::move(p));
    }
    const PlantedRegion& a = g.regions[0];
    const PlantedRegion& b = g.regions[1];
    double dx = a.cx - b.cx, dy = a.cy - b.cy, dz = a.cz - b.cz;
    // The centres must lie more than two of the largest covering semi-axes apart, 5.64 voxels at
    // scale 1. The default lattice has sqrt(49 + 36) = 9.22. 14x14x1 just passes with sqrt(25 + 9)
    // = 5.83, while 13x13x1 fails with 5.
    bool apart = std::sqrt(dx * dx + dy * dy + dz * dz) > 2.0 * largestPlantedBlobRadius(g.scale);
    if (a.ids.empty() || b.ids.empty() || !apart) {
        std::ostringstream why;
        why << "the lattice " << X << "x" << Y << "x" << Z
            << " is too small to hold two separate planted regions (use at least 14x14x1)";
        return why.str();
    }
    return "";
}

// Draw order per subject: one draw per planted region (has it?), one for
// fv, six per covering blob (centre jitter x, y, z, then semi-axes x, y,
// z), one for the number of background blobs, four per background blob
// (centre voxel, then semi-axes x, y, z).
void drawSubject(std::mt19937& gen, const StudyGeometry& g, unsigned char* image,
                 SubjectDraw& draw) {
    // The buffer must hold one byte per lattice voxel. It is cleared here because the caller
    // reuses it, and the previous subject's lesions would otherwise remain.
    const size_t voxels = g.brain.size();
    std::fill(image, image + voxels, static_cast<unsigned char>(0));
    draw.planted.assign(g.regions.size(), false);
    bool any = false;
    for (size_t r = 0; r < g.regions.size(); ++r) {
        draw.planted[r] = uniform01(gen) < kPlantedChance;
        any = any || draw.planted[r];
    }
    // Depends on whether there is any planted region, not on how many, so all regions have to be
    // drawn first. A subject has at least one with chance 1 - 0.7 * 0.7 = 0.51.
    draw.fv = uniform01(gen) < (any ? kFvGivenPlanted : kFvGivenNone) ? 1 : 0;

    const double jitter = kJitter * g.scale;
    for (size_t r = 0; r < g.regions.size(); ++r) {
        // A region the subject lacks uses up no draws, so the number of draws differs between
        // subjects and one subject's outcome shifts the stream for all later ones.
        if (!draw.planted[r]) continue;
        const PlantedRegion& p = g.regions[r];
        // A region voxel is at most the radius from the region's centre, which is at most jitter *
        // sqrt(3) from the blob's centre. Semi-axes no shorter than the sum, 2.02 at scale 1,
        // therefore cover the region whichever way the blob is shifted.
        const double cover = p.radius + jitter * std::sqrt(3.0);
        const double at[3] = {static_cast<double>(p.cx), static_cast<double>(p.cy),
                              static_cast<double>(p.cz)};
        double c[3], radii[3];
        for (int i = 0; i < 3; ++i) c[i] = at[i] + uniformIn(gen, -jitter, jitter);
        for (int i = 0; i < 3; ++i) radii[i] = cover + uniformIn(gen, 0.0, kExtra * g.scale);
        paintBlob(g, image, c, radii);
    }

    const int blobs = 1 + static_cast<int>(uniformBelow(gen, kMaxBackground));
    // The test for an empty brain keeps uniformBelow from returning index 0 into an empty vector.
    for (int b = 0; b < blobs && !g.brainVoxels.empty(); ++b) {
        long v = g.brainVoxels[uniformBelow(gen, g.brainVoxels.size())];
        // Undoes voxelIndex: on the default lattice 1626 gives x = 1626 % 20 = 6, y = 81 % 24 = 9
        // and z = 1626 / 480 = 3. As the centre is itself a brain voxel, each background blob
        // marks at least one voxel.
        const double c[3] = {static_cast<double>(v % g.X), static_cast<double>((v / g.X) % g.Y),
                             static_cast<double>(v / (static_cast<long>(g.X) * g.Y))};
        double radii[3];
        for (int i = 0; i < 3; ++i)
            radii[i] = g.scale * uniformIn(gen, kBackgroundMin, kBackgroundMax);
        paintBlob(g, image, c, radii);
    }
    // Counted from the finished image, so voxels shared by several blobs count once.
    draw.lesioned = std::count(image, image + voxels, static_cast<unsigned char>(1));
}

// Three digits is a minimum width, not a limit: subject 1000 becomes "sub1000".
std::string subjectImageName(int k, const std::string& format) {
    char stem[32];
    std::snprintf(stem, sizeof stem, "sub%03d", k);
    return std::string(stem) + "." + format;
}

std::string writeExampleStudy(const std::string& dir, const ExampleOptions& o,
                              ExampleSummary& summary,
                              const std::function<void(int, int)>& progress) {
    summary = ExampleSummary();
    std::string why = checkOptions(o);
    // Runs only on accepted options, since the geometry allocates a byte per voxel and stores
    // indices as int.
    if (why.empty()) why = buildGeometry(o.X, o.Y, o.Z, summary.geometry);
    if (!why.empty()) return why;
    const StudyGeometry& g = summary.geometry;

    std::error_code ec;
    fs::create_directories(dir, ec);
    // The directory test decides, not the result of the creation, so a directory that was already
    // there is accepted.
    if (!fs::is_directory(dir, ec)) return "cannot create the directory " + dir;
    const std::string listPath = (fs::path(dir) / "zelta.prj.filelist").string();
    // Only the file list marks a directory as holding a study. Images left without a list do not
    // stop a new run and are overwritten where the names match.
    if (fs::exists(listPath, ec) && !o.force)
        return dir + " already holds a study (" + listPath + "); use --force to overwrite it";

    // One image record, reused for every subject: its buffer is redrawn and
    // written under the subject's name.
    const int dims[8] = {3, o.X, o.Y, o.Z, 1, 1, 1, 1};
    // The first entry of dims is the number of dimensions. The last argument asks for the voxel
    // buffer as well; with one byte per voxel it has exactly the size drawSubject fills.
    std::unique_ptr<nifti_image, NiftiImageDeleter> im(nifti_make_new_nim(dims, DT_UINT8, 1));
    if (!im) return "cannot allocate an image of " + std::to_string(g.brain.size()) + " voxels";
    unsigned char* image = static_cast<unsigned char*>(im->data);

    // Seeded once for the whole study; seeding inside the loop would make every subject identical.
    std::mt19937 gen(o.seed);
    std::ostringstream list;
    list << "subjects " << o.subjects << "\nnodes " << g.brain.size() + 1 << "\nlattice " << o.X
         << " " << o.Y << " " << o.Z << "\nid file fv\n";
    summary.subjects.resize(static_cast<size_t>(o.subjects));
    for (int k = 1; k <= o.subjects; ++k) {
        SubjectDraw& draw = summary.subjects[static_cast<size_t>(k - 1)];
        drawSubject(gen, g, image, draw);
        const std::string name = subjectImageName(k, o.format);
        const std::string path = (fs::path(dir) / name).string();
        // The 0 turns off the check for existing files, which would otherwise make overwriting
        // fail. The extension in the path selects a single file, a compressed one or a header and
        // image pair.
        if (nifti_set_filenames(im.get(), path.c_str(), 0, 1) != 0)
            return "cannot name the image " + path;
        // Written with the data and left open, so that a failed write or
        // close is seen here.
        znzFile fp = nifti_image_write_hdr_img(im.get(), 3, "wb");
        // Buffered data may reach the disk only on closing, so the close result matters as much as
        // the write.
        if (fp == nullptr || znzclose(fp) != 0) return "cannot write the image " + path;
        summary.written.push_back(name);
        if (o.format == "hdr") summary.written.push_back(subjectImageName(k, "img"));
        // Added only once the image is closed without error, with the bare file name rather than
        // the path, so the entry does not depend on dir.
        list << k << " " << name << " " << draw.fv << "\n";
        if (progress) progress(k, o.subjects);
    }

    // The list comes last: it never names an image that was not written.
    // Both through the checked writer: every write, the sync and the close.
    try {
        // A write failure in either text file becomes the returned reason, while summary.written
        // keeps the names finished up to then.
        zelta_out::write_text_file(listPath, list.str());
        summary.written.push_back("zelta.prj.filelist");
        const std::string readmePath = (fs::path(dir) / "README.txt").string();
        zelta_out::write_text_file(readmePath, readmeText(o, summary));
        summary.written.push_back("README.txt");
    } catch (const zelta_out::WriteFailure& e) {
        return e.what();
    }
    return "";
}

}  // namespace zelta_example
