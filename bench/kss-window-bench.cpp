// How the window answers while it decodes, and what the window costs.
//
//   kss-window-bench RECORDING SCRATCH_DIR KSS_DECODE RUNS
//
// "kss-decode": the command-line decoder run as a child process, timed from
// start to exit, writing into a fresh folder.
// "window, open to full lists": a fresh main window (offscreen) whose open
// command is answered with RECORDING, timed from the command to the moment
// the pass has ended and both lists show every picture, writing into a
// fresh folder.
// Stalls: while the window works, a precise timer on its thread is due every
// 5 ms; each tick notes how late it came (the gap since the last tick less
// the 5 ms). The longest and the median lateness are the window's longest
// stall and its usual answer time. Measured during the pass above, with the
// icon list kept scrolled to its end (painted as it grows), and during a
// live flood: the same bytes served by a TNC stand-in on 127.0.0.1 from a
// thread of its own, as fast as loopback takes them, to the window's
// "Connect to TNC..." link.
// Beside each longest stall, the longest CPU time the window's thread itself
// used between two ticks: on a loaded machine a tick also waits its turn
// for a CPU, and this tells the window's own share.
// Runs alternate; medians over the runs are printed.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QListView>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Dialogs.h"
#include "FilePaths.h"
#include "Form1.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Answers the open command with one file and the connect command with a
// TCP port on this machine.
class BenchDialogs final : public Dialogs {
public:
    explicit BenchDialogs(const fs::path& recording) : recording_(recording) {}
    quint16 port = 0;
    FileSelection ChooseFiles(QWidget*, const QStringList&, const QString&, const QString&) override {
        FileSelection selection;
        selection.outcome = FileSelection::Outcome::Chosen;
        selection.directory = PathText(recording_.parent_path());
        selection.names = {PathText(recording_.filename())};
        return selection;
    }
    void ShowMessage(QWidget*, const QString&, const QString&) override {}
    TncAddress AskTncAddress(QWidget*, const TncAddress&) override {
        TncAddress address;
        address.accepted = true;
        address.host = QStringLiteral("127.0.0.1");
        address.port = port;
        return address;
    }

private:
    fs::path recording_;
};

// Listens on 127.0.0.1 and serves a file to the first client as fast as it
// takes it, from a thread of its own (plain blocking sockets), then closes.
class LoopbackServer {
public:
    explicit LoopbackServer(const fs::path& file) : file_(file) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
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
        const int in = ::open(file_.c_str(), O_RDONLY);
        std::vector<char> buffer(256 * 1024);
        ssize_t got = 0;
        while (in >= 0 && (got = ::read(in, buffer.data(), buffer.size())) > 0) {
            for (ssize_t sent = 0; sent < got;) {
                const ssize_t n = ::send(client, buffer.data() + sent, static_cast<std::size_t>(got - sent), MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += n;
            }
        }
        if (in >= 0) ::close(in);
        ::close(client);
    }

    fs::path file_;
    int listener_ = -1;
    quint16 port_ = 0;
    std::thread thread_;
};

fs::path FreshFolder(const fs::path& scratch, const char* name) {
    const fs::path dir = scratch / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

double RunKssDecode(const std::string& tool, const fs::path& recording, const fs::path& out) {
    const auto start = Clock::now();
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        if (!std::freopen("/dev/null", "w", stdout)) _exit(127);
        execl(tool.c_str(), tool.c_str(), "--out", out.c_str(), recording.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("kss-decode failed");
    return Seconds(start);
}

std::size_t CountIcons(const fs::path& folder) {
    std::size_t icons = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind("icon_", 0) == 0) ++icons;
    return icons;
}

struct WindowRun {
    double seconds = 0;
    std::vector<double> lateMs;  // how late each 5 ms tick came
    std::vector<double> busyMs;  // the window thread's own CPU time between two ticks
    std::size_t icons = 0, thumbnails = 0;
};

// The CPU time this thread has used, in ms.
double ThreadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Runs the event loop until `done` holds (looked at every 2 ms), while a
// 5 ms precise timer notes how late it comes; the icon list is kept at its
// end so that it paints as it grows.
void Watch(QListView* icons, WindowRun& run, const std::function<bool()>& done) {
    constexpr double kTickMs = 5;
    QElapsedTimer sinceTick;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(static_cast<int>(kTickMs));
    double cpuAtTick = ThreadCpuMs();
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        run.lateMs.push_back(std::max(0.0, static_cast<double>(sinceTick.nsecsElapsed()) / 1e6 - kTickMs));
        sinceTick.restart();
        const double cpu = ThreadCpuMs();
        run.busyMs.push_back(cpu - cpuAtTick);
        icons->scrollToBottom();
        cpuAtTick = ThreadCpuMs();
    });
    QEventLoop loop;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (done()) loop.quit();
    });
    sinceTick.start();
    ticker.start();
    look.start(2);
    if (!done()) loop.exec();
}

WindowRun RunWindowPass(const fs::path& recording, const fs::path& out, std::size_t expectedIcons) {
    BenchDialogs dialogs(recording);
    Form1 window(&dialogs);
    window.SetOutputDirectory(out);
    window.show();
    QApplication::processEvents();
    auto* icons = window.findChild<QListView*>(QStringLiteral("List4"));
    auto* thumbnails = window.findChild<QListView*>(QStringLiteral("List6"));

    WindowRun run;
    const auto start = Clock::now();
    window.MnuOpenKISSFileClick();
    Watch(icons, run, [&] {
        return !window.Busy() && static_cast<std::size_t>(icons->model()->rowCount()) == expectedIcons;
    });
    run.seconds = Seconds(start);
    run.icons = static_cast<std::size_t>(icons->model()->rowCount());
    run.thumbnails = static_cast<std::size_t>(thumbnails->model()->rowCount());
    return run;
}

