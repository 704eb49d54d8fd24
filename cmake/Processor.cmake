# The processor the toolchain builds for, named once: OSTREVAN_PROCESSOR is
# the suffix of the per-processor files (region_${OSTREVAN_PROCESSOR}.S
# and the like), and what else differs by processor is a fact of its row
# below. An edition's own facts (its name, the Wine prefix it runs in, the
# machine type of its images, its build folder) are its preset's, in
# CMakePresets.json, and read from there.
#
# Adding a processor, and what fails, and how, while a piece is missing:
#   1. A row below (ostrevan_processor), with its facts. Without one, the
#      configure stops: "No processor of this project is named by the
#      toolchain's processor ...". tools/check-layers.py reads the names
#      from these rows too: a file named for a processor with no row has no
#      place in the runtime order there.
#   2. An edition preset in CMakePresets.json whose "ostrevan/processor"
#      names the row. Without one: "No edition preset ... is the edition of
#      the processor ...".
#   3. Its files, OSTREVAN_PROCESSOR_FILES below, <p> standing for its name:
#      the region's frame and handler, the frame's layout, the thread
#      block's offsets, the benchmark's frames and the tests' function
#      header, frames and probes. The configure names every one that is
#      missing.
#   4. A branch in each processor chain, which otherwise stops the compile
#      at its #error: runtime/fp_modes.h (the floating-point modes: every
#      processor instruction the shared region and the library's start-up
#      need), runtime/thread_block.h, runtime/stack_guard.h and .cpp, and
#      the tests' own (grep the tests for __x86_64__).
#   5. With UNWIND_TABLES, a handler that includes
#      runtime/region_unwind_tables.h, what every processor whose
#      dispatcher walks unwind tables shares; without it, a handler of its
#      own that the frame registers, as i386's does.
# No shared file of the region names a processor: the layer check fails one
# that writes a processor instruction outside runtime/fp_modes.h's chain.

# The files each processor gives, <p> standing for its name.
set(OSTREVAN_PROCESSOR_FILES
  runtime/region_<p>.S runtime/region_<p>.cpp runtime/<p>_frame.inc
  runtime/thread_block_<p>.inc
  bench/runtime/bare_frame_<p>.S bench/runtime/floor_<p>.S
  tests/common/function_<p>.inc tests/runtime/faults_<p>.S tests/runtime/probe_<p>.S
  tests/runtime/slot_<p>.S tests/library/test_frame_<p>.S)

# ostrevan_processor(<name> SYSTEM <regex> TRIPLE <compiler prefix> WINDOWS <major.minor>
#                    [STDCALL_DECORATED] [UNWIND_TABLES])
#   SYSTEM             the toolchain's CMAKE_SYSTEM_PROCESSOR values it stands for
#   TRIPLE             its mingw-w64 compilers' prefix (to build for it from another edition)
#   WINDOWS            the first Windows that ran on it: the program's image says so
#   STDCALL_DECORATED  a stdcall routine's symbol carries an underscore and its argument size
#   UNWIND_TABLES      the dispatcher steps from frame to frame by unwind tables alone
set(OSTREVAN_PROCESSORS "")
function(ostrevan_processor name)
  cmake_parse_arguments(arg "STDCALL_DECORATED;UNWIND_TABLES" "SYSTEM;TRIPLE;WINDOWS" "" ${ARGN})
  set(OSTREVAN_PROCESSORS ${OSTREVAN_PROCESSORS} ${name} PARENT_SCOPE)
  foreach(fact SYSTEM TRIPLE WINDOWS STDCALL_DECORATED UNWIND_TABLES)
    set(OSTREVAN_${name}_${fact} "${arg_${fact}}" PARENT_SCOPE)
  endforeach()
endfunction()

ostrevan_processor(i386   SYSTEM "^(i[3-6]86|x86)$"       TRIPLE i686-w64-mingw32   WINDOWS 5.0
  STDCALL_DECORATED)
