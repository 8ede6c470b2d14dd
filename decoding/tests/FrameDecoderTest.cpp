/*
 * Tests DecodeFrame on single payloads. Byte 4 gives the frame type: 2 is an icon, 4 a thumbnail
 * chunk and 5 a description. The payload's other fields decide the lengths, the text ends and the
 * numbering. Other types and payloads too short to hold a type change nothing. A random test
 * checks that the decoder agrees, frame by frame and file by file, with a reference decoder that
 * reads the layout from the payload's hex text.
 */
#include "HexTextReference.h"
#include "TestSupport.h"

namespace {

using namespace testsupport;

using FrameDecoderTest = DecoderTest;

// The icon bytes are written unchanged, and iconCounter counts the icons written.
TEST_F(FrameDecoderTest, IconFrameWritesItsFileAndListsIt) {
    const Bytes bmp = Concat({Text("BM"), Filled(60, 0x30)});
    Decode(IconPayload(bmp));
    EXPECT_EQ(state.icons, std::vector<std::string>{"icon_1.bmp"});
    EXPECT_EQ(Output("icon_1.bmp"), bmp);
    EXPECT_EQ(state.iconCounter, 1);
}

// For the cases with no explicit length, the file is what the length field gives: zero-padded past
// the data, cut short before its end, or empty for 0 or for lengths with the top bit set.
TEST_F(FrameDecoderTest, IconLengthRules) {
    const struct {
        const char* what;
        Bytes payload;
        Bytes file;
    } cases[] = {
        {"bytes past the payload are zeros", IconPayload(3, {0x77}), {0x77, 0x00, 0x00}},
        {"length shorter than the data", IconPayload(2, {1, 2, 3, 4}), {1, 2}},
        {"length 0", IconPayload(0, {1, 2, 3}), {}},
        {"negative length 0x8000", IconPayload(0x8000, {1, 2, 3}), {}},
        {"negative length 0xFFFF", IconPayload(0xFFFF, {1, 2, 3}), {}},
        // With only byte 6 present the length field is that byte's digits.
        {"length cut to one byte", {0, 0, 0, 0, 0x02, 0x05}, Bytes(5, 0)},
        {"no length at all", {0, 0, 0, 0, 0x02}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh state, so numbering restarts at 1 and every case overwrites
        // icon_1.bmp in the shared output folder.
        Module1::DecoderState fresh;
        fresh.outputDir = state.outputDir;
        Module1::DecodeFrame(fresh, c.payload);
        ASSERT_EQ(fresh.icons, std::vector<std::string>{"icon_1.bmp"});
        EXPECT_EQ(Output("icon_1.bmp"), c.file);
    }
}

TEST_F(FrameDecoderTest, IconsAreNumberedAcrossTheRunAndStopAt32767) {
    Decode(IconPayload({1}));
    Decode(IconPayload({2}));
    Decode(IconPayload({3}));
    EXPECT_EQ(state.icons, (std::vector<std::string>{"icon_1.bmp", "icon_2.bmp", "icon_3.bmp"}));
    EXPECT_EQ(Output("icon_3.bmp"), Bytes{3});

    // Set just below the limit, the counter reaches 32767 with one more icon. After that, further
    // icons are neither listed nor written.
    state.iconCounter = 32766;
    Decode(IconPayload({4}));
    Decode(IconPayload({5}));  // the counter can't pass 32767: dropped
    Decode(IconPayload({6}));
    EXPECT_EQ(state.icons.back(), "icon_32767.bmp");
    EXPECT_EQ(state.icons.size(), 4u);
    EXPECT_EQ(state.iconCounter, 32767);
    EXPECT_EQ(Output("icon_32767.bmp"), Bytes{4});
}

// A description ends at the first zero byte, after the length in bytes, or at the end of the
// payload, whichever comes first. A length with the top bit set gives an empty text.
TEST_F(FrameDecoderTest, DescriptionRules) {
    const struct {
        const char* what;
        Bytes payload;
        std::string text;
    } cases[] = {
        {"plain text", DescriptionPayload("Harbour at dusk"), "Harbour at dusk"},
        {"length 0", DescriptionPayload(0, Text("ignored")), ""},
        {"ends at the first zero", DescriptionPayload(4, {0x41, 0x42, 0x00, 0x43}), "AB"},
        {"ends after L bytes", DescriptionPayload(3, Text("ABCDEF")), "ABC"},
        {"ends at the payload's end", DescriptionPayload(20, {'v', 'w', 'x', 'y', 'z'}), "vwxyz"},
        {"negative length", DescriptionPayload(0x8001, Text("ABC")), ""},
        {"bytes above 0x7F unchanged", DescriptionPayload(3, {0xE9, 0xC0, 0xFF}), "\xE9\xC0\xFF"},
        // Low byte first: 0x0102 is 258, so all five bytes are kept.
        {"little-endian length", Concat({{0, 0, 0, 0, 0x05, 0x02, 0x01}, Text("hello")}), "hello"},
        {"length cut to one byte", {0, 0, 0, 0, 0x05, 0x09}, ""},
    };
    // Descriptions are cleared per case, so each case must add exactly one entry.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        state.descriptions.clear();
        Decode(c.payload);
        EXPECT_EQ(state.descriptions, std::vector<std::string>{c.text});
    }
}

// The payloads are empty, too short to reach byte 4, or of every type except the three decoded
// ones. None of them may list anything or create a file.
TEST_F(FrameDecoderTest, OtherFrameTypesAndShortPayloadsChangeNothing) {
    std::vector<Bytes> payloads = {{}, {1}, {0, 0, 0, 0}, {0, 0, 0, 0x02}};
    for (int type = 0; type < 256; ++type) {
        if (type == 2 || type == 4 || type == 5) continue;
        payloads.push_back({0, 0, 0, 0, std::uint8_t(type), 0, 10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    }
    for (const Bytes& p : payloads) Decode(p);
    EXPECT_TRUE(state.icons.empty());
    EXPECT_TRUE(state.thumbnails.empty());
    EXPECT_TRUE(state.descriptions.empty());
    EXPECT_TRUE(OutputNames().empty());
}

// The frame layout is defined on the payload's hex text: two digits per
// byte, fields read by character position with the hex number rule, cut
// short at the end of the text. The reference decoder follows that
// literally, and the decoder must agree with it on random payloads of every
// length, including ones cut inside their fields.
TEST_F(FrameDecoderTest, AgreesWithTheHexTextModelOnRandomPayloads) {
    // The fixed seed makes every run see the same 4000 payloads.
    std::mt19937 rng(20261213);
    auto pick = [&](std::initializer_list<std::uint16_t> values) {
        return *(values.begin() + rng() % values.size());
    };
    reference::Reference model;
    for (int i = 0; i < 4000; ++i) {
        // About one payload in four is under 16 bytes, so that fields are often cut short. The
        // rest run up to 259 bytes.
        Bytes p(rng() % 4 == 0 ? rng() % 16 : rng() % 260);
        for (auto& b : p) b = std::uint8_t(rng());
        // The type byte favours the three decoded types, listed twice each, with a few others
        // mixed in.
        if (p.size() >= 5) p[4] = std::uint8_t(pick({2, 4, 5, 2, 4, 5, 0, 3, 0x42}));
        const std::uint16_t len = pick({0, 1, 3, 17, 100, 0x7FFF, 0x8000, 0xFFFF, std::uint16_t(rng())});
        const std::uint16_t chunk = pick({0, 1, 1, 2, 3, 5, 7, 12, 199, 200, 201, 0x8000, 0xFFFF, std::uint16_t(rng())});
        // Non-chunk frames get their length field in bytes 5 and 6 when the payload reaches that
        // far.
        if (p.size() >= 7 && p[4] != 4) {
            p[5] = std::uint8_t(len >> 8);
            p[6] = std::uint8_t(len);
        }
        // Chunk frames get their chunk number in bytes 12 and 13, low byte first.
        if (p.size() >= 14 && p[4] == 4) {
            p[12] = std::uint8_t(chunk);
            p[13] = std::uint8_t(chunk >> 8);
        }
        // The zero lands somewhere from byte 7 to the second-to-last byte, to test how text ends
        // inside the data.
        if (rng() % 3 == 0 && p.size() > 8) p[7 + rng() % (p.size() - 8)] = 0;  // zero inside a text

        model.DecodeFrame(p);
        Decode(p);
        ASSERT_EQ(state.icons, model.icons) << "frame " << i;
        ASSERT_EQ(state.thumbnails, model.thumbnails) << "frame " << i;
        ASSERT_EQ(state.descriptions, model.descriptions) << "frame " << i;
        // model.mark is the reference's equivalent of highestChunk.
        ASSERT_EQ(state.highestChunk, model.mark) << "frame " << i;
        ASSERT_EQ(state.iconCounter, model.iconCounter) << "frame " << i;
    }
    // These minimum counts guard against a random mix that produces too few thumbnails or files to
    // test anything.
    ASSERT_GT(model.thumbnails.size(), 20u);
    const reference::Files files = model.FinalFiles();
    ASSERT_GT(files.size(), 100u);
    for (const auto& [name, bytes] : files) EXPECT_EQ(Output(name), bytes) << name;
    // Equal counts mean the decoder wrote no file that the model lacks.
    EXPECT_EQ(OutputNames().size(), files.size());
}

}  // namespace
