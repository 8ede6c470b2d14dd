// Runs the kss-decode program as a user would and checks what it prints,
// writes and returns.
#include <sys/wait.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "Json.h"
#include "Utf8.h"

#include "TestSupport.h"

namespace {

using namespace testsupport;

struct ToolRun {
    int status;
    std::string output;
};

std::string Quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// `prefix` goes before the program: a file size limit, another user.
std::string Command(const std::vector<std::string>& args, const std::string& prefix = {}) {
    std::string command = prefix + Quoted(KSS_DECODE_PATH);
    for (const auto& a : args) command += " " + Quoted(a);
    return command + " 2>&1";
}

ToolRun KssDecode(const std::vector<std::string>& args, const std::string& prefix = {}) {
    const std::string command = Command(args, prefix);
    ToolRun run{-1, {}};
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return run;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) run.output.append(buf, n);
    const int raw = ::pclose(pipe);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
}

using KssDecodeTest = DecoderTest;

std::vector<std::string> Concat2(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// JSON strings as every reader of kss-decode's output parses them: plain
// text as it is, escapes where JSON needs them, a byte outside UTF-8 as
// "\xE9" once parsed, also inside and at the edges of plain runs.
TEST(JsonStringTest, EscapesWhatJsonNeedsAndKeepsTheRest) {
    const struct {
        std::string text;
        std::string json;
    } cases[] = {
        {"", R"("")"},
        {"thumb_4B560109.jpg", R"("thumb_4B560109.jpg")"},
        {"say \"hi\" C:\\x", R"("say \"hi\" C:\\x")"},
        {"a\tb\r\nc\x01\x7f", "\"a\\tb\\r\\nc\\u0001\x7f\""},
        {"caf\xC3\xA9 \xE2\x82\xAC", "\"caf\xC3\xA9 \xE2\x82\xAC\""},
        {"ab\xE9" "cd", R"("ab\\xE9cd")"},
        {"\xE9", R"("\\xE9")"},
        {"\xC3", R"("\\xC3")"},
    };
    for (const auto& c : cases) EXPECT_EQ(JsonString(c.text), c.json) << c.text;
}

TEST_F(KssDecodeTest, JsonListsWhatWasDecodedAcrossSelections) {
    const std::string b = Recording("b.kss", Concat({KissFrame(IconPayload({'b'})),
                                                     KissFrame(ChunkPayload(0xA1B2C3D4, 1, Bytes(200, 7))),
                                                     KissFrame(DescriptionPayload("Caf\xE9 \"quoted\""))}));
    const std::string a = Recording("A.kss", KissFrame(IconPayload({'a'})));
    const std::string c = Recording("c.kss", KissFrame(IconPayload({'c'})));
    const std::string out = (dir_ / "json-out").string();

    const ToolRun run = KssDecode({"--json", "--out", out, b, a, "--next", c});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output,
              "{\n"
              "  \"icons\": [\"icon_1.bmp\", \"icon_2.bmp\", \"icon_3.bmp\"],\n"
              "  \"thumbnails\": [\"thumb_A1B2C3D4.jpg\"],\n"
              "  \"descriptions\": [\"436166E9202271756F74656422\"],\n"
              "  \"incomplete\": {},\n"
              "  \"incomplete_icons\": {},\n"
              "  \"received\": {},\n"
              "  \"conflicts\": [],\n"
              "  \"failure_count\": 0,\n"
              "  \"failures\": [],\n"
              "  \"recording_notes\": []\n"
              "}\n");
    // A.kss comes first; the second selection numbers its icon on.
    EXPECT_EQ(ReadFile(dir_ / "json-out" / "icon_1.bmp"), Bytes{'a'});
    EXPECT_EQ(ReadFile(dir_ / "json-out" / "icon_2.bmp"), Bytes{'b'});
    EXPECT_EQ(ReadFile(dir_ / "json-out" / "icon_3.bmp"), Bytes{'c'});
    EXPECT_EQ(ReadFile(dir_ / "json-out" / "thumb_A1B2C3D4.jpg"), Bytes(200, 7));
}

