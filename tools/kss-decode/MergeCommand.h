// kss-decode --merge: combines recordings of the same transmission made by
// several stations (or several passes) into one set of pictures, saying
// which recording gave which chunks and what is still missing.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

struct MergeCommandOptions {
    std::filesystem::path out = ".";
    bool json = false;
    std::vector<std::string> recordings;  // in order of precedence
};

// True when the arguments hold --merge before any "--".
bool IsMergeCommand(int argc, char** argv);

// Parses `kss-decode --merge [--out DIR] [--json] FILE...` and runs it.
int RunMergeCommand(int argc, char** argv);

// Merges the recordings into the output folder and prints the summary (or
// the JSON object) to `out`, problems with the folder to `err`. Returns the
// exit status: 0 when every recording was read and every file written, 1
// otherwise.
int RunMerge(const MergeCommandOptions& options, std::ostream& out, std::ostream& err);
