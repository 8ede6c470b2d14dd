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
    // Every link, in the order given: made now, attached once everything
    // listens to them.
    std::vector<std::unique_ptr<KissLink>> made;
    for (const CommandLine::Target& target : options.targets) {
        std::unique_ptr<KissLink>& l = made.emplace_back();
        if (!target.device.empty()) {
            l = std::make_unique<SerialLink>(PathText(target.device), options.baud);
        } else {
            l = std::make_unique<TcpLink>(target.host, target.port);
        }
        l->setRetry(options.retry);
        if (!options.record.empty()) {
            // Made absolute as bytes: the name reaches the system unchanged.
            // Links after the first find the name taken and use FILE-2, ...
            std::error_code ec;
            const std::filesystem::path record = std::filesystem::absolute(options.record, ec);
            l->setRecordingFile(PathText(ec ? std::filesystem::path(options.record) : record));
        }
    }
    // They stay readable after they are detached.
    std::vector<KissLink*> links;
    for (const auto& l : made) links.push_back(l.get());
    const bool several = links.size() > 1;
    std::size_t linksEnded = 0;

    bool signalled = false;
    bool finishing = false;
    std::uint64_t failures = 0;
    bool saidMore = false;
    // The links are over: what they received is decoded to its end, then
    // the program ends.
    const auto finish = [&] {
        if (finishing) return;
        finishing = true;
        session.detachLinks();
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
            // A picture that could not be written is a failure, said below;
            // another link's copy of a thumbnail went into a file already
            // named.
            if (!p.written || p.copy) continue;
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
    for (std::size_t i = 0; i < links.size(); ++i) {
        KissLink* link = links[i];
        const CommandLine::Target& target = options.targets[i];
        // With several links, each line names the one it is about.
        const std::string about = several ? " " + Local(link->peer()) : std::string();
        QObject::connect(link, &KissLink::connecting, &app, [&target, &options] {
            if (!target.device.empty()) {
                std::cerr << "kss-decode: opening " << Module1::ShownName(target.device) << " at " << options.baud
                          << " baud\n";
            } else {
                std::cerr << "kss-decode: connecting to " << Local(target.host) << " port " << target.port << '\n';
            }
        });
        QObject::connect(link, &KissLink::connected, &app, [about](const QString& recording) {
            std::cerr << "kss-decode: connected" << (about.empty() ? "" : " to") << about;
            if (!recording.isEmpty()) std::cerr << ", recording into " << Shown(recording);
            std::cerr << '\n';
        });
        QObject::connect(link, &KissLink::disconnected, &app,
                         [&signalled, about](const QString& reason, const QDateTime& next) {
                             if (signalled) return;
                             std::cerr << "kss-decode: " << (about.empty() ? "" : about.substr(1) + ": ")
                                       << Local(reason);
                             if (next.isValid())
                                 std::cerr << "; next try at "
                                           << Local(next.toLocalTime().toString(QStringLiteral("HH:mm:ss")));
                             std::cerr << '\n';
                         });
        QObject::connect(link, &KissLink::quiet, &app, [about](qint64 ms) {
            std::cerr << "kss-decode: " << (about.empty() ? "" : about.substr(1) + ": ") << Local(QuietText(ms))
                      << '\n';
        });
    }
    // The run ends when every link has ended.
    QObject::connect(
        &session, &DecodingSession::linkEnded, &app,
        [&](int) {
            if (++linksEnded == links.size()) finish();
        },
        Qt::QueuedConnection);

    for (auto& l : made) session.attachLink(std::move(l));
    app.exec();

    std::uint64_t frames = 0, bytes = 0, pictures = 0;
    int connections = 0;
    bool connected = false;
    bool failedEnd = false;
    for (KissLink* link : links) {
        const auto line = [](std::uint64_t f, std::uint64_t b, std::uint64_t p, int c) {
            return std::to_string(f) + " frames, " + std::to_string(b) + " bytes, " + std::to_string(p) +
                   " pictures in " + std::to_string(c) + (c == 1 ? " connection" : " connections");
        };
        if (several)
            std::cerr << "kss-decode: " << Local(link->peer()) << ": "
                      << line(link->frames(), link->bytes(), link->pictures(), link->connections()) << '\n';
        frames += link->frames();
        bytes += link->bytes();
        pictures += link->pictures();
        connections += link->connections();
        connected = connected || link->everConnected();
        failedEnd = failedEnd || (!signalled && link->endedByFailure());
        if (link == links.back())
            std::cerr << "kss-decode: "
                      << (several ? "in all: " + std::to_string(frames) + " frames, " + std::to_string(bytes) +
                                        " bytes in " + std::to_string(connections) + " connections"
                                  : line(frames, bytes, pictures, connections))
                      << '\n';
    }
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    ::close(signalFds[0]);
    ::close(signalFds[1]);
    if (failures > 0) return 1;
    if (!connected) return 3;
    if (failedEnd) return 4;
    return 0;
}
