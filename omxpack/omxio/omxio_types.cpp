// Names, codes, sizes and mappings of data types, machine types, byte orders,
// compressions and block classes; dimension arrays; tables on stdout; the
// library's wrappers of the raster module.
#include <bit>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "omxio_types_internal.h"
#include "omxpack/num/raster.h"

namespace {

// Data type -> machine type: the one source of the correspondence; the
// inverse table is derived from it on first use.
constexpr int kDataToMachine[EndDType] = {
    InValidMType,  MUnsignedChar, MChar,        MUnsignedShort, MShort, MUnsignedInteger,
    MInteger,      MUnsignedLong, MLong,        MFloat,         MDouble,
    InValidMType,  // FloatIEEE128: no machine type on this host
    InValidMType};
// Bytes of each stored data type, indexed by DType; 0 for InValidDType, FloatIEEE128 and Unused12.
constexpr size_t kDataSize[EndDType] = {0, 1, 1, 2, 2, 4, 4, 8, 8, 4, 8, 0, 0};
// Host sizes, indexed by MType; MQuadruple has size 0.
constexpr size_t kMachineSize[EndMType] = {
    0, sizeof(unsigned char), sizeof(signed char), sizeof(unsigned short), sizeof(short),
    sizeof(unsigned int), sizeof(int), sizeof(unsigned long), sizeof(long), sizeof(float),
    sizeof(double), 0};
// Stored sizes are fixed, so the host types used for them must have exactly these sizes.
static_assert(sizeof(unsigned short) == 2 && sizeof(int) == 4 && sizeof(float) == 4 &&
              sizeof(double) == 8);

// The inverse of kDataToMachine; it is filled by initmachinetypes and is valid only once
// MachineTypeInit is true.
int MachineToData[EndMType];
bool MachineTypeInit = false;

// Keys count over their first 64 characters.
constexpr size_t kKeyChars = 64;

// Next graphic character of a key text at or after i (within the first 64),
// upper-cased; 0 at the end.
int next_graphic(const char *s, size_t &i) {
  // Skips blanks and control characters and stops at index 64, so "Unsigned Byte" and
  // "unsignedbyte" produce the same character sequence.
  while (i < kKeyChars && s[i] != '\0') {
    unsigned char c = static_cast<unsigned char>(s[i++]);
    if (std::isgraph(c)) return std::toupper(c);
  }
  return 0;
}

// Returns the first code whose non-empty name matches; empty slots never match, and no match gives
// -1.
template <size_t N>
int search_table(const char *string, const char *const (&table)[N]) {
  for (size_t code = 0; code < N; ++code) {
    if (table[code][0] != '\0' && omx_type_name_equal(string, table[code]))
      return static_cast<int>(code);
  }
  return -1;
}

// A negative code, a code past last, or a code past the table's end gives entry 0.
template <size_t N>
const char *table_entry(const char *const (&table)[N], int code, int last) {
  if (code < 0 || code > last || static_cast<size_t>(code) >= N) return table[0];
  return table[code];
}

}  // namespace

// ---------------------------------------------------------------------------
// Names and codes
// ---------------------------------------------------------------------------

bool omx_type_name_equal(const char *name, const char *entry) {
  // A NULL on either side never matches.
  if (!name || !entry) return false;
  // A continuation key (Key~n) never equals the plain key it continues, and a
  // malformed one keeps its "~" in the text; no table name contains one.
  for (size_t i = 0; i < kKeyChars && name[i] != '\0'; ++i)
    if (name[i] == '~') return false;
  // Walks the two texts in step, one graphic character at a time; both ending together is the only
  // way to return true.
  size_t i = 0, j = 0;
  for (;;) {
    int a = next_graphic(name, i);
    int b = next_graphic(entry, j);
    if (a != b) return false;
    if (a == 0) return true;
  }
}

// The last accepted code is passed separately, so codes past it fall back to entry 0 even when the
// table has more entries.
const char *omx_datatype2string(int data_type) {
  return table_entry(DTypeStrings, data_type, Unused12);
}
const char *omx_compression2string(int data_compression) {
  return table_entry(DCompressionStrings, data_compression, ZCompression);
}
const char *omx_byteorder2string(int byte_order) { return ByteOrder2String(byte_order); }
const char *ByteOrder2String(int byte_order) {
  return table_entry(BOrderStrings, byte_order, HighByteFirst);
}
const char *DBClass2String(int db_class) { return table_entry(DBClassStrings, db_class, DBImage); }
const char *DBInstance2String(int db_instance) {
  return table_entry(DBInstanceStrings, db_instance, DBError);
}
const char *MachineType2String(int mtype) {
  return table_entry(MTypeStrings, mtype, MQuadruple);
}

