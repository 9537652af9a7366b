#pragma once

class QWidget;

namespace kestrin {
class DBManager;
}

namespace kestrin::ui {

// Turns a folder of photos into a new album: the folder chooser, the name
// prompt, then the catalog rows. Returns true when an album was created (the
// caller reloads the grid); false when the user stopped or the folder could
// not be used, after telling the user why where that is not obvious.
bool add_logic(QWidget *parent, DBManager &db);

}  // namespace kestrin::ui
