#include "studyMean.h"

#include <cmath>

#include "dbnStudyList.h"

bool study_mean_volume(const std::string& listName, SliceVolume& mean, std::string& error) {
    StudyList list;
    if (!read_study_list(listName.c_str(), list, error)) return false;
    if (list.records.empty()) {
        error = "the study list " + listName + " names no subject";
        return false;
    }
    SliceVolume sum;
    std::vector<double> total;
    for (const StudyRecord& rec : list.records) {
        SliceVolume one;
        const SliceVolumeStatus status = load_slice_volume(rec.path, one);
        if (status != SliceVolumeStatus::Ok) {
            error = "cannot read the subject image " + rec.path + ": " + slice_volume_message(status, rec.path);
            while (!error.empty() && (error.back() == '\n' || error.back() == ' ')) error.pop_back();
            return false;
        }
        if (total.empty()) {
            sum.nx = one.nx, sum.ny = one.ny, sum.nz = one.nz;
            sum.geometry = one.geometry;
            total.assign(one.values.size(), 0.0);
        } else if (one.nx != sum.nx || one.ny != sum.ny || one.nz != sum.nz) {
            error = "the subject image " + rec.path + " has another lattice than " + list.records.front().path;
            return false;
        }
        for (size_t v = 0; v < total.size(); ++v)
            if (std::isfinite(one.values[v])) total[v] += one.values[v];
    }
    sum.values.resize(total.size());
    const double n = static_cast<double>(list.records.size());
    float lo = 0.0f, hi = 0.0f;
    for (size_t v = 0; v < total.size(); ++v) {
        sum.values[v] = static_cast<float>(total[v] / n);
        if (v == 0 || sum.values[v] < lo) lo = sum.values[v];
        if (v == 0 || sum.values[v] > hi) hi = sum.values[v];
    }
    sum.minValue = lo;
    sum.maxValue = hi;
    mean = std::move(sum);
    return true;
}