WindowRun RunWindowLive(const fs::path& recording, const fs::path& out, std::size_t expectedIcons) {
    LoopbackServer server(recording);
    BenchDialogs dialogs(recording);
    dialogs.port = server.Port();
    Form1 window(&dialogs);
    window.SetOutputDirectory(out);
    window.show();
    QApplication::processEvents();
    auto* icons = window.findChild<QListView*>(QStringLiteral("List4"));
    auto* thumbnails = window.findChild<QListView*>(QStringLiteral("List6"));
    auto* live = window.findChild<QLabel*>(QStringLiteral("LiveStatus"));

    WindowRun run;
    const auto start = Clock::now();
    window.MnuConnectTNCClick();
    // Until the TNC has closed and every picture is listed.
    // (A retry may connect again later, to a listener that serves nobody.)
    bool closed = false;
    Watch(icons, run, [&] {
        closed = closed || live->text().startsWith(QStringLiteral("Disconnected"));
        return closed && static_cast<std::size_t>(icons->model()->rowCount()) == expectedIcons;
    });
    run.seconds = Seconds(start);
    window.MnuDisconnectClick();
    run.icons = static_cast<std::size_t>(icons->model()->rowCount());
    run.thumbnails = static_cast<std::size_t>(thumbnails->model()->rowCount());
    return run;
}

// Set once a target is missed: the benchmark then exits with 1.
bool missed = false;

const char* Verdict(bool met) {
    missed = missed || !met;
    return met ? "met" : "NOT met";
}

void PrintStalls(const char* what, const std::vector<WindowRun>& runs) {
    std::vector<double> longest, median, busiest;
    for (const WindowRun& run : runs) {
        longest.push_back(run.lateMs.empty() ? 0 : *std::max_element(run.lateMs.begin(), run.lateMs.end()));
        median.push_back(Median(run.lateMs));
        busiest.push_back(run.busyMs.empty() ? 0 : *std::max_element(run.busyMs.begin(), run.busyMs.end()));
    }
    const double l = Median(longest), m = Median(median);
    std::printf("  %-34s longest %6.1f ms (target <= 50: %s), median %5.2f ms (target <= 5: %s)\n", what, l,
                Verdict(l <= 50), m, Verdict(m <= 5));
    // On a loaded machine a tick also waits for a CPU; this is the part
    // the window's own work took.
    std::printf("  %-34s longest %6.1f ms of the window thread's own CPU time between two ticks\n", "", Median(busiest));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: kss-window-bench RECORDING SCRATCH_DIR KSS_DECODE RUNS\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const fs::path recording = fs::absolute(argv[1]);
    const fs::path scratch = argv[2];
    const std::string tool = argv[3];
    const int runs = std::max(1, std::atoi(argv[4]));
    const double mb = static_cast<double>(fs::file_size(recording)) / 1e6;

    try {
        std::vector<double> decode, window, live;
        std::vector<WindowRun> passRuns, liveRuns;
        std::size_t icons = 0;
        for (int i = 0; i < runs; ++i) {
            const fs::path decoded = FreshFolder(scratch, "window-bench-decode");
            decode.push_back(RunKssDecode(tool, recording, decoded));
            icons = CountIcons(decoded);
            passRuns.push_back(RunWindowPass(recording, FreshFolder(scratch, "window-bench-window"), icons));
            window.push_back(passRuns.back().seconds);
            liveRuns.push_back(RunWindowLive(recording, FreshFolder(scratch, "window-bench-live"), icons));
            live.push_back(liveRuns.back().seconds);
        }
        fs::remove_all(scratch / "window-bench-decode");
        fs::remove_all(scratch / "window-bench-window");
        fs::remove_all(scratch / "window-bench-live");

        const WindowRun& last = passRuns.back();
        const double d = Median(decode), w = Median(window), l = Median(live);
        std::printf("The window against kss-decode, %.0f MB recording (%zu icons, %zu thumbnails), median of %d runs\n",
                    mb, last.icons, last.thumbnails, runs);
        std::printf("  %-34s %8.3f s  %8.1f MB/s\n", "kss-decode", d, mb / d);
        std::printf("  %-34s %8.3f s  %8.1f MB/s\n", "window, open to full lists", w, mb / w);
        std::printf("  %-34s %8.2f x  (target: at most 1.1: %s)\n", "ratio window / kss-decode", w / d,
                    Verdict(w / d <= 1.1));
        std::printf("  %-34s %8.3f s  %8.1f MB/s (%zu icons, %zu thumbnails listed)\n",
                    "window, live flood to full lists", l, mb / l, liveRuns.back().icons, liveRuns.back().thumbnails);
        std::printf("Window stalls (lateness of a 5 ms timer on its thread)\n");
        PrintStalls("during the pass", passRuns);
        PrintStalls("during the live flood", liveRuns);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kss-window-bench: %s\n", e.what());
        return 1;
    }
    return missed ? 1 : 0;
}
