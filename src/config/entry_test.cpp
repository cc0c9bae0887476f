/*
 * Pins down which problems CheckEntry reports for a router about to be added or edited, and what
 * NormalizeEntry trims. The CheckEntry tests build routers with the helper, pass them with the
 * current list and, for an edit, the index of the entry in that list, and compare the returned
 * problems. Order and exact wording count, as the messages are compared in full. An empty result
 * means that nothing is wrong. The tests share no state and can run in any order.
 */
#include "config/entry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace korbo::config {
namespace {

// A port of 0 stands for the default one; the fields not set here keep the defaults of Router.
Router router(std::string name, std::string address, int64_t port = 0) {
  Router r;
  r.Name = std::move(name);
  r.Address = std::move(address);
  r.Port = port;
  return r;
}

TEST(CheckEntry, FieldByField) {
  using F = EntryProblem::Field;
  struct Case {
    Router entry;
    std::vector<EntryProblem> want;
  };
  // Texts that several rows expect, written out in full so that a change of wording fails the
  // test.
  const std::string v6 = "Write an IPv6 address as fe80::1, or with a port as [fe80::1]:8728.";
  const std::string notNumber = "The port after the address must be a number.";
  const std::string range = "The port after the address must be 1 to 65535.";
  const Case cases[] = {
      {router("a", "10.0.0.1"), {}},
      {router("", "  router.lan  "), {}},
      {router("a", "10.0.0.1:9000"), {}},
      {router("a", "fe80::1"), {}},
      {router("a", "[fe80::1]"), {}},
      {router("a", "[fe80::1]:8729"), {}},
      {router("a", "10.0.0.1", 65535), {}},
      {router("a", ""), {{F::kAddress, "The address is empty."}}},
      {router("a", "   "), {{F::kAddress, "The address is empty."}}},
      {router("a", "10.0.0 .1"), {{F::kAddress, "The address cannot contain spaces."}}},
      {router("a", ":8728"), {{F::kAddress, "The address has a port but no host."}}},
      {router("a", "10.0.0.1:"), {{F::kAddress, notNumber}}},
      {router("a", "10.0.0.1:api"), {{F::kAddress, notNumber}}},
      {router("a", "10.0.0.1:0"), {{F::kAddress, range}}},
      {router("a", "10.0.0.1:70000"), {{F::kAddress, range}}},
      {router("a", "[fe80::1"), {{F::kAddress, v6}}},
      {router("a", "[fe80::1]:x"), {{F::kAddress, notNumber}}},
      {router("a", "[]:8728"), {{F::kAddress, v6}}},
      {router("a", "10.0.0.1", -1), {{F::kPort, "The port must be 0 (the default) to 65535."}}},
      {router("a", "", 70000),
       {{F::kAddress, "The address is empty."},
        {F::kPort, "The port must be 0 (the default) to 65535."}}},
  };
  // With an empty list and no index, only the entry's own fields can cause a problem, not a
  // duplicate.
  for (const Case& c : cases) {
    EXPECT_EQ(CheckEntry(c.entry, {}, std::nullopt), c.want)
        << "address " << c.entry.Address << " port " << c.entry.Port;
  }
}

TEST(CheckEntry, OverlongFieldsAreRefused) {
  using F = EntryProblem::Field;
  const std::string longName = std::string(256, 'n');
  // 255 and 1024 characters are the longest values accepted; one more in each field of the next
  // router gives one problem per field.
  Router within = router(std::string(255, 'n'), std::string(1024, 'a'));
  within.Username = std::string(255, 'u');
  Router over = router(longName, std::string(1025, 'a'));
  over.Username = std::string(256, 'u');
  // Blanks around a value are not counted: they are trimmed when saved.
  Router padded = router("  " + std::string(255, 'n') + "  ", "10.0.0.1");
  EXPECT_EQ(CheckEntry(within, {}, std::nullopt), std::vector<EntryProblem>{});
  EXPECT_EQ(CheckEntry(padded, {}, std::nullopt), std::vector<EntryProblem>{});
  // The long name replaces the duplicate check, the long address the
  // address rules: one line per field.
  EXPECT_EQ(CheckEntry(over, {over}, std::nullopt),
            (std::vector<EntryProblem>{
                {F::kName, "The name is longer than 255 characters."},
                {F::kAddress, "The address is longer than 1024 characters."},
                {F::kUsername, "The user name is longer than 255 characters."},
            }));
}

TEST(CheckEntry, AKeyAnotherRouterHasIsRefused) {
  const std::vector<Router> list = {router("Home", "10.0.0.1"), router("Lab", "10.0.0.2")};
  const std::vector<EntryProblem> taken = {
      {EntryProblem::kName,
       "Router \"Home\" has the same name and address; give this one another name."}};
  // Trimmed as it will be saved, and the default port spelled out: the same key.
  EXPECT_EQ(CheckEntry(router(" Home ", "10.0.0.1:8728"), list, std::nullopt), taken);
  // Index 0 is the entry being edited, so its own key does not count against it. With index 1 the
  // same key belongs to another router and is refused.
  EXPECT_TRUE(CheckEntry(router("Home", "10.0.0.1"), list, 0).empty()) << "itself, edited";
  EXPECT_EQ(CheckEntry(router("Home", "10.0.0.1"), list, 1), taken);
  EXPECT_TRUE(CheckEntry(router("Home", "10.0.0.1", 8729), list, std::nullopt).empty());
  // Differs from the listed router in UseTLS alone; the port stays 0, so it is the default port
  // that changes with it.
  Router tls = router("Home", "10.0.0.1");
  tls.UseTLS = true;
  EXPECT_TRUE(CheckEntry(tls, list, std::nullopt).empty()) << "another port, another key";
}

TEST(CheckEntry, AParentIsAnotherRouterAndMakesNoLoop) {
  // The children share one address; their different names keep their keys apart.
  auto child = [](std::string name, std::string parent) {
    Router r = router(std::move(name), "10.0.0.9");
    r.Parent = std::move(parent);
    return r;
  };
  // core ← edge ← leaf
  const std::vector<Router> list = {router("core", "10.0.0.1"), child("edge", "core"),
                                    child("leaf", "edge")};
  // Keeps the parent messages only, so these checks do not depend on what is reported for other
  // fields.
  auto problems = [&](const Router& r, std::optional<size_t> self) {
    std::vector<std::string> out;
    for (const EntryProblem& p : CheckEntry(r, list, self)) {
      if (p.field == EntryProblem::kParent) out.push_back(p.message);
    }
    return out;
  };
  using ::testing::ElementsAre;
  using ::testing::IsEmpty;
  // The blanks around leaf must not keep it from being found in the list.
  EXPECT_THAT(problems(child("new", " leaf "), std::nullopt), IsEmpty());
  // Parent names are matched with regard to case, so "Core" does not find "core".
  EXPECT_THAT(problems(child("new", "Core"), std::nullopt),
              ElementsAre("No other router is named \"Core\"."));
  // The edited entry is not among its own possible parents, so naming itself reads as an unknown
  // name, not as a loop.
  EXPECT_THAT(problems(child("core", "core"), 0),
              ElementsAre("No other router is named \"core\"."));
  // The parent of leaf is edge and the parent of edge is core, so the chain up from leaf ends at
  // the entry being edited.
  EXPECT_THAT(problems(child("core", "leaf"), 0),
              ElementsAre("This parent would make a loop: \"leaf\" leads back to this router."));
  EXPECT_THAT(problems(child("edge", "core"), 1), IsEmpty()) << "itself, unchanged";
  // A parent renamed would leave its children naming nobody.
  const std::vector<EntryProblem> renamed = CheckEntry(child("edge2", "core"), list, 1);
  // ASSERT rather than EXPECT: with an empty result, renamed[0] below would read past the end.
  ASSERT_EQ(renamed.size(), 1u);
  // In the list, leaf still names edge, which makes the count 1. The problem belongs to the name,
  // the field whose change causes it.
  EXPECT_EQ(renamed[0], (EntryProblem{EntryProblem::kName,
                                      "1 router names this router as parent: change its parent "
                                      "first."}));
}

TEST(NormalizeEntry, TrimsAllButThePassword) {
  Router r = router("  Home ", " 10.0.0.1 ");
  r.Username = " admin ";
  r.Password = " secret ";
  r.Parent = " core ";
  const Router n = NormalizeEntry(r);
  EXPECT_EQ(n.Parent, "core");
  EXPECT_EQ(n.Name, "Home");
  EXPECT_EQ(n.Address, "10.0.0.1");
  EXPECT_EQ(n.Username, "admin");
  // Blanks may be part of a password, so they must come through unchanged.
  EXPECT_EQ(n.Password, " secret ");
}

}  // namespace
}  // namespace korbo::config
