/*
 * Edits a pet's size in a loop: the slider and the reset button hand proposals to callbacks, and
 * when the preferences report a new saved size, the percentage, the reset button and the handle
 * are refreshed from it. The controls therefore keep no size of their own apart from the slider's
 * position. A flag tells the slider's own refresh from a user's move, so a shown size is not
 * proposed again. The panel class wraps the controls in a transient panel and ends an edit on
 * close through the same commit callback. Percentages come from ICU formatters cached by locale.
 */
#include "companions/companion_size_panel.h"

#include <unicode/locid.h>
#include <unicode/numfmt.h>

#include <QAccessibleWidget>
#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSlider>
#include <QWidget>

#include <cmath>
#include <map>

#include "companions/companion_preferences.h"
#include "design/app_localization.h"
#include "design/brand.h"
#include "design/controls/action_button.h"
#include "design/controls/glass_surface.h"
#include "design/controls/outline_shape.h"
#include "design/controls/system_colors.h"
#include "design/controls/wrapped_label.h"
#include "design/layout_tokens.h"
#include "design/typography.h"
#include "design/ui_environment.h"
#include "pet-settings/desktop_pet_size.h"
#include "presentation/transient_panel.h"

namespace companions {
namespace {

using design::CopyKey;
using design::KelboLayout::controlGap;
using design::KelboLayout::elementGap;
using design::KelboLayout::smallGap;

// With a standard size of 300, a page step is a tenth of it: from 300 to 330, shown as 110%.
constexpr int kPageStep = 30;

// Declared ahead because the slider's constructor installs it, while its body needs the interface
// class, which in turn needs the slider.
QAccessibleInterface* sizeSliderFactory(const QString&, QObject* object);

// The slider of the sizes; accessibility tools read its value as the
// percentage it shows.
class SizeSlider : public QSlider {
 public:
  SizeSlider() : QSlider(Qt::Horizontal) {
    // Before anything asks for the slider's interface, which is kept.
    static const bool installed = [] {
      // The static's initializer runs once per process, so further panels do not install the
      // factory again.
      QAccessible::installFactory(&sizeSliderFactory);
      return true;
    }();
    (void)installed;
  }
  // Written by showSaved() together with the visible label, so both give the same text.
  QString percentage;
};

class SizeSliderInterface : public QAccessibleWidget {
 public:
  explicit SizeSliderInterface(SizeSlider* slider)
      : QAccessibleWidget(slider, QAccessible::Slider), slider_(slider) {}

  // Value would otherwise be read as the raw number, such as 480 instead of "160%". Other kinds,
  // such as the name set in refreshTexts(), come from the base class.
  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Value) return slider_->percentage;
    return QAccessibleWidget::text(kind);
  }

 private:
  SizeSlider* slider_;
};

QAccessibleInterface* sizeSliderFactory(const QString&, QObject* object) {
  // Qt asks the factory about other objects too, and null leaves them to the next one. The cast is
  // needed because SizeSlider has no Q_OBJECT, so its class name reads as QSlider's.
  auto* slider = dynamic_cast<SizeSlider*>(object);
  return slider ? new SizeSliderInterface(slider) : nullptr;
}

// ICU formatters are costly to make: one per locale, kept for the process.
const icu::NumberFormat* percentFormat(const QString& identifier) {
  // The map has no lock, so it relies on use from the GUI thread alone. Its entries stay put as
  // others are added, which keeps returned pointers valid.
  static std::map<QString, std::unique_ptr<icu::NumberFormat>> made;
  // An identifier that fails leaves an empty slot behind, so the next call for it tries again.
  std::unique_ptr<icu::NumberFormat>& slot = made[identifier];
  if (!slot) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale = icu::Locale::forLanguageTag(identifier.toStdString(), status);
    if (U_FAILURE(status)) return nullptr;
    slot.reset(icu::NumberFormat::createPercentInstance(locale, status));
    if (U_FAILURE(status)) {
      slot.reset();
      return nullptr;
    }
    // Whole percents: 301 of 300 is 100.33 and reads "100%", 302 is 100.67 and reads "101%".
    slot->setMaximumFractionDigits(0);
  }
  return slot.get();
}

