/*
 * Shows the design kit's controls in named cells, grouped into sections with one grid each, and
 * reports where each cell lies as JSON. build() runs the section builders; each opens its section
 * with addSection and fills it through addCell, which records the frame in cells_ and hands the
 * control back. Some controls are also put in hovered_, pressed_ or flashing_, the lists that
 * applyPointerStates and flash work through later. Those two calls therefore do nothing before
 * build(), and both the pointer positions and layoutJson depend on the window having been laid
 * out.
 */
#include "gallery.h"

#include <QApplication>
#include <QEnterEvent>
#include <QGridLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "design/app_localization.h"
#include "design/brand.h"
#include "design/brand_wordmark.h"
#include "design/controls/action_button.h"
#include "design/controls/action_label.h"
#include "design/controls/avatar_view.h"
#include "design/controls/brand_tagline.h"
#include "design/controls/busy_indicator.h"
#include "design/controls/content_change.h"
#include "design/controls/glass_surface.h"
#include "design/controls/navigation_item.h"
#include "design/controls/page_scaffold.h"
#include "design/controls/provider_sign_in_button.h"
#include "design/controls/segmented_control.h"
#include "design/controls/store_download_badge.h"
#include "design/controls/system_colors.h"
#include "design/symbol_icons.h"
#include "design/typography.h"
#include "design/ui_environment.h"
#include "main-window/account_navigation_item.h"
#include "main-window/companion_phase_title.h"
#include "main-window/companion_status.h"

namespace gallery {
namespace {

using namespace design;

// The least width of a grid column, which may grow. Five columns with their gaps need 5 * 250 + 4
// * 16 = 1314. Several fixed widths below are worked out from these two numbers and the frame's
// side margins of 14, so they have to change together.
constexpr int kCellWidth = 250;
constexpr int kGap = 16;

AppLocalization* stringsOf(const QWidget& widget) { return UiEnvironment(widget).strings(); }

// A labelled cell: the control centred on a card, its name below.
class CellFrame : public QWidget {
 public:
  // The layout makes the control a child of the frame, which then owns it. The bottom margin is 30
  // rather than 14 to keep a band free for the name that paintEvent draws. The stretches above and
  // below centre the control vertically, and the minimum height leaves it 112 - 14 - 30 = 68.
  CellFrame(const QString& name, QWidget* control) : name_(name) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 30);
    layout->addStretch(1);
    layout->addWidget(control, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    setMinimumHeight(112);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QRectF card = QRectF(rect());
    const UiEnvironment environment(*this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(
        QPen(withOpacity(primaryColor(palette()), environment.increasedContrast() ? 0.24 : 0.07),
             hairlineWidth(environment.displayScale())));
    painter.setBrush(withOpacity(primaryColor(palette()), 0.025));
    // A pen is centred on its path, so the card is drawn half a unit inside the widget; on the
    // very edge, the outer half of the border would be clipped.
    painter.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    painter.setPen(secondaryColor(palette()));
    painter.setFont(KelboTypography::caption());
    // The name is cut to the width it is drawn in: 12 off each side of the card here, 24 off the
    // width below. A frame 250 wide leaves 226. Cutting in the middle keeps the end of the name,
    // where the state is often given.
    painter.drawText(
        card.adjusted(12, 0, -12, -10), Qt::AlignBottom | Qt::AlignHCenter,
        QFontMetrics(KelboTypography::caption()).elidedText(name_, Qt::ElideMiddle, width() - 24));
  }

 private:
  QString name_;
};

// A swatch of a colour or of the brand gradient.
class Swatch : public QWidget {
 public:
  // The size is fixed because a plain widget that only paints has no size hint, and the frame's
  // centred layout would have nothing to go by.
  Swatch(QBrush brush, QSize size) : brush_(std::move(brush)) { setFixedSize(size); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(brush_);
    painter.drawRoundedRect(QRectF(rect()), 12, 12);
  }

