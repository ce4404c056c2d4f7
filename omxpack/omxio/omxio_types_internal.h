// Internal routines of the data-file library's type topic: the name tables,
// the routines without the omx_ prefix, checked sizes of dimension arrays,
// and the conversion core that turns an array as read from a file into a
// machine-type array in host byte order and the normal raster.
#pragma once

#include <cstddef>

#include "omxio_types.h"

// ---------------------------------------------------------------------------
// Name tables (index = code)
// ---------------------------------------------------------------------------
inline constexpr const char *DTypeStrings[EndDType] = {
    "Invalid",         "UnsignedByte",  "SignedByte", "UnsignedShort", "SignedShort",
    "UnsignedInteger", "SignedInteger", "Unsigned64", "Signed64",      "FloatValue",
    "DoubleValue",     "QuadrupleValue", "UnAssigned"};
inline constexpr const char *DTypeStringsAliases[EndDType] = {
    "Invalid",  "Unsigned8", "Signed8",     "Unsigned16",   "Signed16",
    "Unsigned32", "Signed32", "Unsigned64", "Signed64",     "FloatIEEE32",
    "FloatIEEE64", "FloatIEEE128", "UnAssigned"};
inline constexpr const char *DTypeStringsAliases1[EndDType] = {
    "Invalid",      "UnsignedByte", "SignedByte", "UnsignedShort", "SignedShort",
    "UnsignedLong", "SignedLong",   "Unsigned64", "Signed64",      "Float",
    "Double",       "Quadruple",    "UnAssigned"};
// Entry 11 (MQuadruple) has no name: it is printed empty and never parsed.
inline constexpr const char *MTypeStrings[EndMType] = {
    "Invalid", "unsigned char", "char",          "unsigned short", "short", "unsigned int",
    "int",     "unsigned long", "long",          "float",          "double", ""};
inline constexpr const char *BOrderStrings[EndBOrder + 1] = {"Invalid", "LowByteFirst",
                                                             "HighByteFirst", "FixedByteOrder"};
inline constexpr const char *DCompressionStrings[EndDCompression] = {"Invalid", "None",
                                                                     "GzipCompression",
                                                                     "ZCompression"};
inline constexpr const char *DCompressionStringsAliases[EndDCompression] = {
    "Invalid", "UnCompressed", "GzipCompression", "ZCompression"};
inline constexpr const char *DCompressionStringsAliases1[EndDCompression] = {
    "Invalid", "NoSpecificValue", "Gzip", "Z"};
inline constexpr const char *DBClassStrings[EndDBClass] = {"Invalid", "General", "Image"};
inline constexpr const char *DBInstanceStrings[EndDBInstance] = {"Invalid", "Psd", "Error"};

// Names of codes (out of range: "Invalid"): byte orders 0..2, block classes
// and instances 0..2, machine types 0..11 (11 gives the empty name).
const char *ByteOrder2String(int byte_order);
const char *DBClass2String(int db_class);
const char *DBInstance2String(int db_instance);
const char *MachineType2String(int mtype);

// Codes of names, 0 when nothing matches; String2ByteOrder is
// omx_string2byteorder ("FixedByteOrder" gives 3).
int String2ByteOrder(const char *string);
int String2DBClass(const char *string);
int String2DBInstance(const char *string);
int String2MachineType(const char *string);

// Whether a name equals a table entry under the library's key comparison in
// upper-case mode: graphic characters of the first 64 compared without regard
// to case; a key with a continuation mark "~" or a leading "OMX_" never
// equals a plain name.
bool omx_type_name_equal(const char *name, const char *entry);

// Fills the correspondence tables of data and machine types on first use.
void initmachinetypes(void);

// The host's byte order (as omx_byteorder).
int byteorder(void);

// ---------------------------------------------------------------------------
// Dimension arrays (element 0 = n, 1..n the sizes, axis 1 fastest)
// ---------------------------------------------------------------------------

// A new array of N+2 elements: [0] = N, [1..N+1] = 0; NULL for N < 0 or when
// memory is short. The caller releases it with free.
long *newdim(long N);
// A new array (as newdim) with elements 0..n copied from dim; NULL for a NULL
// dim, n < 0, or short memory.
long *newcopydim(const long *dim);
// Writes dim into buffer as an N-dimensional array: [0] = N, [i] = dim[i] for
// i <= min(N, dim[0]), 1 beyond dim[0]; NULL when a surplus size of dim is
// not 1, or for a NULL buffer or dim; else buffer.
long *copydim(long *buffer, long N, const long *dim);
// Whether copydim of dim into an N-dimensional buffer succeeds: N >= 0 and
// every size of dim beyond N is 1.
bool copydim_fits(long N, const long *dim);

// Checked sizes of an array: *pcount receives the number of elements and
// *pbytes (when given) the count times item. Returns 0, or -1 for a NULL dim,
// fewer than one dimension, a size below 1, or a product (of the sizes, or of
// the count and item) that does not fit in a signed 64-bit integer; the
// outputs are then 0.
int omx_dim_checked(const long *dim, size_t item, unsigned long *pcount, size_t *pbytes);

