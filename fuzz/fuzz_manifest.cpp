// Packed-alpha manifests with any bytes, checked against the media contract
// and against each clip of the fixture seed catalog: a descriptor that is
// built writes bytes that read back to the same descriptor and write the
// same bytes again, as the index stores and reloads it.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "build_paths.h"
#include "local-content/catalog.h"
#include "local-content/descriptor.h"
#include "local-content/packed_manifest.h"
#include "oracle.h"

namespace {

namespace model = local_content::model;

const model::Catalog& seed_catalog() {
  static const model::Catalog* catalog = [] {
    std::ifstream in(KELBO_FUZZ_SEED_CATALOG, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    auto parsed = model::parse_catalog(bytes.str());
    if (!parsed.ok()) kelbo_fuzz::fail("cannot read the seed catalog", parsed.error().message());
    return new model::Catalog(std::move(parsed).value());
  }();
  return *catalog;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  seed_catalog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes = kelbo_fuzz::as_text(data, size);
  if (auto manifest = model::parse_packed_manifest(bytes); manifest.ok()) {
    (void)model::check_packed_manifest(*manifest);
  }
  for (const model::Clip& clip : seed_catalog().clips) {
    auto descriptor = model::descriptor(clip, bytes);
    if (!descriptor.ok()) continue;
    const std::string written = model::write_descriptor(*descriptor);
    auto again = model::parse_descriptor(written);
    if (!again.ok()) {
      kelbo_fuzz::fail("written descriptor does not read: " + again.error().message(), written);
    }
    KELBO_FUZZ_CHECK(*again == *descriptor, written);
    KELBO_FUZZ_CHECK(model::write_descriptor(*again) == written, written);
  }
  return 0;
}