TEST_F(KssDecodeTest, NamesBeyondAsciiAreDecodedInTheWindowsOrder) {
    // Folded, the first two both begin "übertragung", and " " sorts before
    // "."; the Latin-1 name is not UTF-8, and its stray byte sorts last.
    const std::string upper = Recording("\xC3\x9C" "bertragung.kss", KissFrame(IconPayload({'U'})));
    const std::string lower = Recording("\xC3\xBC" "bertragung 2.kss", KissFrame(IconPayload({'u'})));
    const std::string latin1 = Recording("\xC4" "rger.kss", KissFrame(IconPayload({'L'})));
    const std::string out = (dir_ / "order-out").string();

    const ToolRun run = KssDecode({"--out", out, latin1, upper, lower});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(ReadFile(dir_ / "order-out" / "icon_1.bmp"), Bytes{'u'});
    EXPECT_EQ(ReadFile(dir_ / "order-out" / "icon_2.bmp"), Bytes{'U'});
    EXPECT_EQ(ReadFile(dir_ / "order-out" / "icon_3.bmp"), Bytes{'L'});
}

TEST_F(KssDecodeTest, FailuresAreListedAndGiveExitStatusOne) {
    const std::string good = Recording("good.kss", KissFrame(DescriptionPayload("kept")));
    const std::string missing = (dir_ / "missing.kss").string();
    const ToolRun json = KssDecode({"--json", "--out", (dir_ / "o1").string(), good, missing});
    EXPECT_EQ(json.status, 1);
    EXPECT_NE(json.output.find("\"failures\": [\"" + missing + ": No such file or directory\"]"), std::string::npos)
        << json.output;
    EXPECT_NE(json.output.find("\"descriptions\": [\"6B657074\"]"), std::string::npos) << json.output;

    const ToolRun human = KssDecode({"--out", (dir_ / "o2").string(), good, missing});
    EXPECT_EQ(human.status, 1);
    EXPECT_NE(human.output.find(missing + ": No such file or directory"), std::string::npos) << human.output;
    EXPECT_NE(human.output.find("kept"), std::string::npos) << human.output;

    // A folder is a recording that can't be opened.
    const std::string folder = (dir_ / "folder.kss").string();
    std::filesystem::create_directory(folder);
    const ToolRun withFolder = KssDecode({"--json", "--out", (dir_ / "o3").string(), folder});
    EXPECT_EQ(withFolder.status, 1);
    EXPECT_NE(withFolder.output.find("\"failures\": [\"" + folder + ": Is a directory\"]"), std::string::npos)
        << withFolder.output;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "o3" / "thumb_description.txt"));
}

TEST_F(KssDecodeTest, IncompleteThumbnailsAndReceptionTimesAreShown) {
    // 2026-12-13T11:38:49.123Z and, in the second file, 1969-12-31T23:59:59.999Z.
    const std::int64_t t1 = 1797161929123, t2 = -1;
    const std::string a = Recording("a.kss", Concat({TimeFrame(t1), IconFrame({1}),
                                                     ChunkFrame(0xA, 13, Bytes(200, 13)),
                                                     ChunkFrame(0xA, 11, Bytes(200, 11)),
                                                     ChunkFrame(0xA, 8, Bytes(200, 8)),
                                                     ChunkFrame(0xA, 6, Bytes(200, 6)),
                                                     ChunkFrame(0xA, 5, Bytes(200, 5)),
                                                     ChunkFrame(0xA, 4, Bytes(200, 4)),
                                                     ChunkFrame(0xA, 3, Bytes(200, 3)),
                                                     ChunkFrame(0xA, 2, Bytes(200, 2)),
                                                     ChunkFrame(0xA, 10, Bytes(200, 10)),
                                                     ChunkFrame(0xA, 9, Bytes(200, 9)),
                                                     ChunkFrame(0xA, 1, Bytes(200, 1)),
                                                     DescriptionFrame("lacks two")}));
    // The time of a.kss does not pass into b.kss: its first icon has none.
    const std::string b = Recording("b.kss", Concat({IconFrame({2}), ChunkFrame(0xB, 2, Bytes(200, 2)), TimeFrame(t2),
                                                     ChunkFrame(0xB, 1, Bytes(200, 1)), DescriptionFrame("whole")}));
    const ToolRun json = KssDecode({"--json", "--out", (dir_ / "o1").string(), a, b});
    EXPECT_EQ(json.status, 0) << json.output;
    EXPECT_NE(json.output.find("  \"incomplete\": {\"thumb_0000000A.jpg\": [7, 12]},\n"), std::string::npos)
        << json.output;
    EXPECT_NE(json.output.find("  \"received\": {\"icon_1.bmp\": \"2026-12-13T11:38:49.123Z\", "
                               "\"thumb_0000000A.jpg\": \"2026-12-13T11:38:49.123Z\", "
                               "\"thumb_0000000B.jpg\": \"1969-12-31T23:59:59.999Z\"},\n"),
              std::string::npos)
        << json.output;

    const ToolRun text = KssDecode({"--out", (dir_ / "o2").string(), a, b});
    EXPECT_EQ(text.status, 0) << text.output;
    EXPECT_NE(text.output.find("  thumb_0000000A.jpg (incomplete: chunks 7, 12 missing)  lacks two\n"),
              std::string::npos)
        << text.output;
    EXPECT_NE(text.output.find("  thumb_0000000B.jpg  whole\n"), std::string::npos) << text.output;
}

