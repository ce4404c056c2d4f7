// The manual page doc/man/nqo.1 against the expression module's tables:
// every function with its number of arguments, every constant and unit
// with its value, every prefixed unit and every prefix with its
// multiplier, each in its subsection of the page.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "manpage_test_util.h"
#include "omxpack/num/numio_internal.h"

namespace {

using mantest::ManEntry;
using mantest::ManPage;

// The value that begins a paragraph's text ("1.3806505e-23 J/K, ..."),
// read as the expression module's table holds it; false when the text
// begins with no number.
bool LeadingValue(const std::string &body, double *value) {
  const std::string word = body.substr(0, body.find_first_of(" ,"));
  char *end = nullptr;
  *value = std::strtod(word.c_str(), &end);
  return !word.empty() && *end == '\0';
}

// Expects a paragraph tagged `key` in one of the subsections whose text
// begins with `value`.
void ExpectValueEntry(const ManPage &page, const std::set<std::string> &subsections,
                      const std::string &key, double value) {
  bool tagged = false;
  for (const ManEntry &e : page.entries) {
    if (e.section != "THE EXPRESSION LANGUAGE" || !subsections.count(e.subsection) || e.tag != key)
      continue;
    tagged = true;
    double shown = 0;
    EXPECT_TRUE(LeadingValue(e.body, &shown) && shown == value)
        << key << ": the page shows \"" << e.body << "\", the table holds " << value;
  }
  EXPECT_TRUE(tagged) << key << " is not in the page";
}

ManPage NqoPage() {
  ManPage page = mantest::ReadManPage("nqo.1");
  EXPECT_TRUE(page.found);
  return page;
}

}  // namespace

TEST(NumioManPage, ShowsEveryFunctionWithItsArguments) {
  const ManPage page = NqoPage();
  const char *name = nullptr;
  int nargs = 0;
  for (size_t i = 0; numio_internal::listed_function(i, &name, &nargs); ++i) {
    bool shown = false;
    for (const ManEntry &e : page.entries) {
      if (e.subsection != "Functions" || e.tag.rfind(name, 0) != 0) continue;
      const size_t open = e.tag.find('('), close = e.tag.find(')');
      const std::string args = e.tag.substr(open + 1, close - open - 1);
      int count = 0;
      if (!args.empty())
        for (char c : "," + args) count += c == ',';
      EXPECT_EQ(count, nargs) << e.tag;
      shown = true;
    }
    EXPECT_TRUE(shown) << name << " is not in the page";
  }
}

TEST(NumioManPage, ShowsEveryConstantAndUnitWithItsValue) {
  const ManPage page = NqoPage();
  const std::set<std::string> plain = {"Mathematical constants", "Physical constants", "Units"};
  const char *key = nullptr;
  double value = 0;
  for (size_t i = 0; numio_internal::listed_constant(i, &key, &value); ++i)
    ExpectValueEntry(page, plain, key, value);
}

TEST(NumioManPage, ShowsEveryPrefixedUnitAndPrefix) {
  const ManPage page = NqoPage();
  const char *base = nullptr;
  double value = 0;
  int power = 0;
  for (size_t i = 0; numio_internal::listed_family(i, &base, &value, &power); ++i) {
    // The unprefixed unit: the base value to the power, as the table computes it.
    double v = value;
    if (power >= 2) v *= value;
    if (power >= 3) v *= value;
    const std::string key = std::string(base) + (power >= 2 ? std::to_string(power) : "");
    ExpectValueEntry(page, {"Units with prefixes"}, key, v);
  }
  const char *text = nullptr;
  double factor = 0;
  for (size_t i = 0; numio_internal::listed_prefix(i, &text, &factor); ++i)
    if (*text) ExpectValueEntry(page, {"Prefixes"}, text, factor);
}
