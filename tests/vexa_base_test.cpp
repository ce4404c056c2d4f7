// Status texts, the error block and the final report.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "vexapack/VexaError.h"

namespace {

// Arguments seen by this executable's omx_report_data_error.
int g_data_error_calls = 0;
// ErrorValue of the last call, kept with the call count and reset to 0 by the fixture before each
// test.
int g_data_error_value = 0;

// Copies a text into storage from std::malloc, returning null when that fails; the text functions
// in this file return such copies.
char *malloc_text(const char *s) {
  // The length includes the terminating NUL, so memcpy copies it too.
  size_t n = std::strlen(s) + 1;
  char *t = static_cast<char *>(std::malloc(n));
  if (t) std::memcpy(t, s, n);
  return t;
}

// Its text shows whether the value it received was 7, the value registered by the tests that print
// it.
char *report_seven(int value) {
  return malloc_text(value == 7 ? "registered text for 7" : "registered text, wrong value");
}

// Gives no text, for the case where the registered function returns null.
char *report_nothing(int) { return nullptr; }

// Reports the status with exit flag 0, so the process goes on, and returns what went to standard
// error; the returned status is stored only when asked for.
std::string report(int status, int *result = nullptr) {
  testing::internal::CaptureStderr();
  int r = ReportVexaStatus(status, 0);
  if (result) *result = r;
  return testing::internal::GetCapturedStderr();
}

// The error block outlives each test, so SetUp empties it and the recorded call data before every
// test.
class VexaErrorTest : public testing::Test {
 protected:
  void SetUp() override {
    VexaError_init();
    g_data_error_calls = 0;
    g_data_error_value = 0;
  }
};

}  // namespace

// The module tests link no data-file library: this stands for its text
// function and records what it was asked.
char *omx_report_data_error(int ErrorValue) {
  // Counts the call and keeps the value asked about; tests use these to tell whether the
  // registered function or this one supplied the text.
  ++g_data_error_calls;
  g_data_error_value = ErrorValue;
  // The text begins and ends with a line end and the report adds one more, which is why expected
  // output shows "\n\ndata-file text\n\n" between the routine line and the status line.
  return malloc_text("\ndata-file text\n");
}

// Each line reads "Status = ", the number, " -- " and the text; statuses 13 to 52 and 100 give
// only their name, and numbers with no status, such as 53, 101 or -2, give "...".
// ReportInputStatus returns the status it got.
TEST_F(VexaErrorTest, StatusLineGivesTextOfEveryStatus) {
  struct Case {
    int status;
    const char *text;
  };
  const Case cases[] = {
      {-1, "Failed: Routine failed"},
      {0, "Success: Normal successful operation"},
      {1, "Abort: Input aborted"},
      {2, "SkipInput: Input skipped"},
      {3, "ScanError: Input conversion error"},
      {4, "ScanEmpty: Unexpected end of argument list"},
      {5, "NoDefault: No default possible"},
      {6, "NoOption: Unknown option"},
      {7, "NoFloatNumber: This is not a float number"},
      {8, "NoIntegerNumber: This is not an integer number"},
      {9, "InvalidOrientation: Invalid orientation"},
      {10, "BadParenthesis: Wrong number of parentheses"},
      {11, "DivByZero: Division by zero"},
      {12, "NoFlag: No flag (true|false|yes|no)"},
      {13, "CommaExpected"},
      {14, "FloatingPointError"},
      {15, "DomainError"},
      {16, "IntegerOverflow"},
      {17, "UnknownFloatFunction"},
      {18, "UnknownIntegerFunction"},
      {19, "WrongImageNumber"},
      {20, "NotEnoughBlocks"},
      {21, "NotEnoughMemoryAvailable"},
      {22, "FileNotFound"},
      {23, "ImageProtected"},
      {24, "FileProtected"},
      {25, "FileOpeningError"},
      {26, "FileAlreadyOpened"},
      {27, "FileMustBeOpened"},
      {28, "HeaderNotInitialized"},
      {29, "FilePositioningError"},
      {30, "FileReadError"},
      {31, "FileClosingError"},
      {32, "KeywordMissing"},
      {33, "UnknownDataType"},
      {34, "UnsupportedDataType"},
      {35, "UnknownUnit"},
      {36, "SizeMismatch"},
      {37, "FileWriteError"},
      {38, "OutOfRange"},
      {39, "TypeConversionFailed"},
      {40, "StoppedAfterHelp"},
      {41, "CannotFindHeader"},
      {42, "FileNameError"},
      {43, "NotWaxsProjection"},
      {44, "NotNormalReference"},
      {45, "NotVexaReference"},
      {46, "ReferenceNotSupported"},
      {47, "ExpressionWriteError"},
      {48, "NoVariable"},
      {49, "VariableError"},
      {50, "ProgramError"},
      {51, "NoInstruction"},
      {52, "NoAccumulator"},
      {100, "ExternalErrorReport"},
      {53, "..."},
      {77, "..."},
      {99, "..."},
      {101, "..."},
      {-2, "..."},
      {-1000, "..."},
  };
  for (const Case &c : cases) {
    testing::internal::CaptureStderr();
    int r = ReportInputStatus(c.status, 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, c.status) << c.status;
    EXPECT_EQ(err, "Status = " + std::to_string(c.status) + " -- " + c.text + "\n") << c.status;
  }
}

