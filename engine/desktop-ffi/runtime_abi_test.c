/* The runtime functions as a host uses them: a plain C program over the
 * header and the shared library, with a real wake callback. It installs the
 * fixture catalog as a runtime's offline seed, then plays 1,000 clips on a
 * shared library handle, answering every message as a player would, and
 * checks that every lease came back. */
#define _GNU_SOURCE
#include <ftw.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "build_paths.h"
#include "c_check.h"
#include "kelbo.h"

#define CLIPS_TO_PLAY 1000
#define PATIENCE_SECONDS 60

static const uint8_t* bytes(const char* text) { return (const uint8_t*)text; }

static void nap(long microseconds) {
  struct timespec pause = {0, microseconds * 1000};
  nanosleep(&pause, NULL);
}

/* ---- Waking the host ---- */

typedef struct Waker {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  unsigned long wakes;
} Waker;

static void waker_init(Waker* waker) {
  pthread_mutex_init(&waker->mutex, NULL);
  pthread_cond_init(&waker->cond, NULL);
  waker->wakes = 0;
}

static void waker_free(Waker* waker) {
  pthread_cond_destroy(&waker->cond);
  pthread_mutex_destroy(&waker->mutex);
}

/* The wake callback: runs on the runtime thread and only signals. */
static void wake(void* user_data) {
  Waker* waker = user_data;
  pthread_mutex_lock(&waker->mutex);
  ++waker->wakes;
  pthread_cond_broadcast(&waker->cond);
  pthread_mutex_unlock(&waker->mutex);
}

/* Waits until more than `seen` wakes have come; the count, or 0 on time-out. */
static unsigned long wait_beyond(Waker* waker, unsigned long seen) {
  struct timespec until;
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_sec += PATIENCE_SECONDS;
  pthread_mutex_lock(&waker->mutex);
  int timed_out = 0;
  while (waker->wakes <= seen && !timed_out) {
    timed_out = pthread_cond_timedwait(&waker->cond, &waker->mutex, &until) != 0;
  }
  unsigned long wakes = waker->wakes > seen ? waker->wakes : 0;
  pthread_mutex_unlock(&waker->mutex);
  return wakes;
}

/* ---- Reading messages ---- */

/* The oldest message as a NUL-terminated copy (free it), or NULL. */
static char* next_message(KelboRuntime* runtime) {
  KelboBytes message = kelbo_next(runtime);
  if (message.ptr == NULL) {
    CHECK(message.len == 0);
    return NULL;
  }
  char* text = malloc(message.len + 1);
  CHECK(text != NULL);
  memcpy(text, message.ptr, message.len);
  text[message.len] = '\0';
  kelbo_bytes_free(message.ptr, message.len);
  return text;
}

/* Waits for the next message, whatever it is. */
static char* wait_message(KelboRuntime* runtime, Waker* waker) {
  unsigned long seen = 0;
  for (;;) {
    char* message = next_message(runtime);
    if (message != NULL) return message;
    seen = wait_beyond(waker, seen);
    CHECK(seen != 0);
  }
}

/* Copies the string member `key` (the first one in the message) into `out`. */
static void text_member(const char* message, const char* key, char* out, size_t size) {
  char pattern[64];
  snprintf(pattern, sizeof pattern, "\"%s\":\"", key);
  const char* start = strstr(message, pattern);
  CHECK(start != NULL);
  start += strlen(pattern);
  const char* end = strchr(start, '"');
  CHECK(end != NULL && (size_t)(end - start) < size);
  memcpy(out, start, (size_t)(end - start));
  out[end - start] = '\0';
}

static int has_type(const char* message, const char* type) {
  char pattern[64];
  snprintf(pattern, sizeof pattern, "\"type\":\"%s\"", type);
  return strstr(message, pattern) != NULL;
}

/* The numbers of "sequence" or of the array "sequences"; their count. */
static size_t sequences(const char* message, unsigned long long* out, size_t capacity) {
  const char* one = strstr(message, "\"sequence\":");
  if (one != NULL) {
    out[0] = strtoull(one + strlen("\"sequence\":"), NULL, 10);
    return 1;
  }
  const char* list = strstr(message, "\"sequences\":[");
  CHECK(list != NULL);
  list += strlen("\"sequences\":[");
  size_t count = 0;
  while (*list != ']') {
    char* end;
    CHECK(count < capacity);
    out[count++] = strtoull(list, &end, 10);
    list = *end == ',' ? end + 1 : end;
  }
  return count;
}

