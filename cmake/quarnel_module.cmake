# quarnel_module(<name> [DEPS <module>...] [LIBS <library>...] [TEST_DEPS <module>...]
#                [TEST_SOURCES <file>...])
#
# Declares the engine module of the current src/<name> folder: a static
# library quarnel_<name> from its *.cc files, and (with QUARNEL_BUILD_TESTS)
# a test binary quarnel_<name>_test from its *_test.cc files, registered with
# ctest. DEPS names other modules, LIBS other link libraries, TEST_DEPS
# modules that only the tests use. TEST_SOURCES (file names in the folder)
# are test support code: they go into quarnel_<name>_testing, built only with
# the tests and linked into the tests of this module and of every module
# naming it in DEPS or TEST_DEPS, never into the shipped library.
# *_single_threaded_test.cc files test headers as a single-threaded build
# sees them: compiled with QUARNEL_SINGLE_THREADED into a binary of their own,
# quarnel_<name>_single_threaded_test, that links nothing of the engine (its
# libraries are built with threads, and their types differ).
function(quarnel_module name)
  cmake_parse_arguments(ARG "" "" "DEPS;LIBS;TEST_DEPS;TEST_SOURCES" ${ARGN})
  set(support_sources "")
  foreach(src ${ARG_TEST_SOURCES})
    list(APPEND support_sources ${CMAKE_CURRENT_SOURCE_DIR}/${src})
  endforeach()
  file(GLOB all_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc
       ${CMAKE_CURRENT_SOURCE_DIR}/*/*.cc)
  set(lib_sources "")
  set(test_sources "")
  set(single_threaded_test_sources "")
  foreach(src ${all_sources})
    if(src MATCHES "_single_threaded_test\\.cc$")
      list(APPEND single_threaded_test_sources ${src})
    elseif(src MATCHES "_test\\.cc$")
      list(APPEND test_sources ${src})
    elseif(src IN_LIST support_sources)
      # built into quarnel_<name>_testing below
    elseif(NOT src MATCHES "_bench\\.cc$")
      list(APPEND lib_sources ${src})
    endif()
  endforeach()
  set(deps "")
  foreach(dep ${ARG_DEPS})
    list(APPEND deps quarnel_${dep})
  endforeach()
  if(lib_sources)
    add_library(quarnel_${name} STATIC ${lib_sources})
    target_include_directories(quarnel_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(quarnel_${name} PUBLIC ${deps} ${ARG_LIBS} Threads::Threads)
  else()
    add_library(quarnel_${name} INTERFACE)
    target_include_directories(quarnel_${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(quarnel_${name} INTERFACE ${deps} ${ARG_LIBS} Threads::Threads)
  endif()
  set_property(GLOBAL APPEND PROPERTY QUARNEL_MODULES quarnel_${name})
  if(QUARNEL_BUILD_TESTS AND support_sources)
    add_library(quarnel_${name}_testing STATIC ${support_sources})
    target_link_libraries(quarnel_${name}_testing PUBLIC quarnel_${name})
  endif()
  if(QUARNEL_BUILD_TESTS AND test_sources)
    add_executable(quarnel_${name}_test ${test_sources})
    set(test_deps "")
    foreach(dep ${ARG_TEST_DEPS})
      list(APPEND test_deps quarnel_${dep})
    endforeach()
    # Test support of this module and of the modules it uses, where they
    # have some (resolved when the build is generated, whatever the order in
    # which the modules are declared).
    foreach(dep ${name} ${ARG_DEPS} ${ARG_TEST_DEPS})
      list(APPEND test_deps "$<TARGET_NAME_IF_EXISTS:quarnel_${dep}_testing>")
    endforeach()
    target_link_libraries(quarnel_${name}_test PRIVATE quarnel_${name} ${test_deps} GTest::gtest GTest::gtest_main)
    target_compile_definitions(quarnel_${name}_test PRIVATE
                               QUARNEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                               QUARNEL_SHARED_DIR="${CMAKE_SOURCE_DIR}/../shared")
    add_test(NAME ${name} COMMAND quarnel_${name}_test)
  endif()
  if(QUARNEL_BUILD_TESTS AND single_threaded_test_sources)
    add_executable(quarnel_${name}_single_threaded_test ${single_threaded_test_sources})
    target_include_directories(quarnel_${name}_single_threaded_test PRIVATE ${CMAKE_SOURCE_DIR}/src)
    target_compile_definitions(quarnel_${name}_single_threaded_test PRIVATE QUARNEL_SINGLE_THREADED)
    target_link_libraries(quarnel_${name}_single_threaded_test PRIVATE GTest::gtest GTest::gtest_main)
    add_test(NAME ${name}_single_threaded COMMAND quarnel_${name}_single_threaded_test)
  endif()
endfunction()
