/*
 * Builds a column of navigation buttons and keeps their selection equal to the route held by
 * ShellState. A click reaches choose and an arrow key reaches move by way of the event filter;
 * both focus the target item and write the route to the state. The state's routeChanged signal
 * then comes back to follow, which marks the selected item, so no input handler selects an item
 * itself. Titles stay empty until showEvent finds the strings and calls retitle.
 */
#include "main-window/app_sidebar.h"

#include <QKeyEvent>
#include <QScrollArea>
#include <QVBoxLayout>
#include <array>

#include "design/app_localization.h"
#include "design/brand_wordmark.h"
#include "design/controls/navigation_item.h"
#include "design/layout_tokens.h"
#include "design/ui_environment.h"
#include "main-window/account_navigation_item.h"
#include "main-window/shell_state.h"

namespace main_window {
namespace {

// Account is left out because its item is a separate member placed below the list. A route that is
// neither listed here nor the account has no item to find.
constexpr std::array<AppRoute, 3> kListedRoutes{AppRoute::companion, AppRoute::works,
                                                AppRoute::settings};
constexpr int kSmallGap = static_cast<int>(design::KelboLayout::smallGap);

QString objectNameOf(AppRoute route) {
  return "navigation." + QString::fromUtf8(rawValue(route).data(), rawValue(route).size());
}

// `widget` inside margins of its own.
QWidget* padded(QWidget* widget, QMargins margins) {
  // The layout makes the frame the parent of `widget`, so the frame deletes it; the frame itself
  // gets its parent when the caller lays it out.
  auto* frame = new QWidget;
  auto* layout = new QVBoxLayout(frame);
  layout->setContentsMargins(margins);
  layout->addWidget(widget);
  return frame;
}

}  // namespace

AppSidebar::AppSidebar(ShellState& state, account::LocalAccount account, QWidget* updateEntry,
                       QWidget* parent)
    : QWidget(parent), state_(state) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(static_cast<int>(design::KelboLayout::sectionGap));
  column->addWidget(padded(new design::BrandWordmark(design::BrandWordmark::Placement::sidebar),
                           QMargins(20, 24, 20, 4)),
                    0, Qt::AlignLeft);
  // Stretch 1 gives the list the spare height, which keeps the account row at the bottom.
  column->addWidget(pageList(), 1);
  if (updateEntry != nullptr) {
    column->addWidget(
        padded(updateEntry, QMargins(design::kControlGapPixels, 0, design::kControlGapPixels, 0)));
  }
  accountItem_ =
      new design::AccountNavigationItem(std::move(account), state.route() == AppRoute::account);
  accountItem_->setObjectName(objectNameOf(AppRoute::account));
  accountItem_->installEventFilter(this);
  connect(accountItem_, &QAbstractButton::clicked, this, [this] { choose(AppRoute::account); });
  column->addWidget(
      padded(accountItem_, QMargins(design::kControlGapPixels, 0, design::kControlGapPixels,
                                    design::kControlGapPixels)));
  connect(&state_, &ShellState::routeChanged, this, &AppSidebar::follow);
}

QWidget* AppSidebar::pageList() {
  auto* list = new QWidget;
  auto* layout = new QVBoxLayout(list);
  layout->setSpacing(kSmallGap);
  layout->setContentsMargins(design::kControlGapPixels, kSmallGap, design::kControlGapPixels,
                             kSmallGap);
  for (AppRoute route : kListedRoutes) {
    auto* item = new design::KelboNavigationItem(
        {}, QString::fromUtf8(symbol(route).data(), symbol(route).size()),
        QString::fromStdString(selectedSymbol(route)), state_.route() == route);
    item->setObjectName(objectNameOf(route));
    item->installEventFilter(this);
    // The route is captured by value, since the loop variable is gone when the click arrives.
    connect(item, &QAbstractButton::clicked, this, [this, route] { choose(route); });
    layout->addWidget(item);
    pages_[route] = item;
  }
  layout->addStretch(1);
  auto* scroll = new QScrollArea;
  scroll->setWidget(list);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  return scroll;
}

// `at` throws for a route without an item. The callers that walk kAllRoutes therefore rely on the
// constructor having made an item for each of its entries.
QAbstractButton* AppSidebar::item(AppRoute route) const {
  if (route == AppRoute::account) return accountItem_;
  return pages_.at(route);
}

std::optional<AppRoute> AppSidebar::focusedRoute() const {
  for (AppRoute route : kAllRoutes) {
    if (item(route)->hasFocus()) return route;
  }
  return std::nullopt;
}

// Focus is moved only if an item already had it, so a route set from elsewhere does not pull focus
// out of the page.
void AppSidebar::follow(AppRoute route) {
  const bool itemHadFocus = focusedRoute().has_value();
  for (auto& [page, item] : pages_) item->setSelected(page == route);
  accountItem_->setSelected(route == AppRoute::account);
  if (itemHadFocus) item(route)->setFocus(Qt::OtherFocusReason);
}

void AppSidebar::choose(AppRoute route) {
  item(route)->setFocus(Qt::MouseFocusReason);
  state_.setRoute(route);
}

void AppSidebar::move(int step) {
  const auto focused = focusedRoute();
  if (!focused) return;
  // The enum value serves as an index, so the enumerators must keep the order of kAllRoutes. From
  // index 0, a step of -1 gives -1, which is clamped back to 0.
  const int index = static_cast<int>(*focused) + step;
  const AppRoute target = kAllRoutes[static_cast<size_t>(
      std::clamp(index, 0, static_cast<int>(kAllRoutes.size()) - 1))];
  item(target)->setFocus(Qt::OtherFocusReason);
  state_.setRoute(target);
}

bool AppSidebar::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    switch (static_cast<QKeyEvent*>(event)->key()) {
      case Qt::Key_Up:
        move(-1);
        return true;
      case Qt::Key_Down:
        move(1);
        return true;
      // Swallowed because QAbstractButton would otherwise move focus on these keys without
      // changing the route.
      case Qt::Key_Left:
      case Qt::Key_Right:
        return true;
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void AppSidebar::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Looked up on show because the constructor may run without a parent.
  design::AppLocalization* strings = design::UiEnvironment(*this).strings();
  if (strings != strings_) {
    // Without this, the former strings object would go on triggering retitle.
    if (strings_) disconnect(strings_, nullptr, this, nullptr);
    strings_ = strings;
    if (strings_) {
      connect(strings_, &design::AppLocalization::languageChanged, this, &AppSidebar::retitle);
    }
  }
  retitle();
}

void AppSidebar::retitle() {
  for (auto& [route, item] : pages_)
    item->setText(strings_ ? strings_->text(titleKey(route)) : QString());
}

}  // namespace main_window
