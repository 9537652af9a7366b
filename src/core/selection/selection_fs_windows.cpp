// The selection engine's file calls on Windows, written from the documented
// Win32 interface: every folder is held open without FILE_SHARE_DELETE while
// names inside it are used, so it cannot be renamed or swapped for a link
// meanwhile; every file is checked on the handle that was opened; links
// (symbolic links and junctions) are opened as themselves and refused.
#include "core/selection/selection_fs.h"

#if defined(_WIN32)

#include <windows.h>

#include <iterator>
#include <memory>
#include <string>
#include <utility>

namespace kestrin::selection {

namespace {

FsError error_of(DWORD code) {
  FsErrorKind kind = FsErrorKind::Other;
  switch (code) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      kind = FsErrorKind::NoSpace;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      kind = FsErrorKind::Denied;
      break;
    case ERROR_WRITE_PROTECT:
      kind = FsErrorKind::ReadOnly;
      break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      kind = FsErrorKind::Missing;
      break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      kind = FsErrorKind::Exists;
      break;
    case ERROR_CANT_RESOLVE_FILENAME:  // a loop of links
      kind = FsErrorKind::Link;
      break;
    default:
      break;
  }
  wchar_t *text = nullptr;
  const DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  QString message = length > 0 && text != nullptr
                        ? QString::fromWCharArray(text, static_cast<qsizetype>(length)).trimmed()
                        : QStringLiteral("Windows error %1").arg(code);
  if (text != nullptr) ::LocalFree(text);
  return {kind, message};
}

FsError last_error() {
  return error_of(::GetLastError());
}

void set(FsError *out, FsError error) {
  if (out != nullptr) *out = std::move(error);
}

class Handle final {
 public:
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  Handle(Handle &&other) noexcept : h_(std::exchange(other.h_, INVALID_HANDLE_VALUE)) {}
  Handle &operator=(Handle &&other) noexcept {
    if (this != &other) {
      reset();
      h_ = std::exchange(other.h_, INVALID_HANDLE_VALUE);
    }
    return *this;
  }
  ~Handle() { reset(); }
  Handle(const Handle &) = delete;
  Handle &operator=(const Handle &) = delete;
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE release() { return std::exchange(h_, INVALID_HANDLE_VALUE); }
  void reset() {
    if (valid()) ::CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE h_;
};

HANDLE handle_of(std::intptr_t h) {
  return reinterpret_cast<HANDLE>(h);
}

// A symbolic link or a junction: a reparse point whose tag names another
// place. Other reparse points (cloud-synced placeholders, deduplicated
// files) are the files themselves.
bool is_link(DWORD attributes, DWORD reparse_tag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(reparse_tag);
}

bool tag_of(HANDLE h, FILE_ATTRIBUTE_TAG_INFO &tag) {
  return ::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) != 0;
}

std::int64_t ns_since_1970(const FILETIME &time) {
  ULARGE_INTEGER v;
  v.LowPart = time.dwLowDateTime;
  v.HighPart = time.dwHighDateTime;
  // FILETIME counts 100 ns steps from 1601-01-01.
  constexpr std::int64_t FROM_1601_TO_1970 = 116444736000000000LL;
  return (static_cast<std::int64_t>(v.QuadPart) - FROM_1601_TO_1970) * 100;
}

FileStamp stamp_of(const BY_HANDLE_FILE_INFORMATION &info) {
  const auto size = (static_cast<std::int64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return {size, ns_since_1970(info.ftLastWriteTime)};
}

bool same_file(const BY_HANDLE_FILE_INFORMATION &a, const BY_HANDLE_FILE_INFORMATION &b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens a regular file for reading, refusing links, folders and devices on
// what was opened.
Handle open_source(const NativePath &path, BY_HANDLE_FILE_INFORMATION &info, FsError &error) {
  Handle src(::CreateFileW(path.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!src.valid()) {
    error = last_error();
    return Handle();
  }
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!tag_of(src.get(), tag) || !::GetFileInformationByHandle(src.get(), &info)) {
    error = last_error();
    return Handle();
  }
  if (is_link(tag.FileAttributes, tag.ReparseTag)) {
    error = {FsErrorKind::Link, QStringLiteral("is a link")};
    return Handle();
  }
  if ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || ::GetFileType(src.get()) != FILE_TYPE_DISK) {
    error = {FsErrorKind::NotRegular, QStringLiteral("not a regular file")};
    return Handle();
  }
  if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // A placeholder's bytes come through its file-system filter: open it
    // again the ordinary way, and keep that only when it is the same file.
    Handle again(::CreateFileW(path.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                               nullptr));
    BY_HANDLE_FILE_INFORMATION second{};
    if (!again.valid() || !::GetFileInformationByHandle(again.get(), &second)) {
      error = last_error();
      return Handle();
    }
    if (!same_file(info, second)) {
      error = {FsErrorKind::Link, QStringLiteral("changed while opened")};
      return Handle();
    }
    info = second;
    src = std::move(again);
  }
  return src;
}

bool copy_bytes(HANDLE source, HANDLE target) {
  constexpr DWORD SIZE = 256 * 1024;
  const auto buffer = std::make_unique<char[]>(SIZE);
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(source, buffer.get(), SIZE, &got, nullptr)) return false;
    if (got == 0) return true;
    for (DWORD done = 0; done < got;) {
      DWORD put = 0;
      if (!::WriteFile(target, buffer.get() + done, got - done, &put, nullptr)) return false;
      done += put;
    }
  }
}