// Tries the main names first and then the two alias tables; the index of the table entry is the
// code.
int omx_string2datatype(const char *string) {
  if (!string) return 0;
  int code = search_table(string, DTypeStrings);
  if (code < 0) code = search_table(string, DTypeStringsAliases);
  if (code < 0) code = search_table(string, DTypeStringsAliases1);
  return code < 0 ? 0 : code;
}

int omx_string2compression(const char *string) {
  if (!string) return 0;
  int code = search_table(string, DCompressionStrings);
  if (code < 0) code = search_table(string, DCompressionStringsAliases);
  if (code < 0) code = search_table(string, DCompressionStringsAliases1);
  if (code >= 0) return code;
  // Else an unsigned decimal number, read as "%lu" reads it.
  const char *p = string;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  // A sign is accepted here only because strtoul accepts one. "-1" wraps to a huge value and falls
  // outside 1..3, giving 0; " +3" gives 3, and "2abc" gives 2.
  if (*p == '+' || *p == '-') ++p;
  // Without a digit after the optional sign the text is no number, so the result is 0.
  if (!std::isdigit(static_cast<unsigned char>(*p))) return 0;
  unsigned long value = std::strtoul(string, nullptr, 10);
  return (value >= UnCompressed && value <= ZCompression) ? static_cast<int>(value) : 0;
}

int omx_string2byteorder(const char *string) { return String2ByteOrder(string); }
int String2ByteOrder(const char *string) {
  if (!string) return 0;
  int code = search_table(string, BOrderStrings);
  return code < 0 ? 0 : code;
}
int String2DBClass(const char *string) {
  if (!string) return 0;
  int code = search_table(string, DBClassStrings);
  return code < 0 ? 0 : code;
}
int String2DBInstance(const char *string) {
  if (!string) return 0;
  int code = search_table(string, DBInstanceStrings);
  return code < 0 ? 0 : code;
}
int String2MachineType(const char *string) {
  if (!string) return 0;
  int code = search_table(string, MTypeStrings);
  return code < 0 ? 0 : code;
}

// ---------------------------------------------------------------------------
// Sizes and mappings
// ---------------------------------------------------------------------------

void initmachinetypes(void) {
  // Clears every slot, then fills each machine type from the lowest data type that maps to it;
  // slots nothing maps to, such as MQuadruple, stay InValidDType.
  for (int m = 0; m < EndMType; ++m) MachineToData[m] = InValidDType;
  for (int d = 0; d < EndDType; ++d)
    if (kDataToMachine[d] != InValidMType && MachineToData[kDataToMachine[d]] == InValidDType)
      MachineToData[kDataToMachine[d]] = d;
  MachineTypeInit = true;
}

// Codes outside 1..EndDType-1 give 0 without indexing the table.
size_t omx_data_sizeof(int data_type) {
  if (data_type < 1 || data_type >= EndDType) return 0;
  return kDataSize[data_type];
}

size_t omx_machine_sizeof(int mtype) {
  if (mtype < 1 || mtype >= EndMType) return 0;
  return kMachineSize[mtype];
}

int omx_datatype2machinetype(int dtype) {
  if (!MachineTypeInit) initmachinetypes();
  // An out-of-range code gives entry 0, which is InValidMType.
  if (dtype < 0 || dtype >= EndDType) return kDataToMachine[0];
  return kDataToMachine[dtype];
}

int omx_machinetype2datatype(int mtype) {
  if (!MachineTypeInit) initmachinetypes();
  // An out-of-range code gives entry 0, which initmachinetypes leaves as InValidDType.
  if (mtype < 0 || mtype >= EndMType) return MachineToData[0];
  return MachineToData[mtype];
}

// ---------------------------------------------------------------------------
// Dimension arrays
// ---------------------------------------------------------------------------

long *newdim(long N) {
  // Allocates N + 2 zeroed longs: dim[0] holds N, dim[1..N] the sizes, and one more zero slot
  // follows. The bound keeps (N + 2) * sizeof(long) from overflowing size_t.
  if (N < 0 || static_cast<unsigned long>(N) > SIZE_MAX / sizeof(long) - 2) return nullptr;
  size_t count = static_cast<size_t>(N) + 2;
  long *dim = static_cast<long *>(std::calloc(count, sizeof(long)));
  if (!dim) return nullptr;
  dim[0] = N;
  return dim;
}

long *newcopydim(const long *dim) {
  if (!dim) return nullptr;
  // A negative count in dim[0] makes newdim, and so this copy, return NULL.
  long *copy = newdim(dim[0]);
  if (!copy) return nullptr;
  for (long i = 1; i <= dim[0]; ++i) copy[i] = dim[i];
  return copy;
}

// Cutting a dimension array down to N dimensions is allowed only when every dropped size is 1: {3,
// 4,5,1} fits N = 2, while {3, 4,5,2} does not. A negative count counts as 0 dimensions.
bool copydim_fits(long N, const long *dim) {
  if (!dim || N < 0) return false;
  const long n = dim[0] < 0 ? 0 : dim[0];
  for (long i = N + 1; i <= n; ++i)
    if (dim[i] != 1) return false;
  return true;
}

