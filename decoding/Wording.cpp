/*
 * Turns chunk lists, counts, reception times, description bytes and merge results into the English
 * text users read. Small phrase builders compose into larger ones. MissingChunksText and
 * MissingBytesPhrase feed IncompleteNote, and RecordingVerdict feeds RecordingVerdicts and
 * RecordingVerdictsSection. SummaryText stitches all of these into a merge summary. File names and
 * paths go through ShownName and description bytes through PrintableText, so the text stays UTF-8
 * on one line per entry.
 */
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
    // The noun follows the list size: {7, 12} gives "chunks 7, 12 missing".
    return (missing.size() == 1 ? "chunk " : "chunks ") + MissingChunksText(missing) + " missing";
}

std::string ChunkRangesText(std::span<const int> numbers) {
    // Copies, sorts and removes repeats, so input order and duplicates do not change the text.
    std::vector<int> sorted(numbers.begin(), numbers.end());
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    std::string text;
    for (std::size_t i = 0; i < sorted.size();) {
        std::size_t j = i;
        while (j + 1 < sorted.size() && sorted[j + 1] == sorted[j] + 1) ++j;
        if (!text.empty()) text += ", ";
        text += std::to_string(sorted[i]);
        if (j > i) text += "\xE2\x80\x93" + std::to_string(sorted[j]);  // an en dash
        i = j + 1;
    }
    return text;
}

std::string ChunkCountText(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " chunk" : " chunks");
}

std::string ChunksOfText(std::size_t received, std::size_t total) {
    return std::to_string(received) + " of " + std::to_string(total) + " chunks";
}

std::string ChunksOfShortText(std::size_t received, std::size_t total, std::size_t missing) {
    // With nothing missing this is the long form, so the tile never says "0 missing".
    if (missing == 0) return ChunksOfText(received, total);
    return std::to_string(received) + " of " + std::to_string(total) + ", " + std::to_string(missing) + " missing";
}

std::string MoreFailuresText(std::uint64_t count) {
    return "and " + std::to_string(count) + (count == 1 ? " more failure" : " more failures");
}

std::string ChunkConflictText(std::string_view thumbnail, int chunk, std::span<const std::uint32_t> votes) {
    const auto copies = [](std::uint32_t n) { return std::to_string(n) + (n == 1 ? " copy" : " copies"); };
    std::string out = std::string(thumbnail) + " chunk " + std::to_string(chunk);
    // The first version is the kept one. Votes {2, 1} for chunk 5 read "… chunk 5: kept the bytes
    // of 2 copies; other 1 copy".
    for (std::size_t v = 0; v < votes.size(); ++v) out += (v == 0 ? ": kept the bytes of " : "; other ") + copies(votes[v]);
    return out;
}

std::string ConflictCountText(std::uint64_t count) {
    return std::to_string(count) + (count == 1 ? " chunk conflict" : " chunk conflicts") + " between copies";
}

// --- Printable text ----------------------------------------------------------------

std::string PrintableText(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        // Each byte is taken as one Latin-1 character. C0 controls and DEL become spaces and
        // 0x80–0x9F become '?'. Bytes from 0xA0 up are re-encoded as two UTF-8 bytes, so 0xE9
        // becomes C3 A9. Each input byte maps on its own, so the output never splits a sequence.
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

// The year is 64-bit because any 64-bit millisecond count must give a year, far beyond the
// 0000–9999 range.
struct Date {
    std::int64_t year;
    int month, day;
};

// The proleptic Gregorian date of a day number (0 is 1970-01-01), counted
// in 400-year eras of 146097 days that all look alike.
Date DateOfDay(std::int64_t days) {
    days += 719468;  // days from 0000-03-01 to 1970-01-01
    // FloorDiv puts days before 0000-03-01 into negative eras instead of truncating toward era 0.
    const std::int64_t era = FloorDiv(days, 146097);
    const std::int64_t dayOfEra = days - era * 146097;                                            // 0..146096
    // Leap days are taken out before dividing by 365: one every 1460 days, put back every 36524,
    // and taken out again at the era's last day. For 1970-01-01, dayOfEra 135080 gives (135080 −
    // 92 + 3 − 0) / 365 = 369.
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;  // 0..399
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);  // from March 1
    const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;                                  // 0 is March
    const int day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    const int month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    // Years here begin on March 1, so January and February belong to the next calendar year: 369 +
    // 4 × 400 + 1 = 1970.
    return {yearOfEra + era * 400 + (month <= 2), month, day};
}

}  // namespace

