# 32-bit Windows images with a mingw-w64 toolchain (MINGW32 on a Windows
# host).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(triple i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/MingwToolchain.cmake)
