// Names, codes, sizes, dimension arrays, byte swapping and value conversion
// of the data-file library's type topic.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "omxpack/omxio/omxio.h"
#include "omxpack/omxio/omxio_settings_internal.h"
#include "omxpack/omxio/omxio_types_internal.h"

namespace {

// ---------------------------------------------------------------------------
// Names and codes
// ---------------------------------------------------------------------------

TEST(OmxTypesNames, ParsesDataTypeNamesAndAliases) {
  // Each case pairs a name with the code the parser must return. The codes match the names printed
  // by omx_datatype2string further down, and 0 means not recognized. Letter case and blanks
  // (space, tab, carriage return) are ignored, and the aliases ending in "Value", "IEEE32" or
  // "IEEE64" are accepted. A prefixed, plural, truncated or tilde-marked name gives 0, and so does
  // "float32".
  struct Case { const char *text; int code; };
  const Case cases[] = {
      {"floatvalue", 9},     {"Float Value", 9},    {"FLOAT", 9},        {"FloatIEEE32", 9},
      {"UnsignedLong", 5},   {"SignedLong", 6},     {"Signed64", 8},     {"Quadruple", 11},
      {"float32", 0},        {"UnsignedByte", 1},   {"Unsigned8", 1},    {"SignedByte", 2},
      {"Signed8", 2},        {"unsigned short", 3}, {"Signed16", 4},     {"UnsignedInteger", 5},
      {"Signed32", 6},       {"Unsigned64", 7},     {"DoubleValue", 10}, {"Double", 10},
      {"FloatIEEE64", 10},   {"QuadrupleValue", 11}, {"UnAssigned", 12}, {"Invalid", 0},
      {"", 0},               {"Float~1", 0},        {"Float~", 0},       {"\tFl oat\r", 9},
      {"OMX_Float", 0},      {"Floats", 0},         {"Flo", 0},
  };
  // The failing name is streamed into the message so one bad case in the table can be told from
  // the others.
  for (const auto &c : cases) EXPECT_EQ(omx_string2datatype(c.text), c.code) << c.text;
  // A null name is handled like an unknown one and gives 0, so callers need not test for null
  // first.
  EXPECT_EQ(omx_string2datatype(nullptr), 0);
}

TEST(OmxTypesNames, NamesCountOnlyTheirFirst64Characters) {
  // This text is 5 letters, 70 spaces, then "Value". Its first 64 characters are "Float" plus 59
  // spaces, and after blanks are dropped that is "Float", which is an accepted name.
  std::string text = "Float" + std::string(70, ' ') + "Value";
  EXPECT_EQ(omx_string2datatype(text.c_str()), 9);  // "Float", the rest is beyond 64
  // This text is 59 spaces then "FloatValue", 69 characters in all. The cut at 64 keeps the spaces
  // and "Float", so the name still parses as 9 although "Value" is lost.
  std::string text2 = std::string(59, ' ') + "FloatValue";
  EXPECT_EQ(omx_string2datatype(text2.c_str()), 9);  // "Float" within 64 characters
}

// Compression names map to 1 for none, 2 for gzip and 3 for z. A decimal number from 1 to 3 is
// also accepted, even with a leading space or plus sign. The numbers 0 and 4, a minus sign or a
// letter before the digit all give 0.
TEST(OmxTypesNames, ParsesCompressionNamesAndNumbers) {
  struct Case { const char *text; int code; };
  const Case cases[] = {
      {"gzip", 2},     {"2", 2},  {"4", 0},  {"0", 0},
      {"NoSpecificValue", 1}, {"None", 1}, {"UnCompressed", 1}, {"GzipCompression", 2},
      {"ZCompression", 3}, {"z", 3}, {"1", 1}, {"3", 3}, {" 3", 3}, {"+2", 2},
      {"-2", 0}, {"x3", 0}, {"Invalid", 0}, {"", 0},
  };
  for (const auto &c : cases) EXPECT_EQ(omx_string2compression(c.text), c.code) << c.text;
  EXPECT_EQ(omx_string2compression(nullptr), 0);
}

TEST(OmxTypesNames, ParsesByteOrdersClassesInstancesAndMachineTypes) {
  // Byte orders use 1 for LowByteFirst and 2 for HighByteFirst. "FixedByteOrder" parses to 3, yet
  // code 3 prints as "Invalid", so this name does not round-trip.
  EXPECT_EQ(omx_string2byteorder("LowByteFirst"), 1);
  EXPECT_EQ(omx_string2byteorder("highbytefirst"), 2);
  EXPECT_EQ(omx_string2byteorder("FixedByteOrder"), 3);
  EXPECT_STREQ(omx_byteorder2string(3), "Invalid");
  EXPECT_EQ(omx_string2byteorder("BigEndian"), 0);
  // The unprefixed String2ByteOrder also ignores blanks inside the name, like the omx_ parsers.
  EXPECT_EQ(String2ByteOrder("Low Byte First"), 1);
  EXPECT_EQ(String2DBClass("image"), 2);
  EXPECT_EQ(String2DBClass("General"), 1);
  EXPECT_EQ(String2DBClass("Psd"), 0);
  EXPECT_EQ(String2DBInstance("psd"), 1);
  EXPECT_EQ(String2DBInstance("ERROR"), 2);
  EXPECT_EQ(String2MachineType("unsigned char"), 1);
  EXPECT_EQ(String2MachineType("UnsignedChar"), 1);
  EXPECT_EQ(String2MachineType("double"), 10);
  EXPECT_EQ(String2MachineType(""), 0);  // the unnamed quadruple type is never parsed
  // Blanks alone also give 0, so dropping whitespace never yields a match for the empty name of
  // machine type 11.
  EXPECT_EQ(String2MachineType("   "), 0);
}

TEST(OmxTypesNames, NamesCodesAndGivesInvalidOutOfRange) {
  // Each row holds a printer function, a code and the expected name. Any code outside a printer's
  // named range gives "Invalid", negative codes included. MachineType2String gives an empty string
  // for 11 but "Invalid" for 12.
  struct Case { const char *(*fn)(int); int code; const char *name; };
  const Case cases[] = {
      {omx_datatype2string, 0, "Invalid"},      {omx_datatype2string, 1, "UnsignedByte"},
      {omx_datatype2string, 5, "UnsignedInteger"}, {omx_datatype2string, 9, "FloatValue"},
      {omx_datatype2string, 10, "DoubleValue"}, {omx_datatype2string, 11, "QuadrupleValue"},
      {omx_datatype2string, 12, "UnAssigned"},  {omx_datatype2string, 13, "Invalid"},
      {omx_datatype2string, -1, "Invalid"},     {omx_compression2string, 1, "None"},
      {omx_compression2string, 2, "GzipCompression"}, {omx_compression2string, 3, "ZCompression"},
      {omx_compression2string, 4, "Invalid"},   {omx_byteorder2string, 1, "LowByteFirst"},
      {omx_byteorder2string, 2, "HighByteFirst"}, {omx_byteorder2string, 3, "Invalid"},
      {ByteOrder2String, 2, "HighByteFirst"},   {ByteOrder2String, -5, "Invalid"},
      {DBClass2String, 1, "General"},           {DBClass2String, 2, "Image"},
      {DBClass2String, 3, "Invalid"},           {DBInstance2String, 1, "Psd"},
      {DBInstance2String, 2, "Error"},          {DBInstance2String, 3, "Invalid"},
      {MachineType2String, 1, "unsigned char"}, {MachineType2String, 7, "unsigned long"},
      {MachineType2String, 10, "double"},       {MachineType2String, 11, ""},
      {MachineType2String, 12, "Invalid"},
  };
  for (const auto &c : cases) EXPECT_STREQ(c.fn(c.code), c.name) << c.code << " " << c.name;
}

// ---------------------------------------------------------------------------
// Sizes and mappings
// ---------------------------------------------------------------------------

TEST(OmxTypesSizes, GivesSizesAndCorrespondences) {
  // Data-type sizes are indexed by code 0 to 13. QuadrupleValue (11) and UnAssigned (12) report
  // size 0, as does the out-of-range 13.
  const size_t data_sizes[] = {0, 1, 1, 2, 2, 4, 4, 8, 8, 4, 8, 0, 0, 0};
  // Data codes 1 to 10 map to the machine code with the same number, and every other code maps to
  // 0.
  const int machine_of[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 0, 0};
  for (int d = 0; d <= 13; ++d) {
    EXPECT_EQ(omx_data_sizeof(d), data_sizes[d]) << d;
    EXPECT_EQ(omx_datatype2machinetype(d), machine_of[d]) << d;
  }
  // Machine codes run to 12 here: 11 is the unnamed quadruple type with size 0, and 12 is out of
  // range. Neither maps back to a data type.
  const size_t machine_sizes[] = {0, 1, 1, 2, 2, 4, 4, 8, 8, 4, 8, 0, 0};
  const int data_of[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 0};
  for (int m = 0; m <= 12; ++m) {
    EXPECT_EQ(omx_machine_sizeof(m), machine_sizes[m]) << m;
    EXPECT_EQ(omx_machinetype2datatype(m), data_of[m]) << m;
  }
  // Out-of-range codes, negative or too large, give 0 rather than reading past the tables.
  EXPECT_EQ(omx_data_sizeof(-1), 0u);
  EXPECT_EQ(omx_datatype2machinetype(-1), 0);
  EXPECT_EQ(omx_machinetype2datatype(99), 0);
  EXPECT_EQ(omx_byteorder(), LowByteFirst);  // the hosts of this project are little-endian
  // The unprefixed byteorder() must agree with omx_byteorder().
  EXPECT_EQ(byteorder(), omx_byteorder());
}

TEST(OmxTypesSizes, PrintsTheCorrespondenceTables) {
  // Output is captured from stdout. Mode 0 prints one line for each of the ten types that have a
  // nonzero size. Names are right-aligned in 16 columns and byte counts in 5.
  testing::internal::CaptureStdout();
  omx_showdatatypes(0);
  std::string brief = testing::internal::GetCapturedStdout();
  EXPECT_EQ(brief,
            "    UnsignedByte (    1 bytes) =   unsigned char (    1 bytes)\n"
            "      SignedByte (    1 bytes) =            char (    1 bytes)\n"
            "   UnsignedShort (    2 bytes) =  unsigned short (    2 bytes)\n"
            "     SignedShort (    2 bytes) =           short (    2 bytes)\n"
            " UnsignedInteger (    4 bytes) =    unsigned int (    4 bytes)\n"
            "   SignedInteger (    4 bytes) =             int (    4 bytes)\n"
            "      Unsigned64 (    8 bytes) =   unsigned long (    8 bytes)\n"
            "        Signed64 (    8 bytes) =            long (    8 bytes)\n"
            "      FloatValue (    4 bytes) =           float (    4 bytes)\n"
            "     DoubleValue (    8 bytes) =          double (    8 bytes)\n");
  testing::internal::CaptureStdout();
  omx_showdatatypes(1);
  std::string full = testing::internal::GetCapturedStdout();
  // Mode 1 starts with a header line. The 49 characters are the header including its newline: 16 +
  // 15 spaces + "=" + 5 spaces + 11 letters + newline.
  EXPECT_EQ(full.substr(0, 49), "        DataType               =     MachineType\n");
  // The full listing also shows data types that have no machine type, with 0 bytes and "Invalid"
  // on the right.
  EXPECT_NE(full.find(" QuadrupleValue (    0 bytes) =         Invalid (    0 bytes)\n"),
            std::string::npos);
  EXPECT_NE(full.find("      UnAssigned (    0 bytes) =         Invalid (    0 bytes)\n"),
            std::string::npos);

  testing::internal::CaptureStdout();
  omx_showmachinetypes(1);
  std::string machines = testing::internal::GetCapturedStdout();
  EXPECT_EQ(machines.substr(0, 49), "     MachineType               =        DataType\n");
  EXPECT_NE(machines.find("   unsigned char (    1 bytes) =    UnsignedByte (    1 bytes)\n"),
            std::string::npos);
  // Machine type 11 has an empty name, so its line begins with 16 blanks.
  EXPECT_NE(machines.find("                 (    0 bytes) =         Invalid (    0 bytes)\n"),
            std::string::npos);
  testing::internal::CaptureStdout();
  omx_showmachinetypes(0);
  std::string brief_machines = testing::internal::GetCapturedStdout();
  // The brief machine listing leaves out every entry whose counterpart is "Invalid".
  EXPECT_EQ(brief_machines.find("Invalid"), std::string::npos);
  EXPECT_NE(brief_machines.find("          double (    8 bytes) =     DoubleValue (    8 bytes)\n"),
            std::string::npos);
}

// ---------------------------------------------------------------------------
// Dimension arrays
// ---------------------------------------------------------------------------

TEST(OmxTypesDims, NewdimAndNewcopydim) {
  // newdim puts the rank in element 0 and zeroes the sizes. The test reads five elements for rank
  // 3, one past the last size, and expects that slot to be 0 too.
  long *d = newdim(3);
  ASSERT_NE(d, nullptr);
  const long expect[] = {3, 0, 0, 0, 0};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(d[i], expect[i]) << i;
  d[1] = 4;
  d[2] = 5;
  d[3] = 6;
  // The copy is a separate allocation holding the rank, the sizes and the trailing zero slot. Both
  // arrays are released with std::free.
  long *c = newcopydim(d);
  ASSERT_NE(c, nullptr);
  const long expect_copy[] = {3, 4, 5, 6, 0};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(c[i], expect_copy[i]) << i;
  std::free(c);
  std::free(d);
  EXPECT_EQ(newdim(-1), nullptr);
  // A negative rank, or one so large that the allocation size would overflow, gives null instead
  // of a huge allocation.
  EXPECT_EQ(newdim(std::numeric_limits<long>::max()), nullptr);
  EXPECT_EQ(newcopydim(nullptr), nullptr);
  // A rank-0 copy still has at least two elements, both zero.
  long zero[] = {0};
  long *z = newcopydim(zero);
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(z[0], 0);
  EXPECT_EQ(z[1], 0);
  std::free(z);
}

TEST(OmxTypesDims, CopydimFillsAndRefusesSurplusSizes) {
  long buffer[8];
  const long a[] = {3, 4, 5, 1};
  // Here a has rank 3 with sizes 4, 5, 1. copydim writes the new rank 2 into buffer[0], copies the
  // first two sizes and returns the buffer; the dropped size is 1.
  ASSERT_EQ(copydim(buffer, 2, a), buffer);
  EXPECT_EQ(buffer[0], 2);
  EXPECT_EQ(buffer[1], 4);
  EXPECT_EQ(buffer[2], 5);

  // The surplus size here is 2, which cannot be dropped without losing data, so the call gives
  // null.
  const long b[] = {3, 4, 5, 2};
  buffer[0] = 77;
  EXPECT_EQ(copydim(buffer, 2, b), nullptr);
  EXPECT_EQ(buffer[0], 77);  // a refused copy leaves the buffer alone

  const long c[] = {1, 7};
  // Raising rank 1 to rank 3 pads the missing sizes with 1, giving {3, 7, 1, 1}.
  ASSERT_EQ(copydim(buffer, 3, c), buffer);
  const long expect[] = {3, 7, 1, 1};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(buffer[i], expect[i]) << i;

  // A null target, a null source or a negative rank all give null.
  EXPECT_EQ(copydim(nullptr, 2, a), nullptr);
  EXPECT_EQ(copydim(buffer, 2, nullptr), nullptr);
  EXPECT_EQ(copydim(buffer, -1, a), nullptr);
}

TEST(OmxTypesDims, DimProductWithOverflowAndBadSizes) {
  const long zero_dims[] = {0};
  const long with_zero[] = {2, 3, 0};
  const long negative[] = {2, 3, -4};
  const long normal[] = {3, 2, 3, 4};
  const long big[] = {2, 1L << 32, 1L << 31};   // 2^63: beyond the signed range
  const long edge[] = {2, 1L << 31, (1L << 32) - 1};
  // Element 0 is the rank, so the product of zero sizes is 1. Any zero or negative size, or a null
  // array, gives 0.
  EXPECT_EQ(omx_dim_product(zero_dims), 1u);
  EXPECT_EQ(omx_dim_product(with_zero), 0u);
  EXPECT_EQ(omx_dim_product(negative), 0u);
  EXPECT_EQ(omx_dim_product(nullptr), 0u);
  EXPECT_EQ(omx_dim_product(normal), 24u);
  // The product 2^63 is larger than the signed long maximum. It is reported as 0, the same value
  // as an empty array, even though the result type is unsigned.
  EXPECT_EQ(omx_dim_product(big), 0u);
  // 2^31 times (2^32 - 1) is 2^63 - 2^31, just below 2^63, so it is still returned.
  EXPECT_EQ(omx_dim_product(edge), (1UL << 63) - (1UL << 31));

  unsigned long count = 99;
  size_t bytes = 99;
  // omx_dim_checked takes the sizes and an item size in bytes. It returns 0 and stores the element
  // count and count times item size, here 24 elements of 4 bytes giving 96 bytes.
  EXPECT_EQ(omx_dim_checked(normal, 4, &count, &bytes), 0);
  EXPECT_EQ(count, 24u);
  EXPECT_EQ(bytes, 96u);
  EXPECT_EQ(omx_dim_checked(edge, 8, &count, &bytes), -1);  // bytes overflow
  // On failure both outputs are reset to 0, not left at their earlier values.
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(bytes, 0u);
  // With 1-byte items the byte count equals the element count and fits. A null byte pointer is
  // allowed, and then only the count is written.
  EXPECT_EQ(omx_dim_checked(edge, 1, &count, nullptr), 0);
  // Unlike omx_dim_product, rank 0 and a zero size both fail here, so success needs at least one
  // element.
  EXPECT_EQ(omx_dim_checked(zero_dims, 4, &count, &bytes), -1);
  EXPECT_EQ(omx_dim_checked(with_zero, 4, &count, &bytes), -1);
  EXPECT_EQ(omx_dim_checked(nullptr, 4, &count, &bytes), -1);
}

// ---------------------------------------------------------------------------
// Byte swapping
// ---------------------------------------------------------------------------

TEST(OmxTypesSwap, ReversesItemsOfEverySize) {
  struct Case { size_t item; unsigned long n; };
  // Item sizes include the odd size 3 and 16. A size of 1 must be a plain copy, and each item is
  // reversed on its own.
  const Case cases[] = {{1, 6}, {2, 3}, {3, 2}, {4, 3}, {8, 2}, {16, 1}};
  for (const auto &c : cases) {
    std::vector<unsigned char> in(c.item * c.n), out(in.size()), expect(in.size());
    // Bytes are numbered from 1 so every position holds a distinct value and any misplaced byte
    // shows up.
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<unsigned char>(i + 1);
    for (unsigned long k = 0; k < c.n; ++k)
      for (size_t b = 0; b < c.item; ++b) expect[k * c.item + b] = in[k * c.item + c.item - 1 - b];
    omx_bswap(out.data(), in.data(), c.item, c.n);
    EXPECT_EQ(out, expect) << "item " << c.item;
    std::vector<unsigned char> same = in;
    // Source and destination are the same buffer here, and the result must match the
    // separate-buffer swap.
    omx_bswap(same.data(), same.data(), c.item, c.n);
    EXPECT_EQ(same, expect) << "in place, item " << c.item;
  }
}

// Long runs go through the vector units: every length up to 70 items of 2,
// 4 and 8 bytes, at an odd address, apart and in place, with each unit.
TEST(OmxTypesSwap, ReversesLongRunsWithEachVectorUnit) {
  // The value saved here is restored after the loops, so later tests run with the unit that was
  // selected before this one.
  const int saved = omx_vector_level(2);
  for (int level : {0, 1, 2}) {
    omx_vector_level(level);
    for (size_t item : {2, 4, 8}) {
      // Lengths run from the empty run n = 0 up to 70 items, mixing short runs with long ones.
      for (unsigned long n = 0; n <= 70; ++n) {
        const size_t bytes = item * n;
        // in has one extra leading byte so the data starts at the odd address in + 1. out has a
        // 0xEE guard byte before and after the run, and both are checked after the swap to catch
        // stray writes.
        std::vector<unsigned char> in(bytes + 1), out(bytes + 2, 0xEE), expect(bytes);
        // Multiplying by 7 and adding 1, modulo 256, gives neighbouring bytes different values.
        for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<unsigned char>(i * 7 + 1);
        for (unsigned long k = 0; k < n; ++k)
          for (size_t b = 0; b < item; ++b)
            expect[k * item + b] = in[1 + k * item + item - 1 - b];
        omx_bswap(out.data() + 1, in.data() + 1, item, n);
        EXPECT_TRUE(std::equal(expect.begin(), expect.end(), out.begin() + 1))
            << "level " << level << " item " << item << " n " << n;
        EXPECT_EQ(out[0], 0xEE);
        EXPECT_EQ(out[bytes + 1], 0xEE);
        // The in-place swap runs on in after the separate swap, which only read in, so it starts
        // from the same data.
        omx_bswap(in.data() + 1, in.data() + 1, item, n);
        EXPECT_TRUE(std::equal(expect.begin(), expect.end(), in.begin() + 1))
            << "in place, level " << level << " item " << item << " n " << n;
      }
    }
  }
  omx_vector_level(saved);
}

TEST(OmxTypesSwap, NullPointerIsReportedNotFatal) {
  unsigned char bytes[4] = {1, 2, 3, 4};
  testing::internal::CaptureStderr();
  // Each call with a null pointer writes one SEVERE line to stderr and returns without touching
  // the other buffer.
  omx_bswap(nullptr, bytes, 4, 1);
  omx_bswap(bytes, nullptr, 4, 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "SEVERE: omx_bswap: NULL pointer\nSEVERE: omx_bswap: NULL pointer\n");
  EXPECT_EQ(bytes[0], 1);
}

// ---------------------------------------------------------------------------
// Value conversion
// ---------------------------------------------------------------------------

TEST(OmxTypesConvert, RoundsAndClipsFloatsToIntegerTargets) {
  const float in[] = {1.5f, -1.5f, 1.0e5f};
  unsigned short us[3];
  // Values are rounded, and ones outside the target range are clipped. 1.5 becomes 2 while -1.5
  // becomes -1 in a short, so halves round upward rather than away from zero. For unsigned short,
  // -1.5 clips to 0 and 1.0e5 to 65535.
  ASSERT_EQ(omx_machine2machine(us, MUnsignedShort, in, 0, MFloat, 3), 0);
  EXPECT_EQ(us[0], 2);
  EXPECT_EQ(us[1], 0);
  EXPECT_EQ(us[2], 65535);
  short s[3];
  ASSERT_EQ(omx_machine2machine(s, MShort, in, 0, MFloat, 3), 0);
  EXPECT_EQ(s[0], 2);
  EXPECT_EQ(s[1], -1);
  EXPECT_EQ(s[2], 32767);
}

TEST(OmxTypesConvert, IntegerSourcesClipToUnsignedShortAndWrapOtherwise) {
  const short in[] = {-3, 5};
  unsigned short us[2];
  // The third argument is an offset added to each value, so -3 + 10 gives 7.
  ASSERT_EQ(Convert2UnsignedShort(us, in, 10, MShort, 1), 0);
  EXPECT_EQ(us[0], 7);
  ASSERT_EQ(Convert2UnsignedShort(us, in + 1, 0, MShort, 1), 0);
  EXPECT_EQ(us[0], 5);

  const int big = 65537;
  short s = 0;
  // An int source of 65537 stored as short gives 1, so integer sources wrap modulo 2^16 for short
  // rather than clip.
  ASSERT_EQ(Convert2Short(&s, &big, 0, MInteger, 1), 0);
  EXPECT_EQ(s, 1);

  const int top = 2147483647;
  int wrapped = 0;
  // INT_MAX plus the offset 1 wraps to INT_MIN.
  ASSERT_EQ(Convert2Integer(&wrapped, &top, 1, MInteger, 1), 0);
  EXPECT_EQ(wrapped, -2147483647 - 1);

  const unsigned long umax = 18446744073709551615UL;
  long l = 0;
  // ULONG_MAX stored as long keeps its bit pattern and reads as -1.
  ASSERT_EQ(Convert2Long(&l, &umax, 0, MUnsignedLong, 1), 0);
  EXPECT_EQ(l, -1);
  unsigned short clipped = 0;
  // The same value stored as unsigned short clips to 65535 instead of wrapping.
  ASSERT_EQ(Convert2UnsignedShort(&clipped, &umax, 0, MUnsignedLong, 1), 0);
  EXPECT_EQ(clipped, 65535);
  // 2^63 + 5 with the offset -2^63 is 5: no intermediate overflow.
  const unsigned long above = (1UL << 63) + 5;
  ASSERT_EQ(Convert2UnsignedShort(&clipped, &above, std::numeric_limits<long>::min(),
                                  MUnsignedLong, 1), 0);
  EXPECT_EQ(clipped, 5);
  const long lmin = std::numeric_limits<long>::min();
  // LONG_MIN plus -1 would overflow long. The result clips to 0, the bottom of the unsigned short
  // range.
  ASSERT_EQ(Convert2UnsignedShort(&clipped, &lmin, -1, MLong, 1), 0);
  EXPECT_EQ(clipped, 0);
}

TEST(OmxTypesConvert, FloatSourcesTakeTheWholeOffsetInDoublePrecision) {
  // Writing floats as signed short with the offset 70000 stores v - 70000;
  // reading adds 70000 back.
  const float values[] = {70000.0f, 60000.0f, 100000.0f, 37233.0f, 102767.0f, 70001.4f};
  // The stored short for 70001.4 is rounded to 1, so reading it back gives 70001.
  const float expect[] = {70000.0f, 60000.0f, 100000.0f, 37233.0f, 102767.0f, 70001.0f};
  short stored[6];
  // The offset -70000 is applied to each value: 70000 becomes 0, 60000 becomes -10000 and 100000
  // becomes 30000.
  ASSERT_EQ(omx_machine2machine(stored, MShort, values, -70000, MFloat, 6), 0);
  EXPECT_EQ(stored[0], 0);
  EXPECT_EQ(stored[1], -10000);
  EXPECT_EQ(stored[2], 30000);
  // 37233 - 70000 is -32767 and 102767 - 70000 is 32767, the two ends used here. The lower one is
  // -32767, not the short minimum -32768.
  EXPECT_EQ(stored[3], -32767);
  EXPECT_EQ(stored[4], 32767);
  float back[6];
  // Reading back adds 70000 in double precision. That gives exact whole numbers, where the sum
  // alone would be too large for the short type.
  ASSERT_EQ(omx_machine2machine(back, MFloat, stored, 70000, MShort, 6), 0);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(back[i], expect[i]) << i;

  // Integer targets of every width with an offset beyond the target's range.
  const double d = 5.0;
  int i32 = 0;
  // 5 + 2^40 is computed in double, exceeds int and clips to INT_MAX. The negative offset clips to
  // INT_MIN.
  ASSERT_EQ(Convert2Integer(&i32, &d, 1L << 40, MDouble, 1), 0);
  EXPECT_EQ(i32, 2147483647);
  ASSERT_EQ(Convert2Integer(&i32, &d, -(1L << 40), MDouble, 1), 0);
  EXPECT_EQ(i32, -2147483647 - 1);
  unsigned short us = 0;
  // 5 + 65530 is exactly 65535, the top unsigned short value. 5 + 65000 gives 65005.
  ASSERT_EQ(Convert2UnsignedShort(&us, &d, 65530, MDouble, 1), 0);
  EXPECT_EQ(us, 65535);
  ASSERT_EQ(Convert2UnsignedShort(&us, &d, 65000, MDouble, 1), 0);
  EXPECT_EQ(us, 65005);
}

TEST(OmxTypesConvert, NaNGivesZeroAndLimitsClipForIntegerTargets) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const double two63 = 9223372036854775808.0;
  // The double 2^63 does not fit in long and clips to LONG_MAX, while -2^63 is exactly LONG_MIN.
  // 2^63 - 1024 is the largest double below 2^63 and converts exactly. NaN gives 0, and the
  // infinities and ±1e19 clip.
  const double in[] = {nan, inf, -inf, two63, -two63, two63 - 1024.0, 1e19, -1e19};
  long l[8];
  ASSERT_EQ(Convert2Long(l, in, 0, MDouble, 8), 0);
  const long lmax = std::numeric_limits<long>::max(), lmin = std::numeric_limits<long>::min();
  const long expect_l[] = {0, lmax, lmin, lmax, lmin, 9223372036854774784L, lmax, lmin};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(l[i], expect_l[i]) << i;

