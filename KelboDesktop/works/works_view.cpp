/*
 * Builds the works page and keeps its widgets in step with the session. A click on a segment only
 * writes to the session; the session's signals then come back here and decide which list shows,
 * whether a post page replaces it and whether a creation sheet is open. section_, shownPost_ and
 * sheetCreation_ record what the widgets show, and each handler compares its record with the
 * session before it changes anything. A section change is applied at once, a preview change on a
 * later turn of the event loop.
 */
#include "works/works_view.h"

#include <QButtonGroup>
#include <QDialog>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QPainter>
#include <QShowEvent>
#include <QVBoxLayout>

#include "design/controls/content_change.h"
#include "design/controls/keyboard_focus_input.h"
#include "design/controls/limited_text.h"
#include "design/controls/page_scaffold.h"
#include "design/controls/segmented_control.h"
#include "design/controls/system_colors.h"
#include "design/layout_tokens.h"
#include "design/typography.h"
#include "design/ui_environment.h"
#include "works/creation_detail_view.h"
#include "works/creation_list.h"
#include "works/post_detail_view.h"
#include "works/post_grid.h"
#include "works/works_session.h"

namespace works {

using design::CopyKey;
namespace Layout = design::KelboLayout;

namespace {

// A stack of layers, each filling it: the page's scaffold and post, or the
// two sections' lists.
class FillingStack : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    // Widgets further down are placed by their own layouts. This runs on a resize only, so a layer
    // added afterwards needs its first geometry from whoever adds it, as in showPost().
    for (auto* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      child->setGeometry(rect());
    }
  }
};

// The creation's sheet: a frameless window-modal dialog over the main
// window, centred on it and following it when it moves or resizes, so that
// the window manager adds no second title and no second close button to
// the sheet's own. A hairline draws its edge over the page.
class CreationSheet : public QDialog {
 public:
  explicit CreationSheet(QWidget& owner)
      : QDialog(&owner, Qt::Dialog | Qt::FramelessWindowHint), owner_(owner) {
    setWindowModality(Qt::WindowModal);
    // The dialog is a window of its own and gets no event when its owner moves, so it has to
    // listen to the owner's events.
    owner_.installEventFilter(this);
  }

  void centre() {
    // Uses the dialog's present size, so the size must be set first. An owner at (100, 100) of 900
    // by 700 has its centre at (549, 449); a sheet of 488 by 600 then goes to (305, 149).
    const QPoint centre = owner_.geometry().center();
    move(centre - QPoint(width() / 2, height() / 2));
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &owner_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
      centre();
    }
    // The event is passed on, since consuming it here would keep the main window from handling its
    // own move or resize.
    return QDialog::eventFilter(watched, event);
  }

  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(design::tertiaryColor(palette()));
    // An outline drawn with a one pixel pen reaches one pixel past its rectangle on the right and
    // at the bottom, so the rectangle is made smaller to keep those edges inside the dialog.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
  }

 private:
  QWidget& owner_;
};

}  // namespace

// The stretch of 1000 against 1 on either side gives the column nearly all the width until it
// reaches its maximum; what is left over is then shared evenly by the two sides.
void centre(QHBoxLayout& layout, QWidget* column) {
  layout.addStretch(1);
  layout.addWidget(column, 1000);
  layout.addStretch(1);
}

