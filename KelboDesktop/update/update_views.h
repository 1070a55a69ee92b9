// The update on screen: the details card, the sidebar entry, the settings
// page's check button, the host that shows the card as a sheet over the
// main window, and the glyph of the current phase. They hold no update
// logic: they read the session's state and showingDetails, call its
// actions, and write showingDetails.
//
// Every view takes the session it shows; texts come from the
// AppLocalization of the widget's UiEnvironment and follow its language.
// Popovers are Qt::Popup windows anchored to the widget that opened them
// (the sidebar's to its trailing side, the button's below it); the sheet is
// a window-modal dialog on the host's window, titled with the product's
// name. The card is the same in all three and asks its presenter to close
// through dismissRequested().
//
// Accessibility identifiers are object names: "updates.sidebar",
// "updates.check", "updates.download", "updates.restart".
//
// Widgets; GUI thread only. The session must outlive every view of it.
#pragma once

#include <QAbstractButton>
#include <QDialog>
#include <QFrame>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include "design/controls/glass_surface.h"
#include "design/controls/hover_flag.h"
#include "design/controls/whole_word_heading.h"
#include "design/copy_key.h"
#include "update/update_session.h"

class QGraphicsOpacityEffect;
class QLabel;
class QProgressBar;
class QScrollArea;

namespace design {
class AnimatedValue;
class AppLocalization;
class BusyIndicator;
class KelboActionButton;
class LimitedText;
}  // namespace design

namespace update {

// The card's title for a phase, and its message for a failure.
design::CopyKey titleKey(UpdatePhase phase);
design::CopyKey failureKey(UpdateFailure failure);
// The sidebar entry's text: the title, but "restart" when ready.
design::CopyKey sidebarKey(UpdatePhase phase);

// The texts of a widget's environment, followed as the widget moves and as
// the language changes; `onChange` runs after every change.
class FollowedTexts : public QObject {
  Q_OBJECT

 public:
  FollowedTexts(QWidget& owner, std::function<void()> onChange);
  // The text of `key`, or its raw name without texts.
  QString text(design::CopyKey key) const;
  void refresh();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget& owner_;
  std::function<void()> onChange_;
  QPointer<design::AppLocalization> strings_;
};

// What the glyph draws for a state.
enum class UpdateGlyphKind { ring, spinner, symbol };

// 20 by 20 points: a progress ring while downloading with a known progress,
// a small spinner while checking, downloading without progress, preparing
// or restarting, else the phase's symbol. Hidden from accessibility.
class UpdateGlyph : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSide = 20;

  explicit UpdateGlyph(QWidget* parent = nullptr);

  void setState(const UpdateState& state);
  UpdateGlyphKind kind() const { return kind_; }
  // The symbol drawn in the symbol kind.
  const char* symbol() const;
  QSize sizeHint() const override { return {kSide, kSide}; }

  static UpdateGlyphKind kindOf(const UpdateState& state);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  UpdateState state_;
  UpdateGlyphKind kind_ = UpdateGlyphKind::symbol;
  design::BusyIndicator* spinner_;
};

// The details card: header (glyph, title, close), release (version line and
// scrolling notes), progress, failure, ready hint and buttons, each row
// present only in the states that have it, on the glass card surface. A
// phase change fades the rows in with the response motion (at once under
// reduce motion). The
// card is 300 points wide; the widget adds the surface's shadow margins.
class UpdateDetails : public design::KelboSurface {
  Q_OBJECT

 public:
  static constexpr int kWidth = 300;
  static constexpr int kNotesHeight = 120;

  explicit UpdateDetails(UpdateSession& session, QWidget* parent = nullptr);

  QSize sizeHint() const override;

  // The rows, for tests and tools.
  design::WholeWordHeading* title() const { return title_; }
  QAbstractButton* closeButton() const { return close_; }
  QLabel* versionLine() const { return version_; }
  QScrollArea* notesArea() const { return notesArea_; }
  QProgressBar* progressBar() const { return progressBar_; }
  QLabel* progressText() const { return progressText_; }
  QLabel* failureMessage() const { return failure_; }
  QLabel* readyHint() const { return hint_; }
  QAbstractButton* cancelButton() const;
  QAbstractButton* primaryButton() const;
  UpdateGlyph* glyph() const { return glyph_; }
  // Whether the rows are fading in after a phase change.
  bool isAnimating() const;

