// Runs the kss-decode program as a user would and checks what it prints,
// writes and returns.
#include <sys/wait.h>

#include <cstdio>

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

ToolRun KssDecode(const std::vector<std::string>& args) {
    std::string command = Quoted(KSS_DECODE_PATH);
    for (const auto& a : args) command += " " + Quoted(a);
    command += " 2>&1";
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
              "  \"received\": {},\n"
              "  \"failures\": []\n"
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
    const std::string r = Recording("r.kss", Concat({ChunkFrame(0xC, 3, Bytes(200, 3)), ChunkFrame(0xC, 1, Bytes(200, 1)),
                                                     ChunkFrame(0xC, 1, Bytes(200, 1))}));
    const ToolRun json = KssDecode({"--json", "--out", (dir_ / "o").string(), r});
    EXPECT_NE(json.output.find("\"thumbnails\": [\"thumb_0000000C.jpg\", \"thumb_0000000C.jpg\"]"), std::string::npos)
        << json.output;
    EXPECT_NE(json.output.find("\"incomplete\": {},"), std::string::npos) << json.output;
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

}  // namespace
