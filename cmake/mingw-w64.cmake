# Cross-compiling the plug-in DLL for 64-bit Windows with mingw-w64 (the
# posix thread model, Debian's g++-mingw-w64-x86-64-posix). Tests and tools
# are skipped when cross-compiling.
#   cmake -S . -B build/windows -G Ninja --toolchain cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
