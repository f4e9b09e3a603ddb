# quorvex_embed_files(TARGET <lib> NAME <symbol> BASE <dir> FILES <relative paths...>)
# Builds a static library <lib> whose header "embedded/<symbol>.h" declares
#   std::span<const quorvex::embedded::File> quorvex::embedded::<symbol>();
# with each file's path (as given, relative to BASE) and bytes. Files may be generated outputs.
function(quorvex_embed_files)
  cmake_parse_arguments(E "" "TARGET;NAME;BASE" "FILES" ${ARGN})
  set(gen_dir ${CMAKE_CURRENT_BINARY_DIR}/${E_TARGET}_gen)
  set(header ${gen_dir}/embedded/${E_NAME}.h)
  set(source ${gen_dir}/${E_NAME}.cpp)
  file(MAKE_DIRECTORY ${gen_dir}/embedded)
  file(WRITE ${header}.in "// Generated; do not edit.\n#pragma once\n\n#include <span>\n#include <string_view>\n\nnamespace quorvex::embedded {\n\n#ifndef QUORVEX_EMBEDDED_FILE\n#define QUORVEX_EMBEDDED_FILE\nstruct File {\n  std::string_view path;\n  std::string_view data;\n};\n#endif\n\nstd::span<const File> ${E_NAME}();\n\n}  // namespace quorvex::embedded\n")
  configure_file(${header}.in ${header} COPYONLY)
  set(deps "")
  foreach(f IN LISTS E_FILES)
    list(APPEND deps ${E_BASE}/${f})
  endforeach()
  string(REPLACE ";" "|" files_arg "${E_FILES}")
  add_custom_command(OUTPUT ${source}
    COMMAND ${CMAKE_COMMAND} -DOUT=${source} -DNAME=${E_NAME} -DBASE=${E_BASE} "-DFILES=${files_arg}"
            -P ${PROJECT_SOURCE_DIR}/cmake/embed_gen.cmake
    DEPENDS ${deps} ${PROJECT_SOURCE_DIR}/cmake/embed_gen.cmake
    COMMENT "Embedding ${E_NAME}" VERBATIM)
  add_library(${E_TARGET} STATIC ${source})
  target_include_directories(${E_TARGET} PUBLIC ${gen_dir})
endfunction()