TEST_F(KssDecodeTest, NameWrittenTwiceShowsWhatTheLastWriteWentThrough) {
    // The same identifier twice: first lacking chunk 2, then whole. The file
    // on disk is the second, so nothing is incomplete.
    const std::string r =
        Recording("r.kss", Concat({ChunkFrame(0xC, 3, Bytes(200, 3)), ChunkFrame(0xC, 1, Bytes(200, 1)),
                                   ChunkFrame(0xC, 3, Bytes(200, 3)), ChunkFrame(0xC, 2, Bytes(200, 2)),
                                   ChunkFrame(0xC, 1, Bytes(200, 1))}));
    const ToolRun json = KssDecode({"--json", "--out", (dir_ / "o").string(), r});
    EXPECT_NE(json.output.find("\"thumbnails\": [\"thumb_0000000C.jpg\", \"thumb_0000000C.jpg\"]"), std::string::npos)
        << json.output;
    EXPECT_NE(json.output.find("\"incomplete\": {},"), std::string::npos) << json.output;
}

TEST_F(KssDecodeTest, ADamagedSecondRecordingKeepsTheGoodPicture) {
    // Station A's recording of the sample's transmission lost chunks 11 and
    // 12 of thumb_4B560102.jpg. Decoded after the sample, in a next
    // selection, its copy is merged into the sample's file, which keeps
    // every chunk; a new run on the same folder gains nothing from it either.
    const std::string sample = std::string(KSS_SAMPLES) + "/sample.kss";
    const std::string stationA = std::string(KSS_SAMPLES) + "/station-a.kss";
    const std::string alone = (dir_ / "alone").string(), both = (dir_ / "both").string();
    ASSERT_EQ(KssDecode({"--out", alone, sample}).status, 0);
    const ToolRun run = KssDecode({"--json", "--out", both, sample, "--next", stationA});
    EXPECT_EQ(run.status, 0) << run.output;
    const Bytes good = ReadFile(std::filesystem::path(alone) / "thumb_4B560102.jpg");
    ASSERT_FALSE(good.empty());
    EXPECT_EQ(ReadFile(std::filesystem::path(both) / "thumb_4B560102.jpg"), good);
    // The last word on the name is what its file holds: whole.
    EXPECT_EQ(run.output.find("\"thumb_4B560102.jpg\": ["), std::string::npos) << run.output;

    const ToolRun again = KssDecode({"--out", both, stationA});
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(ReadFile(std::filesystem::path(both) / "thumb_4B560102.jpg"), good);
    EXPECT_EQ(again.output.find("thumb_4B560102.jpg (incomplete"), std::string::npos) << again.output;
    // Station A alone, in a folder of its own, is what it always was.
    const ToolRun damaged = KssDecode({"--out", (dir_ / "a").string(), stationA});
    EXPECT_NE(damaged.output.find("thumb_4B560102.jpg (incomplete: chunks 11, 12 missing)"), std::string::npos)
        << damaged.output;
}

