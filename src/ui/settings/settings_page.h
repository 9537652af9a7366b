#pragma once

#include <QString>
#include <QWidget>

class QFrame;
class QLayout;
class QLineEdit;
class QPushButton;

namespace kestrin::ui {

// The settings page: three switches, the gallery watermark and the sign-out.
// It keeps no settings of its own: it shows what the main window gives it
// and reports every change by a signal; the window stores and acts on it.
class SettingsPage final : public QWidget {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(SettingsPage)

 public:
  static inline const QString DEFAULT_WATERMARK = QStringLiteral("CHƯA THANH TOÁN");
  static constexpr int MIN_WATERMARK_LENGTH = 8;

  explicit SettingsPage(QWidget *parent = nullptr);

  // Show the matching field; they emit nothing, so filling the page at start
  // triggers no handler.
  void update_group_button();
  void update_auto_sync_button();
  void update_run_background_button();
  void update_watermark_input();

  // Switch clicks: flip the field, show it, report it.
  void toggle_album_grouping();
  void toggle_auto_sync();
  void toggle_run_background();

  void enable_watermark_edit();
  void save_watermark_edit();

  // While a saved watermark is on its way to the web, the edit button waits.
  void set_watermark_busy(bool busy);

  // Code points, so a letter typed as base and combining marks counts each.
  static qsizetype watermark_length(const QString &trimmed);

  bool group_album_enabled = false;
  bool auto_sync_enabled = false;
  bool run_background_enabled = false;
  QString watermark_text = DEFAULT_WATERMARK;

  QPushButton *btn_group_album = nullptr;
  QPushButton *btn_auto_sync = nullptr;
  QPushButton *btn_run_background = nullptr;
  QLineEdit *input_watermark = nullptr;
  QPushButton *btn_edit_watermark = nullptr;
  QPushButton *btn_save_watermark = nullptr;
  QPushButton *btn_logout = nullptr;

 Q_SIGNALS:
  void album_grouping_changed(bool enabled);
  void auto_sync_changed(bool enabled);
  void run_background_changed(bool enabled);
  void watermark_changed(const QString &text);
  void logout_requested();

 private:
  QFrame *make_card(const QString &heading, const QString &description, QWidget *control, QLayout *controls);
  QPushButton *make_switch(const char *hover, const char *pressed);
  void show_switch(QPushButton *button, bool on);
};

}  // namespace kestrin::ui
