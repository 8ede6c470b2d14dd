// Live decoding against decoding the same recording from a file, and two
// live links at once against one.
//
//   kss-live-bench RECORDING SCRATCH_DIR RUNS
//   kss-live-bench stations STATION_1 STATION_2 SCRATCH_DIR RUNS KSS_DECODE
//
// "file": a fresh DecodingSession decodes RECORDING as an open command.
// "live": a TNC stand-in on 127.0.0.1 (its own thread, plain blocking
// sockets, so it sends as fast as loopback takes it) serves the same bytes
// to a TcpLink attached to a fresh DecodingSession, which records them at
// once and decodes them on its worker as it would from a real TNC; timed
// from the attach to the session being idle after the close (everything
// decoded and the index written).
// Both write the same output files; the live side also writes the
// recording. Prints the medians side by side and their ratio.
// Output folders are removed before each pass, which is not timed.
//
// "stations": two stations' recordings of one transmission, each losing
// other chunks (kss-gen bench-station ... 1 and 2), each served by a
// stand-in of its own at loopback speed to a TcpLink, both links attached
// to one fresh DecodingSession; against station 1's served alone to one
// link of a fresh session, by the same code. Timed as above, to the
// session being idle after both closed. The rate is the bytes of every
// link over the time: two links should take in at least 0.8 times the
// bytes a second of one (the worker decodes for both). Then the two links'
// output against `kss-decode --merge` of the two recordings (see
// CompareWithMerge for what must be the same and why some files differ).
#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QProcess>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <netinet/in.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "BenchTiming.h"
#include "Module1.h"
#include "DecodingSession.h"
#include "TcpLink.h"

namespace fs = std::filesystem;

