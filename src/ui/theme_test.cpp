/*
 * Checks how theme values map to a forced variant or to the desktop's preference, and that the
 * right palette ends up installed. The palette belongs to the whole application, so it carries
 * over from one test to the next; each theme test sets the desktop preference itself instead of
 * relying on the machine's.
 */
#include "ui/theme.h"

#include <QApplication>

#include <gtest/gtest.h>

#include "ui/desktop_preference.h"

namespace korbo::ui {
namespace {

TEST(ThemeTest, ValuesForceOrFollow) {
  Theme theme;
  // Clears the preference read from the desktop, so that following it leads back to the startup
  // palette.
  theme.Desktop().Set(std::nullopt);
  struct Case {
    const char* value;
    std::optional<Variant> forced;
  };
  const Case cases[] = {{"dark", Variant::kDark},    {"  Dark ", Variant::kDark},
                        {"DARK", Variant::kDark},    {"Light", Variant::kLight},
                        {"lIGHT", Variant::kLight},  {"system", std::nullopt},
                        {"", std::nullopt},          {"blue", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    theme.Apply(c.value);
    EXPECT_EQ(theme.Forced(), c.forced);
    if (c.forced) {
      EXPECT_EQ(theme.Effective(), *c.forced);
    } else {
      EXPECT_EQ(QApplication::palette().color(QPalette::Window),
                Theme::SystemPalette().color(QPalette::Window));
    }
  }
}

TEST(ThemeTest, DarkBackToSystemRemovesTheForcedVariant) {
  Theme theme;
  theme.Desktop().Set(std::nullopt);
  theme.Apply("dark");
  EXPECT_EQ(QApplication::palette().color(QPalette::Window),
            DarkPalette().color(QPalette::Window));
  // The startup palette must have survived the dark one; capturing it late would make dark the
  // "system" palette.
  theme.Apply("system");
  EXPECT_EQ(QApplication::palette().color(QPalette::Window),
            Theme::SystemPalette().color(QPalette::Window));
}

TEST(ThemeTest, SystemFollowsTheDesktopPreferenceLive) {
  Theme theme;
  theme.Apply("system");
  theme.Desktop().Set(Variant::kDark);
  EXPECT_EQ(theme.Effective(), Variant::kDark);
  theme.Desktop().Set(Variant::kLight);
  EXPECT_EQ(theme.Effective(), Variant::kLight);

  // A forced variant ignores the desktop.
  theme.Apply("dark");
  theme.Desktop().Set(Variant::kLight);
  EXPECT_EQ(theme.Effective(), Variant::kDark);
  theme.Desktop().Set(std::nullopt);
  // Leaves the light palette installed for whatever runs next.
  theme.Apply("light");
}

TEST(ThemeTest, PortalColourSchemeValues) {
  EXPECT_EQ(DesktopPreference::FromPortalScheme(1), Variant::kDark);
  EXPECT_EQ(DesktopPreference::FromPortalScheme(2), Variant::kLight);
  EXPECT_EQ(DesktopPreference::FromPortalScheme(0), std::nullopt);
  // Numbers other than 1 and 2 mean no preference, unknown ones included.
  EXPECT_EQ(DesktopPreference::FromPortalScheme(7), std::nullopt);
}

TEST(ThemeTest, CaptionIsSmallerThanRegular) {
  QFont base = QApplication::font();
  // Needs an application font set in points and larger than the 7.5 floor, else the caption would
  // not be smaller.
  EXPECT_LT(CaptionFont(base).pointSizeF(), base.pointSizeF());
  EXPECT_TRUE(BoldFont(base).bold());
}

}  // namespace
}  // namespace korbo::ui
