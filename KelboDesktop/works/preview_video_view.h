// What a host asks of a preview movie: the movie's address and whether it
// should play. Built from a web address (accepted only over https in any
// letter case, with a host and without user or password) or from a movie
// of the program's own resources; a refused or missing movie is no movie.
// apply() hands the request to the surface that plays it. Plain value.
#pragma once

#include <QString>
#include <QUrl>

#include <optional>
#include <string_view>

#include "platform/resources/resource_folder.h"

namespace works {

class PreviewVideoSurface;

struct PreviewVideoView {
  std::optional<QUrl> url;
  bool active = false;

  static PreviewVideoView fromAddress(const QString& address, bool active);
  // The resource `<name>.mp4` of `resourceFolder`.
  static PreviewVideoView bundledMovie(const platform::resources::ResourceFolder& resourceFolder,
                                       std::string_view name, bool active);

  void apply(PreviewVideoSurface& surface) const;
};

}  // namespace works