namespace {

using namespace benchtiming;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Listens on 127.0.0.1, serves `bytes` to the first client and closes.
class LoopbackServer {
public:
    explicit LoopbackServer(const std::vector<char>& bytes) : bytes_(bytes) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listener_, 1) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~LoopbackServer() {
        thread_.join();
        ::close(listener_);
    }
    quint16 Port() const { return port_; }

private:
    void Serve() {
        const int client = ::accept(listener_, nullptr, nullptr);
        if (client < 0) return;
        std::size_t sent = 0;
        while (sent < bytes_.size()) {
            const ssize_t n = ::send(client, bytes_.data() + sent, std::min<std::size_t>(bytes_.size() - sent, 1 << 20),
                                     MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        ::close(client);
    }

    const std::vector<char>& bytes_;
    int listener_ = -1;
    quint16 port_ = 0;
    std::thread thread_;
};

struct LiveStats {
    std::uint64_t bytes = 0, frames = 0, pictures = 0;
    std::string recording;  // its file's name
};

// What each thumbnail file lacked when the live session last said (its
// last report, a copy's included), by name.
using Lacking = std::map<std::string, std::vector<int>>;

// Run `i` of two kinds of pass: each starts with the previous one's writes
// on disk, and the two take turns going first, so neither pays for the
// other's.
template <class A, class B>
void TakeTurns(int i, A&& a, B&& b) {
    if (i % 2 == 0) {
        a();
        b();
    } else {
        b();
        a();
    }
}

// Runs the event loop until the session has carried out every command.
void WaitIdle(DecodingSession& session, QEventLoop& loop) {
    if (session.isIdle()) return;
    const auto c = QObject::connect(&session, &DecodingSession::idle, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(c);
}

double DecodeFile(const std::string& recording, const fs::path& out) {
    fs::remove_all(out);
    fs::create_directories(out);
    ::sync();
    DecodingSession session(out);
    bool failed = false;
    QString reason;
    QObject::connect(&session, &DecodingSession::reported, [&](const RunReport& r) {
        if (!r.failures.empty() && !failed) reason = r.failures.front().reason;
        failed = failed || !r.failures.empty() || r.moreFailures > 0;
    });
    QEventLoop loop;
    const auto start = Clock::now();
    session.decodeFiles({recording});
    WaitIdle(session, loop);
    const double s = Seconds(start);
    if (failed) throw std::runtime_error("the file pass failed: " + reason.toStdString());
    return s;
}

// Serves each of `streams` from a stand-in of its own to a TcpLink of one
// fresh session, all at once; returns the time from the first attach to
// the session being idle after every link ended.
double DecodeLive(const std::vector<const std::vector<char>*>& streams, const fs::path& out,
                  std::vector<LiveStats>& stats, Lacking* lacking = nullptr) {
    fs::remove_all(out);
    fs::create_directories(out);
    ::sync();
    std::vector<std::unique_ptr<LoopbackServer>> servers;
    for (const std::vector<char>* bytes : streams) servers.push_back(std::make_unique<LoopbackServer>(*bytes));
    DecodingSession session(out);
    QEventLoop loop;
    std::size_t ended = 0;
    QObject::connect(
        &session, &DecodingSession::linkEnded, &loop,
        [&](int) {
            if (++ended == streams.size()) loop.quit();
        },
        Qt::QueuedConnection);
    bool failed = false;
    QObject::connect(&session, &DecodingSession::reported, [&](const RunReport& r) {
        failed = failed || !r.failures.empty() || r.moreFailures > 0;
        if (lacking)
            for (const PictureReport& p : r.pictures)
                if (p.kind == PictureReport::Kind::Thumbnail) (*lacking)[p.name.toStdString()] = p.missing;
    });
    const auto start = Clock::now();
    std::vector<KissLink*> links;
    for (const auto& server : servers) {
        auto made = std::make_unique<TcpLink>(QStringLiteral("127.0.0.1"), server->Port());
        links.push_back(made.get());
        session.attachLink(std::move(made));
    }
    loop.exec();
    session.detachLinks();
    WaitIdle(session, loop);
    const double s = Seconds(start);
    stats.clear();
    for (std::size_t i = 0; i < links.size(); ++i) {
        stats.push_back({links[i]->bytes(), links[i]->frames(), links[i]->pictures(),
                         fs::path(links[i]->recordingPath().toStdString()).filename().string()});
        if (stats.back().bytes != streams[i]->size()) throw std::runtime_error("the live session lost bytes");
    }
    if (failed) throw std::runtime_error("the live session could not write");
    return s;
}

double DecodeLive(const std::vector<char>& bytes, const fs::path& out, LiveStats& stats) {
    std::vector<LiveStats> all;
    const double s = DecodeLive({&bytes}, out, all);
    stats = all.front();
    return s;
}

std::vector<char> ReadAll(const fs::path& path) {
    std::vector<char> bytes(fs::file_size(path));
    std::ifstream(path, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// The output files of a folder by name, the links' recordings left out.
std::map<std::string, fs::path> OutputFiles(const fs::path& dir, const std::vector<LiveStats>& links = {}) {
    std::map<std::string, fs::path> files;
    for (const auto& e : fs::directory_iterator(dir)) files[e.path().filename().string()] = e.path();
    for (const LiveStats& l : links) files.erase(l.recording);
    return files;
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// How many lines of two texts differ, said in words.
std::string LinesDiffering(const std::vector<char>& a, const std::vector<char>& b) {
    const auto lines = [](const std::vector<char>& text) {
        std::vector<std::string> out(1);
        for (const char c : text) {
            if (c == '\n') out.emplace_back();
            else out.back() += c;
        }
        return out;
    };
    const auto x = lines(a), y = lines(b);
    std::size_t differ = 0;
    for (std::size_t i = 0; i < std::max(x.size(), y.size()); ++i)
        differ += i >= x.size() || i >= y.size() || x[i] != y[i];
    return std::to_string(differ) + " of " + std::to_string(y.size() - 1) + " lines differ";
}

// The thumbnail files `a` (the decode pass's) and `b` (the merge's) are the
// same but for the chunks in `missing`, which `b` holds as zeros.
bool SameButMissing(const std::vector<char>& a, const std::vector<char>& b, const std::vector<int>& missing) {
    constexpr auto kChunk = static_cast<std::size_t>(Module1::kChunkSize);
    if (a.size() != b.size() || a.size() % kChunk != 0) return false;
    const std::size_t count = a.size() / kChunk;
    std::vector<bool> lacking(count + 1, false);
    for (const int n : missing)
        if (n >= 1 && static_cast<std::size_t>(n) <= count) lacking[static_cast<std::size_t>(n)] = true;
    for (std::size_t n = 1; n <= count; ++n) {
        const std::size_t at = kChunk * (count - n);  // the file holds chunk `count` first, chunk 1 last
        const auto from = b.begin() + static_cast<std::ptrdiff_t>(at), to = from + static_cast<std::ptrdiff_t>(kChunk);
        if (lacking[n] ? std::any_of(from, to, [](char c) { return c != 0; })
                       : !std::equal(from, to, a.begin() + static_cast<std::ptrdiff_t>(at)))
            return false;
    }
    return true;
}

// The two links' output against the merge's. Prints what it compared;
// returns whether everything that must match does.
//
// - Thumbnails: the same files, byte for byte. Every identifier is one
//   picture both ways, each copy filling the other's gaps by the same vote.
//   Except where neither station received a chunk: the merge writes 200
//   zero bytes there, the decode pass the stale bytes its chunk store holds
//   in that slot (Merge.h). Station 2's recording ends with a thumbnail
//   station 1's no longer holds, and it lacks a chunk; such a file is the
//   same but for the chunks the live session said it lacks, which are
//   zeros in the merge's.
// - The description index: the same bytes. Both list one line per
//   thumbnail, in the order the thumbnails first came, with the text both
//   stations gave.
// - Icons can't be the same files: the merge writes one file per distinct
//   content (it can't tell a repeat from a copy across recordings, so it
//   treats every icon with the same bytes as one), while a live link lists
//   every icon it hears, as the decode pass does, and only another link's
//   copy of it is one with it. The recording sends a small pool of icons
//   again and again, so the live output holds every repeat. What must
//   match: the merge's icon_n is the live icon_n (both number the first
//   arrivals of each content alike, as long as no content repeats before
//   all have come), and every live icon's bytes are those of a merge icon.
// - thumb_chunks.txt (what each thumbnail file holds) belongs to the
//   decode pass's gap-filling across copies; the merge writes none.
bool CompareWithMerge(const fs::path& live, const std::vector<LiveStats>& links, const fs::path& merged,
                      const Lacking& lacking) {
    const auto a = OutputFiles(live, links), b = OutputFiles(merged);
    bool same = true;
    std::size_t thumbnails = 0, icons = 0, incomplete = 0;
    std::set<std::vector<char>> mergeIcons;
    for (const auto& [name, path] : b)
        if (StartsWith(name, "icon_")) mergeIcons.insert(ReadAll(path));
    const auto fail = [&](const std::string& what) {
        std::printf("  DIFFERS: %s\n", what.c_str());
        same = false;
    };
    for (const auto& [name, path] : b) {
        const auto it = a.find(name);
        if (it == a.end()) {
            fail(name + " is missing from the live output");
        } else if (const auto l = lacking.find(name); l != lacking.end() && !l->second.empty()) {
            if (SameButMissing(ReadAll(it->second), ReadAll(path), l->second)) {
                ++incomplete;
            } else {
                fail(name + " (incomplete) differs beyond the chunks it lacks");
            }
        } else if (const auto x = ReadAll(path), y = ReadAll(it->second); x != y) {
            fail(name + (name == std::string(Module1::kDescriptionIndexName) ? ": " + LinesDiffering(x, y) : ""));
        } else {
            thumbnails += StartsWith(name, "thumb_") && name != std::string(Module1::kDescriptionIndexName);
            icons += StartsWith(name, "icon_");
        }
    }
    std::size_t repeats = 0;
    for (const auto& [name, path] : a) {
        if (b.count(name)) continue;
        if (name == std::string(Module1::kChunkMapsName)) continue;
        if (StartsWith(name, "icon_") && mergeIcons.count(ReadAll(path))) {
            ++repeats;
            continue;
        }
        fail(name + " is only in the live output");
    }
    const bool index = a.count(std::string(Module1::kDescriptionIndexName)) &&
                       ReadAll(a.at(std::string(Module1::kDescriptionIndexName))) ==
                           ReadAll(b.at(std::string(Module1::kDescriptionIndexName)));
    std::printf("  identical to kss-decode --merge: %zu thumbnails, %s, %zu icons (of %zu distinct)\n",
                thumbnails, index ? "the description index" : "not the description index", icons,
                mergeIcons.size());
    std::printf("  incomplete both ways (one station heard them, lacking a chunk): %zu thumbnails, identical but\n"
                "    for the chunks they lack (zeros in the merge's, stale bytes in the decode pass's)\n",
                incomplete);
    std::printf("  live only, by design: %zu repeated icons (each the bytes of one of the merge's), %s\n", repeats,
                std::string(Module1::kChunkMapsName).c_str());
    return same;
}

int Stations(const fs::path& station1, const fs::path& station2, const fs::path& scratch, int runs,
             const std::string& kssDecode) {
    const std::vector<char> one = ReadAll(station1), two = ReadAll(station2);
    const double mbOne = one.size() / 1e6, mbBoth = (one.size() + two.size()) / 1e6;
    std::printf("two live links at once (two stations' recordings of one transmission, each served by a loopback\n"
                "TNC stand-in) against one link alone, both through one DecodingSession\n");
    std::printf("recordings: %s, %.1f MB; %s, %.1f MB\n", station1.c_str(), mbOne, station2.c_str(),
                two.size() / 1e6);
    std::vector<double> single, both;
    std::vector<LiveStats> stats, bothStats;
    Lacking lacking;
    const fs::path oneOut = scratch / "live-bench-one", bothOut = scratch / "live-bench-two";
    for (int i = 0; i < runs; ++i) {
        auto runOne = [&] { single.push_back(DecodeLive({&one}, oneOut, stats)); };
        auto runBoth = [&] {
            lacking.clear();
            both.push_back(DecodeLive({&one, &two}, bothOut, stats, &lacking));
            bothStats = stats;
        };
        TakeTurns(i, runOne, runBoth);
        std::printf("  run %d: one link %.3f s, two links %.3f s (frames %llu + %llu, pictures %llu + %llu)\n", i + 1,
                    single.back(), both.back(), static_cast<unsigned long long>(stats[0].frames),
                    static_cast<unsigned long long>(stats[1].frames), static_cast<unsigned long long>(stats[0].pictures),
                    static_cast<unsigned long long>(stats[1].pictures));
        std::fflush(stdout);
    }

    // The merge of the same two recordings, not timed.
    const fs::path mergeOut = scratch / "live-bench-merge";
    fs::remove_all(mergeOut);
    QProcess merge;
    merge.setStandardOutputFile(QProcess::nullDevice());
    merge.start(QString::fromStdString(kssDecode),
                {QStringLiteral("--merge"), QStringLiteral("--out"), QString::fromStdString(mergeOut.string()),
                 QString::fromStdString(station1.string()), QString::fromStdString(station2.string())});
    if (!merge.waitForFinished(-1) || merge.exitStatus() != QProcess::NormalExit || merge.exitCode() != 0)
        throw std::runtime_error("kss-decode --merge failed: " + merge.readAllStandardError().toStdString());

    const double s = Median(single), b = Median(both);
    const double rateOne = mbOne / s, rateBoth = mbBoth / b, ratio = rateBoth / rateOne;
    std::printf("\n%d runs each                                  median wall\n", runs);
    std::printf("  one link                              %8.1f MB/s %6.3f s\n", rateOne, s);
    std::printf("  two links (both links' bytes)         %8.1f MB/s %6.3f s\n", rateBoth, b);
    std::printf("  two links' rate / one link's          %8.2f                (target >= 0.80) %s\n", ratio,
                ratio >= 0.8 ? "met" : "NOT MET");
    const bool same = CompareWithMerge(bothOut, bothStats, mergeOut, lacking);
    std::printf("  two links' output against kss-decode --merge: %s\n", same ? "met" : "NOT MET");
    if (same) {
        fs::remove_all(oneOut);
        fs::remove_all(bothOut);
        fs::remove_all(mergeOut);
    }
    return ratio >= 0.8 && same ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) try {
    if (argc == 7 && std::string(argv[1]) == "stations") {
        QCoreApplication app(argc, argv);
        return Stations(argv[2], argv[3], argv[4], std::max(1, std::atoi(argv[5])), argv[6]);
    }
    if (argc != 4) {
        std::fprintf(stderr,
                     "usage: kss-live-bench RECORDING SCRATCH_DIR RUNS\n"
                     "       kss-live-bench stations STATION_1 STATION_2 SCRATCH_DIR RUNS KSS_DECODE\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    const std::string recording = argv[1];
    const fs::path scratch = argv[2];
    const int runs = std::max(1, std::atoi(argv[3]));

    const std::vector<char> bytes = ReadAll(recording);
    const double mb = bytes.size() / 1e6;

    std::printf("live decoding through a loopback TNC stand-in against the same recording from a file\n");
    std::printf("recording: %s, %.1f MB\n", recording.c_str(), mb);
    std::vector<double> file, live;
    LiveStats stats;
    for (int i = 0; i < runs; ++i) {
        auto runFile = [&] {
            file.push_back(DecodeFile(recording, scratch / "live-bench-file"));
        };
        auto runLive = [&] {
            live.push_back(DecodeLive(bytes, scratch / "live-bench-live", stats));
        };
        TakeTurns(i, runFile, runLive);
        std::printf("  run %d: file %.3f s, live %.3f s (%llu frames, %llu pictures)\n", i + 1, file.back(), live.back(),
                    static_cast<unsigned long long>(stats.frames), static_cast<unsigned long long>(stats.pictures));
        std::fflush(stdout);
    }
    // Same files both ways, recording aside.
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(scratch / "live-bench-file")) {
        const fs::path other = scratch / "live-bench-live" / e.path().filename();
        std::ifstream a(e.path(), std::ios::binary), b(other, std::ios::binary);
        if (!b || !std::equal(std::istreambuf_iterator<char>(a), {}, std::istreambuf_iterator<char>(b), {}))
            throw std::runtime_error("live and file outputs differ: " + e.path().filename().string());
        ++files;
    }
    fs::remove_all(scratch / "live-bench-file");
    fs::remove_all(scratch / "live-bench-live");

    const double f = Median(file), l = Median(live);
    std::printf("\n%d runs each                                  median wall\n", runs);
    std::printf("  from a file (DecodingSession pass)    %8.1f MB/s %6.3f s\n", mb / f, f);
    std::printf("  live (TcpLink over loopback TCP)      %8.1f MB/s %6.3f s\n", mb / l, l);
    std::printf("  live time / file time                 %8.2f                (target <= 1.20) %s\n", l / f,
                l / f <= 1.20 ? "met" : "NOT MET");
    std::printf("  outputs of live and file identical: %zu files\n", files);
    return l / f <= 1.20 ? 0 : 1;
} catch (const std::exception& e) {
    std::fprintf(stderr, "kss-live-bench: %s\n", e.what());
    return 1;
}
