# What ships, and the archive it ships in: one ZIP per edition holding one
# folder with the program, the library beside it and a short text.
#
#   cmake --install build --prefix DIR     the files, straight into DIR
#   tools/package.sh                       build/packages/Ostrevan-<version>-<edition>.zip
#   cpack (in the build folder)            the same archive in cpack/, beside CPack's own staging
#
# The edition (OSTREVAN_EDITION) is the preset's of the processor the
# toolchain builds for (cmake/Processor.cmake).
math(EXPR pointer_bits "${CMAKE_SIZEOF_VOID_P} * 8")
set(OSTREVAN_BITS ${pointer_bits}-bit)

# What follows is all that ships. An install rule anywhere else (for a
# test, a fixture, GoogleTest) would ship too: the package test's exact file
# list fails then.
install(TARGETS Ostrevan RUNTIME DESTINATION .)
# Nothing links against the library: its import library does not ship.
install(TARGETS krellix
  RUNTIME DESTINATION .
  ARCHIVE DESTINATION lib COMPONENT import_library EXCLUDE_FROM_ALL)
# Windows line ends, so that any editor there shows the lines.
configure_file(${PROJECT_SOURCE_DIR}/docs/ReadMe.txt.in ${PROJECT_BINARY_DIR}/ReadMe.txt
  @ONLY NEWLINE_STYLE CRLF)
# The licence under a name Windows opens, with the same line ends.
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_BINARY_DIR}/LICENSE.txt
  @ONLY NEWLINE_STYLE CRLF)
install(FILES ${PROJECT_BINARY_DIR}/ReadMe.txt ${PROJECT_BINARY_DIR}/LICENSE.txt DESTINATION .)
# The examples folder: each small library beside its source.
install(TARGETS ${OSTREVAN_EXAMPLES}
  RUNTIME DESTINATION examples
  ARCHIVE DESTINATION lib COMPONENT import_library EXCLUDE_FROM_ALL)
install(FILES ${OSTREVAN_EXAMPLE_SOURCES} DESTINATION examples)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-${OSTREVAN_EDITION})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/cpack)
# The archive's one folder carries the archive's name.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/NormaliseArchive.cmake)
include(CPack)
