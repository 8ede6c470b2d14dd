// The sample's second station: two recordings of the sample's transmission
// that each lost other chunks. Each decodes to what was put in; merged, they
// complete every thumbnail but the last, whose chunk both lost.

#include <gtest/gtest.h>

#include <fstream>

#include "DecodeHelper.h"
#include "Merge.h"
#include "Recordings.h"

namespace kssgen {
namespace {

void Save(const std::filesystem::path& file, const Recording& rec) {
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(rec.InMemory().data()), static_cast<std::streamsize>(rec.InMemory().size()));
}

std::size_t Incomplete(const Module1::DecoderState& state) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < state.thumbnails.size(); ++i) n += !Module1::MissingChunks(state, i).empty();
    return n;
}

TEST(Stations, EachDecodesAsComposedAndTheirMergeCompletesAllButTheLast) {
    test::TempDir dir;
    Recording a, b, sample;
    ComposeStation(a, 1);
    ComposeStation(b, 2);
    ComposeSample(sample);
    Save(dir.Path() / "station-a.kss", a);
    Save(dir.Path() / "station-b.kss", b);
    for (const char* station : {"a", "b"}) {
        const auto out = dir.Path() / (std::string("out-") + station);
        std::filesystem::create_directory(out);
        const Recording& rec = station[0] == 'a' ? a : b;
        test::ExpectDecodedAsComposed(rec, test::Decode(dir.Path() / ("station-" + std::string(station) + ".kss"), out),
                                      out);
    }

    Module1::MemorySink sink;
    const auto result = Module1::merge::MergeRecordings(
        {(dir.Path() / "station-a.kss").string(), (dir.Path() / "station-b.kss").string()}, sink);
    EXPECT_EQ(result.failureCount, 0u);
    EXPECT_TRUE(result.conflicts.empty());
    ASSERT_EQ(result.thumbnails.size(), sample.Thumbnails().size());
    // The sample is the same transmission with only the last thumbnail's
    // middle chunk lost; its other files are what the merge must write.
    std::map<std::string, Bytes> expected;
    for (const OutputWrite& w : sample.Writes()) expected[w.name] = *w.bytes;
    for (std::size_t i = 0; i < result.thumbnails.size(); ++i) {
        const auto& t = result.thumbnails[i];
        EXPECT_EQ(t.name, sample.Thumbnails()[i]);
        if (i + 1 < result.thumbnails.size()) {
            EXPECT_TRUE(t.Complete()) << t.name;
            EXPECT_EQ(sink.files().at(t.name), expected.at(t.name)) << t.name;
        } else {
            std::vector<int> missing = sample.MissingChunks()[i];
            EXPECT_EQ(t.Missing(), missing);
            EXPECT_FALSE(t.startMissing);
        }
    }
    for (const std::string& icon : sample.Icons()) EXPECT_EQ(sink.files().at(icon), expected.at(icon)) << icon;
    const std::string index = sample.DescriptionIndex();
    EXPECT_EQ(sink.files().at("thumb_description.txt"), Bytes(index.begin(), index.end()));
}

TEST(Stations, ShippedStationsMergeIntoEightWholeThumbnailsAndOneWithAGap) {
    for (const char* file : {KSS_STATION_A_FILE, KSS_STATION_B_FILE})
        ASSERT_TRUE(std::filesystem::exists(file)) << file;
    test::TempDir dir;
    // Alone, each station has incomplete thumbnails.
    std::filesystem::create_directory(dir.Path() / "a");
    std::filesystem::create_directory(dir.Path() / "b");
    EXPECT_EQ(Incomplete(test::Decode(KSS_STATION_A_FILE, dir.Path() / "a")), 3u);
    EXPECT_EQ(Incomplete(test::Decode(KSS_STATION_B_FILE, dir.Path() / "b")), 4u);

    Module1::MemorySink sink;
    const auto result = Module1::merge::MergeRecordings({KSS_STATION_A_FILE, KSS_STATION_B_FILE}, sink);
    EXPECT_EQ(result.failureCount, 0u);
    EXPECT_EQ(result.icons.size(), 6u);
    ASSERT_EQ(result.thumbnails.size(), 9u);
    for (std::size_t i = 0; i + 1 < 9; ++i) EXPECT_TRUE(result.thumbnails[i].Complete()) << result.thumbnails[i].name;
    EXPECT_EQ(result.thumbnails[8].Missing().size(), 1u);
    // Names and descriptions don't depend on the JPEG library.
    Recording sample;
    ComposeSample(sample);
    const std::string index = sample.DescriptionIndex();
    EXPECT_EQ(sink.files().at("thumb_description.txt"), Bytes(index.begin(), index.end()));
}

}  // namespace
}  // namespace kssgen
