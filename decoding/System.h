// What differs between the systems the engine runs on, behind one set of
// calls. SystemPosix.cpp holds the Linux (POSIX) side, SystemWindows.cpp the
// Windows side, together with each system's half of FolderSink; the build
// compiles the one for its target.
//
// Inside the engine a path given as text is UTF-8 and an error is an errno
// value. Each system file converts at its edge: Windows takes file names as
// UTF-16 and reports its own error codes, which SystemWindows.cpp turns into
// the errno value of the same meaning.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace Module1 {

// A path from UTF-8 text, and back. (A path made from a plain std::string
// takes it in the system's narrow code page on Windows, which mangles any
// name beyond ASCII.)
inline std::filesystem::path PathFromUtf8(std::string_view text) {
    return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}
inline std::string Utf8Of(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// How an errno value reads in a failure: the C library's text for it, the
// same words on every system ("No such file or directory").
inline std::string ErrorText(int error) { return std::generic_category().message(error); }

// "This file is not as the program left it": an append found the file with
// another size, a second name, or not a plain file. It never reaches a user
// (the file is then written anew); Windows' C library has no ESTALE.
inline constexpr int kFileChanged = static_cast<int>(std::errc::operation_canceled);

// Opens a file for reading bytes; nullptr with errno set when it can't.
std::FILE* OpenForReading(const std::filesystem::path& path);

// Moves `file` to byte `offset`, which may lie beyond 4 GiB; 0, or the errno
// value that says why not.
int SeekTo(std::FILE* file, std::uint64_t offset);

// The running executable, as the system names it; empty when it can't say.
std::filesystem::path ExecutablePath();

// The system's side of FolderLock: takes `folder` for this program, so that
// another holder (another program, or another FolderLock) is refused with
// EWOULDBLOCK until this one lets go or the process ends. Returns 0 and the
// hold; or the error that kept the folder from being opened.
int HoldFolder(const std::filesystem::path& folder, std::intptr_t& hold);
void LetGoOfFolder(std::intptr_t hold);

// This process's id, and whether the process with id `pid` runs.
long CurrentProcessId();
bool ProcessRuns(long pid);

}  // namespace Module1
