// kss-bench: how fast the decode pass runs compared with the bare file work
// it can't avoid, how much memory it needs on large recordings, and what a
// batch of many small recordings costs against the same bytes as one.
//
//   kss-bench run RECORDING PLAN_DIR MEMORY_RECORDING WORK_DIR [RUNS]
//   kss-bench batch WORK_DIR [FILES [DESCRIPTIONS [RUNS]]]   (2000, 100, 3)
//   kss-bench gaps STATION_A STATION_B WORK_DIR [RUNS]    (see Gaps below)
//   kss-bench decode-child RECORDING OUT_DIR      (used by "run")
//
// RECORDING and PLAN_DIR come from `kss-gen bench RECORDING SIZE PLAN_DIR`:
// the plan lists every file the decoder writes, in order, with the offset of
// the recording after which it is written and its bytes. The floor replays
// that plan: it reads the recording the way the decoder does (same block
// size, unbuffered fread) and writes the same files the same way (fopen
// "wb", unbuffered, one fwrite) at the same points, without looking at a
// single byte. The decode pass can't be faster than that. The floor writes
// each file in place; the decoder writes it under a temporary name and
// renames it, so that no file is ever seen torn, and the ratio says what
// that costs on top of the decoding.
//
// Peak memory is measured in a child process (getrusage's ru_maxrss via
// wait4) decoding MEMORY_RECORDING (many ordinary frames) and a 1 GiB
// recording that is one frame with no closing FEND (a sparse file made in
// WORK_DIR).

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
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
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "KissFrames.h"
#include "BenchTiming.h"
#include "Module1.h"

namespace fs = std::filesystem;

namespace {

using namespace benchtiming;

// The decoder reads recordings in blocks of this size (KissReader.cpp).
constexpr std::size_t kReadBlock = 1 << 20;
constexpr std::uint64_t kGiB = std::uint64_t(1) << 30;

using Bytes = std::vector<std::uint8_t>;

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

Bytes ReadWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) Fail(path.string());
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// --- The plan and the floor -------------------------------------------------

struct PlannedWrite {
    std::uint64_t offset;
    std::size_t pool;
    std::string name;
};

struct Plan {
    std::vector<Bytes> pool;
    std::vector<PlannedWrite> writes;
    std::uint64_t outputBytes = 0;
};

Plan LoadPlan(const fs::path& dir) {
    Plan plan;
    std::ifstream list(dir / "writes.txt");
    if (!list) Fail((dir / "writes.txt").string());
    PlannedWrite w;
    while (list >> w.offset >> w.pool >> w.name) {
        while (plan.pool.size() <= w.pool)
            plan.pool.push_back(ReadWhole(dir / "pool" / (std::to_string(plan.pool.size()) + ".bin")));
        plan.outputBytes += plan.pool[w.pool].size();
        plan.writes.push_back(w);
    }
    return plan;
}

void WriteFloorFile(const fs::path& path, const Bytes& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) Fail(path.string());
    std::setvbuf(file, nullptr, _IONBF, 0);
    const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (std::fclose(file) != 0 || !ok) Fail(path.string());
}

// Reads the recording and writes the planned files; returns bytes read.
// The plan (from kss-gen) holds the pictures and the index; `chunkMaps`,
// the decoder's thumb_chunks.txt for the same recording, is written last,
// as the decoder writes it at the end of its pass.
std::uint64_t RunFloor(const fs::path& recording, const Plan& plan, const fs::path& out, const Bytes& chunkMaps) {
    std::FILE* file = std::fopen(recording.c_str(), "rb");
    if (!file) Fail(recording.string());
    std::setvbuf(file, nullptr, _IONBF, 0);
    const std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[kReadBlock]);
    std::uint64_t read = 0;
    std::size_t next = 0;
    for (;;) {
        const std::size_t n = std::fread(block.get(), 1, kReadBlock, file);
        read += n;
        for (; next < plan.writes.size() && plan.writes[next].offset <= read; ++next)
            WriteFloorFile(out / plan.writes[next].name, plan.pool[plan.writes[next].pool]);
        if (n < kReadBlock) break;
    }
    std::fclose(file);
    for (; next < plan.writes.size(); ++next)
        WriteFloorFile(out / plan.writes[next].name, plan.pool[plan.writes[next].pool]);
    WriteFloorFile(out / std::string(Module1::kChunkMapsName), chunkMaps);
    return read;
}