 private:
  QBrush brush_;
};

// One of the brand's images, fitted into its box (nothing when absent).
class ImageBox : public QWidget {
 public:
  // The box keeps its size without an image, so a missing one leaves an empty cell and the rest of
  // the grid stays where it is.
  ImageBox(const std::optional<BrandImage>& image, QSize size) : image_(image) {
    setFixedSize(size);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!image_) return;
    QPainter painter(this);
    QSizeF fitted = image_->size();
    // Scaled to the largest size that fits, then centred. An image of 200 by 100 in a box of 56 by
    // 56 becomes 56 by 28 and is painted at (0, 14).
    fitted.scale(QSizeF(size()), Qt::KeepAspectRatio);
    image_->paint(
        painter,
        QRectF(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted));
  }

 private:
  std::optional<BrandImage> image_;
};

// Every symbol in a grid, in the text colour.
class SymbolSheet : public QWidget {
 public:
  SymbolSheet() {
    // Rounded up so that a last row that is only partly filled still gets its height: 29 symbols
    // give (29 + 13) / 14 = 3 rows.
    const int rows = static_cast<int>((symbolNames().size() + kPerRow - 1) / kPerRow);
    setFixedSize(kPerRow * kPitch, rows * kPitch);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QStringList& names = symbolNames();
    for (qsizetype i = 0; i < names.size(); ++i) {
      // Both divisions are on integers, so symbols fall on whole rows and columns. Symbol 15 is in
      // column 1 of row 1, and its box starts at (38, 38). The inset of 6 on every side leaves 20
      // of the 32 for the symbol.
      const QRectF box((i % kPerRow) * kPitch + 6, (i / kPerRow) * kPitch + 6, kPitch - 12,
                       kPitch - 12);
      drawSymbol(painter, names[i].toStdString(), box, primaryColor(palette()));
    }
  }

 private:
  static constexpr int kPerRow = 14;
  static constexpr int kPitch = 32;
};

// A label on a bordered plate, as action buttons hold it.
QWidget* labelOnPlate(KelboActionLabel* label) {
  auto* plate = new KelboSurface(true);
  // The padding of 14 and 8 comes on top of the room the surface needs for its shadow. It is set
  // on the widget, so the layout's own margins are zeroed below; the style's default margins would
  // otherwise be added to it.
  plate->setContentsMargins(KelboSurface::shadowMargins() + QMargins(14, 8, 14, 8));
  auto* layout = new QVBoxLayout(plate);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(label);
  return plate;
}

// Without a `uid` the account has no public handle, which is the case one of the account cells
// shows.
account::LocalAccount demoAccount(std::optional<std::string> uid) {
  account::LocalAccount account;
  account.id = "1001";
  account.displayName = "Mina Park";
  account.publicUID = std::move(uid);
  return account;
}

// Falls back to the key's raw value when the window's environment has no strings. The builders
// look texts up while they create the controls, so the strings have to be reachable from the
// window before build() for the cells to show translated text.
QString text(QWidget& window, CopyKey key) {
  if (AppLocalization* strings = stringsOf(window)) return strings->text(key);
  return QString::fromUtf8(rawValue(key).data(), static_cast<qsizetype>(rawValue(key).size()));
}

}  // namespace

GalleryWindow::GalleryWindow(QWidget* parent) : QWidget(parent) {
  setWindowTitle(QStringLiteral("Design kit"));
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(28, 24, 28, 28);
  root->setSpacing(20);
  auto* header = new QHBoxLayout;
  header->addWidget(new BrandWordmark(BrandWordmark::Placement::sidebar, this));
  auto* title = new WrappingText(QStringLiteral("Design kit"), KelboTypography::cardTitle(), true,
                                 true, this);
  header->addSpacing(12);
  header->addWidget(title, 0, Qt::AlignBottom);
  header->addStretch(1);
  root->addLayout(header);
  // Holds the sections and stays empty until build(). addSection casts this widget's layout to a
  // QVBoxLayout without a test, so it has to remain one.
  column_ = new QWidget(this);
  auto* columns = new QVBoxLayout(column_);
  columns->setContentsMargins(0, 0, 0, 0);
  columns->setSpacing(22);
  root->addWidget(column_);
}

// The cards are filled at an opacity of only 0.025, so this canvas is what shows behind the
// controls.
void GalleryWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Brand::canvas(palette()));
}

