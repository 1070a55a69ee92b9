// How the controls present themselves to accessibility tools: each control
// is one element with a name, a role and a selected state, whose children
// are not announced (icons, hidden width texts). A widget that inherits
// AccessibleControl gets such an interface from the factory installed by
// installControlAccessibility(), which each control calls when made.
//
// GUI thread only.
#pragma once

#include <QAccessible>
#include <QString>

namespace design {

class AccessibleControl {
 public:
  virtual ~AccessibleControl() = default;

  virtual QString accessibleText() const = 0;
  virtual QAccessible::Role accessibleRole() const = 0;
  virtual bool accessibleSelected() const { return false; }
  // Hidden elements (a veil, a zero-size input) are left out entirely.
  virtual bool accessibleHidden() const { return false; }
};

// Installs the factory once per process.
void installControlAccessibility();

}  // namespace design