std::size_t RunDecode(const fs::path& recording, const fs::path& out) {
    Module1::DecoderState state;
    state.outputDir = out;
    Module1::SetSelectedFiles(state, {recording.string()});
    Module1::DecodeSelectedFiles(state);
    if (state.failureCount != 0)
        throw std::runtime_error("decode failed: " + state.failures.front().path + ": " + state.failures.front().reason);
    return state.icons.size() + state.thumbnails.size();
}

void FreshDir(const fs::path& dir) {
    fs::remove_all(dir);
    fs::create_directories(dir);
}

// Both folders must hold the same files with the same bytes, or the floor
// is not doing the decoder's file work.
std::size_t CompareFolders(const fs::path& a, const fs::path& b) {
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(a)) {
        ++files;
        const fs::path other = b / entry.path().filename();
        if (!fs::exists(other) || ReadWhole(entry.path()) != ReadWhole(other))
            throw std::runtime_error("decoder and floor differ in " + entry.path().filename().string());
    }
    std::size_t others = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(b)) ++others;
    if (others != files) throw std::runtime_error("decoder and floor wrote different numbers of files");
    return files;
}

// --- Peak memory ----------------------------------------------------------

// The decoding process's own peak, from /proc/self/status. (ru_maxrss also
// counts the forked copy of the parent before exec, so it can only be higher.)
long OwnPeakKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

struct ChildResult {
    long maxRssKiB;  // wait4's ru_maxrss
    long hwmKiB;     // the child's VmHWM, reported through a pipe
    int status;
};

ChildResult MeasureChild(const fs::path& recording, const fs::path& out) {
    FreshDir(out);
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) Fail("pipe");
    const pid_t pid = fork();
    if (pid < 0) Fail("fork");
    if (pid == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        execl("/proc/self/exe", "kss-bench", "decode-child", recording.c_str(), out.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    ::close(pipeFds[1]);
    std::string report;
    char buf[256];
    for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;) report.append(buf, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) Fail("wait4");
    return {usage.ru_maxrss, report.empty() ? -1 : std::atol(report.c_str()), status};
}

void MakeUnterminated(const fs::path& path) {
    // C0 00 opens a data frame; the rest of the 1 GiB is zero bytes (a hole,
    // so it takes no disk space) and no FEND ever closes it.
    if (fs::exists(path) && fs::file_size(path) == kGiB) return;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) Fail(path.string());
    const std::uint8_t start[] = {0xC0, 0x00};
    const bool ok = ::write(fd, start, sizeof start) == static_cast<ssize_t>(sizeof start) &&
                    ::ftruncate(fd, static_cast<off_t>(kGiB)) == 0;
    ::close(fd);
    if (!ok) Fail(path.string());
}

