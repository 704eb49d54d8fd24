# add_form_stream(<target> <file.rc> <name.form> <stream.bin>)
# Compiles the readable form description <name.form> into the binary form
# stream <stream.bin>, which <file.rc> (a source of <target>) includes as an
# RCDATA resource. A form text the compiler cannot read fails the build.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
# The build's own tools are Python scripts; every folder finds Python here.
set(BUILD_PYTHON ${Python3_EXECUTABLE} CACHE INTERNAL "")
set(FORM_COMPILER ${PROJECT_SOURCE_DIR}/tools/compile_form.py CACHE INTERNAL "")
function(add_form_stream target rc form bin)
  add_custom_command(OUTPUT ${bin}
    COMMAND ${BUILD_PYTHON} ${FORM_COMPILER} ${form} ${bin}
    DEPENDS ${FORM_COMPILER} ${form}
    COMMENT "Compiling form ${form}"
    VERBATIM)
  get_filename_component(dir ${bin} DIRECTORY)
  target_sources(${target} PRIVATE ${bin})
  target_include_directories(${target} PRIVATE ${dir})
  set_property(SOURCE ${rc} APPEND PROPERTY OBJECT_DEPENDS ${bin})
endfunction()