  // Only the first three inputs, NaN, +inf and -inf, are used for the narrower targets.
  int n32[3];
  unsigned short n16[3];
  short s16[3];
  ASSERT_EQ(Convert2Integer(n32, in, 0, MDouble, 3), 0);
  ASSERT_EQ(Convert2UnsignedShort(n16, in, 0, MDouble, 3), 0);
  ASSERT_EQ(Convert2Short(s16, in, 0, MDouble, 3), 0);
  EXPECT_EQ(n32[0], 0);
  EXPECT_EQ(n32[1], 2147483647);
  EXPECT_EQ(n32[2], -2147483647 - 1);
  EXPECT_EQ(n16[0], 0);
  EXPECT_EQ(n16[1], 65535);
  // For unsigned short, -inf clips to 0, the lowest value, which is also what NaN gives.
  EXPECT_EQ(n16[2], 0);
  EXPECT_EQ(s16[0], 0);
  EXPECT_EQ(s16[1], 32767);
  EXPECT_EQ(s16[2], -32768);

  const float fnan = std::numeric_limits<float>::quiet_NaN();
  // NaN gives 0 even with an offset of 12, so the offset is not added to a NaN.
  ASSERT_EQ(Convert2Long(l, &fnan, 12, MFloat, 1), 0);
  EXPECT_EQ(l[0], 0);
}