// These values are also exit statuses: the exit test expects NoDefault to end the process with 5
// and Failed with 255, the low eight bits of -1.
TEST_F(VexaErrorTest, StatusValuesAreTheExitStatuses) {
  EXPECT_EQ(Failed, -1);
  EXPECT_EQ(NoFlag, 12);
  EXPECT_EQ(CommaExpected, 13);
  EXPECT_EQ(FileNotFound, 22);
  EXPECT_EQ(StoppedAfterHelp, 40);
  EXPECT_EQ(NoAccumulator, 52);
  EXPECT_EQ(ExternalErrorReport, 100);
}

// A Success report writes nothing and returns 0 without emptying the block, so the following
// Failed report still prints module, routine and message.
TEST_F(VexaErrorTest, SuccessReportWritesNothingAndKeepsTheBlock) {
  SetVexaError("VexaOption", "ReadOptions", "kept");
  int r = -5;
  EXPECT_EQ(report(Success, &r), "");
  EXPECT_EQ(r, 0);
  EXPECT_EQ(report(Failed),
            "\nMODULE   : VexaOption\nROUTINE  : ReadOptions\nkept\n"
            "Status = -1 -- Failed: Routine failed\n");
}

TEST_F(VexaErrorTest, ReportWritesModuleRoutineMessageAndStatus) {
  SetVexaError("VexaOption", "ReadOptions", "-xyz 3");
  int r = 0;
  // A failed report starts with an empty line, then MODULE and ROUTINE labels padded to one width,
  // the message on its own line and the status line; it returns the status.
  EXPECT_EQ(report(Failed, &r),
            "\nMODULE   : VexaOption\nROUTINE  : ReadOptions\n-xyz 3\n"
            "Status = -1 -- Failed: Routine failed\n");
  EXPECT_EQ(r, Failed);
}

// Null fields get no line at all, while empty texts still print their label or an empty message
// line; the opening empty line is written in every case.
TEST_F(VexaErrorTest, ReportOmitsFieldsThatAreNotSet) {
  struct Case {
    const char *module, *routine, *message;
    std::string expected;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, "\nStatus = 3 -- ScanError: Input conversion error\n"},
      {"M", nullptr, nullptr, "\nMODULE   : M\nStatus = 3 -- ScanError: Input conversion error\n"},
      {nullptr, "R", nullptr, "\nROUTINE  : R\nStatus = 3 -- ScanError: Input conversion error\n"},
      {nullptr, nullptr, "text", "\ntext\nStatus = 3 -- ScanError: Input conversion error\n"},
      {"", "", "", "\nMODULE   : \nROUTINE  : \n\nStatus = 3 -- ScanError: Input conversion error\n"},
  };
  for (const Case &c : cases) {
    SetVexaError(c.module, c.routine, c.message);
    EXPECT_EQ(report(ScanError), c.expected) << c.expected;
  }
}

