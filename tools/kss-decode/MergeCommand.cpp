/*
 * Parses `--merge` arguments, rejects duplicate recordings, then runs the merge in a fixed order.
 * It creates and locks the output folder, warns about named pipes, and removes leftover temporary
 * files. It then merges every recording into a FolderSink and prints either the plain summary or
 * the JSON object built by Json(). The exit status comes from the failure lines the merge result
 * yields.
 */
#include "MergeCommand.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string_view>
#include <system_error>

#include "FolderLock.h"
#include "Json.h"
#include "Merge.h"
#include "Wording.h"
#include "Module1.h"
#include "OutputSink.h"
#include "Utf8.h"

namespace {

namespace merge = Module1::merge;

// Printed to stdout for --help, and to stderr after every usage error.
constexpr const char* kMergeUsage =
    "usage: kss-decode --merge [--out DIR] [--json] FILE...\n"
    "\n"
    "Merges recordings of the same transmission (several stations, or several\n"
    "passes) into thumb_<id>.jpg, icon_<n>.bmp and thumb_description.txt in\n"
    "DIR (default: the current directory). A chunk missing from one recording\n"
    "is taken from another; where recordings disagree, the bytes most of them\n"
    "carry win, and on a tie the earlier FILE's. FILEs are taken in the open\n"
    "command's order, by name without regard to case, however they are given.\n"
    "\n"
    "  --out DIR   write the merged files into DIR (created if missing)\n"
    "  --json      print one JSON object: thumbnails, icons, incomplete\n"
    "              thumbnails with their missing chunks, thumbnails whose\n"
    "              start nobody received, the chunks each recording gave,\n"
    "              conflicts and failures\n"
    "  --          what follows are file names, even if they start with -\n"
    "  -h, --help  show this help and end\n"
    "\n"
    "Exit status: 0 when every recording was read and every file written, 1\n"
    "when a file could not be read or written, 2 for a usage error.\n";

// Returns 2 so that each caller can return it straight as the exit status.
int UsageError(const std::string& message) {
    std::cerr << "kss-decode: " << message << "\n\n" << kMergeUsage;
    return 2;
}

// Writes the items comma-separated between brackets, with `put` appending each one; an empty
// vector gives "[]".
template <class T, class Put>
void JsonArray(std::string& out, const std::vector<T>& items, Put put) {
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        put(out, items[i]);
    }
    out += ']';
}

void JsonNumbers(std::string& out, const std::vector<int>& numbers) {
    JsonArray(out, numbers, [](std::string& o, int n) { o += std::to_string(n); });
}

// Descriptions are arbitrary bytes, so the JSON carries them as hex text rather than as a string.
std::string Hex(std::string_view bytes) {
    std::string hex;
    Module1::AppendHex(hex, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    return hex;
}

// Builds the object key by key in a fixed order. The "thumbnails" key lists only the written ones,
// while "sources" and "conflicts" refer to every entry of r.thumbnails.
std::string Json(const merge::MergeResult& r) {
    // Maps the recording indexes a conflict version carries to the recordings' names, in the same
    // order.
    const auto names = [&](const std::vector<std::uint16_t>& recordings) {
        std::vector<std::string> list;
        for (auto i : recordings) list.push_back(r.recordings[i]);
        return list;
    };
    const auto putString = [](std::string& o, const std::string& s) { AppendJsonString(o, s); };
    std::vector<std::string> written, startMissing;
    for (const auto& t : r.thumbnails) {
        if (t.written) written.push_back(t.name);
        if (t.startMissing) startMissing.push_back(t.name);
    }
    std::string out = "{\n  \"thumbnails\": ";
    JsonArray(out, written, putString);
    out += ",\n  \"icons\": ";
    JsonArray(out, r.icons, putString);
    out += ",\n  \"incomplete\": {";
    bool first = true;
    for (const auto& t : r.thumbnails) {
        // A thumbnail whose start nobody received goes under "start_missing" instead, so it is
        // never listed here as well.
        if (t.startMissing) continue;
        const std::vector<int> missing = t.Missing();
        if (missing.empty()) continue;
        out += first ? "" : ", ";
        first = false;
        AppendJsonString(out, t.name);
        out += ": ";
        JsonNumbers(out, missing);
    }
    out += "},\n  \"incomplete_icons\": {";
    first = true;
    // Bounded by both sizes, so a shorter iconsMissingBytes is never read past its end; icons
    // missing no bytes are left out.
    for (std::size_t i = 0; i < r.icons.size() && i < r.iconsMissingBytes.size(); ++i) {
        if (r.iconsMissingBytes[i] == 0) continue;
        out += first ? "" : ", ";
        first = false;
        AppendJsonString(out, r.icons[i]);
        out += ": " + std::to_string(r.iconsMissingBytes[i]);
    }
    out += "},\n  \"start_missing\": ";
    JsonArray(out, startMissing, putString);
    out += ",\n  \"sources\": {";
    // Every thumbnail gets an entry, written or not, holding only the recordings that gave it at
    // least one chunk; one with none shows {}.
    for (std::size_t i = 0; i < r.thumbnails.size(); ++i) {
        const auto& t = r.thumbnails[i];
        out += i ? ", " : "";
        AppendJsonString(out, t.name);
        out += ": {";
        bool any = false;
        for (std::size_t k = 0; k < r.recordings.size(); ++k) {
            const std::vector<int> chunks = t.ChunksFrom(k);
            if (chunks.empty()) continue;
            out += any ? ", " : "";
            any = true;
            AppendJsonString(out, r.recordings[k]);
            out += ": ";
            JsonNumbers(out, chunks);
        }
        out += '}';
    }
    out += "},\n  \"conflicts\": ";
    JsonArray(out, r.conflicts, [&](std::string& o, const merge::MergeConflict& c) {
        // Chunk conflicts name the chunk; description conflicts instead give each version's text
        // as hex before its recordings.
        const bool chunk = c.kind == merge::MergeConflict::Kind::Chunk;
        o += chunk ? "{\"kind\": \"chunk\", \"thumbnail\": " : "{\"kind\": \"description\", \"thumbnail\": ";
        AppendJsonString(o, r.thumbnails[c.thumbnail].name);
        if (chunk) o += ", \"chunk\": " + std::to_string(c.chunk);
        o += ", \"versions\": ";
        JsonArray(o, c.versions, [&](std::string& v, const merge::MergeConflict::Version& version) {
            v += '{';
            if (!chunk) {
                v += "\"description\": ";
                AppendJsonString(v, Hex(version.text));
                v += ", ";
            }
            v += "\"recordings\": ";
            JsonArray(v, names(version.recordings), putString);
            v += '}';
        });
        o += '}';
    });
    // The failures kept in full, and how many there were in all.
    out += ",\n  \"failure_count\": " + std::to_string(r.failureCount) + ",\n  \"failures\": ";
    JsonArray(out, r.failures, [](std::string& o, const Module1::DecodeFailure& f) {
        AppendJsonString(o, Module1::FailureLine(f));
    });
    out += ",\n  \"recording_notes\": ";
    JsonArray(out, merge::RecordingVerdicts(r), putString);
    out += "\n}\n";
    return out;
}

}  // namespace

