// Status icons keep their contrast on a selected row, in both themes.
#include "ui/icons.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "ui/router_table_model.h"
#include "ui/theme.h"

namespace korbo::ui {
namespace {

// WCAG relative luminance and contrast ratio, written out here rather than
// taken from the code under test.
double luminance(QRgb c) {
  auto channel = [](int v) {
    const double s = v / 255.0;
    return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

double contrast(QRgb a, QRgb b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

class PaletteScope {
 public:
  explicit PaletteScope(const QPalette& p) : saved_(QApplication::palette()) {
    QApplication::setPalette(p);
  }
  ~PaletteScope() { QApplication::setPalette(saved_); }

 private:
  QPalette saved_;
};

TEST(StatusIconTest, SelectedRowsKeepTheIconsContrastInBothThemes) {
  struct Theme {
    const char* name;
    QPalette palette;
  };
  const Theme themes[] = {{"light", LightPalette()}, {"dark", DarkPalette()}};
  for (const Theme& t : themes) {
    PaletteScope scope(t.palette);
    const QRgb highlight = t.palette.color(QPalette::Highlight).rgb();
    RouterTableModel model;
    model.SetRows({{.Name = "a", .Status = "Online"},
                   {.Name = "b", .Status = "Offline"},
                   {.Name = "c", .Status = "Checking"},
                   {.Name = "d", .Status = "Unknown"}});
    for (int row = 0; row < 4; ++row) {
      SCOPED_TRACE(std::string(t.name) + " row " + std::to_string(row));
      const QIcon icon = model.data(model.index(row, RouterTableModel::kRouter), Qt::DecorationRole)
                             .value<QIcon>();
      for (qreal dpr : {1.0, 2.0}) {
        QImage mark = icon.pixmap(QSize(16, 16), dpr, QIcon::Selected)
                                .toImage()
                                .convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(mark.isNull());
        mark.setDevicePixelRatio(1);  // compared pixel for pixel
        // The mark as the delegate paints it over the selection.
        QImage shown(mark.size(), QImage::Format_ARGB32);
        shown.fill(highlight);
        {
          QPainter p(&shown);
          p.drawImage(0, 0, mark);
        }
        auto opaque = [&](int x, int y) {
          return x >= 0 && y >= 0 && x < mark.width() && y < mark.height() &&
                 qAlpha(mark.pixel(x, y)) >= 250;
        };
        // Its outline, where it meets the highlight, stands out from it...
        int outline = 0;
        double worst = 100;
        QRgb edge = 0;
        for (int y = 0; y < mark.height(); ++y) {
          for (int x = 0; x < mark.width(); ++x) {
            if (!opaque(x, y)) continue;
            if (opaque(x - 1, y) && opaque(x + 1, y) && opaque(x, y - 1) && opaque(x, y + 1)) {
              continue;
            }
            ++outline;
            edge = shown.pixel(x, y);
            worst = std::min(worst, contrast(edge, highlight));
          }
        }
        ASSERT_GT(outline, 0);
        EXPECT_GE(worst, 3.0) << "dpr " << dpr;
        // ...and the glyph inside it stands out from the outline: a few
        // pixels of full contrast even for the thin question mark.
        int glyph = 0;
        for (int y = 0; y < shown.height(); ++y) {
          for (int x = 0; x < shown.width(); ++x) {
            glyph += opaque(x, y) && contrast(shown.pixel(x, y), edge) >= 3.0;
          }
        }
        EXPECT_GE(glyph, 5 * dpr * dpr) << "dpr " << dpr;
      }
      // A row that is not selected shows the plain glyph: no disc around it.
      const QImage plain = icon.pixmap(QSize(16, 16), 1.0, QIcon::Normal).toImage();
      EXPECT_EQ(qAlpha(plain.pixel(8, 0)), 0);
    }
  }
}

}  // namespace
}  // namespace korbo::ui
