/*
 * Turns a web address or a bundled movie's name into a request, with an empty url for whatever is
 * refused or missing, and passes it on to a surface.
 */
#include "works/preview_video_view.h"

#include <string>

#include "works/preview_video_surface.h"

namespace works {

PreviewVideoView PreviewVideoView::fromAddress(const QString& address, bool active) {
  // Strict parsing leaves a malformed address invalid instead of repairing it, so the checks below
  // judge the address as it was given.
  const QUrl url(address, QUrl::StrictMode);
  // Credentials in a server's address must not reach the media stack.
  const bool accepted = url.isValid() && url.scheme().toLower() == QLatin1String("https") &&
                        !url.host().isEmpty() && url.userName().isEmpty() &&
                        url.password().isEmpty();
  return {accepted ? std::optional<QUrl>(url) : std::nullopt, active};
}

PreviewVideoView PreviewVideoView::bundledMovie(
    const platform::resources::ResourceFolder& resourceFolder, std::string_view name, bool active) {
  const auto file = resourceFolder.resource(std::string(name) + ".mp4");
  if (!file) return {std::nullopt, active};
  return {QUrl::fromLocalFile(QString::fromStdString(file->string())), active};
}

void PreviewVideoView::apply(PreviewVideoSurface& surface) const { surface.configure(url, active); }

}  // namespace works
