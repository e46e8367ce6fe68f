# Every folder under src/ includes only from its own layer or below, and no
# two folders include each other (scripts/check_layers.py holds the order).
# The other entries prove the check refuses each planted fault for the
# reason planted: an upward include, and two folders of one layer that
# include each other.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  set(calyvane_layer_check ${CMAKE_CURRENT_SOURCE_DIR}/scripts/check_layers.py)
  set(calyvane_layer_fixtures ${CMAKE_CURRENT_SOURCE_DIR}/tests/fixtures/layers)
  set(calyvane_layer_refuses ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tests/tools/layer_check_refuses.py
                             ${calyvane_layer_check})
  add_test(NAME layer_check
           COMMAND ${Python3_EXECUTABLE} ${calyvane_layer_check} ${CMAKE_CURRENT_SOURCE_DIR}/src)
  add_test(NAME layer_check_refuses_upward_include
           COMMAND ${calyvane_layer_refuses} ${calyvane_layer_fixtures}/upward/src
                   "core/lower.hpp:3" "from the higher services")
  add_test(NAME layer_check_refuses_mutual_pair
           COMMAND ${calyvane_layer_refuses} ${calyvane_layer_fixtures}/mutual/src
                   "ui/panel.hpp:3" "tray/menu.hpp:3" "include each other")
  # Every spelling the compiler takes reaches the check: angle brackets, a
  # path relative to the including file, blanks around the "#" and none
  # before the name, and the inline and template parts headers pull in.
  foreach(spelling angle relative spaced)
    add_test(NAME layer_check_refuses_${spelling}_include
             COMMAND ${calyvane_layer_refuses} ${calyvane_layer_fixtures}/${spelling}/src
                     "core/lower.hpp:3" "from the higher services")
  endforeach()
  add_test(NAME layer_check_refuses_every_file_kind
           COMMAND ${calyvane_layer_refuses} ${calyvane_layer_fixtures}/file_kinds/src
                   "core/lower.ipp:3" "core/lower.inl:3" "core/lower.h:3" "core/lower.cpp:3" "from the higher services")
else()
  message(WARNING "python3 not found: the layer check is skipped")
endif()
