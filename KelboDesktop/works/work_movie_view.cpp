/*
 * Hands a host's movie request to its surface. makeSurface() passes on none of the view's members,
 * so a new surface gets them only through update().
 */
#include "works/work_movie_view.h"

namespace works {

std::unique_ptr<WorkMovieSurface> WorkMovieView::makeSurface(
    QWidget* parent, WorkMovieSurface::Environment environment) const {
  return std::make_unique<WorkMovieSurface>(parent, std::move(environment));
}

void WorkMovieView::update(WorkMovieSurface& surface) const {
  surface.configure(source, presentation, soundActivity, phaseChanged);
}

void WorkMovieView::dismantle(WorkMovieSurface& surface) { surface.shutdown(); }

}  // namespace works
