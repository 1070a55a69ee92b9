/* The content library through the C interface, as a host uses it: a plain C
 * program that opens a library in a scratch folder, fills it through library
 * commands from the fixture catalog (grant, reserve, download into the stage,
 * install), checks the bytes of every reply and returns every buffer with
 * kelbo_bytes_free. Each check names its phase when it fails. */
#define _XOPEN_SOURCE 700

#include <ftw.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "build_paths.h"
#include "c_check.h"
#include "kelbo.h"

/* String literals, so the compiler joins them into the requests and expected replies below. SCOPE
   is what the grant fixture must answer and CATALOG the id the installed catalog must get; both
   are compared byte for byte. */
#define SCOPE "5bde0be27f6fcf5295c7e53a43551d699bc341dac102cb0588f5de76939800a6"
#define STAGE "cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc"
#define CATALOG "f4fb03f86cb5e0ac6d962da9566e120a9e470866de11588995a371facfd281b2"

/* The one reply to a null handle, a null or empty request and a request over the limit. */
static const char kInvalid[] = "{\"error\":\"Invalid library request\"}";

/* The strings given, joined into one new string (a NULL ends the list). */
static char* join(const char* first, ...) {
  /* The list is walked twice, first to add up the lengths and then to copy, and a va_list that was
     read to its end must be started anew. The caller frees the result. */
  va_list args;
  size_t len = 0;
  va_start(args, first);
  for (const char* s = first; s != NULL; s = va_arg(args, const char*)) len += strlen(s);
  va_end(args);
  char* out = malloc(len + 1);
  CHECK(out != NULL);
  out[0] = '\0';
  va_start(args, first);
  for (const char* s = first; s != NULL; s = va_arg(args, const char*)) strcat(out, s);
  va_end(args);
  return out;
}

static char* read_file(const char* path, size_t* len) {
  FILE* file = fopen(path, "rb");
  CHECK(file != NULL);
  CHECK(fseek(file, 0, SEEK_END) == 0);
  long size = ftell(file);
  CHECK(size >= 0);
  rewind(file);
  /* One byte more than the file holds, for the closing NUL that lets the JSON fixtures be passed
     on as C strings. The caller frees the buffer. */
  char* bytes = malloc((size_t)size + 1);
  CHECK(bytes != NULL);
  CHECK(fread(bytes, 1, (size_t)size, file) == (size_t)size);
  bytes[size] = '\0';
  fclose(file);
  if (len != NULL) *len = (size_t)size;
  return bytes;
}

static void copy_file(const char* from, const char* to) {
  size_t len = 0;
  char* bytes = read_file(from, &len);
  FILE* file = fopen(to, "wb");
  CHECK(file != NULL);
  CHECK(fwrite(bytes, 1, len, file) == len);
  /* Buffered bytes may fail to be written as late as the close, so its result counts as much as
     that of fwrite. */
  CHECK(fclose(file) == 0);
  free(bytes);
}

static int remove_entry(const char* path, const struct stat* st, int type, struct FTW* ftw) {
  (void)st;
  (void)type;
  (void)ftw;
  /* A nonzero result stops nftw, which returns it to the check in main. */
  return remove(path);
}

static KelboLibrary* open_root(const char* root) {
  return kelbo_library_open((const uint8_t*)root, strlen(root));
}

static void expect_bytes(KelboLibrary* library, const void* request, size_t len,
                         const char* expected) {
  KelboBytes reply = kelbo_library_call(library, (const uint8_t*)request, len);
  CHECK(reply.ptr != NULL);
  /* The reply carries a length and is not taken to end in a NUL, hence memcmp here and a printed
     width below. */
  if (reply.len != strlen(expected) || memcmp(reply.ptr, expected, reply.len) != 0) {
    fprintf(stderr, "%s: got %.*s\n     expected %s\n", phase, (int)reply.len,
            (const char*)reply.ptr, expected);
  }
  CHECK(reply.len == strlen(expected));
  CHECK(memcmp(reply.ptr, expected, reply.len) == 0);
  kelbo_bytes_free(reply.ptr, reply.len);
}