// StoppedAfterHelp prints neither the block nor any external text, yet the block is emptied, as
// the next Failed report with no recorded lines shows.
TEST_F(VexaErrorTest, HelpStatusWritesOnlyTheEmptyLineAndStatus) {
  SetVexaError("VexaOption", "ReadOptions", "message");
  SetVexaErrorExternal(5, report_seven);
  EXPECT_EQ(report(StoppedAfterHelp), "\nStatus = 40 -- StoppedAfterHelp\n");
  // The block is emptied all the same.
  EXPECT_EQ(report(Failed), "\nStatus = -1 -- Failed: Routine failed\n");
}

// The registered function receives the stored value 7 and its text follows the message on its own
// line; omx_report_data_error is not called.
TEST_F(VexaErrorTest, ExternalErrorPrintsTextOfRegisteredFunction) {
  SetVexaError("VexaImage", "ReadImage", "file.omx");
  SetVexaErrorExternal(7, report_seven);
  EXPECT_EQ(report(ExternalErrorReport),
            "\nMODULE   : VexaImage\nROUTINE  : ReadImage\nfile.omx\n"
            "registered text for 7\nStatus = 100 -- ExternalErrorReport\n");
  EXPECT_EQ(g_data_error_calls, 0);
}

// With no function registered the report asks omx_report_data_error for the text of the stored
// value 11; a null message prints no message line.
TEST_F(VexaErrorTest, ExternalErrorWithoutFunctionUsesDataFileText) {
  SetVexaError("VexaImage", "OpenImage", nullptr);
  SetVexaErrorExternal(11, nullptr);
  EXPECT_EQ(report(ExternalErrorReport),
            "\nMODULE   : VexaImage\nROUTINE  : OpenImage\n\ndata-file text\n\n"
            "Status = 100 -- ExternalErrorReport\n");
  EXPECT_EQ(g_data_error_calls, 1);
  EXPECT_EQ(g_data_error_value, 11);
}

// A registered function is not consulted for any status but ExternalErrorReport.
TEST_F(VexaErrorTest, ExternalTextIsPrintedOnlyForStatus100) {
  SetVexaErrorExternal(7, report_seven);
  EXPECT_EQ(report(FileNotFound), "\nStatus = 22 -- FileNotFound\n");
}

// The null text from the registered function adds no line.
TEST_F(VexaErrorTest, NullExternalTextIsSkipped) {
  SetVexaError("M", "R", nullptr);
  SetVexaErrorExternal(3, report_nothing);
  EXPECT_EQ(report(ExternalErrorReport),
            "\nMODULE   : M\nROUTINE  : R\nStatus = 100 -- ExternalErrorReport\n");
}

// A report empties the block, external value and function included: the second report prints no
// recorded lines, and the third falls back to omx_report_data_error with 0.
TEST_F(VexaErrorTest, SecondReportPrintsNoRecordedLines) {
  SetVexaError("VexaOption", "ReadOptions", "message");
  SetVexaErrorExternal(7, report_seven);
  report(ExternalErrorReport);
  EXPECT_EQ(report(Failed), "\nStatus = -1 -- Failed: Routine failed\n");
  // The external error went with the block: the default text function sees 0.
  EXPECT_EQ(report(ExternalErrorReport), "\n\ndata-file text\n\nStatus = 100 -- ExternalErrorReport\n");
  EXPECT_EQ(g_data_error_value, 0);
}

// SetVexaError starts a new error: the external value and function set before it are reset, so the
// report falls back to omx_report_data_error with 0.
TEST_F(VexaErrorTest, SetVexaErrorClearsExternalError) {
  SetVexaErrorExternal(7, report_seven);
  SetVexaError("M", "R", nullptr);
  const VexaErrBlk *block = GetVexaErrorBlock();
  EXPECT_EQ(block->ExternalError, 0);
  EXPECT_EQ(block->ReportError, nullptr);
  EXPECT_EQ(report(ExternalErrorReport),
            "\nMODULE   : M\nROUTINE  : R\n\ndata-file text\n\nStatus = 100 -- ExternalErrorReport\n");
  EXPECT_EQ(g_data_error_value, 0);
}

