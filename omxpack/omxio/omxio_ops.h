// Data-file library, operations: the public face of omxio with which programs
// open and close omx and BSL data files, test and enumerate their blocks, and
// read and write single header values and whole arrays; the debug switch and
// the listings of the file table.
//
// A block is addressed by a stream (an open file, 0..19), a memory number
// DataChain (1 image data, -1 its variance, 0 the general block, other numbers
// further memories) and an image number DataNumber. Every operation that can
// fail reports through `int *pErrorValue, int *pstatus` (last): success gives
// status 0 with RoutineSucceeded, failure status 100 with one of ErrorValues
// (omxio_errors.h). The header-value operations need both pointers; the file,
// block and data operations also accept NULL for either.
//
// Buffers and dimension arrays handed out by the library belong to the block:
// they stay valid until another block of the same file becomes active or the
// file is closed (for a "temp" file, until it is closed); the caller does not
// release them.
#pragma once

#include <cstddef>
#include <cstdio>

struct DBlock;

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

// Opens fname and returns its stream, -1 on failure. Modes: "old" (an existing
// omx file that is read and written, at least one block), "read" (read only;
// a gzip- or zlib-compressed name is inflated into a temporary copy), "new"
// (created or emptied; a compressed name is written through a temporary file
// and compressed when closed), "any" ("old" when the file exists, else
// "new"), "temp" (memory only). For "old" and "read" a file that is not an
// omx file (first character after an optional line end not "{") is opened as
// a read-only BSL file. Errors: those of the openers, CouldNotOpenFile when
// the file cannot be opened, CannotOpenAsBslFile for a bad BSL file or a BSL
// file opened for writing.
int omx_open_data_file(const char *fname, const char *mode, int *pErrorValue, int *pstatus);

// Writes the file's active block, compresses a file opened "new" under a
// compressed name into that name (through a temporary file in the same
// directory, renamed over the name only when complete and closed without
// error; a name that is a symbolic link is written through to the file it
// names), and releases the entry. A stream outside 0..19 or an entry not in
// use is a success without effect. Errors: the error value of a failed block
// write (the entry is still released, unless compression is pending);
// CompressionError, FileIsNotWritable, CouldNotOpenFile for a failed
// compression (the entry then stays in the table and the named file is left
// as it was); CouldNotCloseFile.
void omx_close_data_file(int stream, int *pErrorValue, int *pstatus);

// The stream of the open file named fname (the same name, or the same file
// under another spelling), -1 with success when none. When the open file's
// opening is not compatible with mode: -1 with IncompatibleOpeningModes.
int omx_search_stream(const char *fname, const char *mode, int *pErrorValue, int *pstatus);

// ---------------------------------------------------------------------------
// Blocks
// ---------------------------------------------------------------------------

// 1 when block DataNumber of memory DataChain exists, 0 when not (both with
// success); reads no header. Errors (result 0): InvalidStream, NoFileOpen,
// MissingKeyDefinition.
int omx_test_header(int stream, long DataNumber, int DataChain, int *pErrorValue, int *pstatus);

// The smallest and largest image number of memory DataChain (block keys
// compared as numbers); 1. *pMinNumber = -1 and *pMaxNumber = -2 first, which
// remain on failure (result 0): InvalidStream, NoFileOpen,
// MissingKeyDefinition, CouldNotFindHeader (no chain), NoDataBlocksFound.
int omx_search_minmax_number(int stream, int DataChain, long *pMinNumber, long *pMaxNumber,
                             int *pErrorValue, int *pstatus);

// Removes keyword and its continuation keys from the block's header; 1, also
// when the block does not exist; 0 on failure: CouldNotDeleteString (a
// library key "OMX_..." in any case, or the removal failed), the errors of
// omx_test_header, FileIsNotWritable and the errors of opening the block.
int omx_delete_key(int stream, long DataNumber, int DataChain, const char *keyword,
                   int *pErrorValue, int *pstatus);

