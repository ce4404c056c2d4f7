// Constants and units: the table contents, its order, the prefixed families
// and the filling and release of the table.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "omxpack/num/numio.h"
#include "omxpack/num/numio_internal.h"

namespace {

// Every test starts with a table filled at debug level 0 and leaves it so.
class ConstantTest : public ::testing::Test {
 protected:
  // Each test starts from a full table filled at debug level 0, where entries hold only keys and
  // values.
  void SetUp() override { reset(0); }
  void TearDown() override {
    // The injected insert failure is turned off first, because the refill in reset would otherwise
    // fail on a count a test left set.
    numio_internal::fail_constant_insert_after(-1);
    reset(0);
  }
  // Drops the table and fills it again at the given level, which decides whether entries keep
  // their quantity and unit texts. The level returns to 0 afterwards, so later lookups print no
  // trace. A failed ASSERT here ends only this helper, not the calling test.
  static void reset(int debug) {
    dpconstant_free();
    numio_debug(debug);
    ASSERT_EQ(dpconstant_init(), 0);
    numio_debug(0);
  }
};

// One plain entry as documented; unit is null for pure numbers such as pi.
struct Documented {
  const char *key;
  double value;
  const char *quantity;
  const char *unit;
};

// The plain entries as documented.
constexpr Documented kDocumented[] = {
      {"inf", 1.7976931348623157e308, "infinity", nullptr},
      {"gamma", 0.5772156649015329, "gamma number", nullptr},
      {"pi", 3.141592653589793, "pi number", nullptr},
      {"e", 2.718281828459045, "Euler number", nullptr},
      {"rad", 1, "angle", "rad"},
      {"mrad", 0.001, "angle", "rad"},
      {"urad", 1e-06, "angle", "rad"},
      {"deg", 0.017453292519943295, "angle", "rad"},
      {"mdeg", 1.7453292519943296e-05, "angle", "rad"},
      {"udeg", 1.7453292519943295e-08, "angle", "rad"},
      {"gon", 0.015707963267948967, "angle", "rad"},
      {"mgon", 1.5707963267948967e-05, "angle", "rad"},
      {"ugon", 1.5707963267948965e-08, "angle", "rad"},
      {"arcmin", 0.0002908882086657216, "angle", "rad"},
      {"arcsec", 4.84813681109536e-06, "angle", "rad"},
      {"sr", 1, "spherical angle", "sr"},
      {"k", 1.3806505e-23, "Boltzmann constant", "J/K"},
      {"me", 9.1093826e-31, "electron rest mass", "kg"},
      {"mp", 1.67262171e-27, "proton rest mass", "kg"},
      {"md", 3.34358335e-27, "deuteron rest mass", "kg"},
      {"mn", 1.67492728e-27, "neutron rest mass", "kg"},
      {"NA", 6.0221415e23, "Avogadro number", "1/mol"},
      {"re", 2.817940325e-15, "classical electron radius", "m"},
      {"c", 299792458, "velocity of light", "m/s"},
      {"ec", 1.60217653e-19, "electron charge", "C"},
      {"h", 6.6260693e-34, "Planck constant", "J*s"},
      {"gN", 6.6742e-11, "gravitational constant", "m3/kg/s2"},
      {"ga", 9.80665, "gravitational acceleration", "m/s2"},
      {"u0", 1.2566370614359173e-06, "permeability of vacuum", "H/m"},
      {"e0", 8.854187817620389e-12, "permittivity of vacuum", "F/m"},
      {"min", 60, "time", "s"},
      {"hr", 3600, "time", "s"},
      {"d", 86400, "time", "s"},
      {"in", 0.0254, "length", "m"},
      {"ft", 0.3048, "length", "m"},
      {"yd", 0.9144, "length", "m"},
      {"mile", 1609.344, "length", "m"},
      {"sm", 1852, "length", "m"},
      {"nmi", 1852, "length", "m"},
      {"NM", 1852, "length", "m"},
      {"Ao", 1e-10, "length", "m"},
      {"kn", 0.5144444444444445, "speed", "m/s"},
      {"b", 1e-28, "area", "m2"},
      {"a", 100, "area", "m2"},
      {"ha", 10000, "area", "m2"},
      {"lb", 0.45359237, "mass", "kg"},
      {"oz", 0.0283495, "mass", "kg"},
      {"amu", 1.66053886e-27, "mass", "kg"},
      {"erg", 1e-07, "energy", "J"},
      {"K", 1, "temperature", "K"},
      {"mK", 0.001, "temperature", "K"},
      {"uK", 1e-06, "temperature", "K"},
      {"degK", 1, "temperature", "K"},
      {"degC", 1, "temperature", "K"},
      {"degF", 0.5555555555555556, "temperature", "K"},
      {"p", 0.00980665, "force", "N"},
      {"lbf", 4.4482216152605, "force", "N"},
      {"pdl", 0.138255, "force", "N"},
      {"dyn", 1e-05, "force", "N"},
      {"atm", 101325, "physical atmospheric pressure", "Pa"},
      {"at", 98066.5, "technical atmospheric pressure", "Pa"},
      {"psi", 6894.757293168361, "pressure", "Pa"},
      {"Torr", 133.3224, "pressure", "Pa"},
      {"Byte", 1, "Byte (digital information)", "Byte"},
      {"kByte", 1000, "KiloByte (digital information)", "Byte"},
      {"MByte", 1000000, "MegaByte (digital information)", "Byte"},
      {"GByte", 1000000000, "GigaByte (digital information)", "Byte"},
      {"TByte", 1000000000000, "TeraByte (digital information)", "Byte"},
      {"PByte", 1000000000000000, "PetaByte (digital information)", "Byte"},
      {"EByte", 1e18, "ExaByte (digital information)", "Byte"},
      {"ZByte", 1e21, "ZettaByte (digital information)", "Byte"},
      {"YByte", 1e24, "YottaByte (digital information)", "Byte"},
      {"KiByte", 1024, "KibiByte (digital information)", "Byte"},
      {"MiByte", 1048576, "MebiByte (digital information)", "Byte"},
      {"GiByte", 1073741824, "GibiByte (digital information)", "Byte"},
      {"TiByte", 1099511627776, "TebiByte (digital information)", "Byte"},
      {"PiByte", 1125899906842624, "PebiByte (digital information)", "Byte"},
      {"EiByte", 1.152921504606847e18, "ExbiByte (digital information)", "Byte"},
      {"ZiByte", 1.1805916207174113e21, "ZebiByte (digital information)", "Byte"},
      {"YiByte", 1.2089258196146292e24, "YobiByte (digital information)", "Byte"},
      {"B", 1, "Byte (digital information)", "Byte"},
      {"kB", 1000, "KiloByte (digital information)", "Byte"},
      {"MB", 1000000, "MegaByte (digital information)", "Byte"},
      {"GB", 1000000000, "GigaByte (digital information)", "Byte"},
      {"TB", 1000000000000, "TeraByte (digital information)", "Byte"},
      {"PB", 1000000000000000, "PetaByte (digital information)", "Byte"},
      {"EB", 1e18, "ExaByte (digital information)", "Byte"},
      {"ZB", 1e21, "ZettaByte (digital information)", "Byte"},
      {"YB", 1e24, "YottaByte (digital information)", "Byte"},
      {"KiB", 1024, "KibiByte (digital information)", "Byte"},
      {"MiB", 1048576, "MebiByte (digital information)", "Byte"},
      {"GiB", 1073741824, "GibiByte (digital information)", "Byte"},
      {"TiB", 1099511627776, "TebiByte (digital information)", "Byte"},
      {"PiB", 1125899906842624, "PebiByte (digital information)", "Byte"},
      {"EiB", 1.152921504606847e18, "ExbiByte (digital information)", "Byte"},
      {"ZiB", 1.1805916207174113e21, "ZebiByte (digital information)", "Byte"},
      {"YiB", 1.2089258196146292e24, "YobiByte (digital information)", "Byte"},
};

// Mode 0 asks for the exact key, and == demands the documented value to the last bit.
TEST_F(ConstantTest, PlainEntriesHaveTheirDocumentedValues) {
  for (const auto &d : kDocumented) {
    DPConstant *c = nullptr;
    ASSERT_EQ(dpconstant_search(d.key, &c, 0), 0) << d.key;
    EXPECT_EQ(c->Value, d.value) << d.key;
    EXPECT_STREQ(c->Key, d.key);
  }
}

TEST_F(ConstantTest, TableHoldsAllKeysOnceInDescendingOrder) {
  std::set<std::string> keys;
  long n = 0;
  const DPConstant *previous = nullptr;
  // Walks from the root along Next. Each Previous must point back to the entry before it, and each
  // key must compare strictly lower than the one before, so a repeated key fails as well.
  for (const DPConstant *c = numio_internal::constant_root(); c; c = c->Next, ++n) {
    keys.insert(c->Key);
    EXPECT_EQ(c->Previous, previous);
    if (previous) {
      EXPECT_GT(std::strcmp(previous->Key, c->Key), 0) << c->Key;
    }
    previous = c;
  }
  // 97 + 26*20 = 617 insertions, and 617 distinct keys in the list means no prefixed key coincides
  // with a plain key or with another family's key.
  EXPECT_EQ(n, 617);  // 97 plain entries and 26 families of 20 keys
  EXPECT_EQ(keys.size(), 617u);
}

// The prefixed families as documented: base, base value, power, quantity, unit.
struct DocumentedFamily {
  const char *base;
  double value;
  int power;
  const char *quantity;
  const char *unit;
};
// There are 24 bases in 26 families: s and m come in more than one power, and the power digit
// appended to the key tells them apart.
constexpr DocumentedFamily kDocumentedFamilies[] = {
    {"C", 1, 1, "electric charge", "C"},          {"V", 1, 1, "voltage", "V"},
    {"F", 1, 1, "electric capacity", "F"},        {"Ohm", 1, 1, "electric resistance", "Ohm"},
    {"S", 1, 1, "electric conductivity", "S"},    {"T", 1, 1, "magnetic induction", "T"},
    {"G", 0.0001, 1, "magnetic induction", "T"},  {"Wb", 1, 1, "magnetic flux", "Wb"},
    {"H", 1, 1, "magnetic inductivity", "H"},     {"A", 1, 1, "electric current", "A"},
    {"s", 1, 1, "time", "s"},                     {"s", 1, 2, "time^2", "s2"},
    {"Hz", 1, 1, "frequency", "1/s"},             {"m", 1, 1, "length", "m"},
    {"m", 1, 2, "area", "m2"},                    {"m", 1, 3, "volume", "m3"},
    {"l", 0.001, 1, "volume", "m3"},              {"g", 0.001, 1, "mass", "kg"},
    {"mol", 1, 1, "molecular amount", "mol"},     {"J", 1, 1, "energy", "J"},
    {"eV", 1.60217653e-19, 1, "energy", "J"},     {"cal", 4.1868, 1, "energy", "J"},
    {"W", 1, 1, "power", "W"},                    {"N", 1, 1, "force", "N"},
    {"Pa", 1, 1, "pressure", "Pa"},               {"bar", 100000, 1, "pressure", "Pa"},
};

// SI prefixes with their decimal exponent for power 1.
struct DocumentedPrefix {
  const char *text;
  int exponent;
};
// Twenty prefixes, from Y (24) down to y (-24), with "" for the bare base. For power p the
// exponent is multiplied by p, so cm2 gets 1e-4 and cm3 gets 1e-6.
constexpr DocumentedPrefix kDocumentedPrefixes[] = {
    {"Y", 24},  {"Z", 21},  {"E", 18},  {"P", 15},  {"T", 12},  {"G", 9},   {"M", 6},
    {"k", 3},   {"h", 2},   {"", 0},    {"d", -1},  {"c", -2},  {"m", -3},  {"u", -6},
    {"n", -9},  {"p", -12}, {"f", -15}, {"a", -18}, {"z", -21}, {"y", -24}};

// The unit is held as a string with "" for a null one, so a unitless entry compares against an
// empty text.
struct Listed {
  double value;
  std::string quantity, unit;
};

// The whole table as inserting the documented entries one by one in their
// order would leave it: a later key replaces an earlier one, and the keys
// are listed in descending byte order.
std::map<std::string, Listed, std::greater<>> documented_table() {
  // std::greater<> orders the keys in descending byte order, the order the table's list keeps from
  // its root.
  std::map<std::string, Listed, std::greater<>> table;
  // operator[] overwrites, so a later duplicate key would replace an earlier one, as insertion
  // does.
  for (const auto &d : kDocumented) table[d.key] = {d.value, d.quantity, d.unit ? d.unit : ""};
  for (const auto &f : kDocumentedFamilies) {
    for (const auto &p : kDocumentedPrefixes) {
      // For example, prefix "k" with base "m" and power 2 gives "km2".
      std::string key = std::string(p.text) + f.base;
      if (f.power >= 2) key += std::to_string(f.power);
      // The multiplier is the double nearest to the decimal power as written,
      // read back from its text; the base value is raised by multiplication.
      double factor = std::strtod(("1e" + std::to_string(p.exponent * f.power)).c_str(), nullptr);
      double base = f.value;
      // The loop multiplies power-1 times, so a power-2 base value v becomes v*v before the prefix
      // factor scales it. The bitwise comparison below expects the table to produce these very
      // doubles.
      for (int i = 1; i < f.power; ++i) base *= f.value;
      table[key] = {base * factor, f.quantity, f.unit};
    }
  }
  return table;
}

// Filled at debug level 0 (keys and values only) and above it (with texts).
TEST_F(ConstantTest, ListingMatchesAnIndependentSortOfAllInsertions) {
  // Both levels must list the same keys and values; only the texts differ.
  const auto expected = documented_table();
  for (int debug : {0, 1}) {
    reset(debug);
    auto it = expected.begin();
    const DPConstant *previous = nullptr;
    // Walks the list and the expected map side by side, so an extra entry, a missing one or a key
    // out of place shows up as a mismatch.
    for (const DPConstant *c = numio_internal::constant_root(); c;
         previous = c, c = c->Next, ++it) {
      ASSERT_NE(it, expected.end()) << "extra key " << c->Key;
      EXPECT_EQ(c->Key, it->first);
      // memcmp compares bits, so a last-bit rounding difference in a prefixed value fails, and so
      // does 0.0 against -0.0, which == would accept.
      EXPECT_EQ(std::memcmp(&c->Value, &it->second.value, sizeof(double)), 0) << c->Key;
      if (debug) {
        EXPECT_STREQ(c->Quantity, it->second.quantity.c_str()) << c->Key;
        // A null unit stands for the empty expected unit of the pure numbers.
        EXPECT_STREQ(c->Unit ? c->Unit : "", it->second.unit.c_str()) << c->Key;
      } else {
        // At level 0 no texts are kept, not even for entries that have a unit.
        EXPECT_EQ(c->Quantity, nullptr) << c->Key;
        EXPECT_EQ(c->Unit, nullptr) << c->Key;
      }
      EXPECT_EQ(c->Previous, previous) << c->Key;
    }
    EXPECT_EQ(it, expected.end()) << "debug " << debug;
  }
}

// Entries inserted before dpconstant_init stay in the table afterwards, but a key the documented
// table also has takes the documented value: km ends up with 1000, not 5.5.
TEST_F(ConstantTest, FillingMergesEntriesInsertedBeforeIt) {
  dpconstant_free();
  numio_debug(1);
  ASSERT_EQ(dpconstant_insert("mine", "u", "zzzTest", 4.5, nullptr), 0);
  ASSERT_EQ(dpconstant_insert("mine", "u", "km", 5.5, nullptr), 0);  // replaced by the table
  ASSERT_EQ(dpconstant_insert("mine", "u", "Aaa", 6.5, nullptr), 0);
  ASSERT_EQ(dpconstant_init(), 0);
  numio_debug(0);
  auto expected = documented_table();
  // Only the two keys the documented table lacks keep their inserted values.
  expected["zzzTest"] = {4.5, "mine", "u"};
  expected["Aaa"] = {6.5, "mine", "u"};
  auto it = expected.begin();
  for (const DPConstant *c = numio_internal::constant_root(); c; c = c->Next, ++it) {
    ASSERT_NE(it, expected.end()) << "extra key " << c->Key;
    EXPECT_EQ(c->Key, it->first);
    EXPECT_EQ(c->Value, it->second.value) << c->Key;
    EXPECT_STREQ(c->Quantity, it->second.quantity.c_str()) << c->Key;
  }
  EXPECT_EQ(it, expected.end());
  // One call frees both the inserted entries and the filled ones, leaving the root null.
  ASSERT_EQ(dpconstant_free(), 0);  // and release both kinds of entries
  EXPECT_EQ(numio_internal::constant_root(), nullptr);
}

// Each text is a number, an underscore and a key, and the key's value multiplies the number; the
// results are compared exactly.
TEST_F(ConstantTest, UnitsEvaluateToSiValues) {
  struct Case {
    const char *text;
    double value;  // values from python3
  };
  // Keys that look like prefixes resolve to their own plain entries: h is the Planck constant, c
  // the speed of light, k the Boltzmann constant and a the area unit. GG is giga times G's 0.0001,
  // which is 1e5.
  const Case cases[] = {
      {"1_km", 1000},          {"1_mm2", 1e-06},     {"1_cm3", 1e-06},
      {"1_l", 0.001},          {"1_ml", 1e-06},      {"1_kg", 1},
      {"1_mg", 1e-06},         {"1_min", 60},        {"1_ms", 0.001},
      {"1_mile", 1609.344},    {"1_in", 0.0254},     {"1_keV", 1.60217653e-16},
      {"1_kcal", 4186.8},      {"1_mbar", 100},      {"1_zm2", 1e-42},
      {"1_zs2", 1e-42},        {"1_ym3", 1e-72},     {"1_Ym3", 1e72},
      {"1_GiB", 1073741824},   {"1_GB", 1e9},        {"1_KiByte", 1024},
      {"1_degF", 0.5555555555555556},                {"1_GG", 100000},
      {"1_GT", 1e9},           {"1_hm", 100},        {"1_hPa", 100},
      {"1_h", 6.6260693e-34},  {"1_c", 299792458},   {"1_k", 1.3806505e-23},
      {"1_a", 100},            {"1_b", 1e-28},       {"1_e", 2.718281828459045},
      {"1_uK", 1e-06},         {"1_mdeg", 1.7453292519943296e-05},
      {"1_MHz", 1e6},          {"1_nm", 1e-9},       {"1_Ao", 1e-10},
      {"1_mmol", 0.001},       {"1_kOhm", 1000},     {"1_pF", 1e-12},
  };
  for (const auto &c : cases) {
    int err = -1;
    EXPECT_EQ(num_str2double(c.text, nullptr, &err), c.value) << c.text;
    EXPECT_EQ(err, NumSuccess) << c.text;
  }
  int err = -1;
  const char *tail = nullptr;
  // The whole text is refused: the result is 0, not the 1 that starts it.
  EXPECT_EQ(num_str2double("1_i", &tail, &err), 0.0);  // start of a key, not a key
  EXPECT_EQ(err, NumNoFloatNumber);
  // The longest key here is K, the temperature entry with value 1, so the result is 1 and parsing
  // stops before m.
  EXPECT_EQ(num_str2double("1_Km", &tail, &err), 1.0);  // case-sensitive: K, then m is tail
  EXPECT_STREQ(tail, "m");
}

// Mode 0 matches only a whole key. Mode 1 returns the longest key that starts the text: mile2
// gives mile rather than m, and mm2x gives mm2. Not-found cases must also reset the result pointer
// to null.
TEST_F(ConstantTest, SearchFindsExactKeysAndLongestPrefixes) {
  struct Case {
    const char *key;
    int mode;
    const char *found;  // null: not found
  };
  const Case cases[] = {{"m", 0, "m"},       {"mx", 0, nullptr},  {"mx", 1, "m"},
                        {"min", 1, "min"},   {"mile2", 1, "mile"}, {"mm", 1, "mm"},
                        {"mm2x", 1, "mm2"},  {"i", 1, nullptr},   {"", 1, nullptr},
                        {"gammax", 1, "gamma"}, {"degC", 1, "degC"}, {"zz", 1, nullptr}};
  for (const auto &c : cases) {
    DPConstant *p = nullptr;
    int status = dpconstant_search(c.key, &p, c.mode);
    if (c.found) {
      ASSERT_EQ(status, 0) << c.key;
      EXPECT_STREQ(p->Key, c.found) << c.key;
    } else {
      EXPECT_EQ(status, -1) << c.key;
      EXPECT_EQ(p, nullptr) << c.key;
    }
  }
  // A null key is refused with -1.
  EXPECT_EQ(dpconstant_search(nullptr, nullptr, 1), -1);
}

// At level 0, k has no texts. After a refill at level 1 they are present: pi has a quantity but no
// unit, and mm2 carries its family's quantity and unit.
TEST_F(ConstantTest, TextsAreKeptOnlyAboveDebugLevelZero) {
  DPConstant *k = nullptr;
  ASSERT_EQ(dpconstant_search("k", &k, 0), 0);
  EXPECT_EQ(k->Quantity, nullptr);
  EXPECT_EQ(k->Unit, nullptr);
  reset(1);
  ASSERT_EQ(dpconstant_search("k", &k, 0), 0);
  EXPECT_STREQ(k->Quantity, "Boltzmann constant");
  EXPECT_STREQ(k->Unit, "J/K");
  DPConstant *pi = nullptr;
  ASSERT_EQ(dpconstant_search("pi", &pi, 0), 0);
  EXPECT_STREQ(pi->Quantity, "pi number");
  EXPECT_EQ(pi->Unit, nullptr);
  DPConstant *mm2 = nullptr;
  ASSERT_EQ(dpconstant_search("mm2", &mm2, 0), 0);
  EXPECT_STREQ(mm2->Quantity, "area");
  EXPECT_STREQ(mm2->Unit, "m2");

  // Prints the table into a temporary file and reads it back whole in 4096-byte pieces.
  FILE *out = std::tmpfile();
  dpconstant_print(out, 1, 0);
  std::rewind(out);
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, out)) > 0) text.append(buf, n);
  std::fclose(out);
  // Each line holds three blanks, the quoted key, the value at six significant digits, the unit if
  // there is one, and the quantity in parentheses.
  EXPECT_NE(text.find("   'k' = 1.38065e-23 J/K (Boltzmann constant)\n"), std::string::npos);
  // pi has no unit, so its value is followed directly by the quantity.
  EXPECT_NE(text.find("   'pi' = 3.14159 (pi number)\n"), std::string::npos);
}

