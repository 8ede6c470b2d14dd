/*
 * Owns one system hold on a folder at a time: Take drops any earlier hold before calling
 * HoldFolder, and records the folder only when that succeeds.
 */
#include "FolderLock.h"

#include <utility>

#include "System.h"

namespace Module1 {

FolderLock::FolderLock(FolderLock&& other) noexcept
    : hold_(std::exchange(other.hold_, kNoHold)), folder_(std::move(other.folder_)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
    if (this != &other) {
        Release();
        // The source is left at kNoHold, so its destructor releases nothing.
        hold_ = std::exchange(other.hold_, kNoHold);
        folder_ = std::move(other.folder_);
    }
    return *this;
}

int FolderLock::Take(const std::filesystem::path& folder) {
    if (Holds(folder)) return 0;
    Release();
    std::intptr_t hold = kNoHold;
    if (const int error = HoldFolder(folder, hold); error != 0) return error;
    hold_ = hold;
    folder_ = folder;
    return 0;
}

void FolderLock::Release() {
    if (hold_ != kNoHold) LetGoOfFolder(hold_);
    hold_ = kNoHold;
    folder_.clear();
}

}  // namespace Module1