int Run(const fs::path& recording, const fs::path& planDir, const fs::path& memoryRecording,
        const fs::path& work, int runs) {
    // Memory first, while this process is still small (see OwnPeakKiB).
    bool allOk = true;
    const fs::path unterminated = work / "unterminated-1g.kss";
    MakeUnterminated(unterminated);
    const fs::path memOut = work / "out-memory";
    std::printf("peak resident memory of a decoding process (target < 64 MiB)\n");
    std::printf("  %-28s %11s  %12s  %12s\n", "recording", "size", "VmHWM", "ru_maxrss");
    struct Case {
        const char* what;
        fs::path file;
    };
    for (const Case& c : {Case{"many ordinary frames", memoryRecording},
                          Case{"one frame, no closing FEND", unterminated}}) {
        const ChildResult r = MeasureChild(c.file, memOut);
        const bool ok = WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0;
        allOk = allOk && ok;
        std::printf("  %-28s %8.1f MB  %8.1f MiB  %8.1f MiB%s\n", c.what, fs::file_size(c.file) / 1e6,
                    r.hwmKiB / 1024.0, r.maxRssKiB / 1024.0, ok ? "" : "  (decoding FAILED)");
        std::fflush(stdout);
    }
    fs::remove_all(memOut);
    std::printf("\n");

    const Plan plan = LoadPlan(planDir);
    const std::uint64_t inputBytes = fs::file_size(recording);
    std::printf("recording: %s, %.1f MB, %zu output files (%.1f MB) per pass\n", recording.c_str(),
                inputBytes / 1e6, plan.writes.size(), plan.outputBytes / 1e6);
    std::fflush(stdout);

    const fs::path decodeOut = work / "out-decode", floorOut = work / "out-floor";
    // One pass first, for the chunk-map file the floor writes too.
    FreshDir(decodeOut);
    RunDecode(recording, decodeOut);
    const Bytes chunkMaps = ReadWhole(decodeOut / std::string(Module1::kChunkMapsName));
    std::vector<Times> decodeTimes, floorTimes;
    for (int i = 0; i < runs; ++i) {
        // Alternate, so that both see the same state of the page cache and
        // of the disk's write-back.
        FreshDir(floorOut);
        floorTimes.push_back(Measure([&] {
            if (RunFloor(recording, plan, floorOut, chunkMaps) != inputBytes) throw std::runtime_error("short read");
        }));
        FreshDir(decodeOut);
        decodeTimes.push_back(Measure([&] { RunDecode(recording, decodeOut); }));
        std::printf("  run %d: decode %.3f s (cpu %.3f s), floor %.3f s (cpu %.3f s)\n", i + 1,
                    decodeTimes.back().wall, decodeTimes.back().cpu, floorTimes.back().wall, floorTimes.back().cpu);
        std::fflush(stdout);
    }
    const std::size_t files = CompareFolders(decodeOut, floorOut);
    fs::remove_all(decodeOut);
    fs::remove_all(floorOut);

    const auto pick = [](const std::vector<Times>& t, double Times::*field) {
        std::vector<double> v;
        for (const Times& x : t) v.push_back(x.*field);
        return std::pair(Median(v), *std::min_element(v.begin(), v.end()));
    };
    const auto [dMed, dBest] = pick(decodeTimes, &Times::wall);
    const auto [fMed, fBest] = pick(floorTimes, &Times::wall);
    const auto [dCpu, dCpuBest] = pick(decodeTimes, &Times::cpu);
    const auto [fCpu, fCpuBest] = pick(floorTimes, &Times::cpu);
    const double mb = inputBytes / 1e6;
    std::printf("\n%d runs each; MB = 10^6 bytes of recording        median wall       best wall     median cpu\n", runs);
    std::printf("  decode pass (DecodeSelectedFiles)  %8.1f MB/s %6.3f s %8.1f MB/s %6.3f s   %6.3f s\n",
                mb / dMed, dMed, mb / dBest, dBest, dCpu);
    std::printf("  floor (read + write same files)    %8.1f MB/s %6.3f s %8.1f MB/s %6.3f s   %6.3f s\n",
                mb / fMed, fMed, mb / fBest, fBest, fCpu);
    std::printf("  decode time / floor time           %8.2f                %8.2f                %6.2f   (target <= 1.30: %s)\n",
                dMed / fMed, dBest / fBest, dCpu / fCpu, dMed / fMed <= 1.30 ? "met" : "NOT met");
    std::printf("  outputs of decode and floor identical: %zu files\n", files);
    return allOk && dMed / fMed <= 1.30 ? 0 : 1;
}