static void expect_reply(KelboLibrary* library, const char* request, const char* expected) {
  expect_bytes(library, request, strlen(request), expected);
}

/* The roots tried here must be refused; one that opened by mistake could keep main from opening
   the real root afterwards. */
static void check_open(const char* root) {
  phase = "open";
  CHECK(kelbo_abi_version() == 2);
  CHECK(kelbo_library_open(NULL, 0) == NULL);
  CHECK(kelbo_library_open(NULL, 5) == NULL);
  CHECK(kelbo_library_open((const uint8_t*)root, 0) == NULL);
  /* A root is UTF-8 text of at most 16,384 bytes, and no system names a
   * path that long, so only the refusals can be seen. */
  char* long_root = malloc(16385);
  CHECK(long_root != NULL);
  memset(long_root, 'a', 16385);
  /* Begins with the real root, so that the length is what gets it refused: 16,385 is one byte over
     the limit. */
  memcpy(long_root, root, strlen(root));
  CHECK(kelbo_library_open((const uint8_t*)long_root, 16385) == NULL);
  free(long_root);
  /* The byte 0xFF occurs nowhere in valid UTF-8. */
  char* not_utf8 = join(root, "/\xff", NULL);
  CHECK(open_root(not_utf8) == NULL);
  free(not_utf8);
  char* with_nul = join(root, "/x", NULL);
  /* Turns the slash into a NUL inside the text: root, NUL, x, two bytes longer than root. Read as
     a C string it would end early and name root itself, so the length is passed by hand. */
  with_nul[strlen(root)] = '\0';
  CHECK(kelbo_library_open((const uint8_t*)with_nul, strlen(root) + 2) == NULL);
  free(with_nul);
  kelbo_library_destroy(NULL);
}

static void check_requests(KelboLibrary* library) {
  const size_t limit = 8388608;
  phase = "request limits";
  expect_bytes(NULL, "{}", 2, kInvalid);
  expect_bytes(library, NULL, 2, kInvalid);
  expect_bytes(library, NULL, 0, kInvalid);
  expect_bytes(library, "{}", 0, kInvalid);
  char* large = malloc(limit + 1);
  CHECK(large != NULL);
  memset(large, ' ', limit + 1);
  /* Copies the 21 bytes of the command without its NUL. The spaces after it are plain JSON white
     space, so the same buffer is refused at limit + 1 bytes and answered at limit, which shows
     that the limit itself is allowed. */
  memcpy(large, "{\"operation\":\"stats\"}", 21);
  expect_bytes(library, large, limit + 1, kInvalid);
  expect_bytes(library, large, limit,
               "{\"value\":{\"budgetBytes\":17179869184,\"leasedObjects\":0,\"objects\":0,"
               "\"pinnedBytes\":0,\"usedBytes\":0}}");
  free(large);

  phase = "unreadable requests";
  expect_reply(library,
               "{\"operation\":", "{\"error\":\"EOF while parsing a value at line 1 column 13\"}");
  expect_reply(library, "{}\n x", "{\"error\":\"trailing characters at line 2 column 2\"}");
  /* The length of 3 takes in a NUL byte, which counts as content after the object instead of
     ending the text. */
  expect_bytes(library, "{}\0", 3, "{\"error\":\"trailing characters at line 1 column 3\"}");
  expect_reply(library, "[1]", "{\"error\":\"Missing content field\"}");
  expect_reply(library, "{\"operation\":1}", "{\"error\":\"Missing content field\"}");
  expect_reply(library, "{\"operation\":\"STATS\"}", "{\"error\":\"Unknown content operation\"}");
  expect_reply(library, "{\"operation\":\"reserve\",\"id\":\"" STAGE "\"}",
               "{\"error\":\"Invalid reservation\"}");
}

