// Data-file library (omxio): the vocabulary that describes a block's binary
// array (stored data types, machine types, byte orders, compressions, block
// classes and instances) with names, sizes and value limits; dimension
// arrays; the host byte order, byte swapping and value conversion between
// machine types; and the library's wrappers of the raster module.
//
// Every table here is a constant of the library. Naming and parsing never
// fail: unknown names give 0 and out-of-range codes give "Invalid".
// Single-threaded.
#pragma once

#include <cstddef>

static_assert(sizeof(long) == 8, "long is 64-bit on every supported platform");

// Stored data types: the value of the header key "DataType".
enum DType {
  InValidDType = 0,
  Unsigned8,      // "UnsignedByte", 1 byte
  Signed8,        // "SignedByte", 1 byte
  Unsigned16,     // "UnsignedShort", 2 bytes
  Signed16,       // "SignedShort", 2 bytes
  Unsigned32,     // "UnsignedInteger", 4 bytes
  Signed32,       // "SignedInteger", 4 bytes
  Unsigned64,     // "Unsigned64", 8 bytes
  Signed64,       // "Signed64", 8 bytes
  FloatIEEE32,    // "FloatValue", 4 bytes
  FloatIEEE64,    // "DoubleValue", 8 bytes
  FloatIEEE128,   // "QuadrupleValue", no machine type
  Unused12,       // "UnAssigned"
  EndDType
};

// Machine types: the in-memory types of arrays on this host.
enum MType {
  InValidMType = 0,
  MUnsignedChar,     // "unsigned char"
  MChar,             // "char"
  MUnsignedShort,    // "unsigned short"
  MShort,            // "short"
  MUnsignedInteger,  // "unsigned int"
  MInteger,          // "int"
  MUnsignedLong,     // "unsigned long" (64 bits)
  MLong,             // "long" (64 bits)
  MFloat,            // "float"
  MDouble,           // "double"
  MQuadruple,        // no name, no size, no data type
  EndMType
};

// Byte orders: the value of the header key "ByteOrder". The name table also
// holds "FixedByteOrder" (code 3), which parses but is never written.
enum BOrder { InValidBOrder = 0, LowByteFirst, HighByteFirst, EndBOrder };

// Compressions: the value of the header key "Compression".
enum DCompression {
  InValidDCompression = 0,
  UnCompressed,
  GzipCompression,
  ZCompression,
  EndDCompression
};

// Block classes and instances, the parts of the chain keys of image memories.
enum DBClass { InValidDBClass = 0, DBGeneral, DBImage, EndDBClass };
enum DBInstance { InValidDBInstance = 0, DBPrimaryData, DBError, EndDBInstance };

// Value limits of the integer machine types.
constexpr unsigned long UCharMin = 0, UCharMax = 255;
constexpr long CharMin = -128, CharMax = 127;
constexpr unsigned long UShortMin = 0, UShortMax = 65535;
constexpr long ShortMin = -32768, ShortMax = 32767;
constexpr unsigned long UIntMin = 0, UIntMax = 4294967295UL;
constexpr long IntMin = -2147483647L - 1, IntMax = 2147483647L;
constexpr unsigned long ULongMin = 0, ULongMax = 18446744073709551615UL;
constexpr long LongMin = -9223372036854775807L - 1, LongMax = 9223372036854775807L;

// ---------------------------------------------------------------------------
// Names and codes
// ---------------------------------------------------------------------------

// The written name of a data type (0..12), compression (0..3) or byte order
// (0..2); any other code gives "Invalid".
const char *omx_datatype2string(int data_type);
const char *omx_compression2string(int data_compression);
const char *omx_byteorder2string(int byte_order);

// The code of a name, 0 when nothing matches. Names compare without regard to
// case and to blanks and control characters inside them, over their first 64
// characters. Data types and compressions also accept their two alias
// tables; a compression may also be given as its number 1..3. A NULL text
// gives 0.
int omx_string2datatype(const char *string);
int omx_string2compression(const char *string);
int omx_string2byteorder(const char *string);

// ---------------------------------------------------------------------------
// Sizes and mappings
// ---------------------------------------------------------------------------

// Bytes per element of a data type (0 for 0, 11, 12 and out of range) and of
// a machine type (0 for 0, 11 and out of range).
size_t omx_data_sizeof(int data_type);
size_t omx_machine_sizeof(int mtype);

// The machine type that holds a data type, and the data type stored from a
// machine type; 0 for codes without a counterpart and out of range.
int omx_datatype2machinetype(int dtype);
int omx_machinetype2datatype(int mtype);

// The number of elements of a dimension array: 0 for NULL, 1 when n <= 0,
// 0 when any size is 0 or negative, and 0 when the product does not fit in
// a signed 64-bit integer; else the product.
unsigned long omx_dim_product(const long *dim);

// ---------------------------------------------------------------------------
// Byte order and conversion
// ---------------------------------------------------------------------------

// The host's byte order: LowByteFirst on little-endian hosts.
int omx_byteorder(void);

// Reverses the byte order of each of n items of `item` bytes; dest may equal
// src (other overlaps are not allowed). A NULL pointer is reported on stderr
// ("SEVERE: omx_bswap: NULL pointer") and nothing is done.
void omx_bswap(void *dest, const void *src, size_t item, unsigned long n);

// Converts n values of machine type mtype_src at src into mtype_dest at dest,
// adding value_offset. Targets: MUnsignedShort, MShort, MInteger, MLong,
// MFloat, MDouble; sources: machine types 1..10. dest may be the same buffer
// as src. Float and double targets: value and offset converted to the target
// type and added (no offset: the plain conversion). Integer targets from
// integer sources: v + offset, wrapped to the target width (unsigned short:
// clipped to 0..65535). Integer targets from float sources: floor(v + offset
// + 0.5) in double precision, clipped to the target's limits, NaN gives 0.
// Returns 0, or -1 for unsupported types and NULL pointers (reported on
// stderr as "SEVERE: omx_machine2machine: NULL pointer").
int omx_machine2machine(void *dest, int mtype_dest, const void *src, long value_offset,
                        int mtype_src, unsigned long n);

// ---------------------------------------------------------------------------
// Raster wrappers
// ---------------------------------------------------------------------------

// Copies src, stored in raster configuration raster_configuration, into dest
// in the normal raster (items of `item` bytes, dimensions of the normal
// raster). dest may equal src. Returns 0, or -1 for NULL pointers, missing
// dimensions, a bad configuration or short memory.
int omx_raster_normalization(void *dest, const void *src, const long *data_dim,
                             long raster_configuration, size_t item);

// The raster module's results, unchanged: the configuration number of an
// order, the inverse orientation and the product a*x (0 when invalid).
long omx_raster_order2number(const long *order);
long omx_raster_inversion(long x);
long omx_raster_multiplication(long a, long x);

// ---------------------------------------------------------------------------
// Tables on stdout
// ---------------------------------------------------------------------------

// The correspondence of data types and machine types, one line per data type
// 1..12 (only those with a machine type unless `full`; the heading only with
// `full`).
void omx_showdatatypes(int full);
// The same from the machine-type side (machine types 1..11).
void omx_showmachinetypes(int full);
