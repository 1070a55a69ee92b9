/*
 * Shows the home page in one of three states (loading, empty or pets), with a card for the
 * selected pet. derive() runs at construction and after each change announced by the workspace or
 * the desktop: it reads both afresh, picks the state with homeState() and fills what that state
 * shows. renderSelected() then gives the card live controls if the workspace has an instance of
 * the pet, and a start row if not. Clicks call the desktop or the workspace, and the page follows
 * when these announce a change.
 */
#include "main-window/companion_home.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

#include "design/controls/action_button.h"
#include "design/controls/busy_indicator.h"
#include "design/controls/glass_surface.h"
#include "design/controls/limited_text.h"
#include "design/controls/page_scaffold.h"
#include "design/controls/system_colors.h"
#include "design/layout_tokens.h"
#include "design/symbol_icons.h"
#include "design/typography.h"
#include "design/ui_environment.h"
#include "main-window/companion_controls.h"
#include "main-window/pet_details.h"

namespace main_window {

using design::CopyKey;
using design::LimitedText;
using engine_bridge::DesktopPet;
using engine_bridge::DesktopSnapshot;
namespace KelboLayout = design::KelboLayout;
namespace KelboTypography = design::KelboTypography;

namespace {

// Returns the layout it was given, so one can be made, attached to its widget and adjusted in a
// single expression.
QBoxLayout* bare(QBoxLayout* layout, qreal spacing) {
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(design::points(spacing));
  return layout;
}

// A symbol in the secondary colour, drawn at `side` points.
class SymbolView : public QWidget {
 public:
  SymbolView(const char* symbol, qreal side, QWidget* parent) : QWidget(parent), symbol_(symbol) {
    setFixedSize(design::points(side), design::points(side));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The colour is read from the palette at each paint, so a new palette needs no further
    // handling.
    design::drawSymbol(painter, symbol_, QRectF(rect()), design::secondaryColor(palette()));
  }

 private:
  // Only the pointer is kept, so the text has to outlive the view; the callers here pass string
  // literals.
  const char* symbol_;
};

// The hairline between the selected pet's controls and its family, at
// half opacity.
class Divider : public QWidget {
 public:
  explicit Divider(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), design::withOpacity(design::tertiaryColor(palette()), 0.5));
  }
};

}  // namespace

// Pets win over loading: a refresh with pets already there leaves them on the page instead of the
// busy indicator. Loading decides only when there are none.
HomeState homeState(bool loading, bool hasPets) {
  if (hasPets) return HomeState::pets;
  return loading ? HomeState::loading : HomeState::empty;
}

HomeEmptyState::HomeEmptyState(QWidget* parent)
    : QWidget(parent),
      title_(new LimitedText(KelboTypography::cardTitle(), 2, LimitedText::Tone::primary, this)),
      description_(new LimitedText(KelboTypography::body(), 3, LimitedText::Tone::secondary, this)),
      button_(new QPushButton(this)) {
  auto* column = bare(new QVBoxLayout(this), KelboLayout::textGap);
  // bare() has just set the margins to zero, so the card's inset has to be set after it.
  column->setContentsMargins(
      design::points(KelboLayout::cardInset), design::points(KelboLayout::cardInset),
      design::points(KelboLayout::cardInset), design::points(KelboLayout::cardInset));
  column->addWidget(new SymbolView("house", 40, this), 0, Qt::AlignHCenter);
  column->addLayout(design::centredRow(title_));
  column->addLayout(design::centredRow(description_));
  column->addSpacing(design::points(KelboLayout::textGap));
  column->addWidget(button_, 0, Qt::AlignHCenter);
}

void HomeEmptyState::setTexts(const QString& title, const QString& description,
                              const QString& button) {
  title_->setText(title);
  description_->setText(description);
  // Hidden, an empty description takes no room in the column.
  description_->setVisible(!description.isEmpty());
  button_->setText(button);
}