/* Grant, reserve, download into the stage, install, release the stage. */
static void fill(KelboLibrary* library, const char* root) {
  static const char* const files[] = {
      "clips/sit-idle/manifest.json", "clips/sit-idle/video.mp4",      "clips/sit-idle/poster.png",
      "clips/sit-bark/manifest.json", "clips/sit-bark/video.mp4",      "clips/sit-bark/poster.png",
      "clips/sit-bark/bark.m4a",      "clips/sit-stand/manifest.json", "clips/sit-stand/video.mp4",
      "clips/sit-stand/poster.png",
  };
  /* Parents come first, since mkdir makes a single level; reserve has already made the stage
     folder itself. */
  static const char* const folders[] = {"clips", "clips/sit-idle", "clips/sit-bark",
                                        "clips/sit-stand"};
  phase = "fill";
  char* grant_path = join(KELBO_TESTDATA, "/grant.json", NULL);
  char* grant = read_file(grant_path, NULL);
  free(grant_path);
  expect_reply(library, grant, "{\"value\":{\"scope\":\"" SCOPE "\"}}");
  free(grant);

  char* stage = join(root, "/library/staging/" STAGE, NULL);
  /* The root goes into the expected JSON unescaped, so the scratch path must hold no character
     that JSON escapes, such as a quote or a backslash. */
  char* reserved = join("{\"value\":{\"path\":\"", stage, "\"}}", NULL);
  expect_reply(library, "{\"operation\":\"reserve\",\"id\":\"" STAGE "\",\"bytes\":100000}",
               reserved);
  free(reserved);
  for (size_t i = 0; i < sizeof folders / sizeof folders[0]; ++i) {
    char* folder = join(stage, "/", folders[i], NULL);
    CHECK(mkdir(folder, 0777) == 0);
    free(folder);
  }
  for (size_t i = 0; i < sizeof files / sizeof files[0]; ++i) {
    char* from = join(KELBO_ASSETS, "/", files[i], NULL);
    char* to = join(stage, "/", files[i], NULL);
    copy_file(from, to);
    free(from);
    free(to);
  }
  free(stage);

  char* catalog_path = join(KELBO_TESTDATA, "/catalog.json", NULL);
  char* catalog = read_file(catalog_path, NULL);
  free(catalog_path);
  /* The catalog file's text becomes the value of the last member as it stands, so it must be one
     whole JSON value. */
  char* install = join("{\"operation\":\"install\",\"stage\":\"" STAGE "\",\"scope\":\"" SCOPE
                       "\",\"account\":1,\"revision\":\"7\",\"catalog\":",
                       catalog, "}", NULL);
  expect_reply(library, install, "{\"value\":{\"catalog\":\"" CATALOG "\"}}");
  free(install);
  free(catalog);
  expect_reply(library, "{\"operation\":\"release_stage\",\"id\":\"" STAGE "\"}", "{\"value\":{}}");
}

/* The phases build on each other: the lease number and the counts hold for a library that was just
   filled, and cached adds the hold that the second unpin gives back. */