// Lists a folder through one class of directory records; ERROR_SUCCESS at
// the end of the listing, or the error that stopped it.
template <typename Record>
DWORD list_records(HANDLE folder, FILE_INFO_BY_HANDLE_CLASS restart, FILE_INFO_BY_HANDLE_CLASS next,
                   std::vector<FolderEntry> &entries) {
  std::vector<LONGLONG> buffer(64 * 1024 / sizeof(LONGLONG));  // aligned for the records
  const auto bytes = static_cast<DWORD>(buffer.size() * sizeof(LONGLONG));
  FILE_INFO_BY_HANDLE_CLASS kind = restart;
  for (;;) {
    if (!::GetFileInformationByHandleEx(folder, kind, buffer.data(), bytes)) {
      const DWORD code = ::GetLastError();
      return code == ERROR_NO_MORE_FILES ? ERROR_SUCCESS : code;
    }
    kind = next;
    const auto *at = reinterpret_cast<const unsigned char *>(buffer.data());
    for (;;) {
      const auto *info = reinterpret_cast<const Record *>(at);
      const std::wstring name(info->FileName, info->FileNameLength / sizeof(WCHAR));
      if (name != L"." && name != L"..") {
        // For a reparse point the records give its tag in EaSize.
        EntryKind entry = EntryKind::File;
        if (is_link(info->FileAttributes, info->EaSize) || (info->FileAttributes & FILE_ATTRIBUTE_DEVICE) != 0) {
          entry = EntryKind::Other;
        } else if ((info->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
          entry = EntryKind::Folder;
        }
        entries.push_back({NativePath(name), entry});
      }
      if (info->NextEntryOffset == 0) break;
      at += info->NextEntryOffset;
    }
  }
}

}  // namespace

QString display_path(const NativePath &path) {
  return QString::fromStdWString(path.native());
}

bool name_round_trips(const NativePath &) {
  return true;
}  // UTF-16 both ways

OpenFolder::OpenFolder(OpenFolder &&other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, -1)) {}

OpenFolder &OpenFolder::operator=(OpenFolder &&other) noexcept {
  if (this != &other) {
    close();
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

OpenFolder::~OpenFolder() {
  close();
}

void OpenFolder::close() {
  if (handle_ != -1) ::CloseHandle(handle_of(handle_));
  handle_ = -1;
}

std::optional<OpenFolder> OpenFolder::open(const NativePath &path, bool follow_link, FsError *error) {
  // No FILE_SHARE_DELETE: while held, the folder cannot be renamed, removed
  // or replaced by a link.
  Handle h(::CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | (follow_link ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr));
  if (!h.valid()) {
    set(error, last_error());
    return std::nullopt;
  }
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!tag_of(h.get(), tag)) {
    set(error, last_error());
    return std::nullopt;
  }
  if (!follow_link && is_link(tag.FileAttributes, tag.ReparseTag)) {
    set(error, {FsErrorKind::Link, QStringLiteral("is a link")});
    return std::nullopt;
  }
  if ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    set(error, error_of(ERROR_DIRECTORY));
    return std::nullopt;
  }
  return OpenFolder(path, reinterpret_cast<std::intptr_t>(h.release()));
}