// ---------------------------------------------------------------------------
// Single header values
// ---------------------------------------------------------------------------
// Readers look keyword up in the block and then in the file's general block
// (keys beginning with "OMX_" only in the block itself). They return 1 with
// the value delivered, and 0 with the value left unchanged on any failure:
// CouldNotFindHeader (no block), CouldNotFindSymbol (no key),
// NumberConversionFailed, the errors of opening the block.

// The value text evaluated as an integer expression (nothing but white space
// may follow it).
int omx_read_header_long(int stream, long DataNumber, int DataChain, const char *keyword,
                         long *Value, int *pErrorValue, int *pstatus);

// The value text evaluated as a floating expression with units ("0.1_mm" is
// 1e-4); a value outside the range of float gives NumberConversionFailed.
int omx_read_header_float(int stream, long DataNumber, int DataChain, const char *keyword,
                          float *Value, int *pErrorValue, int *pstatus);

// A pointer to the value text; it belongs to the block.
int omx_read_header_string(int stream, long DataNumber, int DataChain, const char *keyword,
                           const char **String, int *pErrorValue, int *pstatus);

// The value text copied into Value, a buffer of buflen characters: at most
// min(buflen - 1, 1023) characters and the terminating NUL (a longer value is
// cut with a warning on stderr and still delivered). A NULL buffer or buflen
// 0 gives DataBufferTooSmall.
int omx_read_header_line(int stream, long DataNumber, int DataChain, const char *keyword,
                         char *Value, size_t buflen, int *pErrorValue, int *pstatus);

// Writers store the value under keyword in the block (created when missing;
// an existing value is replaced, long values get continuation keys); the
// block is written to the file when it stops being active. They return 1, or
// 0 on failure: NumberConversionFailed (formatting), CouldNotInsertSymbol,
// FileIsNotWritable (a file opened "read", BSL files), GeneralBlockNotFirst
// (memory 0 after a data block was opened), WriteDataError (a file whose
// block scan at open stopped before its end, at a damaged block or at bytes
// that are no block: nothing is written to it, and the array writers refuse
// it alike), the errors of opening the block.

// The value as "%ld".
int omx_write_header_long(int stream, long DataNumber, int DataChain, const char *keyword,
                          long Value, int *pErrorValue, int *pstatus);
// The value with 7 significant digits and no unit. A NaN or infinite value
// is refused with NumberConversionFailed (no reader of the format takes it).
int omx_write_header_float(int stream, long DataNumber, int DataChain, const char *keyword,
                           float Value, int *pErrorValue, int *pstatus);
// The value expressed in unit with 7 significant digits: the number, "_" and
// the unit. NaN and infinite values are refused as by omx_write_header_float.
int omx_write_header_unit(int stream, long DataNumber, int DataChain, const char *keyword,
                          float Value, const char *unit, int *pErrorValue, int *pstatus);
// The text unchanged (the two operations are the same).
int omx_write_header_string(int stream, long DataNumber, int DataChain, const char *keyword,
                            const char *Value, int *pErrorValue, int *pstatus);
int omx_write_header_line(int stream, long DataNumber, int DataChain, const char *keyword,
                          const char *Value, int *pErrorValue, int *pstatus);

// ---------------------------------------------------------------------------
// Data
// ---------------------------------------------------------------------------
// Buffers: when *ppData is NULL the library provides the buffer; otherwise
// *ppData is the caller's buffer of *pDataArraySize bytes. On return *ppData
// and *pDataArraySize name the buffer that holds the result and its
// capacity. Dimensions: when *pDim is NULL it receives the block's dimension
// array; otherwise the caller's array, whose element 0 gives its number of
// dimensions, is filled (missing dimensions become 1, a surplus dimension
// other than 1 fails with NotNdData).

// The block's array converted to MachineType (an MType), in host byte order,
// raster configuration 1, with the block's value offset added. A caller's
// buffer must hold the converted array. Errors: CouldNotFindHeader,
// CouldNotGetBinaryArray, NotNdData, MissingArrayDimensions,
// DataConversionFailed, DataBufferTooSmall, CouldNotMallocMemory.
void omx_read_data(int stream, long DataNumber, int DataChain, long **pDim,
                   size_t *pDataArraySize, void **ppData, int MachineType, int *pErrorValue,
                   int *pstatus);