TEST(OmxTypesConvert, FloatTargetsAddOffsetInTargetPrecision) {
  // Double to float beyond the float range is an infinity, not undefined.
  const double in[] = {1e300, -1e300, 0.1, 3.4028235677973362e38, 3.4028235677973366e38};
  float out[5];
  // FLT_MAX is just below 2^128. The first of the last two inputs lies below the midpoint between
  // them and rounds down to FLT_MAX. The second rounds up to infinity.
  ASSERT_EQ(Convert2Float(out, in, 0, MDouble, 5), 0);
  EXPECT_EQ(out[0], std::numeric_limits<float>::infinity());
  EXPECT_EQ(out[1], -std::numeric_limits<float>::infinity());
  EXPECT_EQ(out[2], 0.1f);
  EXPECT_EQ(out[3], std::numeric_limits<float>::max());  // rounds down to FLT_MAX
  EXPECT_EQ(out[4], std::numeric_limits<float>::infinity());

  // Offset and value are rounded to float separately, then added in float.
  const long big = 16777217;  // 2^24 + 1: not a float
  const int one = 1;
  float f = 0;
  // The offset 2^24 + 1 rounds to the float 2^24. Adding 1 in float then ties and rounds back to
  // 2^24.
  ASSERT_EQ(Convert2Float(&f, &one, big, MInteger, 1), 0);
  EXPECT_EQ(f, 16777216.0f + 1.0f);  // float(2^24) + 1 rounds to 2^24
  double dd = 0;
  // In double the sum 1 + 16777217 = 16777218 is exact.
  ASSERT_EQ(Convert2Double(&dd, &one, big, MInteger, 1), 0);
  EXPECT_EQ(dd, 16777218.0);

  // Without an offset the sign of zero passes unchanged.
  const float negzero = -0.0f;
  // Adding +0 to -0 gives +0, so the sign can only survive if a zero offset skips the addition.
  ASSERT_EQ(Convert2Float(&f, &negzero, 0, MFloat, 1), 0);
  EXPECT_TRUE(std::signbit(f));
  ASSERT_EQ(Convert2Double(&dd, &negzero, 0, MFloat, 1), 0);
  EXPECT_TRUE(std::signbit(dd));
}

