/*
 * Builds the error records, each factory fixing the domain. Causes are held by shared_ptr to
 * const, so copies of an error share one chain.
 */
#include "platform/update/update_error.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace platform::update {

UpdateError UpdateError::framework(int64_t code, std::string message,
                                   std::shared_ptr<const UpdateError> underlying) {
  return {kUpdateErrorDomain, code, std::move(message), std::move(underlying)};
}

UpdateError UpdateError::fileSystem(int errnoValue, const std::string& what) {
  const bool outOfSpace = errnoValue == ENOSPC || errnoValue == EDQUOT;
  // The message keeps the system's text for the original errno even where the code becomes
  // kOutOfSpace.
  return {kFileSystemErrorDomain, outOfSpace ? kOutOfSpace : errnoValue,
          what + ": " + std::strerror(errnoValue), nullptr};
}

UpdateError UpdateError::url(int64_t networkError, std::string message) {
  return {kURLErrorDomain, networkError, std::move(message), nullptr};
}

UpdateError UpdateError::wrappedIn(int64_t frameworkCode, std::string message) const {
  // The cause is a heap copy, so the wrapper does not depend on this object's lifetime.
  return framework(frameworkCode, std::move(message), std::make_shared<UpdateError>(*this));
}

}  // namespace platform::update
