// Table of constants and units: one process-wide list in descending byte
// order of the key, filled on the first lookup from a table sorted at
// compile time. A unit is a constant whose value is the unit in SI base units.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>

#include "numio.h"
#include "numio_internal.h"

namespace {

DPConstant *DPConstantRoot = nullptr;
bool DPConstantInit = false;
// Insertions left before dpconstant_insert reports a memory failure (tests
// only); negative: no limit.
long InsertFailureBudget = -1;

struct PlainEntry {
  const char *key;
  double value;
  const char *quantity;
  const char *unit;
};

// Mathematical constants, physical constants (CODATA 2002) and units without
// prefixed forms. "inf" is the largest finite double, not an infinity.
constexpr PlainEntry kPlain[] = {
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

struct FamilyEntry {
  const char *base;
  double value;
  int power;
  const char *quantity;
  const char *unit;
};

// Units inserted with their 19 SI-prefixed forms.
constexpr FamilyEntry kFamilies[] = {
    {"C", 1, 1, "electric charge", "C"},
    {"V", 1, 1, "voltage", "V"},
    {"F", 1, 1, "electric capacity", "F"},
    {"Ohm", 1, 1, "electric resistance", "Ohm"},
    {"S", 1, 1, "electric conductivity", "S"},
    {"T", 1, 1, "magnetic induction", "T"},
    {"G", 0.0001, 1, "magnetic induction", "T"},
    {"Wb", 1, 1, "magnetic flux", "Wb"},
    {"H", 1, 1, "magnetic inductivity", "H"},
    {"A", 1, 1, "electric current", "A"},
    {"s", 1, 1, "time", "s"},
    {"s", 1, 2, "time^2", "s2"},
    {"Hz", 1, 1, "frequency", "1/s"},
    {"m", 1, 1, "length", "m"},
    {"m", 1, 2, "area", "m2"},
    {"m", 1, 3, "volume", "m3"},
    {"l", 0.001, 1, "volume", "m3"},
    {"g", 0.001, 1, "mass", "kg"},
    {"mol", 1, 1, "molecular amount", "mol"},
    {"J", 1, 1, "energy", "J"},
    {"eV", 1.60217653e-19, 1, "energy", "J"},
    {"cal", 4.1868, 1, "energy", "J"},
    {"W", 1, 1, "power", "W"},
    {"N", 1, 1, "force", "N"},
    {"Pa", 1, 1, "pressure", "Pa"},
    {"bar", 100000, 1, "pressure", "Pa"},
};

struct Prefix {
  const char *text;
  double factor[3];  // multiplier for the powers 1, 2 and 3
};

// SI prefixes from yotta to yocto without deca; micro is "u". Each
// multiplier is the double nearest to the decimal power as written.
constexpr Prefix kPrefixes[20] = {
    {"Y", {1e24, 1e48, 1e72}},    {"Z", {1e21, 1e42, 1e63}},    {"E", {1e18, 1e36, 1e54}},
    {"P", {1e15, 1e30, 1e45}},    {"T", {1e12, 1e24, 1e36}},    {"G", {1e9, 1e18, 1e27}},
    {"M", {1e6, 1e12, 1e18}},     {"k", {1e3, 1e6, 1e9}},       {"h", {1e2, 1e4, 1e6}},
    {"", {1.0, 1.0, 1.0}},        {"d", {1e-1, 1e-2, 1e-3}},    {"c", {1e-2, 1e-4, 1e-6}},
    {"m", {1e-3, 1e-6, 1e-9}},    {"u", {1e-6, 1e-12, 1e-18}},  {"n", {1e-9, 1e-18, 1e-27}},
    {"p", {1e-12, 1e-24, 1e-36}}, {"f", {1e-15, 1e-30, 1e-45}}, {"a", {1e-18, 1e-36, 1e-54}},
    {"z", {1e-21, 1e-42, 1e-63}}, {"y", {1e-24, 1e-48, 1e-72}}};

// Longest base names of the prefixed families (powers 1 and 2-3).
constexpr size_t kMaxBase1 = 64;
constexpr size_t kMaxBase23 = 63;

// Value of a prefixed form: the base value raised to the power by repeated
// multiplication, then times the prefix multiplier, in this order (the
// built-in table is computed by this same function at compile time).
constexpr double family_value(double Basevalue, int power, const Prefix &prefix) {
  double base = Basevalue;
  if (power >= 2) base *= Basevalue;
  if (power >= 3) base *= Basevalue;
  return base * prefix.factor[power - 1];
}

// The built-in table, sorted once at compile time: every plain entry and
// prefixed form in descending byte order of the key; of equal keys the one
// listed last above is kept, as inserting them in that order would do.
constexpr size_t kBuiltinKeySize = 16;
// No pointers: the table is read-only data that needs no relocation when a
// program is loaded (relocated, each of its pages was copied at every start).
struct Builtin {
  char key[kBuiltinKeySize];
  double value;
  size_t order;  // position in the listing above
};
constexpr size_t kBuiltinCount = std::size(kPlain) + std::size(kFamilies) * std::size(kPrefixes);

// The quantity and unit of a built-in entry, from its listing.
void builtin_texts(const Builtin &b, const char **quantity, const char **unit) {
  if (b.order < std::size(kPlain)) {
    *quantity = kPlain[b.order].quantity;
    *unit = kPlain[b.order].unit;
    return;
  }
  const FamilyEntry &f = kFamilies[(b.order - std::size(kPlain)) / std::size(kPrefixes)];
  *quantity = f.quantity;
  *unit = f.unit;
}

constexpr int builtin_compare(const char *a, const char *b) {
  for (; *a && *a == *b; ++a, ++b) {
  }
  return static_cast<int>(static_cast<unsigned char>(*a)) - static_cast<unsigned char>(*b);
}

// Appends text to key at *n; the static_assert below bounds the length.
constexpr void builtin_append(char *key, size_t *n, const char *text) {
  for (; *text && *n + 1 < kBuiltinKeySize; ++text) key[(*n)++] = *text;
}

// All built-in insertions, in listing order, then sorted by key (descending)
// and, of equal keys, latest first.
consteval std::array<Builtin, kBuiltinCount> builtins_sorted() {
  std::array<Builtin, kBuiltinCount> all{};
  size_t i = 0;
  for (const PlainEntry &e : kPlain) {
    all[i] = {{}, e.value, i};
    size_t n = 0;
    builtin_append(all[i].key, &n, e.key);
    ++i;
  }
  for (const FamilyEntry &f : kFamilies) {
    for (const Prefix &prefix : kPrefixes) {
      all[i] = {{}, family_value(f.value, f.power, prefix), i};
      size_t n = 0;
      builtin_append(all[i].key, &n, prefix.text);
      builtin_append(all[i].key, &n, f.base);
      const char power[2] = {static_cast<char>('0' + f.power), '\0'};
      if (f.power >= 2) builtin_append(all[i].key, &n, power);
      ++i;
    }
  }
  std::sort(all.begin(), all.end(), [](const Builtin &a, const Builtin &b) {
    int c = builtin_compare(a.key, b.key);
    return c != 0 ? c > 0 : a.order > b.order;
  });
  return all;
}

consteval size_t builtin_distinct() {
  const auto all = builtins_sorted();
  size_t n = 0;
  for (size_t i = 0; i < all.size(); ++i)
    if (i == 0 || builtin_compare(all[i - 1].key, all[i].key) != 0) ++n;
  return n;
}

consteval std::array<Builtin, builtin_distinct()> builtins_table() {
  const auto all = builtins_sorted();
  std::array<Builtin, builtin_distinct()> table{};
  size_t n = 0;
  for (size_t i = 0; i < all.size(); ++i)
    if (i == 0 || builtin_compare(all[i - 1].key, all[i].key) != 0) table[n++] = all[i];
  return table;
}

constexpr auto kBuiltins = builtins_table();

consteval bool builtin_keys_fit() {
  for (const PlainEntry &e : kPlain)
    if (std::char_traits<char>::length(e.key) >= kBuiltinKeySize) return false;
  for (const FamilyEntry &f : kFamilies)
    if (std::char_traits<char>::length(f.base) + 3 >= kBuiltinKeySize) return false;
  return true;
}
static_assert(builtin_keys_fit(), "a built-in key is longer than kBuiltinKeySize - 1");

// Replaces *field by a copy of text (null stays null); false when memory runs out.
bool store_text(char **field, const char *text) {
  char *copy = nullptr;
  if (text) {
    copy = num_newstr(text);
    if (!copy) return false;
  }
  std::free(*field);
  *field = copy;
  return true;
}

// Entries of the built-in keys live in static storage, with their keys, and
// are reused at each filling: no allocation at all at debug level 0.
constinit DPConstant BuiltinNodes[kBuiltins.size()] = {};
char BuiltinKeys[kBuiltins.size()][kBuiltinKeySize] = {};

// The node of built-in entry i, holding a fresh copy of its key.
DPConstant *builtin_node(size_t i) {
  std::memcpy(BuiltinKeys[i], kBuiltins[i].key, kBuiltinKeySize);
  BuiltinNodes[i].Key = BuiltinKeys[i];
  return &BuiltinNodes[i];
}

bool is_builtin_node(const DPConstant *entry) {
  return std::less_equal<const DPConstant *>()(BuiltinNodes, entry) &&
         std::less<const DPConstant *>()(entry, BuiltinNodes + kBuiltins.size());
}

void free_entry(DPConstant *entry) {
  std::free(entry->Quantity);
  std::free(entry->Unit);
  if (is_builtin_node(entry)) {
    *entry = DPConstant{};
    return;
  }
  std::free(entry->Key);
  std::free(entry);
}

// Counts one insertion against the test budget; false when it is spent.
bool take_insertion() {
  if (InsertFailureBudget == 0) return false;
  if (InsertFailureBudget > 0) --InsertFailureBudget;
  return true;
}

// Links entry between before (null: at the root) and next.
void link_node(DPConstant *before, DPConstant *next, DPConstant *entry) {
  entry->Previous = before;
  entry->Next = next;
  if (before)
    before->Next = entry;
  else
    DPConstantRoot = entry;
  if (next) next->Previous = entry;
}

// A new entry with a copy of Key, linked between before and next; null when
// memory runs out.
DPConstant *link_entry(DPConstant *before, DPConstant *next, const char *Key) {
  auto *entry = static_cast<DPConstant *>(std::calloc(1, sizeof(DPConstant)));
  if (!entry) return nullptr;
  entry->Key = num_newstr(Key);
  if (!entry->Key) {
    std::free(entry);
    return nullptr;
  }
  link_node(before, next, entry);
  return entry;
}

// Sets the value, and the texts above debug level 0; false when memory runs out.
bool set_entry(DPConstant *entry, double Value, const char *Quantity, const char *Unit) {
  entry->Value = Value;
  if (numio_internal::debug_level() > 0)
    return store_text(&entry->Quantity, Quantity) && store_text(&entry->Unit, Unit);
  return true;
}

int insert_family(const char *Quantity, const char *Unit, const char *Baseunit, double Basevalue,
                  int power) {
  if (!Baseunit) return -1;
  size_t limit = power == 1 ? kMaxBase1 : kMaxBase23;
  if (std::strlen(Baseunit) > limit) return -1;
  try {
    for (const Prefix &prefix : kPrefixes) {
      std::string key = std::string(prefix.text) + Baseunit;
      if (power >= 2) key += static_cast<char>('0' + power);
      if (dpconstant_insert(Quantity, Unit, key.c_str(), family_value(Basevalue, power, prefix),
                            nullptr))
        return -1;
    }
  } catch (...) {
    return -1;
  }
  return 0;
}

// Merges the sorted built-in table into the list (which is empty unless
// entries were inserted before the first lookup) in one pass; a built-in
// entry replaces an inserted one of the same key.
int fill_table() {
  // The usual case, an empty list without texts or a test budget: the nodes
  // are chained in table order, without the merge's comparisons and calls.
  if (!DPConstantRoot && InsertFailureBudget < 0 && numio_internal::debug_level() <= 0) {
    const size_t n = kBuiltins.size();
    for (size_t i = 0; i < n; ++i) {
      DPConstant *node = builtin_node(i);
      node->Value = kBuiltins[i].value;
      node->Previous = i > 0 ? &BuiltinNodes[i - 1] : nullptr;
      node->Next = i + 1 < n ? &BuiltinNodes[i + 1] : nullptr;
    }
    DPConstantRoot = BuiltinNodes;
    return 0;
  }
  DPConstant *before = nullptr;
  DPConstant *p = DPConstantRoot;
  for (const Builtin &b : kBuiltins) {
    if (!take_insertion()) return -1;
    int c = 1;
    for (; p && (c = std::strcmp(p->Key, b.key)) > 0; before = p, p = p->Next) {
    }
    DPConstant *entry = p;
    if (!p || c != 0) {
      entry = builtin_node(static_cast<size_t>(&b - kBuiltins.data()));
      link_node(before, p, entry);
    }
    const char *quantity = nullptr, *unit = nullptr;
    builtin_texts(b, &quantity, &unit);
    if (!set_entry(entry, b.value, quantity, unit)) return -1;
    before = entry;
    p = entry->Next;
  }
  return 0;
}

}  // namespace

namespace numio_internal {

DPConstant *constant_root() { return DPConstantRoot; }

bool listed_constant(size_t i, const char **key, double *value) {
  if (i >= std::size(kPlain)) return false;
  *key = kPlain[i].key;
  *value = kPlain[i].value;
  return true;
}

bool listed_family(size_t i, const char **base, double *value, int *power) {
  if (i >= std::size(kFamilies)) return false;
  *base = kFamilies[i].base;
  *value = kFamilies[i].value;
  *power = kFamilies[i].power;
  return true;
}

bool listed_prefix(size_t i, const char **text, double *factor) {
  if (i >= std::size(kPrefixes)) return false;
  *text = kPrefixes[i].text;
  *factor = kPrefixes[i].factor[0];
  return true;
}
bool constants_filled() { return DPConstantInit; }
void fail_constant_insert_after(long n) { InsertFailureBudget = n; }

}  // namespace numio_internal

int dpconstant_insert(const char *Quantity, const char *Unit, const char *Key, double Value,
                      DPConstant **pdpconstant) {
  if (pdpconstant) *pdpconstant = nullptr;
  if (!Key) return -1;
  if (!take_insertion()) return -1;
  DPConstant *before = nullptr;  // last entry with a greater key
  DPConstant *p = DPConstantRoot;
  for (; p; before = p, p = p->Next)
    if (std::strcmp(p->Key, Key) <= 0) break;
  DPConstant *entry = p;
  if (!p || std::strcmp(p->Key, Key) != 0) {
    entry = link_entry(before, p, Key);
    if (!entry) return -1;
  }
  if (!set_entry(entry, Value, Quantity, Unit)) return -1;
  if (pdpconstant) *pdpconstant = entry;
  return 0;
}

int dpconstant_insert_unit(const char *Quantity, const char *Unit, const char *Baseunit,
                           double Basevalue) {
  return insert_family(Quantity, Unit, Baseunit, Basevalue, 1);
}

int dpconstant_insert_unit2(const char *Quantity, const char *Unit, const char *Baseunit,
                            double Basevalue) {
  return insert_family(Quantity, Unit, Baseunit, Basevalue, 2);
}

int dpconstant_insert_unit3(const char *Quantity, const char *Unit, const char *Baseunit,
                            double Basevalue) {
  return insert_family(Quantity, Unit, Baseunit, Basevalue, 3);
}

int dpconstant_init(void) {
  if (fill_table()) {
    // A partial table is never searched: drop it, the next lookup retries.
    dpconstant_free();
    return -1;
  }
  DPConstantInit = true;
  if (numio_internal::debug_level() > 1) dpconstant_print(stdout, 1, 0);
  return 0;
}

int dpconstant_free(void) {
  DPConstant *p = DPConstantRoot;
  while (p) {
    DPConstant *next = p->Next;
    free_entry(p);
    p = next;
  }
  DPConstantRoot = nullptr;
  DPConstantInit = false;
  return 0;
}

int dpconstant_print(FILE *out, int level, int verbose) {
  if (!out || level <= 0) return 0;
  for (DPConstant *p = DPConstantRoot; p; p = p->Next) {
    if (verbose) {
      std::fprintf(out, "   Key      = '%s'\n   Value    = %lg\n", p->Key, p->Value);
      if (p->Quantity) std::fprintf(out, "   Quantity = %s\n", p->Quantity);
      if (p->Unit) std::fprintf(out, "   Unit     = %s\n", p->Unit);
      std::fprintf(out, "   Previous = %p, Next = %p\n", static_cast<void *>(p->Previous),
                   static_cast<void *>(p->Next));
      continue;
    }
    if (p->Unit && p->Quantity)
      std::fprintf(out, "   '%s' = %lg %s (%s)\n", p->Key, p->Value, p->Unit, p->Quantity);
    else if (p->Unit)
      std::fprintf(out, "   '%s' = %lg %s\n", p->Key, p->Value, p->Unit);
    else if (p->Quantity)
      std::fprintf(out, "   '%s' = %lg (%s)\n", p->Key, p->Value, p->Quantity);
    else
      std::fprintf(out, "   '%s' = %lg\n", p->Key, p->Value);
  }
  return 0;
}

int dpconstant_search(const char *Key, DPConstant **pdpconstant, int mode) {
  if (pdpconstant) *pdpconstant = nullptr;
  if (!Key) return -1;
  if (!DPConstantInit && dpconstant_init()) return -1;
  const auto first = static_cast<unsigned char>(Key[0]);
  for (DPConstant *p = DPConstantRoot; p; p = p->Next) {
    const auto c = static_cast<unsigned char>(p->Key[0]);
    if (c > first) continue;
    if (c < first) break;  // descending order: no later key can match
    bool match;
    if (mode == 0) {
      match = std::strcmp(p->Key, Key) == 0;
    } else {
      size_t n = std::strlen(p->Key);
      match = std::strncmp(p->Key, Key, n) == 0;
    }
    if (match) {
      if (pdpconstant) *pdpconstant = p;
      return 0;
    }
  }
  return -1;
}
