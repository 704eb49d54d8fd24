# Run by CPack after it has written an archive. The ZIP generator stamps each
# entry with the staged file's times (creation time included, which nothing
# can set) and stores entries in directory order, so two builds of the same
# sources never agree. Debian's strip-nondeterminism rewrites the archive with
# entries in name order and one fixed time, leaving the compressed data as it
# is. CPack copies the archive out and writes its checksum only afterwards.
find_program(strip_nondeterminism strip-nondeterminism)
if(NOT strip_nondeterminism)
  message(FATAL_ERROR "strip-nondeterminism is needed to make the archives (tools/setup.sh installs it)")
endif()
# The fixed time is ours, given every time, since the tool's default is a
# choice its next version may change: 1 January 1980, 12:01 UTC, unless the
# environment names one the usual way. Zip entries carry local time: the time
# zone is fixed too. The package test reads the time back.
set(timestamp --timestamp 315576060)
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(timestamp --timestamp $ENV{SOURCE_DATE_EPOCH})
endif()
foreach(archive IN LISTS CPACK_PACKAGE_FILES)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env TZ=UTC ${strip_nondeterminism} --type zip ${timestamp} ${archive}
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "strip-nondeterminism failed on ${archive}")
  endif()
endforeach()