// Only the message changes: module, routine, the value 7 and its function remain, and after the
// null message the last call's "third" is printed.
TEST_F(VexaErrorTest, SetVexaErrorMessageReplacesOnlyTheMessage) {
  SetVexaError("M", "R", "first");
  SetVexaErrorExternal(7, report_seven);
  SetVexaErrorMessage("second");
  SetVexaErrorMessage(nullptr);
  SetVexaErrorMessage("third");
  const VexaErrBlk *block = GetVexaErrorBlock();
  EXPECT_EQ(block->ExternalError, 7);
  EXPECT_EQ(report(ExternalErrorReport),
            "\nMODULE   : M\nROUTINE  : R\nthird\nregistered text for 7\n"
            "Status = 100 -- ExternalErrorReport\n");
}

// Passing the block's own texts back to the setters must still leave correct texts; the last call
// puts the module name into all three fields.
TEST_F(VexaErrorTest, SettersAcceptTheTextsTheBlockHolds) {
  SetVexaError("VexaModule", "Routine", "the message");
  const VexaErrBlk *block = GetVexaErrorBlock();
  SetVexaError(block->ModuleName, block->RoutineName, block->Message);
  SetVexaErrorMessage(block->Message);
  // Each field holds its own copy.
  SetVexaError(block->ModuleName, block->ModuleName, block->ModuleName);
  EXPECT_EQ(report(Failed),
            "\nMODULE   : VexaModule\nROUTINE  : VexaModule\nVexaModule\n"
            "Status = -1 -- Failed: Routine failed\n");
}

TEST_F(VexaErrorTest, SetterStoresCopies) {
  // A writable caller array, changed after the call, shows that the block keeps its own copy and
  // not the caller's pointer.
  char module[] = "Mod";
  SetVexaError(module, "R", "m");
  module[0] = 'X';
  EXPECT_STREQ(GetVexaErrorBlock()->ModuleName, "Mod");
  EXPECT_NE(GetVexaErrorBlock()->ModuleName, module);
}

TEST_F(VexaErrorTest, InitEmptiesTheBlock) {
  SetVexaError("M", "R", "m");
  SetVexaErrorExternal(4, report_seven);
  // VexaError_init returns 0 and resets every field of the block to null or 0.
  EXPECT_EQ(VexaError_init(), 0);
  const VexaErrBlk *block = GetVexaErrorBlock();
  EXPECT_EQ(block->ModuleName, nullptr);
  EXPECT_EQ(block->RoutineName, nullptr);
  EXPECT_EQ(block->Message, nullptr);
  EXPECT_EQ(block->ExternalError, 0);
  EXPECT_EQ(block->ReportError, nullptr);
}

TEST_F(VexaErrorTest, ExitFlagEndsTheProcessWithTheStatus) {
  // EXPECT_EXIT runs each statement in a child process; with exit flag 1 a non-success status ends
  // it with that status as exit code, and the given text must appear on standard error.
  EXPECT_EXIT(ReportInputStatus(NoDefault, 1), testing::ExitedWithCode(5),
              "Status = 5 -- NoDefault: No default possible");
  EXPECT_EXIT(
      {
        SetVexaError("M", "R", nullptr);
        ReportVexaStatus(Failed, 1);
      },
      testing::ExitedWithCode(255), "MODULE   : M\nROUTINE  : R\nStatus = -1 -- Failed");
  // Success never exits.
  testing::internal::CaptureStderr();
  // With exit flag 1 a Success status returns 0 instead of ending the process, and
  // ReportInputStatus still writes its status line.
  EXPECT_EQ(ReportInputStatus(Success, 1), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Status = 0 -- Success: Normal successful operation\n");
  EXPECT_EQ(ReportVexaStatus(Success, 1), 0);
}

TEST_F(VexaErrorTest, NewstrMakesAnIndependentCopy) {
  // A null text gives a null copy; otherwise the copy is a separate string with equal contents,
  // released with std::free.
  EXPECT_EQ(VexaError_newstr(nullptr), nullptr);
  const char *text = "copy me";
  char *copy = VexaError_newstr(text);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, text);
  EXPECT_STREQ(copy, text);
  std::free(copy);
}

TEST_F(VexaErrorTest, VersionNamesModuleVersionAndDate) {
  // The exact text is compared, so the version text and this expectation must change together.
  EXPECT_STREQ(VexaErrorVersion(), "VexaError V1.54 2011-06-08");
}
