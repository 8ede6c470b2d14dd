/*
 * Turns kss-decode's argv into a CommandLine, with QCommandLineParser doing the option parsing.
 * ParseCommandLine first moves everything after the first "--" aside as file names, then scans the
 * rest for --connect. With it, one parser that knows the live options reads all the arguments;
 * without it, the arguments are cut at each --next and a fresh parser without the live options
 * reads each part. A parse failure becomes a short message plus the matching help on stderr and
 * status 2; help and the version print on stdout and return 0, and -1 tells the caller to go on.
 */
#include "CommandLine.h"

#include <QCommandLineParser>
#include <QStringList>

#include <iostream>

#include "ProgramVersion.h"

namespace {

// Printed for -h in file mode and after every file-mode usage error.
constexpr const char* kUsage =
    "usage: kss-decode [--out DIR] [--json] FILE... [--next FILE...]...\n"
    "       kss-decode --connect HOST:PORT|DEVICE [--connect ...]... [--baud N] [--out DIR] [--json] [--record FILE] [--retry]\n"
    "       kss-decode --merge [--out DIR] [--json] FILE...   (see --merge --help)\n"
    "\n"
    "Decodes KISS recordings (.kss) into icon_<n>.bmp, thumb_<id>.jpg and\n"
    "thumb_description.txt in DIR (default: the current directory).\n"
    "\n"
    "  --out DIR   write the output files into DIR (created if missing)\n"
    "  --json      print one JSON object: icons, thumbnails, descriptions\n"
    "              (each as upper-case hex of its bytes), incomplete\n"
    "              thumbnails with their missing chunks, icons cut short\n"
    "              with their missing bytes, reception times, failures\n"
    "              and the recordings that gave nothing or hold no KISS\n"
    "              stream\n"
    "  --next      start another selection; the decoder state carries over\n"
    "  --          what follows are file names, even if they start with -\n"
    "  -h, --help  show this help and end\n"
    "  --version   show the version and end\n"
    "\n"
    "  --connect HOST:PORT|DEVICE  follow a TNC live instead, over TCP or a\n"
    "                       serial port; see kss-decode --connect X --help\n"
    "\n"
    "Exit status: 0 when everything was decoded and written, 1 when a file\n"
    "could not be opened, read or written, 2 for a usage error.\n";

// Printed instead of kUsage once any --connect is present, for help as well as for usage errors.
constexpr const char* kLiveHelp =
    "usage: kss-decode --connect HOST:PORT [--out DIR] [--json] [--record FILE] [--retry]\n"
    "       kss-decode --connect DEVICE [--baud N] [--out DIR] [--json] [--record FILE] [--retry]\n"
    "       kss-decode --connect TNC --connect TNC ... [options as above]\n"
    "\n"
    "Follows a TNC that offers KISS over TCP, or a KISS TNC on a serial port,\n"
    "and decodes what it sends as it arrives, into DIR (default: the current\n"
    "directory). Every byte received is recorded unchanged in\n"
    "DIR/live-<UTC date and time>.kss, one per connection. Prints one line per\n"
    "picture written (its path), or with --json one JSON object per line. Ends\n"
    "when the TNC closes the connection (or the serial device goes away), or\n"
    "on SIGINT or SIGTERM; the frame left open is decoded and the index\n"
    "written first.\n"
    "\n"
    "Several --connect follow several TNCs at once (stations hearing the same\n"
    "pass, TCP and serial mixed): a picture more than one of them hears is\n"
    "written once, each copy of a thumbnail filling the chunks the others\n"
    "lost. Each records its own bytes. It ends when every link has ended.\n"
    "\n"
    "  --connect HOST:PORT  a TCP TNC (an IPv6 address in brackets: [::1]:8001)\n"
    "  --connect DEVICE     a serial TNC: a device path such as /dev/ttyUSB0,\n"
    "                       /dev/ttyACM0 or /dev/rfcomm0 (8 data bits, no\n"
    "                       parity, 1 stop bit, no flow control)\n"
    "  --baud N             the serial port's speed (default 9600)\n"
    "  --out DIR            write the output files into DIR (created if missing)\n"
    "  --json               one JSON object per picture: kind, name, path\n"
    "  --record FILE        record into FILE (later connections and other\n"
    "                       links: FILE-2, ...)\n"
    "  --retry              reconnect after 1 s, 2 s, ... up to 60 s instead of\n"
    "                       ending when the connection closes or the device\n"
    "                       goes away; only a signal ends it\n"
    "\n"
    "Exit status: 0 when the TNC closed the connection (or a signal ended the\n"
    "run) and everything was written, 1 when anything could not be written or\n"
    "another program writes into DIR, 2 for a usage error, 3 when it could not\n"
    "connect, 4 when the connection ended by a failure (a timeout, an error).\n"
    "With several links: 3 when none could connect, 4 when any ended by a\n"
    "failure.\n";

// Arguments travel through the parser as Latin-1 text, one character per
// byte, so that file names come back out as exactly the bytes given.
QString Text(const char* arg) { return QString::fromLatin1(arg); }
// Undoes Text: each character came from one byte, so toLatin1 returns the same bytes, e.g. the
// UTF-8 pair 0xC3 0xA9 travels as two characters and comes back unchanged.
std::string Bytes(const QString& text) { return text.toLatin1().toStdString(); }

// Always returns 2, the usage-error exit status, after the message, a blank line and the help text
// of the mode in use.
int UsageError(bool live, const std::string& message) {
    std::cerr << "kss-decode: " << message << "\n\n" << (live ? kLiveHelp : kUsage);
    return 2;
}

// "host:port", "[v6 address]:port". The port is 1..65535.
bool ParseHostPort(const std::string& text, QString& host, quint16& port) {
    std::string h, p;
    if (!text.empty() && text[0] == '[') {
        const auto close = text.find(']');
        // With brackets, ']' must be followed by ':'; "[::1]:8001" gives host "::1" and port text
        // "8001", while "[::1]" or "[::1]x80" is refused.
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') return false;
        h = text.substr(1, close - 1);
        p = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        // Without brackets exactly one ':' is allowed, so an unbracketed "::1:8001" is refused;
        // "tnc.local:8001" splits into "tnc.local" and "8001".
        if (colon == std::string::npos || text.find(':') != colon) return false;
        h = text.substr(0, colon);
        p = text.substr(colon + 1);
    }
    // At most five digits keeps value within 99999, so it cannot overflow; "0" and "70000" pass
    // the digit loop but fail the range check below.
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

// One QCommandLineParser with its options; file mode builds a fresh Parser for each part, so
// nothing set while parsing one selection is seen while parsing the next.
struct Parser {
    QCommandLineParser parser;
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")}};
    QCommandLineOption version{QStringLiteral("version")};
    QCommandLineOption out{QStringLiteral("out"), QString(), QStringLiteral("DIR")};
    QCommandLineOption json{QStringLiteral("json")};
    QCommandLineOption connect{QStringLiteral("connect"), QString(), QStringLiteral("TNC")};
    QCommandLineOption baud{QStringLiteral("baud"), QString(), QStringLiteral("N")};
    QCommandLineOption record{QStringLiteral("record"), QString(), QStringLiteral("FILE")};
    QCommandLineOption retry{QStringLiteral("retry")};

    explicit Parser(bool live) {
        parser.addOptions({help, version, out, json});
        // Only live parsing knows --connect, --baud, --record and --retry; in file mode they come
        // back as unknown options, and a --next given with --connect is reported as unknown too.
        if (live) parser.addOptions({connect, baud, record, retry});
    }
};

// What a value-taking option says when its value is missing.
std::string MissingValue(const QString& error) {
    // Recognises the option by its quoted name in Qt's error text; any other error keeps Qt's own
    // wording.
    if (error.contains(QStringLiteral("'--out'"))) return "--out needs a folder";
    if (error.contains(QStringLiteral("'--connect'"))) return "--connect needs HOST:PORT or a device";
    if (error.contains(QStringLiteral("'--record'"))) return "--record needs a file name";
    if (error.contains(QStringLiteral("'--baud'"))) return "--baud needs a number";
    return Bytes(error);
}

// Parses one part of the arguments; -1 when it worked.
int ParsePart(Parser& p, const QStringList& part, bool live) {
    // QCommandLineParser expects the program name first, so one is put in front of the part.
    if (p.parser.parse(QStringList{QStringLiteral("kss-decode")} + part)) return -1;
    const QStringList unknown = p.parser.unknownOptionNames();
    if (!unknown.isEmpty()) {
        const QString& name = unknown.front();
        // Qt reports names without dashes; one dash goes back on a one-letter name and two on a
        // longer one, so "x" is shown as -x and "foo" as --foo.
        const std::string option = (name.size() == 1 ? "-" : "--") + Bytes(name);
        return UsageError(live, "unknown option " + option + (live ? " with --connect" : ""));
    }
    // Not an unknown option: reports the error text, mapped where it is a missing value.
    return UsageError(live, MissingValue(p.parser.errorText()));
}

}  // namespace

// Fills options and returns -1 to go on, or an exit status: 0 after help or the version, 2 after a
// usage error; on an early return options may be partly filled.
int ParseCommandLine(int argc, char** argv, CommandLine& options) {
    // Everything after "--" is a file name; before it, --next splits the
    // arguments into selections, and --connect asks for a live link.
    QStringList before, after;
    bool filesOnly = false;
    for (int i = 1; i < argc; ++i) {
        const QString arg = Text(argv[i]);
        // Only the first "--" switches modes; a later "--" lands in after as a file name.
        if (!filesOnly && arg == QStringLiteral("--")) {
            filesOnly = true;
            continue;
        }
        (filesOnly ? after : before) << arg;
    }
    // "--connect X" or "--connect=X" anywhere before "--" selects live mode; a file named
    // --connect after "--" does not.
    for (const QString& arg : before)
        if (arg == QStringLiteral("--connect") || arg.startsWith(QStringLiteral("--connect="))) options.live = true;
    const bool live = options.live;

    if (live) {
        Parser p(true);
        // ParsePart returns -1 on success, so any status of 0 or more ends the run here.
        if (const int status = ParsePart(p, before, true); status >= 0) return status;
        if (p.parser.isSet(p.help)) {
            std::cout << kLiveHelp;
            return 0;
        }
        if (p.parser.isSet(p.version)) {
            std::cout << "kss-decode " KSS_VERSION "\n";
            return 0;
        }
        // Recordings are refused in live mode whether given as positional arguments or after "--".
        const QStringList files = p.parser.positionalArguments() + after;
        if (!files.isEmpty()) return UsageError(true, "--connect takes no recordings: " + Bytes(files.front()));
        bool serial = false;
        for (const QString& given : p.parser.values(p.connect)) {
            const std::string target = Bytes(given);
            // Catches an empty value such as "--connect=".
            if (target.empty()) return UsageError(true, "--connect needs HOST:PORT or a device");
            CommandLine::Target& t = options.targets.emplace_back();
            // A leading '/' marks a serial device path; anything else must parse as HOST:PORT.
            if (target[0] == '/') {
                t.device = target;
                serial = true;
            } else if (!ParseHostPort(target, t.host, t.port)) {
                return UsageError(true,
                                  "--connect needs HOST:PORT with a port 1-65535, or a device path, not " + target);
            }
            // Compares the new target with each earlier one (the last entry is the new target
            // itself); a TCP target has an empty device and a serial one an empty host and port 0,
            // so "/dev/ttyUSB0" or "h:1" given twice is refused.
            for (std::size_t i = 0; i + 1 < options.targets.size(); ++i) {
                const CommandLine::Target& o = options.targets[i];
                if (o.device == t.device && o.host == t.host && o.port == t.port)
                    return UsageError(true, "--connect " + target + " given twice");
            }
        }
        if (p.parser.isSet(p.baud)) {
            // --baud is accepted only when at least one serial device was given; with only TCP
            // targets it is a usage error.
            if (!serial) return UsageError(true, "--baud goes with a serial device");
            bool ok = false;
            const int baud = p.parser.value(p.baud).toInt(&ok);
            // toInt fails on text such as "fast" and the sign check catches "0" and "-5"; "19200"
            // sets 19200.
            if (!ok || baud <= 0) return UsageError(true, "--baud needs a number, not " + Bytes(p.parser.value(p.baud)));
            options.baud = baud;
        }
        if (p.parser.isSet(p.out)) options.out = Bytes(p.parser.value(p.out));
        options.json = p.parser.isSet(p.json);
        options.retry = p.parser.isSet(p.retry);
        if (p.parser.isSet(p.record)) options.record = Bytes(p.parser.value(p.record));
        return -1;
    }

    // Files: every --next starts another selection; options may stand in
    // any of them.
    std::vector<QStringList> parts(1);
    // Splits on --next: "a b --next c" gives the parts {a, b} and {c}.
    for (const QString& arg : before) {
        if (arg == QStringLiteral("--next")) {
            parts.emplace_back();
        } else {
            parts.back() << arg;
        }
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
        Parser p(false);
        QStringList part = parts[i];
        // The names after "--" join the last selection behind a "--" of their own, so the parser
        // takes them as files even when they start with '-'.
        if (i + 1 == parts.size() && !after.isEmpty()) part << QStringLiteral("--") << after;
        if (const int status = ParsePart(p, part, false); status >= 0) return status;
        if (p.parser.isSet(p.help)) {
            std::cout << kUsage;
            return 0;
        }
        if (p.parser.isSet(p.version)) {
            std::cout << "kss-decode " KSS_VERSION "\n";
            return 0;
        }
        // --out and --json may stand in any part: a later --out wins, and --json once set stays
        // on.
        if (p.parser.isSet(p.out)) options.out = Bytes(p.parser.value(p.out));
        if (p.parser.isSet(p.json)) options.json = true;
        std::vector<std::string> files;
        for (const QString& file : p.parser.positionalArguments()) files.push_back(Bytes(file));
        // An earlier part without files is refused, as in "--next a" or "a --next --next b".
        if (files.empty() && i + 1 < parts.size()) return UsageError(false, "--next must follow at least one file");
        options.selections.push_back(std::move(files));
    }
    // Only the last part is left to check: empty with a single part means no files at all, empty
    // after a --next means a trailing "a --next".
    if (options.selections.back().empty())
        return UsageError(false, options.selections.size() == 1 ? "no recordings given" : "--next must be followed by files");
    return -1;
}