// The session may already have a section, a post or a creation open, so the starting state is read
// from it. Signals are connected after the widgets exist, because the handlers use them without
// null checks. sheetCreation_ starts empty, which makes showSheet() open a sheet for a creation
// that is already previewed.
WorksView::WorksView(WorksSession& model, std::function<void(bool)> soundActivity,
                     WorksViewContext context, QWidget* parent)
    : QWidget(parent),
      model_(model),
      soundActivity_(std::move(soundActivity)),
      context_(std::move(context)),
      section_(model.section()),
      shownPost_(model.postID()) {
  // Containers are in place before their content is made, so that every
  // widget finds the window's texts when it is made.
  layers_ = new FillingStack(this);
  postChange_ = new design::KelboContentChange(layers_, kSlide, this);
  postChange_->setValue(QString());

  auto* column = new QWidget(layers_);
  auto* columnLayout = new QVBoxLayout(column);
  const int inset = static_cast<int>(Layout::pageInset);
  columnLayout->setContentsMargins(inset, 0, inset, 0);
  columnLayout->setSpacing(static_cast<int>(Layout::sectionGap));
  column->setMaximumWidth(static_cast<int>(Layout::contentWidth));

  auto* picker = new design::KelboSegmentedControl(column);
  picker_ = picker;
  picker_->setObjectName(QStringLiteral("works.section"));
  picker_->setMaximumWidth(kPickerWidth);
  picker_->setAccessibleName(copyText(*this, CopyKey::works));
  sections_ = picker->group();
  for (WorksSection section : kWorksSections) {
    // The section's integer value is the button's id in the group, which sectionButton() uses to
    // find it again.
    QAbstractButton* button =
        picker->addSegment(copyText(*this, section == WorksSection::creations ? CopyKey::myCreations
                                                                              : CopyKey::myPosts),
                           static_cast<int>(section));
    button->setObjectName(QStringLiteral("works.section.") +
                          QString::fromUtf8(rawValue(section).data(),
                                            static_cast<qsizetype>(rawValue(section).size())));
    // clicked comes from a click and not from setChecked(), so showSection() can check a button
    // without writing to the session again.
    connect(button, &QAbstractButton::clicked, this,
            [this, section] { model_.setSection(section); });
  }
  auto* pickerRow = new QHBoxLayout;
  centre(*pickerRow, picker_);
  columnLayout->addLayout(pickerRow);

  // Both lists live as long as the page; showSection() only switches which one is visible.
  auto* area = new FillingStack(column);
  creations_ = new CreationList(model_, context_, area);
  posts_ = new PostGrid(model_, showsKeyboardFocus_, context_, area);
  sectionChange_ = new design::KelboContentChange(area, 0, column);
  columnLayout->addWidget(sectionChange_, 1);

  auto* holder = new QWidget(layers_);
  auto* holderLayout = new QHBoxLayout(holder);
  holderLayout->setContentsMargins(0, 0, 0, 0);
  centre(*holderLayout, column);
  scaffold_ = new design::KelboPage(copyText(*this, CopyKey::works), QString(), holder,
                                    design::KelboPageLayout::content, layers_);

  connect(&model_, &WorksSession::sectionChanged, this, &WorksView::sectionChanged);
  connect(&model_, &WorksSession::previewChanged, this, &WorksView::previewChanged);
  // Only a post page that is already open has to be told; one made later gets the current setting
  // from showPost().
  connect(&design::Accessibility::shared(), &design::Accessibility::changed, this, [this] {
    if (detail_) detail_->setReduceMotion(design::UiEnvironment(*this).reduceMotion());
  });
  showSection();
  showPost();
  showSheet();
}

// The sheet's parent is the main window, so it would outlive the page while its callbacks still
// point here. Deleting null when no sheet is open does nothing.
WorksView::~WorksView() { delete sheet_; }

QAbstractButton* WorksView::sectionButton(WorksSection section) const {
  return sections_->button(static_cast<int>(section));
}

void WorksView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A spontaneous show comes from the window system, such as when a minimised window is restored.
  // The page was not left then, so the section is not entered again.
  if (!event->spontaneous()) model_.enter();
}

void WorksView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Minimising the window likewise keeps the open post or creation; only hiding by the program
  // closes it.
  if (event->spontaneous()) return;
  model_.closePreview();
  if (soundActivity_) soundActivity_(false);
}

void WorksView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
  // The sheet is a separate window that no layout of the page reaches, so its view is told the new
  // size directly.
  if (sheetView_) sheetView_->setAvailableSize(size());
}

void WorksView::place() { postChange_->setGeometry(rect()); }

void WorksView::sectionChanged() {
  // section_ is updated before the session is called, so a repeated signal for the same section
  // raised during those calls ends at this check. The lists switch within this call, while an open
  // sheet or post page goes when followPreview() runs.
  if (model_.section() == section_) return;
  section_ = model_.section();
  model_.closePreview();
  model_.enter();
  showSection();
}

void WorksView::showSection() {
  const bool posts = section_ == WorksSection::posts;
  sectionButton(section_)->setChecked(true);
  creations_->setVisible(!posts);
  posts_->setVisible(posts);
  sectionChange_->setValue(static_cast<int>(section_));
  if (posts && !focusInput_) {
    focusInput_ = new design::KeyboardFocusInput(this);
    focusInput_->setBinding({[this] { return showsKeyboardFocus_; },
                             [this](bool shows) { setShowsKeyboardFocus(shows); }});
    // A new child lies on top of its siblings; lowering it puts it beneath the page's content.
    focusInput_->lower();
  } else if (!posts && focusInput_) {
    // The choice itself is kept in showsKeyboardFocus_, so it survives until the posts section
    // makes a new input object.
    delete focusInput_;
    focusInput_ = nullptr;
  }
}

