// Data-file library (omxio): error values and their texts, output settings,
// limits, version texts and debug switches, shared by every topic of the
// library. Every operation that can fail takes `int *pErrorValue, int *pstatus`
// last: success leaves status 0 with RoutineSucceeded, failure status 100 with
// one of ErrorValues.
#pragma once

#include <cstddef>

enum ErrorValues {
  RoutineFailed = -1,
  RoutineSucceeded = 0,
  CouldNotMallocMemory,        // 1
  CouldNotFreeHeaders,         // 2
  CouldNotGetBinaryArray,      // 3
  NoMoreStreamsAvailable,      // 4
  InvalidStream,               // 5
  CouldNotOpenFile,            // 6
  EndOfFileDetected,           // 7
  CompressionError,            // 8
  CouldNotFindHeader,          // 9
  CouldNotFindSymbol,          // 10
  BadSizeDefinition,           // 11
  BadDataBlock,                // 12
  CouldNotFindKeyword,         // 13
  WriteDataError,              // 14
  ReadDataError,               // 15
  NoFileOpen,                  // 16
  NotKLYVDataFile,             // 17
  NoDataBlocksFound,           // 18
  ExternalData,                // 19
  FileIsNotWritable,           // 20
  FileIsNotOpened,             // 21
  IncompatibleOpeningModes,    // 22
  CouldNotCloseFile,           // 23
  CouldNotCloseBlock,          // 24
  CouldNotInsertChain,         // 25
  CouldNotInsertBlock,         // 26
  CouldNotInsertSymbol,        // 27
  MissingKeyDefinition,        // 28
  GeneralBlockNotFirst,        // 29
  ErrorCreatingGeneralBlock,   // 30
  ErrorReadingGeneralBlock,    // 31
  ErrorLocatingBlocks,         // 32
  CouldNotSetBuffer,           // 33
  NumberConversionFailed,      // 34
  DataConversionFailed,        // 35
  DataBufferTooSmall,          // 36
  MissingArrayDimensions,      // 37
  NotNdData,                   // 38
  Not2dData,                   // 39
  CouldNotWriteDimension,      // 40
  CouldNotReadDimension,       // 41
  CouldNotWriteBinary,         // 42
  CannotReOpenGeneralBlock,    // 43
  CannotOpenAsBslFile,         // 44
  CouldNotInsertElement,       // 45
  CouldNotDeleteString,        // 46
  CouldNotFindHeaderKey,       // 47
  CouldNotCreateHeader,        // 48
  CouldNotReadGeneralHeader,   // 49
  CouldNotReadHeader,          // 50
};

// Status of the error-value/status pair.
constexpr int status_success = 0;
constexpr int status_error = 100;

// Limits of the library.
constexpr unsigned long OmxMaxFiles = 20;        // open data files (streams 0..19)
constexpr unsigned long OmxMaxKeyLen = 64;       // characters of a key
constexpr unsigned long OmxMaxValLen = 2048;     // characters of a raw value
constexpr unsigned long OmxMaxLinLen = 1023;     // characters of a value from omx_read_header_line
constexpr unsigned long OmxMaxDataChains = 20;
constexpr unsigned long OmxBufferSize = 512;     // stream buffer of each file
constexpr unsigned long OmxMaxDimensions = OmxBufferSize;
constexpr int OmxNDigitsFloat = 7;               // significant digits of floating header values

unsigned long omx_maxfiles(void);
unsigned long omx_maxkeylen(void);
unsigned long omx_maxvallen(void);
unsigned long omx_maxlinlen(void);
unsigned long omx_maxdatachains(void);
unsigned long omx_buffersize(void);
unsigned long omx_maxdimensions(void);

// Version texts: the module version, and the data format version written as
// "OMX_DataFormatVersion".
char *omxio_version(void);
char *omx_dataformat_version(void);

// A newly allocated 512-byte text "\n<name>\n" with the enumerator name of
// ErrorValue, or "\nUnknownErrorValue : <value>\n" outside -1..50. The caller
// owns the text; NULL only when memory runs out.
char *omx_report_data_error(int ErrorValue);

// Output settings, read when a file is opened or a block is written. All
// return 0.
int omx_general_block(int writetodisk);
int omx_headersize(int writetodisk);
int omx_set_minimumheadersize(unsigned long minimumheadersize_out);
int omx_set_datatype(int datatype_out);
int omx_set_datacompression(int datacompression_out);
int omx_set_datavalueoffset(long datavalueoffset_out);
int omx_set_bsl_input_byteorder(int byteorder);
int omx_set_max_line_width(unsigned long width);

// Debug switches of the history, header-list and key-order topics.
void hist_debug(int debug);
void header_debug(int debug);
void keyorder_debug(int debug);
