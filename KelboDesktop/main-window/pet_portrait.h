// A pet's picture on the home page: its poster, fetched over HTTPS and
// scaled to fill a rounded rectangle, a "photo" symbol while there is none,
// and, in the large form, the pet's looping preview movie over the poster
// (playing only while asked to and motion is not reduced). The compact form
// (the index strip's) has no movie, a smaller corner and a smaller symbol.
//
// The poster is the first of the movie's still, the cover and the avatar
// that passes secureUrl(); it loads through the window's HttpsImageLoader,
// decoded at the shown size, and the load ends when the portrait goes or
// gets another poster. A refused address is never requested.
//
// A widget; GUI thread only. It keeps only the addresses of the pet.
#pragma once

#include <QImage>
#include <QUrl>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>

#include "design/controls/https_image_loader.h"
#include "engine-bridge/desktop_pet.h"

namespace works {
class PreviewVideoSurface;
}

namespace main_window {

// Longer addresses are refused before they are parsed.
inline constexpr qsizetype kMaxUrlLength = 8192;

// The address when the text parses as a URL whose scheme, lower-cased, is
// "https" and that has a host; nothing else is checked. None otherwise.
std::optional<QUrl> secureUrl(const std::optional<std::string>& text);
// The poster of `pet`: the first candidate that secureUrl() accepts.
std::optional<QUrl> posterUrl(const engine_bridge::DesktopPet& pet);
// The preview movie's address, when secureUrl() accepts it.
std::optional<QUrl> movieUrl(const engine_bridge::DesktopPet& pet);

class DesktopPetPortrait : public QWidget {
  Q_OBJECT

 public:
  static constexpr qint64 kPosterByteCap = 4 * 1024 * 1024;

  DesktopPetPortrait(const engine_bridge::DesktopPet& pet, bool compact, bool active,
                     QWidget* parent = nullptr);
  ~DesktopPetPortrait() override;

  void setPet(const engine_bridge::DesktopPet& pet);
  void setActive(bool active);

  bool compact() const { return compact_; }
  bool active() const { return active_; }
  const std::optional<QUrl>& poster() const { return poster_; }
  bool hasPosterImage() const { return image_.has_value(); }
  qreal cornerRadius() const;
  qreal placeholderSize() const;
  // The movie's surface; null when the portrait shows no movie.
  works::PreviewVideoSurface* movie() const { return movie_; }
  // Whether the movie is asked to play now.
  bool moviePlaying() const;

 signals:
  // The poster arrived, or its load failed and the placeholder stays.
  void posterLoadEnded(bool loaded);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void loadPoster();
  void configureMovie();

  bool compact_;
  bool active_;
  std::optional<QUrl> poster_;
  std::optional<QUrl> movieSource_;
  std::optional<QImage> image_;
  std::unique_ptr<design::HttpsImageLoader::Ticket> ticket_;
  QSize loadedAt_;
  works::PreviewVideoSurface* movie_ = nullptr;
};

}  // namespace main_window
