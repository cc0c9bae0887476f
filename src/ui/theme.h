#pragma once

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPalette>

class QFrame;

#include <optional>
#include <string>
#include <string_view>

namespace korbo::ui {

class DesktopPreference;

enum class Variant { kLight, kDark };

/// The four colours the program names beyond the window palette.
struct NamedColors {
  QColor success;
  QColor error;
  QColor warning;
  QColor disabled;
};

QPalette LightPalette();
QPalette DarkPalette();
NamedColors ColorsFor(Variant v);
/// The variant a palette looks like (dark window colour means dark); this is
/// how widgets pick their named colours from whatever palette is installed.
Variant VariantOf(const QPalette& p);

/// Which named colour tints an icon or a message.
enum class Tint { kSuccess, kError, kWarning, kDisabled };

QColor ColorOf(Tint tint, const NamedColors& colors);
inline NamedColors ColorsFor(const QPalette& p) { return ColorsFor(VariantOf(p)); }

/// Draws `frame` as a trouble banner in its palette's error colour: a thin
/// border and a faint fill. Call again when the palette changes; the frame
/// must have an object name.
void StyleTroubleFrame(QFrame* frame);

/// Regular text is 14 units and captions 11: captions scale the given font.
QFont CaptionFont(const QFont& base);
QFont BoldFont(const QFont& base);

/// Installs the theme on the whole application. "dark" and "light" (any case,
/// blanks around) force that variant; anything else follows the desktop: the
/// freedesktop portal's colour scheme on Linux (followed live), the
/// personalisation setting on Windows, else the palette Qt started with.
/// Uses the Fusion style so palettes look the same everywhere. Event thread.
class Theme final : public QObject {
  Q_OBJECT
 public:
  explicit Theme(QObject* parent = nullptr);
  ~Theme() override;

  /// `applyTheme`: trims and lower-cases `value`, then installs the palette.
  void Apply(std::string_view value);
  /// The variant now installed.
  Variant Effective() const;
  /// The forced variant, or none when following the desktop.
  std::optional<Variant> Forced() const { return forced_; }

  /// The desktop preference this theme follows in "system" mode.
  DesktopPreference& Desktop() { return *desktop_; }

  /// The palette the application had before any theme was installed.
  static QPalette SystemPalette();

 private:
  void install();

  std::optional<Variant> forced_;
  DesktopPreference* desktop_ = nullptr;
};

}  // namespace korbo::ui
