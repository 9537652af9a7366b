#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

namespace kestrin::ui {

// The one dark palette.
namespace palette {
inline constexpr const char *BACKGROUND = "#09090B";
inline constexpr const char *SURFACE = "#18181B";
inline constexpr const char *SURFACE_HOVER = "#1F1F23";
inline constexpr const char *BORDER = "#27272A";
inline constexpr const char *BORDER_HOVER = "#3F3F46";
inline constexpr const char *DASHED = "#52525B";
inline constexpr const char *HINT = "#71717A";
inline constexpr const char *SECONDARY = "#A1A1AA";
inline constexpr const char *CHANGELOG = "#D4D4D8";
inline constexpr const char *LIGHT_HOVER = "#E4E4E7";
inline constexpr const char *TEXT = "#FAFAFA";
inline constexpr const char *WHITE = "#FFFFFF";
inline constexpr const char *DANGER = "#EF4444";
inline constexpr const char *BRAND_EXTRA = "#DDD6FE";
}  // namespace palette

// The brand gradient, left to right.
inline constexpr const char *BRAND_GRADIENT[] = {"#FBCFE8", "#FDE047", "#A7F3D0", "#BAE6FD", "#C4B5FD", "#F9A8D4"};

// The application style sheet, set on the main window.
extern const QString STYLE;

// The look of menus: the card menu and the tray menu.
extern const QString MENU_STYLE;
// The look of standard message boxes, on the dark surface of ConfirmDialog.
// Set on every box, so one without the main window above it is dark too.
extern const QString MESSAGE_BOX_STYLE;
// The look of Qt's own folder chooser. A palette would not do: under a
// style sheet (the main window's) Qt's widgets take the application's
// palette, not their parent's.
extern const QString FOLDER_CHOOSER_STYLE;

// The product name as rich text, one colour per letter. The caller sets the
// font size, weight and letter spacing.
QString brand_word_html();

// Makes "Segoe UI", then "Inter", then any sans-serif the application font, so
// every widget (not only the main window the style sheet names) uses it.
void apply_app_font();

// The image recoloured to one flat colour, its opacity kept. A path that does
// not exist gives an empty icon.
QIcon get_tinted_icon(const QString &image_path, const QString &color_hex);
// The same steps without the existence check (a missing file still ends empty).
QPixmap tinted_pixmap(const QString &image_path, const QString &color_hex);

// The image scaled to fit size×size and coloured with the brand gradient.
QPixmap get_gradient_tinted_pixmap(const QString &image_path, int size);

}  // namespace kestrin::ui
