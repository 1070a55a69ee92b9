// The journey's steps, in the order the test runs them. Each checks what a
// user would see (screenshots), what the local service received, and the
// files the program wrote, and leaves the program as the next step expects.
#pragma once

#include "journey.h"

namespace journey {

// The program starts on the sign-in page; no pet window; no request
// carries a token.
void firstStart(Journey& journey);
// Sign-in through the scripted browser as the demo account; the account
// page shows it; the secret store holds the credentials, no file holds them
// in plain text.
void signInThroughTheBrowser(Journey& journey);
// Three pets started from the home page play on the desktop; the audible
// one reaches the null sink.
void startThreePets(Journey& journey);
// Pause, hide, locate, resize (persisted), stop one pet; the dock tile.
void controlThePets(Journey& journey);
// Interface language, volume and mute from the settings page.
void changeTheSettings(Journey& journey);
// Creations and posts, an image and a movie that plays.
void browseTheWorks(Journey& journey);
// Staged termination (SIGTERM too), then a start that needs no browser and
// brings the same pets back where they were.
void quitAndComeBack(Journey& journey);
// The feed's newer build is downloaded, installed and relaunched from the
// same path with the same account, pets and window visibility.
void updateToTheNewerBuild(Journey& journey);
// Network drop and return, an expired token refreshed once, a revoked
// session signed out cleanly.
void weatherTheFaults(Journey& journey);

}  // namespace journey
