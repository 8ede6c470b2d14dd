// Replays saved inputs through the fuzz target's checks, without libFuzzer:
// every file named on the command line, or found in a folder named there.
// Used by the test suite for the seeds and for inputs that once failed.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int KssFuzzDiskEvery;

namespace {

int Replay(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "can't read %s\n", file.c_str());
        return 1;
    }
    const std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Every replayed input also goes through real files.
    KssFuzzDiskEvery = 1;
    int errors = 0, replayed = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path arg = argv[i];
        if (std::filesystem::is_directory(arg)) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(arg)) {
                if (!entry.is_regular_file() || entry.path().filename().string().starts_with(".")) continue;
                errors += Replay(entry.path());
                ++replayed;
            }
        } else {
            errors += Replay(arg);
            ++replayed;
        }
    }
    // A check that breaks aborts, so reaching here means every input held.
    std::printf("%d inputs replayed, %d unreadable\n", replayed, errors);
    return errors == 0 && replayed > 0 ? 0 : 1;
}
