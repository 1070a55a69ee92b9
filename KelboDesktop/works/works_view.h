// The works page of the main window: the signed-in user's creations and
// posts. Under the page title a segmented picker switches the section
// ("works.section": myCreations, myPosts); the creations section has the
// filter chips and the creation grid, the posts section the post grid. A
// creation card opens the creation's sheet, a frameless window-modal dialog
// centred on the main window that follows it; a post tile opens the post's
// page, which takes the place of the list (sliding in from 12 points to the
// right, and the list back from 12 to the left; at once under reduce
// motion) while the list stays alive, hidden and inert, underneath,
// keeping its scroll position.
//
// The page keeps no data: lists, positions, the open creation or post all
// live in the session. Appearing enters the session's current section;
// a change of section closes what is open and enters the new section;
// disappearing closes what is open and reports that no movie is audible.
// In the posts section a key press shows keyboard focus rings and a click
// hides them. Every movie's audibility goes to `soundActivity`.
//
// A widget; GUI thread only. The session must outlive the page.
#pragma once

#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "works/works_records.h"
#include "works/works_view_context.h"

class QAbstractButton;
class QButtonGroup;
class QDialog;
class QHBoxLayout;

namespace design {
class KelboContentChange;
class KelboPage;
class KeyboardFocusInput;
}  // namespace design

namespace works {

// Adds `column` to `layout` as wide as it may be (up to its maximum
// width), centred.
void centre(QHBoxLayout& layout, QWidget* column);

class CreationDetailView;
class CreationList;
class PostDetailView;
class PostGrid;
class WorksSession;

class WorksView : public QWidget {
  Q_OBJECT

 public:
  static constexpr qreal kSlide = 12;
  static constexpr int kPickerWidth = 340;

  WorksView(WorksSession& model, std::function<void(bool)> soundActivity,
            WorksViewContext context = {}, QWidget* parent = nullptr);
  ~WorksView() override;

  bool showsKeyboardFocus() const { return showsKeyboardFocus_; }
  design::KelboPage* scaffold() const { return scaffold_; }
  QWidget* sectionPicker() const { return picker_; }
  QAbstractButton* sectionButton(WorksSection section) const;
  CreationList* creationList() const { return creations_; }
  PostGrid* postGrid() const { return posts_; }
  PostDetailView* postDetail() const { return detail_; }
  QDialog* creationSheet() const { return sheet_; }
  CreationDetailView* creationDetail() const { return sheetView_; }
  design::KeyboardFocusInput* keyboardFocusInput() const { return focusInput_; }
  design::KelboContentChange* postChange() const { return postChange_; }
  design::KelboContentChange* sectionChange() const { return sectionChange_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void sectionChanged();
  void showSection();
  void previewChanged();
  void followPreview();
  void showPost();
  void showSheet();
  void setShowsKeyboardFocus(bool shows);
  void place();

  WorksSession& model_;
  std::function<void(bool)> soundActivity_;
  WorksViewContext context_;
  bool showsKeyboardFocus_ = true;
  WorksSection section_;
  std::optional<std::string> shownPost_;
  bool updateQueued_ = false;
  QWidget* layers_;
  design::KelboContentChange* postChange_;
  design::KelboPage* scaffold_;
  QWidget* picker_;
  QButtonGroup* sections_;
  design::KelboContentChange* sectionChange_;
  CreationList* creations_;
  PostGrid* posts_;
  design::KeyboardFocusInput* focusInput_ = nullptr;
  PostDetailView* detail_ = nullptr;
  QDialog* sheet_ = nullptr;
  CreationDetailView* sheetView_ = nullptr;
  std::optional<std::string> sheetCreation_;
};

}  // namespace works
