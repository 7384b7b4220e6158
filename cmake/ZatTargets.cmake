# zat_test(NAME <name> LABEL unit|integration|e2e [TIMEOUT <s>] [COST <s>] SOURCES <files...> LIBS <targets...>)
# One CTest entry per test executable: integration binaries start their peers once for all their cases.
# COST is a long test's usual run time: a fresh tree has no timings yet, and ctest would start the long tests
# last in the order they are listed, ending the run on one of them while the other job slots idle.
function(zat_test)
  cmake_parse_arguments(T "" "NAME;LABEL;TIMEOUT;COST" "SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  target_include_directories(${T_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  set_tests_properties(${T_NAME} PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "ZAT_SOURCE_DIR=${CMAKE_SOURCE_DIR};ZAT_BINARY_DIR=${CMAKE_BINARY_DIR}")
  if(T_COST)
    set_tests_properties(${T_NAME} PROPERTIES COST ${T_COST})
  endif()
endfunction()

# zat_refuse_unlisted_folders(<folders...>): the top-level list names every folder of the build, so a folder
# with a CMakeLists.txt below src/, tests/ or bench/ that it does not name would be left out without a word.
function(zat_refuse_unlisted_folders)
  file(GLOB_RECURSE found RELATIVE ${CMAKE_SOURCE_DIR} CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/src/*/CMakeLists.txt ${CMAKE_SOURCE_DIR}/tests/*/CMakeLists.txt
       ${CMAKE_SOURCE_DIR}/bench/*/CMakeLists.txt)
  foreach(list_file IN LISTS found)
    get_filename_component(folder ${list_file} DIRECTORY)
    if(NOT folder IN_LIST ARGN)
      message(FATAL_ERROR "${folder}/CMakeLists.txt is not built: name ${folder} in the folder lists of CMakeLists.txt")
    endif()
  endforeach()
endfunction()
