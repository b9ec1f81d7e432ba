// Thread-safety annotations: attributes that let clang's -Wthread-safety
// check, at compile time, that a member marked QUARNEL_GUARDED_BY(mu_) is
// only touched with mu_ held, that a function marked QUARNEL_REQUIRES(mu_)
// is only called with it held, and that locks are released on every path.
// Other compilers see empty macros, so the annotations cost nothing there.
//
// The capabilities are the annotated types of common/mutex.h; std::mutex and
// friends are not annotated and so are invisible to the analysis.
#pragma once

#if defined(__clang__)
#define QUARNEL_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QUARNEL_THREAD_ANNOTATION(x)
#endif

// On a class: its objects are a capability (a lock), named `x` in messages.
#define QUARNEL_CAPABILITY(x) QUARNEL_THREAD_ANNOTATION(capability(x))
// On a class: an RAII holder that acquires in its constructor and releases
// in its destructor.
#define QUARNEL_SCOPED_CAPABILITY QUARNEL_THREAD_ANNOTATION(scoped_lockable)

// On a data member: read or written only with `x` held (reads need it at
// least shared, writes exclusively).
#define QUARNEL_GUARDED_BY(x) QUARNEL_THREAD_ANNOTATION(guarded_by(x))
// On a pointer member: what it points to is guarded by `x` (the pointer
// itself is not).
#define QUARNEL_PT_GUARDED_BY(x) QUARNEL_THREAD_ANNOTATION(pt_guarded_by(x))

// On a capability member: the lock order. Checked only under
// -Wthread-safety-beta; written down all the same, as the order's record.
#define QUARNEL_ACQUIRED_BEFORE(...) QUARNEL_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define QUARNEL_ACQUIRED_AFTER(...) QUARNEL_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))

// On a function: the caller holds these (exclusively / at least shared).
#define QUARNEL_REQUIRES(...) QUARNEL_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define QUARNEL_REQUIRES_SHARED(...) \
  QUARNEL_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
// On a function: the caller must not hold these (the function takes them).
#define QUARNEL_EXCLUDES(...) QUARNEL_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

// On a function: it acquires / releases these (on a member function with no
// argument: the object itself).
#define QUARNEL_ACQUIRE(...) QUARNEL_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define QUARNEL_ACQUIRE_SHARED(...) \
  QUARNEL_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define QUARNEL_RELEASE(...) QUARNEL_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define QUARNEL_RELEASE_SHARED(...) \
  QUARNEL_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
// Releases whichever way the capability is held (a scoped holder's
// destructor).
#define QUARNEL_RELEASE_GENERIC(...) \
  QUARNEL_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
// Acquires when it returns `result` (true for a try_lock).
#define QUARNEL_TRY_ACQUIRE(...) QUARNEL_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define QUARNEL_TRY_ACQUIRE_SHARED(...) \
  QUARNEL_THREAD_ANNOTATION(try_acquire_shared_capability(__VA_ARGS__))

// On a function: it checks at run time that the capability is held, so the
// analysis may assume it afterwards.
#define QUARNEL_ASSERT_CAPABILITY(x) QUARNEL_THREAD_ANNOTATION(assert_capability(x))
#define QUARNEL_ASSERT_SHARED_CAPABILITY(x) \
  QUARNEL_THREAD_ANNOTATION(assert_shared_capability(x))
// On a function: it returns a reference to the capability `x`.
#define QUARNEL_RETURN_CAPABILITY(x) QUARNEL_THREAD_ANNOTATION(lock_returned(x))

// On a function: not analysed. Every use carries a one-line reason.
#define QUARNEL_NO_THREAD_SAFETY_ANALYSIS QUARNEL_THREAD_ANNOTATION(no_thread_safety_analysis)
