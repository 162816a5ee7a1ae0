// The job of processes behind cluster.h. Built twice: without MPI (the job
// of one process, in zelta_base for every program) and with ZELTA_WITH_MPI
// (only for the zelta command). These are the only MPI calls of zelta.
//
// Every collective step starts with one agreement over the ranks, an
// element-wise maximum of three flags: some rank failed, some rank goes on
// working, some rank has finished. A rank that ends the program with
// exit() joins that same agreement from its exit handler as failed,
// wherever the others are, so the job never waits for a rank that is
// gone. When the agreement shows a failure (or ranks out of step: some
// finished while others go on), the ranks send rank 0 what the failing
// ones wrote on standard error, rank 0 prints it once and all leave.
#include "cluster.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#ifdef ZELTA_WITH_MPI
#include <mpi.h>
#endif

namespace cluster {

namespace {

int g_rank = 0;
int g_size = 1;

#ifdef ZELTA_WITH_MPI

bool g_joined = false;   // MPI started and not yet left
pid_t g_owner = 0;       // the process that joined (not a forked child)
int g_kept_stderr = -1;  // ranks > 0: where their standard error went

bool in_job() { return g_joined && getpid() == g_owner; }

enum class Step { go, failed, done };

// Sizes of the pieces of one message: far below the int counts of MPI.
constexpr long long kPiece = 1LL << 30;

void send_bytes(const std::string& bytes, int to) {
    long long n = static_cast<long long>(bytes.size());
    MPI_Send(&n, 1, MPI_LONG_LONG, to, 0, MPI_COMM_WORLD);
    for (long long at = 0; at < n; at += kPiece) {
        const int len = static_cast<int>(std::min(kPiece, n - at));
        MPI_Send(bytes.data() + at, len, MPI_BYTE, to, 0, MPI_COMM_WORLD);
    }
}

std::string receive_bytes(int from) {
    long long n = 0;
    MPI_Recv(&n, 1, MPI_LONG_LONG, from, 0, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    std::string bytes(static_cast<size_t>(n), '\0');
    for (long long at = 0; at < n; at += kPiece) {
        const int len = static_cast<int>(std::min(kPiece, n - at));
        MPI_Recv(bytes.data() + at, len, MPI_BYTE, from, 0, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    }
    return bytes;
}

std::vector<std::string> gather_bytes(const std::string& mine) {
    std::vector<std::string> all;
    if (g_rank != 0) {
        send_bytes(mine, 0);
        return all;
    }
    all.push_back(mine);
    for (int r = 1; r < g_size; ++r) all.push_back(receive_bytes(r));
    return all;
}

// What this rank wrote on standard error, when it was kept aside.
std::string kept_stderr() {
    std::string text;
    if (g_kept_stderr < 0) return text;
    std::fflush(stderr);
    std::cerr.flush();
    char buffer[4096];
    ssize_t n;
    off_t at = 0;
    while ((n = pread(g_kept_stderr, buffer, sizeof buffer, at)) > 0) {
        text.append(buffer, static_cast<size_t>(n));
        at += n;
    }
    return text;
}

void leave() {
    if (!g_joined) return;
    g_joined = false;
    MPI_Finalize();
}

// Every rank, together: rank 0 prints the message of the first failing
// rank (its own is on its standard error already), then the job ends.
void fail_together(bool failed_here) {
    const std::string mine = failed_here ? kept_stderr() : std::string();
    long long flag = failed_here ? 1 : 0;
    const std::vector<std::string> messages = gather_bytes(std::to_string(flag) + ":" + mine);
    if (g_rank == 0 && !failed_here) {
        bool told = false;
        for (int r = 1; r < static_cast<int>(messages.size()) && !told; ++r) {
            const std::string& m = messages[static_cast<size_t>(r)];
            if (m.rfind("1:", 0) != 0) continue;
            std::string text = m.substr(2);
            if (text.empty()) text = "zelta: process " + std::to_string(r) + " of the job failed\n";
            if (text.back() != '\n') text += '\n';
            std::fputs(text.c_str(), stderr);
            told = true;
        }
        if (!told) std::fputs("zelta: the processes of the job went out of step\n", stderr);
        std::fflush(stderr);
    }
    std::cout.flush();
    std::fflush(stdout);
    leave();
}

// The agreement that starts every collective step. Returns true when the
// job goes on; otherwise the job has been left and the caller ends.
bool agree(Step here) {
    int flags[3] = {here == Step::failed, here == Step::go, here == Step::done};
    int all[3] = {0, 0, 0};
    // Waited for without spinning once it takes a while, so that a rank
    // waiting for another leaves the host's cores to that rank's threads.
    MPI_Request request;
    MPI_Iallreduce(flags, all, 3, MPI_INT, MPI_MAX, MPI_COMM_WORLD, &request);
    for (int tries = 0;; ++tries) {
        int arrived = 0;
        MPI_Test(&request, &arrived, MPI_STATUS_IGNORE);
        if (arrived) break;
        if (tries > 1000) usleep(500);
    }
    const bool trouble = all[0] != 0 || (all[1] != 0 && all[2] != 0);
    if (!trouble) return true;
    fail_together(here == Step::failed);
    return false;
}

// Before a collective step: ends this rank with status 1 when another
// rank has failed.
void step() {
    if (!agree(Step::go)) std::exit(1);
}

// An exit() before finish(): this rank has failed wherever the others are.
void on_exit_without_finish() {
    if (!in_job()) return;
    agree(Step::failed);
}

bool launched_by_mpi() {
    for (const char* name : {"OMPI_COMM_WORLD_SIZE", "PMIX_RANK", "PMI_RANK", "PMI_SIZE"})
        if (std::getenv(name)) return true;
    return false;
}

#endif  // ZELTA_WITH_MPI

}  // namespace

bool built_with_mpi() {
#ifdef ZELTA_WITH_MPI
    return true;
#else
    return false;
#endif
}

void start(int& argc, char**& argv) {
#ifdef ZELTA_WITH_MPI
    if (g_joined || !launched_by_mpi()) return;
    int provided = 0;
    if (MPI_Init_thread(&argc, &argv, MPI_THREAD_SERIALIZED, &provided) != MPI_SUCCESS) return;
    MPI_Comm_rank(MPI_COMM_WORLD, &g_rank);
    MPI_Comm_size(MPI_COMM_WORLD, &g_size);
    g_joined = true;
    g_owner = getpid();
    std::atexit(on_exit_without_finish);
    if (g_rank != 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            ::dup2(null, STDOUT_FILENO);
            ::close(null);
        }
        g_kept_stderr = memfd_create("zelta-stderr", 0);
        if (g_kept_stderr >= 0) ::dup2(g_kept_stderr, STDERR_FILENO);
    }
#else
    (void)argc;
    (void)argv;
#endif
}

int rank() { return g_rank; }
int size() { return g_size; }

int finish(int status) {
#ifdef ZELTA_WITH_MPI
    if (!in_job()) return status;
    if (!agree(status == 0 ? Step::done : Step::failed)) return status != 0 ? status : 1;
    leave();
#endif
    return status;
}

void barrier() {
#ifdef ZELTA_WITH_MPI
    if (in_job()) step();
#endif
}

std::vector<std::string> gather(const std::string& mine) {
#ifdef ZELTA_WITH_MPI
    if (in_job()) {
        step();
        return gather_bytes(mine);
    }
#endif
    if (g_rank != 0) return {};
    return {mine};
}

void broadcast(std::string& bytes) {
#ifdef ZELTA_WITH_MPI
    if (!in_job()) return;
    step();
    long long n = static_cast<long long>(bytes.size());
    MPI_Bcast(&n, 1, MPI_LONG_LONG, 0, MPI_COMM_WORLD);
    bytes.resize(static_cast<size_t>(n));
    for (long long at = 0; at < n; at += kPiece) {
        const int len = static_cast<int>(std::min(kPiece, n - at));
        MPI_Bcast(bytes.data() + at, len, MPI_BYTE, 0, MPI_COMM_WORLD);
    }
#else
    (void)bytes;
#endif
}

void sum(std::vector<std::int64_t>& values) {
#ifdef ZELTA_WITH_MPI
    if (!in_job()) return;
    step();
    constexpr size_t piece = size_t{1} << 26;
    for (size_t at = 0; at < values.size(); at += piece) {
        const int len = static_cast<int>(std::min(piece, values.size() - at));
        MPI_Allreduce(MPI_IN_PLACE, values.data() + at, len, MPI_INT64_T, MPI_SUM, MPI_COMM_WORLD);
    }
#else
    (void)values;
#endif
}

void share(long n, int r, int ranks, long& begin, long& end) {
    if (ranks < 1) ranks = 1;
    begin = static_cast<long>(static_cast<long long>(n) * r / ranks);
    end = static_cast<long>(static_cast<long long>(n) * (r + 1) / ranks);
}

}  // namespace cluster