TEST(OmxTypesConvert, ConvertsInPlaceInBothDirections) {
  // int 1, 2, 3 to double in a 24-byte buffer.
  alignas(8) unsigned char buffer[24] = {};
  const int ints[] = {1, 2, 3};
  std::memcpy(buffer, ints, sizeof ints);
  ASSERT_EQ(omx_machine2machine(buffer, MDouble, buffer, 0, MInteger, 3), 0);
  double d[3];
  std::memcpy(d, buffer, sizeof d);
  EXPECT_EQ(d[0], 1.0);
  EXPECT_EQ(d[1], 2.0);
  EXPECT_EQ(d[2], 3.0);
  // And back, narrowing in place.
  ASSERT_EQ(omx_machine2machine(buffer, MShort, buffer, -1, MDouble, 3), 0);
  short s[3];
  std::memcpy(s, buffer, sizeof s);
  EXPECT_EQ(s[0], 0);
  EXPECT_EQ(s[1], 1);
  EXPECT_EQ(s[2], 2);

  // Same size in place, with an offset.
  float f[4] = {1.0f, 2.0f, 3.0f, 4.0f};
  // Adding 10 in place gives 11, 12, 13, 14.
  ASSERT_EQ(Convert2Float(f, f, 10, MFloat, 4), 0);
  EXPECT_EQ(f[3], 14.0f);
  // Same type, same buffer, no offset: nothing changes.
  ASSERT_EQ(Convert2Float(f, f, 0, MFloat, 4), 0);
  // The second call has no offset and leaves f[0] at the 11 from the call before.
  EXPECT_EQ(f[0], 11.0f);
}