// --- A batch of many recordings against the same bytes as one --------------

// One description frame as a station sends it: a tag, type 5, the length
// (low byte first), the text zero-padded to byte 97, the identifier.
void AppendDescriptionFrame(Bytes& out, std::uint32_t n) {
    char text[91];
    const int length = std::snprintf(text, sizeof text, "Picture %u of the batch, taken from the summit relay site", n);
    Bytes payload = {0x4B, 0x56, static_cast<std::uint8_t>(n >> 8 & 0x7F), static_cast<std::uint8_t>(n & 0x7F), 0x05,
                     static_cast<std::uint8_t>(length), 0x00};
    payload.insert(payload.end(), text, text + length);
    payload.resize(97, 0x00);
    payload.insert(payload.end(), {0x4B, 0x56, static_cast<std::uint8_t>(n >> 8 & 0x7F), static_cast<std::uint8_t>(n & 0x7F)});
    kissframes::AppendFrame(out, kissframes::kCommandData, payload);
}

void WriteWhole(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) Fail(path.string());
}

// Decodes `files` as one selection into a fresh `out`; returns the index.
Bytes DecodeSelection(const std::vector<std::string>& files, const fs::path& out) {
    FreshDir(out);
    Module1::DecoderState state;
    state.outputDir = out;
    Module1::SetSelectedFiles(state, files);
    Module1::DecodeSelectedFiles(state);
    if (state.failureCount != 0)
        throw std::runtime_error("decode failed: " + state.failures.front().path + ": " + state.failures.front().reason);
    return ReadWhole(out / std::string(Module1::kDescriptionIndexName));
}

// The description index after every file must cost the file's own lines,
// not all lines so far: a batch of many recordings should take about what
// the same bytes take as one recording.
int Batch(const fs::path& work, int fileCount, int perFile, int runs) {
    const fs::path dir = work / "batch", out = work / "out-batch";
    fs::remove_all(dir);
    fs::create_directories(dir / "files");
    Bytes all;
    std::vector<std::string> files;
    std::uint32_t n = 0;
    for (int f = 0; f < fileCount; ++f) {
        Bytes one;
        for (int d = 0; d < perFile; ++d) AppendDescriptionFrame(one, ++n);
        char name[32];
        std::snprintf(name, sizeof name, "rec-%05d.kss", f);
        files.push_back((dir / "files" / name).string());
        WriteWhole(files.back(), one);
        all.insert(all.end(), one.begin(), one.end());
    }
    const std::string single = (dir / "all.kss").string();
    WriteWhole(single, all);
    std::printf("batch: %d recordings of %d descriptions (%.1f MB) against the same bytes as one recording\n",
                fileCount, perFile, all.size() / 1e6);
    std::fflush(stdout);

    std::vector<Times> batchTimes, singleTimes;
    Bytes batchIndex, singleIndex;
    for (int i = 0; i < runs; ++i) {
        singleTimes.push_back(Measure([&] { singleIndex = DecodeSelection({single}, out); }));
        batchTimes.push_back(Measure([&] { batchIndex = DecodeSelection(files, out); }));
        std::printf("  run %d: batch %.3f s (cpu %.3f s), one recording %.3f s (cpu %.3f s)\n", i + 1,
                    batchTimes.back().wall, batchTimes.back().cpu, singleTimes.back().wall, singleTimes.back().cpu);
        std::fflush(stdout);
    }
    fs::remove_all(out);
    fs::remove_all(dir);
    if (batchIndex != singleIndex) throw std::runtime_error("the batch and the one recording gave different indexes");

    const auto median = [](const std::vector<Times>& t, double Times::*field) {
        std::vector<double> v;
        for (const Times& x : t) v.push_back(x.*field);
        return Median(v);
    };
    const double bw = median(batchTimes, &Times::wall), sw = median(singleTimes, &Times::wall);
    const double bc = median(batchTimes, &Times::cpu), sc = median(singleTimes, &Times::cpu);
    std::printf("\n%d runs each                            median wall     median cpu\n", runs);
    std::printf("  batch (%5d recordings)               %8.3f s     %8.3f s\n", fileCount, bw, bc);
    std::printf("  one recording                         %8.3f s     %8.3f s\n", sw, sc);
    std::printf("  batch time / one recording's time     %8.2f       %8.2f     (target <= 2.00: %s)\n", bw / sw, bc / sc,
                bw / sw <= 2.0 ? "met" : "NOT met");
    std::printf("  index of %zu bytes identical both ways\n", batchIndex.size());
    return bw / sw <= 2.0 ? 0 : 1;
}

