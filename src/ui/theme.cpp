/*
 * Chooses the application's palette and derives the named colours and fonts that go with it. A
 * forced variant wins over the desktop's preference, and without either the palette from startup
 * returns. Widgets do not ask Theme for their colours: they judge light or dark from the palette
 * they have, through VariantOf and ColorsFor. The startup palette must be captured before the
 * first install, which the Theme constructor sees to.
 */
#include "ui/theme.h"

#include <QApplication>
#include <QFrame>
#include <QStyle>
#include <QStyleFactory>

#include "base/text.h"
#include "ui/desktop_preference.h"

namespace korbo::ui {

namespace {

struct PaletteColors {
  QColor window, windowText, base, altBase, text, button, buttonText, highlight, highlightedText,
      tipBase, tipText, placeholder, link, linkVisited, light, midlight, mid, dark, shadow,
      disabledText;
};

// Without a group, setColor sets a role for the active, inactive and disabled groups alike. The
// disabled text colours therefore have to be written last, or the general ones would replace them.
QPalette makePalette(const PaletteColors& c) {
  QPalette p;
  p.setColor(QPalette::Window, c.window);
  p.setColor(QPalette::WindowText, c.windowText);
  p.setColor(QPalette::Base, c.base);
  p.setColor(QPalette::AlternateBase, c.altBase);
  p.setColor(QPalette::Text, c.text);
  p.setColor(QPalette::Button, c.button);
  p.setColor(QPalette::ButtonText, c.buttonText);
  p.setColor(QPalette::BrightText, Qt::white);
  p.setColor(QPalette::Highlight, c.highlight);
  p.setColor(QPalette::HighlightedText, c.highlightedText);
  p.setColor(QPalette::ToolTipBase, c.tipBase);
  p.setColor(QPalette::ToolTipText, c.tipText);
  p.setColor(QPalette::PlaceholderText, c.placeholder);
  p.setColor(QPalette::Link, c.link);
  p.setColor(QPalette::LinkVisited, c.linkVisited);
  p.setColor(QPalette::Light, c.light);
  p.setColor(QPalette::Midlight, c.midlight);
  p.setColor(QPalette::Mid, c.mid);
  p.setColor(QPalette::Dark, c.dark);
  p.setColor(QPalette::Shadow, c.shadow);
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    p.setColor(QPalette::Disabled, role, c.disabledText);
  }
  return p;
}

// Fusion once, before the first palette is taken as the desktop's own.
void ensureStyle() {
  // Later calls must not set the style again; the flag is raised even when Fusion cannot be
  // created, so that is not retried. QApplication takes ownership of the style.
  static bool done = false;
  if (done) return;
  done = true;
  if (QStyle* fusion = QStyleFactory::create("Fusion")) QApplication::setStyle(fusion);
}

}  // namespace

QPalette LightPalette() {
  return makePalette({.window = QColor("#f3f3f3"),
                      .windowText = QColor("#1c1c1c"),
                      .base = QColor("#ffffff"),
                      .altBase = QColor("#f0f0f0"),
                      .text = QColor("#1c1c1c"),
                      .button = QColor("#eaeaea"),
                      .buttonText = QColor("#1c1c1c"),
                      .highlight = QColor("#2f6fde"),
                      .highlightedText = QColor("#ffffff"),
                      .tipBase = QColor("#ffffe1"),
                      .tipText = QColor("#1c1c1c"),
                      .placeholder = QColor("#80808a"),
                      .link = QColor("#1a5fc7"),
                      .linkVisited = QColor("#6a3fb5"),
                      .light = QColor("#ffffff"),
                      .midlight = QColor("#f5f5f5"),
                      .mid = QColor("#bdbdbd"),
                      .dark = QColor("#9e9e9e"),
                      .shadow = QColor("#6b6b6b"),
                      .disabledText = QColor("#9a9a9a")});
}

QPalette DarkPalette() {
  return makePalette({.window = QColor("#2a2a2d"),
                      .windowText = QColor("#e8e8e8"),
                      .base = QColor("#1e1e20"),
                      .altBase = QColor("#29292c"),
                      .text = QColor("#e8e8e8"),
                      .button = QColor("#38383c"),
                      .buttonText = QColor("#e8e8e8"),
                      .highlight = QColor("#3d7be0"),
                      .highlightedText = QColor("#ffffff"),
                      .tipBase = QColor("#3a3a3e"),
                      .tipText = QColor("#e8e8e8"),
                      .placeholder = QColor("#8c8c94"),
                      .link = QColor("#7ab0ff"),
                      .linkVisited = QColor("#b79cff"),
                      .light = QColor("#4a4a4f"),
                      .midlight = QColor("#404044"),
                      .mid = QColor("#303033"),
                      .dark = QColor("#1a1a1c"),
                      .shadow = QColor("#0d0d0e"),
                      .disabledText = QColor("#7a7a80")});
}