TEST_F(ConstantTest, DebugLevelsTraceLookupsAndPrintTheTable) {
  // reset leaves the level at 0, so it is raised again for the trace.
  reset(1);
  numio_debug(1);
  int err = -1;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(num_str2double("2_km+pi", nullptr, &err), 2000 + 3.141592653589793);
  std::string trace = ::testing::internal::GetCapturedStdout();
  // Level 1 traces each key a lookup resolves, printing its value with 15 significant digits.
  EXPECT_EQ(trace, "  km = 1000 m (length)\n  pi = 3.14159265358979 (pi number)\n");

  // Emptying the table makes the next lookup fill it, and at level 2 that filling prints the whole
  // table.
  dpconstant_free();
  numio_debug(2);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(num_str2double("1", nullptr, &err), 1.0);  // no lookup, no filling
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(num_str2double("1_m", nullptr, &err), 1.0);
  std::string table = ::testing::internal::GetCapturedStdout();
  numio_debug(0);
  EXPECT_NE(table.find("   'km' = 1000 m (length)\n"), std::string::npos);
  EXPECT_NE(table.find("   'inf' = 1.79769e+308 (infinity)\n"), std::string::npos);
  EXPECT_NE(table.find("  m = 1 m (length)\n"), std::string::npos);
}

TEST_F(ConstantTest, FailedFillingFailsLookupsUntilItSucceeds) {
  dpconstant_free();
  // Makes filling fail partway, with count 300 against the 617 insertions.
  numio_internal::fail_constant_insert_after(300);
  int err = -1;
  EXPECT_EQ(num_str2double("1_km", nullptr, &err), 0.0);
  EXPECT_EQ(err, NumMemoryAllocationError);
  // The failed filling leaves an empty list, not the entries inserted before the failure.
  EXPECT_EQ(numio_internal::constant_root(), nullptr);  // no partial table
  EXPECT_FALSE(numio_internal::constants_filled());
  // num_str2long also takes a bare key and fails the same way while filling fails.
  EXPECT_EQ(num_str2long("km", nullptr, &err), 0);
  EXPECT_EQ(err, NumMemoryAllocationError);
  // With the failure off, the same lookup fills the table and succeeds.
  numio_internal::fail_constant_insert_after(-1);
  EXPECT_EQ(num_str2double("1_km", nullptr, &err), 1000.0);
  EXPECT_EQ(err, NumSuccess);
}

