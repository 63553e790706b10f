#pragma once
// A dialog of the window worked by a test script instead of a user: the
// window hands it to its Ui's run_dialog, and the test's Ui runs it here,
// shown without a modal loop so the script can work its real widgets.

#include <QDialog>
#include <functional>

namespace qvx::test {

// Shows `d`, lets `script` work it and returns its result; a dialog the
// script left open is cancelled.
inline int run_scripted(QDialog& d, const std::function<void(QDialog&)>& script) {
  d.show();
  script(d);
  if (d.isVisible()) d.reject();
  return d.result();
}

// A script for a dialog of type D: `drive` works it and `opened` is set;
// a dialog of another type is left to be cancelled.
template <class D>
std::function<void(QDialog&)> script_for(std::function<void(D&)> drive, bool& opened) {
  return [drive = std::move(drive), &opened](QDialog& d) {
    if (auto* typed = dynamic_cast<D*>(&d)) {
      opened = true;
      drive(*typed);
    }
  };
}

}  // namespace qvx::test
