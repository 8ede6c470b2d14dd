// kss-merge-bench: merging two stations' recordings of the same transmission
// against decoding one of them, and the merge's peak memory beyond its lists.
//
//   kss-merge-bench run STATION_A STATION_B WORK_DIR [RUNS]
//   kss-merge-bench merge-child STATION_A STATION_B OUT_DIR   (used by "run")
//
// The recordings come from `kss-gen bench-station OUT SIZE_MB 1` and `... 2`.
// Both are read once before the timed runs so that every run finds them in
// the page cache; each run writes into a fresh folder. Times are medians of
// RUNS runs. Peak memory is the VmHWM of a child process that does one merge,
// less the bytes the merge reports for its lists (one note per chunk frame,
// icon and paired description).

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Merge.h"
#include "BenchTiming.h"
#include "Module1.h"

namespace fs = std::filesystem;
namespace merge = Module1::merge;

namespace {

using namespace benchtiming;

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

// Empties the folder by removing it with everything in it and creating it again, so each run
// writes into a folder with no earlier output in it.
void FreshDir(const fs::path& dir) {
    fs::remove_all(dir);
    fs::create_directories(dir);
}

// Scans /proc/self/status for the first line beginning with key and parses the number after it;
// atol skips the padding, so "VmHWM:    51200 kB" gives 51200. Returns -1 when no line matches.
long StatusKiB(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(key);
    while (std::getline(status, line))
        if (line.compare(0, n, key) == 0) return std::atol(line.c_str() + n);
    return -1;
}

// Reads the whole file in 1 MiB blocks and discards them, only to bring it into the page cache;
// the loop stops at the first short read, which is end of file or an error.
void ReadThrough(const fs::path& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) Fail(path.string());
    std::vector<char> buf(1 << 20);
    while (std::fread(buf.data(), 1, buf.size(), f) == buf.size()) {
    }
    std::fclose(f);
}

// The timed merge, with default options; unlike MergeChild it takes no progress callback.
merge::MergeResult Merge(const fs::path& a, const fs::path& b, const fs::path& out) {
    Module1::FolderSink sink(out);
    return Module1::merge::MergeRecordings({a.string(), b.string()}, sink);
}

// Throws on the first recorded failure, so a failed decode stops the benchmark.
void Decode(const fs::path& recording, const fs::path& out) {
    Module1::DecoderState state;
    state.outputDir = out;
    Module1::SetSelectedFiles(state, {recording.string()});
    Module1::DecodeSelectedFiles(state);
    if (!state.failures.empty()) throw std::runtime_error(state.failures.front().path + ": " + state.failures.front().reason);
}

