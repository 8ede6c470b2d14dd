// kss-decode's command line.
//
//   kss-decode [--out DIR] [--json] FILE... [--next FILE...]...
//   kss-decode --connect HOST:PORT|DEVICE [--connect ...]... [--baud N] [--out DIR] [--json] [--record FILE] [--retry]
#pragma once

#include <QString>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct CommandLine {
    bool live = false;
    std::filesystem::path out = ".";
    bool json = false;
    // Files: one list per selection, as given (file-system bytes).
    std::vector<std::vector<std::string>> selections;
    // Live: TNCs followed at once, each a TCP TNC (host, port) or a serial
    // device (device; every device at `baud`), in the order given.
    struct Target {
        QString host;
        quint16 port = 0;
        std::string device;
    };
    std::vector<Target> targets;
    qint32 baud = 9600;
    bool retry = false;
    std::string record;  // file-system bytes; empty: the default name
};

// Reads the arguments (argv[1..], as bytes). Returns an exit status when they
// end the run (help, the version, or a usage error, said on stderr), -1 to
// go on.
int ParseCommandLine(int argc, char** argv, CommandLine& options);
