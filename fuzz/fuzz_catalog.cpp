// Catalog manifests with any bytes: a catalog that reads writes bytes that
// read back to the same catalog and write the same bytes again, since
// catalog ids are digests of those bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "local-content/catalog.h"
#include "oracle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace model = local_content::model;
  auto catalog = model::parse_catalog(kelbo_fuzz::as_text(data, size));
  if (!catalog.ok()) {
    KELBO_FUZZ_CHECK(!catalog.error().message().empty(), kelbo_fuzz::as_text(data, size));
    return 0;
  }
  const std::string written = model::write_catalog(*catalog);
  auto again = model::parse_catalog(written);
  if (!again.ok())
    kelbo_fuzz::fail("written catalog does not read: " + again.error().message(), written);
  KELBO_FUZZ_CHECK(*again == *catalog, written);
  KELBO_FUZZ_CHECK(model::write_catalog(*again) == written, written);
  return 0;
}
