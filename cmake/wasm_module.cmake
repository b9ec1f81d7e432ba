# The WebAssembly module (lib/quarnel.wasm): the binding and the engine as
# one wasm32-wasi reactor, linked with emnapi's Node-API for WebAssembly
# (npm package emnapi; @emnapi/core instantiates it, lib/wasm.js). Built by
# scripts/build-wasm.js with cmake/wasm32-wasi.cmake.
execute_process(COMMAND node -p "require('emnapi').include"
                WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                OUTPUT_VARIABLE EMNAPI_INCLUDE_DIR OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT EXISTS ${EMNAPI_INCLUDE_DIR}/node_api.h)
  message(FATAL_ERROR "The WebAssembly build needs the npm package emnapi (npm install)")
endif()
get_filename_component(EMNAPI_DIR ${EMNAPI_INCLUDE_DIR}/../.. ABSOLUTE)

file(GLOB binding_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/binding/*.cc)
add_executable(quarnel_wasm ${binding_sources} ${CMAKE_SOURCE_DIR}/binding/wasm/cxa_thread_atexit.cc)
set_target_properties(quarnel_wasm PROPERTIES OUTPUT_NAME quarnel CXX_VISIBILITY_PRESET hidden)
target_include_directories(quarnel_wasm PRIVATE ${EMNAPI_INCLUDE_DIR}
                           ${CMAKE_SOURCE_DIR}/binding ${CMAKE_SOURCE_DIR}/src)
target_compile_definitions(quarnel_wasm PRIVATE BUILDING_NODE_EXTENSION NAPI_VERSION=8
                           "QUARNEL_VERSION=\"${QUARNEL_VERSION}\"")
target_link_libraries(quarnel_wasm PRIVATE quarnel_engine ${EMNAPI_DIR}/lib/wasm32-wasip1/libemnapi.a)
# The Node-API functions are imported from the host (--import-undefined);
# the module exports its memory allocator, its table and the registration
# entry emnapi calls. The engine's recursions (query parsing, automata) need
# more than the linker's default 64 KiB stack.
target_link_options(quarnel_wasm PRIVATE
  -mexec-model=reactor
  -Wl,--import-undefined
  -Wl,--export-dynamic
  -Wl,--export=malloc
  -Wl,--export=free
  -Wl,--export=napi_register_wasm_v1
  -Wl,--export-if-defined=node_api_module_get_api_version_v1
  -Wl,--export-table
  -Wl,--growable-table
  -Wl,-z,stack-size=8388608
  -Wl,--initial-memory=33554432
  -Wl,--strip-debug)