TEST(OmxTypesConvert, OverlappingBuffersConvertAsIfCopiedFirst) {
  // Every shift of a 16-byte window against the source, for a widening and
  // a narrowing pair, against a conversion between separate buffers.
  for (int shift = -12; shift <= 12; ++shift) {
    // src sits 32 bytes into a 96-byte area. Shifts of up to ±24 bytes then keep the 32-byte
    // destination window, from 8 to 88 bytes, inside the area.
    alignas(8) unsigned char area[96] = {};
    unsigned char *src = area + 32;
    const short values[] = {-7, 3, 1000, -32768, 32767, 12, 0, 5};
    std::memcpy(src, values, sizeof values);
    int expect[8];
    // The reference result is converted between separate buffers with the offset 3.
    ASSERT_EQ(Convert2Integer(expect, values, 3, MShort, 8), 0);
    // The destination is moved by twice the shift in bytes and overlaps the source from both
    // sides. The result must match the reference exactly.
    ASSERT_EQ(Convert2Integer(reinterpret_cast<int *>(src + shift * 2), src, 3, MShort, 8), 0)
        << shift;
    int got[8];
    std::memcpy(got, src + shift * 2, sizeof got);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(got[i], expect[i]) << "widen shift " << shift;

    // 70000 and -40000 do not fit in short. The separate-buffer reference sets the values they
    // must turn into when the buffers overlap.
    const int ints[] = {-7, 3, 70000, -40000, 32767, 12, 0, 5};
    std::memcpy(src, ints, sizeof ints);
    short sexpect[8];
    ASSERT_EQ(Convert2Short(sexpect, ints, 0, MInteger, 8), 0);
    ASSERT_EQ(Convert2Short(reinterpret_cast<short *>(src + shift * 2), src, 0, MInteger, 8), 0);
    short sgot[8];
    std::memcpy(sgot, src + shift * 2, sizeof sgot);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(sgot[i], sexpect[i]) << "narrow shift " << shift;
  }
}

