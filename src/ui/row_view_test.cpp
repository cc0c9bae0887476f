/*
 * Checks the status words, the name fallback and the byte decoding on their own, then a RowView
 * laid out in a real window. The fixture puts the four cells into a grid of equal columns and
 * waits until the window is exposed, because the elision, height and pixel checks need final
 * geometry. Tests that measure or grab pixels process pending events first, so that layout and
 * repaint have caught up with apply().
 */
#include "ui/row_view.h"

#include <QApplication>
#include <QGridLayout>
#include <QTest>
#include <QWidget>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ui/router_text.h"
#include "ui/theme.h"

namespace korbo::ui {
namespace {

// Covers trimming, letter case, the empty word and a word that is not known; the last two must
// both end as "Unknown".
TEST(StatusIndicatorTest, WordsPickIconTintAndName) {
  struct Case {
    std::string word;
    IconName icon;
    Tint tint;
    const char* name;
  };
  const Case cases[] = {
      {"  ONLINE ", IconName::kCheck, Tint::kSuccess, "Online"},
      {"offline", IconName::kCross, Tint::kError, "Offline"},
      {"Checking", IconName::kRefresh, Tint::kWarning, "Checking"},
      {"Unknown", IconName::kQuestion, Tint::kDisabled, "Unknown"},
      {"", IconName::kQuestion, Tint::kDisabled, "Unknown"},
      {"rebooting", IconName::kQuestion, Tint::kDisabled, "Unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    Indicator ind = statusIndicator(c.word);
    EXPECT_EQ(ind.icon, c.icon);
    EXPECT_EQ(ind.tint, c.tint);
    EXPECT_EQ(ind.word, c.name);
  }
}

// Neighbouring status colours must differ within a variant, and each palette must be recognised as
// the variant it was made for.
TEST(StatusIndicatorTest, NamedColoursDifferPerVariantAndStatus) {
  for (Variant v : {Variant::kLight, Variant::kDark}) {
    NamedColors c = ColorsFor(v);
    EXPECT_NE(c.success, c.error);
    EXPECT_NE(c.error, c.warning);
    EXPECT_NE(c.warning, c.disabled);
  }
  EXPECT_NE(ColorsFor(Variant::kLight).success, ColorsFor(Variant::kDark).success);
  EXPECT_EQ(VariantOf(DarkPalette()), Variant::kDark);
  EXPECT_EQ(VariantOf(LightPalette()), Variant::kLight);
}

// Blanks decide which field is chosen but are not removed from it, hence the expected spaces.
TEST(DisplayNameTest, NameThenAddressThenUnnamed) {
  EXPECT_EQ(displayName({.Name = "  core  ", .Address = "10.0.0.1:8728"}), "  core  ");
  EXPECT_EQ(displayName({.Name = "   ", .Address = " 10.0.0.1:8728"}), " 10.0.0.1:8728");
  EXPECT_EQ(displayName({.Name = " ", .Address = "  "}), "(unnamed router)");
}

TEST(RouterTextTest, ValidUtf8StaysAndAnythingElseIsLatin1) {
  EXPECT_EQ(FromRouterBytes("Zürich – 東京"), QString::fromUtf8("Zürich – 東京"));
  // "Z\xfcrich" is Latin-1 as old RouterOS identities are written.
  EXPECT_EQ(FromRouterBytes("Z\xfcrich"), QString::fromUtf8("Zürich"));
  EXPECT_EQ(FromRouterBytes("\xc3"), QString::fromUtf8("Ã"));  // truncated sequence
  // Each of the three bytes becomes one character: 0xED is í, 0xA0 a no-break space and 0x80 a
  // control character.
  EXPECT_EQ(FromRouterBytes("\xed\xa0\x80"), QString::fromUtf8("í\u00a0\u0080"));  // surrogate
  EXPECT_EQ(FromRouterBytes("\xc0\xaf"), QString::fromUtf8("À¯"));  // overlong
  EXPECT_FALSE(FromRouterBytes("Z\xfcrich").contains(QChar(0xFFFD)));
}

// The window is declared before the view and so outlives it; the widgets belong to the window, and
// the view only points at them.
class RowViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_.resize(600, 200);
    layout_ = new QGridLayout(&window_);
    // Equal stretch gives each column about a quarter of the width, which the elision test relies
    // on.
    for (int c = 0; c < 4; ++c) layout_->setColumnStretch(c, 1);
    view_ = std::make_unique<RowView>(&window_);
    auto cells = view_->cells();
    for (int c = 0; c < 4; ++c) layout_->addWidget(cells[c], 0, c);
    // The empty second row takes the spare height, so the first row is not stretched to fill the
    // window.
    layout_->setRowStretch(1, 1);
    window_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
  }

