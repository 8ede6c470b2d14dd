#include "MergeReport.h"

#include <cstddef>
#include <cstdint>

namespace Module1::merge {

std::vector<std::string> FailureLines(const MergeResult& result) {
    std::vector<std::string> lines;
    for (const auto& f : result.failures) lines.push_back(f.path + ": " + f.reason);
    if (result.failureCount > result.failures.size())
        lines.push_back("and " + std::to_string(result.failureCount - result.failures.size()) + " more failures");
    return lines;
}

std::string NumbersText(const std::vector<int>& numbers) {
    std::string text;
    for (int n : numbers) text += (text.empty() ? "" : ", ") + std::to_string(n);
    return text;
}

std::string PrintableText(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c < 0x20 || c == 0x7F) out += ' ';
        else if (c < 0x80) out += static_cast<char>(c);
        else if (c < 0xA0) out += '?';
        else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string SummaryText(const MergeResult& r, std::string_view folder, const std::vector<std::string>& failures,
                        const std::vector<std::string>& names) {
    const std::vector<std::string>& recordings = names.size() == r.recordings.size() ? names : r.recordings;
    std::string out = "Merged " + std::to_string(r.recordings.size()) +
                      (r.recordings.size() == 1 ? " recording" : " recordings") + " into " + std::string(folder) + "\n";
    out += "Icons (" + std::to_string(r.icons.size()) + "):";
    for (const auto& name : r.icons) out += " " + name;
    std::vector<std::string> descriptions(r.thumbnails.size());
    for (const auto& [thumb, text] : r.descriptions)
        if (thumb < descriptions.size()) descriptions[thumb] = PrintableText(text);
    std::size_t written = 0, startMissing = 0;
    for (const auto& t : r.thumbnails) {
        written += t.written;
        startMissing += t.startMissing;
    }
    out += "\nThumbnails (" + std::to_string(written) + "):\n";
    const auto from = [&](const MergedThumbnail& t) {
        std::string text;
        for (std::size_t k = 0; k < recordings.size(); ++k) {
            const std::size_t n = t.ChunksFrom(k).size();
            if (n > 0) text += (text.empty() ? "" : ", ") + recordings[k] + " " + std::to_string(n);
        }
        return text;
    };
    for (std::size_t i = 0; i < r.thumbnails.size(); ++i) {
        const auto& t = r.thumbnails[i];
        if (!t.written) continue;
        out += "  " + t.name + "  " + std::to_string(t.highest) + (t.highest == 1 ? " chunk" : " chunks") +
               " from " + from(t);
        if (const std::vector<int> missing = t.Missing(); !missing.empty())
            out += std::string(" (incomplete: ") + (missing.size() == 1 ? "chunk " : "chunks ") + NumbersText(missing) +
                   " missing)";
        if (!descriptions[i].empty()) out += "  " + descriptions[i];
        out += '\n';
    }
    if (startMissing > 0) {
        out += "Start missing, not written (" + std::to_string(startMissing) + "):\n";
        for (const auto& t : r.thumbnails) {
            if (!t.startMissing) continue;
            const std::size_t received = static_cast<std::size_t>(t.highest) - t.Missing().size();
            out += "  " + t.name + "  nobody received its first chunk; " + std::to_string(received) + " of chunks " +
                   std::to_string(t.highest) + " to 1 received, from " + from(t) + "\n";
        }
    }
    if (!r.conflicts.empty()) {
        out += "Conflicts (" + std::to_string(r.conflicts.size()) + "):\n";
        const auto list = [&](const std::vector<std::uint16_t>& which) {
            std::string text;
            for (auto k : which) text += (text.empty() ? "" : ", ") + recordings[k];
            return text;
        };
        for (const auto& c : r.conflicts) {
            const bool chunk = c.kind == MergeConflict::Kind::Chunk;
            out += "  " + r.thumbnails[c.thumbnail].name + (chunk ? " chunk " + std::to_string(c.chunk) : " description");
            for (std::size_t v = 0; v < c.versions.size(); ++v) {
                out += v == 0 ? ": kept " : "; other ";
                if (!chunk) out += "\"" + PrintableText(c.versions[v].text) + "\" ";
                out += (chunk ? "" : "(") + std::string(chunk && v == 0 ? "the bytes of " : "") +
                       list(c.versions[v].recordings) + (chunk ? "" : ")");
            }
            out += '\n';
        }
    }
    if (!failures.empty()) {
        out += "Failures (" + std::to_string(failures.size()) + "):\n";
        for (const auto& f : failures) out += "  " + f + '\n';
    }
    return out;
}

}  // namespace Module1::merge