// The workspace and the desktop are held by reference and must outlive the view. The widgets of
// all three states are built here once; derive() only shows one of them and hides the others.
CompanionHomeView::CompanionHomeView(HomeWorkspace& workspace, HomeDesktop& desktop,
                                     QWidget* parent)
    : QWidget(parent), workspace_(workspace), desktop_(desktop) {
  auto* content = new design::KelboPageContent;
  auto* states = new QWidget;
  auto* stack = bare(new QVBoxLayout(states), 0);

  loading_ = new QWidget(states);
  auto* loadingRow = bare(new QHBoxLayout(loading_), 0);
  loadingRow->setContentsMargins(
      design::points(KelboLayout::cardInset), design::points(KelboLayout::cardInset),
      design::points(KelboLayout::cardInset), design::points(KelboLayout::cardInset));
  progress_ = new design::BusyIndicator(design::ControlSize::regular, loading_);
  loadingRow->addWidget(progress_, 0, Qt::AlignCenter);
  stack->addWidget(loading_);

  empty_ = new HomeEmptyState(states);
  // The same button serves both reasons for an empty page, a failed load and a list without pets.
  connect(empty_->button(), &QPushButton::clicked, this, [this] { desktop_.refresh(); });
  stack->addWidget(empty_);

  petContent_ = buildPetContent();
  stack->addWidget(petContent_);
  content->addWidget(states);

  page_ =
      new design::KelboPage(QString(), QString(), content, design::KelboPageLayout::content, this);
  bare(new QVBoxLayout(this), 0)->addWidget(page_);

  connect(&workspace_, &HomeWorkspace::changed, this, &CompanionHomeView::derive);
  connect(&desktop_, &HomeDesktop::changed, this, &CompanionHomeView::derive);
  // Stands last because it touches the page and all three state widgets, which must exist by then.
  derive();
}

CompanionHomeView::~CompanionHomeView() = default;

CompanionPetControls* CompanionHomeView::controls() const { return controls_; }

// Builds the column once, with an empty pet in the details, for derive() and renderSelected() to
// fill. The controls of a running pet are missing here, as they need an instance and are made when
// there is one.
QWidget* CompanionHomeView::buildPetContent() {
  auto* column = new QWidget;
  auto* layout = bare(new QVBoxLayout(column), KelboLayout::sectionGap);

  carousel_ = new PetCarousel([this](int64_t pet) { desktop_.select(pet); }, column);
  layout->addWidget(carousel_);

  stale_ = new QWidget(column);
  auto* staleRow = bare(new QHBoxLayout(stale_), KelboLayout::textGap);
  staleRow->addWidget(new SymbolView("wifi.exclamationmark", 14, stale_), 0, Qt::AlignVCenter);
  staleText_ =
      new LimitedText(KelboTypography::supporting(), 2, LimitedText::Tone::secondary, stale_);
  staleRow->addWidget(staleText_, 1);
  layout->addWidget(stale_);

  resumeRow_ = new QWidget(column);
  auto* resume = bare(new QHBoxLayout(resumeRow_), KelboLayout::textGap);
  resumeText_ =
      new LimitedText(KelboTypography::supporting(), 2, LimitedText::Tone::secondary, resumeRow_);
  resumeButton_ = new design::KelboActionButton(QString(), design::KelboActionEmphasis::secondary,
                                                design::ControlSize::large, resumeRow_);
  connect(resumeButton_, &QAbstractButton::clicked, this, &CompanionHomeView::resumeAll);
  resume->addWidget(resumeText_, 0, Qt::AlignVCenter);
  resume->addWidget(resumeButton_, 0, Qt::AlignVCenter);
  // Takes the spare width, so the text and its button stay together at the start of the row.
  resume->addStretch(1);
  layout->addWidget(resumeRow_);

  selectedCard_ = new design::KelboSurface(false, column);
  const int gap = design::points(KelboLayout::elementGap);
  selectedCard_->setContentsMargins(design::KelboSurface::shadowMargins() +
                                    QMargins(gap, gap, gap, gap));
  auto* card = bare(new QVBoxLayout(selectedCard_), KelboLayout::elementGap);
  card->setContentsMargins(selectedCard_->contentsMargins());
  startRow_ = new QWidget(selectedCard_);
  auto* start = bare(new QHBoxLayout(startRow_), 0);
  startName_ =
      new LimitedText(KelboTypography::cardTitle(), 2, LimitedText::Tone::primary, startRow_);
  start_ = new LabeledActionButton(design::KelboActionEmphasis::primary, startRow_);
  start_->setObjectName(QStringLiteral("companion.startPause"));
  // The pet is looked up at the click and not captured, since this one button serves whichever pet
  // is selected.
  connect(start_, &QAbstractButton::clicked, this, [this] {
    if (selectedPet_) desktop_.play(*selectedPet_);
  });
  start->addWidget(startName_, 1, Qt::AlignVCenter);
  start->addSpacing(gap);
  start->addWidget(start_, 0, Qt::AlignVCenter);
  card->addWidget(startRow_);
  notice_ = new LimitedText(KelboTypography::supporting(), 3, LimitedText::Tone::secondary,
                            selectedCard_);
  card->addWidget(notice_);
  card->addWidget(new Divider(selectedCard_));
  details_ = new DesktopPetDetails(DesktopPet{}, selectedCard_);
  card->addWidget(details_);
  layout->addWidget(selectedCard_);
  return column;
}

