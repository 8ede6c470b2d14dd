// The output folder of a kss-decode run, for files and live sessions alike.
#pragma once

#include <filesystem>
#include <iostream>
#include <system_error>

#include "Module1.h"

// Creates `folder` when it is missing and makes it the state's output
// folder, as an absolute path so that a later change of the working
// directory can't move it. Says why on stderr and returns false when the
// folder can't be made.
inline bool UseOutputFolder(Module1::DecoderState& state, const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        std::cerr << "kss-decode: cannot create the output folder " << folder.string() << ": " << ec.message() << '\n';
        return false;
    }
    state.outputDir = std::filesystem::absolute(folder, ec);
    if (ec) state.outputDir = folder;
    return true;
}