TEST(OmxTypesConvert, UnsupportedTypesFailWithoutEndingTheProcess) {
  float f[2] = {1, 2};
  unsigned char out[16];
  // Each of these calls returns -1, whether the unsupported type is the target or the source.
  EXPECT_EQ(omx_machine2machine(out, MUnsignedChar, f, 0, MFloat, 2), -1);
  EXPECT_EQ(omx_machine2machine(out, MChar, f, 0, MFloat, 2), -1);
  EXPECT_EQ(omx_machine2machine(out, MUnsignedInteger, f, 0, MFloat, 2), -1);
  EXPECT_EQ(omx_machine2machine(out, MUnsignedLong, f, 0, MFloat, 2), -1);
  EXPECT_EQ(omx_machine2machine(out, MQuadruple, f, 0, MFloat, 2), -1);
  EXPECT_EQ(omx_machine2machine(out, 99, f, 0, MFloat, 2), -1);
  EXPECT_EQ(omx_machine2machine(out, MFloat, f, 0, InValidMType, 2), -1);
  EXPECT_EQ(omx_machine2machine(out, MFloat, f, 0, MQuadruple, 2), -1);
  EXPECT_EQ(omx_machine2machine(out, MFloat, f, 0, -3, 2), -1);
  // Source type 11, the quadruple type, is rejected by Convert2Double directly as well.
  EXPECT_EQ(Convert2Double(reinterpret_cast<double *>(out), f, 0, 11, 2), -1);
  EXPECT_EQ(Convert2Float(nullptr, f, 0, MFloat, 2), -1);
  EXPECT_EQ(omx_machine2machine(out, MFloat, f, 0, MFloat, ~0UL), -1);  // size overflow

  // Only the null pointers given to omx_machine2machine are checked for output here, one SEVERE
  // line each.
  testing::internal::CaptureStderr();
  EXPECT_EQ(omx_machine2machine(nullptr, MFloat, f, 0, MFloat, 2), -1);
  EXPECT_EQ(omx_machine2machine(out, MFloat, nullptr, 0, MFloat, 2), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "SEVERE: omx_machine2machine: NULL pointer\n"
            "SEVERE: omx_machine2machine: NULL pointer\n");
}