QString CompanionHomeView::text(CopyKey key) const { return homeText(*this, key); }

void CompanionHomeView::derive() {
  page_->heading()->titleText()->setText(text(CopyKey::home));
  const auto& snapshot = desktop_.snapshot();
  // An empty list that lasts lets `pets` be a reference in both cases, with no copy of the
  // snapshot's list.
  static const std::vector<DesktopPet> none;
  const std::vector<DesktopPet>& pets = snapshot ? snapshot->pets : none;
  state_ = homeState(desktop_.loading(), !pets.empty());
  loading_->setVisible(state_ == HomeState::loading);
  empty_->setVisible(state_ == HomeState::empty);
  petContent_->setVisible(state_ == HomeState::pets);

  if (state_ == HomeState::empty) {
    const bool failed = desktop_.failed();
    empty_->setTexts(text(failed ? CopyKey::petsLoadFailed : CopyKey::noPets),
                     failed ? text(CopyKey::petsRetryHelp) : QString(), text(CopyKey::retry));
  }
  if (state_ != HomeState::pets) {
    // With no pets on the page nothing is selected, so the start button must have no pet to play.
    // The card keeps its contents, hidden along with petContent_.
    selectedPet_.reset();
    return;
  }

  // The pets are copied only when they differ from the last ones, so repeated announcements hand
  // the carousel the same list. Being shared, the copy does not depend on the life of the
  // snapshot.
  if (!pets_ || *pets_ != pets) pets_ = std::make_shared<const std::vector<DesktopPet>>(pets);
  // The snapshot is surely set here: the pets state needs a list that is not empty, and that can
  // only come from a snapshot.
  carousel_->setState(pets_, snapshot->selected_id, workspace_.phases());

  stale_->setVisible(desktop_.stale());
  staleText_->setText(text(CopyKey::petsNotUpdated));

  const bool allHidden = workspace_.allHidden();
  // One row serves both cases. When all pets are hidden and paused at once the text speaks of
  // hidden, while the button undoes both through resumeAll().
  resumeRow_->setVisible(allHidden || workspace_.allPaused());
  resumeText_->setText(text(allHidden ? CopyKey::companionAllHidden : CopyKey::companionAllPaused));
  resumeButton_->setText(text(CopyKey::resume));

  // There can be pets and yet no selected one; the card is then hidden and selectedPet_ stays
  // empty.
  const std::optional<DesktopPet> selected = snapshot->selected();
  selectedCard_->setVisible(selected.has_value());
  selectedPet_.reset();
  if (selected) {
    selectedPet_ = selected->character_id;
    renderSelected(*selected, *snapshot);
  }
}

