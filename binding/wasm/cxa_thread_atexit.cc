// Part of the WebAssembly module only (cmake/wasm_module.cmake).
//
// The C++ runtime of wasm32-wasi (libc++abi over wasi-libc, built without
// threads) lacks __cxa_thread_atexit, through which the compiler registers
// the destructor of a thread_local object. The module has one thread, whose
// thread_local objects live as long as the module itself: their destructors
// are registered with the static ones.
extern "C" int __cxa_atexit(void (*dtor)(void*), void* obj, void* dso);

extern "C" int __cxa_thread_atexit(void (*dtor)(void*), void* obj, void* dso) {
  return __cxa_atexit(dtor, obj, dso);
}
