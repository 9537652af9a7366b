#include "core/upload/uploader_thread.h"

#include "core/cloud/access_token_source.h"
#include "core/cloud/backend_client.h"
#include "core/cloud/google_auth.h"
#include "core/config/deployment_settings.h"
#include "core/paths/native_path.h"
#include "core/photos/file_stamp.h"
#include "core/photos/folder_listing.h"
#include "core/photos/sendable_photos.h"
#include "core/upload/album_folder_chain.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>
#include <vector>

namespace kestrin {

namespace {

const QString KIND_ORIGINAL = QStringLiteral("original");
const QString KIND_FINAL = QStringLiteral("final");

// A photo's name read from disk meets Drive's by its key: on macOS a name a
// disk gives back decomposed is the composed one an earlier upload sent.
QHash<QString, DriveListedFile> by_name_key(const QHash<QString, DriveListedFile> &files) {
  QHash<QString, DriveListedFile> keyed;
  keyed.reserve(files.size());
  for (auto it = files.constBegin(); it != files.constEnd(); ++it) keyed.insert(file_name_key(it.key()), it.value());
  return keyed;
}

// One natural-order run: a non-digit run (text) or a digit run (number,
// kept as its digits without leading zeros so any length compares).
struct NaturalRun {
  bool number = false;
  QString text;
};

std::vector<NaturalRun> natural_runs(const QString &name) {
  std::vector<NaturalRun> runs;
  runs.push_back({false, {}});  // names start with a text run, maybe empty
  for (const QChar c : name) {
    const bool digit = c.isDigit();
    if (digit != runs.back().number) runs.push_back({digit, {}});
    if (digit) {
      runs.back().text += QChar(u'0' + c.digitValue());
    } else {
      runs.back().text += c;
    }
  }
  for (NaturalRun &run : runs) {
    if (run.number) {
      qsizetype zeros = 0;
      while (zeros < run.text.size() - 1 && run.text[zeros] == u'0') ++zeros;
      run.text.remove(0, zeros);
    } else {
      run.text = run.text.toLower();
    }
  }
  return runs;
}

int compare_runs(const NaturalRun &a, const NaturalRun &b) {
  if (a.number && a.text.size() != b.text.size()) return a.text.size() < b.text.size() ? -1 : 1;
  // QString's compare is by UTF-16 unit; by code point the surrogates of
  // characters beyond the BMP would sort wrongly against U+E000..U+FFFF.
  const auto ua = a.text.toUcs4();
  const auto ub = b.text.toUcs4();
  if (std::lexicographical_compare(ua.begin(), ua.end(), ub.begin(), ub.end())) return -1;
  if (std::lexicographical_compare(ub.begin(), ub.end(), ua.begin(), ua.end())) return 1;
  return 0;
}

// The photos of a folder: those that can be sent, in natural order, and
// those that cannot (empty, unreadable, a link out of the album), which are
// neither sent nor published. None for an empty or missing path.
PhotoFolderScan folder_photos(const QString &folder) {
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) return {};
  PhotoFolderScan scan = scan_photo_folder(folder);
  sort_natural(scan.sendable);
  return scan;
}

const QString DRIVE_FULL_REASON = QStringLiteral("storageQuotaExceeded");

struct UploadTask {
  QString file_name;
  QString local_folder;
  QString drive_folder_id;
  // The folder's files on Drive by name, as its listing gave them.
  const QHash<QString, DriveListedFile> *existing = nullptr;
  QString kind;
  // The pre-generated Drive id the file takes, the same in every pass: a
  // file whose create was made but whose answer was lost is never made twice.
  QString file_id;
};

struct TaskResult {
  // Replaced: a photo on Drive by name whose local file changed since, its
  // content replaced in place.
  enum class Status { Uploaded, Replaced, Skipped, Cancelled, Failed };
  Status status = Status::Failed;
  const UploadTask *task = nullptr;
  QString link;
  // The local file as it was read before it was sent (or found the same on
  // Drive), when it had not changed once that was done.
  std::optional<SentPhoto> sent;
  QString error;
  // Of a failure that was an HTTP answer.
  long http_status = 0;
  QString reason;
  std::optional<std::chrono::seconds> retry_after;
  // No answer came: the connection could not be made or broke.
  bool no_answer = false;
  // The sign-in has ended (or is gone): no other file can go up either.
  bool signed_out = false;
};

struct PhotoItem {
  QString name;
  QString link;
};

struct PassResult {
  bool cancelled = false;
  std::vector<PhotoItem> originals;
  std::vector<PhotoItem> finals;
  std::vector<AlbumFileRow> rows;
  std::vector<const UploadTask *> failed;
  std::vector<const UploadTask *> rate_limited;
  // The longest Retry-After among the rate limits.
  std::optional<std::chrono::seconds> retry_after;
  // The text of a failure that ended the sign-in, if one did.
  QString signed_out;
  // Of the failures: how many got no answer, and whether Drive said it is full.
  int no_answer = 0;
  QString no_answer_error;  // the first of them
  bool drive_full = false;
  int done = 0;
  int uploaded = 0;
  int replaced = 0;
  int skipped = 0;
};

// Results of a pass's pool, handed to the job's thread as they complete.
class CompletionQueue final {
 public:
  void push(TaskResult result) {
    {
      const std::lock_guard lock(mutex_);
      results_.push_back(std::move(result));
    }
    ready_.notify_one();
  }
  TaskResult pop() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return !results_.empty(); });
    TaskResult result = std::move(results_.front());
    results_.pop_front();
    return result;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<TaskResult> results_;
};