/* ---- The player ---- */

typedef struct Player {
  KelboRuntime* runtime;
  Waker waker;
  unsigned long long generation;
  char catalog[80];
  unsigned long played;
  int stopped;
} Player;

static void send_event(Player* player, const char* kind, unsigned long long sequence) {
  char event[256];
  int len = snprintf(event, sizeof event,
                     "{\"generation\":%llu,\"catalog\":\"%s\",\"kind\":\"%s\",\"sequence\":%llu}",
                     player->generation, player->catalog, kind, sequence);
  /* With 64 events in flight the runtime asks the host to retry. */
  for (int attempt = 0; attempt < 50000; ++attempt) {
    int32_t result = kelbo_send(player->runtime, bytes(event), (size_t)len);
    if (result == 0) return;
    CHECK(result == 2);
    nap(200);
  }
  CHECK(!"the runtime kept refusing events");
}

/* Answers one message: prepares what it is asked to prepare, plays what is
 * appended (each clip presented, ended and released in turn) and releases
 * what is discarded. */
static void answer(Player* player, const char* message) {
  unsigned long long listed[8];
  if (has_type(message, "failure")) {
    fprintf(stderr, "[%s] runtime failed: %s\n", phase, message);
    CHECK(0);
  }
  if (has_type(message, "loaded")) {
    text_member(message, "catalog", player->catalog, sizeof player->catalog);
  } else if (has_type(message, "prepare")) {
    /* The clip's files are leased before the host hears of them. */
    char video[1024];
    text_member(message, "videoPath", video, sizeof video);
    CHECK(access(video, R_OK) == 0);
    sequences(message, listed, 8);
    send_event(player, "preparing", listed[0]);
    send_event(player, "prepared", listed[0]);
  } else if (has_type(message, "append")) {
    size_t count = sequences(message, listed, 8);
    for (size_t i = 0; i < count; ++i) send_event(player, "ready", listed[i]);
    for (size_t i = 0; i < count; ++i) {
      send_event(player, "presented", listed[i]);
      send_event(player, "ended", listed[i]);
      send_event(player, "released", listed[i]);
      ++player->played;
    }
  } else if (has_type(message, "discard")) {
    size_t count = sequences(message, listed, 8);
    for (size_t i = 0; i < count; ++i) send_event(player, "released", listed[i]);
  } else if (has_type(message, "stop")) {
    player->stopped = 1;
  }
}

/* Drains and answers messages until `done` holds. */
static void play_until(Player* player, int (*done)(const Player*)) {
  unsigned long seen = 0;
  while (!done(player)) {
    char* message;
    while ((message = next_message(player->runtime)) != NULL) {
      answer(player, message);
      free(message);
    }
    if (done(player)) return;
    seen = wait_beyond(&player->waker, seen);
    CHECK(seen != 0);
  }
}

static int played_enough(const Player* player) { return player->played >= CLIPS_TO_PLAY; }
static int stopped(const Player* player) { return player->stopped; }

/* ---- Fixture ---- */

static char scratch[256];
static char root[300];

static int remove_entry(const char* path, const struct stat* info, int flag, struct FTW* ftw) {
  (void)info;
  (void)flag;
  (void)ftw;
  return remove(path);
}

static size_t options_json(char* out, size_t size, const char* at, int seeded,
                           unsigned long long generation) {
  const char* testdata = seeded ? KELBO_TESTDATA : "";
  int len = snprintf(
      out, size, "{\"root\":\"%s\",\"catalog\":\"%s%s\",\"assets\":\"%s%s\",\"generation\":%llu}",
      at, testdata, seeded ? "/seed.json" : "", testdata, seeded ? "/assets" : "", generation);
  CHECK(len > 0 && (size_t)len < size);
  return (size_t)len;
}

static KelboLibrary* open_library(void) { return kelbo_library_open(bytes(root), strlen(root)); }

/* ---- Phases ---- */

