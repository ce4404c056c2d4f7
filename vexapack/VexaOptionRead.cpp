// Option parsing: the leading option words of a command line into the command
// block and the image blocks, the recorded command line (history "i0"), the
// number parameters of file names, the help texts, the frame of the
// positional arguments and the debug dumps of blocks and tables.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "VexaExpression.h"
#include "VexaInput.h"
#include "VexaOption.h"
#include "VexaOption_internal.h"
#include "VexaReplacekey.h"
#include "VexaShared.h"
#include "omxpack/num/bounded.h"
#include "omxpack/omxio/filename.h"
#include "omxpack/num/ipol.h"
#include "omxpack/num/numio.h"
#include "omxpack/omxio/omxio_errors.h"
#include "omxpack/omxio/omxio_history.h"
#include "omxpack/omxio/omxio_types.h"

namespace {

constexpr const char *kDataTypesLine = "Conversion of file data types to internal data types";
constexpr const char *kOptionListLine = "\nList of options [<num of parameters>,<type>]";
constexpr const char *kReplaceKeysLine =
    "The following keys in square brackets are replaced by parameters:";

// Type letters of ShowOptions, indexed by ptyp.
constexpr const char *kTypeLetters[] = {"?", "+", "s", "d", "D", "f", "F", "M", "R", "P", "A"};

// Turns a null text into the empty text, so the printf calls below never receive a null pointer
// for "%s".
const char *text_or_empty(const char *s) { return s ? s : ""; }

// ---------------------------------------------------------------------------
// Values of one option
// ---------------------------------------------------------------------------

int scan_value(char *w, IO_long &r, int *st) { return ScanLong(w, &r.V, st); }
// One overload per record type lets scan_any pick the scanner from the record alone; the mode,
// system, projection and axis scanners also take an IO_long, so they carry their own names and are
// passed to take_values explicitly.
int scan_value(char *w, IO_float &r, int *st) { return ScanFloat(w, &r.V, st); }
int scan_value(char *w, IO_flexp &r, int *st) { return ScanFlExp(w, r.V, st); }
int scan_value(char *w, IO_lvexp &r, int *st) { return ScanLvExp(w, r.V, st); }
int scan_value(char *w, IO_line &r, int *st) { return ScanLine(w, r.V, st); }
int scan_mode(char *w, IO_long &r, int *st) { return ScanMode(w, &r.V, st); }
int scan_sys(char *w, IO_long &r, int *st) { return ScanSys(w, &r.V, st); }
int scan_pro(char *w, IO_long &r, int *st) { return ScanPro(w, &r.V, st); }
int scan_axis(char *w, IO_long &r, int *st) { return ScanAxis(w, &r.V, st); }
// Program text, long- and float-expression options accept the empty text.
int scan_text(char *w, IO_flexp &r, int *st) { return ScanLine(w, r.V, st); }
int scan_text(char *w, IO_lvexp &r, int *st) { return ScanLine(w, r.V, st); }

// One value of an option: the word index advances by one and the next word
// goes to scan; a taken value gets the sign as its set flag, "=" keeps value
// and flag. True when a value was taken.
template <typename Rec, typename Scan>
bool take_value(char **ps, int *pc, Rec &rec, int onoff, Scan scan, int *pstatus) {
  // The index is advanced before the scan, so after a failure *pc points at the word that failed,
  // and ReadOptions reports that word.
  ++*pc;
  if (!scan(ps[*pc], rec, pstatus)) return false;
  rec.I = onoff;
  return true;
}

// The n values of an option into recs[0 .. n-1]. A missing or bad word ends
// the option at once with the scanner's status (earlier elements stay);
// after the last value the status is Success.
template <typename Rec, typename Scan>
void take_values(char **ps, int *pc, Rec *recs, int n, int onoff, Scan scan, int *pstatus) {
  *pstatus = ScanError;
  // Each element consumes one word. For example, with n = 2 and the words "1 x", element 0 is set
  // from "1", the scan of "x" fails, and the status stays the scanner's.
  for (int e = 0; e < n; ++e) {
    take_value(ps, pc, recs[e], onoff, scan, pstatus);
    // The status, not the bool of take_value, decides whether to go on.
    if (*pstatus != Success) return;
  }
  *pstatus = Success;
}

// The scanner of a record's own type.
constexpr auto scan_any = [](char *w, auto &r, int *st) { return scan_value(w, r, st); };

template <typename Rec>
void take_values(char **ps, int *pc, Rec *recs, int n, int onoff, int *pstatus) {
  // Uses the scanner that matches the record type; options with a special syntax pass their own
  // scanner instead.
  take_values(ps, pc, recs, n, onoff, scan_any, pstatus);
}

// A flag: "+" sets 1, "-" 0; the sign is the set flag.
void set_flag(IO_long *flag, int onoff, int *pstatus) {
  // No value word is consumed, so *pc stays on the option word itself.
  flag->V = onoff > 0 ? 1 : 0;
  flag->I = onoff;
  *pstatus = Success;
}

// A data-file library name ("type", "cmpr"): 0 from the converter, also for
// "=" and a missing word, is a ScanError.
void take_library_name(char **ps, int *pc, IO_long *value, int onoff, int (*convert)(const char *),
                       int *pstatus) {
  // Like take_value, the word index moves onto the value word before the conversion.
  ++*pc;
  int code = convert(ps[*pc]);
  // The record stays unchanged when the converter rejects the word.
  if (code == 0) {
    *pstatus = ScanError;
    return;
  }
  value->V = code;
  value->I = onoff;
  *pstatus = Success;
}

// ---------------------------------------------------------------------------
// Error message and history of ReadOptions
// ---------------------------------------------------------------------------

// The failing words as error message: "    <k-1> <k> ... " when word k
// exists, else "    <k-1> ... "; for a value with text after its
// expression (status Failed) a second line names what was not read. No
// message when memory runs out.
void set_failing_words(char **argv, int argc, int k, int status) {
  // The word before the failing one, or the empty text when there is none.
  const char *before = text_or_empty(word_at(argv, argc, k - 1));
  const char *last = word_at(argv, argc, k);
  // The text of what an expression left unread for this status; it is empty for other statuses,
  // and then no second line is added.
  const char *unread = expression_unread(status);
  const char *newline = *unread ? "\n" : "";
  // The first snprintf only measures the length; the buffer is then allocated with n + 1 bytes for
  // the terminating zero.
  int n = last ? std::snprintf(nullptr, 0, "    %s %s ... %s%s", before, last, newline, unread)
               : std::snprintf(nullptr, 0, "    %s ... %s%s", before, newline, unread);
  // A negative length or a failed nothrow allocation both leave text null.
  std::unique_ptr<char[]> text(n >= 0 ? new (std::nothrow) char[n + 1] : nullptr);
  if (!text) {
    SetVexaErrorMessage(nullptr);
    return;
  }
  // The same format and arguments as the measuring call, so the text fits the n + 1 bytes exactly.
  if (last) format_bounded(text.get(), n + 1, "    %s %s ... %s%s", before, last, newline, unread);
  else format_bounded(text.get(), n + 1, "    %s ... %s%s", before, newline, unread);
  SetVexaErrorMessage(text.get());
}

// The program name without its directory, then the words 1 .. last.
void record_command_line(char **argv, int argc, int last) {
  // Only the part after the last '/' is recorded, for example "/usr/bin/prog" becomes "prog".
  const char *name = text_or_empty(word_at(argv, argc, 0));
  const char *slash = std::strrchr(name, '/');
  omx_history_argv(VexaHistoryKey, slash ? slash + 1 : name);
  // Called with the index of the last consumed word, so only the option words and their values are
  // recorded, not the positional arguments.
  for (int k = 1; k <= last; ++k) {
    const char *w = word_at(argv, argc, k);
    if (w) omx_history_argv(VexaHistoryKey, w);
  }
}

// ---------------------------------------------------------------------------
// Debug dumps
// ---------------------------------------------------------------------------

void print_long(const char *block, const char *field, const IO_long &v) {
  // Only values that were set by an option are printed.
  if (v.I) std::printf("%s.%s.V = %ld\n", block, field, v.V);
}

void print_text(const char *block, const char *field, const char *text, int set) {
  if (set) std::printf("%s.%s.V = %s\n", block, field, text);
}

template <typename Rec>
void print_texts(const char *block, const char *field, const Rec *recs, int first, int last) {
  for (int k = first; k <= last; ++k) {
    if (!recs[k].I) continue;
    std::printf("%s.%s[%d].V = %s\n", block, field, k, recs[k].V);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Reading options
// ---------------------------------------------------------------------------

void ReadOptions(char **argv, int *parg_no, CmdBlk *pcb, ImgBlk *ib, int *pstatus) {
  if (pcb->TestBit) std::printf(" %s \n", "ReadOptions");
  // The command block keeps values the caller has already filled in; argv only supplies the fields
  // that are still empty.
  if (!pcb->MainName && argv) pcb->MainName = argv[0];
  // argc is counted up to the null pointer that ends argv.
  if (pcb->argc == 0 && argv)
    while (argv[pcb->argc]) ++pcb->argc;
  if (!pcb->argv) pcb->argv = argv;
  if (!pcb->parg_no) pcb->parg_no = parg_no;

  option_context("ReadOptions", pstatus);
  // A fresh history record is opened before any option is read; record_command_line appends to it
  // once all options have succeeded.
  omx_history_new(VexaHistoryKey);

  int blk_no = 0, opt_no = 0, opt_onoff = 0;
  // FindOption returns 1 for each word that starts with a sign and is read as an option, and 0 at
  // the first positional word. DoOption sets the final status for every word found.
  while (FindOption(argv, parg_no, pcb, &blk_no, &opt_no, &opt_onoff, pstatus)) {
    DoOption(argv, parg_no, blk_no, opt_no, opt_onoff, pcb, ib, pcb->ImgBlkLen, pstatus);
    // On the first failure the failing words become the error message, both option tables are
    // released and no history is recorded.
    if (*pstatus != Success) {
      set_failing_words(argv, pcb->argc, *parg_no, *pstatus);
      release_option_table(&pcb->co);
      release_option_table(&pcb->io);
      return;
    }
  }

  // *parg_no now indexes the last word consumed by the options.
  record_command_line(argv, pcb->argc, *parg_no);

  if (pcb->TestBit) {
    std::printf("List :");
    // The words 1 .. argc-1, options and positional arguments alike.
    for (int k = 1; k < pcb->argc; ++k) std::printf(" %s", text_or_empty(argv[k]));
    std::printf("\n");
    char command[] = "CommandOption", image[] = "ImageOption";
    PrintOptions(command, pcb->co, IO_CmdOptLen);
    PrintOptions(image, pcb->io, IO_ImgOptLen);
    PrintBlocks(pcb, ib);
  }

  // Nothing reads the image option table after the options.
  release_option_table(&pcb->io);
}

int FindOption(char **argv, int *parg_no, CmdBlk *pcb, int *pblk_no, int *popt_no,
               int *popt_onoff, int *pstatus) {
  *pstatus = Success;
  *popt_no = 0;
  *popt_onoff = 0;
  *pblk_no = -2;

  // The whole word lower-cased, so that a long word never matches a shorter
  // option by truncation.
  const char *word = text_or_empty(word_at(argv, pcb->argc, *parg_no + 1));
  // The copy can throw bad_alloc. The word then counts as consumed and the status reports the
  // memory failure.
  std::string lower;
  try {
    lower = word;
  } catch (const std::bad_alloc &) {
    ++*parg_no;
    *pstatus = NotEnoughMemoryAvailable;
    return 1;
  }
  // Matching ignores case, so "-I2Name" and "-i2name" select the same option.
  for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

  // std::string keeps a zero after its last character, so reading lower[0], lower[1] and lower[2]
  // of a short word is in range; the empty word is not an option.
  if (lower[0] == '-') *popt_onoff = -1;
  else if (lower[0] == '+') *popt_onoff = 1;
  else return 0;
  // A signed number is a positional argument (the sign stays as read).
  if (pcb->RejectNum && std::isdigit(static_cast<unsigned char>(lower[1]))) return 0;

  // From here on the word counts as consumed, whatever the outcome.
  ++*parg_no;
  *pstatus = ScanError;
  const char *code = nullptr;
  // "-i3xyz" selects image block 3 with the code "xyz". Only one digit from 1 to 9 is accepted, so
  // "-i0x" fails with ScanError. Because every word whose second letter is 'i' or 'o' goes to the
  // image table, command option codes starting with those letters are never looked up.
  if (lower[1] == 'i') {
    if (lower[2] < '1' || lower[2] > '9') return 1;
    *pblk_no = lower[2] - '0';
    code = lower.c_str() + 3;
  } else if (lower[1] == 'o') {
    *pblk_no = 0;
    code = lower.c_str() + 2;
    // Without image blocks an output option is a ScanError.
    if (pcb->ImgBlkLen <= 0) return 1;
  } else {
    *pblk_no = -1;
    code = lower.c_str() + 1;
  }
  // A bare sign, or a block prefix with no code after it, leaves ScanError.
  if (!*code) return 1;

  *pstatus = NoOption;
  // GetOption only reads the text, through strcmp.
  char *ps = const_cast<char *>(code);
  GetOption(ps, *pblk_no == -1 ? pcb->co : pcb->io, popt_no, pstatus);
  return 1;
}

// Entry 0 of a table holds the number of entries in npar. Codes are compared as whole words,
// entries with an empty code are skipped, and with duplicate codes the lowest index wins.
void GetOption(char *ps, OptDsc *dsc, int *popt_no, int *pstatus) {
  *pstatus = NoOption;
  *popt_no = 0;
  if (!ps || !dsc) return;
  for (int i = 1; i < dsc[0].npar; ++i) {
    if (dsc[i].code[0] && std::strcmp(ps, dsc[i].code) == 0) {
      *popt_no = i;
      *pstatus = Success;
      return;
    }
  }
}

void DoOption(char **argv, int *parg_no, int blk_no, int opt_no, int opt_onoff, CmdBlk *pcb,
              ImgBlk *ib, int ib_len, int *pstatus) {
  if (pcb->TestBit)
    std::printf("blk_no = %d, opt_no = %d, opt_onoff = %d\n", blk_no, opt_no, opt_onoff);
  // A block number counts only below ib_len. For example, with three image blocks "-i2..." is
  // accepted and "-i3..." gives NoOption.
  if (blk_no >= 0 && blk_no < ib_len && ib) {
    DoImgOption(argv, parg_no, opt_no, opt_onoff, &ib[blk_no], pstatus);
  } else if (blk_no == -1) {
    DoCmdOption(argv, parg_no, opt_no, opt_onoff, pcb, pstatus);
  } else {
    *pstatus = NoOption;
  }
}

// Each numbered range maps an option number to an array element by subtracting the first number of
// its range; for example NNumFst + 2 fills Num[2]. Each of these options takes one value.
void DoCmdOption(char **ps, int *pc, int opt_no, int opt_onoff, CmdBlk *pcb, int *pstatus) {
  *pstatus = ScanError;
  if (opt_no >= NArgFst && opt_no <= NArgLst) {
    take_values(ps, pc, &pcb->Arg[opt_no - NArgFst], 1, opt_onoff, pstatus);
  } else if (opt_no >= NFlexpFst && opt_no <= NFlexpLst) {
    take_values(ps, pc, &pcb->Flexp[opt_no - NFlexpFst], 1, opt_onoff,
                [](char *w, IO_flexp &r, int *st) { return scan_text(w, r, st); }, pstatus);
  } else if (opt_no >= NNumFst && opt_no <= NNumLst) {
    take_values(ps, pc, &pcb->Num[opt_no - NNumFst], 1, opt_onoff, pstatus);
  } else if (opt_no >= NLvexpFst && opt_no <= NLvexpLst) {
    take_values(ps, pc, &pcb->Lvexp[opt_no - NLvexpFst], 1, opt_onoff,
                [](char *w, IO_lvexp &r, int *st) { return scan_text(w, r, st); }, pstatus);
  } else if (opt_no >= NLinFst && opt_no <= NLinLst) {
    take_values(ps, pc, &pcb->Lin[opt_no - NLinFst], 1, opt_onoff, pstatus);
  } else if (opt_no >= NFlgFst && opt_no <= NFlgLst) {
    set_flag(&pcb->Flg[opt_no - NFlgFst], opt_onoff, pstatus);
  } else {
    switch (opt_no) {
      case NTestBit:
        // Each "+" form raises the test level by one, so it given twice yields 2; the "-" form
        // resets the level to 0. No value word is read.
        pcb->TestBit = opt_onoff > 0 ? pcb->TestBit + 1 : 0;
        *pstatus = Success;
        break;
      case NHelp:
        set_flag(&pcb->Help, opt_onoff, pstatus);
        // The help is printed at once. StoppedAfterHelp is not Success, so ReadOptions stops
        // reading options at this word.
        ShowHelp(pcb);
        *pstatus = StoppedAfterHelp;
        break;
      case NPrompt: set_flag(&pcb->Prompt, opt_onoff, pstatus); break;
      case NGeneralBlock: set_flag(&pcb->GeneralBlock, opt_onoff, pstatus); break;
      case NPassHeader: set_flag(&pcb->PassHeader, opt_onoff, pstatus); break;
      case NCreateVariance: set_flag(&pcb->CreateVariance, opt_onoff, pstatus); break;
      case NAntiAliased: set_flag(&pcb->AntiAliased, opt_onoff, pstatus); break;
      case NVarianceWeight: set_flag(&pcb->VarianceWeight, opt_onoff, pstatus); break;
      case NCommonOrientation: set_flag(&pcb->CommonOrientation, opt_onoff, pstatus); break;
      // The two values go to elements 1 and 2.
      case NShift: take_values(ps, pc, &pcb->Shift[1], 2, opt_onoff, pstatus); break;
      case NRSys:
        // Positional coordinates follow the computation's system until
        // "usys" is given.
        if (take_value(ps, pc, pcb->RSys, opt_onoff, scan_sys, pstatus) && pcb->USys.I == 0)
          pcb->USys.V = pcb->RSys.V;
        break;
      case NUSys: take_values(ps, pc, &pcb->USys, 1, opt_onoff, scan_sys, pstatus); break;
      case NOutputDataType:
        take_library_name(ps, pc, &pcb->OutputDataType, opt_onoff, omx_string2datatype, pstatus);
        break;
      case NOutputCompression:
        take_library_name(ps, pc, &pcb->OutputCompression, opt_onoff, omx_string2compression,
                          pstatus);
        break;
      case NOutputDataValueOffset:
        take_values(ps, pc, &pcb->OutputDataValueOffset, 1, opt_onoff, pstatus);
        break;
      case NBslInputByteOrder:
        take_values(ps, pc, &pcb->BslInputByteOrder, 1, opt_onoff, pstatus);
        break;
      case NAdd: take_values(ps, pc, &pcb->Add, 1, opt_onoff, pstatus); break;
      case NMaxLineWidth: take_values(ps, pc, &pcb->MaxLineWidth, 1, opt_onoff, pstatus); break;
      case NMinHeaderSize: take_values(ps, pc, &pcb->MinHeaderSize, 1, opt_onoff, pstatus); break;
      case NIPMin:
        // The interpolation module takes the minimum when it is not negative.
        if (take_value(ps, pc, pcb->IPMin, opt_onoff, scan_any, pstatus)) Ipolmin(pcb->IPMin.V);
        break;
      default: *pstatus = NoOption; break;
    }
  }
}

// Options of one image block; the caller selects the block from the digit after "-i", or block 0
// for "-o".
void DoImgOption(char **ps, int *pc, int opt_no, int opt_onoff, ImgBlk *pib, int *pstatus) {
  *pstatus = ScanError;
  switch (opt_no) {
    case NOpenMode: take_values(ps, pc, &pib->OpenMode, 1, opt_onoff, scan_mode, pstatus); break;
    case NName:
      // The number parameters of the new name overwrite First/Last/Inc (or FFirst/FLast/FInc) set
      // by earlier options of this block; later options overwrite them again.
      if (take_value(ps, pc, pib->Name, opt_onoff, scan_any, pstatus))
        extract_filenumbers(pib, &pib->Name, opt_onoff, pstatus);
      break;
    case NMemory: take_values(ps, pc, &pib->Memory, 1, opt_onoff, pstatus); break;
    case NFirst: take_values(ps, pc, &pib->First, 1, opt_onoff, pstatus); break;
    case NLast: take_values(ps, pc, &pib->Last, 1, opt_onoff, pstatus); break;
    case NInc: take_values(ps, pc, &pib->Inc, 1, opt_onoff, pstatus); break;
    case NMinClip: take_values(ps, pc, &pib->MinClip, 1, opt_onoff, pstatus); break;
    case NMaxClip: take_values(ps, pc, &pib->MaxClip, 1, opt_onoff, pstatus); break;
    case NConst: take_values(ps, pc, &pib->Const, 1, opt_onoff, pstatus); break;
    case NFactor: take_values(ps, pc, &pib->Factor, 1, opt_onoff, pstatus); break;
    case NVal: take_values(ps, pc, &pib->Val, 1, opt_onoff, pstatus); break;
    case NErrVal: take_values(ps, pc, &pib->ErrVal, 1, opt_onoff, pstatus); break;
    case NBin: take_values(ps, pc, &pib->Bin[1], 2, opt_onoff, pstatus); break;
    case NAve: set_flag(&pib->Ave, opt_onoff, pstatus); break;
    case NGnaw: take_values(ps, pc, &pib->Gnaw[1], 2, opt_onoff, pstatus); break;
    case NTitle: take_values(ps, pc, &pib->Title, 1, opt_onoff, pstatus); break;
    case NTime: take_values(ps, pc, &pib->Time, 1, opt_onoff, pstatus); break;
    case NDim: take_values(ps, pc, &pib->Dim[1], 2, opt_onoff, pstatus); break;
    case NDummy: take_values(ps, pc, &pib->Dummy, 1, opt_onoff, pstatus); break;
    case NDDummy: take_values(ps, pc, &pib->DDummy, 1, opt_onoff, pstatus); break;
    case NOffset: take_values(ps, pc, &pib->Offset[1], 2, opt_onoff, pstatus); break;
    case NCenter: take_values(ps, pc, &pib->Center[1], 2, opt_onoff, pstatus); break;
    case NBinSiz: take_values(ps, pc, &pib->BinSiz[1], 2, opt_onoff, pstatus); break;
    case NPixSiz: take_values(ps, pc, &pib->PixSiz[1], 2, opt_onoff, pstatus); break;
    case NSampleDistance: take_values(ps, pc, &pib->SampleDistance, 1, opt_onoff, pstatus); break;
    case NWaveLength: take_values(ps, pc, &pib->WaveLength, 1, opt_onoff, pstatus); break;
    // Three values, stored in elements 1 .. 3.
    case NDetRot: take_values(ps, pc, &pib->DetRot[1], 3, opt_onoff, pstatus); break;
    case NOrientation: take_values(ps, pc, &pib->Orientation, 1, opt_onoff, pstatus); break;
    case NProjection:
      take_values(ps, pc, &pib->Projection, 1, opt_onoff, scan_pro, pstatus);
      break;
    case NAxisType: take_values(ps, pc, &pib->AxisType[1], 2, opt_onoff, scan_axis, pstatus); break;
    default: *pstatus = NoOption; break;
  }
}

// ---------------------------------------------------------------------------
// Number parameters of file names
// ---------------------------------------------------------------------------

int extract_filenumbers(ImgBlk *pib, IO_line *pName, int opt_onoff, int *pstatus) {
  *pstatus = Success;
  // Returns 0 when no name has been set.
  if (!pName->I) return 0;
  // A "%" pattern numbers files, otherwise the parameters number images.
  IO_long *targets[3];
  if (filename_has_pattern(pName->V)) {
    targets[0] = &pib->FFirst, targets[1] = &pib->FLast, targets[2] = &pib->FInc;
  } else {
    targets[0] = &pib->First, targets[1] = &pib->Last, targets[2] = &pib->Inc;
  }
  int present = 0;
  // Parameters 1, 2 and 3 give the first, last and increment numbers. Reading stops at the first
  // error, and the return value counts the parameters found.
  for (int parno = 1; parno <= 3; ++parno) {
    present += scan_for_filenumber(targets[parno - 1], pName->V, parno, opt_onoff, pstatus);
    if (*pstatus != Success) break;
  }
  return present;
}

// Returns 0 when the name has no parameter of number parno and 1 when it has one, even if that
// parameter is empty or does not evaluate.
int scan_for_filenumber(IO_long *pNumber, const char *fname, int parno, int opt_onoff,
                        int *pstatus) {
  *pstatus = Success;
  if (!fname) return 0;
  if (std::strlen(fname) >= FILENAME_MAXLEN) {
    // Longer than the file-name module handles: refused, not read as a name
    // without parameters.
    *pstatus = ScanError;
    return 0;
  }
  // The parameter text is allocated by filename_parameter and released with free.
  std::unique_ptr<char, decltype(&std::free)> part(filename_parameter(nullptr, 0, fname, parno),
                                                   &std::free);
  if (!part) return 0;
  // An empty parameter counts as present but leaves the number unchanged.
  if (!*part) return 1;
  // The parameter may be an expression; doubleexpr evaluates it and sets the status.
  double value = doubleexpr(part.get(), pstatus);
  if (*pstatus != Success) return 1;
  // Rounds halves upward: 2.5 becomes 3 and -2.5 becomes -2.
  double rounded = std::floor(value + 0.5);
  // Only values within the range of long convert (NaN fails both tests).
  constexpr double kLongLimit = 0x1p63;
  // The accepted range is [-2^63, 2^63), so the cast to long below stays in range for a 64-bit
  // long.
  if (!(rounded >= -kLongLimit && rounded < kLongLimit)) {
    *pstatus = IntegerOverflow;
    return 1;
  }
  pNumber->V = static_cast<long>(rounded);
  pNumber->I = opt_onoff;
  return 1;
}

// ---------------------------------------------------------------------------
// Help
// ---------------------------------------------------------------------------

void ShowHelp(CmdBlk *pcb) {
  // Version and usage are always printed; the rest only when Help.V is nonzero, so "+h"-style (V =
  // 1) shows the full help and "-h"-style (V = 0) only these two lines.
  std::printf("\nMain    : %s\n", text_or_empty(pcb->MainVersion));
  std::printf("Usage   : %s %s\n", text_or_empty(pcb->MainName), text_or_empty(pcb->MainHelp));
  if (pcb->Help.V == 0) return;

  std::printf("\n%s\n", VexaDefinitionVersion());
  const char *versions[] = {reference_version(), VexaErrorVersion(),  VexaInputVersion(),
                            VexaOptionVersion(), VexaImageVersion(),  VexaRoutineVersion(),
                            numio_version(),     omxio_version()};
  for (const char *v : versions) std::printf("%s\n", text_or_empty(v));

  ShowDataTypes();

  std::printf("%s", kOptionListLine);
  // Output options are listed when there is at least one image block, and input options when there
  // are two or more, because block 0 is the output.
  char command_prefix[] = "-", output_prefix[] = "-o", input_prefix[] = "-i<n>";
  ShowOptions(command_prefix, pcb->co);
  if (pcb->ImgBlkLen > 0) ShowOptions(output_prefix, pcb->io);
  if (pcb->ImgBlkLen > 1) ShowOptions(input_prefix, pcb->io);

  std::printf("\nNumber of image blocks            : %d\n", pcb->ImgBlkLen);
  // The input blocks are numbered 1 .. ImgBlkLen-1.
  if (pcb->ImgBlkLen > 1)
    std::printf("Maximum number <n> of input blocks: %d\n", pcb->ImgBlkLen - 1);
  if (pcb->ImgBlkLen > 0) std::printf("Dummy file name                   : %s\n", DummyFileName);

  std::printf("\n");
  if (pcb->ImgBlkLen > 0) ShowModes();
  ShowSys();
  ShowReplaceKeys();
}

// Four options per line. Entries with an empty code or a code starting with '#' are not listed,
// and entry 0 holds the table length.
void ShowOptions(char *c, OptDsc *dsc) {
  if (!dsc) return;
  const char *prefix = text_or_empty(c);
  int printed = 0;
  for (int i = 1; i < dsc[0].npar; ++i) {
    const OptDsc &d = dsc[i];
    if (!d.code[0] || d.code[0] == '#') continue;
    if (printed % 4 == 0) std::printf(" \n ");
    ++printed;
    // "%10s" of prefix and code, printed without joining them in a buffer.
    int len = static_cast<int>(std::strlen(prefix) + std::strlen(d.code));
    // Right-aligns prefix plus code in ten columns; for example "-o" with "name" has length 6 and
    // gets 4 spaces. Longer pairs get no padding.
    int pad = len < 10 ? 10 - len : 0;
    int n_letters = static_cast<int>(sizeof kTypeLetters / sizeof kTypeLetters[0]);
    // A ptyp outside the letter table prints as "?".
    const char *letter = d.ptyp >= 0 && d.ptyp < n_letters ? kTypeLetters[d.ptyp] : "?";
    std::printf("%*s%s%s [% 1d, %s]", pad, "", prefix, d.code, d.npar, letter);
  }
  std::printf("\n");
}

void ShowReplaceKeys(void) {
  std::printf("\n");
  std::printf("%s\n", kReplaceKeysLine);
  std::printf("%s\n", text_or_empty(replacekey_show()));
}

void ShowDataTypes(void) {
  std::printf("\n");
  std::printf("%s\n", kDataTypesLine);
  omx_showdatatypes(0);
}

// ---------------------------------------------------------------------------
// Frame of the positional arguments
// ---------------------------------------------------------------------------

void argv_start(CmdBlk *pcb, int narg) {
  // A prompt flag given as an option is kept as it is.
  if (pcb->Prompt.I) return;
  // The index of the last word used by the options, or 0 before any option reading.
  int consumed = pcb->parg_no ? *pcb->parg_no : 0;
  // Prompting when fewer than narg words follow the options.
  pcb->Prompt.V = pcb->argc < narg + consumed + 1 ? 1 : 0;
}

void argv_end(CmdBlk *pcb) {
  // Needs the index shared with ReadOptions; without it nothing is checked.
  if (!pcb->parg_no) return;
  // The index moves past the last word read, so any word at or beyond it is surplus.
  ++*pcb->parg_no;
  if (*pcb->parg_no < pcb->argc) {
    // On standard error, apart from the progress, with the words ignored.
    std::fflush(stdout);
    std::fprintf(stderr, "WARNING : %s : Too many arguments\n", text_or_empty(pcb->MainName));
    std::fprintf(stderr, "ignored:");
    for (int k = *pcb->parg_no; k < pcb->argc; ++k)
      std::fprintf(stderr, " %s", text_or_empty(word_at(pcb->argv, pcb->argc, k)));
    std::fprintf(stderr, "\n");
    std::fprintf(stderr, "Usage: %s %s\n", text_or_empty(pcb->MainName),
                 text_or_empty(pcb->MainHelp));
  }
  *pcb->parg_no = pcb->argc;
}

// ---------------------------------------------------------------------------
// Debug dumps
// ---------------------------------------------------------------------------

void PrintBlocks(CmdBlk *pcb, ImgBlk *ib) {
  // The image blocks are printed only when an array was given, for ImgBlkLen entries.
  PrintCommandBlock(pcb);
  if (!ib) return;
  for (int i = 0; i < pcb->ImgBlkLen; ++i) PrintImageBlock(&ib[i]);
}

void PrintCommandBlock(CmdBlk *cb) {
  const char *b = "CommandBlock";
  print_long(b, "Help", cb->Help);
  print_long(b, "Prompt", cb->Prompt);
  print_long(b, "RSys", cb->RSys);
  print_long(b, "USys", cb->USys);
  print_long(b, "GeneralBlock", cb->GeneralBlock);
  print_long(b, "PassHeader", cb->PassHeader);
  print_long(b, "CreateVariance", cb->CreateVariance);
  print_long(b, "AntiAliased", cb->AntiAliased);
  print_long(b, "VarianceWeight", cb->VarianceWeight);
  // The data type and compression are shown as their library names instead of their codes.
  print_text(b, "OutputDataType", omx_datatype2string(static_cast<int>(cb->OutputDataType.V)),
             cb->OutputDataType.I);
  print_long(b, "OutputDataValueOffset", cb->OutputDataValueOffset);
  print_text(b, "OutputCompression",
             omx_compression2string(static_cast<int>(cb->OutputCompression.V)),
             cb->OutputCompression.I);
  print_long(b, "BslInputByteOrder", cb->BslInputByteOrder);
  print_long(b, "MaxLineWidth", cb->MaxLineWidth);
  print_long(b, "MinHeaderSize", cb->MinHeaderSize);
  print_long(b, "CommonOrientation", cb->CommonOrientation);
  print_long(b, "Add", cb->Add);
  // IPMin holds a floating value, so it is printed with "%g" instead of through print_long.
  if (cb->IPMin.I) std::printf("%s.%s.V = %g\n", b, "IPMin", cb->IPMin.V);
  print_texts(b, "Shift", cb->Shift, 1, 2);
  for (int k = 0; k < IO_MaxFloatOpt; ++k)
    if (cb->Arg[k].I) std::printf("%s.Arg[%d].V = %e\n", b, k, cb->Arg[k].V);
  print_texts(b, "Flexp", cb->Flexp, 0, IO_MaxFlexpOpt - 1);
  for (int k = 0; k < IO_MaxIntOpt; ++k)
    if (cb->Num[k].I) std::printf("%s.Num[%d].V = %ld\n", b, k, cb->Num[k].V);
  print_texts(b, "Lvexp", cb->Lvexp, 0, IO_MaxLvexpOpt - 1);
  print_texts(b, "Lin", cb->Lin, 0, IO_MaxLineOpt - 1);
  for (int k = 0; k < IO_MaxFlagOpt; ++k)
    if (cb->Flg[k].I) std::printf("%s.Flg[%d].V = %ld\n", b, k, cb->Flg[k].V);
}

void PrintImageBlock(ImgBlk *ib) {
  std::printf("Image Block (blkno = %d)\n", ib->blkno);
  char b[32];
  // The name is cut to 32 bytes by format_bounded.
  format_bounded(b, sizeof b, "ImageBlock[%d]", ib->blkno);
  print_text(b, "Name", ib->Name.V, ib->Name.I);
  print_long(b, "FFirst", ib->FFirst);
  print_long(b, "FLast", ib->FLast);
  print_long(b, "FInc", ib->FInc);
  // The open mode is printed in hex.
  if (ib->OpenMode.I) std::printf("%s.%s.V = %#lx\n", b, "OpenMode", ib->OpenMode.V);
  print_long(b, "Memory", ib->Memory);
  print_long(b, "First", ib->First);
  print_long(b, "Last", ib->Last);
  print_long(b, "Inc", ib->Inc);
  print_text(b, "MinClip", ib->MinClip.V, ib->MinClip.I);
  print_text(b, "MaxClip", ib->MaxClip.V, ib->MaxClip.I);
  print_text(b, "Const", ib->Const.V, ib->Const.I);
  print_text(b, "Factor", ib->Factor.V, ib->Factor.I);
  print_text(b, "Val", ib->Val.V, ib->Val.I);
  print_text(b, "ErrVal", ib->ErrVal.V, ib->ErrVal.I);
  print_texts(b, "Bin", ib->Bin, 1, 2);
  print_long(b, "Ave", ib->Ave);
  print_texts(b, "Gnaw", ib->Gnaw, 1, 2);
  print_text(b, "Title", ib->Title.V, ib->Title.I);
  print_text(b, "Time", ib->Time.V, ib->Time.I);
  print_texts(b, "Dim", ib->Dim, 1, 2);
  print_text(b, "Dummy", ib->Dummy.V, ib->Dummy.I);
  print_text(b, "DDummy", ib->DDummy.V, ib->DDummy.I);
  print_texts(b, "Offset", ib->Offset, 1, 2);
  print_texts(b, "Center", ib->Center, 1, 2);
  print_texts(b, "BinSiz", ib->BinSiz, 1, 2);
  print_texts(b, "PixSiz", ib->PixSiz, 1, 2);
  print_text(b, "SampleDistance", ib->SampleDistance.V, ib->SampleDistance.I);
  print_text(b, "WaveLength", ib->WaveLength.V, ib->WaveLength.I);
  print_texts(b, "DetRot", ib->DetRot, 1, 3);
  print_text(b, "Orientation", ib->Orientation.V, ib->Orientation.I);
  // The projection and the axis types are printed as their names.
  if (ib->Projection.I) std::printf("%s.%s.V = %s\n", b, "Projection", protostr(ib->Projection.V));
  for (int k = 1; k <= 2; ++k)
    if (ib->AxisType[k].I)
      std::printf("%s.AxisType[%d].V = %s\n", b, k, axistostr(ib->AxisType[k].V));
}

// Entry 0, which holds the table length, is printed too. The loop stops before index dscl-1, and
// entries with an empty code are skipped.
void PrintOptions(char *dname, OptDsc *dsc, int dscl) {
  const char *name = text_or_empty(dname);
  std::printf("%20s\t\t    code      ptyp\t   npar      poff\n", name);
  if (!dsc) return;
  for (int i = 0; i < dscl - 1; ++i) {
    if (!dsc[i].code[0]) continue;
    std::printf("%20s[% 4d] %9s %9d % 9d\n", name, i, dsc[i].code, dsc[i].ptyp, dsc[i].npar);
  }
}
