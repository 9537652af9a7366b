#include "ui/upload/upload_page.h"

#include "core/config/deployment_settings.h"
#include "core/paths/app_paths.h"
#include "ui/shell/theme.h"
#include "ui/upload/upload_task_card.h"

#include <QDeadlineTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

#include <atomic>
#include <utility>

namespace kestrin::ui {

namespace {

std::atomic_int abandoned_job_count{0};

}  // namespace

QString google_api_host_of(const QString &drive_api_url) {
  const QUrl url(drive_api_url);
  QString host = url.host().toLower();
  if (host.isEmpty()) return QStringLiteral("www.googleapis.com");
  // The error texts carry the whole address, so a port narrows the match
  // (the emulator serves Drive and the backend on one host).
  if (url.port() != -1) host += QLatin1Char(':') + QString::number(url.port());
  return host;
}

QString google_api_host_of(const DeploymentSettings &settings) {
  return google_api_host_of(settings.value(DeploymentSettings::GOOGLE_DRIVE_API).value_or(QString()));
}

UploadPage::UploadPage(DBManager &db, WindowState &state, UploadServices services, QWidget *parent)
    : QWidget(parent), db_(db), state_(state), services_(std::move(services)) {
  // Cards travel in signals other areas may queue.
  qRegisterMetaType<UploadTaskCard *>("UploadTaskCard*");
  setObjectName(QStringLiteral("UploadPage"));
  setStyleSheet(QStringLiteral("QWidget { background: transparent; }"));

  auto *v = new QVBoxLayout(this);
  v->setContentsMargins(50, 45, 50, 45);
  v->setSpacing(18);

  auto *header = new QHBoxLayout();
  auto *title = new QLabel(QStringLiteral("Tiến độ Up file, Lọc file"), this);
  title->setTextFormat(Qt::PlainText);
  title->setStyleSheet(QStringLiteral("font-size: 26px; font-weight: 900; color: white;"));
  btn_clear = new QPushButton(QStringLiteral("Dọn Dẹp"), this);
  btn_clear->setObjectName(QStringLiteral("ClearBtn"));
  btn_clear->setIcon(get_tinted_icon(resource_path(QStringLiteral("./images/clean.png")), QStringLiteral("#FAFAFA")));
  btn_clear->setIconSize(QSize(18, 18));
  btn_clear->setCursor(Qt::PointingHandCursor);
  btn_clear->setStyleSheet(
      QStringLiteral("QPushButton { background: #27272A; color: white; border-radius: 10px; padding: 8px 14px; "
                     "font-weight: 800; border: none; }"
                     "QPushButton:hover { background: #3F3F46; }"));
  connect(btn_clear, &QPushButton::clicked, this, &UploadPage::clear_finished_tasks);
  header->addWidget(title);
  header->addStretch();
  header->addWidget(btn_clear);
  v->addLayout(header);

  auto *subtitle =
      new QLabel(QStringLiteral("Theo dõi upload Drive, đồng bộ web và tự động lọc ảnh khách chọn vào máy."), this);
  subtitle->setTextFormat(Qt::PlainText);
  subtitle->setStyleSheet(QStringLiteral("color: #71717A; font-size: 13px; font-weight: 600;"));
  v->addWidget(subtitle);

  auto *scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setStyleSheet(QStringLiteral("QScrollArea { border: none; background: transparent; }"));
  auto *content = new QWidget(scroll);
  list_ = new QVBoxLayout(content);
  list_->setContentsMargins(0, 8, 0, 8);
  list_->setSpacing(14);
  list_->setAlignment(Qt::AlignTop);
  scroll->setWidget(content);
  v->addWidget(scroll);
}

UploadPage::~UploadPage() {
  shutdown_uploads();
}

void UploadPage::add_upload_task(qint64 album_id, const QString &album_name, const QString &public_id,
                                 const QString &folder_path, const QString &final_path,
                                 const QString &original_folder_name, const QString &edited_folder_name,
                                 bool allow_likes, bool allow_download, const QString &watermark_text,
                                 std::optional<QString> drive_album_folder_id,
                                 std::optional<QString> drive_original_folder_id,
                                 std::optional<QString> drive_final_folder_id) {
  UploadJobInput input;
  input.album_name = album_name;
  input.public_id = public_id;
  input.folder_path = folder_path;
  input.final_folder_path = final_path;
  input.original_folder_name = original_folder_name;
  input.edited_folder_name = edited_folder_name;
  input.allow_likes = allow_likes;
  input.allow_download = allow_download;
  input.watermark_text = watermark_text;
  input.drive_album_folder_id = std::move(drive_album_folder_id);
  input.drive_original_folder_id = std::move(drive_original_folder_id);
  input.drive_final_folder_id = std::move(drive_final_folder_id);

  auto *card = new UploadTaskCard(album_id, album_name, std::move(input), services_, list_->parentWidget());
  card->parent_upload_page = this;
  connect(card, &UploadTaskCard::task_done, this, &UploadPage::on_task_done);
  list_->addWidget(card);
  cards_.append(card);
  queue_.append(card);
  if (current_task == nullptr) start_next_task();
}

void UploadPage::start_next_task() {
  if (shut_down_ || queue_.isEmpty()) {
    current_task = nullptr;
    return;
  }
  current_task = queue_.takeFirst();
  current_task->start_upload();
}

void UploadPage::on_task_done(UploadTaskCard *card) {
  if (card == current_task) {
    current_task = nullptr;
    start_next_task();
  } else {
    remove_task_card(card);
  }
}

void UploadPage::remove_task_card(UploadTaskCard *card) {
  // The running card stays: it and its job go only after the job has ended.
  if (card == nullptr || card == current_task || !cards_.contains(card)) return;
  queue_.removeAll(card);
  cards_.removeAll(card);
  list_->removeWidget(card);
  card->hide();
  card->setParent(nullptr);
  card->deleteLater();
  Q_EMIT card_removed(card);
}

void UploadPage::clear_finished_tasks() {
  for (qsizetype i = cards_.size() - 1; i >= 0; --i) {
    UploadTaskCard *card = cards_.at(i);
    if (card == nullptr || card == current_task || card->is_running()) continue;
    remove_task_card(card);
  }
}

UploadTaskCard *UploadPage::add_history_task(const QString &title, const QString &detail) {
  UploadTaskCard *card = UploadTaskCard::make_history(title, detail, list_->parentWidget());
  card->parent_upload_page = this;
  list_->insertWidget(0, card);
  cards_.prepend(card);
  return card;
}

bool UploadPage::has_card(const UploadTaskCard *card) const {
  return card != nullptr && cards_.contains(const_cast<UploadTaskCard *>(card));
}

void UploadPage::shutdown_uploads(int wait_ms) {
  shut_down_ = true;
  // Waiting jobs never started; the running one stops taking new files.
  for (UploadTaskCard *card : std::as_const(cards_)) {
    if (card->worker != nullptr) card->worker->cancel();
  }
  const QDeadlineTimer deadline(wait_ms);
  for (UploadTaskCard *card : std::as_const(cards_)) {
    if (card->worker == nullptr || !card->worker->isRunning()) continue;
    if (card->worker->wait(deadline)) continue;
    // Still in a request: leave the thread alive rather than destroy it
    // running; the process ends without tearing down what it touches.
    card->release_worker();
    abandoned_job_count.fetch_add(1);
  }
}

int UploadPage::abandoned_jobs() {
  return abandoned_job_count.load();
}

}  // namespace kestrin::ui
