#include "Wording.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "Merge.h"
#include "Utf8.h"

namespace Module1 {

// --- Chunk lists -----------------------------------------------------------------

std::string MissingChunksText(std::span<const int> missing) {
    std::string text;
    for (int n : missing) {
        if (!text.empty()) text += ", ";
        text += std::to_string(n);
    }
    return text;
}

std::string MissingChunksPhrase(std::span<const int> missing) {
    if (missing.empty()) return {};
    return (missing.size() == 1 ? "chunk " : "chunks ") + MissingChunksText(missing) + " missing";
}

std::string ChunkConflictText(std::string_view thumbnail, int chunk, std::span<const std::uint32_t> votes) {
    const auto copies = [](std::uint32_t n) { return std::to_string(n) + (n == 1 ? " copy" : " copies"); };
    std::string out = std::string(thumbnail) + " chunk " + std::to_string(chunk);
    for (std::size_t v = 0; v < votes.size(); ++v) out += (v == 0 ? ": kept the bytes of " : "; other ") + copies(votes[v]);
    return out;
}

// --- Printable text ----------------------------------------------------------------

std::string PrintableText(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c < 0x20 || c == 0x7F) out += ' ';
        else if (c < 0x80) out += static_cast<char>(c);
        else if (c < 0xA0) out += '?';
        else AppendUtf8(out, c);
    }
    return out;
}

// --- Reception times: UTC, ISO 8601, to the millisecond ----------------------------

namespace {

// Floor division: -1 ms is 1969-12-31T23:59:59.999Z, not 1970-01-01.
constexpr std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

struct Date {
    std::int64_t year;
    int month, day;
};

// The proleptic Gregorian date of a day number (0 is 1970-01-01), counted
// in 400-year eras of 146097 days that all look alike.
Date DateOfDay(std::int64_t days) {
    days += 719468;  // days from 0000-03-01 to 1970-01-01
    const std::int64_t era = FloorDiv(days, 146097);
    const std::int64_t dayOfEra = days - era * 146097;                                            // 0..146096
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;  // 0..399
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);  // from March 1
    const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;                                  // 0 is March
    const int day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    const int month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    return {yearOfEra + era * 400 + (month <= 2), month, day};
}

}  // namespace

std::string FormatReceptionTime(std::int64_t ms) {
    if (ms == kNoTime) return {};
    constexpr std::int64_t kMsPerDay = 86400000;
    const std::int64_t days = FloorDiv(ms, kMsPerDay);
    // Not ms - days * kMsPerDay: near the lowest times that product is
    // below the lowest 64-bit number.
    const std::int64_t inDay = ms % kMsPerDay + (ms % kMsPerDay < 0 ? kMsPerDay : 0);
    const Date date = DateOfDay(days);
    const int hour = static_cast<int>(inDay / 3600000), minute = static_cast<int>(inDay / 60000 % 60);
    const int second = static_cast<int>(inDay / 1000 % 60), milli = static_cast<int>(inDay % 1000);
    char year[32], rest[32];
    // Years 0000-9999 as four digits; others need the expanded form.
    if (date.year >= 0 && date.year <= 9999)
        std::snprintf(year, sizeof year, "%04lld", static_cast<long long>(date.year));
    else
        std::snprintf(year, sizeof year, "%+05lld", static_cast<long long>(date.year));
    std::snprintf(rest, sizeof rest, "-%02d-%02dT%02d:%02d:%02d.%03dZ", date.month, date.day, hour, minute, second,
                  milli);
    return std::string(year) + rest;
}


std::string FailureLine(const DecodeFailure& failure) { return ShownName(failure.path) + ": " + failure.reason; }

namespace merge {

std::vector<std::string> FailureLines(const MergeResult& result) {
    std::vector<std::string> lines;
    for (const auto& f : result.failures) lines.push_back(FailureLine(f));
    if (result.failureCount > result.failures.size())
        lines.push_back("and " + std::to_string(result.failureCount - result.failures.size()) + " more failures");
    return lines;
}

std::string SummaryText(const MergeResult& r, std::string_view folder, const std::vector<std::string>& failures,
                        const std::vector<std::string>& names) {
    // Names as people read them: bytes that are not UTF-8 as \xE9, one line.
    std::vector<std::string> recordings;
    for (const std::string& name : names.size() == r.recordings.size() ? names : r.recordings)
        recordings.push_back(ShownName(name));
    std::string out = "Merged " + std::to_string(r.recordings.size()) +
                      (r.recordings.size() == 1 ? " recording" : " recordings") + " into " + ShownName(folder) + "\n";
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
            out += " (incomplete: " + MissingChunksPhrase(missing) + ")";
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

}  // namespace merge
}  // namespace Module1
