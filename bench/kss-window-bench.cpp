// The window's open command against kss-decode on the same recording.
//
//   kss-window-bench RECORDING SCRATCH_DIR KSS_DECODE RUNS
//
// "kss-decode": the command-line decoder run as a child process, timed from
// start to exit, writing into a fresh folder.
// "window": a fresh main window (offscreen) whose open command is answered
// with RECORDING, timed from the command to the moment both lists show
// every name of the state, writing into a fresh folder. While the pass
// runs, a timer on the window's thread ticks every 10 ms and notes the
// longest gap between two ticks: how long the window went without
// answering, at worst.
// Runs alternate; medians are printed side by side with their ratio. One
// more window run has the lists repaint at every tick, the worst case for
// the pass, which lends the state for every repaint.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QListView>
#include <QTimer>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "Dialogs.h"
#include "Form1.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Answers the open command with one file, and nothing else.
class BenchDialogs final : public Dialogs {
public:
    explicit BenchDialogs(const fs::path& recording) : recording_(recording) {}
    FileSelection ChooseFiles(QWidget*, const QStringList&, const QString&) override {
        FileSelection selection;
        selection.outcome = FileSelection::Outcome::Chosen;
        selection.directory = QString::fromStdString(recording_.parent_path().string());
        selection.names = {QString::fromStdString(recording_.filename().string())};
        return selection;
    }
    void ShowMessage(QWidget*, const QString&, const QString&) override {}
    TncAddress AskTncAddress(QWidget*, const TncAddress&) override { return {}; }

private:
    fs::path recording_;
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

struct WindowRun {
    double seconds = 0;
    double longestGapMs = 0;
    std::size_t icons = 0, thumbnails = 0;
};

// With `repaintEveryTick`, the lists are asked to repaint at every tick, as
// if the user kept moving things over them: every repaint borrows the state
// from the pass.
WindowRun RunWindow(const fs::path& recording, const fs::path& out, bool repaintEveryTick) {
    BenchDialogs dialogs(recording);
    Form1 window(&dialogs);
    window.SetOutputDirectory(out);
    window.show();
    QApplication::processEvents();
    auto* icons = window.findChild<QListView*>(QStringLiteral("List4"));
    auto* thumbnails = window.findChild<QListView*>(QStringLiteral("List6"));

    WindowRun run;
    QElapsedTimer sinceTick;
    QTimer ticker;
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        run.longestGapMs = std::max(run.longestGapMs, static_cast<double>(sinceTick.nsecsElapsed()) / 1e6);
        sinceTick.restart();
        if (!repaintEveryTick) return;
        icons->viewport()->update();
        thumbnails->viewport()->update();
    });

    const auto start = Clock::now();
    sinceTick.start();
    ticker.start();
    window.MnuOpenKISSFileClick();
    const auto listed = [&] {
        return !window.Busy() &&
               static_cast<std::size_t>(icons->model()->rowCount()) == window.State().icons.size() &&
               static_cast<std::size_t>(thumbnails->model()->rowCount()) == window.State().thumbnails.size();
    };
    // Waits in the event loop, as the program does, looking every 2 ms.
    QEventLoop loop;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (listed()) loop.quit();
    });
    look.start(2);
    if (!listed()) loop.exec();
    run.seconds = Seconds(start);
    ticker.stop();
    run.icons = window.State().icons.size();
    run.thumbnails = window.State().thumbnails.size();
    return run;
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
        std::vector<double> decode, window, gaps;
        WindowRun last;
        for (int i = 0; i < runs; ++i) {
            decode.push_back(RunKssDecode(tool, recording, FreshFolder(scratch, "window-bench-decode")));
            last = RunWindow(recording, FreshFolder(scratch, "window-bench-window"), false);
            window.push_back(last.seconds);
            gaps.push_back(last.longestGapMs);
        }
        const WindowRun busy = RunWindow(recording, FreshFolder(scratch, "window-bench-window"), true);
        fs::remove_all(scratch / "window-bench-decode");
        fs::remove_all(scratch / "window-bench-window");

        const double d = Median(decode), w = Median(window);
        std::printf("Window open-to-lists against kss-decode, %.0f MB recording (%zu icons, %zu thumbnails), "
                    "median of %d runs\n",
                    mb, last.icons, last.thumbnails, runs);
        std::printf("  %-34s %8.3f s  %8.1f MB/s\n", "kss-decode", d, mb / d);
        std::printf("  %-34s %8.3f s  %8.1f MB/s\n", "window, open to full lists", w, mb / w);
        std::printf("  %-34s %8.2f x  (target: at most 1.2)\n", "ratio window / kss-decode", w / d);
        std::printf("  %-34s %8.1f ms (longest gap between 10 ms ticks, median)\n", "window unanswered, at most",
                    Median(gaps));
        std::printf("  %-34s %8.3f s  %8.1f MB/s, unanswered at most %.1f ms (one run)\n",
                    "window repainting every 10 ms", busy.seconds, mb / busy.seconds, busy.longestGapMs);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kss-window-bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