// After dpconstant_free the table is empty, and a lookup refills it on demand.
TEST_F(ConstantTest, ReleaseLetsTheNextLookupFillAgain) {
  EXPECT_EQ(dpconstant_free(), 0);
  EXPECT_EQ(numio_internal::constant_root(), nullptr);
  int err = -1;
  EXPECT_EQ(num_str2double("3_mm", nullptr, &err), 0.003);
  EXPECT_EQ(err, NumSuccess);
  EXPECT_TRUE(numio_internal::constants_filled());
}

TEST_F(ConstantTest, InsertsAndReplacesEntries) {
  DPConstant *entry = nullptr;
  // zzzTest sorts above every documented key, so in the descending list it becomes the root.
  EXPECT_EQ(dpconstant_insert("test", "u", "zzzTest", 4.5, &entry), 0);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(numio_internal::constant_root(), entry);  // the greatest key comes first
  // The second insert of the same key replaces its value, and a lookup then multiplies by 5.5: 2 *
  // 5.5 = 11.
  EXPECT_EQ(dpconstant_insert("test", "u", "zzzTest", 5.5, &entry), 0);
  EXPECT_EQ(entry->Value, 5.5);
  int err = -1;
  EXPECT_EQ(num_str2double("2_zzzTest", nullptr, &err), 11.0);
  // A null key is refused with -1.
  EXPECT_EQ(dpconstant_insert(nullptr, nullptr, nullptr, 1.0, &entry), -1);
}