// The heading goes into the section's layout first and the grid second; addCell finds the grid
// again as item 1, so nothing may be inserted before it. The section also carries its own grid
// cursor in two dynamic properties: "columns", and "next", the index of the next free place
// counted row by row.
QWidget* GalleryWindow::addSection(const QString& title, int columns) {
  auto* section = new QWidget(column_);
  auto* layout = new QVBoxLayout(section);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  layout->addWidget(new KelboSectionHeading(title, section));
  auto* grid = new QGridLayout;
  grid->setSpacing(kGap);
  for (int column = 0; column < columns; ++column) grid->setColumnMinimumWidth(column, kCellWidth);
  layout->addLayout(grid);
  section->setProperty("columns", columns);
  section->setProperty("next", 0);
  static_cast<QVBoxLayout*>(column_->layout())->addWidget(section);
  return section;
}

// Cells fill the grid from left to right, and one that would run over the end of its row starts
// the next. With 4 columns, `next` at 3 and a span of 2, 3 + 2 is more than 4, so `next` becomes
// 4: row 1, column 0, with the cell after it at 6. A span has to be from 1 to the number of
// columns. Returns the control and not its frame, because pointer events must go to the control
// itself.
QWidget* GalleryWindow::addCell(QWidget* section, const QString& name, QWidget* control, int span) {
  auto* grid = static_cast<QGridLayout*>(section->layout()->itemAt(1)->layout());
  const int columns = section->property("columns").toInt();
  int next = section->property("next").toInt();
  if (next % columns + span > columns) next += columns - next % columns;
  auto* frame = new CellFrame(name, control);
  frame->setParent(section);
  grid->addWidget(frame, next / columns, next % columns, 1, span);
  section->setProperty("next", next + span);
  cells_.push_back({name, frame});
  return control;
}

void GalleryWindow::buildBrand() {
  // The order fills whole rows: spans of 1, 2, 1 and 1, then five single cells, then the symbol
  // sheet. A cell added in between moves all those after it.
  QWidget* brand = addSection(QStringLiteral("Brand"), 5);
  addCell(brand, "wordmark: sidebar", new BrandWordmark(BrandWordmark::Placement::sidebar));
  addCell(brand, "wordmark: sign-in", new BrandWordmark(BrandWordmark::Placement::login), 2);
  addCell(brand, "primary gradient", new Swatch(Brand::primaryGradient(), QSize(200, 56)));
  addCell(brand, "app icon", new ImageBox(Brand::icon(), QSize(56, 56)));
  addCell(brand, "mood", new Swatch(Brand::mood(), QSize(80, 40)));
  addCell(brand, "mood, low", new Swatch(Brand::moodLow(), QSize(80, 40)));
  addCell(brand, "health", new Swatch(Brand::health(), QSize(80, 40)));
  addCell(brand, "health, low", new Swatch(Brand::healthLow(), QSize(80, 40)));
  addCell(brand, "Google sign-in logo", new ImageBox(Brand::googleSignIn(), QSize(40, 40)));
  // The sheet is 14 * 32 = 448 wide. One column's minimum would not hold it, while two give 2 *
  // 250 + 16 = 516, or 488 inside the frame's margins.
  addCell(brand, "symbols", new SymbolSheet, 2);
}

