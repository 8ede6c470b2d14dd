// A day-long live session, compressed: a station's day of traffic served by
// a loopback TNC stand-in that misbehaves as real ones do, to a
// DecodingSession following it through a TcpLink with retries on.
//
//   kss-soak-bench TRAFFIC.kss SCRATCH_DIR KSS_DECODE [CONNECTIONS]
//
// TRAFFIC.kss is what the station sends (kss-gen bench DAY.kss 100: about a
// day of a 9,600-baud station). The stand-in (its own thread, plain
// blocking sockets, as fast as loopback takes it) hands it out over
// CONNECTIONS connections (default 200, one every seven minutes of the
// station's day), ended in turn by a clean close, a reset in the middle of a
// frame, a restart of the peer (its listening socket closed for a while), and
// three times by a peer that vanishes without a word (TCP repair mode closes
// the socket without sending anything: only keep-alive finds it; this needs
// CAP_NET_ADMIN). Some connections carry a burst of random bytes between two
// frames, and one carries an endless frame (16 MiB without a frame end) and
// closes with it open. Before a reset or a silent end, the stand-in waits
// until the client's system has acknowledged every byte: what was sent
// while connected is then exactly what the client must hold.
//
// Prints the session's memory and open descriptors over time, the frames
// sent and decoded, and checks that each connection's recording is byte for
// byte what the stand-in sent on it, and that kss-decode, decoding the
// recordings in the order made (one selection each), writes the same files
// as the live session. The memory growth is set against what the run's
// lists keep for its pictures (names, times, descriptions).
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QObject>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <linux/sockios.h>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <random>
#include <stdexcept>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "DecodingSession.h"
#include "KissLink.h"
#include "TcpLink.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
constexpr char kFend = static_cast<char>(0xC0);

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

std::vector<char> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

// --- The plan --------------------------------------------------------------------

enum class Ending { Close, ResetMidFrame, Restart, Silent };

const char* EndingName(Ending e) {
    switch (e) {
        case Ending::Close: return "close";
        case Ending::ResetMidFrame: return "reset mid-frame";
        case Ending::Restart: return "peer restart";
        case Ending::Silent: return "gone without a word";
    }
    return "";
}

struct Connection {
    std::size_t begin = 0, end = 0;  // the traffic's bytes it carries
    std::size_t garbageAt = 0;       // offset of a burst of random bytes (0: none)
    std::size_t garbageBytes = 0;
    bool endless = false;            // closes with a frame 16 MiB long left open
    Ending ending = Ending::Close;
    std::uint32_t seed = 0;
};

constexpr std::size_t kEndlessBytes = 16u << 20;
constexpr std::size_t kGarbageBytes = 64u << 10;

// The bytes of a burst or of the endless frame: random, with frame ends in a
// burst, none in the endless frame.
std::vector<char> Noise(std::uint32_t seed, std::size_t n, bool fends) {
    std::mt19937 random(seed);
    std::vector<char> out(n);
    for (auto& c : out) {
        c = static_cast<char>(random() & 0xFF);
        if (!fends && c == kFend) c = 0x55;
    }
    return out;
}

// What the stand-in sends on a connection, in order.
std::vector<char> Expected(const std::vector<char>& traffic, const Connection& c) {
    std::vector<char> out;
    const std::size_t split = c.garbageBytes ? c.garbageAt : c.end;
    out.insert(out.end(), traffic.begin() + static_cast<std::ptrdiff_t>(c.begin),
               traffic.begin() + static_cast<std::ptrdiff_t>(split));
    if (c.garbageBytes) {
        const auto g = Noise(c.seed, c.garbageBytes, true);
        out.insert(out.end(), g.begin(), g.end());
        out.insert(out.end(), traffic.begin() + static_cast<std::ptrdiff_t>(split),
                   traffic.begin() + static_cast<std::ptrdiff_t>(c.end));
    }
    if (c.endless) {
        out.push_back(kFend);
        const auto e = Noise(c.seed, kEndlessBytes, false);
        out.insert(out.end(), e.begin(), e.end());
    }
    return out;
}

// The first frame end at or after `at`.
std::size_t FrameEnd(const std::vector<char>& traffic, std::size_t at) {
    while (at < traffic.size() && traffic[at] != kFend) ++at;
    return std::min(at + 1, traffic.size());
}

