#include "LiveDecode.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>
#include <sys/socket.h>
#include <unistd.h>

#include "Module1.h"
#include "OutputFolder.h"
#include "TncSession.h"

namespace {

constexpr const char* kLiveHelp =
    "usage: kss-decode --connect HOST:PORT [--out DIR] [--json] [--record FILE] [--retry]\n"
    "\n"
    "Follows a TNC that offers KISS over TCP and decodes what it sends as it\n"
    "arrives, into DIR (default: the current directory). Every byte received is\n"
    "recorded unchanged in DIR/live-<UTC date and time>.kss, one per connection.\n"
    "Prints one line per picture written (its path), or with --json one JSON\n"
    "object per line. Ends when the TNC closes the connection, or on SIGINT or\n"
    "SIGTERM; the frame left open is decoded and the index written first.\n"
    "\n"
    "  --connect HOST:PORT  the TNC (an IPv6 address in brackets: [::1]:8001)\n"
    "  --out DIR            write the output files into DIR (created if missing)\n"
    "  --json               one JSON object per picture: kind, name, path\n"
    "  --record FILE        record into FILE (later connections: FILE-2, ...)\n"
    "  --retry              reconnect after 1 s, 2 s, ... up to 60 s instead of\n"
    "                       ending when the connection closes; only a signal ends it\n"
    "\n"
    "Exit status: 0 when the session ended and everything was written, 1 when\n"
    "anything could not be written, 2 for a usage error, 3 when it could not\n"
    "connect.\n";

struct LiveOptions {
    QString host;
    quint16 port = 0;
    std::filesystem::path out = ".";
    bool json = false;
    bool retry = false;
    QString record;
};

int LiveUsageError(const std::string& message) {
    std::cerr << "kss-decode: " << message << "\n\n" << kLiveHelp;
    return 2;
}

// "host:port", "[v6 address]:port". The port is 1..65535.
bool ParseHostPort(const std::string& text, QString& host, quint16& port) {
    std::string h, p;
    if (!text.empty() && text[0] == '[') {
        const auto close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') return false;
        h = text.substr(1, close - 1);
        p = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        if (colon == std::string::npos || text.find(':') != colon) return false;
        h = text.substr(0, colon);
        p = text.substr(colon + 1);
    }
    if (h.empty() || p.empty() || p.size() > 5) return false;
    unsigned long value = 0;
    for (char c : p) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (value == 0 || value > 65535) return false;
    host = QString::fromStdString(h);
    port = static_cast<quint16>(value);
    return true;
}

// Returns an exit status when the arguments end the run, -1 otherwise.
int ParseLiveArguments(int argc, char** argv, LiveOptions& options) {
    bool haveConnect = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << kLiveHelp;
            return 0;
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "--retry") {
            options.retry = true;
        } else if (arg == "--connect") {
            if (++i == argc) return LiveUsageError("--connect needs HOST:PORT");
            if (haveConnect) return LiveUsageError("--connect given twice");
            if (!ParseHostPort(argv[i], options.host, options.port))
                return LiveUsageError(std::string("--connect needs HOST:PORT with a port 1-65535, not ") + argv[i]);
            haveConnect = true;
        } else if (arg == "--out") {
            if (++i == argc) return LiveUsageError("--out needs a folder");
            options.out = argv[i];
        } else if (arg == "--record") {
            if (++i == argc) return LiveUsageError("--record needs a file name");
            options.record = QString::fromLocal8Bit(argv[i]);
        } else if (arg.size() > 1 && arg[0] == '-') {
            return LiveUsageError("unknown option " + arg + " with --connect");
        } else {
            return LiveUsageError("--connect takes no recordings: " + arg);
        }
    }
    return -1;
}

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + '"';
}

// SIGINT and SIGTERM end the session from the event loop: the handler only
// writes a byte into a socket pair that a notifier watches.
int signalFds[2] = {-1, -1};

extern "C" void OnSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(signalFds[0], &byte, 1);
}

std::string Local(const QString& s) { return s.toLocal8Bit().toStdString(); }

}  // namespace

bool IsLiveCommand(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") return false;
        if (arg == "--connect") return true;
    }
    return false;
}

int RunLiveCommand(int argc, char** argv) {
    LiveOptions options;
    if (const int status = ParseLiveArguments(argc, argv, options); status >= 0) return status;

    Module1::DecoderState state;
    if (!UseOutputFolder(state, options.out)) return 1;

    int qtArgc = 1;
    QCoreApplication app(qtArgc, argv);

    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalFds) != 0) {
        std::perror("kss-decode: socketpair");
        return 1;
    }
    QSocketNotifier notifier(signalFds[1], QSocketNotifier::Read);
    TncSession session(state);
    bool signalled = false;
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
        char byte;
        [[maybe_unused]] const auto n = ::read(signalFds[1], &byte, 1);
        signalled = true;
        session.stop();  // finishes the open frame, writes the index; ended() quits
        app.quit();
    });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    const QString dir = QString::fromStdString(state.outputDir.string());
    QObject::connect(&session, &TncSession::pictureCompleted, &app, [&](const QString& name) {
        const std::string path = Local(QDir(dir).filePath(name));
        if (options.json) {
            const std::string n = name.toStdString();
            const char* kind = n.rfind("icon_", 0) == 0 ? "icon" : "thumbnail";
            std::cout << "{\"kind\": \"" << kind << "\", \"name\": " << JsonString(n) << ", \"path\": " << JsonString(path)
                      << "}\n";
        } else {
            std::cout << path << '\n';
        }
        std::cout.flush();  // scripts follow the output as it comes
    });
    QObject::connect(&session, &TncSession::connecting, &app, [](const QString& host, quint16 port) {
        std::cerr << "kss-decode: connecting to " << Local(host) << " port " << port << '\n';
    });
    QObject::connect(&session, &TncSession::connected, &app, [](const QString& recording) {
        std::cerr << "kss-decode: connected";
        if (!recording.isEmpty()) std::cerr << ", recording into " << Local(recording);
        std::cerr << '\n';
    });
    QObject::connect(&session, &TncSession::disconnected, &app, [&](const QString& reason, const QDateTime& next) {
        if (signalled) return;
        std::cerr << "kss-decode: " << Local(reason);
        if (next.isValid()) std::cerr << "; next try at " << Local(next.toLocalTime().toString(QStringLiteral("HH:mm:ss")));
        std::cerr << '\n';
    });
    QObject::connect(&session, &TncSession::writeFailed, &app, [](const QString& path, const QString& reason) {
        std::cerr << "kss-decode: cannot write " << Local(path) << ": " << Local(reason) << '\n';
    });
    QObject::connect(&session, &TncSession::ended, &app, &QCoreApplication::quit, Qt::QueuedConnection);

    session.setRetry(options.retry);
    if (!options.record.isEmpty()) session.setRecordingFile(QDir::current().absoluteFilePath(options.record));
    session.start(options.host, options.port);
    app.exec();
    session.stop();  // no-op unless the loop ended some other way

    const TncSessionStats stats = session.stats();
    std::cerr << "kss-decode: " << stats.frames << " frames, " << stats.bytes << " bytes, " << stats.pictures
              << " pictures in " << stats.connections << (stats.connections == 1 ? " connection" : " connections")
              << '\n';

    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    ::close(signalFds[0]);
    ::close(signalFds[1]);
    if (session.hadWriteFailure()) return 1;
    if (!session.everConnected()) return 3;
    return 0;
}
