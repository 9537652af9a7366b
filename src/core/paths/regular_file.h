#pragma once

#include <QString>
#include <QtGlobal>

namespace kestrin {

// A file descriptor of a regular file opened for reading, closed with the
// object. A photo folder may hold anything under a photo's name: a FIFO
// (whose open blocks until a writer comes, possibly never), a socket, a
// device or a folder. Opening through here never blocks and refuses all of
// them, so every reader of photos (covers, thumbnails, EXIF dates, uploads)
// treats such an entry as unreadable.
class RegularFile final {
 public:
  // Opens `path` read-only without blocking, then keeps it only when the
  // opened object is a regular file. On failure the result is not open and
  // `error`, when given, receives the reason (the path included).
  static RegularFile open(const QString &path, QString *error = nullptr);

  RegularFile() = default;
  RegularFile(RegularFile &&other) noexcept : fd_(other.release()) {}
  RegularFile &operator=(RegularFile &&other) noexcept;
  ~RegularFile();
  RegularFile(const RegularFile &) = delete;
  RegularFile &operator=(const RegularFile &) = delete;

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Hands the descriptor over (e.g. to QFile::open with AutoCloseHandle).
  int release();

 private:
  explicit RegularFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace kestrin
