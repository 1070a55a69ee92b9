/*
 * Builds the widgets for every state once and afterwards only shows or hides them. Each pager
 * signal leads to refreshState(), which asks rowOf() for the one state to show and sets
 * visibility, text and padding from it. The buttons start no load themselves: they call the
 * owner's callbacks, and the result comes back through the pager's signals.
 */
#include "works/works_footer.h"

#include <QPushButton>
#include <QVBoxLayout>

#include "design/controls/action_button.h"
#include "design/controls/busy_indicator.h"
#include "design/controls/limited_text.h"
#include "design/typography.h"
#include "design/ui_environment.h"
#include "works/works_session.h"

namespace works {

using design::CopyKey;
using design::LimitedText;

// The order of the tests is the precedence. A cursor outranks emptiness, so an empty list with a
// further page gives more, and a pager that has neither loaded nor failed gives nothing.
WorksFooter::Row WorksFooter::rowOf(const WorksPagerBase& pager, bool isEmpty) {
  if (pager.loading()) return Row::loading;
  if (pager.error()) return Row::error;
  if (pager.loaded() && isEmpty && !pager.cursor()) return Row::empty;
  if (pager.cursor()) return Row::more;
  return Row::nothing;
}

WorksFooter::WorksFooter(WorksPagerBase& pager, std::function<bool()> isEmpty,
                         design::CopyKey empty, Actions actions, QWidget* parent)
    : QWidget(parent),
      pager_(pager),
      isEmpty_(std::move(isEmpty)),
      empty_(empty),
      actions_(std::move(actions)) {
  // The order of the addWidget() calls is the order on screen; hidden widgets take no room in the
  // layout.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 24, 0, 24);
  layout->setSpacing(12);
  busy_ = new design::BusyIndicator(design::ControlSize::small, this);
  layout->addWidget(busy_, 0, Qt::AlignHCenter);

  messageBox_ = new QWidget(this);
  message_ = new LimitedText(design::KelboTypography::body(), 0, LimitedText::Tone::secondary,
                             messageBox_);
  messageBox_->setLayout(design::centredRow(message_));
  layout->addWidget(messageBox_);

  retry_ = new design::KelboActionButton(copyText(*this, CopyKey::retry),
                                         design::KelboActionEmphasis::secondary,
                                         design::ControlSize::large, this);
  connect(retry_, &QAbstractButton::clicked, this, [this] {
    // Read at the click, not when connecting, because each load start or failure can change the
    // answer.
    const auto& act = pager_.retryRefresh() ? actions_.refresh : actions_.load;
    if (act) act();
  });
  layout->addWidget(retry_, 0, Qt::AlignHCenter);

  more_ = new design::KelboActionButton(copyText(*this, CopyKey::worksMore),
                                        design::KelboActionEmphasis::secondary,
                                        design::ControlSize::large, this);
  connect(more_, &QAbstractButton::clicked, this, [this] {
    if (actions_.load) actions_.load();
  });
  layout->addWidget(more_, 0, Qt::AlignHCenter);

  auto* latest = new QPushButton(copyText(*this, CopyKey::worksLatest), this);
  latest->setFlat(true);
  latest->setFont(design::KelboTypography::label());
  latest->setCursor(Qt::PointingHandCursor);
  latest_ = latest;
  connect(latest_, &QAbstractButton::clicked, this, [this] {
    if (actions_.refresh) actions_.refresh();
  });
  layout->addWidget(latest_, 0, Qt::AlignHCenter);

  // The six signals have the same signature, so one loop can connect them all. A single load emits
  // several; while loading is still true rowOf() keeps answering loading, so the row changes only
  // when loading ends.
  for (auto signal : {&WorksPagerBase::itemsChanged, &WorksPagerBase::loadingChanged,
                      &WorksPagerBase::loadedChanged, &WorksPagerBase::errorChanged,
                      &WorksPagerBase::cursorChanged, &WorksPagerBase::trimmedChanged}) {
    connect(&pager_, signal, this, &WorksFooter::refreshState);
  }
  // The pager may already be loading or loaded, and no signal would report that.
  refreshState();
}

QAbstractButton* WorksFooter::retryButton() const { return retry_; }
QAbstractButton* WorksFooter::moreButton() const { return more_; }
QAbstractButton* WorksFooter::latestButton() const { return latest_; }

void WorksFooter::refreshState() {
  row_ = rowOf(pager_, isEmpty_());
  busy_->setVisible(row_ == Row::loading);
  retry_->setVisible(row_ == Row::error);
  more_->setVisible(row_ == Row::more);
  messageBox_->setVisible(row_ == Row::error || row_ == Row::empty);
  // The box is shared by the error and empty texts, so the padding has to go back to 0 for an
  // error.
  const int padding = row_ == Row::empty ? kEmptyPadding : 0;
  messageBox_->layout()->setContentsMargins(0, padding, 0, padding);
  if (row_ == Row::error) {
    // Row::error comes only from a pager with an error set, so the dereference holds. An error
    // without its own text falls back to requestFailed.
    const auto key = APIErrorPresentation::key(*pager_.error());
    message_->setText(copyText(*this, key.value_or(CopyKey::requestFailed)));
  } else if (row_ == Row::empty) {
    message_->setText(copyText(*this, empty_));
  }
  latest_->setVisible(pager_.trimmed());
  updateGeometry();
}

}  // namespace works