// The label is made without a parent; adding it to a layout of the controls gives it one, which
// then deletes it.
template <typename Label = QLabel>
Label* label(const QFont& font, bool secondary) {
  auto* made = new Label;
  made->setFont(font);
  if (secondary) {
    QPalette palette = made->palette();
    palette.setColor(QPalette::WindowText, design::secondaryColor(palette));
    made->setPalette(palette);
  }
  return made;
}

// The controls: size and percentage, the slider, the hint and the reset
// button, on the surface of a card.
class SizeControls : public QWidget {
 public:
  // The order matters: refreshTexts() and showSaved() use the widgets build() makes. The signals
  // are connected last, with this widget as context, so the connections end with it.
  SizeControls(CompanionPreferences& preferences, design::AppLocalization& strings,
               std::function<void(double)> preview, std::function<void()> commit)
      : preferences_(preferences),
        strings_(strings),
        preview_(std::move(preview)),
        commit_(std::move(commit)) {
    design::UiEnvironment::install(*this, {.strings = &strings, .windowActive = true});
    setAttribute(Qt::WA_TranslucentBackground);
    build();
    refreshTexts();
    showSaved();
    connect(&preferences, &CompanionPreferences::savedChanged, this, [this] { showSaved(); });
    connect(&strings, &design::AppLocalization::languageChanged, this, [this] {
      refreshTexts();
      // The percentage depends on the locale as well, so it is formatted anew although the size is
      // the same.
      showSaved();
    });
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    design::paintGlassSurface(painter, QRectF(rect()), design::GlassLook::of(*this, false),
                              palette());
  }

 private:
  void build() {
    auto* column = new QVBoxLayout(this);
    const int inset = static_cast<int>(elementGap);
    column->setContentsMargins(inset, inset, inset, inset);
    column->setSpacing(static_cast<int>(controlGap));

    auto* heading = new QHBoxLayout;
    title_ = label(design::KelboTypography::sectionTitle(), false);
    percentage_ = label(design::KelboTypography::label(), true);
    heading->addWidget(title_);
    heading->addStretch();
    heading->addWidget(percentage_);
    column->addLayout(heading);

    slider_ = new SizeSlider;
    slider_->setObjectName(QStringLiteral("companion.resize.slider"));
    // Set before valueChanged is connected: a new slider stands at 0, and moving it into the range
    // would otherwise count as a proposal.
    slider_->setRange(static_cast<int>(pet_settings::DesktopPetSize::minimum),
                      static_cast<int>(pet_settings::DesktopPetSize::maximum));
    slider_->setPageStep(kPageStep);
    QPalette tint = slider_->palette();
    tint.setColor(QPalette::Highlight, design::Brand::controlInk(tint));
    slider_->setPalette(tint);
    // With Qt's default tracking, valueChanged fires for drag positions as well as for key, wheel
    // and page steps; proposed() tells them apart.
    connect(slider_, &QSlider::valueChanged, this, [this](int value) { proposed(value); });
    connect(slider_, &QSlider::sliderReleased, this, [this] {
      commit_();
      // During the drag showSaved() left the handle alone. Now that the slider is up, this moves
      // it to the saved size, which may have been changed from elsewhere.
      showSaved();
    });
    column->addWidget(slider_);

    auto* footer = new QHBoxLayout;
    hint_ = label<design::WrappedLabel>(design::KelboTypography::caption(), true);
    reset_ = new design::KelboActionButton(QString(), design::KelboActionEmphasis::secondary,
                                           design::ControlSize::small);
    reset_->setObjectName(QStringLiteral("companion.resize.reset"));
    connect(reset_, &QAbstractButton::clicked, this, [this] {
      // Goes straight to the callbacks without touching the slider, which follows once the saved
      // size changes. Moving the slider instead would propose the size a second time.
      preview_(pet_settings::DesktopPetSize::standard);
      commit_();
    });
    footer->addWidget(hint_, 1);
    footer->addSpacing(static_cast<int>(smallGap));
    footer->addWidget(reset_);
    column->addLayout(footer);
  }

