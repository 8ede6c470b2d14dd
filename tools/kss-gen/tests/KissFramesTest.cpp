/*
 * Tests the KISS frame builder in three ways. First, single frames are checked byte for byte for
 * escaping. Then recordings are composed, finished, written to a file, decoded by the project's
 * decoder and compared with what the Recording predicts in lists, times, missing chunks and output
 * files. Last, the payload builders must throw on sizes and contents the format cannot carry.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "DecodeHelper.h"
#include "KissFrames.h"

namespace kssgen {
namespace {

using namespace kissframes;

struct EscapeCase {
    const char* what;
    std::uint8_t command;
    Bytes payload;
    Bytes framed;
};

TEST(KissFrames, EscapesEveryFendAndFescOnce) {
    const EscapeCase cases[] = {
        {"empty payload", 0x00, {}, {0xC0, 0x00, 0xC0}},
        {"plain bytes", 0x00, {0x01, 0x41, 0xFF}, {0xC0, 0x00, 0x01, 0x41, 0xFF, 0xC0}},
        {"FEND", 0x00, {0xC0}, {0xC0, 0x00, 0xDB, 0xDC, 0xC0}},
        {"FESC", 0x00, {0xDB}, {0xC0, 0x00, 0xDB, 0xDD, 0xC0}},
        {"FESC TFEND stays two bytes", 0x00, {0xDB, 0xDC}, {0xC0, 0x00, 0xDB, 0xDD, 0xDC, 0xC0}},
        {"FEND FEND", 0x00, {0xC0, 0xC0}, {0xC0, 0x00, 0xDB, 0xDC, 0xDB, 0xDC, 0xC0}},
        {"TFEND and TFESC alone", 0x00, {0xDC, 0xDD}, {0xC0, 0x00, 0xDC, 0xDD, 0xC0}},
        {"dropped command", 0x09, {0x41}, {0xC0, 0x09, 0x41, 0xC0}},
        {"FESC last", 0x00, {0x41, 0xDB}, {0xC0, 0x00, 0x41, 0xDB, 0xDD, 0xC0}},
    };
    for (const EscapeCase& c : cases) {
        // The leading 0x55 shows that AppendFrame adds to the buffer instead of replacing it.
        Bytes out = {0x55};  // frames are appended after what is there
        AppendFrame(out, c.command, c.payload);
        Bytes expected = {0x55};
        expected.insert(expected.end(), c.framed.begin(), c.framed.end());
        EXPECT_EQ(out, expected) << c.what;
    }
}

// Composes a recording, decodes it with the project's decoder and checks
// that every list and file is what the composer expects. This is what the
// benchmark's floor and the sample rely on.
struct RoundTripCase {
    const char* what;
    void (*compose)(Recording&);
};

Bytes Pattern(std::size_t size, std::uint8_t seed) {
    // Every byte value, FEND and FESC included, in a repeating run.
    Bytes b(size);
    // Seven is odd, so any 256 consecutive indexes give all 256 byte values, 0xC0 and 0xDB among
    // them.
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + seed);
    return b;
}

TEST(KissFrames, DecoderWritesWhatTheComposerExpects) {
    const RoundTripCase cases[] = {
        {"icon holding every byte value",
         [](Recording& r) { r.Icon(std::make_shared<const Bytes>(Pattern(300, 1))); }},
        {"largest icon", [](Recording& r) { r.Icon(std::make_shared<const Bytes>(Pattern(32767, 2))); }},
        {"thumbnails of 1, 200, 201 bytes and of 200 chunks",
         [](Recording& r) {
             r.Thumbnail(0x00000001, MakeThumbnail(Pattern(1, 3)), "one byte");
             r.Thumbnail(0xC0DBC0DB, MakeThumbnail(Pattern(200, 4)), "one chunk");
             // 201 bytes take two chunks, the second holding one byte, and an empty description is
             // sent too.
             r.Thumbnail(0x0000C000, MakeThumbnail(Pattern(201, 5)), "");
             r.Thumbnail(0xFFFFFFFF, MakeThumbnail(Pattern(40000, 6)),
                         std::string(kMaxDescriptionSize, 'x'));
         }},
        {"a shorter thumbnail after a longer one, then a name used again",
         [](Recording& r) {
             r.Thumbnail(0x10, MakeThumbnail(Pattern(2000, 7)), "ten chunks");
             // The 450-byte file needs three chunks, while slots left by the ten-chunk file still
             // hold its bytes.
             r.Thumbnail(0x11, MakeThumbnail(Pattern(450, 8)), "three chunks");
             // Reusing identifier 0x10 writes the same name again, so only this last write decides
             // the file's content.
             r.Thumbnail(0x10, MakeThumbnail(Pattern(999, 9)), "same name again");
         }},
        {"frames the decoder ignores between the pictures",
         [](Recording& r) {
             r.Text(kTypeBeacon, "beacon \xC0\xDB");
             r.Dropped("TXDELAY 30");
             r.Icon(std::make_shared<const Bytes>(Pattern(54, 10)));
             r.Frame(kCommandDropped, IconPayload(1, Pattern(20, 11)));
             r.Text(kTypeStatus, "status");
             r.Thumbnail(0x20, MakeThumbnail(Pattern(700, 12)), "after others");
         }},
    };
    for (const RoundTripCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The folder is named after the test, not the case, so each case's TempDir must be
        // destroyed before the next one recreates the same path.
        test::TempDir dir;
        Recording rec;
        c.compose(rec);
        // Finish adds the description index, which the decoder also writes, so the comparison
        // fails without it.
        rec.Finish();
        const auto file = dir.Path() / "in.kss";
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(rec.InMemory().data()), static_cast<std::streamsize>(rec.InMemory().size()));
        const auto out = dir.Path() / "out";
        // Every file found in this folder is counted against the expected writes, so it must start
        // empty.
        std::filesystem::create_directory(out);
        const Module1::DecoderState state = test::Decode(file, out);
        test::ExpectDecodedAsComposed(rec, state, out);
    }
}

TEST(KissFrames, RefusesWhatTheFormatCannotCarry) {
    // 32767 bytes is the largest icon the round trip above carries.
    EXPECT_THROW(IconPayload(0, Bytes(32768)), std::length_error);
    EXPECT_THROW(DescriptionPayload(0, std::string(91, 'x'), 0), std::length_error);
    EXPECT_THROW(DescriptionPayload(0, std::string("a\0b", 3), 0), std::invalid_argument);
    EXPECT_THROW(MakeThumbnail(Bytes(40001)), std::length_error);
    EXPECT_THROW(MakeThumbnail(Bytes{}), std::invalid_argument);
}

}  // namespace
}  // namespace kssgen
