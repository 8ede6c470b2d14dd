// kss-decode: decodes KISS recordings without a window, for batch work.
//
//   kss-decode [--out DIR] [--json] FILE... [--next FILE...]...
//   kss-decode --connect HOST:PORT [--out DIR] [--json] [--record FILE] [--retry]
//
// The files before the first --next form one selection, decoded in the same
// order as the window would (sorted without regard to case); every --next
// starts another selection in the same run, and the decoder state carries
// over between them exactly as between two open commands in the window.
// With --connect it follows a TNC live instead (LiveDecode.cpp).

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "LiveDecode.h"
#include "MergeCommand.h"
#include "Module1.h"
#include "OutputFolder.h"
#include "ProgramVersion.h"

namespace {

constexpr const char* kUsage =
    "usage: kss-decode [--out DIR] [--json] FILE... [--next FILE...]...\n"
    "       kss-decode --connect HOST:PORT [--out DIR] [--json] [--record FILE] [--retry]\n"
    "       kss-decode --merge [--out DIR] [--json] FILE...   (see --merge --help)\n"
    "\n"
    "Decodes KISS recordings (.kss) into icon_<n>.bmp, thumb_<id>.jpg and\n"
    "thumb_description.txt in DIR (default: the current directory).\n"
    "\n"
    "  --out DIR   write the output files into DIR (created if missing)\n"
    "  --json      print one JSON object: icons, thumbnails, descriptions\n"
    "              (each as upper-case hex of its bytes), incomplete\n"
    "              thumbnails with their missing chunks, reception times\n"
    "              and failures\n"
    "  --next      start another selection; the decoder state carries over\n"
    "  --          what follows are file names, even if they start with -\n"
    "  -h, --help  show this help and end\n"
    "  --version   show the version and end\n"
    "\n"
    "  --connect HOST:PORT  follow a KISS TCP TNC live instead; see\n"
    "                       kss-decode --connect HOST:PORT --help\n"
    "\n"
    "Exit status: 0 when everything was decoded and written, 1 when a file\n"
    "could not be opened, read or written, 2 for a usage error.\n";

struct Options {
    std::filesystem::path out = ".";
    bool json = false;
    std::vector<std::vector<std::string>> selections{{}};
};

int UsageError(const std::string& message) {
    std::cerr << "kss-decode: " << message << "\n\n" << kUsage;
    return 2;
}

// Returns an exit status when the arguments end the run, -1 otherwise.
int ParseArguments(int argc, char** argv, Options& options) {
    bool filesOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!filesOnly && arg == "--") {
            filesOnly = true;
        } else if (!filesOnly && (arg == "--help" || arg == "-h")) {
            std::cout << kUsage;
            return 0;
        } else if (!filesOnly && arg == "--version") {
            std::cout << "kss-decode " KSS_VERSION "\n";
            return 0;
        } else if (!filesOnly && arg == "--json") {
            options.json = true;
        } else if (!filesOnly && arg == "--out") {
            if (++i == argc) return UsageError("--out needs a folder");
            options.out = argv[i];
        } else if (!filesOnly && arg == "--next") {
            if (options.selections.back().empty()) return UsageError("--next must follow at least one file");
            options.selections.emplace_back();
        } else if (!filesOnly && arg.size() > 1 && arg[0] == '-') {
            return UsageError("unknown option " + arg);
        } else {
            options.selections.back().push_back(arg);
        }
    }
    if (options.selections.back().empty())
        return UsageError(options.selections.size() == 1 ? "no recordings given" : "--next must be followed by files");
    return -1;
}