std::vector<Connection> Plan(const std::vector<char>& traffic, int count, bool silentPossible) {
    std::vector<Connection> plan;
    std::size_t at = 0;
    for (int i = 0; i < count; ++i) {
        Connection c;
        c.begin = at;
        c.seed = 1000u + static_cast<std::uint32_t>(i);
        const std::size_t target = traffic.size() * static_cast<std::size_t>(i + 1) / static_cast<std::size_t>(count);
        c.end = i + 1 == count ? traffic.size() : FrameEnd(traffic, target);
        if (i % 5 == 2) c.ending = Ending::ResetMidFrame;
        if (i % 5 == 4) c.ending = Ending::Restart;
        if (silentPossible && (i == count / 4 || i == count / 2 || i == count * 3 / 4)) c.ending = Ending::Silent;
        if (c.ending == Ending::ResetMidFrame && c.end < traffic.size()) {
            // Into the next frame, part way.
            const std::size_t next = FrameEnd(traffic, c.end);
            c.end = c.end + (next - c.end) / 2;
        }
        if (i % 7 == 3 && c.end > c.begin) {
            c.garbageAt = FrameEnd(traffic, c.begin + (c.end - c.begin) / 2);
            if (c.garbageAt < c.end) c.garbageBytes = kGarbageBytes;
        }
        if (i == count * 2 / 5) c.endless = true;
        at = std::max(c.begin, c.end);
        plan.push_back(c);
    }
    return plan;
}

// --- The stand-in ------------------------------------------------------------------

class StandIn {
public:
    StandIn(const std::vector<char>& traffic, std::vector<Connection> plan) : traffic_(traffic), plan_(std::move(plan)) {
        Listen(0);
        thread_ = std::thread([this] { Serve(); });
    }
    ~StandIn() {
        thread_.join();
        if (listener_ >= 0) ::close(listener_);
    }
    quint16 Port() const { return port_; }
    bool Done() const { return done_; }
    std::string Error() {
        const std::lock_guard lock(mutex_);
        return error_;
    }

    // Whether a socket can be closed without a word (TCP repair mode).
    static bool SilentClosePossible() {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        const bool ok = ::setsockopt(s, IPPROTO_TCP, TCP_REPAIR, &on, sizeof on) == 0;
        ::close(s);
        return ok;
    }

private:
    void Listen(quint16 port) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 4) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }

    void Fail(const std::string& what) {
        const std::lock_guard lock(mutex_);
        if (error_.empty()) error_ = what;
    }

    bool Send(int s, const char* data, std::size_t n) {
        while (n > 0) {
            const ssize_t k = ::send(s, data, std::min<std::size_t>(n, 1 << 20), MSG_NOSIGNAL);
            if (k <= 0) return false;
            data += k;
            n -= static_cast<std::size_t>(k);
        }
        return true;
    }

    // Until the client's system has acknowledged everything sent.
    static void Drain(int s) {
        for (int i = 0; i < 600000; ++i) {
            int unacked = 0;
            if (::ioctl(s, SIOCOUTQ, &unacked) != 0 || unacked == 0) return;
            ::usleep(100);
        }
    }

    void Serve() {
        for (const Connection& c : plan_) {
            const int s = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (s < 0) {
                Fail(std::string("accept: ") + std::strerror(errno));
                break;
            }
            const std::vector<char> bytes = Expected(traffic_, c);
            if (!Send(s, bytes.data(), bytes.size())) Fail("the client went away");
            switch (c.ending) {
                case Ending::Close:
                    ::shutdown(s, SHUT_WR);
                    ::close(s);
                    break;
                case Ending::ResetMidFrame: {
                    Drain(s);
                    const linger hard{1, 0};
                    ::setsockopt(s, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
                    ::close(s);
                    break;
                }
                case Ending::Restart: {
                    ::shutdown(s, SHUT_WR);
                    ::close(s);
                    ::close(listener_);
                    listener_ = -1;
                    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                    Listen(port_);
                    break;
                }
                case Ending::Silent: {
                    Drain(s);
                    const int on = 1;
                    if (::setsockopt(s, IPPROTO_TCP, TCP_REPAIR, &on, sizeof on) != 0)
                        Fail(std::string("TCP_REPAIR: ") + std::strerror(errno));
                    ::close(s);
                    break;
                }
            }
        }
        ::close(listener_);
        listener_ = -1;
        done_ = true;
    }

    const std::vector<char>& traffic_;
    std::vector<Connection> plan_;
    int listener_ = -1;
    quint16 port_ = 0;
    std::thread thread_;
    std::atomic<bool> done_{false};
    std::mutex mutex_;
    std::string error_;
};

