# The Windows adapter is built only on Windows; elsewhere CI links a small
# Windows program against it with the mingw-w64 cross compiler, so the code
# compiles and every Windows call it makes resolves against these import
# libraries.
file(GLOB CALYVANE_WIN32_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/platform/win32/*.cpp)
set(CALYVANE_WIN32_LIBRARIES -luser32 -lgdi32 -ldwmapi -lshcore -lshell32)
find_program(CALYVANE_MINGW_CXX x86_64-w64-mingw32-g++)
if(CALYVANE_MINGW_CXX AND CALYVANE_WIN32_SOURCES)
  add_test(NAME win32_adapter_links
           COMMAND ${CALYVANE_MINGW_CXX} -std=c++23 -Wall -Wextra -Werror -static
                   -I${CMAKE_CURRENT_SOURCE_DIR}/src ${CALYVANE_WIN32_SOURCES}
                   ${CMAKE_CURRENT_SOURCE_DIR}/tests/tools/win32_link_check.cpp
                   -o ${CMAKE_CURRENT_BINARY_DIR}/win32_link_check.exe ${CALYVANE_WIN32_LIBRARIES})
elseif(CALYVANE_WIN32_SOURCES)
  message(WARNING "x86_64-w64-mingw32-g++ not found: the Windows adapter link check is skipped (run scripts/setup)")
endif()
