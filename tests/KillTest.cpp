// kss-decode killed (signal 9) at random instants while it writes: every
// file under a final name must then be whole, byte for byte the one a full
// run writes, or not there yet; the description index must hold whole lines
// that a full run's index has at their places (a line's thumbnail name may
// still be missing); and a full run into the same folder afterwards must
// leave exactly the full run's files, with no temporary file of the killed
// ones left. Kills come in pairs, the first into an empty folder (every
// file gets a new name), the second into what it left (names are taken and
// are replaced). The chunk maps (thumb_chunks.txt) are checked as the
// index is: whole, and never claiming more than the pictures beside them
// hold.
//
// The recording comes from kss-gen (a realistic mix of icons, thumbnails and
// descriptions) and is cut into several recordings of one selection, so that
// the index is brought up to date several times during a run: appended to
// where that can't tear a line, and made anew otherwise.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "KissBuilders.h"
#include "Module1.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Bytes;
using testsupport::ReadFile;
using testsupport::WriteFile;
using Files = std::map<std::string, Bytes>;

constexpr int kKills = 200;
constexpr int kParts = 8;
constexpr const char* kIndexName = "thumb_description.txt";
constexpr const char* kMapsName = "thumb_chunks.txt";

class TempDir {
public:
    TempDir() {
        // A memory file system when there is one: a run writes hundreds of
        // files, and 400 runs on a busy disk would take minutes.
        std::error_code ec;
        const fs::path base = fs::is_directory("/dev/shm", ec) && access("/dev/shm", W_OK) == 0
                                  ? fs::path("/dev/shm")
                                  : fs::temp_directory_path();
        std::string pattern = (base / "kss-kill-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Starts `argv` with its output thrown away; returns its process id.
pid_t Start(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

int Wait(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

Bytes ReadAll(const fs::path& path) {
    Bytes bytes;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return bytes;
    std::uint8_t block[1 << 16];
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;) bytes.insert(bytes.end(), block, block + n);
    std::fclose(f);
    return bytes;
}

std::size_t CountEntries(const fs::path& dir) {
    std::size_t n = 0;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
}

Files ReadFolder(const fs::path& dir) {
    Files files;
    for (const auto& entry : fs::directory_iterator(dir)) files[entry.path().filename().string()] = ReadAll(entry.path());
    return files;
}

// Cuts `recording` into `parts` recordings between two FENDs (the closing
// one of a frame and the opening one of the next), so that no frame changes.
std::vector<Bytes> Cut(const Bytes& recording, int parts) {
    std::vector<Bytes> out;
    std::size_t start = 0;
    for (int p = 1; p < parts; ++p) {
        std::size_t at = recording.size() * static_cast<std::size_t>(p) / static_cast<std::size_t>(parts);
        while (at + 1 < recording.size() && !(recording[at] == Module1::kFend && recording[at + 1] == Module1::kFend))
            ++at;
        if (at + 1 >= recording.size()) break;
        out.emplace_back(recording.begin() + static_cast<std::ptrdiff_t>(start),
                         recording.begin() + static_cast<std::ptrdiff_t>(at + 1));
        start = at + 1;
    }
    out.emplace_back(recording.begin() + static_cast<std::ptrdiff_t>(start), recording.end());
    return out;
}

std::vector<std::string> Lines(const Bytes& text, bool& whole) {
    std::vector<std::string> lines;
    const std::string s(text.begin(), text.end());
    std::size_t at = 0;
    for (std::size_t end; (end = s.find("\r\n", at)) != std::string::npos; at = end + 2) lines.push_back(s.substr(at, end - at));
    whole = at == s.size();
    return lines;
}

class KillTest : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path recording = dir_.path() / "generated.kss";
        ASSERT_EQ(Wait(Start({KSS_GEN_PATH, "bench", recording.string(), "2"})), 0) << "kss-gen failed";
        const std::vector<Bytes> parts = Cut(ReadFile(recording), kParts);
        ASSERT_GE(parts.size(), 4u);
        for (std::size_t i = 0; i < parts.size(); ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "part-%02zu.kss", i + 1);
            recordings_.push_back((dir_.path() / name).string());
            ASSERT_TRUE(WriteFile(recordings_.back(), parts[i]));
        }
        // The reference: a full run into a folder of its own.
        const fs::path reference = dir_.path() / "reference";
        ASSERT_EQ(Wait(Start(Command(reference))), 0);
        reference_ = ReadFolder(reference);
        ASSERT_TRUE(reference_.count(kIndexName));
        bool whole = false;
        indexLines_ = Lines(reference_[kIndexName], whole);
        ASSERT_TRUE(whole);
        ASSERT_GT(reference_.size(), 50u);
    }

    std::vector<std::string> Command(const fs::path& out) const {
        std::vector<std::string> args{KSS_DECODE_PATH, "--out", out.string()};
        args.insert(args.end(), recordings_.begin(), recordings_.end());
        return args;
    }

    // What a folder may hold after a kill. Returns how many final names it
    // holds; adds to `leftovers` the temporary files it holds.
    std::size_t CheckAfterKill(const fs::path& out, std::size_t& leftovers) {
        std::size_t finals = 0;
        const Files folder = ReadFolder(out);
        for (const auto& [name, bytes] : folder) {
            if (Module1::FolderSink::IsTemporaryName(name)) {
                ++leftovers;
                continue;
            }
            const auto it = reference_.find(name);
            if (it == reference_.end()) {
                ADD_FAILURE() << "unexpected file " << name;
                continue;
            }
            ++finals;
            if (name == kIndexName) {
                CheckIndex(bytes);
            } else if (name == kMapsName) {
                CheckChunkMaps(bytes, folder);
            } else {
                EXPECT_TRUE(bytes == it->second) << name << " is not whole (" << bytes.size() << " bytes of "
                                                 << it->second.size() << ")";
            }
        }
        return finals;
    }

    // The chunk maps, like the index, follow the pictures and may say what
    // an earlier moment of the run held; but the file is whole, and every
    // line names a picture that is there, of the size it says, whose chunks
    // it claims are the ones the full run wrote.
    void CheckChunkMaps(const Bytes& maps, const Files& folder) {
        const std::string text(maps.begin(), maps.end());
        ASSERT_TRUE(text.starts_with("kss-chunk-maps 1\n")) << text.substr(0, 40);
        ASSERT_TRUE(text.ends_with("\n")) << "the chunk maps end in half a line";
        std::istringstream lines(text.substr(text.find('\n') + 1));
        std::string name, ranges;
        std::size_t count = 0;
        while (lines >> name >> count >> ranges) {
            const auto file = folder.find(name);
            ASSERT_TRUE(file != folder.end()) << "the chunk maps name " << name << ", which is not there";
            ASSERT_EQ(file->second.size(), count * 200) << name;
            const Bytes& full = reference_.at(name);
            if (full.size() != file->second.size()) continue;
            std::istringstream list(ranges);
            std::string range;
            while (std::getline(list, range, ',')) {
                const std::size_t dash = range.find('-');
                const std::size_t low = std::stoul(range);
                const std::size_t high = dash == std::string::npos ? low : std::stoul(range.substr(dash + 1));
                for (std::size_t n = low; n <= high; ++n)
                    EXPECT_TRUE(std::equal(full.end() - static_cast<std::ptrdiff_t>(n * 200),
                                           full.end() - static_cast<std::ptrdiff_t>((n - 1) * 200),
                                           file->second.end() - static_cast<std::ptrdiff_t>(n * 200)))
                        << name << ": the chunk maps claim chunk " << n;
            }
        }
    }

    // Whole lines, each the full run's line at its place or that line with
    // its thumbnail name still missing; names are filled in from the first
    // line on, so no line lacks its name before one that has it.
    void CheckIndex(const Bytes& index) {
        bool whole = false;
        std::vector<std::string> lines = Lines(index, whole);
        ASSERT_LE(lines.size(), indexLines_.size()) << "the index has more lines than a full run's";
        EXPECT_TRUE(whole) << "the index ends in half a line: " << index.size() << " bytes, " << lines.size()
                           << " whole lines";
        bool nameMissing = false;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::string& full = indexLines_[i];
            const std::string unnamed = full.substr(full.find(" | "));
            if (lines[i] == full && full != unnamed) {
                EXPECT_FALSE(nameMissing) << "line " << i << " has its name, an earlier line has not";
            } else if (lines[i] == unnamed) {
                nameMissing = nameMissing || full != unnamed;
            } else {
                ADD_FAILURE() << "index line " << i << " is \"" << lines[i] << "\", not \"" << full << "\"";
            }
        }
    }