// The values are positional, in the order of NamedColors: success, error, warning, disabled. The
// dark variant takes lighter shades so they stand out from its dark window.
NamedColors ColorsFor(Variant v) {
  if (v == Variant::kDark) {
    return {QColor("#66bb6a"), QColor("#ef5350"), QColor("#ffb74d"), QColor("#9e9ea6")};
  }
  return {QColor("#2e7d32"), QColor("#c62828"), QColor("#b26a00"), QColor("#80808a")};
}

void StyleTroubleFrame(QFrame* frame) {
  const QColor red = ColorOf(Tint::kError, ColorsFor(frame->palette()));
  QColor fill = red;
  // 36 of 255 is about 14% opaque, so the banner keeps the window's colour showing through.
  fill.setAlpha(36);
  // The object name in the selector keeps the border off child widgets that are QFrames too, such
  // as labels. HexArgb keeps the alpha in the fill, as in "#24c62828" for the light variant, where
  // plain name() would drop it.
  frame->setStyleSheet(
      QString("QFrame#%1 { border: 1px solid %2; border-radius: 4px; background: %3; }")
          .arg(frame->objectName(), red.name(), fill.name(QColor::HexArgb)));
}

QColor ColorOf(Tint tint, const NamedColors& colors) {
  switch (tint) {
    case Tint::kSuccess: return colors.success;
    case Tint::kError: return colors.error;
    case Tint::kWarning: return colors.warning;
    case Tint::kDisabled: return colors.disabled;
  }
  // Reached for a value outside the enum; the neutral colour is used then.
  return colors.disabled;
}

Variant VariantOf(const QPalette& p) {
  // Lightness runs from 0 to 255. The window colours above land far from the limit, the dark one
  // at about 43 and the light one at 243, so it is mostly a foreign palette that could come near
  // it.
  return p.color(QPalette::Window).lightness() < 128 ? Variant::kDark : Variant::kLight;
}

// Scales by 11/14 in whichever unit the font was set, since Qt reports -1 for the other one. In
// points, 10.5 becomes 8.25, while 9 would give about 7.07 and is held at 7.5. In pixels, 14
// becomes 11 and 12 is held at 10. A base already below the floor comes out larger than it was.
QFont CaptionFont(const QFont& base) {
  QFont f = base;
  if (f.pointSizeF() > 0) {
    f.setPointSizeF(std::max(7.5, f.pointSizeF() * 11.0 / 14.0));
  } else if (f.pixelSize() > 0) {
    f.setPixelSize(std::max(10, f.pixelSize() * 11 / 14));
  }
  return f;
}

QFont BoldFont(const QFont& base) {
  QFont f = base;
  f.setBold(true);
  return f;
}

// The static is filled on the first call and kept, so that call must come before any setPalette.
// The style is set first because the palette to remember is the one in use under Fusion.
QPalette Theme::SystemPalette() {
  ensureStyle();
  static const QPalette palette = QApplication::palette();
  return palette;
}

Theme::Theme(QObject* parent) : QObject(parent) {
  // Called for its effect: it sets the style and captures the startup palette while nothing has
  // been installed yet. The constructor installs no palette itself; that waits for Apply or a
  // change on the desktop.
  SystemPalette();
  desktop_ = new DesktopPreference(this);
  connect(desktop_, &DesktopPreference::Changed, this, [this] {
    // While a variant is forced a desktop change is ignored here; install() reads Current() afresh
    // once Apply lifts the force.
    if (!forced_) install();
  });
}

Theme::~Theme() = default;

void Theme::Apply(std::string_view value) {
  std::string v = base::ToLower(base::TrimSpace(value));
  if (v == "dark") {
    forced_ = Variant::kDark;
  } else if (v == "light") {
    forced_ = Variant::kLight;
  } else {
    forced_.reset();
  }
  install();
}

// Read from the installed palette rather than from forced_, so it also answers while the desktop
// is followed.
Variant Theme::Effective() const { return VariantOf(QApplication::palette()); }

void Theme::install() {
  // Empty when nothing is forced and the desktop states no preference.
  std::optional<Variant> v = forced_ ? forced_ : desktop_->Current();
  QPalette p;
  if (!v) {
    p = SystemPalette();
  } else {
    p = *v == Variant::kDark ? DarkPalette() : LightPalette();
  }
  // Every reload re-applies the theme; an unchanged palette must not send a
  // palette change to every widget of a large window.
  if (QApplication::palette() == p) return;
  QApplication::setPalette(p);
}

}  // namespace korbo::ui
