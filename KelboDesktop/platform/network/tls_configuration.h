// The TLS configuration every HTTPS client of the program starts from: the
// system's trusted certificates, and in a development build also the CA of
// the local service, whose path the program names once at start
// (setDevelopmentCA). Each call reads that file anew, so call it when a
// network manager is made; the system's store is read once per process. A
// missing or unusable file is logged with its path; the configuration then
// trusts the system store alone, and loads to the local service fail. Any
// thread.
#pragma once

#include <QSslConfiguration>

#include <filesystem>
#include <optional>

namespace platform::network {

// The program's own: the development CA named at start, none in a release
// build.
QSslConfiguration defaultTLSConfiguration();

// Names the CA the program's own configuration trusts besides the system's
// (the one stamped into a development build); called before the first
// client is made.
void setDevelopmentCA(std::optional<std::filesystem::path> developmentCA);

// Starts reading the system's store on the utility pool, for a program
// that names a development CA: reading its certificates takes a twentieth
// of a second, which the first configuration made then waits for only in
// part, or not at all. The pool must be drained before the process
// ends.
void readSystemStoreAhead();

// The system store plus the certificates of `developmentCA` when given.
QSslConfiguration tlsConfiguration(const std::optional<std::filesystem::path>& developmentCA);

}  // namespace platform::network