QString error_text(const std::exception &error) {
  return QString::fromStdString(error.what());
}

// A local photo against its Drive copy of the same name.
enum class Sameness {
  Same,         // same size, same time to the second
  SameContent,  // same size and bytes, another time: sent before Drive kept the photo's time
  Changed,      // to be replaced
  Unknown,      // nothing to compare: a folder, or a file Drive gives no size for
};

Sameness compare_with_drive(const FileStamp &local, const DriveListedFile &drive, const QString &path) {
  if (drive.folder() || !drive.size) return Sameness::Unknown;
  if (*drive.size != local.size) return Sameness::Changed;
  if (drive.modified_ms && whole_seconds(*drive.modified_ms) == local.modified_s()) return Sameness::Same;
  // Same size, another time: the bytes decide. Read only once per photo
  // sent before its time went with it; after that the time matches.
  if (!drive.md5.isEmpty() && local_md5(path) == drive.md5) return Sameness::SameContent;
  return Sameness::Changed;
}

}  // namespace

bool natural_less(const QString &a, const QString &b) {
  const auto ra = natural_runs(a);
  const auto rb = natural_runs(b);
  const std::size_t common = std::min(ra.size(), rb.size());
  for (std::size_t i = 0; i < common; ++i) {
    const int c = compare_runs(ra[i], rb[i]);
    if (c != 0) return c < 0;
  }
  return ra.size() < rb.size();
}

void sort_natural(QStringList &names) {
  // Keys once per name, not once per comparison.
  std::vector<std::pair<std::vector<NaturalRun>, QString>> keyed;
  keyed.reserve(static_cast<std::size_t>(names.size()));
  for (const QString &name : names) keyed.emplace_back(natural_runs(name), name);
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) {
    const std::size_t common = std::min(a.first.size(), b.first.size());
    for (std::size_t i = 0; i < common; ++i) {
      const int c = compare_runs(a.first[i], b.first[i]);
      if (c != 0) return c < 0;
    }
    return a.first.size() < b.first.size();
  });
  for (qsizetype i = 0; i < names.size(); ++i) names[i] = keyed[static_cast<std::size_t>(i)].second;
}

bool is_rate_limit_error(long status, const QString &reason) {
  return is_drive_rate_limit(status, reason.toStdString());
}

QString format_seconds(double seconds) {
  const long long whole = std::isfinite(seconds) && seconds > 0 ? static_cast<long long>(seconds) : 0;
  const long long m = whole / 60;
  const long long s = whole % 60;
  return m > 0 ? QStringLiteral("%1m %2s").arg(m).arg(s) : QStringLiteral("%1s").arg(s);
}

UploadServices UploadServices::from_settings() {
  UploadServices services;
  // One token source for every Drive client these services build: a job and
  // its pool refresh the token once for all, and never open a browser.
  std::shared_ptr<AccessTokenSource> tokens = stored_google_token();
  services.make_drive = [tokens] {
    DriveConfig config = DriveConfig::from_settings(DeploymentSettings::load());
    config.tokens = tokens;
    return get_drive_service(config);
  };
  // The backend client holds the account by reference; the factory keeps it.
  auto account = std::make_shared<SignedInGoogleAccount>(SignIn::StoredOnly);
  services.make_backend = [account] {
    return std::make_unique<BackendClient>(BackendClient::from_settings(DeploymentSettings::load(), *account));
  };
  return services;
}