// --- What merging copies of a thumbnail costs -----------------------------------
//
// The decode pass over one station's recording (no thumbnail twice) and
// over two stations' recordings of the same transmission (every thumbnail
// twice, each station losing a chunk of every third one), with gap-filling
// and without it (DecoderState::fillGaps), against a floor that reads the
// same recordings the same way and writes the files the pass without
// gap-filling writes, at the same points, without looking at a byte. The
// floor's plan is taken from a pass without gap-filling through a sink that
// notes every file as it is ended. Memory: what the chunk maps hold (their
// own count of bytes, capacity included) per thumbnail listed.

// One write of the pass: after how many bytes of the selection, which
// file, how many bytes, appended or whole.
struct NotedWrite {
    std::uint64_t offset;
    std::string name;
    std::size_t bytes;
    bool append;
};

// A folder sink that notes what it writes.
class NotingSink final : public Module1::OutputSink {
public:
    NotingSink(const fs::path& folder, const std::uint64_t& offset) : folder_(folder), offset_(offset) {}
    void Begin(std::string_view name, std::uint64_t appendAt) override {
        folder_.Begin(name, appendAt);
        note_ = {0, std::string(name), 0, appendAt > 0};
    }
    void Write(std::span<const std::uint8_t> bytes) override {
        folder_.Write(bytes);
        note_.bytes += bytes.size();
    }
    int End() override {
        const int error = folder_.End();
        note_.offset = offset_;
        if (error == 0) writes.push_back(note_);
        return error;
    }
    std::int64_t SizeOf(std::string_view name) override { return folder_.SizeOf(name); }
    std::string Describe(std::string_view name) const override { return folder_.Describe(name); }
    int ReadBack(std::string_view name, std::uint64_t most, std::vector<std::uint8_t>& bytes) override {
        return folder_.ReadBack(name, most, bytes);
    }
    std::vector<NotedWrite> writes;

private:
    Module1::FolderSink folder_;
    const std::uint64_t& offset_;
    NotedWrite note_;
};

struct Pass {
    std::size_t thumbnails = 0;
    std::size_t incomplete = 0;
    std::size_t mapBytes = 0;
    std::size_t files = 0;
};

Pass DecodeInto(const std::vector<std::string>& files, const fs::path& out, bool fillGaps,
                std::vector<NotedWrite>* plan = nullptr) {
    Module1::DecoderState state;
    state.outputDir = out;
    state.fillGaps = fillGaps;
    std::uint64_t offset = 0;
    std::vector<std::uint64_t> before(1, 0);
    for (const auto& f : files) before.push_back(before.back() + fs::file_size(f));
    std::unique_ptr<NotingSink> sink;
    if (plan) {
        sink = std::make_unique<NotingSink>(out, offset);
        state.sink = sink.get();
        state.progress = [&](std::size_t file, std::uint64_t read) { offset = before[file] + read; };
    }
    Module1::SetSelectedFiles(state, files);
    Module1::DecodeSelectedFiles(state);
    if (state.failureCount != 0)
        throw std::runtime_error("decode failed: " + state.failures.front().path + ": " + state.failures.front().reason);
    if (plan) *plan = std::move(sink->writes);
    return {state.thumbnails.size(), state.missingChunks.size(), state.chunkMaps.MemoryBytes(),
            state.chunkMaps.size()};
}

