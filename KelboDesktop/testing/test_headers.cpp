// Compiles the Qt test programs' shared precompiled header (test_headers.h).
