// The program as the restart and update steps watch it from outside: the
// process that runs the installed program (also one the journey did not
// start, such as the relaunch after an update), what a user sees of it
// (the pets on the desktop, the signed-in sidebar, the update's popover),
// and the build its install holds.
//
// Free functions; main thread.
#pragma once

#include <sys/types.h>

#include <QImage>
#include <QList>
#include <QRect>
#include <QString>

#include <optional>
#include <string>

namespace journey {

class Journey;

// The process whose executable is the install's bin/KelboDesktop, other
// than `other`. A program replaced by an update runs a removed file and is
// not found.
std::optional<pid_t> installedProgram(const Journey& journey,
                                      std::optional<pid_t> other = std::nullopt);

// Whether process `pid` runs the install's bin/KelboDesktop.
bool runsInstalled(const Journey& journey, pid_t pid);

// The visible pet windows, left to right.
QList<QRect> petWindows(const Journey& journey);
// Whether `now` has a pet window where each of `before` was: the same
// count, and bottom-left corners within a few pixels (a pet window's size
// follows the clip it shows, its corner stays put).
bool samePetsInPlace(const QList<QRect>& before, const QList<QRect>& now);
std::string describe(const QList<QRect>& windows);
// Whether each of `pets` shows a pet drawn in `shot` (an empty pet window
// shows the black of the screen behind it).
bool petsDrawn(const QImage& shot, const QList<QRect>& pets);

// How many pages the scripted browser was asked to open so far.
int browserOpens(const Journey& journey);

// Whether the main window shows a signed-in user's sidebar: its account row
// is drawn (the sign-in page has none).
bool signedInShown(const Journey& journey);

// Puts the main window at the top-left corner at the journey's size, as
// startProgram does; a program that restored its own geometry may sit
// elsewhere without a window manager.
void placeMainWindow(Journey& journey);

// The dark primary button of the update card in its popover, as shown in
// `shot`; none while no popover shows one.
std::optional<QRect> updateCardButton(const Journey& journey, const QImage& shot);

// The build number the install names in its configuration and in its
// Info.plist; empty when unreadable.
QString configuredBuild(const Journey& journey);
QString bundleVersion(const Journey& journey);

}  // namespace journey
