// Two live links hearing one transmission at the same time (two stations,
// one pass): each link's bytes are a stream of its own, decoded interleaved
// with the other's in pieces of any size. Each station loses other frames;
// together they heard everything. The run lists every picture and
// description once, and every file is the one sent.
#include <algorithm>

#include "TestSupport.h"
#include "TwoStations.h"

namespace {

using namespace testsupport;
using namespace twostations;

struct Case {
    const char* name;
    Losses a, b;
    std::size_t piece;  // bytes per piece, the links taking turns
    std::size_t lag;    // bytes of A decoded before B's first
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"BothWholeFrameByFrame", {}, {}, 230, 0},
    {"EachLostWhatTheOtherHas",
     {{{kT2.id, {3, 4}}, {kT1.id, {6}}}, {1}},
     {{{kT2.id, {9, 10}}, {kT3.id, {2}}}, {2}},
     97, 0},
    {"OneByteAtATime", {{{kT2.id, {11}}}, {1}}, {{{kT2.id, {2}}}, {3}}, 1, 0},
    // B lags behind: A has written T1 and most of T2 before B's first
    // frame, so B's copies go into files A wrote.
    {"BLagsBehind", {{{kT2.id, {3, 4, 5}}}, {}}, {{{kT1.id, {2}}}, {0, 3}}, 512, 4000},
    // A's last icon (the repeat) is lost: B's repeat is a picture of its
    // own, not a copy of A's first icon A, which B matched already.
    {"RepeatHeardByOneStation", {{}, {3}}, {}, 300, 100},
    {"BigPieces", {{{kT3.id, {4}}}, {}}, {{{kT1.id, {3}}}, {}}, 1 << 16, 0},
    // The last description one station lost, the other's fills in.
    // (Descriptions pair with thumbnails by position within a stream, so
    // an earlier one lost shifts that station's later pairs, as in a
    // recording.)
    {"TheOtherHasTheLastDescription", {{{kT2.id, {5}}}, {}, {kT3.id}}, {{{kT2.id, {7}}}}, 97, 0},
};

class LiveStreamsTest : public DecoderTest, public ::testing::WithParamInterface<Case> {};

TEST_P(LiveStreamsTest, EveryPictureOnceAndWhole) {
    const Case& c = GetParam();
    const Bytes a = Station(c.a), b = Station(c.b);
    {
        Module1::FrameSplitter linkA(state, Module1::FrameSplitter::Stream::Live);
        Module1::FrameSplitter linkB(state, Module1::FrameSplitter::Stream::Live);
        std::size_t atA = 0, atB = 0;
        const auto feed = [&](Module1::FrameSplitter& s, const Bytes& bytes, std::size_t& at, std::size_t n) {
            n = std::min(n, bytes.size() - at);
            s.Feed(std::span(bytes).subspan(at, n));
            at += n;
        };
        feed(linkA, a, atA, c.lag);
        while (atA < a.size() || atB < b.size()) {
            feed(linkA, a, atA, c.piece);
            feed(linkB, b, atB, c.piece);
        }
        linkA.Finish();
        linkB.Finish();
    }
    Module1::WriteDescriptionIndex(state);

    // Icons: A, B, C, and A once more, where either station heard it.
    std::vector<Bytes> icons;
    for (int i = 0; i < 4; ++i) {
        if (c.a.icons.count(i) && c.b.icons.count(i)) continue;
        icons.push_back(i == 0 || i == 3 ? kIconA : i == 1 ? kIconB : kIconC);
    }
    ASSERT_EQ(state.icons.size(), icons.size());
    for (std::size_t i = 0; i < icons.size(); ++i) {
        const std::string name = "icon_" + std::to_string(i + 1) + ".bmp";
        EXPECT_EQ(std::string(state.icons[i]), name);
        EXPECT_EQ(Output(name), icons[i]) << name;
    }

    ASSERT_EQ(state.thumbnails.size(), 3u);
    std::size_t i = 0;
    for (const Thumb* t : {&kT1, &kT2, &kT3}) {
        EXPECT_EQ(std::string(state.thumbnails[i]), t->Name());
        EXPECT_EQ(Output(t->Name()), t->Written()) << t->Name();
        EXPECT_TRUE(Module1::MissingChunks(state, i).empty()) << t->Name();
        ++i;
    }
    const Bytes index = Output(std::string(Module1::kDescriptionIndexName));
    EXPECT_EQ(std::string(index.begin(), index.end()),
              kT1.Name() + " | first\r\n" + kT2.Name() + " | second\r\n" + kT3.Name() + " | third\r\n");
}