std::optional<OpenFolder> OpenFolder::sub_folder(const NativePath &name, bool create, FsError *error) const {
  const NativePath full = path_ / name;
  if (create && !::CreateDirectoryW(full.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
    set(error, last_error());
    return std::nullopt;
  }
  return open(full, false, error);
}

bool OpenFolder::list(std::vector<FolderEntry> &entries, FsError *error) const {
  // Read from the held handle itself, so the listing is of this very folder.
  // The plain records first; a file system that does not give them may
  // still give the records with file ids.
  std::vector<FolderEntry> found;
  DWORD code =
      list_records<FILE_FULL_DIR_INFO>(handle_of(handle_), FileFullDirectoryRestartInfo, FileFullDirectoryInfo, found);
  if (code == ERROR_INVALID_PARAMETER || code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_LEVEL) {
    found.clear();
    code = list_records<FILE_ID_BOTH_DIR_INFO>(handle_of(handle_), FileIdBothDirectoryRestartInfo,
                                               FileIdBothDirectoryInfo, found);
  }
  if (code != ERROR_SUCCESS) {
    set(error, error_of(code));
    return false;
  }
  entries.insert(entries.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  return true;
}

std::optional<FileStamp> OpenFolder::file_stamp(const NativePath &name) const {
  const NativePath full = path_ / name;
  Handle h(::CreateFileW(full.c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  FILE_ATTRIBUTE_TAG_INFO tag{};
  BY_HANDLE_FILE_INFORMATION info{};
  if (!h.valid() || !tag_of(h.get(), tag) || !::GetFileInformationByHandle(h.get(), &info)) return std::nullopt;
  if (is_link(tag.FileAttributes, tag.ReparseTag) || (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return std::nullopt;
  }
  return stamp_of(info);
}

bool OpenFolder::has_entry(const NativePath &name) const {
  if (::GetFileAttributesW((path_ / name).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  const DWORD code = ::GetLastError();
  return code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND;
}

CopyOutcome OpenFolder::copy_in(const NativePath &source, const NativePath &name, const CopyFault &fault) const {
  CopyOutcome out;
  const auto fail = [&](FsError error) {
    out.result = CopyOutcome::Result::Failed;
    out.error = std::move(error);
    return out;
  };
  const NativePath target = path_ / name;
  if (::GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES) {
    out.result = CopyOutcome::Result::Existed;
    return out;
  }
  if (::GetLastError() != ERROR_FILE_NOT_FOUND) return fail(last_error());

  BY_HANDLE_FILE_INFORMATION info{};
  FsError error;
  const Handle src = open_source(source, info, error);
  if (!src.valid()) return fail(error);

  // CREATE_NEW: never overwrite, also when an entry (a link included)
  // appeared since the check.
  Handle dst(::CreateFileW(target.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!dst.valid()) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) {
      out.result = CopyOutcome::Result::Existed;
      return out;
    }
    return fail(error_of(code));
  }
  std::optional<FsError> failed;
  if (fault) failed = fault(source, name);
  if (!failed) {
    bool ok = copy_bytes(src.get(), dst.get()) &&
              ::SetFileTime(dst.get(), nullptr, &info.ftLastAccessTime, &info.ftLastWriteTime) != 0;
    // The read-only attribute is what Windows has of permission bits.
    if (ok && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
      FILE_BASIC_INFO basic{};  // zero times: left as they are
      basic.FileAttributes = FILE_ATTRIBUTE_READONLY;
      ok = ::SetFileInformationByHandle(dst.get(), FileBasicInfo, &basic, sizeof basic) != 0;
    }
    if (!ok) failed = last_error();
  }
  if (failed) {
    // No half-written copy stays behind: deleted through its own handle.
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    ::SetFileInformationByHandle(dst.get(), FileDispositionInfo, &disposition, sizeof disposition);
    return fail(*failed);
  }
  if (!::CloseHandle(dst.release())) return fail(last_error());
  const std::optional<FileStamp> made = file_stamp(name);
  if (!made) return fail(last_error());
  out.result = CopyOutcome::Result::Copied;
  out.copy = *made;
  out.source = stamp_of(info);
  return out;
}

bool OpenFolder::move_entry(const NativePath &name, const OpenFolder &to, const NativePath &new_name,
                            FsError *error) const {
  // Without MOVEFILE_REPLACE_EXISTING an entry at the target fails the move.
  if (!::MoveFileExW((path_ / name).c_str(), (to.path_ / new_name).c_str(), 0)) {
    set(error, last_error());
    return false;
  }
  return true;
}

}  // namespace kestrin::selection

#endif
