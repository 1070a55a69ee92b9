/* The engine's C interface: the only way the application reaches the engine.
 *
 * Conventions:
 * 1. Every structured argument and result is UTF-8 JSON passed as a pointer
 *    and a byte length; no terminating NUL is needed or written. Arguments
 *    are read only during the call.
 * 2. Byte results come back as KelboBytes. A non-null result belongs to the
 *    caller, who hands it back exactly once to kelbo_bytes_free with the same
 *    pointer and length. (NULL, 0) means "no result": an argument outside
 *    the function's limits, or an internal fault that was caught.
 * 3. Handles (KelboLibrary, KelboRuntime) are opaque and owned by the engine
 *    from open to destroy; destroy is the last call on a handle.
 * 4. Every function may be called from any thread. The stateless services
 *    (kelbo_foundation_call, kelbo_desktop_app_call, kelbo_companion_call)
 *    run on the caller's thread, keep nothing between calls and take no lock.
 * 5. No C++ exception ever crosses this interface.
 */
#ifndef KELBO_H
#define KELBO_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define KELBO_EXPORT __attribute__((visibility("default")))
#else
#define KELBO_EXPORT
#endif

/* A byte result allocated by the engine, exactly `len` bytes long. */
typedef struct KelboBytes {
  uint8_t* ptr;
  size_t len;
} KelboBytes;

/* An open content library: one storage thread, shared by the runtimes
 * opened on it. */
typedef struct KelboLibrary KelboLibrary;

/* An open pet session with its runtime thread. */
typedef struct KelboRuntime KelboRuntime;

/* Called on a runtime thread after each message is queued, with the user
 * data given at open. It must return quickly; it may call kelbo_next but
 * never kelbo_destroy. */
typedef void (*KelboWakeFn)(void* user_data);

/* The interface version: 2. */
KELBO_EXPORT int32_t kelbo_abi_version(void);

/* Opens the content library at `root` (1 to 16,384 bytes); NULL on failure.
 * Blocks until the library has opened or failed. */
KELBO_EXPORT KelboLibrary* kelbo_library_open(const uint8_t* root, size_t len);

/* Runs one library command (1 to 8,388,608 bytes) on the storage thread and
 * waits for its reply {"value":…} or {"error":"…"}. */
KELBO_EXPORT KelboBytes kelbo_library_call(KelboLibrary* library, const uint8_t* request,
                                           size_t len);

/* Releases the handle; the last reference to go ends the storage thread.
 * NULL is ignored. */
KELBO_EXPORT void kelbo_library_destroy(KelboLibrary* library);

/* Opens a pet session from its options (1 to 65,536 bytes) with a library of
 * its own; NULL on failure. Later failures arrive as messages. */
KELBO_EXPORT KelboRuntime* kelbo_open(const uint8_t* options, size_t len, KelboWakeFn wake,
                                      void* user_data);

/* As kelbo_open, sharing an open library. */
KELBO_EXPORT KelboRuntime* kelbo_open_with_library(KelboLibrary* library, const uint8_t* options,
                                                   size_t len, KelboWakeFn wake, void* user_data);

/* Queues one event (1 to 16,384 bytes): 0 queued, 1 bad argument, 2 refused
 * by the runtime. Never waits. */
KELBO_EXPORT int32_t kelbo_send(KelboRuntime* runtime, const uint8_t* event, size_t len);

/* Queues a switch to a catalog id (0 to 64 bytes, pointer never NULL) at
 * `epoch`: 0 queued, 1 bad argument, 2 refused. */
KELBO_EXPORT int32_t kelbo_switch_catalog(KelboRuntime* runtime, const uint8_t* catalog, size_t len,
                                          uint64_t epoch);

/* The oldest queued message, or (NULL, 0) when there is none. Never waits
 * for the runtime thread. */
KELBO_EXPORT KelboBytes kelbo_next(KelboRuntime* runtime);

/* Closes the session and waits for its thread to end; queued messages are
 * discarded. NULL is ignored. */
KELBO_EXPORT void kelbo_destroy(KelboRuntime* runtime);

/* The client foundation: one JSON command (1 to 4,194,304 bytes) answered
 * with {"value":…,"version":1} or {"error":code,"version":1}. */
KELBO_EXPORT KelboBytes kelbo_foundation_call(const uint8_t* request, size_t len);

/* The desktop reducer (1 to 4,194,304 bytes), answered like the foundation
 * call. */
KELBO_EXPORT KelboBytes kelbo_desktop_app_call(const uint8_t* request, size_t len);

/* The companion preparation planner (1 to 8,388,608 bytes), answered like
 * the foundation call. */
KELBO_EXPORT KelboBytes kelbo_companion_call(const uint8_t* request, size_t len);

/* Frees a byte result. Does nothing when `ptr` is NULL or `len` is 0. */
KELBO_EXPORT void kelbo_bytes_free(uint8_t* ptr, size_t len);

#ifdef __cplusplus
}
#endif

#endif /* KELBO_H */