void GalleryWindow::buildSurfacesAndActions() {
  QWidget* section = addSection(QStringLiteral("Surfaces and actions"), 5);
  const auto card = [](bool solid) {
    auto* surface = new KelboSurface(solid);
    surface->setFixedSize(220, 96);
    return surface;
  };
  addCell(section, "glass surface", card(false));
  addCell(section, "glass surface, solid canvas", card(true));
  auto* content = new QWidget;
  content->setFixedSize(200, 72);
  // A plain child widget does not paint its palette's background unless told to, so without this
  // the tint set below would not be seen.
  content->setAutoFillBackground(true);
  QPalette tinted = content->palette();
  tinted.setColor(QPalette::Window, Brand::moodLow());
  content->setPalette(tinted);
  auto* change = new KelboContentChange(content, 12);
  change->setFixedSize(200, 72);
  // Gives the control a first value before it is shown; flash() later sends it others.
  change->setValue(0);
  flashing_.push_back(change);
  addCell(section, "content change, first frame", change);
  addCell(section, "busy indicator: mini, small", [] {
    auto* pair = new QWidget;
    auto* row = new QHBoxLayout(pair);
    row->addWidget(new BusyIndicator(ControlSize::mini));
    row->addSpacing(12);
    row->addWidget(new BusyIndicator(ControlSize::small));
    return pair;
  }());
  // The primary buttons all carry one text and the secondary ones another, so cells of the same
  // emphasis differ only in size or state.
  addCell(section, "action: primary",
          new KelboActionButton(text(*this, CopyKey::start), KelboActionEmphasis::primary));
  addCell(section, "action: secondary",
          new KelboActionButton(text(*this, CopyKey::refresh), KelboActionEmphasis::secondary));
  addCell(section, "action: primary, small",
          new KelboActionButton(text(*this, CopyKey::start), KelboActionEmphasis::primary,
                                ControlSize::small));
  auto* disabledPrimary =
      new KelboActionButton(text(*this, CopyKey::start), KelboActionEmphasis::primary);
  disabledPrimary->setEnabled(false);
  addCell(section, "action: primary, disabled", disabledPrimary);
  auto* disabledSecondary =
      new KelboActionButton(text(*this, CopyKey::refresh), KelboActionEmphasis::secondary);
  disabledSecondary->setEnabled(false);
  addCell(section, "action: secondary, disabled", disabledSecondary);
}

void GalleryWindow::buildPages() {
  QWidget* section = addSection(QStringLiteral("Page scaffold"), 4);
  auto* cards = new KelboPageContent;
  auto* inner = new KelboSurface;
  // Only the height is fixed; the width is left to the page.
  inner->setFixedHeight(70);
  cards->addWidget(inner);
  auto* page = new KelboPage(text(*this, CopyKey::home), text(*this, CopyKey::choosePet), cards);
  // With its margins the frame needs 520 + 28 = 548, more than the 516 that two columns have at
  // least, so these pages can widen the grid beyond kCellWidth.
  page->setFixedSize(520, 250);
  addCell(section, "page: content", page, 2);
  auto* form = new KelboForm;
  form->addSection(text(*this, CopyKey::language),
                   {new KelboActionButton(text(*this, CopyKey::followSystem),
                                          KelboActionEmphasis::secondary, ControlSize::regular)});
  auto* formPage =
      new KelboPage(text(*this, CopyKey::settings), QString(), form, KelboPageLayout::form);
  formPage->setFixedSize(520, 250);
  addCell(section, "page: form, no subtitle", formPage, 2);
}

void GalleryWindow::buildStatus() {
  QWidget* section = addSection(QStringLiteral("Status"), 4);
  // A phase added to kAllCompanionPhases gets its cell without a change here. The cell is named
  // after the raw key of the phase's title and not its translated text, so the names in the layout
  // JSON stay the same in every language.
  for (const companions::CompanionPhase phase : companions::kAllCompanionPhases) {
    const std::string_view key = rawValue(main_window::titleKey(phase));
    addCell(section,
            QStringLiteral("status: ") +
                QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())),
            new CompanionStatus(phase));
  }
}

void GalleryWindow::buildSignIn() {
  QWidget* section = addSection(QStringLiteral("Sign-in"), 4);
  const QString apple = text(*this, CopyKey::loginApple);
  const QString google = text(*this, CopyKey::loginGoogle);
  const QString pending = text(*this, CopyKey::loginPending);
  // Each button gets both its title and the pending text, and the flag alone tells the states
  // apart. The width of 222 is what a frame at the minimum column width leaves: 250 - 2 * 14.
  const auto button = [&](SignInProvider provider, const QString& title, bool isPending) {
    auto* made = new ProviderSignInButton(provider, title, pending, isPending);
    made->setFixedWidth(222);
    return made;
  };
  addCell(section, "sign-in: Apple", button(SignInProvider::apple, apple, false));
  addCell(section, "sign-in: Google", button(SignInProvider::google, google, false));
  addCell(section, "sign-in: Apple, pending", button(SignInProvider::apple, apple, true));
  auto* disabled = button(SignInProvider::google, google, false);
  disabled->setEnabled(false);
  addCell(section, "sign-in: Google, disabled", disabled);
  // Being put in the list changes nothing yet: the control looks as usual until
  // applyPointerStates() sends it the event.
  hovered_.push_back(
      addCell(section, "sign-in: Google, hovered", button(SignInProvider::google, google, false)));
  pressed_.push_back(
      addCell(section, "sign-in: Apple, pressed", button(SignInProvider::apple, apple, false)));
  addCell(section, "tagline", new BrandTagline, 2);
}

