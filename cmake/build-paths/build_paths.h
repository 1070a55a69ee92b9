// The folders of the tree this build was configured from, and the paths
// below them that tests and tools are given by definitions such as
// KELBO_TESTDATA (cmake/KelboBuildPaths.cmake). The paths are joined when
// the program runs, in the one object that names the tree's folders, so the
// compiler cache serves every other object to a clone anywhere.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

extern const char kelbo_source_dir[];
extern const char kelbo_build_dir[];

// <root> followed by <relative>, kept until the program ends: the same
// pointer each time the same path is asked for.
const char* kelbo_build_path(const char* root, const char* relative);

#ifdef __cplusplus
}
#endif

#define KELBO_SOURCE_DIR kelbo_source_dir
#define KELBO_BUILD_DIR kelbo_build_dir
