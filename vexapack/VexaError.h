// Status codes of the image-sequence framework and its programs, and the
// process-wide error block: a failing routine records where it failed (module,
// routine, message, an error value of another library with its text
// function), and the final report prints that record and the status on
// standard error. Single-threaded; the block lives for the whole process.
#pragma once

// Status codes. The values are the programs' exit statuses (modulo 256).
enum Status {
  Failed = -1,
  Success = 0,
  Abort = 1,
  SkipInput = 2,
  ScanError = 3,
  ScanEmpty = 4,
  NoDefault = 5,
  NoOption = 6,
  NoFloatNumber = 7,
  NoIntegerNumber = 8,
  InvalidOrientation = 9,
  BadParenthesis = 10,
  DivByZero = 11,
  NoFlag = 12,
  CommaExpected = 13,
  FloatingPointError = 14,
  DomainError = 15,
  IntegerOverflow = 16,
  UnknownFloatFunction = 17,
  UnknownIntegerFunction = 18,
  WrongImageNumber = 19,
  NotEnoughBlocks = 20,
  NotEnoughMemoryAvailable = 21,
  FileNotFound = 22,
  ImageProtected = 23,
  FileProtected = 24,
  FileOpeningError = 25,
  FileAlreadyOpened = 26,
  FileMustBeOpened = 27,
  HeaderNotInitialized = 28,
  FilePositioningError = 29,
  FileReadError = 30,
  FileClosingError = 31,
  KeywordMissing = 32,
  UnknownDataType = 33,
  UnsupportedDataType = 34,
  UnknownUnit = 35,
  SizeMismatch = 36,
  FileWriteError = 37,
  OutOfRange = 38,
  TypeConversionFailed = 39,
  StoppedAfterHelp = 40,
  CannotFindHeader = 41,
  FileNameError = 42,
  NotWaxsProjection = 43,
  NotNormalReference = 44,
  NotVexaReference = 45,
  ReferenceNotSupported = 46,
  ExpressionWriteError = 47,
  NoVariable = 48,
  VariableError = 49,
  ProgramError = 50,
  NoInstruction = 51,
  NoAccumulator = 52,
  ExternalErrorReport = 100
};

// Turns an error value of another library into a newly allocated (malloc)
// text; the final report prints it and releases it with free.
typedef char *(*ReportErrorFunction)(int ExternalError);

// The error block. Every text is an owned copy or null.
typedef struct SE_Block {
  char *ModuleName;   // module or program that failed
  char *RoutineName;  // routine that failed
  char *Message;      // free text, e.g. the offending argument
  int ExternalError;  // error value of another library, 0 = none
  ReportErrorFunction ReportError;  // its text function, null = omx_report_data_error
} VexaErrBlk;

// Empties the block (releasing what it holds) and marks it initialised.
// Returns 0.
int VexaError_init(void);

// The module's version text.
char *VexaErrorVersion(void);

// Read access to the error block (its texts stay owned by the block).
const VexaErrBlk *GetVexaErrorBlock(void);

// Records the context of the routine being entered: copies of the module and
// routine names (null for null), the message as SetVexaErrorMessage, and no
// external error. Texts the block already holds may be passed back.
void SetVexaError(const char *ModuleName, const char *RoutineName, const char *Message);

// Replaces the stored message by a copy of Message (null for null).
void SetVexaErrorMessage(const char *Message);

// Attaches an error value of another library and its text function (null
// means omx_report_data_error); goes with the status ExternalErrorReport.
void SetVexaErrorExternal(int ExternalError, ReportErrorFunction ReportError);

// Newly allocated (malloc) copy of string; null for null or when memory runs
// out.
char *VexaError_newstr(const char *string);

// Writes "Status = %d -- %s\n" with the status and its text to standard
// error. With ExitFlag non-zero and a status other than 0 the process exits
// with the status; otherwise returns the status.
int ReportInputStatus(int Status, int ExitFlag);

// The final report: nothing for Success; otherwise on standard error an
// empty line, the module, routine and message lines (not after help), the
// external error text for ExternalErrorReport, and the status line
// (ReportInputStatus). Empties the block and returns the status.
int ReportVexaStatus(int Status, int ExitFlag);

// Text function of the data-file library (defined there; a program without
// that library supplies its own).
char *omx_report_data_error(int ErrorValue);