void GalleryWindow::buildNavigation() {
  QWidget* section = addSection(QStringLiteral("Navigation"), 4);
  // Takes the symbol names for both states, whichever is shown. The "photo" items pass the same
  // name twice, so their symbol does not change with selection.
  const auto item = [&](const char* symbol, const char* selected, CopyKey title, bool isSelected) {
    auto* made = new KelboNavigationItem(text(*this, title), symbol, selected, isSelected);
    made->setFixedWidth(210);
    return made;
  };
  addCell(section, "navigation", item("house", "house.fill", CopyKey::home, false));
  addCell(section, "navigation: selected", item("house", "house.fill", CopyKey::home, true));
  hovered_.push_back(addCell(section, "navigation: hovered",
                             item("gearshape", "gearshape.fill", CopyKey::settings, false)));
  auto* disabled = item("photo", "photo", CopyKey::works, false);
  disabled->setEnabled(false);
  addCell(section, "navigation: disabled", disabled);
  pressed_.push_back(
      addCell(section, "navigation: pressed", item("photo", "photo", CopyKey::works, false)));
  const auto row = [](std::optional<std::string> uid, bool isSelected) {
    auto* made = new AccountNavigationItem(demoAccount(std::move(uid)), isSelected);
    made->setFixedWidth(222);
    return made;
  };
  addCell(section, "account", row("kelbo-4821", false));
  addCell(section, "account: selected, no handle", row(std::nullopt, true));
  hovered_.push_back(addCell(section, "account: hovered", row("kelbo-4821", false)));
  addCell(section, "avatar: initial", new AvatarView(std::nullopt, "mina", 32));
  // The first letter takes two bytes in UTF-8, so an initial cut by bytes instead of characters
  // would show up here. The next cell covers a name with no letter in it at all.
  addCell(section, "avatar: 64, initial", new AvatarView(std::nullopt, "\u00e9lise", 64));
  addCell(section, "avatar: blank name", new AvatarView(std::nullopt, "  ", 64));
  addCell(section, "avatar: refused address",
          new AvatarView(std::string("http://example.com/a.png"), "Kim", 48));
  // `chosen` has to be 0 or 1, one of the two segments added here, since the result of segment()
  // is used without a test.
  const auto segments = [&](int chosen) {
    auto* made = new KelboSegmentedControl;
    made->addSegment(text(*this, CopyKey::myCreations), 0);
    made->addSegment(text(*this, CopyKey::myPosts), 1);
    made->segment(chosen)->setChecked(true);
    made->setFixedWidth(340);
    return made;
  };
  addCell(section, "segments: first chosen", segments(0), 2);
  addCell(section, "segments: second chosen", segments(1), 2);
}

