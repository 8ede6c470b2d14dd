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