static void check_arguments(void) {
  phase = "arguments";
  static char big[65537];
  CHECK(kelbo_abi_version() == 2);

  char options[512];
  size_t len = options_json(options, sizeof options, "/dev/null/root", 0, 1);
  CHECK(kelbo_open(NULL, len, NULL, NULL) == NULL);
  CHECK(kelbo_open(bytes(options), 0, NULL, NULL) == NULL);
  CHECK(kelbo_open_with_library(NULL, bytes(options), len, NULL, NULL) == NULL);
  const char* unreadable[] = {
      "{\"root\":\"r\",\"catalog\":\"\",\"assets\":\"\",\"generation\":0}",
      "{\"root\":\"r\",\"catalog\":\"\",\"assets\":\"\"}",
      "[\"r\",\"\",\"\",1] 1",
      "{\"root\":\"\xff\",\"catalog\":\"\",\"assets\":\"\",\"generation\":1}",
  };
  for (size_t i = 0; i < sizeof unreadable / sizeof unreadable[0]; ++i) {
    CHECK(kelbo_open(bytes(unreadable[i]), strlen(unreadable[i]), NULL, NULL) == NULL);
  }

  /* 65,536 bytes of Options are read; the root cannot be opened, which only
   * the first message tells. */
  memset(big, ' ', sizeof big);
  memcpy(big, options, len);
  CHECK(kelbo_open(bytes(big), sizeof big, NULL, NULL) == NULL);
  Waker waker;
  waker_init(&waker);
  KelboRuntime* runtime = kelbo_open(bytes(big), sizeof big - 1, wake, &waker);
  CHECK(runtime != NULL);
  char* failure = wait_message(runtime, &waker);
  CHECK(has_type(failure, "failure"));
  CHECK(strstr(failure, "{\"generation\":1,\"catalog\":\"\",") == failure);
  CHECK(strstr(failure, "\"code\":\"runtime_open\"}") != NULL);
  free(failure);
  CHECK(next_message(runtime) == NULL);

  /* Events: limits first, then the reader; a readable one is refused by the
   * runtime that failed to open. */
  const char* event = "{\"generation\":1,\"catalog\":\"\",\"kind\":\"stats\"}";
  memset(big, ' ', sizeof big);
  memcpy(big, event, strlen(event));
  CHECK(kelbo_send(NULL, bytes(event), strlen(event)) == 1);
  CHECK(kelbo_send(runtime, NULL, 1) == 1);
  CHECK(kelbo_send(runtime, bytes(event), 0) == 1);
  CHECK(kelbo_send(runtime, bytes(big), 16385) == 1);
  CHECK(kelbo_send(runtime, bytes(big), 16384) == 2);
  CHECK(kelbo_send(runtime, bytes("[1,\"\",\"stats\"] x"), 16) == 1);
  CHECK(kelbo_send(runtime, bytes("[1,\"\xfe\",\"stats\"]"), 15) == 1);
  CHECK(kelbo_send(runtime, bytes("[1,\"\"]"), 6) == 1);
  CHECK(kelbo_switch_catalog(runtime, bytes(""), 0, 1) == 2);

  KelboBytes none = kelbo_next(NULL);
  CHECK(none.ptr == NULL && none.len == 0);
  kelbo_destroy(runtime);
  kelbo_destroy(NULL);
  waker_free(&waker);
}

/* A runtime with a library of its own installs the fixture as its offline
 * seed; switch requests are checked on it while it runs. */
static void install_seed(void) {
  phase = "seed";
  char options[1024];
  size_t len = options_json(options, sizeof options, root, 1, 1);
  Waker waker;
  waker_init(&waker);
  KelboRuntime* runtime = kelbo_open(bytes(options), len, wake, &waker);
  CHECK(runtime != NULL);
  char* loaded = wait_message(runtime, &waker);
  if (!has_type(loaded, "loaded")) fprintf(stderr, "%s\n", loaded);
  CHECK(has_type(loaded, "loaded"));
  free(loaded);

  const char* lower = "5bde0be27f6fcf5295c7e53a43551d699bc341dac102cb0588f5de76939800a6";
  const char* upper = "5BDE0BE27F6FCF5295C7E53A43551D699BC341DAC102CB0588F5DE76939800A6";
  CHECK(kelbo_switch_catalog(NULL, bytes(""), 0, 1) == 1);
  CHECK(kelbo_switch_catalog(runtime, NULL, 0, 1) == 1);
  CHECK(kelbo_switch_catalog(runtime, bytes(upper), 64, 1) == 1);
  CHECK(kelbo_switch_catalog(runtime, bytes("0123456789abcdef"), 16, 1) == 1);
  char longer[66];
  snprintf(longer, sizeof longer, "%sa", lower);
  CHECK(kelbo_switch_catalog(runtime, bytes(longer), 65, 1) == 1);
  CHECK(kelbo_switch_catalog(runtime, bytes(""), 0, 1) == 0);
  CHECK(kelbo_switch_catalog(runtime, bytes(lower), 64, 2) == 0);
  kelbo_destroy(runtime);
  waker_free(&waker);
}

