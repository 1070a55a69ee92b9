// The pet home page, the first page of the signed-in window: the carousel
// of the account's pets, a notice when the list is out of date, a row that
// resumes every pet when the whole group is paused or hidden, and the
// selected pet's card (its running companion's controls or its start
// button, then its family). While the list loads with nothing to show it
// shows progress; with no pets, or after a failed load, an empty state with
// a retry.
//
// The page holds no state of its own: every branch is derived again from
// the desktop session and the workspace whenever either announces a change
// or the interface language changes, and every action is one call on one
// of them. Both must outlive the page. A widget; GUI thread only.
#pragma once

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "design/copy_key.h"
#include "engine-bridge/desktop_pet.h"
#include "main-window/home_desktop.h"
#include "main-window/home_workspace.h"
#include "main-window/pet_carousel.h"

class QPushButton;

namespace design {
class BusyIndicator;
class KelboActionButton;
class KelboPage;
class KelboSurface;
class LimitedText;
}  // namespace design

namespace main_window {

class CompanionPetControls;
class DesktopPetDetails;
class LabeledActionButton;
class PetCarousel;

enum class HomeState { loading, empty, pets };

// The state the page shows.
HomeState homeState(bool loading, bool hasPets);

// The empty state: a symbol, a title, an optional description and a
// button.
class HomeEmptyState : public QWidget {
  Q_OBJECT

 public:
  explicit HomeEmptyState(QWidget* parent = nullptr);

  void setTexts(const QString& title, const QString& description, const QString& button);
  design::LimitedText* title() const { return title_; }
  // Hidden without a description.
  design::LimitedText* description() const { return description_; }
  QPushButton* button() const { return button_; }

 private:
  design::LimitedText* title_;
  design::LimitedText* description_;
  QPushButton* button_;
};

class CompanionHomeView : public QWidget {
  Q_OBJECT

 public:
  CompanionHomeView(HomeWorkspace& workspace, HomeDesktop& desktop, QWidget* parent = nullptr);
  ~CompanionHomeView() override;

  // Derives every branch again.
  void derive();

  HomeState state() const { return state_; }
  design::KelboPage* page() const { return page_; }
  design::BusyIndicator* progress() const { return progress_; }
  HomeEmptyState* emptyState() const { return empty_; }
  PetCarousel* carousel() const { return carousel_; }
  QWidget* staleNotice() const { return stale_; }
  design::LimitedText* staleText() const { return staleText_; }
  QWidget* resumeRow() const { return resumeRow_; }
  design::LimitedText* resumeText() const { return resumeText_; }
  design::KelboActionButton* resumeButton() const { return resumeButton_; }
  design::KelboSurface* selectedCard() const { return selectedCard_; }
  // Null while the selected pet has no running instance.
  CompanionPetControls* controls() const;
  QWidget* startRow() const { return startRow_; }
  design::LimitedText* startName() const { return startName_; }
  LabeledActionButton* startButton() const { return start_; }
  design::LimitedText* startNotice() const { return notice_; }
  DesktopPetDetails* details() const { return details_; }

 private:
  QWidget* buildPetContent();
  void renderSelected(const engine_bridge::DesktopPet& pet,
                      const engine_bridge::DesktopSnapshot& snapshot);
  void resumeAll();
  // Gives the keyboard focus to the selected card's first control.
  void focusCardButton();
  QString text(design::CopyKey key) const;

  HomeWorkspace& workspace_;
  HomeDesktop& desktop_;
  HomeState state_ = HomeState::loading;
  Pets pets_;
  design::KelboPage* page_ = nullptr;
  QWidget* loading_ = nullptr;
  design::BusyIndicator* progress_ = nullptr;
  HomeEmptyState* empty_ = nullptr;
  QWidget* petContent_ = nullptr;
  PetCarousel* carousel_ = nullptr;
  QWidget* stale_ = nullptr;
  design::LimitedText* staleText_ = nullptr;
  QWidget* resumeRow_ = nullptr;
  design::LimitedText* resumeText_ = nullptr;
  design::KelboActionButton* resumeButton_ = nullptr;
  design::KelboSurface* selectedCard_ = nullptr;
  QPointer<CompanionPetControls> controls_;
  QPointer<HomeInstance> controlsInstance_;
  int64_t controlsPet_ = 0;
  QWidget* startRow_ = nullptr;
  design::LimitedText* startName_ = nullptr;
  LabeledActionButton* start_ = nullptr;
  design::LimitedText* notice_ = nullptr;
  DesktopPetDetails* details_ = nullptr;
  std::optional<int64_t> selectedPet_;
};

}  // namespace main_window