UploaderThread::UploaderThread(UploadJobInput input, UploadServices services, QObject *parent)
    : QThread(parent), input_(std::move(input)), services_(std::move(services)) {}

UploaderThread::~UploaderThread() {
  // The owner normally waits for the run before destroying the job; this is
  // the last guard against destroying a running thread.
  if (isRunning()) {
    cancel();
    wait();
  }
}

void UploaderThread::cancel() {
  cancel_.store(true);
}

void UploaderThread::abort() {
  cancel_.store(true);
  abort_.store(true);
}

UploadFailure UploaderThread::failure() const {
  const std::lock_guard lock(failure_mutex_);
  return failure_;
}

std::optional<std::vector<UnsendablePhoto>> UploaderThread::unsendable() const {
  const std::lock_guard lock(failure_mutex_);
  return unsendable_;
}

std::optional<std::vector<SentPhoto>> UploaderThread::sent() const {
  const std::lock_guard lock(failure_mutex_);
  return sent_;
}

namespace {

// The run itself; returns the end message instead of emitting it so that
// `finished` goes out exactly once, from run().
class UploadRun final {
 public:
  UploadRun(UploaderThread &job, const UploadJobInput &input, const UploadServices &services,
            const std::atomic_bool &cancel, const std::atomic_bool &abort)
      : job_(job),
        input_(input),
        services_(services),
        cancel_(cancel),
        abort_(abort),
        clock_(services.clock != nullptr ? *services.clock : system_clock()) {}

  std::pair<bool, QString> execute();
  // What the end rests on, for the card (see UploadFailure).
  const UploadFailure &failure() const { return failure_; }
  // The photos that could not be sent; none before the folders were read.
  const std::optional<std::vector<UnsendablePhoto>> &unsendable() const { return unsendable_; }
  const std::optional<std::vector<SentPhoto>> &sent() const { return sent_; }

 private:
  // The end of a run with `count` files that failed for no rate limit: named
  // by what a photographer can act on.
  std::pair<bool, QString> files_failed(int count);
  // The album or final folder that is no longer there; empty when both are.
  QString missing_folder() const;
  PassResult run_pass(const std::vector<const UploadTask *> &tasks, int workers, int base);
  TaskResult upload_one_file(const UploadTask &task, std::unique_ptr<DriveClient> &client) const;
  std::unique_ptr<DriveClient> make_drive() const;
  // The wait before the pass after `level` (0: before the second pass).
  std::chrono::milliseconds pass_wait(std::size_t level, const PassResult &pass) const;
  void progress(int percent, const QString &status, const QString &detail) {
    Q_EMIT job_.progress_update(percent, status, detail);
  }
  int percent_of(int n) const { return static_cast<int>(static_cast<double>(n) / total_ * 100.0); }
  double elapsed_seconds() const { return std::chrono::duration<double>(clock_.now() - start_).count(); }

