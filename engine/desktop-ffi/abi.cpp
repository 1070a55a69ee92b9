// The interface version, checked by the host before it opens anything.
#include "kelbo.h"

extern "C" int32_t kelbo_abi_version(void) { return 2; }
