// The one-line tagline of the sign-in page: the tagline text with its
// "{highlight}" marker replaced by the emphasised highlight, all upper-cased
// in the interface language (full case mapping), the highlight filled with
// the brand gradient (the primary colour under increased contrast). When
// the line does not fit it shrinks down to 0.85 of its size, then elides.
// Accessibility tools read the tagline in its own case, the marker
// replaced by the highlight. It lays itself out again when the interface
// language changes.
//
// A widget; GUI thread only. Texts come from the window's AppLocalization.
#pragma once

#include <QLocale>
#include <QPointer>
#include <QWidget>

#include "design/controls/accessible_control.h"

namespace design {

class AppLocalization;

struct TaglineRuns {
  QString leading;
  QString highlight;
  QString trailing;
  QString accessibleLabel;

  bool operator==(const TaglineRuns&) const = default;
};

// Splits `tagline` at its first two markers: the piece before, the
// highlight and the piece after (pieces after a second marker are left
// out), upper-cased with `locale`.
TaglineRuns taglineRuns(const QString& tagline, const QString& highlight, const QLocale& locale);

class BrandTagline : public QWidget, public AccessibleControl {
  Q_OBJECT

 public:
  static constexpr qreal kLeastScale = 0.85;

  explicit BrandTagline(QWidget* parent = nullptr);

  TaglineRuns runs() const;
  // The scale the line is drawn at for the current width (0.85 to 1).
  qreal fitScale() const;
  // Whether the line is elided at the current width.
  bool isElided() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  QString accessibleText() const override { return runs().accessibleLabel; }
  QAccessible::Role accessibleRole() const override { return QAccessible::StaticText; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  QFont lineFont(qreal scale) const;
  qreal naturalWidth() const;
  void followStrings();

  QPointer<AppLocalization> observed_;
};

}  // namespace design