 signals:
  // Whatever presents the card should close it.
  void dismissRequested();

 private:
  enum class Primary { none, download, restart, retry };

  void render();
  void renderButtons(const UpdateState& state);
  void primaryClicked();

  UpdateSession& session_;
  FollowedTexts* texts_;
  QWidget* content_;
  QGraphicsOpacityEffect* fade_;
  design::AnimatedValue* opacity_;
  std::optional<UpdatePhase> shownPhase_;
  UpdateGlyph* glyph_;
  design::WholeWordHeading* title_;
  QAbstractButton* close_;
  QWidget* releaseRow_;
  QLabel* version_;
  QScrollArea* notesArea_;
  QLabel* notes_;
  QWidget* progressRow_;
  QProgressBar* progressBar_;
  QLabel* progressText_;
  QLabel* failure_;
  QLabel* hint_;
  QWidget* buttonsRow_;
  design::KelboActionButton* cancel_;
  design::KelboActionButton* download_;
  design::KelboActionButton* restart_;
  design::KelboActionButton* retry_;
};

// A popover: a Qt::Popup window showing one card beside an anchor widget.
// Closing it in any way emits closed().
class UpdatePopover : public QFrame {
  Q_OBJECT

 public:
  enum class Edge { trailing, below };

  UpdatePopover(UpdateSession& session, QWidget& anchor, Edge edge);

  UpdateDetails* details() const { return details_; }
  // Shows the popover beside its anchor, inside the work area of the
  // anchor's screen; it keeps inside as the card grows or shrinks.
  void present();

 signals:
  void closed();

 protected:
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void place();

  QWidget& anchor_;
  Edge edge_;
  UpdateDetails* details_;
};

// The sidebar entry: shown only while the state shows an entry, fading in
// and out with the response motion (at once under reduce motion); a click
// opens or closes the details in a popover on its trailing side.
class UpdateSidebarItem : public QAbstractButton {
  Q_OBJECT

 public:
  explicit UpdateSidebarItem(UpdateSession& session, QWidget* parent = nullptr);

  bool expanded() const { return popover_ != nullptr; }
  UpdatePopover* popover() const { return popover_; }
  bool hovering() const { return hover_.isOn(); }
  // Whether the hover tile or the fade is moving now.
  bool isAnimating() const;
  QString entryText() const;
  design::LimitedText* entryLabel() const { return label_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void render();
  void faded(qreal opacity);
  void toggle();

  UpdateSession& session_;
  FollowedTexts* texts_;
  design::HoverFlag hover_{design::HoverFlag::Policy::anyWindow};
  design::AnimatedValue* tile_;
  design::AnimatedValue* appearance_;
  UpdateGlyph* glyph_;
  design::LimitedText* label_;
  QPointer<UpdatePopover> popover_;
};

// The settings page's check button: starts a check (ignored by the session
// when one runs) and opens the details in a popover, on every click.
class UpdateCheckButton : public QPushButton {
  Q_OBJECT

 public:
  explicit UpdateCheckButton(UpdateSession& session, QWidget* parent = nullptr);

  bool expanded() const { return popover_ != nullptr; }
  UpdatePopover* popover() const { return popover_; }

 private:
  void render();
  void clicked();

  UpdateSession& session_;
  FollowedTexts* texts_;
  QPointer<UpdatePopover> popover_;
};

// An invisible child of the main window that shows the details as a
// window-modal sheet while the session's showingDetails is true; closing
// the sheet sets it false.
class UpdatePresentationHost : public QWidget {
  Q_OBJECT

 public:
  explicit UpdatePresentationHost(UpdateSession& session, QWidget* parent = nullptr);

  QDialog* sheet() const { return sheet_; }

 private:
  void follow();

  UpdateSession& session_;
  QPointer<QDialog> sheet_;
};

}  // namespace update