long *copydim(long *buffer, long N, const long *dim) {
  if (!buffer || !copydim_fits(N, dim)) return nullptr;
  long n = dim[0] < 0 ? 0 : dim[0];
  buffer[0] = N;
  // Sizes past the source's count are padded with 1, so {2, 4,5} with N = 3 gives {3, 4,5,1};
  // buffer must hold N + 1 longs.
  for (long i = 1; i <= N; ++i) buffer[i] = i <= n ? dim[i] : 1;
  return buffer;
}

unsigned long omx_dim_product(const long *dim) {
  if (!dim) return 0;
  // No dimensions means one element, such as a scalar.
  if (dim[0] <= 0) return 1;
  unsigned long product = 1;
  for (long i = 1; i <= dim[0]; ++i) {
    if (dim[i] <= 0) return 0;
    unsigned long size = static_cast<unsigned long>(dim[i]);
    // A product beyond the signed range is no size at all.
    if (product > static_cast<unsigned long>(LONG_MAX) / size) return 0;
    product *= size;
  }
  return product;
}

// Both outputs are zeroed first so that they are defined on failure. Success needs at least one
// dimension, a nonzero product, and a byte count within LONG_MAX; an item size of 0 succeeds with
// 0 bytes.
int omx_dim_checked(const long *dim, size_t item, unsigned long *pcount, size_t *pbytes) {
  if (pcount) *pcount = 0;
  if (pbytes) *pbytes = 0;
  if (!dim || dim[0] < 1) return -1;
  unsigned long count = omx_dim_product(dim);
  if (count == 0) return -1;
  if (item != 0 && count > static_cast<unsigned long>(LONG_MAX) / item) return -1;
  if (pcount) *pcount = count;
  if (pbytes) *pbytes = count * item;
  return 0;
}

// ---------------------------------------------------------------------------
// Byte order of the host
// ---------------------------------------------------------------------------

int byteorder(void) {
  // Rejects hosts whose byte order is neither little- nor big-endian, so the result is always one
  // of the two codes.
  static_assert(std::endian::native == std::endian::little ||
                std::endian::native == std::endian::big);
  return std::endian::native == std::endian::little ? LowByteFirst : HighByteFirst;
}

int omx_byteorder(void) { return byteorder(); }

// ---------------------------------------------------------------------------
// Raster wrappers
// ---------------------------------------------------------------------------

int omx_raster_normalization(void *dest, const void *src, const long *data_dim,
                             long raster_configuration, size_t item) {
  // The raster module ends the process on missing pointers; here they are
  // plain failures.
  if (!dest || !src || !data_dim) return -1;
  // The module's error value is not passed on; any nonzero result becomes -1.
  int errval = 0;
  return raster_normalization(dest, src, data_dim, raster_configuration, item, &errval) == 0 ? 0
                                                                                           : -1;
}

// Plain pass-throughs under the library's names.
long omx_raster_order2number(const long *order) { return raster_order2number(order); }
long omx_raster_inversion(long x) { return raster_inversion(x); }
long omx_raster_multiplication(long a, long x) { return raster_multiplication(a, x); }

// ---------------------------------------------------------------------------
// Tables on stdout
// ---------------------------------------------------------------------------

namespace {
// The heading has the same column widths as the lines but no byte counts.
constexpr const char kTableHeading[] = " %15s               = %15s\n";
constexpr const char kTableLine[] = " %15s (%5lu bytes) = %15s (%5lu bytes)\n";
}  // namespace

void omx_showdatatypes(int full) {
  if (full) std::printf(kTableHeading, "DataType", "MachineType");
  // Without full, data types whose machine type is InValidMType are skipped, such as FloatIEEE128
  // and Unused12.
  for (int d = 1; d < EndDType; ++d) {
    int m = omx_datatype2machinetype(d);
    if (!full && m == InValidMType) continue;
    std::printf(kTableLine, omx_datatype2string(d),
                static_cast<unsigned long>(omx_data_sizeof(d)), MachineType2String(m),
                static_cast<unsigned long>(omx_machine_sizeof(m)));
  }
}

void omx_showmachinetypes(int full) {
  if (full) std::printf(kTableHeading, "MachineType", "DataType");
  // Without full, machine types with no data type are skipped, such as MQuadruple.
  for (int m = 1; m < EndMType; ++m) {
    int d = omx_machinetype2datatype(m);
    if (!full && d == InValidDType) continue;
    std::printf(kTableLine, MachineType2String(m),
                static_cast<unsigned long>(omx_machine_sizeof(m)), omx_datatype2string(d),
                static_cast<unsigned long>(omx_data_sizeof(d)));
  }
}
