#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "history/store.h"

namespace korbo::history {
namespace {

// Sets %LOCALAPPDATA% for the scope ("" unsets it), then restores it. The
// C runtime's copy is the one std::getenv reads.
class LocalAppData {
 public:
  explicit LocalAppData(const char* value) {
    if (const char* old = std::getenv("LOCALAPPDATA")) old_ = old;
    _putenv_s("LOCALAPPDATA", value);
  }
  ~LocalAppData() { _putenv_s("LOCALAPPDATA", old_ ? old_->c_str() : ""); }
  LocalAppData(const LocalAppData&) = delete;
  LocalAppData& operator=(const LocalAppData&) = delete;

 private:
  std::optional<std::string> old_;
};

TEST(DefaultPath, LocalApplicationData) {
  {
    LocalAppData dir(R"(C:\Users\u\AppData\Local)");
    EXPECT_EQ(DefaultPath().value, R"(C:\Users\u\AppData\Local\korbo\history.sqlite3)");
  }
  LocalAppData unset("");
  ASSERT_EQ(std::getenv("LOCALAPPDATA"), nullptr);
  auto none = DefaultPath();
  EXPECT_EQ(none.err.Text(), "history: %LocalAppData% is not defined");
  EXPECT_EQ(none.value, "");
}

}  // namespace
}  // namespace korbo::history
