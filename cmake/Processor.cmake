# The processor the toolchain builds for, named once: OSTREVAN_PROCESSOR is
# the suffix of the per-processor files (fault_guard_${OSTREVAN_PROCESSOR}.S
# and the like), and what else differs by processor is a fact of its row
# below. An edition's own facts (its name, the Wine prefix it runs in, the
# machine type of its images, its build folder) are its preset's, in
# CMakePresets.json, and read from there.
#
# Adding a processor: a row here, its per-processor files, and an edition
# preset whose "ostrevan/processor" names the row.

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

ostrevan_processor(i386 SYSTEM "^(i[3-6]86|x86)$"       TRIPLE i686-w64-mingw32   WINDOWS 5.0
  STDCALL_DECORATED)
ostrevan_processor(x64  SYSTEM "^(x86_64|AMD64|amd64)$" TRIPLE x86_64-w64-mingw32 WINDOWS 5.2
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