// The block's dimensions and the byte size of its stored array (element count
// x size of its data type) without reading the array; 1. 0 only when the
// block does not exist (CouldNotFindHeader, InvalidStream, NoFileOpen,
// MissingKeyDefinition); a block that exists but fails gives 1 with the error
// status: MissingArrayDimensions (no array or bad sizes), NotNdData,
// CouldNotGetBinaryArray (a stored array that its binary section cannot
// hold: more bytes than the section has in the file, or, compressed, more
// than its bytes can inflate to), the errors of loading its header.
int omx_read_data_dimension(int stream, long DataNumber, int DataChain, long **pDim,
                            size_t *pDataArraySize, int *pErrorValue, int *pstatus);

// The block's array as stored (decompressed, not converted, not reordered)
// with its data type, value offset, byte order and raster configuration. A
// caller's buffer must hold the stored array, else CouldNotGetBinaryArray.
void omx_read_data_raw(int stream, long DataNumber, int DataChain, long **pDim,
                       size_t *pDataArraySize, void **ppData, int *pDataType,
                       long *pDataValueOffset, int *pByteOrder, long *pRasterConfiguration,
                       int *pErrorValue, int *pstatus);

// Writes the array pData of machine type MachineType and dimensions Dim as the
// block's array with the output settings (data type, value offset,
// compression; omxio_errors.h); the block is written to the file at once and
// the file has no active block afterwards. Errors: MissingArrayDimensions,
// BadSizeDefinition (a size below 1 or too many elements),
// CouldNotMallocMemory, DataConversionFailed (also for a target type without
// a conversion), FileIsNotWritable, the errors of omx_write_data_raw.
void omx_write_data(int stream, long DataNumber, int DataChain, const long *Dim, void *pData,
                    int MachineType, int *pErrorValue, int *pstatus);

// Writes pData unchanged, described by the given data type, value offset,
// byte order and raster configuration, with the output compression; the
// block is written at once (the array is not copied and not kept: the caller
// may release it on return). A value offset of 0 and a raster configuration
// of 1 are left out of the header unless the file's general block holds
// those keys (its values would apply to the block otherwise). Errors: MissingArrayDimensions,
// BadSizeDefinition, DataConversionFailed (a data type without size, a bad
// byte order), CouldNotWriteDimension, CouldNotWriteBinary,
// FileIsNotWritable, WriteDataError, the compression error values, the
// errors of opening the block.
void omx_write_data_raw(int stream, long DataNumber, int DataChain, const long *Dim, void *pData,
                        int DataType, long DataValueOffset, int ByteOrder,
                        long RasterConfiguration, int *pErrorValue, int *pstatus);

// ---------------------------------------------------------------------------
// Debug switch and listings
// ---------------------------------------------------------------------------

// Sets the library's debug flag and passes it to the compression, raster,
// history, header-list, key-order and expression modules.
void omxio_debug(int debug);

// Lists the file table to out: nothing for level <= 0; each used stream with
// its fields (verbose) or its number, then its chains one level deeper.
// -1 when the table is not initialised or out is NULL, else 0.
int omx_print_filetable(FILE *out, int level, int verbose);

// Prints the key order table in use, "keyorder_DefaultTable[%u] = %s\n" per
// entry.
void omx_keyorder_print_table(FILE *out);

// Prints the values of the keywords (NULL-terminated list) of the given
// chains and blocks (NULL-terminated lists of keys; NULL or empty: all) in one
// of the formats 0, 1, 2, 6, 101, 10000, 10001; the general block is never
// printed. 0 for a stream out of range or not open, else 1.
int omx_dump(FILE *out, int stream, int format, char **chainkey, char **blockkey,
             char **keyword);

// Prints one block in a dump format; newchain non-zero when the block is the
// first printed of its chain. 1 when something was printed, 0 when not,
// -1 for a missing block or out.
int omx_dump_format(FILE *out, DBlock *block, int format, int newchain, char **keyword);