  QWidget window_;
  QGridLayout* layout_ = nullptr;
  std::unique_ptr<RowView> view_;
};

TEST_F(RowViewTest, StartsUnknownAndAppliesTrimmedTexts) {
  EXPECT_EQ(view_->icon()->accessibleName(), "Unknown");
  view_->apply({.Name = " edge ",
                .Address = "10.0.0.1:8728",
                .Status = "  online ",
                .Model = "  RB5009 ",
                .Version = " ",
                .Detail = " 3d4h "});
  EXPECT_EQ(view_->name()->text(), " edge ");
  EXPECT_EQ(view_->model()->text(), "RB5009");
  EXPECT_EQ(view_->version()->text(), "unknown");
  EXPECT_EQ(view_->detail()->text(), " 3d4h ");
  EXPECT_EQ(view_->icon()->icon(), IconName::kCheck);
  EXPECT_EQ(view_->icon()->accessibleName(), "Online");

  // A second row with blank fields must replace the earlier values, not leave them standing.
  view_->apply({.Name = "edge", .Status = "", .Model = "", .Version = ""});
  EXPECT_EQ(view_->model()->text(), "unknown");
  EXPECT_EQ(view_->icon()->accessibleName(), "Unknown");
}

TEST_F(RowViewTest, RouterBytesInLatin1AreShownWithoutReplacement) {
  view_->apply({.Name = "B\xfcro", .Status = "Online", .Model = "hAP \xe9", .Detail = "ok"});
  EXPECT_EQ(view_->name()->text(), QString::fromUtf8("Büro"));
  EXPECT_EQ(view_->model()->text(), QString::fromUtf8("hAP é"));
}

// The text is 43 characters repeated 8 times, 344 in all, far wider than one column of a 600-pixel
// window. It must be cut with an ellipsis, stay whole in the tooltip and leave the row's height
// alone.
TEST_F(RowViewTest, LongDetailIsElidedAndTheRowKeepsItsHeight) {
  view_->apply({.Name = "r", .Status = "Offline", .Detail = "short"});
  // Heights are read only after the layout has settled on the short text.
  QApplication::processEvents();
  const int height = view_->detail()->height();
  const int nameCellHeight = view_->nameCell()->height();
  const QString longText = QString("dial tcp 10.0.0.1:8728: connection refused ").repeated(8);
  view_->apply({.Name = "r", .Status = "Offline", .Detail = longText.toStdString()});
  QApplication::processEvents();
  EXPECT_TRUE(view_->detail()->isElided());
  EXPECT_TRUE(view_->detail()->elidedText().endsWith(QChar(0x2026)));
  EXPECT_EQ(view_->detail()->toolTip(), longText);
  EXPECT_EQ(view_->detail()->height(), height);
  EXPECT_EQ(view_->nameCell()->height(), nameCellHeight);
  // The bound is 151 pixels for a width of 600; the extra one allows for rounding between columns.
  EXPECT_LE(view_->detail()->width(), window_.width() / 4 + 1);
}

// The view is never given the Theme, and apply() is not called again, so the icon has to pick up
// the new colour by itself.
TEST_F(RowViewTest, ThemeSwitchRecoloursTheIconWithoutApply) {
  Theme theme;
  view_->apply({.Name = "r", .Status = "Offline"});
  // Pending events run before the grab, so the pixel shows the colour after the switch.
  auto centre = [&] {
    QApplication::processEvents();
    return view_->icon()->grab().toImage().pixelColor(8, 8);
  };
  theme.Apply("light");
  EXPECT_EQ(centre().rgb(), ColorsFor(Variant::kLight).error.rgb());
  EXPECT_EQ(view_->icon()->color(), ColorsFor(Variant::kLight).error);

  // The odd spacing and capitals show that a theme name is matched trimmed and in any letter case.
  theme.Apply(" DARK ");
  EXPECT_EQ(centre().rgb(), ColorsFor(Variant::kDark).error.rgb());
  EXPECT_EQ(view_->icon()->color(), ColorsFor(Variant::kDark).error);
  theme.Apply("light");
}

}  // namespace
}  // namespace korbo::ui