// Runs in the child process; RSS is sampled before the sink exists, so the printed start figure is
// the process before any merge work.
int MergeChild(const fs::path& a, const fs::path& b, const fs::path& out) {
    const long before = StatusKiB("VmRSS:");
    Module1::FolderSink sink(out);
    merge::MergeOptions options;
    const auto start = std::chrono::steady_clock::now();
    double firstPassEnd = -1;
    // Records only the first report of stage 1, taken as the end of the first pass; if stage 1 is
    // never reported, firstPassEnd stays -1.
    options.progress = [&](int stage, std::uint64_t, std::uint64_t) {
        if (stage == 1 && firstPassEnd < 0)
            firstPassEnd = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    const merge::MergeResult result = Module1::merge::MergeRecordings({a.string(), b.string()}, sink, options);
    const double all = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Seven space-separated fields in this exact order; MeasureChild's sscanf reads them back in
    // the same order.
    std::printf("%ld %llu %ld %zu %zu %f %f\n", StatusKiB("VmHWM:"), static_cast<unsigned long long>(result.indexBytes),
                before, result.failureCount, result.thumbnails.size(), firstPassEnd, all);
    return 0;
}

// Fields start at -1 or 0, so any that the child's report did not supply keep those values.
struct ChildReport {
    long hwmKiB = -1;
    unsigned long long indexBytes = 0;
    long startKiB = -1;
    std::size_t failures = 0, thumbnails = 0;
    double firstPass = -1, all = -1;  // seconds
    long maxRssKiB = -1;
};

// The output folder is emptied before the fork so the child merges into a fresh folder.
ChildReport MeasureChild(const fs::path& a, const fs::path& b, const fs::path& out) {
    FreshDir(out);
    int fds[2];
    if (::pipe(fds) != 0) Fail("pipe");
    const pid_t pid = fork();
    if (pid < 0) Fail("fork");
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::close(fds[0]);
        ::close(fds[1]);
        // Runs this same program again in merge-child mode, so the measured process has a fresh
        // heap rather than a copy of the parent's; 127 is the exit code if exec fails.
        execl("/proc/self/exe", "kss-merge-bench", "merge-child", a.c_str(), b.c_str(), out.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    ::close(fds[1]);
    // The parent closed its own write end above; otherwise read would never see end of file, which
    // comes only when the child closes stdout by exiting.
    std::string report;
    char buf[256];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) report.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    rusage usage{};
    // wait4 both reaps the child and returns its resource usage, whose ru_maxrss is in kilobytes
    // on Linux.
    if (wait4(pid, &status, 0, &usage) != pid) Fail("wait4");
    ChildReport r;
    std::sscanf(report.c_str(), "%ld %llu %ld %zu %zu %lf %lf", &r.hwmKiB, &r.indexBytes, &r.startKiB, &r.failures,
                &r.thumbnails, &r.firstPass, &r.all);
    r.maxRssKiB = usage.ru_maxrss;
    // The exit status is checked only after parsing, so a failed child still throws instead of
    // returning partial numbers.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("the merge child failed");
    return r;
}

double MiB(double bytes) { return bytes / (1024.0 * 1024.0); }

int Run(const fs::path& a, const fs::path& b, const fs::path& work, int runs) {
    const fs::path out = work / "out-merge-bench";
    std::printf("merge of two stations' recordings of one transmission\n");
    std::printf("  %s: %.1f MiB\n  %s: %.1f MiB\n", a.filename().c_str(), MiB(static_cast<double>(fs::file_size(a))),
                b.filename().c_str(), MiB(static_cast<double>(fs::file_size(b))));

    // Memory first, while this process is small.
    const ChildReport mem = MeasureChild(a, b, out);
    const double lists = MiB(static_cast<double>(mem.indexBytes));
    const double peak = static_cast<double>(mem.hwmKiB) / 1024.0;
    // For example, a peak of 100 MiB with 40 MiB of lists gives 60 MiB beyond them, which meets
    // the 64 MiB target.
    const double beyond = peak - lists;
    std::printf("\npeak resident memory of a merging process\n");
    std::printf("  peak (VmHWM)           %8.1f MiB   (ru_maxrss %.1f MiB, at start %.1f MiB)\n", peak,
                static_cast<double>(mem.maxRssKiB) / 1024.0, static_cast<double>(mem.startKiB) / 1024.0);
    std::printf("  lists (%zu thumbnails)  %8.1f MiB\n", mem.thumbnails, lists);
    std::printf("  beyond the lists       %8.1f MiB   target <= 64 MiB: %s\n", beyond, beyond <= 64 ? "met" : "NOT MET");
    std::printf("  (that merge: %.2f s, of which %.2f s reading both and sorting the notes)\n", mem.all, mem.firstPass);

    // Warmed only after the memory child, so the first timed run finds both recordings cached like
    // the later ones.
    ReadThrough(a);
    ReadThrough(b);
    std::vector<double> mergeWall, mergeCpu, decodeWall, decodeCpu;
    // Each run decodes station A and then merges both, each into a freshly emptied folder, so the
    // two medians compare like with like.
    for (int i = 0; i < runs; ++i) {
        FreshDir(out);
        const Times d = Measure([&] { Decode(a, out); });
        decodeWall.push_back(d.wall);
        decodeCpu.push_back(d.cpu);
        FreshDir(out);
        const Times m = Measure([&] {
            if (Merge(a, b, out).failureCount != 0) throw std::runtime_error("the merge failed");
        });
        mergeWall.push_back(m.wall);
        mergeCpu.push_back(m.cpu);
    }
    fs::remove_all(out);
    const double dw = Median(decodeWall), dc = Median(decodeCpu), mw = Median(mergeWall), mc = Median(mergeCpu);
    std::printf("\ntime, median of %d runs            wall        cpu\n", runs);
    std::printf("  decode %-24s %8.2f s  %8.2f s\n", a.filename().c_str(), dw, dc);
    std::printf("  merge both                      %8.2f s  %8.2f s\n", mw, mc);
    std::printf("  merge / decode                  %8.2fx  %8.2fx   target <= 2.5x: %s\n", mw / dw, mc / dc,
                mw / dw <= 2.5 ? "met" : "NOT MET");
    // Exit status 0 only when both the memory target and the time ratio target are met.
    return beyond <= 64 && mw / dw <= 2.5 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) try {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "merge-child" && argc == 5) return MergeChild(argv[2], argv[3], argv[4]);
    // RUNS defaults to 3; any other argument count falls through to the usage text and exit status
    // 2.
    if (mode == "run" && (argc == 5 || argc == 6)) return Run(argv[2], argv[3], argv[4], argc == 6 ? std::atoi(argv[5]) : 3);
    std::fprintf(stderr,
                 "usage: kss-merge-bench run STATION_A STATION_B WORK_DIR [RUNS]\n"
                 "       kss-merge-bench merge-child STATION_A STATION_B OUT_DIR\n");
    return 2;
} catch (const std::exception& e) {
    std::fprintf(stderr, "kss-merge-bench: %s\n", e.what());
    return 1;
}
