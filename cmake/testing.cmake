# quill_test(name SOURCES sources... LIBS libs... [FIXTURES fixtures...]): one GoogleTest binary
# registered with ctest, run after the ctest fixtures it names.
# Under the cross build every test runs through the Wine wrapper (the crosscompiling
# emulator) in a private prefix that a fixture boots once and stops at the end.
if(CMAKE_CROSSCOMPILING)
  set(QUILL_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  add_test(NAME wine_boot COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-boot start)
  add_test(NAME wine_stop COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-boot stop)
  set_tests_properties(wine_boot PROPERTIES FIXTURES_SETUP wine ENVIRONMENT "WINEPREFIX=${QUILL_WINEPREFIX}")
  set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine ENVIRONMENT "WINEPREFIX=${QUILL_WINEPREFIX}")
endif()

function(quill_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;FIXTURES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} quill_testing GTest::gmock quill_warnings)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(CMAKE_CROSSCOMPILING)
    list(APPEND T_FIXTURES wine)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "WINEPREFIX=${QUILL_WINEPREFIX}")
  endif()
  if(T_FIXTURES)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${T_FIXTURES}")
  endif()
endfunction()
