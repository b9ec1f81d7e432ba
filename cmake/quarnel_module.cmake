# quarnel_module(<name> [TEST_ONLY] [DEPS <module>...] [LIBS <library>...]
#                [TEST_DEPS <module>...])
#
# Declares the engine module of the current src/<name> folder: a static
# library quarnel_<name> from its *.cc files, and (with QUARNEL_BUILD_TESTS)
# a test binary quarnel_<name>_test from its *_test.cc files, registered with
# ctest. DEPS names other modules, LIBS other link libraries, TEST_DEPS
# modules that only the tests use.
#
# TEST_ONLY declares test support code (src/test_support): built only with
# the tests, never part of quarnel_engine or the add-on. It may use any
# module; only tests may use it, through TEST_DEPS: a module naming it in
# DEPS stops the configuration.
# *_single_threaded_test.cc files test headers as a single-threaded build
# sees them: compiled with QUARNEL_SINGLE_THREADED into a binary of their own,
# quarnel_<name>_single_threaded_test, that links nothing of the engine (its
# libraries are built with threads, and their types differ).
function(quarnel_module name)
  cmake_parse_arguments(ARG "TEST_ONLY" "" "DEPS;LIBS;TEST_DEPS" ${ARGN})
  if(ARG_TEST_ONLY AND NOT QUARNEL_BUILD_TESTS)
    return()
  endif()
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
  if(ARG_TEST_ONLY)
    set_property(GLOBAL APPEND PROPERTY QUARNEL_TEST_ONLY_MODULES ${name})
  else()
    set_property(GLOBAL APPEND PROPERTY QUARNEL_MODULES quarnel_${name})
  endif()
  # Checked once every module is declared, whatever their order.
  set_property(GLOBAL PROPERTY QUARNEL_DEPS_OF_${name} ${ARG_DEPS})
  get_property(check_deferred GLOBAL PROPERTY QUARNEL_TEST_ONLY_CHECK_DEFERRED)
  if(NOT check_deferred)
    set_property(GLOBAL PROPERTY QUARNEL_TEST_ONLY_CHECK_DEFERRED TRUE)
    cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL quarnel_check_test_only_deps)
  endif()
  if(QUARNEL_BUILD_TESTS AND test_sources)
    add_executable(quarnel_${name}_test ${test_sources})
    set(test_deps "")
    foreach(dep ${ARG_TEST_DEPS})
      list(APPEND test_deps quarnel_${dep})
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

# Fails the configuration when a module's DEPS name a TEST_ONLY module: test
# support must never reach the shipped library.
function(quarnel_check_test_only_deps)
  get_property(test_only GLOBAL PROPERTY QUARNEL_TEST_ONLY_MODULES)
  get_property(modules GLOBAL PROPERTY QUARNEL_MODULES)
  foreach(target ${modules} ${test_only})
    string(REGEX REPLACE "^quarnel_" "" module ${target})
    get_property(deps GLOBAL PROPERTY QUARNEL_DEPS_OF_${module})
    foreach(dep ${deps})
      if(dep IN_LIST test_only)
        message(FATAL_ERROR "module ${module} names the test-only module ${dep} in DEPS; "
                            "only tests may use it (TEST_DEPS)")
      endif()
    endforeach()
  endforeach()
endfunction()
