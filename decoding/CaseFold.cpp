/*
 * Builds case-folded keys for UTF-8 names, and compares and sorts names by them. ASCII letters are
 * lowered directly. Other code points are looked up first in a sorted table of full folds, which
 * may give several code points, and then in sorted runs of simple folds, which shift evenly spaced
 * code points by a fixed delta. Keys compare as u32strings, so a stray byte sorts after any code
 * point in the same position.
 */
#include "CaseFold.h"

#include <algorithm>
#include <numeric>

#include "Utf8.h"

namespace Module1 {

namespace {

// Where bytes outside well-formed UTF-8 go in a key: above every code point.
constexpr char32_t kStrayByteBase = 0x110000;

}  // namespace

void AppendCaseFold(std::u32string& out, char32_t c) {
    using namespace casefold;
    const FullFold* fullEnd = kFullFolds + kFullFoldCount;
    const FullFold* full = std::lower_bound(kFullFolds, fullEnd, c,
                                            [](const FullFold& f, char32_t x) { return f.from < x; });
    if (full != fullEnd && full->from == c) {
        // Zero entries in `to` are skipped, so a fold shorter than the array adds only its real
        // code points.
        for (char32_t to : full->to)
            if (to != 0) out.push_back(to);
        return;
    }
    // The last run that starts at or before c is the only one that can hold it.
    const SimpleRun* runsEnd = kSimpleRuns + kSimpleRunCount;
    const SimpleRun* run = std::upper_bound(kSimpleRuns, runsEnd, c,
                                            [](char32_t x, const SimpleRun& r) { return x < r.first; });
    if (run != kSimpleRuns) {
        --run;
        const char32_t offset = c - run->first;
        // Example: a run with first 0x100, step 2 and count 10 folds 0x104 (offset 4, index 2),
        // but not 0x105 (odd offset) and not 0x114 (index 10).
        if (offset % run->step == 0 && offset / run->step < run->count) {
            // The delta may be negative, so the sum is taken in 64 bits.
            out.push_back(static_cast<char32_t>(static_cast<std::int64_t>(c) + run->delta));
            return;
        }
    }
    out.push_back(c);
}

std::u32string CaseFoldKey(std::string_view name) {
    std::u32string key;
    key.reserve(name.size());
    while (!name.empty()) {
        char32_t c = 0;
        std::size_t length = DecodeUtf8(name, c);
        if (length == 0) {
            // Only the bad byte is consumed, so decoding picks up again at the next byte; 0xFF
            // alone becomes 0x1100FF.
            key.push_back(kStrayByteBase + static_cast<unsigned char>(name.front()));
            length = 1;
        } else if (c < 0x80) {
            key.push_back(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
        } else {
            AppendCaseFold(key, c);
        }
        name.remove_prefix(length);
    }
    return key;
}

bool LessWithoutCase(std::string_view a, std::string_view b) { return CaseFoldKey(a) < CaseFoldKey(b); }

void SortWithoutCase(std::vector<std::string>& names) {
    // Each name is folded once, not once per comparison.
    std::vector<std::u32string> keys;
    keys.reserve(names.size());
    for (const std::string& name : names) keys.push_back(CaseFoldKey(name));
    std::vector<std::size_t> order(names.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // A stable sort keeps names with equal keys, such as "abc" and "ABC", in their given order.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return keys[x] < keys[y]; });

    std::vector<std::string> sorted;
    sorted.reserve(names.size());
    for (std::size_t i : order) sorted.push_back(std::move(names[i]));
    names = std::move(sorted);
}

}  // namespace Module1
