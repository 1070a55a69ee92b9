/*
 * Gives the header's extern constants their values from the generated header; a development build
 * takes the generated collector endpoint, any other the fixed one.
 */
#include "app-base/build_stamp.h"

#include "app-base/build_stamp_values.h"

namespace app_base::BuildStamp {

const std::string_view configurationSHA256 = generated::kConfigurationSHA256;
const std::string_view apiOrigin = generated::kApiOrigin;
const std::string_view developmentCA = generated::kDevelopmentCA;
const std::string_view analyticsEndpoint =
    generated::kDevelopment ? std::string_view(generated::kCollectorEndpoint)
                            : std::string_view("https://collector.kelbo.app/v2/event/list");

}  // namespace app_base::BuildStamp