/* While a library handle holds the root, a runtime of its own cannot open
 * it. */
static void check_second_opener(void) {
  phase = "second opener";
  KelboLibrary* library = open_library();
  CHECK(library != NULL);
  CHECK(open_library() == NULL);
  char options[1024];
  size_t len = options_json(options, sizeof options, root, 0, 3);
  Waker waker;
  waker_init(&waker);
  KelboRuntime* runtime = kelbo_open(bytes(options), len, wake, &waker);
  CHECK(runtime != NULL);
  char* failure = wait_message(runtime, &waker);
  CHECK(strcmp(failure,
               "{\"generation\":3,\"catalog\":\"\",\"type\":\"failure\",\"message\":"
               "\"Resource library is already open in another process\","
               "\"code\":\"runtime_open\"}") == 0);
  free(failure);
  kelbo_destroy(runtime);
  kelbo_library_destroy(library);
  waker_free(&waker);
}

static void play_clips(KelboLibrary* library) {
  phase = "play";
  char options[1024];
  size_t len = options_json(options, sizeof options, root, 0, 2);
  Player player = {0};
  player.generation = 2;
  waker_init(&player.waker);
  player.runtime = kelbo_open_with_library(library, bytes(options), len, wake, &player.waker);
  CHECK(player.runtime != NULL);
  play_until(&player, played_enough);

  phase = "stop";
  send_event(&player, "stop", 0);
  play_until(&player, stopped);
  kelbo_destroy(player.runtime);
  waker_free(&player.waker);

  const char* stats = "{\"operation\":\"stats\"}";
  KelboBytes reply = kelbo_library_call(library, bytes(stats), strlen(stats));
  CHECK(reply.ptr != NULL);
  char text[512];
  CHECK(reply.len < sizeof text);
  memcpy(text, reply.ptr, reply.len);
  text[reply.len] = '\0';
  kelbo_bytes_free(reply.ptr, reply.len);
  if (strstr(text, "\"leasedObjects\":0,") == NULL) fprintf(stderr, "%s\n", text);
  CHECK(strstr(text, "\"leasedObjects\":0,") != NULL);
}

/* A host that breaks the rule and destroys the runtime from its wake
 * callback: the call returns, and the runtime thread ends on its own. */
static _Atomic(KelboRuntime*) doomed;
static atomic_int destroyed;

static void destroy_in_wake(void* user_data) {
  (void)user_data;
  if (atomic_exchange(&destroyed, 1) != 0) return;
  KelboRuntime* runtime;
  while ((runtime = atomic_load(&doomed)) == NULL) nap(200);
  kelbo_destroy(runtime);
  atomic_store(&destroyed, 2);
}

static void destroy_from_wake(KelboLibrary* library) {
  phase = "destroy in wake";
  char options[1024];
  size_t len = options_json(options, sizeof options, root, 0, 4);
  KelboRuntime* runtime =
      kelbo_open_with_library(library, bytes(options), len, destroy_in_wake, NULL);
  CHECK(runtime != NULL);
  atomic_store(&doomed, runtime);
  for (int i = 0; i < PATIENCE_SECONDS * 1000 && atomic_load(&destroyed) != 2; ++i) nap(1000);
  CHECK(atomic_load(&destroyed) == 2);
}

/* The root's lock goes with the last reference to its storage thread: once
 * the handle and the runtime freeing itself have let go, it opens again. */
static void check_root_released(void) {
  phase = "root released";
  KelboLibrary* again = NULL;
  for (int i = 0; i < PATIENCE_SECONDS * 1000 && again == NULL; ++i) {
    again = open_library();
    if (again == NULL) nap(1000);
  }
  CHECK(again != NULL);
  kelbo_library_destroy(again);
}

int main(void) {
  const char* tmp = getenv("TMPDIR");
  snprintf(scratch, sizeof scratch, "%s/kelbo-runtime-abi-XXXXXX", tmp != NULL ? tmp : "/tmp");
  CHECK(mkdtemp(scratch) != NULL);
  snprintf(root, sizeof root, "%s/root", scratch);

  check_arguments();
  install_seed();
  check_second_opener();

  phase = "library";
  KelboLibrary* library = open_library();
  CHECK(library != NULL);
  play_clips(library);
  destroy_from_wake(library);
  kelbo_library_destroy(library);
  check_root_released();

  nftw(scratch, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
  printf("runtime ABI: %d clips played, every lease returned\n", CLIPS_TO_PLAY);
  return 0;
}
