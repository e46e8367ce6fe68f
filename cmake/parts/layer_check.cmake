# Every folder under src/ includes only from its own layer or below
# (scripts/check_layers.py holds the order); the second entry proves the
# check refuses an upward include.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  add_test(NAME layer_check
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/scripts/check_layers.py
                   ${CMAKE_CURRENT_SOURCE_DIR}/src)
  add_test(NAME layer_check_refuses_upward_include
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/scripts/check_layers.py
                   ${CMAKE_CURRENT_SOURCE_DIR}/tests/fixtures/layers/src)
  set_tests_properties(layer_check_refuses_upward_include PROPERTIES WILL_FAIL TRUE)
else()
  message(WARNING "python3 not found: the layer check is skipped")
endif()
