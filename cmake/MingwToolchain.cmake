# What both editions' toolchain files share, for the target `triple` they
# set before including this: Debian's cross compilers on Linux, or on a
# Windows host the MSYS2 toolchain of that target, found on PATH.
# OSTREVAN_NATIVE_WINDOWS=ON takes the Windows host's branch anywhere, to
# check that it configures.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${triple}-gcc)
set(CMAKE_CXX_COMPILER ${triple}-g++)
set(CMAKE_ASM_COMPILER ${triple}-gcc)

if(CMAKE_HOST_WIN32 OR OSTREVAN_NATIVE_WINDOWS)
  # MSYS2 names its compilers with the target's prefix too, but its resource
  # compiler may have only the plain name; its libraries and headers are
  # the compiler's own, with no root of their own to search.
  find_program(CMAKE_RC_COMPILER NAMES ${triple}-windres windres REQUIRED)
else()
  set(CMAKE_RC_COMPILER ${triple}-windres)
  set(CMAKE_FIND_ROOT_PATH /usr/${triple})
  set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
  set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
endif()
