# 64-bit Windows images with a mingw-w64 toolchain (MINGW64 on a Windows
# host).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(triple x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/MingwToolchain.cmake)