void GalleryWindow::buildLabelsAndBadges() {
  QWidget* section = addSection(QStringLiteral("Action labels and store badges"), 4);
  const QString pause = text(*this, CopyKey::pause);
  const QString resume = text(*this, CopyKey::resume);
  // Pause and resume get the same two alternatives in the same order, so these two cells differ
  // only in the text and symbol shown.
  addCell(section, "action label: pause",
          labelOnPlate(new KelboActionLabel(pause, QString("pause.fill"), {pause, resume})));
  addCell(section, "action label: resume",
          labelOnPlate(new KelboActionLabel(resume, QString("play.fill"), {pause, resume})));
  addCell(section, "action label: no symbol",
          labelOnPlate(new KelboActionLabel(
              text(*this, CopyKey::logout), std::nullopt,
              {text(*this, CopyKey::logout), text(*this, CopyKey::loggingOut)})));
  addCell(section, "action label: no alternatives",
          labelOnPlate(
              new KelboActionLabel(text(*this, CopyKey::retry), QString("arrow.clockwise"), {})));
  const auto badge = [&](app_base::MobileStoreLinks store) {
    auto* made =
        new StoreDownloadBadge(store, text(*this, store == app_base::MobileStoreLinks::appStore
                                                      ? CopyKey::downloadAppStore
                                                      : CopyKey::downloadGooglePlay));
    // 2 * 250 - 12 = 488, exactly the inside of a frame over two columns at their minimum: 516
    // less 28 for the margins.
    made->setFixedWidth(kCellWidth * 2 - 12);
    return made;
  };
  auto* appStore = badge(app_base::MobileStoreLinks::appStore);
  auto* googlePlay = badge(app_base::MobileStoreLinks::googlePlay);
  // Each badge is given the other, so both have to exist before either call. The hovered and
  // pressed badges below are separate ones and are not paired with any.
  appStore->matchTitleSize(googlePlay);
  googlePlay->matchTitleSize(appStore);
  addCell(section, "store badge: App Store", appStore, 2);
  addCell(section, "store badge: Google Play", googlePlay, 2);
  hovered_.push_back(
      addCell(section, "store badge: hovered", badge(app_base::MobileStoreLinks::appStore), 2));
  pressed_.push_back(
      addCell(section, "store badge: pressed", badge(app_base::MobileStoreLinks::googlePlay), 2));
}

// To be called once: nothing is cleared first, so a second call would add every section again and
// repeat each name in cells_. The order of the calls is the order of the sections from top to
// bottom and of the cells in the JSON.
void GalleryWindow::build() {
  buildBrand();
  buildSurfacesAndActions();
  buildPages();
  buildStatus();
  buildSignIn();
  buildNavigation();
  buildLabelsAndBadges();
}

// Sends made-up events straight to the controls, so the states show wherever the real pointer is.
// Each event is aimed at the control's middle, for instance (111, 20) when it is 222 by 40, so
// sizes and positions have to be settled first. Controls deleted in the meantime leave a null
// QPointer and are passed over.
void GalleryWindow::applyPointerStates() {
  for (const QPointer<QWidget>& control : hovered_) {
    if (!control) continue;
    const QPointF middle(control->width() / 2.0, control->height() / 2.0);
    QEnterEvent enter(middle, control->mapTo(window(), middle), control->mapToGlobal(middle));
    QApplication::sendEvent(control, &enter);
  }
  for (const QPointer<QWidget>& control : pressed_) {
    if (!control) continue;
    const QPointF middle(control->width() / 2.0, control->height() / 2.0);
    // No release follows, which leaves the control pressed. The left button is named twice: once
    // as the button that caused the event and once as the buttons held down.
    QMouseEvent press(QEvent::MouseButtonPress, middle, control->mapToGlobal(middle),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(control, &press);
  }
}

// The counter goes up before it is used, so each call sends a value different from the last
// call's; the same value again would be no change to show. A deleted control is skipped too, as
// qobject_cast of a null pointer gives null.
void GalleryWindow::flash() {
  ++flashes_;
  for (const QPointer<QWidget>& change : flashing_) {
    if (auto* content = qobject_cast<KelboContentChange*>(change.data())) {
      content->setValue(flashes_);
    }
  }
}

// Positions are those of the frames, with margins and name, and not of the controls inside. They
// are relative to the screen when `global` is set and to this window otherwise. Cells come in the
// order they were added, without those whose frame is gone.
QByteArray GalleryWindow::layoutJson(bool global) const {
  QJsonArray cells;
  for (const Cell& cell : cells_) {
    if (!cell.frame) continue;
    const QPoint origin =
        global ? cell.frame->mapToGlobal(QPoint(0, 0)) : cell.frame->mapTo(this, QPoint(0, 0));
    cells.append(QJsonObject{{"name", cell.name},
                             {"x", origin.x()},
                             {"y", origin.y()},
                             {"width", cell.frame->width()},
                             {"height", cell.frame->height()}});
  }
  // Positions and sizes are in Qt's device-independent units, so the scale goes with them: in an
  // image of the window taken at scale 1.5, an x of 28 is pixel 42.
  QJsonObject document{{"scale", devicePixelRatioF()}, {"cells", cells}};
  return QJsonDocument(document).toJson(QJsonDocument::Indented);
}

}  // namespace gallery
