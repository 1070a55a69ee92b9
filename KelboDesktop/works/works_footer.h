// The footer under a paged works list. Its state row shows the first of:
// a small progress indicator while the pager loads; its error's text
// (requestFailed for errors without one) with a retry button, which
// starts over when the pager says a retry must and continues otherwise;
// the empty-list text, 70 points above and below, once the list loaded
// empty with no further page; the button that loads the next page while
// there is one; nothing. Below the row, whenever older items were dropped,
// a plain button leads back to the latest works. The footer follows the
// pager's change signals and calls its owner's two callbacks.
//
// A widget; GUI thread only. The pager must outlive it.
#pragma once

#include <QWidget>

#include <functional>

#include "design/copy_key.h"
#include "works/works_pager.h"

class QAbstractButton;
class QLabel;

namespace design {
class BusyIndicator;
class KelboActionButton;
class LimitedText;
}  // namespace design

namespace works {

class WorksFooter : public QWidget {
  Q_OBJECT

 public:
  enum class Row { nothing, loading, error, empty, more };

  static constexpr int kEmptyPadding = 70;

  struct Actions {
    std::function<void()> load;
    std::function<void()> refresh;
  };

  // `isEmpty` tells whether the pager holds no items.
  WorksFooter(WorksPagerBase& pager, std::function<bool()> isEmpty, design::CopyKey empty,
              Actions actions, QWidget* parent = nullptr);

  Row row() const { return row_; }
  // The row's text (error or empty), the retry, more and latest buttons.
  design::LimitedText* message() const { return message_; }
  QAbstractButton* retryButton() const;
  QAbstractButton* moreButton() const;
  QAbstractButton* latestButton() const;

  // The state row's case for a pager.
  static Row rowOf(const WorksPagerBase& pager, bool isEmpty);

 private:
  void refreshState();

  WorksPagerBase& pager_;
  std::function<bool()> isEmpty_;
  design::CopyKey empty_;
  Actions actions_;
  Row row_ = Row::nothing;
  design::BusyIndicator* busy_;
  QWidget* messageBox_;
  design::LimitedText* message_;
  design::KelboActionButton* retry_;
  design::KelboActionButton* more_;
  QAbstractButton* latest_;
};

}  // namespace works
