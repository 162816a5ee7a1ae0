#include "resampleRanks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "checkedFile.h"
#include "cluster.h"
#include "runLabelFiles.h"
#include "trace.h"
#include "wholeFile.h"
#include "workerPool.h"

namespace {

namespace fs = std::filesystem;

// Length-prefixed pieces in one byte string.
void put(std::string& to, const std::string& piece) {
    const std::uint64_t n = piece.size();
    to.append(reinterpret_cast<const char*>(&n), sizeof n);
    to += piece;
}

std::string take(const std::string& from, size_t& at) {
    std::uint64_t n = 0;
    if (at + sizeof n > from.size()) return {};
    std::memcpy(&n, from.data() + at, sizeof n);
    at += sizeof n;
    std::string piece = from.substr(at, static_cast<size_t>(n));
    at += static_cast<size_t>(n);
    return piece;
}

// One resample of another rank, as rank 0 plays it back.
struct Played {
    bool present = false;
    int status = 0;  // the resample's exit status (0: it succeeded)
    std::string out, err;
    std::vector<int> rvs;
};

// A private directory of this host for a rank's label files and logs.
std::string make_private_directory() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zelta-rank-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        message_printf("Error: cannot make a private directory like %s: %s\n", pattern.c_str(),
                       std::strerror(errno));
        std::exit(1);
    }
    return pattern;
}

// On a rank other than 0, while its block runs: the messages its pool plays
// back for each resample (what the worker's "stderr" holds, then what a full
// disk made the worker send through its pipe instead) are taken for rank 0,
// which prints them in the resample's place, and so are those left when the
// block ends (why its pool stopped), which rank 0 prints after the block's
// last resample. Any message after that goes on to this rank's standard
// error, as do all of them when the block ends with an exception.
class BlockMessages {
public:
    BlockMessages() { redirect_.emplace(captured_); }
    ~BlockMessages() {
        redirect_.reset();
        messages() << (std::uncaught_exceptions() > 0 ? taken_ : std::string()) << captured_.str();
        messages().flush();
    }
    BlockMessages(const BlockMessages&) = delete;
    BlockMessages& operator=(const BlockMessages&) = delete;
    // What came since the last resample was taken.
    std::string take() {
        std::string text = captured_.str();
        captured_.str("");
        taken_ += text;
        return text;
    }

private:
    std::ostringstream captured_;
    std::optional<MessageRedirect> redirect_;
    std::string taken_;
};

}  // namespace