TEST(OmxTypesConvert, DebugFlagNamesTheRoutines) {
  // OMXIO_debug is a global that makes the routines trace to stdout. It is reset right after the
  // capture so a failed expectation cannot leave tracing on for later tests.
  OMXIO_debug = 1;
  short s = 4;
  float f = 0;
  testing::internal::CaptureStdout();
  int result = omx_machine2machine(&f, MFloat, &s, 0, MShort, 1);
  std::string out = testing::internal::GetCapturedStdout();
  OMXIO_debug = 0;
  EXPECT_EQ(result, 0);
  EXPECT_EQ(f, 4.0f);
  // rfind with position 0 checks that the output begins with the routine's name. The type table
  // and a line naming the conversion and the per-target routine follow.
  EXPECT_EQ(out.rfind("omx_machine2machine\n", 0), 0u);
  EXPECT_NE(out.find("     MachineType               =        DataType\n"), std::string::npos);
  EXPECT_NE(out.find("Conversion of short to float\nConvert2Float\n"), std::string::npos);
}

TEST(OmxTypesConvert, SwappedConversionReadsForeignByteOrder) {
  // 0x01020304 big-endian, 0x0102 big-endian.
  const unsigned char be32[] = {0x01, 0x02, 0x03, 0x04, 0xff, 0xff, 0xff, 0xfe};
  float f[2];
  // The input is declared big-endian and the host is little-endian, so each int is reversed before
  // conversion. 0x01020304 is 16909060, an even number that float holds exactly; ff ff ff fe reads
  // as -2.
  ASSERT_EQ(omx_convert_swapped(f, MFloat, be32, HighByteFirst, 0, MInteger, 2), 0);
  EXPECT_EQ(f[0], 16909060.0f);
  EXPECT_EQ(f[1], -2.0f);
  ASSERT_EQ(omx_convert_swapped(f, MFloat, be32, LowByteFirst, 0, MInteger, 1), 0);
  // The LowByteFirst order matches the host, so the bytes are read as is. The literal 67305985.0f
  // rounds to the float 67305984, as the converted value does, so both sides agree.
  EXPECT_EQ(f[0], 67305985.0f);  // 0x04030201
  // InValidBOrder and code 3, which "FixedByteOrder" parses to, are both rejected.
  EXPECT_EQ(omx_convert_swapped(f, MFloat, be32, InValidBOrder, 0, MInteger, 1), -1);
  EXPECT_EQ(omx_convert_swapped(f, MFloat, be32, 3, 0, MInteger, 1), -1);
  // Same type without offset: the bytes of each element are reversed exactly.
  unsigned char copy[8];
  std::memcpy(copy, be32, 8);
  // The same type with no offset, in place, only reverses each 4-byte element, so the bytes come
  // out exactly reversed, as if never read as floats.
  ASSERT_EQ(omx_convert_swapped(copy, MFloat, copy, HighByteFirst, 0, MFloat, 2), 0);
  const unsigned char expect[] = {0x04, 0x03, 0x02, 0x01, 0xfe, 0xff, 0xff, 0xff};
  EXPECT_EQ(std::memcmp(copy, expect, 8), 0);
}

