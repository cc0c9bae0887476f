#pragma once

#include <QColor>
#include <QIcon>
#include <QObject>
#include <QPixmap>
#include <QString>

class QAbstractButton;

namespace korbo::ui {

/// Our own SVG icons in the Qt resource (":/korbo/icons/...").
enum class IconName { kCheck, kCross, kRefresh, kQuestion, kGear, kFolder, kApp, kPlus, kBellOff };

QString IconResource(IconName name);

/// `name` rendered crisp at `logicalSize` x `logicalSize` for the device pixel
/// ratio `dpr` and filled with `color` (the shape's alpha kept). Cached per
/// name, colour, size and ratio. Event thread.
QPixmap TintedPixmap(IconName name, const QColor& color, int logicalSize, qreal dpr);

/// A QIcon holding 1x and 2x tinted pixmaps.
QIcon TintedIcon(IconName name, const QColor& color, int logicalSize);

/// A row's status icon: `name` tinted with `color` (1x and 2x), and for a
/// selected row (QIcon::Selected) the same glyph on a disc of `backing`, so
/// the selection highlight never swallows it. `backing` is the colour the
/// tint was chosen against (the view's base colour).
QIcon StatusIcon(IconName name, const QColor& color, const QColor& backing, int logicalSize);

/// The application icon, untinted, at the usual sizes.
QIcon AppIcon();

/// Gives `button` the icon `name` tinted with its palette's button text
/// colour, and re-tints it whenever the palette changes (theme switch).
/// The helper is a child of the button and dies with it.
void SetThemedIcon(QAbstractButton* button, IconName name, int logicalSize);

}  // namespace korbo::ui