// --- The process ---------------------------------------------------------------------

// The recording's flushes, timed: they run on the link's thread.
std::uint64_t syncs = 0;
double longestSyncMs = 0;
int TimedSync(int fd) {
    const auto start = Clock::now();
    const int rc = ::fdatasync(fd);
    ++syncs;
    longestSyncMs = std::max(longestSyncMs, Seconds(start) * 1000);
    return rc;
}

long ResidentKb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

int OpenDescriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n - 1;  // the directory being read
}

struct Sample {
    double seconds;
    int connection;
    std::uint64_t pictures;
    long kb;
    int fds;
};

std::vector<std::string> OutputNames(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("live-", 0) != 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::size_t CountFrames(const std::vector<char>& bytes) {
    std::size_t frames = 0;
    bool inFrame = false;
    for (char c : bytes) {
        if (c == kFend) {
            if (inFrame) ++frames;
            inFrame = false;
        } else {
            inFrame = true;
        }
    }
    return frames;
}

}  // namespace

int main(int argc, char** argv) try {
    if (argc < 4 || argc > 5) {
        std::fprintf(stderr, "usage: kss-soak-bench TRAFFIC.kss SCRATCH_DIR KSS_DECODE [CONNECTIONS]\n");
        return 2;
    }
    const fs::path trafficPath = argv[1];
    const fs::path scratch = argv[2];
    const QString decoder = QString::fromLocal8Bit(argv[3]);
    const int count = argc == 5 ? std::max(1, std::atoi(argv[4])) : 200;
    QCoreApplication app(argc, argv);

    const std::vector<char> traffic = ReadAll(trafficPath);
    const fs::path out = scratch / "soak-live";
    const fs::path replay = scratch / "soak-replay";
    fs::remove_all(out);
    fs::remove_all(replay);
    fs::create_directories(out);

    KissLink::syncFunction = &TimedSync;
    const bool silent = StandIn::SilentClosePossible();
    const std::vector<Connection> plan = Plan(traffic, count, silent);
    std::size_t sentBytes = 0, garbage = 0;
    int endings[4] = {};
    for (const auto& c : plan) {
        sentBytes += c.end - c.begin + c.garbageBytes + (c.endless ? kEndlessBytes + 1 : 0);
        garbage += c.garbageBytes ? 1 : 0;
        ++endings[static_cast<int>(c.ending)];
    }
    const std::size_t trafficFrames = CountFrames(traffic);
    std::printf("soak: %.1f MB of traffic, %zu frames, over %d connections\n", traffic.size() / 1e6, trafficFrames,
                count);
    std::printf("  endings: %d %s, %d %s, %d %s, %d %s; %zu bursts of %zu KB of garbage; one endless frame of %zu MiB\n",
                endings[0], EndingName(Ending::Close), endings[1], EndingName(Ending::ResetMidFrame), endings[2],
                EndingName(Ending::Restart), endings[3], EndingName(Ending::Silent), garbage, kGarbageBytes >> 10,
                kEndlessBytes >> 20);
    if (!silent)
        std::printf("  (no peer gone without a word: TCP repair mode needs CAP_NET_ADMIN, which this process lacks)\n");
    std::fflush(stdout);

    const long baseKb = ResidentKb();
    const int baseFds = OpenDescriptors();
    const auto start = Clock::now();
    StandIn standIn(traffic, plan);

    DecodingSession session(out);
    std::uint64_t pictures = 0, keptBytes = 0;
    QObject::connect(&session, &DecodingSession::reported, [&](const RunReport& r) {
        for (const auto& p : r.pictures) {
            ++pictures;
            // A name in its list, its reception time, its missing chunks.
            keptBytes += static_cast<std::uint64_t>(p.name.size()) + 8 + 8 + p.missing.size() * 2;
        }
        for (const auto& d : r.descriptions) keptBytes += static_cast<std::uint64_t>(d.text.size()) + 8;
    });
    auto owned = std::make_unique<TcpLink>(QStringLiteral("127.0.0.1"), standIn.Port());
    TcpLink* link = owned.get();
    link->setRetry(true);
    std::vector<QString> recordings;
    std::vector<Sample> samples;
    QObject::connect(link, &KissLink::connected, [&](const QString& path) {
        recordings.push_back(path);
        // Between connections everything before has been decoded or nearly:
        // the points to follow the memory by.
        samples.push_back({Seconds(start), static_cast<int>(recordings.size()), pictures, ResidentKb(),
                           OpenDescriptors()});
    });
    session.attachLink(std::move(owned));

    // Progress now and then.
    QTimer ticker;
    double lastPrint = 0;
    std::printf("\n  %8s %6s %10s %9s %10s %4s\n", "seconds", "conn", "MB recvd", "pictures", "RSS kB", "fds");
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const double s = Seconds(start);
        if (s - lastPrint < 15) return;
        lastPrint = s;
        std::printf("  %8.1f %6zu %10.1f %9llu %10ld %4d\n", s, recordings.size(), link->bytes() / 1e6,
                    static_cast<unsigned long long>(pictures), ResidentKb(), OpenDescriptors());
        std::fflush(stdout);
    });
    ticker.start(500);

    // Until the stand-in has served every connection and the last one ended.
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (standIn.Done() && link->bytes() >= sentBytes && link->phase() != KissLink::Phase::Connected) loop.quit();
        if (!standIn.Error().empty() || Seconds(start) > 3600) loop.quit();
    });
    check.start(20);
    loop.exec();
    session.detachLinks();
    // An empty selection: its end says every command before it is done.
    bool finished = false;
    QObject::connect(&session, &DecodingSession::passFinished, [&] { finished = true; });
    session.decodeFiles({});
    while (!finished) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const double seconds = Seconds(start);
    samples.push_back({seconds, static_cast<int>(recordings.size()) + 1, pictures, ResidentKb(), OpenDescriptors()});
    ticker.stop();
    std::printf("  %8.1f %6zu %10.1f %9llu %10ld %4d   (the end)\n", seconds, recordings.size(), link->bytes() / 1e6,
                static_cast<unsigned long long>(pictures), samples.back().kb, samples.back().fds);
    const std::uint64_t received = link->bytes();
    const std::uint64_t decodedFrames = link->frames();
    if (!standIn.Error().empty()) std::printf("\nstand-in: %s\n", standIn.Error().c_str());

    // Every connection's recording is what was sent on it.
    int sameRecordings = 0;
    const bool verbose = std::getenv("KSS_SOAK_VERBOSE") != nullptr;
    for (std::size_t i = 0; i < recordings.size() && i < plan.size(); ++i) {
        const bool same = ReadAll(recordings[i].toStdString()) == Expected(traffic, plan[i]);
        if (same) ++sameRecordings;
        if (verbose)
            std::printf("  connection %zu: %s, %zu bytes sent, %ju recorded, %s; fds %d, %s\n", i + 1,
                        EndingName(plan[i].ending), Expected(traffic, plan[i]).size(),
                        static_cast<std::uintmax_t>(fs::file_size(recordings[i].toStdString())),
                        same ? "same" : "DIFFERENT", i < samples.size() ? samples[i].fds : -1,
                        recordings[i].toLocal8Bit().constData());
    }
    // kss-decode, one selection per recording, in the order made.
    QStringList args{QStringLiteral("--out"), QString::fromStdString(replay.string())};
    for (std::size_t i = 0; i < recordings.size(); ++i) {
        if (i) args << QStringLiteral("--next");
        args << recordings[i];
    }
    QProcess kss;
    kss.setStandardOutputFile(QProcess::nullDevice());
    kss.start(decoder, args);
    kss.waitForFinished(-1);
    if (kss.error() == QProcess::FailedToStart || kss.exitStatus() != QProcess::NormalExit || kss.exitCode() != 0)
        std::printf("\nkss-decode on the recordings failed (exit %d): %s\n", kss.exitCode(),
                    kss.readAllStandardError().left(500).constData());
    const auto names = OutputNames(out);
    bool sameOutput = fs::exists(replay) && names == OutputNames(replay);
    if (sameOutput)
        for (const auto& n : names)
            if (ReadAll(out / n) != ReadAll(replay / n)) {
                sameOutput = false;
                break;
            }

    // Memory at the start of every connection (the one before decoded by
    // then), against the pictures listed so far. The endless frame (at two
    // fifths) comes as fast as loopback takes it, and up to the link's wait
    // limit waits to be decoded: the allocator keeps that high-water mark,
    // once. The slope is taken over the second half, past it, by least
    // squares; the largest step between two connections is said.
    const Sample& last = samples.back();
    std::vector<Sample> points(samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2), samples.end());
    long step = 0;
    int stepAt = 0;
    for (std::size_t i = 1; i < samples.size(); ++i)
        if (samples[i].kb - samples[i - 1].kb > step) {
            step = samples[i].kb - samples[i - 1].kb;
            stepAt = samples[i - 1].connection;
        }
    double slope = 0;  // bytes a picture
    if (points.size() >= 2) {
        double mx = 0, my = 0;
        for (const auto& p : points) {
            mx += static_cast<double>(p.pictures);
            my += static_cast<double>(p.kb) * 1024;
        }
        mx /= static_cast<double>(points.size());
        my /= static_cast<double>(points.size());
        double sxy = 0, sxx = 0;
        for (const auto& p : points) {
            sxy += (static_cast<double>(p.pictures) - mx) * (static_cast<double>(p.kb) * 1024 - my);
            sxx += (static_cast<double>(p.pictures) - mx) * (static_cast<double>(p.pictures) - mx);
        }
        slope = sxx > 0 ? sxy / sxx : 0;
    }
    const double keptPerPicture = pictures ? static_cast<double>(keptBytes) / static_cast<double>(pictures) : 0;
    // Descriptors at the start of every connection: the link's socket and
    // recording, the stand-in's listener and (if it accepted already) its
    // socket, all in this process.
    int fdLow = samples.front().fds, fdHigh = fdLow;
    long kbHigh = 0;
    for (std::size_t i = 0; i + 1 < samples.size(); ++i) {
        fdLow = std::min(fdLow, samples[i].fds);
        fdHigh = std::max(fdHigh, samples[i].fds);
    }
    for (const auto& s : samples) kbHigh = std::max(kbHigh, s.kb);
    std::printf("\nsent: %.1f MB on %d connections (%zu traffic frames, all of them)\n", sentBytes / 1e6, count,
                trafficFrames);
    std::printf("received and recorded: %.1f MB on %zu connections; %llu frames decoded (garbage frames too), "
                "%llu pictures\n",
                received / 1e6, recordings.size(), static_cast<unsigned long long>(decodedFrames),
                static_cast<unsigned long long>(pictures));
    std::printf("time: %.1f s (%.1f min) for a day's traffic; %.1f MB/s overall\n", seconds, seconds / 60,
                received / 1e6 / seconds);
    std::printf("memory: %ld kB before, %ld kB after the first connection, %ld kB at the end, %ld kB at most\n",
                baseKb, samples.size() > 1 ? samples[1].kb : 0L, last.kb, kbHigh);
    std::printf("  largest step: %ld kB, during connection %d (the endless frame is on connection %d)\n", step, stepAt,
                count * 2 / 5 + 1);
    std::printf("  slope over the second half of the connections: %.0f bytes a picture (%zu points, %.0f kB in all); "
                "the lists keep about %.0f bytes a picture\n",
                slope, points.size(), (points.back().kb - points.front().kb) * 1.0, keptPerPicture);
    std::printf("descriptors: %d before the session; %d..%d at the start of every connection; %d at the end\n",
                baseFds, fdLow, fdHigh, last.fds);
    std::printf("recording flushed to the disk %llu times, the longest flush %.1f ms (on the link's thread)\n",
                static_cast<unsigned long long>(syncs), longestSyncMs);
    std::printf("recordings equal to what was sent on their connection: %d of %d\n", sameRecordings, count);
    std::printf("kss-decode on the recordings in order writes the same %zu files: %s\n", names.size(),
                sameOutput ? "yes" : "NO");

    const bool inTime = seconds <= 15 * 60;
    const bool nothingLost = sameRecordings == count && static_cast<int>(recordings.size()) == count &&
                             received == sentBytes && standIn.Error().empty();
    // At each sample the stand-in's socket may be accepted or not yet, and
    // the decoding thread may be writing a picture: two either way. A
    // descriptor lost per connection would show as two hundred.
    const bool fdsFlat = fdHigh - fdLow <= 2 && last.fds <= baseFds + 2;
    // The lists grow by doubling and the allocator rounds up: four times
    // what they keep.
    const bool memoryOk = slope <= 4 * keptPerPicture;
    std::printf("\ntargets: a day in at most 15 min: %s; nothing lost: %s; descriptors flat: %s; "
                "memory only what the pictures keep: %s\n",
                inTime ? "met" : "NOT met", nothingLost && sameOutput ? "met" : "NOT met", fdsFlat ? "met" : "NOT met",
                memoryOk ? "met" : "NOT met");
    return inTime && nothingLost && sameOutput && fdsFlat && memoryOk ? 0 : 1;
} catch (const std::exception& e) {
    std::fprintf(stderr, "kss-soak-bench: %s\n", e.what());
    return 1;
}