    TempDir dir_;
    std::vector<std::string> recordings_;
    Files reference_;
    std::vector<std::string> indexLines_;
};

TEST_F(KillTest, EveryFileIsWholeAtAnyInstantAndTheNextRunClearsTheRest) {
    std::random_device seedSource;
    const unsigned seed = seedSource();
    RecordProperty("seed", std::to_string(seed));
    std::mt19937 random(seed);
    // Kill instants spread over the run's writing, whatever the machine's
    // pace: wait until a random number of files has appeared (0: right at
    // the start), then a random moment more, then kill.
    std::uniform_int_distribution<std::size_t> filesBefore(0, reference_.size() + reference_.size() / 20);
    std::uniform_int_distribution<long> jitter(0, 2000);

    // Kills come in pairs: the first into an empty folder, where every
    // file gets a new name; the second into the same folder, where names
    // are taken by the first one's files and are replaced. Then a full run.
    const fs::path out = dir_.path() / "out";
    int partial = 0, none = 0, complete = 0;
    std::size_t leftovers = 0;
    for (int k = 0; k < kKills && !HasFatalFailure(); ++k) {
        SCOPED_TRACE("kill " + std::to_string(k + 1) + ", seed " + std::to_string(seed));
        if (k % 2 == 0) {
            fs::remove_all(out);
            fs::create_directories(out);
        }
        const pid_t pid = Start(Command(out));
        ASSERT_GT(pid, 0);
        const std::size_t wanted = filesBefore(random);
        int status = 0;
        bool ended = false;
        while (!(ended = waitpid(pid, &status, WNOHANG) == pid) && CountEntries(out) < wanted)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        if (!ended) {
            std::this_thread::sleep_for(std::chrono::microseconds(jitter(random)));
            kill(pid, SIGKILL);
            Wait(pid);
        }

        const std::size_t finals = CheckAfterKill(out, leftovers);
        if (k % 2 == 0) (finals == 0 ? none : finals == reference_.size() ? complete : partial)++;
        if (k % 2 == 0) continue;

        // The next full run into the same folder: the full run's files,
        // nothing else.
        ASSERT_EQ(Wait(Start(Command(out))), 0);
        const Files after = ReadFolder(out);
        for (const auto& [name, bytes] : after)
            EXPECT_TRUE(reference_.count(name)) << name << " survived the next run";
        for (const auto& [name, bytes] : reference_) {
            const auto it = after.find(name);
            EXPECT_TRUE(it != after.end() && it->second == bytes) << name << " differs after the next run";
        }
    }
    std::printf("kills into an empty folder: %d before any file, %d part way, %d after the last file; "
                "%zu temporary files left by kills, all removed by the next run\n",
                none, partial, complete, leftovers);
    RecordProperty("killed_part_way", partial);
    // Kills that found the run part way through its files are the ones
    // that test anything.
    EXPECT_GE(partial, kKills / 10) << "too few kills landed while files were written";
}

}  // namespace
