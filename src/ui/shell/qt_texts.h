#pragma once

namespace kestrin::ui {

// Qt's own texts in Vietnamese: its folder chooser, the standard buttons of
// message boxes ("OK", "Cancel", "Yes", …), the edit menu of text fields.
// Qt ships no Vietnamese translation of them, so the program carries its
// own. Call once, after the application object exists; true when loaded.
bool install_qt_texts();

}  // namespace kestrin::ui