ostrevan_processor(x86_64 SYSTEM "^(x86_64|AMD64|amd64)$" TRIPLE x86_64-w64-mingw32 WINDOWS 5.2
  UNWIND_TABLES)

set(OSTREVAN_PROCESSOR "")
foreach(p IN LISTS OSTREVAN_PROCESSORS)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "${OSTREVAN_${p}_SYSTEM}")
    set(OSTREVAN_PROCESSOR ${p})
    break()
  endif()
endforeach()
if(NOT OSTREVAN_PROCESSOR)
  string(REPLACE ";" ", " known "${OSTREVAN_PROCESSORS}")
  message(FATAL_ERROR "No processor of this project is named by the toolchain's processor "
    "'${CMAKE_SYSTEM_PROCESSOR}' (known: ${known}); cmake/Processor.cmake lists them")
endif()
foreach(fact SYSTEM TRIPLE WINDOWS STDCALL_DECORATED UNWIND_TABLES)
  set(OSTREVAN_${fact} "${OSTREVAN_${OSTREVAN_PROCESSOR}_${fact}}")
endforeach()
# The other processors, for the fixture built for a processor the program
# does not run on.
set(OSTREVAN_OTHER_PROCESSORS ${OSTREVAN_PROCESSORS})
list(REMOVE_ITEM OSTREVAN_OTHER_PROCESSORS ${OSTREVAN_PROCESSOR})

# ostrevan_stdcall_symbol(<out> <routine> <argument bytes> [<processor>]): the
# symbol of a stdcall routine, as a linker's entry option names it.
function(ostrevan_stdcall_symbol out routine bytes)
  set(p ${OSTREVAN_PROCESSOR})
  if(ARGC GREATER 3)
    set(p ${ARGV3})
  endif()
  if(OSTREVAN_${p}_STDCALL_DECORATED)
    set(${out} _${routine}@${bytes} PARENT_SCOPE)
  else()
    set(${out} ${routine} PARENT_SCOPE)
  endif()
endfunction()

# The edition of this processor: the first edition preset that names it, as
# the tools read the presets (tools/presets.py, which resolves inheritance).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/CMakePresets.json ${PROJECT_SOURCE_DIR}/tools/presets.py)
execute_process(
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/presets.py
          --facts processor,preset,edition,wine-arch,pe-machine ${PROJECT_SOURCE_DIR}
  OUTPUT_VARIABLE edition_rows ERROR_VARIABLE presets_error RESULT_VARIABLE presets_failed)
if(presets_failed)
  message(FATAL_ERROR "The edition presets in CMakePresets.json do not read: ${presets_error}")
endif()
set(OSTREVAN_PRESET "")
string(REPLACE "\n" ";" edition_rows "${edition_rows}")
foreach(row IN LISTS edition_rows)
  string(REPLACE " " ";" row "${row}")
  list(GET row 0 processor)
  if(processor STREQUAL OSTREVAN_PROCESSOR)
    list(GET row 1 OSTREVAN_PRESET)
    list(GET row 2 OSTREVAN_EDITION)
    list(GET row 3 OSTREVAN_WINE_ARCH)
    list(GET row 4 OSTREVAN_PE_MACHINE)
    break()
  endif()
endforeach()
if(NOT OSTREVAN_PRESET)
  message(FATAL_ERROR "No edition preset in CMakePresets.json is the edition of the processor "
    "${OSTREVAN_PROCESSOR} (vendor \"ostrevan/processor\": \"${OSTREVAN_PROCESSOR}\")")
endif()
set(missing "")
foreach(file IN LISTS OSTREVAN_PROCESSOR_FILES)
  string(REPLACE "<p>" ${OSTREVAN_PROCESSOR} file ${file})
  if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${file})
    list(APPEND missing ${file})
  endif()
endforeach()
if(missing)
  string(REPLACE ";" ", " missing "${missing}")
  message(FATAL_ERROR "The processor ${OSTREVAN_PROCESSOR} lacks its files: ${missing} "
    "(cmake/Processor.cmake says what a processor gives)")
endif()
