# zat_test(NAME <name> LABEL unit|integration|e2e SOURCES <files...> LIBS <targets...>)
# One CTest entry per test executable: integration binaries start their peers once for all their cases.
function(zat_test)
  cmake_parse_arguments(T "" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  target_include_directories(${T_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  set_tests_properties(${T_NAME} PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "ZAT_SOURCE_DIR=${CMAKE_SOURCE_DIR};ZAT_BINARY_DIR=${CMAKE_BINARY_DIR}")
endfunction()