// Scanning stops at "--", so a file named --merge after it does not switch commands: "kss-decode
// -- --merge" yields false.
bool IsMergeCommand(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) return false;
        if (std::strcmp(argv[i], "--merge") == 0) return true;
    }
    return false;
}

int RunMergeCommand(int argc, char** argv) {
    MergeCommandOptions options;
    bool filesOnly = false;
    // Once "--" is seen, every later argument is a recording, whatever it looks like; before it, a
    // lone "-" is a recording too, since only longer dash arguments are options.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!filesOnly && arg == "--") {
            filesOnly = true;
        } else if (!filesOnly && arg == "--merge") {
            // the command itself
        } else if (!filesOnly && (arg == "--help" || arg == "-h")) {
            std::cout << kMergeUsage;
            return 0;
        } else if (!filesOnly && arg == "--json") {
            options.json = true;
        } else if (!filesOnly && arg == "--out") {
            // --out takes the next argument; at the end of the list that is a usage error, and a
            // later --out replaces an earlier one.
            if (++i == argc) return UsageError("--out needs a folder");
            options.out = argv[i];
        } else if (!filesOnly && arg.size() > 1 && arg[0] == '-') {
            return UsageError("unknown option " + arg + " for --merge");
        } else {
            options.recordings.push_back(arg);
        }
    }
    if (options.recordings.empty()) return UsageError("--merge needs at least one recording");
    // One recording votes once, however it is named: the same file under
    // another name ("./a.kss", a link) is the same recording.
    for (std::size_t i = 0; i < options.recordings.size(); ++i) {
        const std::string& r = options.recordings[i];
        for (std::size_t k = 0; k < i; ++k) {
            std::error_code ec;
            const std::string& earlier = options.recordings[k];
            // With an error code, equivalent() does not throw; when a path cannot be resolved it
            // yields false, so a missing file passes here and is left for the merge to report.
            if (r != earlier && !std::filesystem::equivalent(r, earlier, ec)) continue;
            return UsageError("recording " + Module1::ShownName(r) +
                              (r == earlier ? "" : " is " + Module1::ShownName(earlier)) + " given twice");
        }
    }
    // Checked after the duplicate scan, so a name given twice is reported before the count.
    if (options.recordings.size() > merge::kMaxRecordings) return UsageError("too many recordings");
    return RunMerge(options, std::cout, std::cerr);
}

// Creating the folder, taking the lock and clearing leftovers all come before any recording is
// read, so no merged file is written into a folder another writer holds.
int RunMerge(const MergeCommandOptions& options, std::ostream& out, std::ostream& err) {
    std::error_code ec;
    std::filesystem::create_directories(options.out, ec);
    if (ec) {
        err << "kss-decode: cannot create the output folder " << Module1::ShownName(options.out.native()) << ": "
            << ec.message() << '\n';
        return 1;
    }
    std::filesystem::path folder = std::filesystem::absolute(options.out, ec);
    // When no absolute form can be had, the path as given is used.
    if (ec) folder = options.out;
    // One writer per folder, as for a pass.
    Module1::FolderLock lock;
    // Only EWOULDBLOCK ends the run here; any other result of Take lets the merge go on.
    if (lock.Take(folder) == EWOULDBLOCK) {
        err << "kss-decode: cannot write " << Module1::ShownName(folder.native()) << ": " << Module1::kFolderInUse
            << '\n';
        return 1;
    }
    // A named pipe is read when someone writes it: said first, so that a
    // merge that waits on one nobody writes is not silent.
    for (const std::string& recording : options.recordings)
        if (std::filesystem::is_fifo(recording, ec))
            err << "kss-decode: waiting for data from " << Module1::ShownName(recording) << " (a named pipe)\n";
    Module1::FolderSink sink(folder);
    // Temporary files a killed program left here go first, as before a pass.
    sink.RemoveLeftovers();
    const merge::MergeResult result = merge::MergeRecordings(options.recordings, sink);
    // Computed once: it feeds both the summary text and the exit status, and the status is 1 even
    // when --json is printed.
    const std::vector<std::string> failures = merge::FailureLines(result);
    out << (options.json ? Json(result) : merge::SummaryText(result, folder.native(), failures));
    out.flush();
    return failures.empty() ? 0 : 1;
}
