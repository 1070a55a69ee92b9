// The tree's folders come as KELBO_TREE_SOURCE_DIR and KELBO_TREE_BUILD_DIR.
#include "build_paths.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

const char kelbo_source_dir[] = KELBO_TREE_SOURCE_DIR;
const char kelbo_build_dir[] = KELBO_TREE_BUILD_DIR;

// Every path joined so far, reachable until the program ends, as the string
// literals these calls replace were; a fuzz target asks for its paths on
// every input, so each is made once.
struct joined_path {
  struct joined_path* next;
  char text[];
};
static struct joined_path* joined_paths;
static pthread_mutex_t joined_paths_lock = PTHREAD_MUTEX_INITIALIZER;

static int joins(const char* text, const char* root, size_t root_size, const char* relative) {
  return strncmp(text, root, root_size) == 0 && strcmp(text + root_size, relative) == 0;
}

const char* kelbo_build_path(const char* root, const char* relative) {
  const size_t root_size = strlen(root);
  const size_t relative_size = strlen(relative);
  pthread_mutex_lock(&joined_paths_lock);
  struct joined_path* path = joined_paths;
  while (path && !joins(path->text, root, root_size, relative)) {
    path = path->next;
  }
  if (!path) {
    path = malloc(sizeof *path + root_size + relative_size + 1);
    if (!path) {
      fputs("kelbo_build_path: out of memory\n", stderr);
      abort();
    }
    memcpy(path->text, root, root_size);
    memcpy(path->text + root_size, relative, relative_size + 1);
    path->next = joined_paths;
    joined_paths = path;
  }
  pthread_mutex_unlock(&joined_paths_lock);
  return path->text;
}