void WriteJsonString(std::string& out, std::string_view text) {
    out += '"';
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

template <class List>
void WriteJsonList(std::string& out, const char* key, const List& items, bool last = false) {
    out += "  ";
    WriteJsonString(out, key);
    out += ": [";
    for (std::size_t i = 0; i < items.size(); ++i) {
        out += i ? ", " : "";
        WriteJsonString(out, items[i]);
    }
    out += last ? "]\n" : "],\n";
}

// The chunk numbers thumbnail i lacked, lowest first, as "7, 12"; empty
// when it is whole.
std::string MissingText(const Module1::DecoderState& state, std::size_t i) {
    std::vector<int> missing = Module1::MissingChunks(state, i);
    std::sort(missing.begin(), missing.end());
    std::string text;
    for (int n : missing) text += (text.empty() ? "" : ", ") + std::to_string(n);
    return text;
}

// Names with what each picture went through, for the JSON object: a name
// listed twice is one file, written last by the later entry, so the later
// entry's facts are the file's.
struct PictureFacts {
    std::vector<std::pair<std::string, std::string>> incomplete;  // name, "[7, 12]"
    std::vector<std::pair<std::string, std::string>> received;     // name, "\"<time>\""
};

PictureFacts CollectFacts(const Module1::DecoderState& state) {
    PictureFacts facts;
    std::map<std::string, std::size_t, std::less<>> incompleteAt, receivedAt;
    const auto put = [](auto& list, auto& at, std::string_view name, std::string value) {
        const auto it = at.find(name);
        if (it != at.end()) {
            list[it->second].second = std::move(value);
        } else {
            at.emplace(std::string(name), list.size());
            list.emplace_back(std::string(name), std::move(value));
        }
    };
    const auto drop = [](auto& list, auto& at, std::string_view name) {
        const auto it = at.find(name);
        if (it == at.end()) return;
        list[it->second].second.clear();  // left out when printed
    };
    const auto time = [](std::int64_t ms) {
        std::string quoted;
        WriteJsonString(quoted, Module1::FormatReceptionTime(ms));
        return quoted;
    };
    for (std::size_t i = 0; i < state.icons.size(); ++i) {
        if (i < state.iconTimes.size() && state.iconTimes[i] != Module1::kNoTime)
            put(facts.received, receivedAt, state.icons[i], time(state.iconTimes[i]));
        else
            drop(facts.received, receivedAt, state.icons[i]);
    }
    for (std::size_t i = 0; i < state.thumbnails.size(); ++i) {
        const std::string missing = MissingText(state, i);
        if (!missing.empty())
            put(facts.incomplete, incompleteAt, state.thumbnails[i], "[" + missing + "]");
        else
            drop(facts.incomplete, incompleteAt, state.thumbnails[i]);
        if (i < state.thumbnailTimes.size() && state.thumbnailTimes[i] != Module1::kNoTime)
            put(facts.received, receivedAt, state.thumbnails[i], time(state.thumbnailTimes[i]));
        else
            drop(facts.received, receivedAt, state.thumbnails[i]);
    }
    return facts;
}

void WriteJsonObject(std::string& out, const char* key, const std::vector<std::pair<std::string, std::string>>& items) {
    out += "  ";
    WriteJsonString(out, key);
    out += ": {";
    bool first = true;
    for (const auto& [name, value] : items) {
        if (value.empty()) continue;
        out += first ? "" : ", ";
        first = false;
        WriteJsonString(out, name);
        out += ": ";
        out += value;
    }
    out += "},\n";
}

// Descriptions are bytes; show them as Latin-1, the way the window does,
// with control characters made harmless for a terminal.
std::string Printable(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c < 0x20 || c == 0x7F) {
            out += ' ';
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0xA0) {
            out += '?';
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

void PrintSummary(const Module1::DecoderState& state, std::size_t files, const std::vector<std::string>& failures) {
    std::cout << "Decoded " << files << (files == 1 ? " recording" : " recordings") << " into "
              << state.outputDir.string() << "\n";
    std::cout << "Icons (" << state.icons.size() << "):";
    for (const auto& name : state.icons) std::cout << ' ' << name;
    std::cout << "\nThumbnails (" << state.thumbnails.size() << "):\n";
    for (std::size_t i = 0; i < state.thumbnails.size(); ++i) {
        std::cout << "  " << state.thumbnails[i];
        if (const std::vector<int> missing = Module1::MissingChunks(state, i); !missing.empty())
            std::cout << " (incomplete: " << (missing.size() == 1 ? "chunk " : "chunks ") << MissingText(state, i)
                      << " missing)";
        if (i < state.descriptions.size()) std::cout << "  " << Printable(state.descriptions[i]);
        std::cout << '\n';
    }
    if (state.descriptions.size() > state.thumbnails.size()) {
        std::cout << "Descriptions without a thumbnail (" << state.descriptions.size() - state.thumbnails.size() << "):\n";
        for (std::size_t i = state.thumbnails.size(); i < state.descriptions.size(); ++i)
            std::cout << "  " << Printable(state.descriptions[i]) << '\n';
    }
    if (!failures.empty()) {
        std::cout << "Failures (" << failures.size() << "):\n";
        for (const auto& f : failures) std::cout << "  " << f << '\n';
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (IsLiveCommand(argc, argv)) return RunLiveCommand(argc, argv);
    if (IsMergeCommand(argc, argv)) return RunMergeCommand(argc, argv);
    Options options;
    if (const int status = ParseArguments(argc, argv, options); status >= 0) return status;

    Module1::DecoderState state;
    if (!UseOutputFolder(state, options.out)) return 1;

    std::vector<std::string> failures;
    std::size_t files = 0;
    for (const auto& selection : options.selections) {
        std::vector<std::string> paths;
        for (const auto& file : selection) {
            std::error_code ec;
            const std::filesystem::path full = std::filesystem::absolute(file, ec);
            paths.push_back(ec ? file : full.string());
        }
        files += paths.size();
        Module1::SetSelectedFiles(state, std::move(paths));
        Module1::DecodeSelectedFiles(state);
        for (const auto& f : state.failures) failures.push_back(f.path + ": " + f.reason);
        if (state.failureCount > state.failures.size())
            failures.push_back("and " + std::to_string(state.failureCount - state.failures.size()) + " more failures");
    }

    if (options.json) {
        std::vector<std::string> descriptions;
        descriptions.reserve(state.descriptions.size());
        for (const auto& d : state.descriptions) {
            std::string hex;
            Module1::AppendHex(hex, std::span(reinterpret_cast<const std::uint8_t*>(d.data()), d.size()));
            descriptions.push_back(std::move(hex));
        }
        std::string out = "{\n";
        WriteJsonList(out, "icons", state.icons);
        WriteJsonList(out, "thumbnails", state.thumbnails);
        WriteJsonList(out, "descriptions", descriptions);
        const PictureFacts facts = CollectFacts(state);
        WriteJsonObject(out, "incomplete", facts.incomplete);
        WriteJsonObject(out, "received", facts.received);
        WriteJsonList(out, "failures", failures, true);
        out += "}\n";
        std::cout << out;
    } else {
        PrintSummary(state, files, failures);
    }
    return failures.empty() ? 0 : 1;
}
