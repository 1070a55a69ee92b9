// The two small values of a work movie: how far its playback has come,
// and the style it is shown in (artwork: a silent looping picture without
// controls; post: a post's movie with controls, played once).
#pragma once

namespace works {

enum class WorkMoviePhase { preparing, ready, failed };

enum class WorkMoviePresentation { artwork, post };

}  // namespace works
