/*
 * Reads the shader resource whole and unaltered; a path that is not a regular file counts as
 * missing.
 */
#include "presentation/packed_alpha_shader.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

namespace presentation {

std::optional<std::string> packedAlphaShader(const platform::resources::ResourceFolder& bundle) {
  const auto path = bundle.resource(kPackedAlphaResource);
  if (!path || !std::filesystem::is_regular_file(*path)) return std::nullopt;
  std::ifstream file(*path, std::ios::binary);
  std::string text;
  if (file) text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  if (!file.is_open() || file.bad()) {
    // A failed stream need not set errno, so EIO replaces a zero, which would otherwise read as
    // success.
    throw std::system_error(errno ? errno : EIO, std::generic_category(),
                            "Cannot read " + path->string());
  }
  return text;
}

}  // namespace presentation
