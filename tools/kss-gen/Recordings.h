// The recordings kss-gen makes: the sample that ships with the program, large
// recordings for the benchmark, and small seed files for the fuzzer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "Recording.h"

namespace kssgen {

// Size of the sample's thumbnails.
inline constexpr int kSampleWidth = 128;
inline constexpr int kSampleHeight = 96;

// The sample: a few icons, nine thumbnails with their descriptions (the
// last lacks a chunk) and some frames the decoder ignores, every frame
// after a reception time. Written to `rec`, which is then finished.
void ComposeSample(Recording& rec);

// A large recording: a pool of pictures sent again and again under new
// identifiers, with icons, descriptions and other frames between them,
// until at least `minimumSize` bytes are written. `rec` is then finished.
void ComposeBench(Recording& rec, std::uint64_t minimumSize);

// Small files for the fuzzer, each a few hundred bytes to a few KB.
struct SeedFile {
    std::string name;
    Bytes bytes;
};
std::vector<SeedFile> ComposeSeeds();

}  // namespace kssgen
