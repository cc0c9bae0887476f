/*
 * Runs HasDisplay over a table of made-up environments, each served from a map, so the variables
 * of the machine running the tests play no part.
 */
#include "platform/display.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace korbo::platform {
namespace {

TEST(HasDisplayTest, XcbAndWaylandNeedADisplayOthersDoNot) {
  struct Case {
    std::map<std::string, std::string> env;
    bool want;
  };
  // With no display set, "wayland;offscreen" is true because the second entry needs no server,
  // while "xcb:nograb" is false because the option is cut off before the name is compared.
  const Case cases[] = {
      {{}, false},
      {{{"DISPLAY", ":0"}}, true},
      {{{"WAYLAND_DISPLAY", "wayland-0"}}, true},
      {{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, false},
      {{{"QT_QPA_PLATFORM", ""}}, false},
      {{{"QT_QPA_PLATFORM", "xcb"}}, false},
      {{{"QT_QPA_PLATFORM", "xcb:nograb"}}, false},
      {{{"QT_QPA_PLATFORM", "wayland"}}, false},
      {{{"QT_QPA_PLATFORM", "wayland-egl"}}, false},
      {{{"QT_QPA_PLATFORM", "wayland;xcb"}}, false},
      {{{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":1"}}, true},
      {{{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", "wayland-1"}}, true},
      {{{"QT_QPA_PLATFORM", "offscreen"}}, true},
      {{{"QT_QPA_PLATFORM", "minimal"}}, true},
      {{{"QT_QPA_PLATFORM", "vnc:size=800x600"}}, true},
      {{{"QT_QPA_PLATFORM", "eglfs"}}, true},
      {{{"QT_QPA_PLATFORM", "linuxfb"}}, true},
      {{{"QT_QPA_PLATFORM", "wayland;offscreen"}}, true},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const auto& [k, v] : c.env) trace += k + "=" + v + " ";
    SCOPED_TRACE(trace);
    EXPECT_EQ(HasDisplay([&](const char* name) -> const char* {
                // A missing name gives nullptr and an empty entry gives "", so unset and empty are
                // separate inputs here.
                auto it = c.env.find(name);
                return it == c.env.end() ? nullptr : it->second.c_str();
              }),
              c.want);
  }
}

}  // namespace
}  // namespace korbo::platform