  UploaderThread &job_;
  const UploadJobInput &input_;
  const UploadServices &services_;
  const std::atomic_bool &cancel_;
  const std::atomic_bool &abort_;
  Clock &clock_;
  int total_ = 0;
  Clock::TimePoint start_;
  bool final_photos_ = false;
  int no_answer_failed_ = 0;
  QString no_answer_error_;
  int replaced_ = 0;
  bool drive_full_ = false;
  UploadFailure failure_;
  std::optional<std::vector<UnsendablePhoto>> unsendable_;
  std::optional<std::vector<SentPhoto>> sent_;
};

QString folder_gone_text(const QString &folder) {
  return QStringLiteral("Thư mục album không còn: %1").arg(QDir::toNativeSeparators(folder));
}

QString UploadRun::missing_folder() const {
  if (!input_.folder_path.isEmpty() && !QFileInfo(input_.folder_path).isDir()) return input_.folder_path;
  if (final_photos_ && !QFileInfo(input_.final_folder_path).isDir()) return input_.final_folder_path;
  return {};
}

std::pair<bool, QString> UploadRun::files_failed(int count) {
  // A folder renamed or unplugged in the middle fails every photo left.
  if (const QString gone = missing_folder(); !gone.isEmpty()) return {false, folder_gone_text(gone)};
  if (drive_full_) {
    failure_ = {403, DRIVE_FULL_REASON, false};
    return {false,
            QStringLiteral("Google Drive đã hết dung lượng (storageQuotaExceeded). Có %1 file upload lỗi.").arg(count)};
  }
  if (no_answer_failed_ == count) {
    failure_.no_answer = true;
    // With the first error: it names the host that did not answer.
    return {
        false,
        QStringLiteral("Mất kết nối mạng. Có %1 file upload lỗi. (%2)").arg(QString::number(count), no_answer_error_)};
  }
  return {false, QStringLiteral("Có %1 file upload lỗi.").arg(count)};
}

std::unique_ptr<DriveClient> UploadRun::make_drive() const {
  std::unique_ptr<DriveClient> client = services_.make_drive();
  if (!client) throw std::runtime_error("no Drive client");
  client->set_cancel_flag(&cancel_);
  client->set_abort_flag(&abort_);
  return client;
}

std::chrono::milliseconds UploadRun::pass_wait(std::size_t level, const PassResult &pass) const {
  thread_local std::mt19937 rng{std::random_device{}()};
  const std::chrono::milliseconds base = PASS_WAITS[std::min(level, std::size(PASS_WAITS) - 1)];
  std::chrono::milliseconds wait =
      base + std::chrono::milliseconds(std::uniform_int_distribution<long long>(0, base.count() / 4)(rng));
  if (pass.retry_after) wait = std::max<std::chrono::milliseconds>(wait, std::min(*pass.retry_after, MAX_RETRY_AFTER));
  return wait;
}

TaskResult UploadRun::upload_one_file(const UploadTask &task, std::unique_ptr<DriveClient> &client) const {
  TaskResult result;
  result.task = &task;
  if (cancel_.load()) {
    result.status = TaskResult::Status::Cancelled;
    return result;
  }
  const QString path = QDir(task.local_folder).filePath(task.file_name);
  // Read once, before anything is sent: what goes to Drive as the photo's
  // time, and what the run records as sent.
  const std::optional<FileStamp> before = file_stamp(path);
  auto sent_as = [&](const FileStamp &stamp) {
    return SentPhoto{task.local_folder, task.file_name, stamp.size, stamp.modified_s()};
  };
  const auto found = task.existing->constFind(file_name_key(task.file_name));
  const DriveListedFile *on_drive = found != task.existing->constEnd() ? &found.value() : nullptr;
  const Sameness same = on_drive == nullptr
                            ? Sameness::Unknown
                            : (before ? compare_with_drive(*before, *on_drive, path) : Sameness::Unknown);
  if (on_drive != nullptr) {
    if (same != Sameness::Changed && same != Sameness::SameContent) {
      // The same photo, or nothing to compare it with (a folder of that name,
      // a file that cannot be read here): left as it is, as before.
      result.status = TaskResult::Status::Skipped;
      result.link = on_drive->link;
      if (same == Sameness::Same) result.sent = sent_as(*before);
      return result;
    }
  }
  try {
    if (!client) client = make_drive();
    if (cancel_.load()) {
      result.status = TaskResult::Status::Cancelled;
      return result;
    }
    const FileStamp *stamp = before ? &*before : nullptr;
    if (on_drive == nullptr) {
      result.link = upload_file(*client, path, task.drive_folder_id, task.file_id, stamp);
      result.status = TaskResult::Status::Uploaded;
    } else if (same == Sameness::SameContent) {
      // Sent before Drive was given the photo's time: the same bytes with
      // the time of that upload. Only the time is set, so later runs compare
      // by time alone.
      set_modified_time(*client, on_drive->id, before->modified_ms);
      result.link = on_drive->link;
      result.status = TaskResult::Status::Skipped;
    } else {
      result.link = replace_file_content(*client, on_drive->id, path, stamp);
      result.status = TaskResult::Status::Replaced;
    }
    // A photo rewritten while it was sent may have reached Drive torn or old:
    // not recorded, so the next look takes it for changed.
    if (before && file_stamp(path) == before) result.sent = sent_as(*before);
  } catch (const DriveCancelled &) {
    result.status = TaskResult::Status::Cancelled;
  } catch (const HttpError &error) {
    if (error.kind() == HttpError::Kind::Aborted) {
      result.status = TaskResult::Status::Cancelled;
      return result;
    }
    result.status = TaskResult::Status::Failed;
    result.error = error_text(error);
    result.no_answer = error.kind() == HttpError::Kind::Transport;
    if (error.kind() == HttpError::Kind::Status) {
      result.http_status = error.status();
      result.reason = QString::fromStdString(error.reason());
      result.retry_after = error.retry_after();
    }
  } catch (const SignInRequiredError &error) {
    result.status = TaskResult::Status::Failed;
    result.error = error_text(error);
    result.signed_out = true;
  } catch (const std::exception &error) {
    result.status = TaskResult::Status::Failed;
    result.error = error_text(error);
  } catch (...) {
    result.status = TaskResult::Status::Failed;
    result.error = QStringLiteral("unknown error");
  }
  return result;
}

PassResult UploadRun::run_pass(const std::vector<const UploadTask *> &tasks, int workers, int base) {
  PassResult pass;
  CompletionQueue queue;
  std::atomic_size_t next{0};
  std::vector<std::thread> pool;
  const int threads = std::max(1, std::min<int>(workers, static_cast<int>(tasks.size())));
  pool.reserve(static_cast<std::size_t>(threads));
  for (int i = 0; i < threads; ++i) {
    try {
      pool.emplace_back([this, &tasks, &next, &queue] {
        std::unique_ptr<DriveClient> client;  // this thread's own, built at its first upload
        for (std::size_t index = next++; index < tasks.size(); index = next++) {
          queue.push(upload_one_file(*tasks[index], client));
        }
      });
    } catch (const std::system_error &) {
      // The threads already started take every task between them.
      if (pool.empty()) throw;
      break;
    }
  }

  for (std::size_t taken = 0; taken < tasks.size(); ++taken) {
    const TaskResult result = queue.pop();
    if (cancel_.load()) {
      pass.cancelled = true;
      break;
    }
    const UploadTask &task = *result.task;
    if (result.status == TaskResult::Status::Failed) {
      if (result.signed_out && pass.signed_out.isEmpty()) pass.signed_out = result.error;
      pass.failed.push_back(&task);
      if (result.no_answer && pass.no_answer++ == 0) pass.no_answer_error = result.error;
      if (result.reason == DRIVE_FULL_REASON) pass.drive_full = true;
      if (is_rate_limit_error(result.http_status, result.reason)) {
        pass.rate_limited.push_back(&task);
        if (result.retry_after && (!pass.retry_after || *result.retry_after > *pass.retry_after)) {
          pass.retry_after = result.retry_after;
        }
      }
      continue;
    }
    if (result.status == TaskResult::Status::Cancelled) {
      pass.cancelled = true;
      break;
    }
    const bool final = task.kind == KIND_FINAL;
    (final ? pass.finals : pass.originals).push_back({task.file_name, result.link});
    pass.rows.push_back({input_.public_id, task.file_name, result.link, task.kind});
    if (result.sent) sent_->push_back(*result.sent);
    switch (result.status) {
      case TaskResult::Status::Uploaded:
        pass.uploaded += 1;
        break;
      case TaskResult::Status::Replaced:
        pass.replaced += 1;
        break;
      default:
        pass.skipped += 1;
        break;
    }
    pass.done += 1;
    const int n = base + pass.done;
    const int percent = percent_of(n);
    const QString eta = format_seconds(elapsed_seconds() / std::max(n, 1) * (total_ - n));
    progress(
        percent, QStringLiteral("%1/%2 ảnh • %3%").arg(n).arg(total_).arg(percent),
        // One arg() call: a "%4" in a file name must stay as it is.
        QStringLiteral("Đang chạy %1 luồng • vừa xong %2: %3 • upload mới %4 • cập nhật %5 • bỏ qua %6 • còn khoảng %7")
            .arg(QString::number(workers), final ? QStringLiteral("Ảnh Final") : QStringLiteral("Ảnh Gốc"),
                 task.file_name, QString::number(pass.uploaded), QString::number(pass.replaced),
                 QString::number(pass.skipped), eta));
  }
  // Waiting tasks see the flag and end at once; uploads under way finish.
  for (std::thread &thread : pool) thread.join();
  return pass;
}

std::pair<bool, QString> UploadRun::execute() {
  if (!input_.folder_path.isEmpty() && !QFileInfo(input_.folder_path).isDir()) {
    return {false, folder_gone_text(input_.folder_path)};
  }
  const PhotoFolderScan original_scan = folder_photos(input_.folder_path);
  const PhotoFolderScan final_scan = folder_photos(input_.final_folder_path);
  const QStringList &originals = original_scan.sendable;
  const QStringList &finals = final_scan.sendable;
  unsendable_ = original_scan.unsendable;
  unsendable_->insert(unsendable_->end(), final_scan.unsendable.begin(), final_scan.unsendable.end());
  sent_.emplace();
  const QString not_sent = describe_unsendable(*unsendable_);
  final_photos_ = !finals.isEmpty();
  total_ = static_cast<int>(originals.size() + finals.size());
  if (total_ == 0) {
    if (not_sent.isEmpty()) return {false, QStringLiteral("Không có file ảnh để upload.")};
    return {false, QStringLiteral("Không có file ảnh để upload. Không gửi được: %1.").arg(not_sent)};
  }

  start_ = clock_.now();
  progress(0, QStringLiteral("Đang chuẩn bị..."), QStringLiteral("Đang tạo cấu trúc thư mục trên Google Drive"));

  const std::unique_ptr<DriveClient> drive = make_drive();
  // No pass follows the folder chain and the listings: a rate limit there is
  // waited out here.
  drive->set_retry_rate_limits(true);

  const QDate today = QDate::currentDate();
  const QString root_id = get_or_create_folder(*drive, QStringLiteral("Kestrin"));
  const QString year_id = get_or_create_folder(*drive, QString::number(today.year()), root_id);
  const QString month_id = get_or_create_folder(*drive, QStringLiteral("Tháng %1").arg(today.month()), year_id);
  const AlbumFolderIds folders = album_folder_chain(*drive, input_, month_id, {originals, finals});
  const QString &original_id = folders.originals;
  const QString &final_id = folders.finals;
  Q_EMIT job_.folder_ids_ready(folders.album, original_id, final_id);

  progress(1, QStringLiteral("Đang kiểm tra file đã có..."),
           QStringLiteral("Đọc danh sách file trên Drive một lần để tránh upload trùng"));
  const QHash<QString, DriveListedFile> existing_originals = by_name_key(list_existing_files(*drive, original_id));
  const QHash<QString, DriveListedFile> existing_finals = by_name_key(list_existing_files(*drive, final_id));

  progress(1, QStringLiteral("0/%1 ảnh • 0%").arg(total_), QStringLiteral("Bắt đầu upload..."));

  std::vector<UploadTask> all_tasks;
  all_tasks.reserve(static_cast<std::size_t>(total_));
  for (const QString &name : originals) {
    all_tasks.push_back({name, input_.folder_path, original_id, &existing_originals, KIND_ORIGINAL, {}});
  }
  for (const QString &name : finals) {
    all_tasks.push_back({name, input_.final_folder_path, final_id, &existing_finals, KIND_FINAL, {}});
  }
  std::vector<const UploadTask *> remaining;
  for (const UploadTask &task : all_tasks) remaining.push_back(&task);
  // Every file that will be sent gets its Drive id now, in one request per
  // thousand files.
  std::vector<UploadTask *> to_send;
  for (UploadTask &task : all_tasks) {
    if (!task.existing->contains(file_name_key(task.file_name))) to_send.push_back(&task);
  }
  if (!to_send.empty() && !cancel_.load()) {
    const QStringList ids = drive->generate_ids(static_cast<int>(to_send.size()));
    for (std::size_t i = 0; i < to_send.size(); ++i) to_send[i]->file_id = ids[static_cast<qsizetype>(i)];
  }

  std::vector<PhotoItem> original_items;
  std::vector<PhotoItem> final_items;
  std::vector<AlbumFileRow> rows;
  int done = 0;
  // Failures that were no rate limit, in passes that also had rate limits:
  // they are not retried, and the run cannot end as a success with them.
  int other_failed = 0;
  const int levels[] = {input_.max_workers, 4, 2};
  std::optional<std::chrono::milliseconds> wait;
  for (std::size_t level = 0; level < std::size(levels); ++level) {
    if (remaining.empty()) break;
    const int workers = levels[level];
    // Google asks for exponential backoff: one wait before the next pass for
    // all of its files, rather than one per request.
    if (wait && !clock_.sleep_for(*wait, &cancel_)) return {false, QStringLiteral("Đã hủy upload.")};
    progress(percent_of(done), QStringLiteral("Đang upload với %1 luồng").arg(workers),
             QStringLiteral("Còn %1 ảnh cần xử lý").arg(remaining.size()));
    PassResult pass = run_pass(remaining, workers, done);
    if (pass.cancelled) return {false, QStringLiteral("Đã hủy upload.")};
    // Said as it is: "Có … file upload lỗi." would hide that the user has to
    // sign in again.
    if (!pass.signed_out.isEmpty()) return {false, QStringLiteral("Lỗi: %1").arg(pass.signed_out)};
    std::move(pass.originals.begin(), pass.originals.end(), std::back_inserter(original_items));
    std::move(pass.finals.begin(), pass.finals.end(), std::back_inserter(final_items));
    std::move(pass.rows.begin(), pass.rows.end(), std::back_inserter(rows));
    done += pass.done;
    replaced_ += pass.replaced;
    no_answer_failed_ += pass.no_answer;
    if (no_answer_error_.isEmpty()) no_answer_error_ = pass.no_answer_error;
    drive_full_ = drive_full_ || pass.drive_full;
    if (pass.failed.empty()) {
      remaining.clear();
      break;
    }
    if (pass.rate_limited.empty()) return files_failed(other_failed + static_cast<int>(pass.failed.size()));
    other_failed += static_cast<int>(pass.failed.size() - pass.rate_limited.size());
    remaining = pass.rate_limited;
    progress(percent_of(done), QStringLiteral("Google giới hạn tốc độ • giảm xuống %1 luồng").arg(workers),
             QStringLiteral("Còn %1 ảnh sẽ thử lại với ít luồng hơn").arg(remaining.size()));
    wait = pass_wait(level, pass);
  }
  if (!remaining.empty()) {
    return {false, QStringLiteral("Google Drive đang giới hạn upload. Còn %1 file chưa upload.").arg(remaining.size())};
  }
  if (other_failed > 0) return files_failed(other_failed);

  auto links_in_natural_order = [](std::vector<PhotoItem> &items) {
    std::stable_sort(items.begin(), items.end(),
                     [](const PhotoItem &a, const PhotoItem &b) { return natural_less(a.name, b.name); });
    QStringList links;
    for (const PhotoItem &item : items) links << item.link;
    return links;
  };
  const QStringList images = links_in_natural_order(original_items);
  const QStringList final_images = links_in_natural_order(final_items);

  const std::unique_ptr<BackendClient> backend = services_.make_backend();
  if (!backend) throw std::runtime_error("no backend client");
  const QString album_link =
      backend->sync_album_to_supabase(input_.public_id, input_.album_name, images, final_images, input_.allow_likes,
                                      input_.allow_download, input_.watermark_text);
  backend->replace_album_files(input_.public_id, rows);
  // The link stays last: the card takes the text after the last bullet.
  QString message = QStringLiteral("Hoàn tất trong %1").arg(format_seconds(elapsed_seconds()));
  if (replaced_ > 0) message += QStringLiteral(" • cập nhật %1 ảnh").arg(replaced_);
  if (!not_sent.isEmpty()) message += QStringLiteral(" • Không gửi được: %1").arg(not_sent);
  return {true, message + QStringLiteral(" • ") + album_link};
}

}  // namespace