// Reads the recordings as the pass does and makes the noted writes at the
// same points, with bytes of the same sizes.
void RunNotedFloor(const std::vector<std::string>& files, const std::vector<NotedWrite>& plan, const fs::path& out) {
    std::size_t largest = 0;
    for (const NotedWrite& w : plan) largest = std::max(largest, w.bytes);
    static Bytes bytes;
    bytes.assign(largest, 0x5A);
    const auto write = [&](const NotedWrite& w) {
        const fs::path path = out / w.name;
        std::FILE* file = std::fopen(path.c_str(), w.append ? "ab" : "wb");
        if (!file) Fail(path.string());
        std::setvbuf(file, nullptr, _IONBF, 0);
        const bool ok = w.bytes == 0 || std::fwrite(bytes.data(), 1, w.bytes, file) == w.bytes;
        if (std::fclose(file) != 0 || !ok) Fail(path.string());
    };
    const std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[kReadBlock]);
    std::uint64_t read = 0;
    std::size_t next = 0;
    for (const auto& f : files) {
        std::FILE* file = std::fopen(f.c_str(), "rb");
        if (!file) Fail(f);
        std::setvbuf(file, nullptr, _IONBF, 0);
        for (;;) {
            const std::size_t n = std::fread(block.get(), 1, kReadBlock, file);
            read += n;
            for (; next < plan.size() && plan[next].offset <= read; ++next) write(plan[next]);
            if (n < kReadBlock) break;
        }
        std::fclose(file);
    }
    for (; next < plan.size(); ++next) write(plan[next]);
}