void WorksView::setShowsKeyboardFocus(bool shows) {
  showsKeyboardFocus_ = shows;
  posts_->setShowsKeyboardFocus(shows);
  if (detail_) detail_->setShowsKeyboardFocus(shows);
}

// The session may pass through several previews in one step (reopening
// a post closes it first): the page follows where it ends, on the next turn.
void WorksView::previewChanged() {
  // If post p1 is closed and reopened in one step, the first signal queues a call and the second
  // returns here. followPreview() then finds p1 in both places and leaves the page standing.
  if (updateQueued_) return;
  updateQueued_ = true;
  QMetaObject::invokeMethod(this, &WorksView::followPreview, Qt::QueuedConnection);
}

void WorksView::followPreview() {
  // Cleared first, so that a preview change raised during the update queues another turn instead
  // of being lost.
  updateQueued_ = false;
  if (model_.postID() != shownPost_) {
    shownPost_ = model_.postID();
    showPost();
    // The distance is set before the value, whose change starts the movement: 12 when a post comes
    // in, -12 when the list returns.
    postChange_->setDistance(shownPost_ ? kSlide : -kSlide);
    postChange_->setValue(QString::fromStdString(shownPost_.value_or(std::string())));
  }
  showSheet();
}

void WorksView::showPost() {
  if (detail_) {
    // deleteLater() waits for the event loop, so the old page is hidden at once and the pointer
    // cleared, which makes the other handlers skip it.
    detail_->hide();
    detail_->deleteLater();
    detail_ = nullptr;
  }
  const bool open = shownPost_.has_value();
  // The list stays, inert and out of sight, so that it keeps its place.
  scaffold_->setEnabled(!open);
  scaffold_->setVisible(!open);
  if (!open) return;
  detail_ = new PostDetailView(model_, *shownPost_, design::UiEnvironment(*this).reduceMotion(),
                               showsKeyboardFocus_, soundActivity_, context_, layers_);
  // The stack places its layers only when it is resized, and a child added to a visible parent
  // stays hidden until it is shown.
  detail_->setGeometry(layers_->rect());
  detail_->show();
}

void WorksView::showSheet() {
  const WorkCreation* creation = model_.preview() ? model_.preview()->creation() : nullptr;
  const std::optional<std::string> wanted =
      creation ? std::optional(creation->identity()) : std::nullopt;
  // Compared by identity, so a signal that leaves the same creation open does not rebuild its
  // sheet. A post yields no creation here, and therefore closes the sheet.
  if (wanted == sheetCreation_) return;
  sheetCreation_ = wanted;
  if (sheet_) {
    // Both pointers are cleared before the dialog is hidden, so code that runs during the hiding
    // finds no sheet.
    QDialog* old = std::exchange(sheet_, nullptr);
    sheetView_ = nullptr;
    old->hide();
    old->deleteLater();
  }
  if (!creation) return;
  // The owner is whatever window() returns now, so the page must already be inside its window when
  // a sheet opens, even from the constructor.
  auto* sheet = new CreationSheet(*window());
  sheet_ = sheet;
  sheet_->setObjectName(QStringLiteral("works.creation.sheet"));
  sheet_->setWindowTitle(creationTitle(*this, *creation));
  design::UiEnvironment environment(*this);
  // The sheet is its own window, so the texts are installed on it too, before the detail view that
  // needs them is made. The other values keep their defaults.
  design::UiEnvironment::Values values;
  values.strings = environment.strings();
  design::UiEnvironment::install(*sheet_, values);
  auto* layout = new QVBoxLayout(sheet_);
  // One pixel on each side stays free, or the view would cover the hairline that paintEvent()
  // draws.
  layout->setContentsMargins(1, 1, 1, 1);
  sheetView_ = new CreationDetailView(
      *creation, QSizeF(size()), [this] { model_.closePreview(); }, soundActivity_, context_,
      sheet_);
  layout->addWidget(sheetView_);
  // Dismissed by the platform (window close): close the preview only while
  // it is still this sheet's creation.
  connect(sheet_, &QDialog::finished, this, [this] {
    // If a post was opened before the dismissal arrived, the preview has no creation and is left
    // alone.
    const auto& preview = model_.preview();
    if (preview && preview->creation()) model_.closePreview();
  });
  // Its own size, which adjustSize() would cap at two thirds of the screen.
  sheet_->resize(sheet_->sizeHint());
  // Must follow the resize, since centring is worked out from the final size.
  sheet->centre();
  sheet_->show();
  sheetView_->setFocus(Qt::OtherFocusReason);
}

}  // namespace works
