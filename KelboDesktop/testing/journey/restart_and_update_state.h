// What the program leaves on disk when it has ended, checked as a user's
// next start needs it: every SQLite file passes its integrity check, every
// JSON state file and the settings file parse, and the content library was
// closed (its write-ahead log folded back and removed, which happens only
// once every pet's runtime has returned its leases and let the library go).
//
// Free functions reporting through GoogleTest expectations; main thread.
#pragma once

#include <filesystem>

namespace journey {

class Journey;

// The program's data folder in the journey's home.
std::filesystem::path dataFolder(const Journey& journey);

// Expects the state files whole and the content library closed. Call only
// after the program has ended.
void expectStateWholeAfterQuit(const Journey& journey);

}  // namespace journey
