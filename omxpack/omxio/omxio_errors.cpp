// Error texts, output settings, limits and versions of the data-file library,
// and the guard its routines report through.
#include "omxio_errors.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "omxio_errors_internal.h"
#include "omxio_settings_internal.h"

namespace {

// Enumerator names of ErrorValues, index = value + 1.
constexpr const char *kErrorNames[] = {
    "RoutineFailed",          "RoutineSucceeded",         "CouldNotMallocMemory",
    "CouldNotFreeHeaders",    "CouldNotGetBinaryArray",   "NoMoreStreamsAvailable",
    "InvalidStream",          "CouldNotOpenFile",         "EndOfFileDetected",
    "CompressionError",       "CouldNotFindHeader",       "CouldNotFindSymbol",
    "BadSizeDefinition",      "BadDataBlock",             "CouldNotFindKeyword",
    "WriteDataError",         "ReadDataError",            "NoFileOpen",
    "NotKLYVDataFile",        "NoDataBlocksFound",        "ExternalData",
    "FileIsNotWritable",      "FileIsNotOpened",          "IncompatibleOpeningModes",
    "CouldNotCloseFile",      "CouldNotCloseBlock",       "CouldNotInsertChain",
    "CouldNotInsertBlock",    "CouldNotInsertSymbol",     "MissingKeyDefinition",
    "GeneralBlockNotFirst",   "ErrorCreatingGeneralBlock", "ErrorReadingGeneralBlock",
    "ErrorLocatingBlocks",    "CouldNotSetBuffer",        "NumberConversionFailed",
    "DataConversionFailed",   "DataBufferTooSmall",       "MissingArrayDimensions",
    "NotNdData",              "Not2dData",                "CouldNotWriteDimension",
    "CouldNotReadDimension",  "CouldNotWriteBinary",      "CannotReOpenGeneralBlock",
    "CannotOpenAsBslFile",    "CouldNotInsertElement",    "CouldNotDeleteString",
    "CouldNotFindHeaderKey",  "CouldNotCreateHeader",     "CouldNotReadGeneralHeader",
    "CouldNotReadHeader",
};
// The table holds one name for each enumerator from RoutineFailed (-1) to CouldNotReadHeader (50),
// so it has 52 entries. Adding an enumerator without adding its name stops the build here, and a
// missing name can never shift the texts by one.
static_assert(sizeof(kErrorNames) / sizeof(kErrorNames[0]) == CouldNotReadHeader + 2);

// This is the size of each text omx_report_data_error allocates. snprintf cuts a longer text to
// fit and still ends it with a terminator.
constexpr size_t kReportLength = 512;

// omxio_version hands out a non-const pointer to this array, so a caller writing through it
// changes the text every later caller sees.
char kVersion[] = "omxio V2.42 2012-08-30 (O2.236)";
char kDataFormatVersion[] = "2.42";

}  // namespace

// Zero turns tracing off. OMXIO_debug, HEADER_debug and HIST_debug are read through the trace
// styles below while an OmxOperation runs.
int OMXIO_debug = 0;
int HIST_debug = 0;
int HEADER_debug = 0;
int keyorder_Debug = 0;

// A function-local static is built on its first call. The settings therefore exist before any
// setter or reader uses them, whatever order other files' globals are initialised in.
OmxSettings &omx_settings() {
  static OmxSettings settings;
  return settings;
}

// These hand out the compile-time limits of omxio_errors.h as function results.
unsigned long omx_maxfiles(void) { return OmxMaxFiles; }
unsigned long omx_maxkeylen(void) { return OmxMaxKeyLen; }
unsigned long omx_maxvallen(void) { return OmxMaxValLen; }
unsigned long omx_maxlinlen(void) { return OmxMaxLinLen; }
unsigned long omx_maxdatachains(void) { return OmxMaxDataChains; }
unsigned long omx_buffersize(void) { return OmxBufferSize; }
unsigned long omx_maxdimensions(void) { return OmxMaxDimensions; }

char *omxio_version(void) { return kVersion; }
char *omx_dataformat_version(void) { return kDataFormatVersion; }

