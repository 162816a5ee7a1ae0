/*
 * Turns the analysis settings into the list of candidate voxels for the ROI search.
 * readAnalysisSettings fills the settings from a file in the working directory or from defaults,
 * then echoes them and warns of unusual values. buildCandidateSet takes those settings, collects
 * 1-based voxel ids according to the mask type and marks the same voxels in labels. These two end
 * the process on errors they cannot go on from, whereas read_mask_file and
 * read_analysis_settings_from return false with a message and leave the decision to the caller.
 */
#include "analysisSettings.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "dbnSamples.h"
#include "dbnThreads.h"
#include "settingsPairs.h"
#include "trace.h"

namespace {

void echoSettings(const AnalysisSettings& s) {
    trace() << "Setting" << std::endl;
    trace() << "Beta= " << s.beta << std::endl;
    trace() << "T_gem= " << s.T_gem << std::endl;
    trace() << "T_lbp= " << s.T_lbp << std::endl;
    trace() << "Max_ROI= " << s.max_roi << std::endl;
    trace() << "Number of segmentations in the candidate set: ";
    if (s.model_order == -1)
        trace() << "forward selection based on GVRC";
    else if (s.model_order == -2)
        trace() << "find best GVRC for r=[2, 8]";
    else
        trace() << s.model_order;
    trace() << std::endl;
    trace() << "Neighborhood type: " << (s.surf_flag == 0 ? "second-order lattice" : "specified by file")
            << std::endl;
    trace() << "Verbose: " << (s.ver == 0 ? "No" : "Yes") << std::endl;
}

// The iteration counts are compared as unsigned numbers, so a negative
// count is out of range as well.
void warnRanges(const AnalysisSettings& s) {
    // The warnings only print: an unusual value stays in the settings and the run goes on with it.
    if (s.beta < 0 || s.beta > 100)
        trace() << "Warning: the value of beta is not in the typical range. Please check" << std::endl;
    // With a 32-bit int, -1 converts to 4294967295 and so exceeds 30, while 0 and 30 themselves
    // pass.
    if (static_cast<unsigned>(s.T_gem) > 30u)
        trace() << "Warning: the value of T_gem is not in the typical range. Please check" << std::endl;
    if (static_cast<unsigned>(s.T_lbp) > 10u)
        trace() << "Warning: the value of T_lbp is not in the typical range. Please check" << std::endl;
    if (static_cast<unsigned>(s.max_roi) > 5u)
        trace() << "Warning: the value of max_ROI is not in the typical range. Please check" << std::endl;
}

// Every voxel id 1..nVoxels.
void allVoxels(std::vector<int>& V, int nVoxels) {
    V.clear();
    V.reserve(static_cast<size_t>(nVoxels));
    for (int v = 0; v < nVoxels; ++v) V.push_back(v + 1);
}

// Id lists are turned over on the threads in pieces of at least this many.
constexpr long kIdsPerWorker = 32768;

// pre_threshold returns 0-based voxel indices; candidates are 1-based ids.
void screenedVoxels(Samples& samples, std::vector<int>& V, int type, double th) {
    std::vector<int> selected;
    samples.pre_threshold(selected, type, th);
    // The swap hands the new list's storage to V without a copy; what V held before goes away with
    // the local vector.
    V.swap(selected);
    parallel_for(
        static_cast<long>(V.size()),
        [&](long first, long last, int) {
            // Index 0 becomes id 1. The ranges given to the threads must not overlap, as an index
            // raised twice would name the wrong voxel.
            for (long k = first; k < last; ++k) ++V[static_cast<size_t>(k)];
        },
        kIdsPerWorker);
}

}  // namespace

bool read_mask_file(const char* path, long nVoxels, std::vector<int>& V, std::string& message) {
    V.clear();
    message.clear();
    std::FILE* f = std::fopen(path, "rb");
    if (!f) {
        message = std::string("Error: cannot open mask file ") + path;
        return false;
    }
    // Bytes are taken as signed, so 1 to 127 select a voxel, while 0 and the values from 128 up,
    // which read as negative, do not.
    std::vector<signed char> mask(static_cast<size_t>(nVoxels));
    size_t got = std::fread(mask.data(), 1, mask.size(), f);
    std::fclose(f);
    // Only a file that is too short is refused; bytes beyond the first nVoxels are never read. V
    // is still empty on this path.
    if (got < mask.size()) {
        message = std::string("Error: mask file ") + path + " holds " + std::to_string(got) +
                  " bytes, fewer than the " + std::to_string(nVoxels) + " voxels of the study";
        return false;
    }
    // Mask bytes 0, 1, 255, 3 give V = 2, 4: the position in the file plus one is the id.
    for (long v = 0; v < nVoxels; ++v)
        if (mask[static_cast<size_t>(v)] > 0) V.push_back(static_cast<int>(v + 1));
    return true;
}