// Fills the card in a fixed order: the focus is parked on the card, controls that no longer match
// are dropped, new ones are made, the rows are shown or hidden, and only then does the focus go to
// a button, when it is settled which ones are visible and enabled.
void CompanionHomeView::renderSelected(const DesktopPet& pet, const DesktopSnapshot& snapshot) {
  const bool canPlay = snapshot.can_play_selected;
  const bool capacityReached = snapshot.capacityReached();
  const QString name = design::capped(pet.name);
  HomeInstance* instance = workspace_.instance(pet.character_id);
  // The rows of the card change under the button just pressed. Hidden
  // with the focus, a button would hand it on along the focus chain, and
  // the page would scroll to wherever that leads: the card holds the focus
  // meanwhile, and hands it to its new button afterwards.
  const bool focused = selectedCard_->isAncestorOf(QApplication::focusWidget());
  if (focused) selectedCard_->setFocus(Qt::OtherFocusReason);
  // The controls read one instance and their callbacks are bound to one pet, so they are replaced
  // when either differs and dropped when the pet has no instance.
  if (controls_ &&
      (!instance || controlsInstance_ != instance || controlsPet_ != pet.character_id)) {
    // The controls may be handling the click that stopped their pet.
    controls_->hide();
    controls_->deleteLater();
    controls_ = nullptr;
  }
  if (instance && !controls_) {
    // Captured by value, so the callbacks keep to this pet even if the selection moves on.
    const int64_t id = pet.character_id;
    controls_ = new CompanionPetControls(
        *instance, name, [this, id] { workspace_.locate(id); }, [this, id] { desktop_.stop(id); },
        [this, id] { desktop_.retry(id); }, selectedCard_);
    controlsInstance_ = instance;
    controlsPet_ = id;
    // buildPetContent() gave the card a QVBoxLayout, which makes the cast valid. Position 0 puts
    // the controls above the start row.
    static_cast<QVBoxLayout*>(selectedCard_->layout())->insertWidget(0, controls_);
    controls_->show();
  }
  if (controls_) {
    // Done for controls that were kept as well, since the name comes from the snapshot and not
    // from the instance.
    controls_->setName(name);
    controls_->derive();
  }
  startRow_->setVisible(!instance);
  // Tells why the pet cannot be started. If it cannot be played, the button is hidden and the
  // notice says so; at the limit the button stays but is disabled. When both hold, the first
  // reason is the one shown.
  notice_->setVisible(!instance && (!canPlay || capacityReached));
  if (!instance) {
    startName_->setText(name);
    start_->setLabel(text(CopyKey::start), QStringLiteral("sparkle"), {});
    start_->setVisible(canPlay);
    // A pet still stopping cannot be started again until it has stopped.
    start_->setEnabled(
        !capacityReached &&
        !snapshot.holds(pet.character_id, DesktopSnapshot::CompanionSlot::Phase::stopping));
    notice_->setText(text(canPlay ? CopyKey::companionLimit : CopyKey::desktopUnavailable));
  }
  details_->setPet(pet);
  if (focused) focusCardButton();
}

// Gives the focus to the first visible, enabled widget of the card that Tab can reach. The focus
// chain is a ring, so the walk ends when it comes back to the card; if nothing fits, the focus
// stays where it is.
void CompanionHomeView::focusCardButton() {
  // Controls made later stand later in the window's chain, past widgets
  // outside the card.
  for (QWidget* next = selectedCard_->nextInFocusChain(); next != selectedCard_;
       next = next->nextInFocusChain()) {
    // The policy is a set of bits: StrongFocus and WheelFocus contain the bit of TabFocus and pass
    // as well, while ClickFocus and NoFocus do not.
    if (selectedCard_->isAncestorOf(next) && next->isVisible() && next->isEnabled() &&
        (next->focusPolicy() & Qt::TabFocus)) {
      next->setFocus(Qt::OtherFocusReason);
      return;
    }
  }
}

void CompanionHomeView::resumeAll() {
  // Both flags as they stand at the tap: one tap brings every pet back.
  const bool hidden = workspace_.allHidden();
  const bool paused = workspace_.allPaused();
  // Each flag is toggled only if it was set, as toggling one that is not would hide or pause the
  // pets instead.
  if (hidden) workspace_.toggleAllHidden();
  if (paused) workspace_.toggleAllPaused();
}

}  // namespace main_window
