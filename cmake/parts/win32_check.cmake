# The Windows adapter is built only on Windows; elsewhere CI checks that it
# still compiles, with the mingw-w64 cross compiler (syntax only).
file(GLOB CALYVANE_WIN32_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/platform/win32/*.cpp)
find_program(CALYVANE_MINGW_CXX x86_64-w64-mingw32-g++)
if(CALYVANE_MINGW_CXX AND CALYVANE_WIN32_SOURCES)
  add_test(NAME win32_adapter_compiles
           COMMAND ${CALYVANE_MINGW_CXX} -std=c++23 -fsyntax-only -Wall -Wextra -Werror
                   -I${CMAKE_CURRENT_SOURCE_DIR}/src ${CALYVANE_WIN32_SOURCES})
elseif(CALYVANE_WIN32_SOURCES)
  message(WARNING "x86_64-w64-mingw32-g++ not found: the Windows adapter compile check is skipped (run scripts/setup)")
endif()