// ---------------------------------------------------------------------------
// Conversion routines: DataCount values of MachineTypeIn (1..10) at In into
// the target at Out (Out may be In), adding ValueOffset as described for
// omx_machine2machine. 0, or -1 for an unsupported source type.
// ---------------------------------------------------------------------------
int Convert2UnsignedShort(unsigned short *Out, const void *In, long ValueOffset,
                          int MachineTypeIn, unsigned long DataCount);
int Convert2Short(short *Out, const void *In, long ValueOffset, int MachineTypeIn,
                  unsigned long DataCount);
int Convert2Integer(int *Out, const void *In, long ValueOffset, int MachineTypeIn,
                    unsigned long DataCount);
int Convert2Long(long *Out, const void *In, long ValueOffset, int MachineTypeIn,
                 unsigned long DataCount);
int Convert2Float(float *Out, const void *In, long ValueOffset, int MachineTypeIn,
                  unsigned long DataCount);
int Convert2Double(double *Out, const void *In, long ValueOffset, int MachineTypeIn,
                   unsigned long DataCount);

// Whether omx_machine2machine converts into mtype (MUnsignedShort, MShort,
// MInteger, MLong, MFloat, MDouble).
bool omx_conversion_target(int mtype);

// Like omx_machine2machine, but reading the source in byte order
// `byte_order` (LowByteFirst or HighByteFirst): the swap and the conversion
// are one pass. dest may be src, or overlap it in any way. 0, or -1 for
// unsupported types, a bad byte order or NULL pointers (no message).
int omx_convert_swapped(void *dest, int mtype_dest, const void *src, int byte_order,
                        long value_offset, int mtype_src, unsigned long n);

// omx_convert_swapped for dest and src apart, such as one piece of a large
// array converted as it is read: with `streaming` non-zero the vector loops
// store into dest past the caches (for a destination much larger than the
// caches, whose lines are then not read before they are written); the
// values are the same either way.
int omx_convert_piece(void *dest, int mtype_dest, const void *src, int byte_order,
                      long value_offset, int mtype_src, unsigned long n, int streaming);

// The widest vector unit the byte swaps and conversions may use: 0 none
// (scalar loops), 1 SSE2, 2 AVX2 (when the processor has it); the results
// are the same bit for bit. At first the widest the processor offers. Gives
// the previous limit. For tests of each path.
int omx_vector_level(int level);

// ---------------------------------------------------------------------------
// Conversion core of a block's array after reading
// ---------------------------------------------------------------------------
//
// omx_convert_data_array turns an array as read from a file (the stored data
// type, byte order, value offset and raster configuration, and the
// dimensions in the normal raster) into an array of machine type `mtype` in
// the host's byte order and raster configuration 1, with the value offset
// added. It is the whole work of renorm_data_array, which only adds the
// block's bookkeeping around it.
//
// Source: `src` holds `srclen` bytes of the stored array in a buffer of
// `srccap` bytes (srccap >= srclen). `src_fixed` non-zero means the source
// buffer belongs to a caller and may be written but not replaced.
//
// Destination, chosen in this order:
//   1. `buffer` when not NULL and not src: it must hold the result (buflen
//      >= L, else DataBufferTooSmall); src is left unchanged.
//   2. src itself when srccap >= L: the conversion works in place.
//   3. with src_fixed: DataBufferTooSmall.
//   4. a new buffer of L bytes (malloc; the caller releases it with free).
// L = element count * omx_machine_sizeof(mtype). Both refusals print
// "ERROR: renorm_data_array: allocated buffer < L | L bytes" on stderr.
//
// presult is required (NULL: DataConversionFailed). On success *presult is
// the destination, *presultcap its capacity (buflen,
// srccap or L) and *presultlen = L; *pErrorValue = RoutineSucceeded; 0 is
// returned. On failure -1 is returned with *pErrorValue set, *presult NULL,
// the source array unchanged and nothing allocated left behind:
//   MissingArrayDimensions  no dimension array, or fewer than one dimension
//   BadSizeDefinition       a size below 1, a product that overflows, or a
//                           source shorter than count * omx_data_sizeof
//   DataConversionFailed    a data type without machine type (0, 11, 12,
//                           unknown), an unknown byte order (only
//                           LowByteFirst and HighByteFirst are accepted), a
//                           target without conversion, a raster
//                           configuration without an order for these
//                           dimensions, or a failed reordering; a NULL src
//   DataBufferTooSmall      see Destination
//   CouldNotMallocMemory    the reordering copy or the new buffer
//                           ("ERROR: renorm_data_array: malloc of N | N
//                           bytes failed" on stderr)
// A configuration other than 1 is reordered (raster module) into a
// temporary copy first; the byte swap is fused into the value conversion.
int omx_convert_data_array(void *src, size_t srclen, size_t srccap, int src_fixed,
                           int data_type, int byte_order, long value_offset,
                           const long *data_dim, long raster_configuration, int mtype,
                           void *buffer, size_t buflen, void **presult, size_t *presultcap,
                           size_t *presultlen, int *pErrorValue);

// Message texts of renorm_data_array, shared with its wrapper.
inline constexpr const char kRenormPrefix[] = "ERROR: renorm_data_array:";
inline constexpr const char kRenormBufferFormat[] = "%s allocated buffer < %zu | %lu bytes\n";
inline constexpr const char kRenormMallocFormat[] = "%s malloc of %zu | %lu bytes failed\n";
