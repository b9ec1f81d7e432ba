# Toolchain of the WebAssembly build (scripts/build-wasm.js): wasm32-wasi
# with Debian's clang-19, lld-19, wasi-libc and the wasm32 libc++, whose
# headers and libraries live under /usr (include/wasm32-wasi,
# lib/wasm32-wasi). That C++ library has no threads and no exceptions, so
# the engine is built single-threaded and without exceptions.
set(CMAKE_SYSTEM_NAME WASI)
set(CMAKE_SYSTEM_VERSION 1)
set(CMAKE_SYSTEM_PROCESSOR wasm32)
# Platform/WASI.cmake, beside this file.
list(APPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR})

set(QUARNEL_WASI_SYSROOT /usr CACHE PATH "Root holding include/wasm32-wasi and lib/wasm32-wasi")
set(QUARNEL_WASI_CLANG_SUFFIX -19 CACHE STRING "Suffix of the clang and lld commands")

set(triple wasm32-wasi)
set(CMAKE_C_COMPILER clang${QUARNEL_WASI_CLANG_SUFFIX})
set(CMAKE_CXX_COMPILER clang++${QUARNEL_WASI_CLANG_SUFFIX})
set(CMAKE_AR llvm-ar${QUARNEL_WASI_CLANG_SUFFIX})
set(CMAKE_RANLIB llvm-ranlib${QUARNEL_WASI_CLANG_SUFFIX})
set(CMAKE_C_COMPILER_TARGET ${triple})
set(CMAKE_CXX_COMPILER_TARGET ${triple})
set(CMAKE_SYSROOT ${QUARNEL_WASI_SYSROOT})

# Debian's sysroot is /usr itself: without -nostdlibinc the host's
# /usr/include (glibc) would follow the wasm headers in the search path.
set(wasi_includes "-nostdlibinc -isystem ${QUARNEL_WASI_SYSROOT}/include/${triple}/c++/v1 -isystem ${QUARNEL_WASI_SYSROOT}/include/${triple}")
set(CMAKE_C_FLAGS_INIT "${wasi_includes}")
set(CMAKE_CXX_FLAGS_INIT "${wasi_includes} -fno-exceptions")
# A reactor: no main; the host calls _initialize, then the module's exports.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-mexec-model=reactor")

# Only the wasm sysroot is searched for libraries and headers.
set(CMAKE_FIND_ROOT_PATH ${QUARNEL_WASI_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Compiler checks link a plain program, which a reactor build cannot run.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
