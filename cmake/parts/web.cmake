# The web front end: built with npm (when CALYVANE_BUILD_WEB is on), then
# packed into the executable's asset table: one Brotli stream per file of
# web/dist, linked in with .incbin, plus the script hashes of the pages'
# policy. Without a build output the table is empty and the program still
# links.
enable_language(ASM)

set(CALYVANE_WEB_DIR ${CMAKE_CURRENT_SOURCE_DIR}/web)
set(CALYVANE_WEB_DIST ${CALYVANE_WEB_DIR}/dist)
set(CALYVANE_ASSETS_OUT ${CMAKE_CURRENT_BINARY_DIR}/embedded_assets)
set(CALYVANE_ASSETS_TABLE ${CALYVANE_ASSETS_OUT}/embedded_assets_table.cpp)
set(CALYVANE_ASSETS_DATA ${CALYVANE_ASSETS_OUT}/embedded_assets_data.S)
file(MAKE_DIRECTORY ${CALYVANE_ASSETS_OUT})

find_program(NODE_EXECUTABLE node)
find_program(NPM_EXECUTABLE npm)

set(CALYVANE_WEB_EMBEDDED OFF)
if(CALYVANE_BUILD_WEB)
  if(NOT NODE_EXECUTABLE OR NOT NPM_EXECUTABLE)
    message(FATAL_ERROR "CALYVANE_BUILD_WEB needs node and npm: run scripts/setup, or configure with -DCALYVANE_BUILD_WEB=OFF")
  endif()
  if(NOT EXISTS ${CALYVANE_WEB_DIR}/node_modules)
    message(FATAL_ERROR "web/node_modules is missing: run scripts/setup (npm ci in web/)")
  endif()
  file(GLOB_RECURSE CALYVANE_WEB_SOURCES CONFIGURE_DEPENDS
    ${CALYVANE_WEB_DIR}/src/*
    ${CALYVANE_WEB_DIR}/public/*)
  list(APPEND CALYVANE_WEB_SOURCES
    ${CALYVANE_WEB_DIR}/index.html ${CALYVANE_WEB_DIR}/settings2.html ${CALYVANE_WEB_DIR}/wallpaper.html
    ${CALYVANE_WEB_DIR}/warm.html
    ${CALYVANE_WEB_DIR}/vite.config.ts ${CALYVANE_WEB_DIR}/package.json ${CALYVANE_WEB_DIR}/package-lock.json)
  set(CALYVANE_WEB_STAMP ${CALYVANE_ASSETS_OUT}/web-build.stamp)
  add_custom_command(
    OUTPUT ${CALYVANE_WEB_STAMP}
    COMMAND ${NPM_EXECUTABLE} run --silent build -- --logLevel warn
    COMMAND ${CMAKE_COMMAND} -E touch ${CALYVANE_WEB_STAMP}
    DEPENDS ${CALYVANE_WEB_SOURCES}
    WORKING_DIRECTORY ${CALYVANE_WEB_DIR}
    COMMENT "Building the web front end (vite)"
    VERBATIM)
  add_custom_command(
    OUTPUT ${CALYVANE_ASSETS_TABLE} ${CALYVANE_ASSETS_DATA}
    COMMAND ${NODE_EXECUTABLE} ${CALYVANE_WEB_DIR}/tools/pack-assets.mjs
            --dist ${CALYVANE_WEB_DIST} --out ${CALYVANE_ASSETS_OUT}
    DEPENDS ${CALYVANE_WEB_STAMP} ${CALYVANE_WEB_DIR}/tools/pack-assets.mjs
    COMMENT "Packing the web build output into the asset table"
    VERBATIM)
  set(CALYVANE_WEB_EMBEDDED ON)
  install(DIRECTORY ${CALYVANE_WEB_DIST}/ DESTINATION share/calyvane/web)
else()
  # No web build: an empty table, written at configure time.
  file(CONFIGURE OUTPUT ${CALYVANE_ASSETS_TABLE} CONTENT [=[
// Empty asset table: the program was configured without the web front end.
#include "assets/embedded_asset_table.hpp"
extern "C" const unsigned char calyvane_embedded_assets_blob[];
namespace calyvane::assets::generated {
const unsigned char* const kBlob = calyvane_embedded_assets_blob;
const RawAsset kAssets[] = {{nullptr, 0u, 0u, 0u}};
const std::size_t kAssetCount = 0;
const char* const kBundleHashes[] = {nullptr};
const std::size_t kBundleHashCount = 0;
const RawPageHash kPageHashes[] = {{nullptr, nullptr}};
const std::size_t kPageHashCount = 0;
}  // namespace calyvane::assets::generated
]=])
  file(CONFIGURE OUTPUT ${CALYVANE_ASSETS_DATA} CONTENT [=[
  .section .rodata
  .global calyvane_embedded_assets_blob
calyvane_embedded_assets_blob:
  .byte 0
  .section .note.GNU-stack,"",@progbits
]=])
endif()

target_sources(calyvane_core PRIVATE ${CALYVANE_ASSETS_TABLE} ${CALYVANE_ASSETS_DATA})
set_source_files_properties(${CALYVANE_ASSETS_TABLE} PROPERTIES COMPILE_OPTIONS "-w")

# Serves the embedded table over loopback HTTP for the page tests.
add_executable(calyvane_test_asset_server tests/tools/asset_server_main.cpp)
target_link_libraries(calyvane_test_asset_server PRIVATE calyvane_core)
calyvane_target_defaults(calyvane_test_asset_server)

set(CALYVANE_WEB_TEST_DEFINITIONS
  CALYVANE_WEB_DIST="${CALYVANE_WEB_DIST}"
  CALYVANE_WEB_EMBEDDED=$<BOOL:${CALYVANE_WEB_EMBEDDED}>)
# The test binary is defined after the parts; add its settings once it exists.
cmake_language(DEFER CALL target_compile_definitions calyvane_tests PRIVATE ${CALYVANE_WEB_TEST_DEFINITIONS})
cmake_language(DEFER CALL add_dependencies calyvane_tests calyvane_test_asset_server)