TEST_F(KssDecodeTest, CopiesThatDisagreeAreVotedAndListed) {
    // Three recordings of a two-chunk thumbnail; the first received chunk 2
    // with other bytes. The second ties with it (the earlier bytes stay),
    // the third makes the bytes most copies carried win.
    const auto copy = [&](const char* name, std::uint8_t second) {
        return Recording(name, Concat({ChunkFrame(0xD, 2, Bytes(200, second)), ChunkFrame(0xD, 1, Bytes(200, 1))}));
    };
    const std::string a = copy("a.kss", 0x99), b = copy("b.kss", 0x22), c = copy("c.kss", 0x22);
    const std::string out = (dir_ / "o").string();
    const ToolRun json = KssDecode({"--json", "--out", out, a, "--next", b, "--next", c});
    EXPECT_EQ(json.status, 0) << json.output;
    EXPECT_NE(json.output.find("\"conflicts\": [{\"kind\": \"chunk\", \"thumbnail\": \"thumb_0000000D.jpg\", \"chunk\": 2, "
                               "\"versions\": [{\"copies\": 1}, {\"copies\": 1}]}, "
                               "{\"kind\": \"chunk\", \"thumbnail\": \"thumb_0000000D.jpg\", \"chunk\": 2, "
                               "\"versions\": [{\"copies\": 2}, {\"copies\": 1}]}],\n"),
              std::string::npos)
        << json.output;
    EXPECT_EQ(ReadFile(std::filesystem::path(out) / "thumb_0000000D.jpg"), Concat({Bytes(200, 0x22), Bytes(200, 1)}));
    const ToolRun text = KssDecode({"--out", (dir_ / "t").string(), a, "--next", b});
    EXPECT_NE(text.output.find("Conflicts (1):\n  thumb_0000000D.jpg chunk 2: kept the bytes of 1 copy; other 1 copy\n"),
              std::string::npos)
        << text.output;
}

TEST_F(KssDecodeTest, UsageErrorsGiveExitStatusTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--json"},
        {"--frobnicate", "x.kss"},
        {"--next", "x.kss"},
        {"x.kss", "--next"},
        {"x.kss", "--out"},
    };
    for (const auto& args : cases) {
        const ToolRun run = KssDecode(args);
        EXPECT_EQ(run.status, 2) << run.output;
        EXPECT_NE(run.output.find("usage: kss-decode"), std::string::npos) << run.output;
    }
    const ToolRun help = KssDecode({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("usage: kss-decode"), std::string::npos);
}

// Who runs the program in the full-disk cases: whoever runs the test (root
// in CI), and an unprivileged user, whose files count against no reserve.
struct User {
    const char* who;
    std::string prefix;  // before the program
};
const User kUsers[] = {{"root", ""}, {"nobody", "setpriv --reuid=65534 --regid=65534 --clear-groups "}};

// Whether `text` is well-formed UTF-8 throughout, as JSON must be.
bool IsUtf8(std::string_view text) {
    while (!text.empty()) {
        char32_t c;
        const std::size_t n = Module1::DecodeUtf8(text, c);
        if (n == 0) return false;
        text.remove_prefix(n);
    }
    return true;
}

