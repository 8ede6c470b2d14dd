// The output folder of a kss-decode run, for files and live links alike.
#pragma once

#include <filesystem>
#include <iostream>
#include <optional>
#include <system_error>

#include "Utf8.h"

// Creates `folder` when it is missing and returns it as an absolute path,
// so that a later change of the working directory can't move it. Says why
// on stderr and returns nothing when the folder can't be made.
inline std::optional<std::filesystem::path> CreateOutputFolder(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        std::cerr << "kss-decode: cannot create the output folder " << Module1::ShownName(folder.native()) << ": "
                  << ec.message() << '\n';
        return std::nullopt;
    }
    std::filesystem::path absolute = std::filesystem::absolute(folder, ec);
    return ec ? folder : absolute;
}
