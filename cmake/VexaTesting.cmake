# vexa_add_test(NAME name SOURCES ... [LIBS ...] [LABELS ...])
# One GoogleTest executable registered with CTest; its test cases are
# discovered so that ctest reports each one.
if(VEXA_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

function(vexa_add_test)
  if(NOT VEXA_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS;DEFINES" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE GTest::gtest_main ${T_LIBS})
  target_compile_definitions(${T_NAME} PRIVATE ${T_DEFINES})
  gtest_discover_tests(${T_NAME} PROPERTIES LABELS "${T_LABELS}" DISCOVERY_TIMEOUT 60)
endfunction()