// ErrorValue 6 reads index 7 and gives "\nCouldNotOpenFile\n", while 51 gives "\nUnknownErrorValue
// : 51\n". The caller releases the text with free.
char *omx_report_data_error(int ErrorValue) {
  char *text = static_cast<char *>(std::malloc(kReportLength));
  if (!text) return nullptr;
  // The range test comes before the index: a value below -1 or above 50 would read outside
  // kErrorNames.
  if (ErrorValue >= RoutineFailed && ErrorValue <= CouldNotReadHeader)
    std::snprintf(text, kReportLength, "\n%s\n", kErrorNames[ErrorValue + 1]);
  else
    std::snprintf(text, kReportLength, "\n%s : %d\n", "UnknownErrorValue", ErrorValue);
  return text;
}

// Each setter stores its argument in the shared settings without checking it and returns 0.
int omx_general_block(int writetodisk) {
  omx_settings().write_general_block = writetodisk;
  return 0;
}
int omx_headersize(int writetodisk) {
  omx_settings().write_headersize = writetodisk;
  return 0;
}
int omx_set_minimumheadersize(unsigned long minimumheadersize_out) {
  omx_settings().minimum_headersize_out = minimumheadersize_out;
  return 0;
}
int omx_set_datatype(int datatype_out) {
  omx_settings().data_type_out = datatype_out;
  return 0;
}
int omx_set_datacompression(int datacompression_out) {
  omx_settings().data_compression_out = datacompression_out;
  return 0;
}
int omx_set_datavalueoffset(long datavalueoffset_out) {
  omx_settings().data_value_offset_out = datavalueoffset_out;
  return 0;
}
int omx_set_bsl_input_byteorder(int byteorder) {
  omx_settings().bsl_input_byteorder = byteorder;
  return 0;
}
int omx_set_max_line_width(unsigned long width) {
  omx_settings().max_line_width = width;
  return 0;
}

// The three styles differ only in their debug flag, their line layout and, for header lists, the
// error text printed before the failure line.
const OmxTraceStyle kOperationTrace = {&OMXIO_debug, "%s BEGIN\n", "%s END\n",
                                       "%s END (status=%d)\n", false};
const OmxTraceStyle kHeaderTrace = {&HEADER_debug, "\n%s BEGIN\n", "%s END\n",
                                    "%s END (status=%d)\n", true};
const OmxTraceStyle kHistoryTrace = {&HIST_debug, "\n %s BEGIN", "\n %s END 1",
                                     "\n %s END (status=%d)\n", false};

OmxOperation::OmxOperation(const char *name, int *pErrorValue, int *pstatus,
                           const OmxTraceStyle &style)
    : name_(name), perr_(pErrorValue), pstatus_(pstatus), style_(style) {
  // The caller sees RoutineSucceeded with status 100 at once. A routine that returns without
  // calling fail or succeed leaves exactly this pair, because the destructor copies the same
  // defaults.
  if (perr_) *perr_ = RoutineSucceeded;
  if (pstatus_) *pstatus_ = status_error;
  // The BEGIN line is printed only while the style's flag is non-zero, checked at construction.
  if (*style_.debug) std::printf(style_.begin, name_);
}

// The caller's pair is written here and not when fail or succeed runs, so the outcome recorded
// last before the guard leaves scope wins.
OmxOperation::~OmxOperation() {
  if (perr_) *perr_ = error_;
  if (pstatus_) *pstatus_ = status_;
  if (!*style_.debug) return;
  if (status_ == status_success) {
    std::printf(style_.end, name_);
  } else {
    // With the header style, error 9 prints "\nCouldNotFindHeader\n" and then "<name> END
    // (status=100)".
    if (style_.error_text) {
      if (char *text = omx_report_data_error(error_)) {
        std::printf("%s", text);
        std::free(text);
      }
    }
    std::printf(style_.failed, name_, status_);
  }
  // The listing runs after the END or failure line, and only while tracing.
  if (listing_) listing_();
}

// The return value is only passed through, so that `return op.fail(CouldNotOpenFile, 0);` both
// records the failure and returns the routine's result.
int OmxOperation::fail(int error, int result) {
  error_ = error;
  status_ = status_error;
  return result;
}

int OmxOperation::succeed(int result) {
  error_ = RoutineSucceeded;
  status_ = status_success;
  return result;
}

// Each switch only stores its value; the tracing code reads the flag on each use.
void hist_debug(int debug) { HIST_debug = debug; }
void header_debug(int debug) { HEADER_debug = debug; }
void keyorder_debug(int debug) { keyorder_Debug = debug; }

// A NULL where prints as an empty prefix. A non-zero error selects the system text, and zero
// selects reason.
void report_stream_failure(const char *where, int error, const char *reason) {
  std::fprintf(stderr, "%s: %s\n", where ? where : "", error ? std::strerror(error) : reason);
}