  // A size the user moved the slider to: a drag commits on release, any
  // other step at once.
  void proposed(int value) {
    // Without this, showing a size saved elsewhere, say 450, would preview and commit it as if the
    // user had chosen it.
    if (showing_) return;
    preview_(value);
    if (!slider_->isSliderDown()) commit_();
  }

  void refreshTexts() {
    const QString size = strings_.text(CopyKey::size);
    title_->setText(size);
    slider_->setAccessibleName(size);
    hint_->setText(strings_.text(CopyKey::resizeHint));
    reset_->setText(strings_.text(CopyKey::resetSize));
  }

  // Shows the saved size; a slider being dragged stays under the pointer.
  void showSaved() {
    // The label, the accessible text and the reset button are refreshed even in mid-drag; the
    // early return below spares just the handle.
    const double size = preferences_.saved().size;
    const QString percentage = CompanionSizePanel::percentText(size, strings_.locale());
    percentage_->setText(percentage);
    slider_->percentage = percentage;
    // Compares the exact size, not the rounded one: 300.4 reads "100%" and puts the slider at 300,
    // yet can still be reset.
    reset_->setEnabled(size != pet_settings::DesktopPetSize::standard);
    if (slider_->isSliderDown()) return;
    // setValue() emits valueChanged before it returns, so the flag needs to be up for this one
    // call.
    showing_ = true;
    slider_->setValue(static_cast<int>(std::lround(size)));
    showing_ = false;
  }

  CompanionPreferences& preferences_;
  design::AppLocalization& strings_;
  const std::function<void(double)> preview_;
  const std::function<void()> commit_;
  QLabel* title_ = nullptr;
  QLabel* percentage_ = nullptr;
  SizeSlider* slider_ = nullptr;
  QLabel* hint_ = nullptr;
  design::KelboActionButton* reset_ = nullptr;
  // Set while the slider is moved to the saved size, which is no proposal.
  bool showing_ = false;
};

}  // namespace

// Both the controls and the close handler need `commit`, so the controls get a copy here and the
// body moves the original into onClose.
CompanionSizePanel::CompanionSizePanel(CompanionPreferences& preferences,
                                       design::AppLocalization& strings,
                                       std::function<void(double)> preview,
                                       std::function<void()> commit)
    : presenter_(std::make_unique<presentation::TransientPanel>(
          std::make_unique<SizeControls>(preferences, strings, std::move(preview), commit),
          kSize)) {
  QWidget& window = *presenter_->content().window();
  // Read once: no language change is connected to the window, so the title keeps the language the
  // panel was made in.
  const QString title = strings.text(CopyKey::adjustSize);
  window.setWindowTitle(title);
  window.setAccessibleName(title);
  window.setAttribute(Qt::WA_TranslucentBackground);
  // The card fills the window.
  design::keepShapedToOutline(window, design::glassSurfaceOutline);
  presenter_->onClose = std::move(commit);
}

// Defined here, where TransientPanel is a complete type; the header only declares it, and
// unique_ptr needs the full type to delete it.
CompanionSizePanel::~CompanionSizePanel() = default;

void CompanionSizePanel::show(const presentation::Rect& near, QScreen* screen, QWindow* pet) {
  presenter_->show(near, screen, pet);
}

void CompanionSizePanel::close() { presenter_->close(); }

QString CompanionSizePanel::percentText(double size, const design::InterfaceLocale& locale) {
  // The percent formatter multiplies by 100 itself, so it gets the plain ratio: 480 / 300 = 1.6
  // becomes "160%" in English.
  const double share = size / pet_settings::DesktopPetSize::standard;
  const icu::NumberFormat* format = percentFormat(locale.identifier);
  // Without a formatter the number is rounded the plain way and the sign put after it, whatever
  // the locale: 340 gives "113%".
  if (format == nullptr) return QString::number(std::round(share * 100)) + QLatin1Char('%');
  icu::UnicodeString text;
  format->format(share, text);
  // ICU and Qt both hold UTF-16, so the buffer can be read as QChars. The length is passed because
  // the buffer need not end in a null, and QString copies it before `text` goes away.
  return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

}  // namespace companions