int Gaps(const fs::path& stationA, const fs::path& stationB, const fs::path& work, int runs) {
    struct Selection {
        const char* what;
        std::vector<std::string> files;
    };
    const Selection selections[] = {
        {"without repeated copies", {stationA.string()}},
        {"with repeated copies", {stationA.string(), stationB.string()}},
    };
    constexpr double kMostCost = 0.05;
    constexpr double kMostMapBytes = 32;
    const fs::path out = work / "out-gaps";
    bool ok = true;
    std::printf("gap-filling across copies: the decode pass with it and without it, against the floor\n");
    std::printf("  (%s; then %s after it, the same transmission as another station received it)\n",
                stationA.filename().c_str(), stationB.filename().c_str());
    for (const Selection& sel : selections) {
        std::uint64_t bytes = 0;
        for (const auto& f : sel.files) bytes += fs::file_size(f);
        FreshDir(out);
        std::vector<NotedWrite> plan;
        const Pass without = DecodeInto(sel.files, out, false, &plan);
        std::vector<double> floorWall, withoutWall, withWall, withoutRatio, withRatio, withoutCpu, withCpu;
        Pass with;
        for (int i = 0; i < runs; ++i) {
            FreshDir(out);
            const Times f = Measure([&] { RunNotedFloor(sel.files, plan, out); });
            FreshDir(out);
            const Times a = Measure([&] { DecodeInto(sel.files, out, false); });
            FreshDir(out);
            const Times b = Measure([&] { with = DecodeInto(sel.files, out, true); });
            floorWall.push_back(f.wall);
            withoutWall.push_back(a.wall);
            withWall.push_back(b.wall);
            withoutRatio.push_back(a.wall / f.wall);
            withRatio.push_back(b.wall / f.wall);
            withoutCpu.push_back(a.cpu / f.cpu);
            withCpu.push_back(b.cpu / f.cpu);
            std::printf("  run %d: floor %.3f s (cpu %.3f s), pass without %.3f s (cpu %.3f s), pass with %.3f s "
                        "(cpu %.3f s)\n",
                        i + 1, f.wall, f.cpu, a.wall, a.cpu, b.wall, b.cpu);
            std::fflush(stdout);
        }
        // Judged on processor time: on a machine with other work, the wall
        // time of a pass that writes ten thousand files swings by half
        // between runs (the disk's write-back), its processor time by a
        // few per cent. The wall figures are printed beside it.
        const double wallCost = Median(withRatio) / Median(withoutRatio) - 1;
        const double cost = Median(withCpu) / Median(withoutCpu) - 1;
        const double perThumbnail = with.thumbnails ? static_cast<double>(with.mapBytes) / with.thumbnails : 0;
        const bool met = cost <= kMostCost && perThumbnail <= kMostMapBytes;
        ok = ok && met;
        std::printf("  %s: %.1f MB, %zu thumbnails listed, %zu files\n", sel.what, bytes / 1e6, with.thumbnails,
                    with.files);
        std::printf("    median wall: floor %.3f s, pass without gap-filling %.3f s (%.2f x floor), with it %.3f s "
                    "(%.2f x floor)\n",
                    Median(floorWall), Median(withoutWall), Median(withoutRatio), Median(withWall), Median(withRatio));
        std::printf("    median cpu: pass without gap-filling %.2f x floor, with it %.2f x floor\n", Median(withoutCpu),
                    Median(withCpu));
        std::printf("    cost of gap-filling: %+.1f %% of the pass's processor time over its floor's (target <= %.0f %%: "
                    "%s); wall time %+.1f %%\n",
                    cost * 100, kMostCost * 100, cost <= kMostCost ? "met" : "NOT met", wallCost * 100);
        std::printf("    chunk maps: %zu bytes, %.1f bytes a thumbnail listed (target <= %.0f: %s)\n", with.mapBytes,
                    perThumbnail, kMostMapBytes, perThumbnail <= kMostMapBytes ? "met" : "NOT met");
        std::printf("    incomplete thumbnails listed: %zu without gap-filling, %zu with it\n", without.incomplete,
                    with.incomplete);
        std::fflush(stdout);
    }
    fs::remove_all(out);
    return ok ? 0 : 1;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: kss-bench run RECORDING PLAN_DIR MEMORY_RECORDING WORK_DIR [RUNS]\n"
                 "       kss-bench batch WORK_DIR [FILES [DESCRIPTIONS [RUNS]]]\n"
                 "       kss-bench gaps STATION_A STATION_B WORK_DIR [RUNS]\n"
                 "       kss-bench decode-child RECORDING OUT_DIR\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) try {
    if (argc < 2) return Usage();
    const std::string mode = argv[1];
    if (mode == "decode-child" && argc == 4) {
        RunDecode(argv[2], argv[3]);
        std::printf("%ld\n", OwnPeakKiB());
        return 0;
    }
    if (mode == "batch" && argc >= 3 && argc <= 6) {
        const int files = argc > 3 ? std::atoi(argv[3]) : 2000;
        const int perFile = argc > 4 ? std::atoi(argv[4]) : 100;
        const int runs = argc > 5 ? std::atoi(argv[5]) : 3;
        if (files < 1 || perFile < 1 || runs < 1) return Usage();
        return Batch(argv[2], files, perFile, runs);
    }
    if (mode == "gaps" && (argc == 5 || argc == 6)) {
        const int runs = argc == 6 ? std::atoi(argv[5]) : 3;
        if (runs < 1) return Usage();
        return Gaps(argv[2], argv[3], argv[4], runs);
    }
    if (mode == "run" && (argc == 6 || argc == 7)) {
        const int runs = argc == 7 ? std::atoi(argv[6]) : 3;
        if (runs < 1) return Usage();
        return Run(argv[2], argv[3], argv[4], argv[5], runs);
    }
    return Usage();
} catch (const std::exception& e) {
    std::fprintf(stderr, "kss-bench: %s\n", e.what());
    return 1;
}