TEST(OmxTypesRaster, WrappersPassTheRasterResultsOn) {
  // Inversion swaps configurations 6 and 7 and leaves 5 and 0 unchanged. In the products, 1 times
  // 4 is 4 and 6 times 7 is 1.
  EXPECT_EQ(omx_raster_inversion(6), 7);
  EXPECT_EQ(omx_raster_inversion(7), 6);
  EXPECT_EQ(omx_raster_inversion(5), 5);
  EXPECT_EQ(omx_raster_inversion(0), 0);
  EXPECT_EQ(omx_raster_multiplication(1, 4), 4);
  EXPECT_EQ(omx_raster_multiplication(6, 7), 1);
  const long order[] = {2, -2, 1};
  // The order {2, -2, 1} gives configuration 7, and a null order gives 0.
  EXPECT_EQ(omx_raster_order2number(order), 7);
  EXPECT_EQ(omx_raster_order2number(nullptr), 0);

  // Configuration 5 (transposed) of a 3 x 2 image, stored 0..5.
  const long dim[] = {2, 3, 2};
  const float stored[] = {0, 1, 2, 3, 4, 5};
  float normal[6];
  // dim holds rank 2 with sizes 3 and 2, and the last argument is the element size in bytes. The
  // expected data follows normal[x + 3*y] = stored[y + 2*x]; for example normal[1] = stored[2] =
  // 2.
  ASSERT_EQ(omx_raster_normalization(normal, stored, dim, 5, sizeof(float)), 0);
  const float expect[] = {0, 2, 4, 1, 3, 5};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(normal[i], expect[i]) << i;
  // Configuration 9 is rejected, as is a null output, input or dimension array.
  EXPECT_EQ(omx_raster_normalization(normal, stored, dim, 9, sizeof(float)), -1);
  EXPECT_EQ(omx_raster_normalization(nullptr, stored, dim, 5, sizeof(float)), -1);
  EXPECT_EQ(omx_raster_normalization(normal, nullptr, dim, 5, sizeof(float)), -1);
  EXPECT_EQ(omx_raster_normalization(normal, stored, nullptr, 5, sizeof(float)), -1);
}

}  // namespace
