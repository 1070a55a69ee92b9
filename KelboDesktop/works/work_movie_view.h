// What a host asks of a work movie: its address as the works API gave it,
// the style, and the host's two callbacks (audible or not; each new
// phase). makeSurface() makes the surface that plays it, update() hands
// the request to that surface on every change of the host, and dismantle()
// ends it before the host lets it go. Plain value; GUI thread.
#pragma once

#include <QString>

#include <memory>

#include "works/work_movie_surface.h"

namespace works {

struct WorkMovieView {
  QString source;
  WorkMoviePresentation presentation = WorkMoviePresentation::post;
  WorkMovieSurface::SoundActivity soundActivity;
  WorkMovieSurface::PhaseChanged phaseChanged;

  std::unique_ptr<WorkMovieSurface> makeSurface(
      QWidget* parent = nullptr, WorkMovieSurface::Environment environment = {}) const;
  void update(WorkMovieSurface& surface) const;
  static void dismantle(WorkMovieSurface& surface);
};

}  // namespace works
