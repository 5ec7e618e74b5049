# Cross-compiling the plug-in DLL for 32-bit Windows hosts with mingw-w64
# (the posix thread model, Debian's g++-mingw-w64-i686-posix). The top
# CMakeLists.txt switches float arithmetic from the x87 unit to SSE2 for this
# processor. Tests and tools are skipped when cross-compiling.
#   cmake -S . -B build/windows-i686 -G Ninja --toolchain cmake/mingw-w64-i686.cmake -DCMAKE_BUILD_TYPE=Release
set(CMAKE_SYSTEM_PROCESSOR i686)
set(MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