std::string FormatReceptionTime(std::int64_t ms) {
    if (ms == kNoTime) return {};
    constexpr std::int64_t kMsPerDay = 86400000;
    // 1234 ms gives day 0 and 1234 ms into it, which formats as "1970-01-01T00:00:01.234Z".
    const std::int64_t days = FloorDiv(ms, kMsPerDay);
    // Not ms - days * kMsPerDay: near the lowest times that product is
    // below the lowest 64-bit number.
    const std::int64_t inDay = ms % kMsPerDay + (ms % kMsPerDay < 0 ? kMsPerDay : 0);
    const Date date = DateOfDay(days);
    const int hour = static_cast<int>(inDay / 3600000), minute = static_cast<int>(inDay / 60000 % 60);
    const int second = static_cast<int>(inDay / 1000 % 60), milli = static_cast<int>(inDay % 1000);
    // 32 bytes hold any 64-bit year with its sign, and the fixed fields after it.
    char year[32], rest[32];
    // Years 0000-9999 as four digits; others need the expanded form.
    if (date.year >= 0 && date.year <= 9999)
        std::snprintf(year, sizeof year, "%04lld", static_cast<long long>(date.year));
    else
        std::snprintf(year, sizeof year, "%+05lld", static_cast<long long>(date.year));
    std::snprintf(rest, sizeof rest, "-%02d-%02dT%02d:%02d:%02d.%03dZ", date.month, date.day, hour, minute, second,
                  milli);
    // Year −1 comes out as "-0001" and 10000 as "+10000".
    return std::string(year) + rest;
}


std::string FailureLine(const DecodeFailure& failure) { return ShownName(failure.path) + ": " + failure.reason; }

std::string MissingBytesPhrase(std::size_t missingBytes) {
    if (missingBytes == 0) return {};
    return std::to_string(missingBytes) + (missingBytes == 1 ? " byte missing" : " bytes missing");
}

std::string IncompleteNote(std::span<const int> missingChunks, std::size_t missingBytes) {
    // When both are given, the byte count wins: (…, 2048) gives " (incomplete: 2048 bytes
    // missing)".
    const std::string phrase = missingBytes > 0 ? MissingBytesPhrase(missingBytes) : MissingChunksPhrase(missingChunks);
    return phrase.empty() ? std::string() : " (incomplete: " + phrase + ")";
}

namespace {

// Whole per cent, rounded down, so that 100% means all of them.
std::string Percent(std::uint64_t part, std::uint64_t whole) {
    // Long double keeps part × 100 from overflowing 64 bits, and the cast truncates, so 99.9%
    // shows as 99%. Callers reach this only with a non-zero whole.
    const long double share = static_cast<long double>(part) * 100 / static_cast<long double>(whole);
    return std::to_string(static_cast<std::uint64_t>(share)) + "%";
}

}  // namespace

std::string RecordingVerdict(const RecordingFacts& facts, std::string_view name) {
    const std::string shown = ShownName(name);
    const std::string notKiss = shown + " does not look like a KISS recording: ";
    // More than half is tested as twice the part exceeding the whole. With 51 of 100 bytes outside
    // frames, this returns "51% of its bytes…".
    if (facts.bytes > 0 && facts.bytesOutside * 2 > facts.bytes)
        return notKiss + Percent(facts.bytesOutside, facts.bytes) + " of its bytes lie outside frames";
    const std::uint64_t frames = facts.AllFrames();
    if (frames > 0 && facts.UnknownFrames() * 2 > frames)
        return notKiss + Percent(facts.UnknownFrames(), frames) + " of its " + std::to_string(frames) +
               (frames == 1 ? " frame is" : " frames are") + " of unknown types";
    // The checks above run first, so a recording that mostly looks wrong is reported even when it
    // gave pictures.
    if (facts.pictures > 0 || facts.descriptions > 0) return {};
    const std::string none = "no pictures found in " + shown;
    // An empty recording is told apart from one whose bytes hold no frames.
    if (facts.bytes == 0) return none + ": it is empty";
    if (frames == 0) return none + ": it holds no KISS frames";
    return none;
}

std::string RecordingVerdictsSection(const std::vector<std::string>& verdicts) {
    if (verdicts.empty()) return {};
    std::string out = "Recordings that gave nothing or look wrong (" + std::to_string(verdicts.size()) + "):\n";
    for (const auto& v : verdicts) out += "  " + v + '\n';
    return out;
}

