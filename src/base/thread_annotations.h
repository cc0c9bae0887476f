#pragma once

// Lock rules the compiler checks. Under clang with -Wthread-safety each
// macro becomes the matching capability attribute; under other compilers
// they expand to nothing, so the rules cost nothing there.
//
//   Mutex mu_;
//   int count_ GUARDED_BY(mu_);            // read or written only with mu_ held
//   void bumpLocked() REQUIRES(mu_);       // the caller holds mu_
//   void Bump() EXCLUDES(mu_);             // the caller must not hold mu_
//
// This is the one header that tests which compiler builds it.

#if defined(__clang__)
#define KORBO_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KORBO_THREAD_ANNOTATION(x)
#endif

/// A class that is a lock (a "capability" to clang), named in messages.
#define CAPABILITY(name) KORBO_THREAD_ANNOTATION(capability(name))
/// An RAII class that holds a capability from construction to destruction.
#define SCOPED_CAPABILITY KORBO_THREAD_ANNOTATION(scoped_lockable)

/// A member that may be touched only with the given lock held.
#define GUARDED_BY(x) KORBO_THREAD_ANNOTATION(guarded_by(x))
/// A pointer member whose pointee may be touched only with the lock held.
#define PT_GUARDED_BY(x) KORBO_THREAD_ANNOTATION(pt_guarded_by(x))

/// Lock ordering: this lock is taken after / before the named ones.
#define ACQUIRED_AFTER(...) KORBO_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define ACQUIRED_BEFORE(...) KORBO_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))

/// The caller holds the lock (exclusively / shared) and still holds it after.
#define REQUIRES(...) KORBO_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) KORBO_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))

/// The function takes the lock and returns holding it.
#define ACQUIRE(...) KORBO_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) KORBO_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))

/// The function lets go of a lock the caller held.
#define RELEASE(...) KORBO_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) KORBO_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))

/// The function tries to take the lock; the first argument is the return
/// value that means it succeeded.
#define TRY_ACQUIRE(...) KORBO_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define TRY_ACQUIRE_SHARED(...) KORBO_THREAD_ANNOTATION(try_acquire_shared_capability(__VA_ARGS__))

/// The caller must not hold the lock (the function takes it itself).
#define EXCLUDES(...) KORBO_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

/// The function checks at run time that the lock is held; the analysis
/// takes it as held afterwards.
#define ASSERT_CAPABILITY(x) KORBO_THREAD_ANNOTATION(assert_capability(x))
#define ASSERT_SHARED_CAPABILITY(x) KORBO_THREAD_ANNOTATION(assert_shared_capability(x))

/// The function returns a reference to the given lock.
#define RETURN_CAPABILITY(x) KORBO_THREAD_ANNOTATION(lock_returned(x))

/// Turns the analysis off for one function: for locking the analysis cannot
/// follow. Say why at each use.
#define NO_THREAD_SAFETY_ANALYSIS KORBO_THREAD_ANNOTATION(no_thread_safety_analysis)
