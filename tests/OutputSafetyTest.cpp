// Output files and what may stand under their names beforehand: a symbolic
// link or a hard link to someone else's file, a FIFO, a folder, and the
// temporary files a killed program left. Whatever it is, nothing outside the
// output folder changes, nothing is written through a link, and the output
// ends up a plain file with the right bytes (or, for a folder, a recorded
// failure and nothing written into it).

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Bytes;
using testsupport::ChunkFrame;
using testsupport::Concat;
using testsupport::DescriptionFrame;
using testsupport::IconFrame;
using testsupport::ReadFile;
using testsupport::Text;
using testsupport::WriteFile;

// One recording that writes all three kinds of output.
const Bytes kIcon = Text("BM the icon");
const Bytes kRecording = Concat({IconFrame(kIcon), ChunkFrame(0x0A, 2, Bytes(200, 0x22)),
                                 ChunkFrame(0x0A, 1, Bytes(200, 0x11)), DescriptionFrame("first")});
const Bytes kThumbnail = Concat({Bytes(200, 0x22), Bytes(200, 0x11)});
const std::string kIndex = "thumb_0000000A.jpg | first\r\n";

struct Expected {
    const char* name;
    Bytes bytes;
};
const std::vector<Expected> kOutputs{{"icon_1.bmp", kIcon},
                                     {"thumb_0000000A.jpg", kThumbnail},
                                     {"thumb_description.txt", Text(kIndex)}};

// What a stranger puts under an output name, pointing at `victim` (a file
// outside the output folder).
struct Squatter {
    const char* what;
    std::function<void(const fs::path& at, const fs::path& victim)> make;
};

const std::vector<Squatter> kSquatters{
    {"symbolic link to a file", [](const fs::path& at, const fs::path& victim) { fs::create_symlink(victim, at); }},
    {"symbolic link to a missing file",
     [](const fs::path& at, const fs::path& victim) {
         fs::remove(victim);
         fs::create_symlink(victim, at);
     }},
    {"hard link to a file", [](const fs::path& at, const fs::path& victim) { fs::create_hard_link(victim, at); }},
    {"FIFO", [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); }},
};

class OutputSafetyTest : public testsupport::DecoderTest {
protected:
    fs::path Victim() const { return dir_ / "victim.txt"; }

    // A new run (a new decoder state) with an empty output folder.
    void StartAfresh() {
        const fs::path out = state.outputDir;
        state = Module1::DecoderState{};
        state.outputDir = out;
        fs::remove_all(out);
        fs::create_directory(out);
    }

    void Decode(const std::string& recordingName, const Bytes& bytes) {
        Module1::SetSelectedFiles(state, {Recording(recordingName, bytes)});
        Module1::DecodeSelectedFiles(state);
    }

    // The victim is as it was: `bytes`, or still missing when empty.
    void ExpectVictimUntouched(const Bytes& bytes) {
        if (bytes.empty()) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(Victim()))) << "a file was made through a link";
        } else {
            EXPECT_EQ(ReadFile(Victim()), bytes) << "written through a link";
        }
    }

    void ExpectPlainFile(const std::string& name, const Bytes& bytes) {
        const fs::path path = state.outputDir / name;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << name << " is not a plain file";
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_nlink, 1u) << name << " shares its file with another name";
        EXPECT_EQ(ReadFile(path), bytes) << name;
    }

    void ExpectNoTemporaryFiles() {
        for (const auto& entry : fs::directory_iterator(state.outputDir))
            EXPECT_FALSE(Module1::FolderSink::IsTemporaryName(entry.path().filename().string()))
                << entry.path().filename() << " left behind";
    }
};

TEST_F(OutputSafetyTest, WhateverStandsUnderAnOutputNameIsReplacedNotWrittenThrough) {
    for (const Expected& output : kOutputs) {
        for (const Squatter& squatter : kSquatters) {
            SCOPED_TRACE(std::string(output.name) + ", " + squatter.what);
            StartAfresh();
            const Bytes victim = Text("someone else's file");
            WriteFile(Victim(), victim);
            squatter.make(state.outputDir / output.name, Victim());
            const bool victimExists = fs::exists(Victim());

            Decode("a.kss", kRecording);

            EXPECT_TRUE(state.failures.empty()) << state.failures.front().path << ": " << state.failures.front().reason;
            for (const Expected& e : kOutputs) ExpectPlainFile(e.name, e.bytes);
            ExpectVictimUntouched(victimExists ? victim : Bytes{});
            ExpectNoTemporaryFiles();
        }
    }
}

