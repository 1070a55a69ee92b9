/* The check of the C test programs: on failure, prints where and in which
   phase of the program it failed, and aborts (a core and a failed test). */
#pragma once

#include <stdio.h>
#include <stdlib.h>

/* What the program is doing now, named in a failed check's message. */
static const char* phase = "start";

#define CHECK(cond)                                                                        \
  do {                                                                                     \
    if (!(cond)) {                                                                         \
      fprintf(stderr, "%s:%d: [%s] check failed: %s\n", __FILE__, __LINE__, phase, #cond); \
      abort();                                                                             \
    }                                                                                      \
  } while (0)
