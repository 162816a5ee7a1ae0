// Synthetic lesion study for trying out and benchmarking the ROI searches:
// one uint8 NIfTI-1 image per subject (0 intact, 1 lesioned), its file list
// "zelta.prj.filelist" and a "README.txt" naming the planted regions.
//
// Every subject's lesions lie inside an ellipsoid standing in for the brain:
// one to three background blobs at random places, plus a blob covering each
// planted region that the subject "has". Having a planted region predicts
// the function variable, so an ROI search has something true to find.
// Everything is drawn from one std::mt19937 seeded with the study's seed
// (never from rand(), whose stream belongs to the analyses): the same seed,
// size and subject count give byte-identical files.
#ifndef ZELTA_CLI_EXAMPLE_STUDY_H
#define ZELTA_CLI_EXAMPLE_STUDY_H

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace zelta_example {

struct ExampleOptions {
    int X = 20, Y = 24, Z = 6;
    int subjects = 60;
    uint32_t seed = 1;
    std::string format = "nii";  // "nii", "nii.gz" or "hdr" (with ".img")
    bool force = false;          // overwrite a study already in the directory
};

// Chance that a subject has a given planted region, and chance of fv 1 for
// a subject with at least one planted region and for one without any.
constexpr double kPlantedChance = 0.3;
constexpr double kFvGivenPlanted = 0.9;
constexpr double kFvGivenNone = 0.1;

// A compact ball of voxels whose lesioning predicts fv.
struct PlantedRegion {
    char name;                // 'A', 'B'
    int cx, cy, cz;           // centre voxel, 0-based lattice coordinates
    double radius;            // in voxels
    std::vector<int> ids;     // 1-based voxel ids of the ball (within the brain), ascending
};

// The lattice, the brain ellipsoid and the planted regions of a study.
struct StudyGeometry {
    int X = 0, Y = 0, Z = 0;
    double scale = 1.0;                 // blob sizes relative to the default lattice
    double centre[3] = {0, 0, 0};       // brain ellipsoid centre
    double semiAxis[3] = {0, 0, 0};     // brain ellipsoid semi-axes
    std::vector<unsigned char> brain;   // 1 inside the ellipsoid, per voxel index
    std::vector<int> brainVoxels;       // voxel indices inside it, ascending
    std::vector<PlantedRegion> regions;
};

// What one subject got.
struct SubjectDraw {
    std::vector<bool> planted;  // per region: a blob was placed over it
    int fv = 0;
    long lesioned = 0;          // lesioned voxels in the image
};

// "20x24x6" -> 20, 24, 6. False for anything else (sizes must be positive).
bool parseLatticeSize(const std::string& text, int& X, int& Y, int& Z);

// Empty when the options can make a study, otherwise the reason.
std::string checkOptions(const ExampleOptions& options);

// Builds the geometry of an X x Y x Z lattice; on failure (a lattice too
// small to hold two separate planted regions) returns the reason, else "".
std::string buildGeometry(int X, int Y, int Z, StudyGeometry& geometry);

// Draws one subject into image (X*Y*Z bytes, overwritten).
void drawSubject(std::mt19937& gen, const StudyGeometry& geometry, unsigned char* image,
                 SubjectDraw& draw);

// Image file name of subject k (1-based): "sub001.nii", "sub001.nii.gz",
// "sub001.hdr" (with "sub001.img").
std::string subjectImageName(int k, const std::string& format);

struct ExampleSummary {
    std::vector<std::string> written;  // files written, in order
    StudyGeometry geometry;
    std::vector<SubjectDraw> subjects;
};

// Writes the study into dir (created if missing). Returns "" on success,
// else the reason it stopped. progress(done, total) is called after every
// image when given.
std::string writeExampleStudy(const std::string& dir, const ExampleOptions& options,
                              ExampleSummary& summary,
                              const std::function<void(int, int)>& progress = {});

}  // namespace zelta_example

#endif