// The index is written again after every recording, by appending when only
// lines were added. A link put in its place between two recordings must not
// be appended through, even when its target is as long as the index was.
TEST_F(OutputSafetyTest, TheIndexIsNotAppendedToThroughALink) {
    const struct {
        const char* what;
        std::function<void(const fs::path& index, const fs::path& victim)> make;
    } cases[] = {
        {"symbolic link", [](const fs::path& index, const fs::path& victim) {
             fs::remove(index);
             fs::create_symlink(victim, index);
         }},
        {"hard link", [](const fs::path& index, const fs::path& victim) {
             fs::remove(index);
             fs::create_hard_link(victim, index);
         }},
        {"FIFO", [](const fs::path& index, const fs::path&) {
             fs::remove(index);
             ASSERT_EQ(::mkfifo(index.c_str(), 0644), 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StartAfresh();
        Decode("a.kss", kRecording);
        ASSERT_EQ(ReadFile(state.outputDir / "thumb_description.txt"), Text(kIndex));

        // The victim holds as many bytes as the index: only what the name
        // is tells them apart.
        const Bytes victim = Text(std::string(kIndex.size(), 'v'));
        WriteFile(Victim(), victim);
        c.make(state.outputDir / "thumb_description.txt", Victim());
        Decode("b.kss", DescriptionFrame("second"));

        EXPECT_TRUE(state.failures.empty());
        ExpectPlainFile("thumb_description.txt", Text(kIndex + " | second\r\n"));
        ExpectVictimUntouched(victim);
        ExpectNoTemporaryFiles();
    }
}

TEST_F(OutputSafetyTest, AFolderUnderAnOutputNameIsAFailureAndGetsNothing) {
    for (const Expected& output : kOutputs) {
        SCOPED_TRACE(output.name);
        StartAfresh();
        fs::create_directory(state.outputDir / output.name);
        WriteFile(state.outputDir / output.name / "inside", Text("kept"));

        Decode("a.kss", kRecording);

        ASSERT_EQ(state.failures.size(), 1u);
        EXPECT_EQ(state.failures[0].path, (state.outputDir / output.name).string());
        EXPECT_EQ(state.failures[0].reason, "Is a directory");
        std::vector<std::string> inside;
        for (const auto& entry : fs::directory_iterator(state.outputDir / output.name))
            inside.push_back(entry.path().filename().string());
        EXPECT_EQ(inside, std::vector<std::string>{"inside"});
        EXPECT_EQ(ReadFile(state.outputDir / output.name / "inside"), Text("kept"));
        for (const Expected& e : kOutputs)
            if (std::string(e.name) != output.name) ExpectPlainFile(e.name, e.bytes);
        ExpectNoTemporaryFiles();
    }
}

// The id of a process that has ended (and been waited for).
pid_t EndedProcess() {
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    int status = 0;
    waitpid(pid, &status, 0);
    return pid;
}

TEST_F(OutputSafetyTest, TemporaryFilesOfEndedProgramsAreRemovedAtTheFirstOutput) {
    const pid_t ended = EndedProcess();
    const pid_t running = fork();
    if (running == 0) {
        pause();
        _exit(0);
    }
    ASSERT_GT(running, 0);
    const std::string dead = ".kss-tmp-" + std::to_string(ended) + "-";
    const std::string live = ".kss-tmp-" + std::to_string(running) + "-";
    const fs::path out = state.outputDir;
    const Bytes victim = Text("someone else's file");
    WriteFile(Victim(), victim);

    WriteFile(out / (dead + "1"), Text("torn picture"));
    fs::create_symlink(Victim(), out / (dead + "2"));
    WriteFile(out / (live + "3"), Text("another program is writing this"));
    fs::create_directory(out / (dead + "4"));
    const std::vector<std::string> others{".kss-tmp-x", ".kss-tmp-12-", ".kss-tmp-12-3a", "notes.kss-tmp-1-1",
                                          ".kss-tmp--1", ".hidden"};
    for (const std::string& name : others) WriteFile(out / name, Text(name));

    Decode("a.kss", kRecording);
    kill(running, SIGKILL);
    waitpid(running, nullptr, 0);

    EXPECT_TRUE(state.failures.empty());
    EXPECT_FALSE(fs::exists(fs::symlink_status(out / (dead + "1"))));
    EXPECT_FALSE(fs::exists(fs::symlink_status(out / (dead + "2"))));
    ExpectVictimUntouched(victim);
    EXPECT_EQ(ReadFile(out / (live + "3")), Text("another program is writing this"));
    EXPECT_TRUE(fs::is_directory(out / (dead + "4")));
    for (const std::string& name : others) EXPECT_EQ(ReadFile(out / name), Text(name)) << name;
    for (const Expected& e : kOutputs) ExpectPlainFile(e.name, e.bytes);
}

}  // namespace