void echoAnalysisSettings(const AnalysisSettings& settings) {
    echoSettings(settings);
    warnRanges(settings);
}

bool read_analysis_settings_from(std::istream& in, AnalysisSettings& settings,
                                 std::string& error) {
    const std::vector<SettingPair> pairs = read_setting_pairs(in);
    SettingFields fields("zelta.configure", pairs);
    // The chain has the same order as the lines the settings dialog writes, mask_type first and
    // ver last. Reading goes by position, so a setting added or moved in one place has to change
    // in the other too.
    fields.read(settings.mask_type).read(settings.mask_th).read(settings.beta)
        .read(settings.T_gem).read(settings.T_lbp).read(settings.max_roi)
        .read(settings.model_order).read(settings.surf_flag).read(settings.ver);
    error = fields.error();
    return error.empty();
}

void readAnalysisSettings(AnalysisSettings& settings) {
    // Whatever the caller had in the struct is dropped, so a run without a file depends on the
    // defaults alone.
    settings = AnalysisSettings{};
    std::ifstream in("zelta.configure");
    if (!in) {
        trace() << "No ZELTA configuration file, use default value" << std::endl;
        settings.mask_type = 0;
    } else if (std::string error; !read_analysis_settings_from(in, settings, error)) {
        // Flushed first so that the trace written so far comes out ahead of the error.
        trace().flush();
        messages() << "Error: " << error << std::endl;
        std::exit(1);
    }
    echoAnalysisSettings(settings);
}

void buildCandidateSet(Samples& samples, const AnalysisSettings& settings, std::vector<int>& V,
                       std::vector<int>& labels, std::vector<double>& probs) {
    (void)probs;  // the map stays -1.0 until regions are found
    const int nVoxels = static_cast<int>(samples.latticeVoxels());

    trace() << (settings.mask_type == -1 ? "Don't use mask" : "Use mask") << std::endl;
    switch (settings.mask_type) {
    case -1:
        allVoxels(V, nVoxels);
        break;
    case 0:
        trace() << "Remove all zero entries" << std::endl;
        screenedVoxels(samples, V, 0, settings.mask_th);
        break;
    case 1:
        trace() << "Remove voxels whose norm(V)<" << settings.mask_th << std::endl;
        screenedVoxels(samples, V, 1, settings.mask_th);
        break;
    case 99:
        trace() << "read mask.img" << std::endl;
        if (std::string message; !read_mask_file("mask.img", nVoxels, V, message)) {
            trace() << message << std::endl;
            std::exit(1);
        }
        break;
    default:
        // An unlisted type such as 2 does not stop the run: it selects the same voxels as -1.
        trace() << "Unknown masking method. Don't use masking" << std::endl;
        allVoxels(V, nVoxels);
        break;
    }

    parallel_for(
        static_cast<long>(V.size()),
        [&](long first, long last, int) {
            // The ids are 1-based and labels is 0-based, so id 1 marks labels[0]. labels must
            // already have an element for each voxel of the lattice; entries of voxels outside V
            // keep their value.
            for (long k = first; k < last; ++k) labels[static_cast<size_t>(V[static_cast<size_t>(k)] - 1)] = -1;
        },
        kIdsPerWorker);

    if (V.empty()) {
        trace() << "No voxels in the candidate set. Please check your masking method." << std::endl;
        trace().flush();
        messages() << "zelta: no voxel passes the masking method (mask_type "
                   << settings.mask_type << ", mask_th " << settings.mask_th << "): nothing to search"
                   << std::endl;
        // A POSIX shell sees this status as 254, which tells an empty candidate set from the
        // status 1 of an unreadable mask or settings file.
        std::exit(-2);
    }
}