INSTANTIATE_TEST_SUITE_P(TwoStations, LiveStreamsTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Hears the engine's pictures.
class Pictures final : public Module1::DecodeListener {
public:
    void ThumbnailWritten(std::size_t index, std::string_view, std::span<const int> missing, std::int64_t,
                          bool) override {
        written.push_back({index, std::vector<int>(missing.begin(), missing.end())});
    }
    void ThumbnailCopied(std::size_t index, std::string_view, std::span<const int> missing, bool) override {
        copied.push_back({index, std::vector<int>(missing.begin(), missing.end())});
    }
    void IconCopied(std::size_t index) override { iconsCopied.push_back(index); }
    std::vector<std::pair<std::size_t, std::vector<int>>> written, copied;
    std::vector<std::size_t> iconsCopied;
};

using LiveStreamsEventsTest = DecoderTest;

// The first copy lists the thumbnail with what it lacked; the other link's
// copy is said as a copy of that entry, with what the file lacks after it.
TEST_F(LiveStreamsEventsTest, ACopyIsSaidAgainstTheEntryItCompleted) {
    Pictures heard;
    state.listener = &heard;
    Module1::FrameSplitter linkA(state, Module1::FrameSplitter::Stream::Live);
    Module1::FrameSplitter linkB(state, Module1::FrameSplitter::Stream::Live);
    linkA.Feed(Station({{{kT2.id, {3, 4, 8}}}, {}}));
    linkB.Feed(Station({{{kT2.id, {4, 9}}}, {}}));
    ASSERT_EQ(heard.written.size(), 3u);
    EXPECT_EQ(heard.written[1], (std::pair<std::size_t, std::vector<int>>{1, {3, 4, 8}}));
    ASSERT_EQ(heard.copied.size(), 3u);
    EXPECT_EQ(heard.copied[1], (std::pair<std::size_t, std::vector<int>>{1, {4}}));
    EXPECT_EQ(Module1::MissingChunks(state, 1), std::vector<int>{4});
    EXPECT_EQ(heard.iconsCopied, (std::vector<std::size_t>{0, 1, 2, 3}));
}

// The link that listed a thumbnail stalls just before its description
// (its next piece comes late) while the other link's copy of the thumbnail,
// the next thumbnail and both descriptions come: the copy's description is
// the entry's, and each entry keeps its own; the late one is not listed.
TEST_F(LiveStreamsEventsTest, ADescriptionGoesToItsThumbnailWhicheverLinkBringsItFirst) {
    const Bytes a = Station({{{kT2.id, {3}}}, {}}), b = Station({{{kT1.id, {4}}}, {}});
    // Up to T1's description: its closing chunk is in, the description's
    // frame is not closed yet.
    const std::string first = kT1.description;
    const auto at = std::search(a.begin(), a.end(), first.begin(), first.end());
    ASSERT_NE(at, a.end());
    const std::size_t cut = static_cast<std::size_t>(at - a.begin());
    {
        Module1::FrameSplitter linkA(state, Module1::FrameSplitter::Stream::Live);
        Module1::FrameSplitter linkB(state, Module1::FrameSplitter::Stream::Live);
        linkA.Feed(std::span(a).first(cut));
        ASSERT_EQ(state.thumbnails.size(), 1u);
        linkB.Feed(b);
        linkA.Feed(std::span(a).subspan(cut));
        linkA.Finish();
        linkB.Finish();
    }
    Module1::WriteDescriptionIndex(state);
    EXPECT_TRUE(state.descriptions == Module1::TextList({"first", "second", "third"}));
    const Bytes index = Output(std::string(Module1::kDescriptionIndexName));
    EXPECT_EQ(std::string(index.begin(), index.end()),
              kT1.Name() + " | first\r\n" + kT2.Name() + " | second\r\n" + kT3.Name() + " | third\r\n");
}

// What one link hears twice (a next orbit) is listed twice, as a recording
// holding it twice would be; a recording decoded meanwhile takes no part.
TEST_F(LiveStreamsEventsTest, OneLinkAndTheRecordingsListWhatTheyHear) {
    {
        Module1::FrameSplitter link(state, Module1::FrameSplitter::Stream::Live);
        link.Feed(Station({}));
        link.Feed(Station({}));
        link.Finish();
    }
    EXPECT_EQ(state.icons.size(), 8u);
    EXPECT_EQ(state.thumbnails.size(), 6u);
    EXPECT_EQ(state.descriptions.size(), 6u);
    Module1::SetSelectedFiles(state, {Recording("again.kss", Station({}))});
    Module1::DecodeSelectedFiles(state);
    EXPECT_EQ(state.icons.size(), 12u);
    EXPECT_EQ(state.thumbnails.size(), 9u);
    EXPECT_EQ(state.descriptions.size(), 9u);
    const Bytes index = Output(std::string(Module1::kDescriptionIndexName));
    EXPECT_EQ(std::count(index.begin(), index.end(), '\n'), 9);
}

}  // namespace