namespace merge {

std::vector<std::string> FailureLines(const MergeResult& result) {
    std::vector<std::string> lines;
    for (const auto& f : result.failures) lines.push_back(FailureLine(f));
    if (result.failureCount > result.failures.size())
        lines.push_back(MoreFailuresText(result.failureCount - result.failures.size()));
    return lines;
}

std::vector<std::string> RecordingVerdicts(const MergeResult& r, const std::vector<std::string>& names) {
    // The caller's names are used only when there is exactly one per recording; otherwise the
    // result's own names are used.
    const std::vector<std::string>& given = names.size() == r.recordings.size() ? names : r.recordings;
    std::vector<std::string> verdicts;
    // The loop stops at the shorter list and skips recordings whose facts say they were not read.
    for (std::size_t k = 0; k < r.recordingFacts.size() && k < given.size(); ++k)
        if (r.recordingFacts[k].read)
            if (std::string v = RecordingVerdict(r.recordingFacts[k], given[k]); !v.empty()) verdicts.push_back(std::move(v));
    return verdicts;
}

std::string SummaryText(const MergeResult& r, std::string_view folder, const std::vector<std::string>& failures,
                        const std::vector<std::string>& names) {
    // Names as people read them: bytes that are not UTF-8 as \xE9, one line.
    std::vector<std::string> recordings;
    // This is the same fallback as in RecordingVerdicts, applied before ShownName.
    for (const std::string& name : names.size() == r.recordings.size() ? names : r.recordings)
        recordings.push_back(ShownName(name));
    std::string out;
    // Said first: a merge whose every write failed (a folder that can't be
    // written) must not read like one that worked.
    if (r.filesWritten == 0)
        out += "Nothing was written into " + ShownName(folder) + (failures.empty() ? ".\n" : "; see the failures below.\n");
    out += "Merged " + std::to_string(r.recordings.size()) +
           (r.recordings.size() == 1 ? " recording" : " recordings") + " into " + ShownName(folder) + "\n";
    out += "Icons (" + std::to_string(r.icons.size()) + "):";
    for (std::size_t i = 0; i < r.icons.size(); ++i) {
        // Icons past the end of iconsMissingBytes get no note.
        out += " " + r.icons[i];
        if (i < r.iconsMissingBytes.size()) out += IncompleteNote({}, r.iconsMissingBytes[i]);
    }
    // Descriptions are placed by thumbnail index, and indexes outside the thumbnail list are
    // dropped.
    std::vector<std::string> descriptions(r.thumbnails.size());
    for (const auto& [thumb, text] : r.descriptions)
        if (thumb < descriptions.size()) descriptions[thumb] = PrintableText(text);
    // The heading counts only written thumbnails. Thumbnails whose start is missing are summed
    // here for their own section.
    std::size_t written = 0, startMissing = 0;
    for (const auto& t : r.thumbnails) {
        written += t.written;
        startMissing += t.startMissing;
    }
    out += "\nThumbnails (" + std::to_string(written) + "):\n";
    // The result lists each recording that gave chunks and its count, in recording order, e.g.
    // "a.kss 3, b.kss 2". Recordings that gave none are left out.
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
        // Thumbnails not written are left to the start-missing section below.
        if (!t.written) continue;
        out += "  " + t.name + "  " + ChunkCountText(static_cast<std::size_t>(t.highest)) +
               " from " + from(t);
        out += IncompleteNote(t.Missing());
        if (!descriptions[i].empty()) out += "  " + descriptions[i];
        out += '\n';
    }
    if (startMissing > 0) {
        out += "Start missing, not written (" + std::to_string(startMissing) + "):\n";
        for (const auto& t : r.thumbnails) {
            if (!t.startMissing) continue;
            // With highest 12 and 4 missing, this reads "8 of chunks 12 to 1 received".
            const std::size_t received = static_cast<std::size_t>(t.highest) - t.Missing().size();
            out += "  " + t.name + "  nobody received its first chunk; " + std::to_string(received) + " of chunks " +
                   std::to_string(t.highest) + " to 1 received, from " + from(t) + "\n";
        }
    }
    if (!r.conflicts.empty()) {
        out += "Conflicts (" + std::to_string(r.conflicts.size()) + "):\n";
        // Joins the shown names of the recordings that carried one version.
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
                // Description versions are quoted and their recordings put in parentheses:
                // `description: kept "hi" (a.kss); other "ho" (b.kss)`. Chunk versions say "kept
                // the bytes of a.kss, b.kss; other c.kss".
                if (!chunk) out += "\"" + PrintableText(c.versions[v].text) + "\" ";
                out += (chunk ? "" : "(") + std::string(chunk && v == 0 ? "the bytes of " : "") +
                       list(c.versions[v].recordings) + (chunk ? "" : ")");
            }
            out += '\n';
        }
    }
    // This adds nothing when no recording has a verdict.
    out += RecordingVerdictsSection(RecordingVerdicts(r, names));
    // The failure lines come from the caller, for example FailureLines, and are printed as given.
    if (!failures.empty()) {
        out += "Failures (" + std::to_string(failures.size()) + "):\n";
        for (const auto& f : failures) out += "  " + f + '\n';
    }
    return out;
}

}  // namespace merge
}  // namespace Module1