static void check_commands(KelboLibrary* library, const char* root) {
  phase = "cached";
  /* Object keys are sorted in the reply, while arrays are not: sit-idle stands before sit-bark.
     The request's members come in another order than in the last check below, and either order is
     accepted. */
  expect_reply(
      library,
      "{\"operation\":\"cached\",\"environment\":\"production\",\"account\":1,\"character\":2}",
      "{\"value\":{\"catalog\":\"" CATALOG
      "\",\"grant\":{\"account_id\":1,\"audio_policy\":"
      "{\"cooldown_clips\":2,\"max_events_per_pose\":1,\"max_repeat_in_window\":1,"
      "\"min_loops\":1,\"pose_loop_target\":3,\"repeat_window\":4},\"character_id\":2,"
      "\"clips\":[{\"base_weight\":80,\"end_pose\":\"sit\",\"kind\":\"loop\","
      "\"max_consecutive_plays\":0,\"sound\":{\"event_kind\":\"\",\"has_sound\":null,"
      "\"segments\":[]},\"start_pose\":\"sit\",\"video_id\":\"sit-idle\"},{\"base_weight\":20,"
      "\"end_pose\":\"sit\",\"kind\":\"loop\",\"max_consecutive_plays\":1,\"sound\":"
      "{\"event_kind\":\"barking\",\"has_sound\":true,\"segments\":[{\"end_time_second\":1.5,"
      "\"start_time_second\":0.25}]},\"start_pose\":\"sit\",\"video_id\":\"sit-bark\"},"
      "{\"base_weight\":60,\"end_pose\":\"stand\",\"kind\":\"transition\","
      "\"max_consecutive_plays\":0,\"sound\":{\"event_kind\":\"\",\"has_sound\":null,"
      "\"segments\":[]},\"start_pose\":\"sit\",\"video_id\":\"sit-stand\"}],"
      "\"content_environment\":\"production\",\"figure_id\":42,\"metadata_version\":0,"
      "\"revision\":\"7\",\"scene_key\":\"home\"},\"scope\":\"" SCOPE
      "\",\"videos\":[\"sit-idle\",\"sit-bark\",\"sit-stand\"]}}");

  phase = "leases";
  /* Lease 1 is the first one taken on this handle, and the object's folder is named by the first
     two characters of its file name. */
  char* leased = join("{\"value\":{\"lease\":1,\"video\":\"", root,
                      "/library/objects/27/"
                      "27d8d44efa28d9ba11de3235ce6342f0335c443b950c10a96497f0869ef84d37.mp4\"}}",
                      NULL);
  expect_reply(library, "{\"operation\":\"acquire_loop\",\"catalog\":\"" CATALOG "\"}", leased);
  free(leased);
  expect_reply(library, "{\"operation\":\"stats\"}",
               "{\"value\":{\"budgetBytes\":17179869184,\"leasedObjects\":3,\"objects\":9,"
               "\"pinnedBytes\":13232,\"usedBytes\":16456}}");
  expect_reply(library, "{\"operation\":\"release_lease\",\"lease\":1}", "{\"value\":{}}");
  expect_reply(library, "{\"operation\":\"release_lease\",\"lease\":-1}",
               "{\"error\":\"Missing lease\"}");

  phase = "holds";
  /* Held by the install and by "cached". */
  expect_reply(library, "{\"operation\":\"unpin\",\"catalog\":\"" CATALOG "\"}", "{\"value\":{}}");
  expect_reply(library, "{\"operation\":\"unpin\",\"catalog\":\"" CATALOG "\"}", "{\"value\":{}}");
  /* With the lease and both holds gone nothing is pinned, but the 9 objects and their 16,456 bytes
     stay: letting go does not delete them. */
  expect_reply(library, "{\"operation\":\"stats\"}",
               "{\"value\":{\"budgetBytes\":17179869184,\"leasedObjects\":0,\"objects\":9,"
               "\"pinnedBytes\":0,\"usedBytes\":16456}}");
  expect_reply(library, "{\"operation\":\"forget\",\"account\":1}", "{\"value\":{}}");
  /* A forgotten account gives an empty value, not an error. */
  expect_reply(
      library,
      "{\"operation\":\"cached\",\"account\":1,\"character\":2,\"environment\":\"production\"}",
      "{\"value\":{}}");
}

int main(void) {
  const char* tmp = getenv("TMPDIR");
  /* An empty TMPDIR counts as unset. mkdtemp writes over the six X's in place, so the template
     must be writable memory, which join provides. */
  char* scratch = join(tmp != NULL && tmp[0] != '\0' ? tmp : "/tmp", "/kelbo-abi-XXXXXX", NULL);
  CHECK(mkdtemp(scratch) != NULL);
  char* root = join(scratch, "/root", NULL);

  check_open(root);
  KelboLibrary* library = open_root(root);
  CHECK(library != NULL);
  phase = "second open";
  /* Refused while the first handle holds the root; the reopen below can succeed because destroying
     that handle gave the root up. */
  CHECK(open_root(root) == NULL);

  check_requests(library);
  fill(library, root);
  check_commands(library, root);
  kelbo_library_destroy(library);

  phase = "reopen";
  library = open_root(root);
  CHECK(library != NULL);
  kelbo_library_destroy(library);

  /* FTW_DEPTH visits a folder after its contents, which is needed because remove takes a folder
     only when it is empty; FTW_PHYS keeps the walk from following links out of the scratch folder. */
  CHECK(nftw(scratch, remove_entry, 16, FTW_DEPTH | FTW_PHYS) == 0);
  free(root);
  free(scratch);
  printf("PASS\n");
  return 0;
}