TEST_F(ConstantTest, PrefixedFamiliesLimitTheBaseName) {
  // A base longer than 64 characters is refused for power 1. With a power digit appended the limit
  // is 63, so a 64-character base is refused for power 2 and 3.
  std::string base64(64, 'Q');
  std::string base65(65, 'Q');
  EXPECT_EQ(dpconstant_insert_unit("q", "Q", base65.c_str(), 2.0), -1);
  EXPECT_EQ(dpconstant_insert_unit("q", "Q", base64.c_str(), 2.0), 0);
  DPConstant *c = nullptr;
  ASSERT_EQ(dpconstant_search(("k" + base64).c_str(), &c, 0), 0);
  // Prefix k times the base value: 1000 * 2.
  EXPECT_EQ(c->Value, 2000.0);
  EXPECT_EQ(dpconstant_insert_unit2("q", "Q2", base64.c_str(), 2.0), -1);
  EXPECT_EQ(dpconstant_insert_unit3("q", "Q3", base64.c_str(), 2.0), -1);
  std::string base63(63, 'W');
  EXPECT_EQ(dpconstant_insert_unit2("w", "W2", base63.c_str(), 3.0), 0);
  ASSERT_EQ(dpconstant_search(("c" + base63 + "2").c_str(), &c, 0), 0);
  // The base value squared, times centi squared: 3*3 * 1e-4.
  EXPECT_EQ(c->Value, 9.0 * 1e-4);
  EXPECT_EQ(dpconstant_insert_unit3("w", "W3", base63.c_str(), 3.0), 0);
  ASSERT_EQ(dpconstant_search(("m" + base63 + "3").c_str(), &c, 0), 0);
  // The base value cubed, times milli cubed: 3*3*3 * 1e-9.
  EXPECT_EQ(c->Value, 27.0 * 1e-9);
  // A null base is refused with -1.
  EXPECT_EQ(dpconstant_insert_unit("q", "Q", nullptr, 1.0), -1);
}

}  // namespace
