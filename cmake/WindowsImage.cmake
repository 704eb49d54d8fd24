# Image header settings shared by the targets that ship. They ship stripped:
# no symbols, no debug information (everything else keeps both).
#
#   windows_image(<target> OS <major.minor> [GUI])
function(windows_image target)
  cmake_parse_arguments(arg "GUI" "OS" "" ${ARGN})
  string(REPLACE "." ";" v "${arg_OS}")
  list(GET v 0 major)
  list(GET v 1 minor)
  if(arg_GUI)
    set(subsystem windows)
  else()
    set(subsystem console)
  endif()
  target_link_options(${target} PRIVATE
    -Wl,--major-os-version=${major},--minor-os-version=${minor}
    -Wl,--major-subsystem-version=${major},--minor-subsystem-version=${minor}
    -Wl,--dynamicbase,--nxcompat
    # With dynamic base alone the relocation directory can stay empty.
    -Wl,--enable-reloc-section
    -s)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    # ASLR may place a 64-bit image anywhere in the address space.
    target_link_options(${target} PRIVATE -Wl,--high-entropy-va)
  endif()
  if(arg_GUI)
    target_link_options(${target} PRIVATE -Wl,--subsystem,windows:${arg_OS})
  endif()
endfunction()