// Names are bytes: a folder and recordings named with bytes that are not
// UTF-8, a newline and a tab are read and written under exactly those
// names; reports show the odd bytes as \xE9 and stay one line per entry.
TEST_F(KssDecodeTest, NamesAreBytesAndAreShownVisibly) {
    const struct {
        std::string name;
        std::string shown;
    } names[] = {
        {"a-caf\xE9.kss", "a-caf\\xE9.kss"},
        {"b-\xFF.kss", "b-\\xFF.kss"},
        {"c-two\nlines.kss", "c-two\\nlines.kss"},
        {"d-a\ttab.kss", "d-a\\ttab.kss"},
    };
    std::vector<std::string> recordings;
    std::uint8_t n = 0;
    for (const auto& r : names) recordings.push_back(Recording(r.name, IconFrame({++n})));
    const std::string missing = (dir_ / "e-gone\xE9\n.kss").string();
    recordings.push_back(missing);
    const std::filesystem::path out = dir_ / "out\xE9";

    const ToolRun json = KssDecode(Concat2(std::vector<std::string>{"--json", "--out", out.string()}, recordings));
    EXPECT_EQ(json.status, 1) << json.output;
    for (std::uint8_t i = 1; i <= n; ++i)
        EXPECT_EQ(ReadFile(out / ("icon_" + std::to_string(i) + ".bmp")), Bytes{i}) << "icon " << int(i);
    EXPECT_TRUE(IsUtf8(json.output)) << json.output;
    const std::string shownDir = Module1::ShownName(dir_.native());
    EXPECT_NE(json.output.find("\"failures\": [\"" + shownDir + "/e-gone\\\\xE9\\\\n.kss: No such file or directory\"]"),
              std::string::npos)
        << json.output;

    const ToolRun human = KssDecode(Concat2(std::vector<std::string>{"--out", out.string()}, recordings));
    EXPECT_EQ(human.status, 1) << human.output;
    EXPECT_TRUE(IsUtf8(human.output)) << human.output;
    EXPECT_NE(human.output.find(" into " + shownDir + "/out\\xE9\n"), std::string::npos) << human.output;
    EXPECT_NE(human.output.find("\n  " + shownDir + "/e-gone\\xE9\\n.kss: No such file or directory\n"), std::string::npos)
        << human.output;
}

// Every report is true on a full disk: a picture is listed only when its
// file is on disk, and every one that is not is a failure with its cause.
// The disk is full for files past a size (RLIMIT_FSIZE), for root and for
// an unprivileged user alike.
TEST_F(KssDecodeTest, AFullDiskListsOnlyWhatWasWrittenAndCountsEveryFailure) {
    // 130 icons too large for the limit between 20 that fit.
    Bytes stream;
    std::vector<bool> fits;
    for (int i = 0; i < 150; ++i) {
        const bool small = i % 15 == 0 || i % 15 == 7;
        fits.push_back(small);
        const Bytes icon = IconFrame(Filled(small ? 1000 : 3000, static_cast<std::uint8_t>(i)));
        stream.insert(stream.end(), icon.begin(), icon.end());
    }
    const std::string recording = Recording("full.kss", stream);
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    for (const User& user : kUsers) {
        SCOPED_TRACE(user.who);
        const std::filesystem::path out = dir_ / (std::string("full-") + (user.prefix.empty() ? "a" : "b"));
        std::filesystem::create_directory(out);
        ASSERT_EQ(::chmod(out.c_str(), 0777), 0);
        // ulimit -f counts blocks of 1024 bytes; a write past it fails with
        // EFBIG once SIGXFSZ is ignored.
        const std::string limit = "trap '' XFSZ; ulimit -f 2; exec " + user.prefix;
        const ToolRun json = KssDecode({"--json", "--out", out.string(), recording}, limit);
        EXPECT_EQ(json.status, 1) << json.output;
        std::size_t listed = 0;
        for (int i = 0; i < 150; ++i) {
            const std::string name = "icon_" + std::to_string(i + 1) + ".bmp";
            const bool isListed = json.output.find("\"" + name + "\"") != std::string::npos;
            EXPECT_EQ(isListed, fits[i]) << name;
            EXPECT_EQ(std::filesystem::exists(out / name), fits[i]) << name;
            listed += isListed;
        }
        EXPECT_EQ(listed, 20u);
        EXPECT_NE(json.output.find("\"failure_count\": 130,"), std::string::npos) << json.output;
        EXPECT_NE(json.output.find("/icon_2.bmp: File too large\""), std::string::npos) << json.output;
        EXPECT_EQ(json.output.find("Unknown error"), std::string::npos) << json.output;

        const ToolRun human = KssDecode({"--out", out.string(), recording}, limit);
        EXPECT_EQ(human.status, 1) << human.output;
        EXPECT_NE(human.output.find("Icons (20): icon_1.bmp icon_8.bmp icon_16.bmp"), std::string::npos)
            << human.output;
        EXPECT_NE(human.output.find("Failures (130, the first 100 listed):\n"), std::string::npos) << human.output;
    }
}

