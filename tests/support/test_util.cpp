/*
 * Gives the tests a scratch working directory, file helpers, a runner for built programs, writers
 * for images and studies, text views of a Samples matrix and a K2 score to compare against.
 * Studies are written under relative names, so a ScratchDir should be alive when writeStudy is
 * called, or the files land in whatever directory is current. A program started by runProgram
 * inherits that directory and can open the study by the same names.
 */
#include "test_util.h"

#include "dbnSamples.h"

#include <nifti1_io.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace zt {

ScratchDir::ScratchDir() {
    std::string tmpl = (fs::temp_directory_path() / "zelta-test-XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    // mkdtemp rewrites the XXXXXX in place, so it needs a writable buffer with a terminating zero.
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
    previous_ = fs::current_path().string();
    fs::current_path(path_);
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // The working directory moves back first, so the process is not left in a deleted one. The
    // error_code overloads report failure without throwing, which a destructor must not do.
    fs::current_path(previous_, ec);
    fs::remove_all(path_, ec);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

bool fileExists(const std::string& path) { return fs::exists(path); }

RunResult runProgram(const std::string& relPath, const std::vector<std::string>& args) {
    const char* bin = std::getenv("ZELTA_BIN_DIR");
    std::string prog = std::string(bin ? bin : ZELTA_BIN_DIR) + "/" + relPath;
    // Built before the fork, so parent and child use the same names; getpid() in the child would
    // give another number.
    std::string outFile = (fs::temp_directory_path() / ("zelta-out-" + std::to_string(getpid()))).string();
    std::string errFile = outFile + ".err";
    pid_t pid = fork();
    if (pid == 0) {
        FILE* o = std::freopen(outFile.c_str(), "w", stdout);
        FILE* e = std::freopen(errFile.c_str(), "w", stderr);
        (void)o; (void)e;
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(prog.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(prog.c_str(), argv.data());
        // execv returns only on failure, and _exit then skips the exit handlers and buffers copied
        // from the parent.
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    RunResult r;
    // A signal gives 128 plus its number, so an abort, signal 6, reads as 134.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.out = readFile(outFile);
    r.err = readFile(errFile);
    std::remove(outFile.c_str());
    std::remove(errFile.c_str());
    return r;
}

void writeImage(const std::string& path, int X, int Y, int Z, int datatype,
                const std::vector<double>& values) {
    int dims[8] = {3, X, Y, Z, 1, 1, 1, 1};
    nifti_image* im = nifti_make_new_nim(dims, datatype, 1);
    if (!im) throw std::runtime_error("nifti_make_new_nim failed");
    size_t n = static_cast<size_t>(X) * Y * Z;
    // Voxels past the end of values keep the 0 that nifti_make_new_nim fills in, and surplus
    // values are ignored.
    for (size_t i = 0; i < n && i < values.size(); ++i) {
        double v = values[i];
        switch (datatype) {
            case DT_UINT8: static_cast<unsigned char*>(im->data)[i] = static_cast<unsigned char>(v); break;
            case DT_INT16: static_cast<short*>(im->data)[i] = static_cast<short>(v); break;
            case DT_INT32: static_cast<int*>(im->data)[i] = static_cast<int>(v); break;
            case DT_FLOAT32: static_cast<float*>(im->data)[i] = static_cast<float>(v); break;
            case DT_FLOAT64: static_cast<double*>(im->data)[i] = v; break;
            case DT_UINT16: static_cast<unsigned short*>(im->data)[i] = static_cast<unsigned short>(v); break;
            default: throw std::runtime_error("writeImage: unsupported datatype");
        }
    }
    if (nifti_set_filenames(im, path.c_str(), 0, 1) != 0) {
        nifti_image_free(im);
        throw std::runtime_error("nifti_set_filenames failed for " + path);
    }
    nifti_image_write(im);
    nifti_image_free(im);
}

void writeStudy(int X, int Y, int Z, const std::vector<Subject>& subjects) {
    std::ostringstream list;
    // One node more than there are voxels, for the fv: a 2 x 2 x 1 lattice gives 5.
    list << "subjects " << subjects.size() << "\nnodes " << (static_cast<long>(X) * Y * Z + 1)
         << "\nlattice " << X << " " << Y << " " << Z << "\nid file fv\n";
    for (size_t k = 0; k < subjects.size(); ++k) {
        std::string name = "s" + std::to_string(k) + ".nii";
        std::vector<double> v(subjects[k].voxels.begin(), subjects[k].voxels.end());
        writeImage(name, X, Y, Z, DT_UINT8, v);
        list << k << " " << name << " " << subjects[k].fv << "\n";
    }
    writeFile("zelta.prj.filelist", list.str());
}

void writeStudy(const ColumnStudy& st) {
    std::vector<Subject> subjects;
    // Turns columns into rows: voxels "01" and "11" give subject 0 the states 0, 1 and subject 1
    // the states 1, 1.
    for (int i = 0; i < st.S(); ++i) {
        Subject s;
        for (const std::string& v : st.voxels)
            s.voxels.push_back(static_cast<unsigned char>(v[static_cast<size_t>(i)] - '0'));
        s.fv = st.fv[static_cast<size_t>(i)] - '0';
        subjects.push_back(s);
    }
    writeStudy(st.X, st.Y, st.Z, subjects);
}

// records[c][v] is node v of case c, while setPoint takes the node before the case.
void fillMatrix(Samples& s, const std::vector<std::string>& records, const std::vector<int>& ns) {
    s.setSize(static_cast<long>(ns.size()), static_cast<long>(records.size()));
    for (size_t c = 0; c < records.size(); ++c)
        for (size_t v = 0; v < ns.size(); ++v)
            s.setPoint(records[c][v], static_cast<long>(v), static_cast<long>(c));
    s.setNs(ns);
}

std::string cellsOf(Samples& s) {
    // Cases lie one after another, nNodes characters each; a ? left in the result shows a cell
    // that was not filled.
    std::string cells(static_cast<size_t>(s.nNodes * s.nCases), '?');
    for (long c = 0; c < s.nCases; ++c) s.getOneSamp(cells.data() + c * s.nNodes, c);
    return cells;
}

std::string recordOf(Samples& s, long i) {
    std::string r(static_cast<size_t>(s.nNodes), '?');
    s.getOneSamp(r.data(), i);
    return r;
}

std::string columnOf(Samples& s, long j) {
    std::string c(static_cast<size_t>(s.nCases), '?');
    s.getOneNode(c.data(), j);
    return c;
}

double k2(const std::vector<std::string>& parents, const std::string& child, int rc) {
    // Keyed by the parents' characters, so only configurations that occur are stored; an absent
    // one would add lgamma(rc) - lgamma(rc) = 0. Child "001" without parents and with rc = 2 gives
    // ln(2! * 1! / 4!) = ln(1/12).
    std::map<std::string, std::vector<int>> counts;
    for (size_t i = 0; i < child.size(); ++i) {
        std::string conf;
        for (const std::string& p : parents) conf += p[i];
        auto& n = counts[conf];
        n.resize(static_cast<size_t>(rc), 0);
        n[static_cast<size_t>(child[i] - '0')]++;
    }
    double score = 0;
    for (const auto& [conf, n] : counts) {
        int nj = 0;
        double t = std::lgamma(rc);
        for (int x : n) {
            nj += x;
            t += std::lgamma(x + 1.0);
        }
        score += t - std::lgamma(nj + static_cast<double>(rc));
    }
    return score;
}

}  // namespace zt