void UploaderThread::run() {
  std::pair<bool, QString> outcome;
  UploadFailure failure;
  UploadRun run(*this, input_, services_, cancel_, abort_);
  try {
    outcome = run.execute();
    failure = run.failure();
  } catch (const DriveCancelled &) {
    outcome = {false, QStringLiteral("Đã hủy upload.")};
  } catch (const HttpError &error) {
    if (error.kind() == HttpError::Kind::Aborted && cancel_.load()) {
      outcome = {false, QStringLiteral("Đã hủy upload.")};
    } else {
      outcome = {false, QStringLiteral("Lỗi: %1").arg(error_text(error))};
      if (error.kind() == HttpError::Kind::Status) {
        failure = {error.status(), QString::fromStdString(error.reason()), false};
      } else if (error.kind() == HttpError::Kind::Transport) {
        failure.no_answer = true;
      }
    }
  } catch (const std::exception &error) {
    outcome = {false, QStringLiteral("Lỗi: %1").arg(error_text(error))};
  } catch (...) {
    outcome = {false, QStringLiteral("Lỗi: unknown error")};
  }
  {
    const std::lock_guard lock(failure_mutex_);
    failure_ = outcome.first ? UploadFailure{} : failure;
    unsendable_ = run.unsendable();
    sent_ = run.sent();
  }
  Q_EMIT finished(outcome.first, outcome.second);
}

}  // namespace kestrin