// The same on a real full disk: a small file system made for the test
// (root makes it; the decoder then runs as root and as nobody).
TEST_F(KssDecodeTest, ASmallFileSystemFillsAndEveryFailureSaysNoSpaceLeft) {
    if (::geteuid() != 0) GTEST_SKIP() << "making a file system needs root";
    Bytes stream;
    for (int i = 0; i < 40; ++i) {
        const Bytes icon = IconFrame(Filled(3000, static_cast<std::uint8_t>(i)));
        stream.insert(stream.end(), icon.begin(), icon.end());
    }
    const std::string recording = Recording("many.kss", stream);
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    for (const User& user : kUsers) {
        SCOPED_TRACE(user.who);
        const std::filesystem::path small = dir_ / (std::string("small-") + user.who);
        std::filesystem::create_directory(small);
        ASSERT_EQ(::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k,mode=0777"), 0) << std::strerror(errno);
        const ToolRun json = KssDecode({"--json", "--out", (small / "out").string(), recording}, "exec " + user.prefix);
        std::size_t listed = 0;
        for (int i = 1; i <= 40; ++i) {
            const std::string name = "icon_" + std::to_string(i) + ".bmp";
            if (json.output.find("\"" + name + "\"") == std::string::npos) continue;
            ++listed;
            EXPECT_EQ(ReadFile(small / "out" / name), Filled(3000, static_cast<std::uint8_t>(i - 1))) << name;
        }
        ::umount2(small.c_str(), MNT_DETACH);
        EXPECT_EQ(json.status, 1) << json.output;
        EXPECT_GT(listed, 0u) << json.output;
        EXPECT_LT(listed, 40u) << json.output;
        const bool indexFailed = json.output.find("thumb_description.txt: ") != std::string::npos;
        EXPECT_NE(json.output.find("\"failure_count\": " + std::to_string(40 - listed + indexFailed) + ","),
                  std::string::npos)
            << "every icon not listed is a failure\n" << json.output;
        EXPECT_NE(json.output.find(".bmp: No space left on device\""), std::string::npos) << json.output;
        EXPECT_EQ(json.output.find("Unknown error"), std::string::npos) << json.output;
    }
}

// A recording that gives no data yet (a named pipe nobody writes) is said
// while the pass waits on it; once written, the pass goes on with it and
// the recordings after it.
TEST_F(KssDecodeTest, APipeNobodyWritesIsSaidAndWaitedFor) {
    const std::string first = Recording("a.kss", IconFrame({1}));
    const std::string fifo = (dir_ / "b-pipe.kss").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string last = Recording("c.kss", IconFrame({3}));
    std::FILE* tool = ::popen(Command({"--out", (dir_ / "o").string(), last, fifo, first}).c_str(), "r");
    ASSERT_NE(tool, nullptr);
    std::string said;
    char line[4096];
    while (said.find("waiting for data from") == std::string::npos && std::fgets(line, sizeof line, tool)) said += line;
    EXPECT_NE(said.find("kss-decode: waiting for data from " + fifo + "\n"), std::string::npos) << said;
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0) << std::strerror(errno);
    const Bytes icon = IconFrame({2});
    EXPECT_EQ(::write(writer, icon.data(), icon.size()), static_cast<ssize_t>(icon.size()));
    ::close(writer);
    while (std::fgets(line, sizeof line, tool)) said += line;
    const int raw = ::pclose(tool);
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 0) << said;
    EXPECT_NE(said.find("Icons (3): icon_1.bmp icon_2.bmp icon_3.bmp"), std::string::npos) << said;
    EXPECT_EQ(ReadFile(dir_ / "o" / "icon_2.bmp"), Bytes{2});
    EXPECT_EQ(ReadFile(dir_ / "o" / "icon_3.bmp"), Bytes{3});
}

}  // namespace

