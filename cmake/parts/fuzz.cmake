# libFuzzer targets, built only where clang and its fuzzer runtime are
# installed, each with a short CTest run:
#   calyvane_fuzz_settings_reader  the settings file reader, all of it built
#                                  by clang with coverage and AddressSanitizer
#   calyvane_fuzz_command_args     the conversion of a page call's arguments;
#                                  the harness is clang's, the code under test
#                                  is the program's own GCC build (it uses
#                                  std::expected, which clang 14 cannot build
#                                  with this standard library), so crashes are
#                                  found but coverage guides only the harness.
#                                  In a sanitized build the program's code is
#                                  checked by its sanitizers as it is fuzzed.
#   calyvane_fuzz_catalog_html     the catalog sources' page reading (HTML
#                                  tree, selectors, records), built the same
#                                  way as the argument target.
find_program(CALYVANE_CLANGXX NAMES clang++-14 clang++)
if(NOT CALYVANE_CLANGXX)
  return()
endif()
execute_process(COMMAND ${CALYVANE_CLANGXX} -print-file-name=libclang_rt.fuzzer-x86_64.a
                OUTPUT_VARIABLE CALYVANE_FUZZER_RT OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT EXISTS "${CALYVANE_FUZZER_RT}")
  return()
endif()

set(CALYVANE_FUZZ_DIR ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz)
get_target_property(CALYVANE_JSON_INCLUDES nlohmann_json::nlohmann_json INTERFACE_INCLUDE_DIRECTORIES)
set(CALYVANE_FUZZ_INCLUDES -I${CMAKE_CURRENT_SOURCE_DIR}/src)
foreach(dir ${CALYVANE_JSON_INCLUDES})
  # The compiler's own default folder must stay last in its search order.
  if(NOT dir STREQUAL "/usr/include")
    list(APPEND CALYVANE_FUZZ_INCLUDES -isystem ${dir})
  endif()
endforeach()

set(CALYVANE_FUZZ_SETTINGS ${CMAKE_CURRENT_BINARY_DIR}/calyvane_fuzz_settings_reader)
add_custom_command(
  OUTPUT ${CALYVANE_FUZZ_SETTINGS}
  COMMAND ${CALYVANE_CLANGXX} -std=c++2b -O1 -g -fsanitize=fuzzer,address ${CALYVANE_FUZZ_INCLUDES}
          ${CALYVANE_FUZZ_DIR}/settings_reader_fuzz.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/src/settings/settings_text.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/src/core/json_limits.cpp
          -lfmt -o ${CALYVANE_FUZZ_SETTINGS}
  DEPENDS ${CALYVANE_FUZZ_DIR}/settings_reader_fuzz.cpp src/settings/settings_text.cpp src/settings/settings_text.hpp
          src/core/json_limits.cpp src/core/json_limits.hpp
  COMMENT "Building the settings reader fuzz target with clang")

# The two targets below drive the program's own GCC build from a clang
# harness: the harness alone is compiled by clang (an object file with the
# fuzzer's coverage), and the program is linked by this build's own linker,
# so the libraries come from the core library's link interface and the
# build's sanitizers apply, exactly as for every other program of the build.
# A sanitized build links them with GCC's sanitizers, which libFuzzer's
# runtime reaches through the same hooks as clang's.

# The program's own build of the argument path, in a library of its own.
add_library(calyvane_fuzz_entries STATIC ${CALYVANE_FUZZ_DIR}/command_args_entry.cpp
            ${CALYVANE_FUZZ_DIR}/catalog_html_entry.cpp)
target_link_libraries(calyvane_fuzz_entries PUBLIC calyvane_core)
calyvane_target_defaults(calyvane_fuzz_entries)

function(calyvane_linked_fuzz_target name harness)
  set(object ${CMAKE_CURRENT_BINARY_DIR}/${name}_harness.o)
  add_custom_command(
    OUTPUT ${object}
    COMMAND ${CALYVANE_CLANGXX} -O1 -g -fsanitize=fuzzer-no-link -c ${CALYVANE_FUZZ_DIR}/${harness} -o ${object}
    DEPENDS ${CALYVANE_FUZZ_DIR}/${harness}
    COMMENT "Compiling the ${name} harness with clang")
  add_executable(${name} ${object})
  set_source_files_properties(${object} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
  set_target_properties(${name} PROPERTIES LINKER_LANGUAGE CXX)
  target_link_libraries(${name} PRIVATE calyvane_fuzz_entries ${CALYVANE_FUZZER_RT})
endfunction()

calyvane_linked_fuzz_target(calyvane_fuzz_command_args command_args_fuzz.cpp)
calyvane_linked_fuzz_target(calyvane_fuzz_catalog_html catalog_html_fuzz.cpp)

add_custom_target(calyvane_fuzz ALL DEPENDS ${CALYVANE_FUZZ_SETTINGS})
# A few seconds each in CI; crashes end the run with a non-zero status.
add_test(NAME fuzz_settings_reader COMMAND ${CALYVANE_FUZZ_SETTINGS} -max_total_time=5 -max_len=4096 -rss_limit_mb=1024)
add_test(NAME fuzz_command_args COMMAND calyvane_fuzz_command_args -max_total_time=5 -max_len=4096 -rss_limit_mb=1024)
add_test(NAME fuzz_catalog_html COMMAND calyvane_fuzz_catalog_html -max_total_time=5 -max_len=16384 -rss_limit_mb=1024)
