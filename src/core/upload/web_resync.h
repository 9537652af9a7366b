#pragma once

#include <QString>

namespace kestrin {

class BackendClient;
class DriveClient;

struct WebResyncResult {
  int originals = 0;
  int finals = 0;
};

// "Đồng bộ lại web": publishes the album again from what its two Drive
// folders hold, as an upload publishes it: every photo of each folder (all
// pages), in the natural order of their names, as download links, then the
// album's file rows, so that the client's likes still map to file names.
// An empty folder id gives an empty list and no request. Blocking: run it on
// a thread of its own. Failures reach the caller as exceptions.
WebResyncResult resync_album_web(DriveClient &drive, BackendClient &backend, const QString &public_id,
                                 const QString &original_folder_id, const QString &final_folder_id);

}  // namespace kestrin
