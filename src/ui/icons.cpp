/*
 * Renders the SVG icons from the Qt resource into pixmaps of a given colour and size, and builds
 * the icons for buttons, table rows and the application from them. TintedPixmap does the drawing
 * and caching, and the other icon functions call it at 1x and 2x or over a range of sizes. Buttons
 * get an event filter that fetches a new icon when their text colour may have changed. The caches
 * are plain statics without a lock, so calls have to stay on the event thread.
 */
#include "ui/icons.h"

#include <QAbstractButton>
#include <QEvent>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

// The resource lives in a static library, so it must be registered by hand.
static void initIconResources() { Q_INIT_RESOURCE(resources); }

namespace korbo::ui {

namespace {

// Re-tints its button's icon when the palette (theme) changes.
class IconTinter final : public QObject {
 public:
  // Being a child of the button ties the two lifetimes together, so button_ stays valid as long as
  // the filter can be called. The first retint gives the button its icon without waiting for an
  // event.
  IconTinter(QAbstractButton* button, IconName name, int size)
      : QObject(button), button_(button), name_(name), size_(size) {
    button->installEventFilter(this);
    retint();
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    // EnabledChange matters because the palette's current colour group follows the enabled state:
    // a disabled button gets the disabled text colour.
    if (watched == button_ && (event->type() == QEvent::PaletteChange ||
                               event->type() == QEvent::ApplicationPaletteChange ||
                               event->type() == QEvent::EnabledChange)) {
      retint();
    }
    // The event is only observed. Returning true would keep the button from handling it.
    return false;
  }

 private:
  void retint() {
    const QPalette& p = button_->palette();
    button_->setIcon(TintedIcon(name_, p.color(QPalette::ButtonText), size_));
  }

  QAbstractButton* button_;
  IconName name_;
  int size_;
};

}  // namespace

QString IconResource(IconName name) {
  // A function-local static, so registration happens once, before the first path is handed out.
  // Q_INIT_RESOURCE can't be used inside a namespace, which is why its wrapper sits outside.
  static const bool registered = (initIconResources(), true);
  (void)registered;
  // There is no default case, so a compiler can warn when a new IconName has no path.
  switch (name) {
    case IconName::kCheck: return ":/korbo/icons/check.svg";
    case IconName::kCross: return ":/korbo/icons/cross.svg";
    case IconName::kRefresh: return ":/korbo/icons/refresh.svg";
    case IconName::kQuestion: return ":/korbo/icons/question.svg";
    case IconName::kGear: return ":/korbo/icons/gear.svg";
    case IconName::kFolder: return ":/korbo/icons/folder.svg";
    case IconName::kApp: return ":/korbo/icons/korbo.svg";
    case IconName::kPlus: return ":/korbo/icons/plus.svg";
    case IconName::kBellOff: return ":/korbo/icons/bell-off.svg";
  }
  return {};
}

QPixmap TintedPixmap(IconName name, const QColor& color, int logicalSize, qreal dpr) {
  static QHash<QString, QPixmap> cache;
  // Done before the key is built, so a ratio of 0 or less shares the entry for 1.
  if (dpr <= 0) dpr = 1;
  const QString key = QString("%1|%2|%3|%4")
                          .arg(static_cast<int>(name))
                          .arg(color.rgba())
                          .arg(logicalSize)
                          .arg(dpr);
  auto it = cache.constFind(key);
  if (it != cache.constEnd()) return *it;

  const int px = qRound(logicalSize * dpr);
  QPixmap pm(px, px);
  pm.fill(Qt::transparent);
  {
    // The inner block ends the painter before the pixmap is given its ratio and copied into the
    // cache.
    QPainter painter(&pm);
    painter.setRenderHint(QPainter::Antialiasing);
    QSvgRenderer renderer(IconResource(name));
    renderer.render(&painter, QRectF(0, 0, px, px));
    if (name != IconName::kApp) {
      // SourceIn keeps the alpha of what is already drawn and replaces its colour, which is why
      // the background must start out transparent. The application icon skips this and keeps its
      // own colours.
      painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
      painter.fillRect(pm.rect(), color);
    }
  }
  // Set after drawing, which works in device pixels. Size 16 at ratio 2 is drawn as 32 x 32 and
  // then reports itself as 16 x 16.
  pm.setDevicePixelRatio(dpr);
  cache.insert(key, pm);
  return pm;
}

QIcon TintedIcon(IconName name, const QColor& color, int logicalSize) {
  QIcon icon;
  icon.addPixmap(TintedPixmap(name, color, logicalSize, 1.0));
  icon.addPixmap(TintedPixmap(name, color, logicalSize, 2.0));
  return icon;
}

namespace {

// The glyph's share of the disc: the corners of the widest glyphs stay inside.
constexpr qreal kGlyphOnDisc = 0.76;

// `name` tinted with `color`, centred on a disc of `backing` that fills the
// square. Cached like TintedPixmap.
QPixmap discPixmap(IconName name, const QColor& color, const QColor& backing, int logicalSize,
                   qreal dpr) {
  static QHash<QString, QPixmap> cache;
  const QString key = QString("%1|%2|%3|%4|%5")
                          .arg(static_cast<int>(name))
                          .arg(color.rgba())
                          .arg(backing.rgba())
                          .arg(logicalSize)
                          .arg(dpr);
  auto it = cache.constFind(key);
  if (it != cache.constEnd()) return *it;

  const int px = qRound(logicalSize * dpr);
  const int glyph = qRound(px * kGlyphOnDisc);
  // The glyph size is already in device pixels, so it is asked for at ratio 1. Size 16 at ratio 2
  // gives px = 32, a glyph of 24 and an offset of 4.
  QPixmap glyphPixmap = TintedPixmap(name, color, glyph, 1.0);
  QPixmap pm(px, px);
  pm.fill(Qt::transparent);
  {
    QPainter painter(&pm);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(backing);
    painter.drawEllipse(QRectF(0, 0, px, px));
    const int offset = (px - glyph) / 2;
    painter.drawPixmap(offset, offset, glyphPixmap);
  }
  pm.setDevicePixelRatio(dpr);
  cache.insert(key, pm);
  return pm;
}

}  // namespace

QIcon StatusIcon(IconName name, const QColor& color, const QColor& backing, int logicalSize) {
  QIcon icon = TintedIcon(name, color, logicalSize);
  // Without pixmaps of its own the style would tint the glyph towards the
  // highlight colour, which is what made it vanish.
  for (qreal dpr : {1.0, 2.0}) {
    icon.addPixmap(discPixmap(name, color, backing, logicalSize, dpr), QIcon::Selected);
  }
  return icon;
}

QIcon AppIcon() {
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    // The invalid colour is never painted, since kApp is not tinted. It just becomes part of the
    // cache key.
    icon.addPixmap(TintedPixmap(IconName::kApp, QColor(), size, 1.0));
  }
  return icon;
}

void SetThemedIcon(QAbstractButton* button, IconName name, int logicalSize) {
  button->setIconSize(QSize(logicalSize, logicalSize));
  new IconTinter(button, name, logicalSize);
}

}  // namespace korbo::ui
