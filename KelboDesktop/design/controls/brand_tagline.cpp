/*
 * Draws one centred line of text whose middle part is filled with a gradient. The texts are
 * fetched from the localization object again at each measurement and paint, so no text is cached;
 * runs() feeds the width, the scale and the painting alike. Width at full size gives the size
 * hint, and width against the widget's actual width gives the scale. followStrings() keeps one
 * connection to the current localization object, so that a language change asks for a new layout
 * and a repaint.
 */
#include "design/controls/brand_tagline.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "design/app_localization.h"
#include "design/brand.h"
#include "design/controls/system_colors.h"
#include "design/typography.h"
#include "design/ui_environment.h"

namespace design {
namespace {

const QString kMarker = QStringLiteral("{highlight}");
const QString kEllipsis = QStringLiteral("\u2026");

}  // namespace

// Upper-casing can change the length, as in "straße" to "STRASSE", so offsets into the line must
// be taken from these runs and not from the source text. Without a marker split() yields one
// piece, and value(1) then gives an empty trailing run instead of failing.
TaglineRuns taglineRuns(const QString& tagline, const QString& highlight, const QLocale& locale) {
  const QStringList pieces = tagline.split(kMarker);
  TaglineRuns runs;
  runs.leading = locale.toUpper(pieces.value(0));
  runs.highlight = locale.toUpper(highlight);
  runs.trailing = locale.toUpper(pieces.value(1));
  // replace() edits in place, hence the copy. It fills every marker, while the runs above use just
  // the first two pieces.
  runs.accessibleLabel = QString(tagline).replace(kMarker, highlight);
  return runs;
}

BrandTagline::BrandTagline(QWidget* parent) : QWidget(parent) {
  installControlAccessibility();
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  followStrings();
}

TaglineRuns BrandTagline::runs() const {
  const UiEnvironment environment(*this);
  AppLocalization* strings = environment.strings();
  // Empty runs measure 0 wide, so fitScale() returns 1 and paintEvent() draws no text.
  if (!strings) return {};
  return taglineRuns(strings->text(CopyKey::loginTagline),
                     strings->text(CopyKey::loginTaglineHighlight), strings->locale().formatting);
}

QFont BrandTagline::lineFont(qreal scale) const {
  QFont font = KelboTypography::brandTagline();
  // Pixel sizes are whole numbers above 0, so the scaled size is rounded and kept at 1 or more: 20
  // at scale 0.88 is 17.6 and becomes 18. The drawn line may therefore be slightly wider or
  // narrower than the exact scale suggests.
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(font.pixelSize() * scale))));
  return tracked(font, KelboTypography::brandTaglineTracking * scale);
}

qreal BrandTagline::naturalWidth() const {
  const TaglineRuns line = runs();
  return QFontMetricsF(lineFont(1))
      .horizontalAdvance(line.leading + line.highlight + line.trailing);
}

qreal BrandTagline::fitScale() const {
  const qreal natural = naturalWidth();
  if (natural <= width() || natural <= 0) return 1;
  // A natural width of 200 in a widget 180 wide gives 0.9; at 100 wide the ratio 0.5 is raised to
  // 0.85 and the text has to be cut.
  return std::max(kLeastScale, width() / natural);
}

bool BrandTagline::isElided() const {
  const TaglineRuns line = runs();
  // Measures with the font as rounded by lineFont(), not with natural width times scale. An excess
  // of up to 0.5 still counts as fitting.
  return QFontMetricsF(lineFont(fitScale()))
             .horizontalAdvance(line.leading + line.highlight + line.trailing) > width() + 0.5;
}

// Measured at scale 1 and not at fitScale(), so the hint does not depend on the width the layout
// has just given.
QSize BrandTagline::sizeHint() const {
  return {static_cast<int>(std::ceil(naturalWidth())),
          static_cast<int>(std::ceil(QFontMetricsF(lineFont(1)).height()))};
}

// A minimum width of 0 lets a layout squeeze the line, which is what brings shrinking and eliding
// into play.
QSize BrandTagline::minimumSizeHint() const { return {0, sizeHint().height()}; }

void BrandTagline::paintEvent(QPaintEvent*) {
  const TaglineRuns line = runs();
  const QFont font = lineFont(fitScale());
  const QFontMetricsF metrics(font);
  const bool contrast = UiEnvironment(*this).increasedContrast();

  // The runs in order, cut short with an ellipsis when the line is still
  // too long at the least scale.
  const QString whole = line.leading + line.highlight + line.trailing;
  QString shown = metrics.elidedText(whole, Qt::ElideRight, width());
  const bool elided = shown != whole;
  // Takes off the ellipsis that elidedText() appended, so that shown is a plain prefix of whole
  // and the highlight offsets stay valid in it. The ellipsis is drawn separately at the end.
  if (elided) shown.chop(1);
  const qsizetype highlightStart = line.leading.size();
  const qsizetype highlightEnd = highlightStart + line.highlight.size();

  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setFont(font);
  const qreal total = metrics.horizontalAdvance(shown + (elided ? kEllipsis : QString()));
  // Centres the line, but a line wider than the widget starts at the left edge.
  qreal x = std::max<qreal>((width() - total) / 2, 0);
  const qreal baseline = (height() - metrics.height()) / 2 + metrics.ascent();
  const QColor ink = primaryColor(palette());
  // Draws at x and then moves x on by the text's width, so the calls must come in reading order.
  const auto draw = [&](const QString& text, bool highlighted) {
    if (text.isEmpty()) return;
    if (highlighted && !contrast) {
      QPainterPath path;
      path.addText(QPointF(x, baseline), font, text);
      QLinearGradient gradient = Brand::primaryGradient();
      const QRectF box(x, baseline - metrics.ascent(), metrics.horizontalAdvance(text),
                       metrics.height());
      // Logical coordinates let the gradient span this run's own box, from top right to bottom
      // left, wherever x has got to.
      gradient.setCoordinateMode(QGradient::LogicalMode);
      gradient.setStart(box.topRight());
      gradient.setFinalStop(box.bottomLeft());
      painter.fillPath(path, gradient);
    } else {
      painter.setPen(ink);
      painter.drawText(QPointF(x, baseline), text);
    }
    x += metrics.horizontalAdvance(text);
  };
  draw(shown.left(highlightStart), false);
  draw(shown.mid(highlightStart, highlightEnd - highlightStart), true);
  draw(shown.mid(highlightEnd), false);
  if (elided) {
    const qsizetype cut = shown.size();
    // The ellipsis takes the style of the first character cut. With a leading run of 11 and a
    // highlight of 5, a cut at 11 to 15 gives a highlighted ellipsis, and a cut at 16 a plain one.
    draw(kEllipsis, cut >= highlightStart && cut < highlightEnd);
  }
}

bool BrandTagline::event(QEvent* event) {
  // A new parent or window can bring another localization object, so the lookup is repeated at
  // these two moments.
  if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) followStrings();
  return QWidget::event(event);
}

void BrandTagline::followStrings() {
  AppLocalization* strings = UiEnvironment(*this).strings();
  // Without this check each Show would add one more connection to the same object.
  if (strings == observed_) return;
  if (observed_) disconnect(observed_, nullptr, this, nullptr);
  observed_ = strings;
  if (!strings) return;
  connect(strings, &AppLocalization::languageChanged, this, [this] {
    // The new text has another width, so the layout must ask for the size hint again; update()
    // alone would repaint in the old geometry.
    updateGeometry();
    update();
  });
}

}  // namespace design
