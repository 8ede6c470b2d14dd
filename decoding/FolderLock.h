// One writer per output folder.
//
// Two programs writing one folder at once would leave a mix of both runs'
// pictures and an index with one run's lines. A program takes the folder
// before it writes there; another one that finds it taken writes nowhere
// and says why. The lock is the system's (flock on the folder's own
// descriptor): no file is added to the folder, and it goes with the process
// however that ends, a kill included, so a folder is never left locked.
// It is held per open folder, so two owners in one process exclude each
// other too.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace Module1 {

// Why a program writes nowhere when the folder is taken.
inline constexpr std::string_view kFolderInUse = "another program is writing into this folder";

class FolderLock {
public:
    FolderLock() = default;
    ~FolderLock() { Release(); }
    FolderLock(FolderLock&& other) noexcept;
    FolderLock& operator=(FolderLock&& other) noexcept;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // Takes `folder` for this program, letting go of the one held before
    // (unless it is the same). Returns 0; EWOULDBLOCK when another program
    // holds it; or the error that kept the folder from being opened (it
    // is missing, say), and then nothing is held.
    int Take(const std::filesystem::path& folder);
    void Release();

    bool Holds(const std::filesystem::path& folder) const { return hold_ != kNoHold && folder_ == folder; }

    // What the system holds the folder by (System.h): a descriptor, or a
    // handle.
    static constexpr std::intptr_t kNoHold = -1;

private:
    std::intptr_t hold_ = kNoHold;
    std::filesystem::path folder_;
};

}  // namespace Module1
