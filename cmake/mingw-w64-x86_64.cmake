# Cross-builds for 64-bit Windows with Debian's mingw-w64 (package
# g++-mingw-w64-x86-64-posix, the variant with C++ threads):
#   cmake -S . -B build-windows -DKSS_ENGINE_ONLY=ON \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KSS_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KSS_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KSS_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KSS_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KSS_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C++ and threads runtimes go into each program, so an executable runs
# as it is, under Wine or on a Windows machine, with no DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test programs run on the build machine through Wine, and only when the
# tests run, not while building (GoogleTest's test lists included).
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