namespace {

// Every result says what it holds: an icon whose frame ended early is
// listed as incomplete with the bytes it lacks (the file keeps its length,
// zeros where nothing arrived, and is no failure), and recordings that gave
// nothing or hold no KISS stream are named.
TEST_F(KssDecodeTest, CutIconsAndRecordingsThatGaveNothingAreSaid) {
    const Bytes head = Text("BM\x10\x20");
    const std::string cut = Recording("cut.kss", Concat({IconFrame(Text("BM")), Bytes{0xC0, 0x00}, IconPayload(2052, head)}));
    const std::string empty = Recording("empty.kss", {});
    Bytes noise(400);
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>(i * 7 % 190);
    const std::string png = Recording("picture.kss", noise);
    const std::string out = (dir_ / "said").string();
    const std::string shownDir = Module1::ShownName(dir_.native());

    const ToolRun json = KssDecode({"--json", "--out", out, cut, empty, png});
    EXPECT_EQ(json.status, 0) << json.output;
    EXPECT_NE(json.output.find("  \"incomplete_icons\": {\"icon_2.bmp\": 2048},\n"), std::string::npos) << json.output;
    EXPECT_NE(json.output.find("  \"recording_notes\": [\"no pictures found in " + shownDir +
                               "/empty.kss: it is empty\", \"" + shownDir +
                               "/picture.kss does not look like a KISS recording: 100% of its bytes lie outside "
                               "frames\"]\n"),
              std::string::npos)
        << json.output;
    EXPECT_EQ(ReadFile(std::filesystem::path(out) / "icon_2.bmp"), Concat({head, Bytes(2048, 0)}));

    const ToolRun human = KssDecode({"--out", out, cut, empty, png});
    EXPECT_EQ(human.status, 0) << human.output;
    EXPECT_NE(human.output.find("Icons (2): icon_1.bmp icon_2.bmp (incomplete: 2048 bytes missing)\n"), std::string::npos)
        << human.output;
    EXPECT_NE(human.output.find("Recordings that gave nothing or look wrong (2):\n  no pictures found in " + shownDir +
                                "/empty.kss: it is empty\n"),
              std::string::npos)
        << human.output;
}

// A merge into a folder that exists but can't be written: it says first
// that nothing was written, lists no picture, and names every file it
// could not write with the system's reason. Run as an unprivileged user,
// for whom the folder's permissions hold (root would pass them).
TEST_F(KssDecodeTest, AMergeIntoAFolderThatCantBeWrittenSaysItWroteNothing) {
    const std::string a = Recording("a.kss", Concat({IconFrame(Text("BM")), ChunkFrame(0x11223344, 1, Text("\xFF\xD8"))}));
    const std::filesystem::path locked = dir_ / "locked";
    std::filesystem::create_directories(locked);
    std::filesystem::permissions(locked, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                             std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                             std::filesystem::perms::others_exec);
    // The unprivileged user reads the recording through the test's folder.
    std::filesystem::permissions(dir_, std::filesystem::perms::others_read | std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
    const User& nobody = kUsers[1];
    const ToolRun run = KssDecode({"--merge", "--out", locked.string(), a}, nobody.prefix);
    EXPECT_EQ(run.status, 1) << run.output;
    const std::string shown = Module1::ShownName(locked.native());
    EXPECT_EQ(run.output.rfind("Nothing was written into " + shown + "; see the failures below.\n", 0), 0u)
        << run.output;
    EXPECT_NE(run.output.find("Icons (0):\nThumbnails (0):\n"), std::string::npos) << run.output;
    for (const char* name : {"icon_1.bmp", "thumb_11223344.jpg", "thumb_description.txt"})
        EXPECT_NE(run.output.find("  " + shown + "/" + name + ": Permission denied\n"), std::string::npos)
            << name << "\n" << run.output;
    EXPECT_TRUE(std::filesystem::is_empty(locked));
}

}  // namespace
