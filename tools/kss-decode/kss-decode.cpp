// kss-decode: decodes KISS recordings without a window, for batch work, or
// follows a TNC live (LiveDecode.cpp). Both go through the run's one owner,
// DecodingSession, and learn what happened from its reports alone.
//
// The files before the first --next form one selection, decoded in the same
// order as the window would (sorted without regard to case); every --next
// starts another selection in the same run, and the decoder state carries
// over between them exactly as between two open commands in the window.

#include <QCoreApplication>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "CommandLine.h"
#include "CreateOutputFolder.h"
#include "DecodingSession.h"
#include "FilePaths.h"
#include "Json.h"
#include "LiveDecode.h"
#include "MergeCommand.h"
#include "Module1.h"
#include "Utf8.h"

namespace {

// What the session reported of a run, put together.
struct Run {
    std::vector<PictureReport> icons;
    std::vector<PictureReport> thumbnails;
    std::vector<std::string> descriptions;  // the bytes
    std::vector<ConflictReport> conflicts;  // copies of a thumbnail that disagreed on a chunk, the first ones
    std::uint64_t conflictCount = 0;        // all of them
    std::vector<std::string> failures;      // "path: reason", the first ones of each pass
    std::vector<std::string> verdicts;      // recordings that gave nothing or hold no KISS stream
    std::uint64_t failureCount = 0;         // all of them
};

// Only pictures whose file is on disk are listed; the others are failures.
std::vector<const PictureReport*> Written(const std::vector<PictureReport>& pictures) {
    std::vector<const PictureReport*> written;
    for (const PictureReport& p : pictures)
        if (p.written) written.push_back(&p);
    return written;
}

template <class List>
void WriteJsonList(std::string& out, const char* key, const List& items, bool last = false) {
    out += "  ";
    AppendJsonString(out, key);
    out += ": [";
    for (std::size_t i = 0; i < items.size(); ++i) {
        out += i ? ", " : "";
        AppendJsonString(out, items[i]);
    }
    out += last ? "]\n" : "],\n";
}

// Names with what each picture went through, for the JSON object: a name
// listed twice is one file, written last by the later entry, so the later
// entry's facts are the file's.
struct PictureFacts {
    std::vector<std::pair<std::string, std::string>> incomplete;  // name, "[7, 12]"
    std::vector<std::pair<std::string, std::string>> incompleteIcons;  // name, "2048" (bytes missing)
    std::vector<std::pair<std::string, std::string>> received;     // name, "\"<time>\""
};

PictureFacts CollectFacts(const Run& run) {
    PictureFacts facts;
    std::map<std::string, std::size_t, std::less<>> incompleteAt, incompleteIconAt, receivedAt;
    const auto set = [](auto& list, auto& at, const std::string& name, std::string value) {
        const auto it = at.find(name);
        if (it != at.end()) {
            list[it->second].second = std::move(value);  // empty: left out when printed
        } else if (!value.empty()) {
            at.emplace(name, list.size());
            list.emplace_back(name, std::move(value));
        }
    };
    const auto time = [](std::int64_t ms) {
        return ms == Module1::kNoTime ? std::string() : JsonString(Module1::FormatReceptionTime(ms));
    };
    for (const PictureReport* p : Written(run.icons)) {
        const std::string name = p->name.toStdString();
        set(facts.incompleteIcons, incompleteIconAt, name, p->missingBytes ? std::to_string(p->missingBytes) : std::string());
        set(facts.received, receivedAt, name, time(p->time));
    }
    for (const PictureReport* p : Written(run.thumbnails)) {
        const std::string name = p->name.toStdString();
        const std::string missing = Module1::MissingChunksText(p->missing);
        set(facts.incomplete, incompleteAt, name, missing.empty() ? std::string() : "[" + missing + "]");
        set(facts.received, receivedAt, name, time(p->time));
    }
    return facts;
}

void WriteJsonObject(std::string& out, const char* key, const std::vector<std::pair<std::string, std::string>>& items) {
    out += "  ";
    AppendJsonString(out, key);
    out += ": {";
    bool first = true;
    for (const auto& [name, value] : items) {
        if (value.empty()) continue;
        out += first ? "" : ", ";
        first = false;
        AppendJsonString(out, name);
        out += ": ";
        out += value;
    }
    out += "},\n";
}

std::vector<std::string> Names(const std::vector<PictureReport>& pictures) {
    std::vector<std::string> names;
    names.reserve(pictures.size());
    for (const PictureReport* p : Written(pictures)) names.push_back(p->name.toStdString());
    return names;
}

void PrintJson(const Run& run) {
    std::vector<std::string> descriptions;
    descriptions.reserve(run.descriptions.size());
    for (const auto& d : run.descriptions) {
        std::string hex;
        Module1::AppendHex(hex, std::span(reinterpret_cast<const std::uint8_t*>(d.data()), d.size()));
        descriptions.push_back(std::move(hex));
    }
    std::string out = "{\n";
    WriteJsonList(out, "icons", Names(run.icons));
    WriteJsonList(out, "thumbnails", Names(run.thumbnails));
    WriteJsonList(out, "descriptions", descriptions);
    const PictureFacts facts = CollectFacts(run);
    WriteJsonObject(out, "incomplete", facts.incomplete);
    WriteJsonObject(out, "incomplete_icons", facts.incompleteIcons);
    WriteJsonObject(out, "received", facts.received);
    // As the merge lists them, each version with the number of copies that
    // carried it, the one the file keeps first.
    out += "  \"conflicts\": [";
    for (std::size_t i = 0; i < run.conflicts.size(); ++i) {
        const ConflictReport& c = run.conflicts[i];
        out += i ? ", " : "";
        out += "{\"kind\": \"chunk\", \"thumbnail\": ";
        AppendJsonString(out, c.name.toStdString());
        out += ", \"chunk\": " + std::to_string(c.chunk) + ", \"versions\": [";
        for (std::size_t v = 0; v < c.votes.size(); ++v)
            out += (v ? ", " : "") + std::string("{\"copies\": ") + std::to_string(c.votes[v]) + "}";
        out += "]}";
    }
    out += "],\n";
    out += "  \"failure_count\": " + std::to_string(run.failureCount) + ",\n";
    WriteJsonList(out, "failures", run.failures);
    WriteJsonList(out, "recording_notes", run.verdicts, true);
    out += "}\n";
    std::cout << out;
}

void PrintSummary(const Run& run, const std::filesystem::path& dir, std::size_t files) {
    std::cout << "Decoded " << files << (files == 1 ? " recording" : " recordings") << " into "
              << Module1::ShownName(dir.native()) << "\n";
    const auto icons = Written(run.icons);
    std::cout << "Icons (" << icons.size() << "):";
    for (const PictureReport* p : icons) {
        std::cout << ' ' << p->name.toStdString() << Module1::IncompleteNote({}, p->missingBytes);
    }
    const auto thumbnails = Written(run.thumbnails);
    std::cout << "\nThumbnails (" << thumbnails.size() << "):\n";
    for (const PictureReport* p : thumbnails) {
        std::cout << "  " << p->name.toStdString() << Module1::IncompleteNote(p->missing);
        if (p->index < run.descriptions.size()) std::cout << "  " << Module1::PrintableText(run.descriptions[p->index]);
        std::cout << '\n';
    }
    if (run.descriptions.size() > run.thumbnails.size()) {
        std::cout << "Descriptions without a thumbnail (" << run.descriptions.size() - run.thumbnails.size() << "):\n";
        for (std::size_t i = run.thumbnails.size(); i < run.descriptions.size(); ++i)
            std::cout << "  " << Module1::PrintableText(run.descriptions[i]) << '\n';
    }
    // "Failures (130, the first 100 listed):"
    const auto heading = [](const char* what, std::uint64_t count, std::size_t listed) {
        std::cout << what << " (" << count;
        if (count > listed) std::cout << ", the first " << listed << " listed";
        std::cout << "):\n";
    };
    if (run.conflictCount > 0) {
        heading("Conflicts", run.conflictCount, run.conflicts.size());
        for (const ConflictReport& c : run.conflicts)
            std::cout << "  " << Module1::ChunkConflictText(c.name.toStdString(), c.chunk, c.votes) << '\n';
    }
    std::cout << Module1::RecordingVerdictsSection(run.verdicts);
    if (run.failureCount > 0) {
        heading("Failures", run.failureCount, run.failures.size());
        for (const auto& f : run.failures) std::cout << "  " << f << '\n';
    }
}

int RunFiles(const CommandLine& options, QCoreApplication& app) {
    const auto dir = CreateOutputFolder(options.out);
    if (!dir) return 1;

    Run run;
    std::size_t finished = 0;
    DecodingSession session(*dir);
    QObject::connect(&session, &DecodingSession::reported, &app, [&](const RunReport& r) {
        for (const PictureReport& p : r.pictures)
            (p.kind == PictureReport::Kind::Icon ? run.icons : run.thumbnails).push_back(p);
        for (const DescriptionReport& d : r.descriptions) run.descriptions.push_back(d.text.toStdString());
        // A days-long run may meet any number of conflicts: the first ones
        // are kept in full, as failures are, and all are counted.
        for (const ConflictReport& c : r.conflicts)
            if (Module1::KeptInFull(run.conflicts.size())) run.conflicts.push_back(c);
        run.conflictCount += r.conflicts.size();
        if (!r.waitingFor.isEmpty()) std::cerr << "kss-decode: waiting for data from " << r.waitingFor.toStdString() << '\n';
        for (const RecordingReport& rec : r.recordings)
            if (std::string v = Module1::RecordingVerdict(rec.facts, rec.path.toStdString()); !v.empty())
                run.verdicts.push_back(std::move(v));
        for (const FailureReport& f : r.failures) run.failures.push_back(f.Line().toStdString());
        run.failureCount += r.failures.size() + r.moreFailures;
    });
    QObject::connect(&session, &DecodingSession::passFinished, &app, [&] {
        if (++finished == options.selections.size()) app.quit();
    });

    std::size_t files = 0;
    for (const auto& selection : options.selections) {
        std::vector<std::string> paths;
        for (const auto& file : selection) {
            std::error_code ec;
            const std::filesystem::path full = std::filesystem::absolute(file, ec);
            paths.push_back(ec ? file : full.string());
        }
        files += paths.size();
        session.decodeFiles(std::move(paths));
    }
    app.exec();

    if (options.json) {
        PrintJson(run);
    } else {
        PrintSummary(run, *dir, files);
    }
    return run.failureCount == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (IsMergeCommand(argc, argv)) return RunMergeCommand(argc, argv);
    CommandLine options;
    if (const int status = ParseCommandLine(argc, argv, options); status >= 0) return status;
    int qtArgc = 1;
    QCoreApplication app(qtArgc, argv);
    return options.live ? RunLive(options, app) : RunFiles(options, app);
}
