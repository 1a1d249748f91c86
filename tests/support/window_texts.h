// Whole texts: a window shows none of its one-line texts cut.
#pragma once

#include <string>
#include <vector>

class QWidget;

namespace corvalent::test {

// The texts that the window shows cut: every label of one line, push button,
// check box and radio button visible in the window whose width is below its
// size hint (the width its text needs), every label that wraps its text and
// is lower than the lines of its text at its width need, and every menu shown
// over the window that is narrower than its items need. Each entry names the window, the
// widget, the text and both widths. Shows the window first when it is hidden,
// so that its layouts have run.
std::vector<std::string> TestiTagliati(QWidget* finestra);

// TestiTagliati of the window as it opens, then with each item of each of its
// radio groups picked in turn as a user picks it (the window's own handlers
// run, so captions that depend on the choice are checked too).
std::vector<std::string> TestiTagliatiInOgniModo(QWidget* finestra);

}  // namespace corvalent::test
