// Live decoding against decoding the same recording from a file.
//
//   kss-live-bench RECORDING SCRATCH_DIR RUNS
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
#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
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
};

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

double DecodeLive(const std::vector<char>& bytes, const fs::path& out, LiveStats& stats) {
    fs::remove_all(out);
    fs::create_directories(out);
    ::sync();
    LoopbackServer server(bytes);
    DecodingSession session(out);
    QEventLoop loop;
    QObject::connect(&session, &DecodingSession::linkEnded, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    bool failed = false;
    QObject::connect(&session, &DecodingSession::reported, [&](const RunReport& r) {
        failed = failed || !r.failures.empty() || r.moreFailures > 0;
    });
    const auto start = Clock::now();
    auto made = std::make_unique<TcpLink>(QStringLiteral("127.0.0.1"), server.Port());
    KissLink* link = made.get();
    session.attachLink(std::move(made));
    loop.exec();
    session.detachLinks();
    WaitIdle(session, loop);
    const double s = Seconds(start);
    stats = {link->bytes(), link->frames(), link->pictures()};
    if (failed) throw std::runtime_error("the live session could not write");
    if (stats.bytes != bytes.size()) throw std::runtime_error("the live session lost bytes");
    return s;
}

}  // namespace

int main(int argc, char** argv) try {
    if (argc != 4) {
        std::fprintf(stderr, "usage: kss-live-bench RECORDING SCRATCH_DIR RUNS\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    const std::string recording = argv[1];
    const fs::path scratch = argv[2];
    const int runs = std::max(1, std::atoi(argv[3]));

    std::vector<char> bytes(fs::file_size(recording));
    std::ifstream(recording, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const double mb = bytes.size() / 1e6;

    std::printf("live decoding through a loopback TNC stand-in against the same recording from a file\n");
    std::printf("recording: %s, %.1f MB\n", recording.c_str(), mb);
    std::vector<double> file, live;
    LiveStats stats;
    for (int i = 0; i < runs; ++i) {
        // Each pass starts with the previous one's writes on disk, and the
        // two take turns going first, so neither pays for the other's.
        auto runFile = [&] {
            file.push_back(DecodeFile(recording, scratch / "live-bench-file"));
        };
        auto runLive = [&] {
            live.push_back(DecodeLive(bytes, scratch / "live-bench-live", stats));
        };
        if (i % 2 == 0) {
            runFile();
            runLive();
        } else {
            runLive();
            runFile();
        }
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
