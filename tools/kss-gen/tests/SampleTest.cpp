// The sample recording that ships with the program must decode into real
// pictures: icons and thumbnails an image viewer opens, each thumbnail with
// its description.

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <fstream>

#include "DecodeHelper.h"
#include "Recordings.h"

namespace kssgen {
namespace {

TEST(Sample, ComposedSampleDecodesToWhatWasPutIn) {
    test::TempDir dir;
    Recording rec;
    ComposeSample(rec);
    ASSERT_EQ(rec.Thumbnails().size(), rec.Descriptions().size());
    const auto file = dir.Path() / "sample.kss";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(rec.InMemory().data()), static_cast<std::streamsize>(rec.InMemory().size()));
    const auto out = dir.Path() / "out";
    std::filesystem::create_directory(out);
    test::ExpectDecodedAsComposed(rec, test::Decode(file, out), out);
}

TEST(Sample, ShippedSampleHoldsPicturesAViewerOpens) {
    ASSERT_TRUE(std::filesystem::exists(KSS_SAMPLE_FILE)) << KSS_SAMPLE_FILE;
    test::TempDir dir;
    const Module1::DecoderState state = test::Decode(KSS_SAMPLE_FILE, dir.Path());
    EXPECT_TRUE(state.failures.empty());

    // Names and descriptions don't depend on the JPEG library, so the
    // shipped file must match a fresh composition in them.
    Recording fresh;
    ComposeSample(fresh);
    EXPECT_EQ(state.icons, fresh.Icons());
    EXPECT_EQ(state.thumbnails, fresh.Thumbnails());
    EXPECT_EQ(state.descriptions, fresh.Descriptions());
    EXPECT_EQ(state.iconTimes, fresh.IconTimes());
    EXPECT_EQ(state.thumbnailTimes, fresh.ThumbnailTimes());
    // What a new user should meet: pictures with reception times, and one
    // thumbnail that arrived without one of its chunks.
    EXPECT_EQ(state.icons.size(), 6u);
    ASSERT_EQ(state.thumbnails.size(), 9u);
    EXPECT_EQ(std::count(state.iconTimes.begin(), state.iconTimes.end(), Module1::kNoTime), 0);
    EXPECT_EQ(std::count(state.thumbnailTimes.begin(), state.thumbnailTimes.end(), Module1::kNoTime), 0);
    EXPECT_EQ(Module1::FormatReceptionTime(state.iconTimes.front()).substr(0, 11), "2026-12-13T");
    EXPECT_EQ(state.missingChunks.size(), 1u);
    EXPECT_EQ(Module1::MissingChunks(state, 8).size(), 1u);
    const Bytes index = test::ReadFile(dir.Path() / Recording::kDescriptionIndexName);
    EXPECT_EQ(std::string(index.begin(), index.end()), fresh.DescriptionIndex());

    struct Kind {
        const Module1::TextList& names;
        const char* format;
    };
    for (const Kind& kind : {Kind{state.icons, "BMP"}, Kind{state.thumbnails, "JPEG"}}) {
        for (std::string_view name : kind.names) {
            QImage image;
            ASSERT_TRUE(image.load(QString::fromStdString((dir.Path() / name).string()), kind.format)) << name;
            if (&kind.names == &state.icons) {
                EXPECT_TRUE(image.width() == 16 || image.width() == 32) << name;
                EXPECT_EQ(image.height(), image.width()) << name;
            } else {
                EXPECT_EQ(image.size(), QSize(kSampleWidth, kSampleHeight)) << name;
                // A real picture, not one flat colour.
                EXPECT_NE(image.pixel(kSampleWidth / 2, 5), image.pixel(kSampleWidth / 2, kSampleHeight - 5)) << name;
            }
        }
    }
}

}  // namespace
}  // namespace kssgen
