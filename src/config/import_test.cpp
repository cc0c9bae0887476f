/*
 * Checks how pasted text becomes routers: the line forms, the problem text of bad lines,
 * duplicates, and the settings taken from the common router. The first two tests go through parse,
 * which reduces a result to line number, name, address and problem, and compare whole lists, so a
 * missing or extra line fails too. The last test calls ParseImport directly, because it looks at
 * credentials and TLS flags that parse drops.
 */
#include "config/import.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace korbo::config {
namespace {

// What a test cares about in one parsed line.
struct Got {
  int line;
  std::string name;
  std::string address;
  std::string problem;

  friend bool operator==(const Got&, const Got&) = default;
  // GoogleTest prints a value with this operator when a comparison fails; without it the message
  // would not be readable.
  friend std::ostream& operator<<(std::ostream& os, const Got& g) {
    return os << "{" << g.line << ", \"" << g.name << "\", \"" << g.address << "\", \"" << g.problem
              << "\"}";
  }
};

// The common router is left empty, so nothing in a result can come from it.
std::vector<Got> parse(std::string_view text, const std::vector<Router>& existing = {}) {
  std::vector<Got> out;
  for (const ImportLine& l : ParseImport(text, Router{}, existing)) {
    out.push_back({l.line, l.router.Name, l.router.Address, l.problem});
  }
  return out;
}

// Repeats the text of import.cpp, where it is local to the file, so the two must be changed
// together.
constexpr const char* kForm =
    "Write a line as an address, or as a name, a comma and an address; put a name that "
    "holds a comma in double quotes.";

TEST(ParseImport, LineForms) {
  struct Case {
    const char* text;
    std::vector<Got> want;
  };
  const Case cases[] = {
      {"", {}},
      {"10.0.0.1", {{1, "", "10.0.0.1", ""}}},
      {"  Home , 10.0.0.1:9000  ", {{1, "Home", "10.0.0.1:9000", ""}}},
      {"fe80::1\n[fe80::2]:8729", {{1, "", "fe80::1", ""}, {2, "", "[fe80::2]:8729", ""}}},
      {"# the office\n\n   \r\nLab,lab.lan\r\n  # spare\n", {{4, "Lab", "lab.lan", ""}}},
      {R"("Smith, HQ",10.0.0.1)", {{1, "Smith, HQ", "10.0.0.1", ""}}},
      {R"( "Say ""hi""" , 10.0.0.1)", {{1, R"(Say "hi")", "10.0.0.1", ""}}},
      {R"("only quoted")", {{1, "", "only quoted", "The address cannot contain spaces."}}},
      {R"("open,10.0.0.1)", {{1, "", "", "A double quote is not closed."}}},
      {R"("a"b,10.0.0.1)", {{1, "", "", "Only a comma may follow a closing double quote."}}},
      {"a,b,10.0.0.1", {{1, "a", "b", kForm}}},
      {"Home,", {{1, "Home", "", "The address is empty."}}},
      {",10.0.0.1", {{1, "", "10.0.0.1", ""}}},
      {"10.0.0.1:api", {{1, "", "10.0.0.1:api", "The port after the address must be a number."}}},
      {"10.0.0.1:70000",
       {{1, "", "10.0.0.1:70000", "The port after the address must be 1 to 65535."}}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.text), c.want) << c.text;
}

TEST(ParseImport, DuplicatesWithinThePasteAndAgainstTheList) {
  Router home;
  home.Name = "Home";
  home.Address = "10.0.0.1";
  const std::string taken =
      "Router \"Home\" has the same name and address; give this one another name.";
  const std::string takenLab =
      "Router \"Lab\" has the same name and address; give this one another name.";
  EXPECT_EQ(
      parse("Home,10.0.0.1:8728\nLab,10.0.0.2\nOther,10.0.0.2\n Lab , 10.0.0.2:8728\n", {home}),
      (std::vector<Got>{{1, "Home", "10.0.0.1:8728", taken},
                        {2, "Lab", "10.0.0.2", ""},
                        {3, "Other", "10.0.0.2", ""},
                        {4, "Lab", "10.0.0.2:8728", takenLab}}));
  // Two problems on one line are both told.
  EXPECT_EQ(parse("Home,10.0.0.1\nHome,10.0.0.1 x"),
            (std::vector<Got>{{1, "Home", "10.0.0.1", ""},
                              {2, "Home", "10.0.0.1 x", "The address cannot contain spaces."}}));
  // Without a name, the message calls the router by its address.
  EXPECT_EQ(parse("10.0.0.9\n10.0.0.9"),
            (std::vector<Got>{{1, "", "10.0.0.9", ""},
                              {2, "", "10.0.0.9",
                               "Router \"10.0.0.9\" has the same name and address; give this "
                               "one another name."}}));
}

TEST(ParseImport, EveryRouterTakesTheCommonCredentialsAndTransport) {
  Router common;
  // Name, address and port of the common router must not reach the results.
  common.Name = "ignored";
  common.Address = "ignored";
  common.Port = 9999;
  common.Username = "admin";
  // The blanks show that the password is passed on untrimmed.
  common.Password = " s3cret ";
  common.UseTLS = true;
  common.InsecureSkipVerify = true;
  const auto lines = ParseImport("a,10.0.0.1\n10.0.0.2:8000", common, {});
  // Stops the test before the indexing below could run past the end.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].router, (Router{.Name = "a",
                                     .Address = "10.0.0.1",
                                     .Port = 0,
                                     .Username = "admin",
                                     .Password = " s3cret ",
                                     .UseTLS = true,
                                     .InsecureSkipVerify = true}));
  EXPECT_EQ(lines[1].router.Address, "10.0.0.2:8000");
  // The 8000 stays part of the address text and is not copied to Port.
  EXPECT_EQ(lines[1].router.Port, 0);
  // With TLS, the same address on the default port is another router.
  Router home{.Name = "", .Address = "10.0.0.1"};
  EXPECT_EQ(ParseImport("10.0.0.1", common, {home})[0].problem, "");
}

}  // namespace
}  // namespace korbo::config
