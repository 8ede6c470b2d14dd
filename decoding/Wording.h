// The merge's summary as text: the same words for kss-decode --merge and
// the window's report.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Merge.h"

namespace Module1::merge {

// The merge's failures as lines ("path: reason"), the ones counted but not
// kept as a last line "and N more failures".
std::vector<std::string> FailureLines(const MergeResult& result);

// The summary: what was merged into `folder`, the icons, per thumbnail its
// chunk count, how many chunks each recording gave, what is still missing
// and its description; then the thumbnails whose start nobody received,
// the conflicts and `failures` (see FailureLines).
//
// `names` name the recordings in the text (index for index); empty: as
// given in the result.
std::string SummaryText(const MergeResult& result, std::string_view folder, const std::vector<std::string>& failures,
                        const std::vector<std::string>& names = {});

// "1, 2, 5" for a list of chunk numbers.
std::string NumbersText(const std::vector<int>& numbers);

// Description bytes for a UTF-8 terminal or window: Latin-1, control
// characters as spaces, the C1 range as '?'.
std::string PrintableText(std::string_view bytes);

}  // namespace Module1::merge
