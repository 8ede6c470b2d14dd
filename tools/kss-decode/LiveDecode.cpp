#include "LiveDecode.h"

#include <QDateTime>
#include <QDir>
#include <QSocketNotifier>

#include <csignal>
#include <filesystem>
#include <system_error>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "CreateOutputFolder.h"
#include "DecodingSession.h"
#include "FilePaths.h"
#include "Json.h"
#include "LinkStatus.h"
#include "SerialLink.h"
#include "TcpLink.h"
#include "Utf8.h"

namespace {

// SIGINT and SIGTERM end the link from the event loop: the handler only
// writes a byte into a socket pair that a notifier watches.
int signalFds[2] = {-1, -1};

extern "C" void OnSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(signalFds[0], &byte, 1);
}

std::string Local(const QString& s) { return s.toStdString(); }
// A path (in PathText's form) as people read it.
std::string Shown(const QString& path) { return PathShown(path).toStdString(); }

}  // namespace

int RunLive(const CommandLine& options, QCoreApplication& app) {
    const auto dir = CreateOutputFolder(options.out);
    if (!dir) return 1;
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalFds) != 0) {
        std::perror("kss-decode: socketpair");
        return 1;
    }

    DecodingSession session(*dir);
    std::unique_ptr<KissLink> made;
    if (!options.device.empty()) {
        made = std::make_unique<SerialLink>(PathText(options.device), options.baud);
    } else {
        made = std::make_unique<TcpLink>(options.host, options.port);
    }
    KissLink* link = made.get();  // stays readable after it is detached
    link->setRetry(options.retry);
    if (!options.record.empty()) {
        // Made absolute as bytes: the name reaches the system unchanged.
        std::error_code ec;
        const std::filesystem::path record = std::filesystem::absolute(options.record, ec);
        link->setRecordingFile(PathText(ec ? std::filesystem::path(options.record) : record));
    }

    bool signalled = false;
    bool finishing = false;
    std::uint64_t failures = 0;
    bool saidMore = false;
    // The link is over: what it received is decoded to its end, then the
    // program ends.
    const auto finish = [&] {
        if (finishing) return;
        finishing = true;
        session.detachLink();
        if (session.isIdle()) app.quit();
    };
    QObject::connect(&session, &DecodingSession::idle, &app, [&] {
        if (finishing) app.quit();
    });
    QSocketNotifier notifier(signalFds[1], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
        char byte;
        [[maybe_unused]] const auto n = ::read(signalFds[1], &byte, 1);
        signalled = true;
        finish();
    });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    QObject::connect(&session, &DecodingSession::reported, &app, [&](const RunReport& r) {
        for (const PictureReport& p : r.pictures) {
            // A picture that could not be written is a failure, said below.
            if (!p.written) continue;
            const std::string path = PathBytes(p.path);
            if (options.json) {
                std::cout << "{\"kind\": \"" << (p.kind == PictureReport::Kind::Icon ? "icon" : "thumbnail")
                          << "\", \"name\": " << JsonString(p.name.toStdString()) << ", \"path\": " << JsonString(path)
                          << "}\n";
            } else {
                std::cout << Module1::ShownName(path) << '\n';
            }
        }
        if (!r.pictures.empty()) std::cout.flush();  // scripts follow the output as it comes
        for (const FailureReport& f : r.failures) {
            ++failures;
            std::cerr << "kss-decode: cannot write " << Local(f.Line()) << '\n';
        }
        // The engine keeps only the first failures in full: say once that
        // there are more.
        if (r.moreFailures > 0 && !saidMore) std::cerr << "kss-decode: more files could not be written\n";
        saidMore = saidMore || r.moreFailures > 0;
        failures += r.moreFailures;
    });
    QObject::connect(link, &KissLink::connecting, &app, [&] {
        if (!options.device.empty()) {
            std::cerr << "kss-decode: opening " << Module1::ShownName(options.device) << " at " << options.baud
                      << " baud\n";
        } else {
            std::cerr << "kss-decode: connecting to " << Local(options.host) << " port " << options.port << '\n';
        }
    });
    QObject::connect(link, &KissLink::connected, &app, [](const QString& recording) {
        std::cerr << "kss-decode: connected";
        if (!recording.isEmpty()) std::cerr << ", recording into " << Shown(recording);
        std::cerr << '\n';
    });
    QObject::connect(link, &KissLink::disconnected, &app, [&](const QString& reason, const QDateTime& next) {
        if (signalled) return;
        std::cerr << "kss-decode: " << Local(reason);
        if (next.isValid()) std::cerr << "; next try at " << Local(next.toLocalTime().toString(QStringLiteral("HH:mm:ss")));
        std::cerr << '\n';
    });
    QObject::connect(link, &KissLink::quiet, &app, [](qint64 ms) {
        std::cerr << "kss-decode: " << Local(QuietText(ms)) << '\n';
    });
    QObject::connect(&session, &DecodingSession::linkEnded, &app, finish, Qt::QueuedConnection);

    session.attachLink(std::move(made));
    app.exec();

    std::cerr << "kss-decode: " << link->frames() << " frames, " << link->bytes() << " bytes, " << link->pictures()
              << " pictures in " << link->connections() << (link->connections() == 1 ? " connection" : " connections")
              << '\n';
    const bool connected = link->everConnected();
    const bool failedEnd = !signalled && link->endedByFailure();
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    ::close(signalFds[0]);
    ::close(signalFds[1]);
    if (failures > 0) return 1;
    if (!connected) return 3;
    if (failedEnd) return 4;
    return 0;
}