int run_resamples_on_ranks(const ResamplePlan& plan, const StudyList& list, Samples& study,
                           const ResampleProgress& progress, std::vector<std::vector<int>>& runs) {
    const int R = plan.count;
    const bool root = cluster::is_root();
    long first = 0, last = 0;
    cluster::my_share(R, first, last);

    // This rank's block: rank 0's straight into the study directory and its
    // trace, the others' kept for rank 0.
    ResampleRange range;
    range.first = static_cast<int>(first);
    range.last = static_cast<int>(last);
    std::vector<Played> kept(static_cast<size_t>(last - first));
    std::optional<BlockMessages> blockMessages;
    if (!root) {
        range.outDir = make_private_directory();
        blockMessages.emplace();
        range.kept = [&](int m, const std::string& scratch, bool ok) {
            Played& p = kept[static_cast<size_t>(m - first)];
            p.present = true;
            p.status = ok ? 0 : 1;
            p.out = read_whole_file(scratch + "/stdout");
            p.err = blockMessages->take();
        };
    }
    std::vector<std::vector<int>> mine;
    int status = 0;
    if (last > first)
        status = run_resample_range_in_workers(plan, range, list, study, root ? progress : ResampleProgress(), mine);
    const std::string leftover = blockMessages ? blockMessages->take() : std::string();
    blockMessages.reset();
    if (root) {
        runs = mine;
    } else {
        // the RVs of the resamples that succeeded, in order; the failing
        // one's status
        size_t next = 0;
        for (Played& p : kept) {
            if (!p.present) continue;
            if (p.status == 0 && next < mine.size()) p.rvs = mine[next++];
            if (p.status != 0) p.status = status != 0 ? status : 1;
        }
    }

    // Rank 0 receives the other blocks one resample of each rank at a time
    // (a label field per rank in flight), writes their label files and
    // keeps their traces to play back in order.
    long most = 0;
    for (int r = 0; r < cluster::size(); ++r) {
        long b, e;
        cluster::share(R, r, cluster::size(), b, e);
        most = std::max(most, e - b);
    }
    std::vector<Played> played(static_cast<size_t>(R));
    for (long w = 0; w < most; ++w) {
        std::string record;
        const long m = first + w;
        if (!root && m < last && kept[static_cast<size_t>(w)].present) {
            const Played& p = kept[static_cast<size_t>(w)];
            const fs::path labels = label_file_name(static_cast<int>(m));
            put(record, std::to_string(m));
            put(record, std::to_string(p.status));
            put(record, p.out);
            put(record, p.err);
            put(record, cluster::to_bytes(p.rvs));
            put(record, p.status == 0 ? read_whole_file(labels.string()) : std::string());
            std::remove(labels.c_str());
        }
        const std::vector<std::string> records = cluster::gather(record);
        for (size_t r = 1; r < records.size(); ++r) {
            if (records[r].empty()) continue;
            size_t at = 0;
            const int item = std::atoi(take(records[r], at).c_str());
            if (item < 0 || item >= R) continue;
            Played& p = played[static_cast<size_t>(item)];
            p.present = true;
            p.status = std::atoi(take(records[r], at).c_str());
            p.out = take(records[r], at);
            p.err = take(records[r], at);
            cluster::from_bytes(take(records[r], at), p.rvs);
            const std::string labels = take(records[r], at);
            if (p.status == 0) {
                zelta_out::CheckedFile file(label_file_name(item), zelta_out::CheckedFile::Scratch);
                file.write(labels);
                file.close();
            }
        }
    }
    // Each rank's block as it ended: its status, the messages left and the
    // latest log.
    std::string ending;
    if (!root) {
        put(ending, std::to_string(status));
        put(ending, leftover);
        put(ending, read_whole_file((fs::path(range.outDir) / "log.zelta").string()));
    }
    const std::vector<std::string> endings = cluster::gather(ending);
    if (!root) fs::remove_all(range.outDir);

    if (root && status == 0) {
        // Play back the other blocks in resample order, up to the first
        // failing resample, each resample as a worker's item is played back;
        // a block whose pool stopped short ends the job there, as the pool
        // of one process would.
        for (int r = 1; r < cluster::size() && status == 0; ++r) {
            long b, e;
            cluster::share(R, r, cluster::size(), b, e);
            size_t at = 0;
            const std::string& end = endings[static_cast<size_t>(r)];
            const int blockStatus = std::atoi(take(end, at).c_str());
            const std::string messagesLeft = take(end, at);
            const std::string log = take(end, at);
            long m = b;
            for (; m < e && status == 0; ++m) {
                Played& p = played[static_cast<size_t>(m)];
                if (!p.present) break;
                if (progress) progress(static_cast<int>(m), R);
                std::istringstream out(std::move(p.out)), err(std::move(p.err));
                replay_item_output(out, err);
                if (p.status != 0) status = p.status;
                else runs.push_back(p.rvs);
            }
            if (!log.empty()) zelta_out::write_text_file("log.zelta", log);
            messages() << messagesLeft;
            messages().flush();
            if (status == 0 && blockStatus != 0) status = blockStatus;
            if (status == 0 && m < e) {
                message_printf("Error: resample %ld of %d did not reach rank 0 from rank %d\n", m + 1, R, r);
                status = 1;
            }
        }
    }
    std::string shared = std::to_string(status);
    cluster::broadcast(shared);
    return std::atoi(shared.c_str());
}
