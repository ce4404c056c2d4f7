// Command and image blocks, the two built-in option tables, the scanners of
// single command-line words, the names of reference systems, projection and
// axis types, option-name checks and the old slot-numbered definers.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "VexaExpression.h"
#include "VexaInput.h"
#include "VexaOption.h"
#include "VexaOption_internal.h"
#include "omxpack/num/bounded.h"
#include "omxpack/num/ipol.h"
#include "omxpack/num/numio.h"

namespace {

// Handed out by VexaOptionVersion, whose return type is a writable char *, so it is kept as an
// array rather than a string literal.
char kVersion[] = "VexaOption V6.74 2013-05-28";

constexpr const char *kCannotAllocate = "ERROR: Cannot allocate memory";
constexpr const char *kDuplicated = "ERROR: Option duplicated or reserved: ";
constexpr const char *kDefinitionFailed = "ERROR: Option definition failed: ";
// The code of table entry 0; fill_table stores the table's terminator index in that entry's npar,
// which is also where CheckOptionDuplication stops its scan.
constexpr const char *kTableHeaderCode = "Cmd";

// One row of a built-in table: option code, parameter type and parameter count, copied into an
// OptDsc by set_entry.
struct Entry {
  const char *code;
  int ptyp;
  int npar;
};

// Command options 1 .. NCommonOrientation, in table order.
constexpr Entry kCommandOptions[] = {
    {"test", IO_tpflag, 0},  {"h", IO_tpflag, 0},     {"p", IO_tpflag, 0},
    {"shft", IO_tpflexp, 2}, {"rsys", IO_tprsys, 1},  {"usys", IO_tprsys, 1},
    {"gblk", IO_tpflag, 0},  {"pass", IO_tpflag, 0},  {"var", IO_tpflag, 0},
    {"aa", IO_tpflag, 0},    {"vw", IO_tpflag, 0},    {"type", IO_tplong, 1},
    {"dvo", IO_tplong, 1},   {"cmpr", IO_tplong, 1},  {"bibo", IO_tplong, 1},
    {"add", IO_tplong, 1},   {"pmin", IO_tpfloat, 1}, {"mlw", IO_tplong, 1},
    {"mhs", IO_tplong, 1},   {"cori", IO_tpflag, 0},
};
// This keeps the row count equal to NCommonOrientation, so command_entry can index
// kCommandOptions[i - 1] for every i from 1 to NCommonOrientation.
static_assert(sizeof(kCommandOptions) / sizeof(kCommandOptions[0]) == NCommonOrientation);

// Pools of program-defined options: free entries (empty code) of one type.
struct Pool {
  // An inclusive index range first..last of the command table whose entries get an empty code with
  // this type and count; define_slot gives them names later.
  int first, last, ptyp, npar;
};
// command_entry checks every pool in turn, and a command-table index that lies in no pool is not
// written at all.
constexpr Pool kPools[] = {
    {NArgFst, NArgLst, IO_tpfloat, 1},     {NFlexpFst, NFlexpLst, IO_tpflexp, 1},
    {NNumFst, NNumLst, IO_tplong, 1},      {NLvexpFst, NLvexpLst, IO_tplvexp, 1},
    {NLinFst, NLinLst, IO_tpline, 1},      {NFlgFst, NFlgLst, IO_tpflag, 0},
};

// Image options 1 .. NAxisType, in table order.
constexpr Entry kImageOptions[] = {
    {"mod", IO_tpmode, 1},   {"nam", IO_tpline, 1},   {"mem", IO_tplong, 1},
    {"fst", IO_tplong, 1},   {"lst", IO_tplong, 1},   {"inc", IO_tplong, 1},
    {"min", IO_tpflexp, 1},  {"max", IO_tpflexp, 1},  {"con", IO_tpflexp, 1},
    {"fac", IO_tpflexp, 1},  {"val", IO_tpflexp, 1},  {"err", IO_tpflexp, 1},
    {"bin", IO_tplvexp, 2},  {"ave", IO_tpflag, 0},   {"gna", IO_tplvexp, 2},
    {"tit", IO_tpline, 1},   {"time", IO_tpline, 1},  {"dim", IO_tplvexp, 2},
    {"dum", IO_tpflexp, 1},  {"ddum", IO_tpflexp, 1}, {"off", IO_tpflexp, 2},
    {"cen", IO_tpflexp, 2},  {"bis", IO_tpflexp, 2},  {"pix", IO_tpflexp, 2},
    {"dis", IO_tpflexp, 1},  {"wvl", IO_tpflexp, 1},  {"rot", IO_tpflexp, 3},
    {"ori", IO_tplvexp, 1},  {"pro", IO_tppro, 1},    {"axis", IO_tpaxis, 2},
};
// This keeps the row count equal to NAxisType, so image_entry and ImageOptionWord can index
// kImageOptions[opt_no - 1] for opt_no from 1 to NAxisType.
static_assert(sizeof(kImageOptions) / sizeof(kImageOptions[0]) == NAxisType);

void set_entry(OptDsc *d, const char *code, int ptyp, int npar) {
  // Codes are at most four characters: the field is filled, lower-cased.
  CopyLine(code, d->code, IO_CodeLen, -1);
  d->ptyp = ptyp;
  d->npar = npar;
}

// Entry i (1 .. NCmdLast-1) of the command table.
void command_entry(OptDsc *d, int i) {
  // Fixed options come straight from the table; for example, i = 4 gives code "shft", type
  // IO_tpflexp and 2 parameters.
  if (i <= NCommonOrientation) {
    const Entry &e = kCommandOptions[i - 1];
    set_entry(d, e.code, e.ptyp, e.npar);
    return;
  }
  for (const Pool &p : kPools)
    if (i >= p.first && i <= p.last) set_entry(d, "", p.ptyp, p.npar);
}

// There is no bounds check: i must be from 1 to NAxisType. fill_table calls it only for i below
// the terminator index.
void image_entry(OptDsc *d, int i) {
  const Entry &e = kImageOptions[i - 1];
  set_entry(d, e.code, e.ptyp, e.npar);
}

// Header entry 0, entries 1 .. last-1 and the terminator at last, where last
// is the full table's terminator index or, for a shorter table, its final
// entry.
template <typename Fill>
void fill_table(OptDsc *t, int len, int full_last, Fill fill) {
  if (!t || len < 1) return;
  // The terminator goes at the smaller of len - 1 and full_last. For example, len 10 with a larger
  // full_last fills entries 1..8 and ends at 9. Entries after full_last in a longer table are left
  // untouched.
  int last = len - 1 < full_last ? len - 1 : full_last;
  copy_bounded(t[0].code, IO_CodeLen, kTableHeaderCode);  // the header's code as it is
  t[0].ptyp = IO_tpflag;
  // The header's npar is the terminator index, which is the loop bound that CheckOptionDuplication
  // uses.
  t[0].npar = last;
  for (int i = 1; i < last; ++i) fill(&t[i], i);
  // For len 1, last is 0, so only the header is written.
  if (last > 0) set_entry(&t[last], "", IO_tpnone, 0);
}

void set_long(IO_long *v, long value) {
  v->V = value;
  v->I = 0;
}

void set_text(char *dst, const char *text) { copy_bounded(dst, IO_len, text); }

// A counted array of text records: the count in element 0, then n values.
template <typename T>
void set_counted(T *a, const char *count, const char *value, int n) {
  // Element 0 holds the count text and elements 1..n hold the value. For example,
  // set_counted(Shift, "2.0", "0.0", 2) needs at least 3 elements.
  set_text(a[0].V, count);
  a[0].I = 0;
  for (int k = 1; k <= n; ++k) {
    set_text(a[k].V, value);
    a[k].I = 0;
  }
}

template <typename T>
void set_expr(T *v, const char *text) {
  set_text(v->V, text);
  v->I = 0;
}

// Start of every scanner: ScanEmpty for a missing word, Success otherwise;
// false when nothing is to be taken (no word, or "=" which keeps the value).
bool scan_start(const char *s1, int *pstatus) {
  if (!s1) {
    *pstatus = ScanEmpty;
    return false;
  }
  *pstatus = Success;
  // For the wild-card word the status stays Success while 0 is returned, so the caller leaves its
  // current value as it is.
  return !is_word(s1, WildCard);
}

// A text word into a record of IO_len characters. A word that does not fit
// is refused (a cut name or expression would mean something else).
int scan_text(const char *s1, char *line, bool allow_empty, int *pstatus) {
  if (!scan_start(s1, pstatus)) return 0;
  // Only ScanLine allows an empty word. A word of IO_len characters or more is refused, because
  // its terminator would not fit.
  if ((!allow_empty && !*s1) || std::strlen(s1) >= static_cast<size_t>(IO_len)) {
    *pstatus = ScanError;
    return 0;
  }
  copy_bounded(line, IO_len, s1);
  return 1;
}

void lower_in_place(char *s) {
  for (; *s; ++s) *s = static_cast<char>(std::tolower(static_cast<unsigned char>(*s)));
}

// Maps a lower-case command-line word to the code a scanner stores.
struct Word {
  const char *word;
  long value;
};

// Open-mode words, compared in this order.
constexpr Word kModes[] = {
    {"n+fp", IO_New | IO_FileProtect}, {"n+ip", IO_New | IO_ImageProtect}, {"n", IO_New},
    {"o+fp", IO_Old | IO_FileProtect}, {"o+ip", IO_Old | IO_ImageProtect}, {"o", IO_Old},
    {"a+ip", IO_ImageProtect},         {"a+fp", IO_FileProtect},           {"a", 0},
};

constexpr Word kSystems[] = {
    {"array", IO_Array},   {"image", IO_Image},   {"center", IO_Center},
    {"region", IO_Region}, {"real", IO_Real},     {"normal", IO_Normal},
    {"tangens", IO_Tangens}, {"vexa", IO_Vexa},
};

// The word lower-cased in place (so the recorded command line shows it so)
// and looked up exactly; a word not in the list prints the list.
template <size_t N>
int scan_word(char *s1, const Word (&words)[N], void (*show)(), long *pvalue, int *pstatus) {
  if (!scan_start(s1, pstatus)) return 0;
  // The word is lower-cased before the lookup, so "Image" is accepted as "image". s1 stays
  // lower-cased even when the word is refused.
  lower_in_place(s1);
  for (const Word &w : words) {
    if (std::strcmp(s1, w.word) == 0) {
      *pvalue = w.value;
      return 1;
    }
  }
  *pstatus = ScanError;
  // On refusal, *pvalue is left unchanged and the accepted words are printed.
  show();
  return 0;
}

int scan_named(const char *s1, long (*convert)(const char *), void (*show)(), long *pvalue,
               int *pstatus) {
  if (!scan_start(s1, pstatus)) return 0;
  long value = convert(s1);
  // The converters return 0 for an unknown name, so code 0 can never be chosen this way. Unlike
  // scan_word, the word itself is not lower-cased here.
  if (value == 0) {
    *pstatus = ScanError;
    show();
    return 0;
  }
  *pvalue = value;
  return 1;
}

// Names indexed by code; index 0 is the text of an unknown code.
char kRefNames[][10] = {"<unknown>", "Array", "Image",  "Center", "Region",
                        "Real",      "Normal", "Tangens", "Vexa"};
// Code 1 is Vexa and 2 is Waxs, matching the order of the list that ShowPro prints.
char kProNames[][10] = {"<unknown>", "Vexa", "Waxs"};
char kAxisNames[][10] = {"<unknown>", "Distance", "Angle", "Numerator"};

template <size_t N>
char *name_of(char (&names)[N][10], long code) {
  // Codes outside 1..N-1 give "<unknown>"; for example, reftostr(9) does, because kRefNames has
  // nine rows. The result points into a fixed 10-character row.
  return names[(code >= 1 && code < static_cast<long>(N)) ? code : 0];
}

// Code of str among names 1 .. N-1, the whole word without regard to case;
// 0 for none.
template <size_t N>
long code_of(char (&names)[N][10], const char *str) {
  if (!str) return 0;
  for (size_t k = 1; k < N; ++k)
    if (num_strncasecmp(str, names[k], std::strlen(names[k]) + 1) == 0) return static_cast<long>(k);
  return 0;
}

// The option tables from their allocation until they are released; the
// command table, which a program keeps to its end, goes at exit.
std::vector<std::unique_ptr<OptDsc[]>> &option_tables() {
  // Each table is owned here until it is released. When the vector grows, it moves only the
  // unique_ptrs, so the array addresses returned by new_option_table stay valid.
  static std::vector<std::unique_ptr<OptDsc[]>> tables;
  return tables;
}

[[noreturn]] void definition_failed(const char *name, const char *slotname, int slot) {
  std::printf("%s%s, %s = %d \n", kDefinitionFailed, name, slotname, slot);
  std::exit(-1);
}

// An old definer: entry first + slot of the command table becomes option
// name, lower-cased and cut to the four characters of a code.
void define_slot(CmdBlk *pcb, const char *name, int slot, int first, int last, int ptyp,
                 int npar, const char *slotname) {
  const char *shown = name ? name : "";
  // The duplication check runs first, so a name that is already a command code, or that begins
  // with 'o' or with 'i' and a digit, ends the program with status -1.
  if (CheckOptionDuplication(pcb, name)) {
    std::printf("%s-%s\n", kDuplicated, shown);
    std::exit(-1);
  }
  // The slot is counted from the pool's first index: slot 0 writes co[first], and last - first is
  // the highest allowed slot.
  if (!name || !pcb || !pcb->co || slot < 0 || slot > last - first)
    definition_failed(shown, slotname, slot);
  set_entry(&pcb->co[first + slot], name, ptyp, npar);
}

}  // namespace

OptDsc *new_option_table(int n) {
  // Returns null for n <= 0 and when either the array allocation or the push_back throws
  // bad_alloc.
  if (n <= 0) return nullptr;
  try {
    auto &tables = option_tables();
    tables.push_back(std::make_unique<OptDsc[]>(static_cast<size_t>(n)));
    return tables.back().get();
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

void release_option_table(OptDsc **table) {
  // table itself must not be null. A pointer that is not found in the owned list is not freed, but
  // it is still set to null.
  if (!*table) return;
  auto &tables = option_tables();
  auto owner = std::find_if(tables.begin(), tables.end(),
                            [&](const std::unique_ptr<OptDsc[]> &t) { return t.get() == *table; });
  if (owner != tables.end()) tables.erase(owner);
  *table = nullptr;
}

// ---------------------------------------------------------------------------
// Initialisation
// ---------------------------------------------------------------------------

void InitOptions(const char *mainhelp, const char *mainvers, void *maindata, int rjctnum,
                 CmdBlk *pcb, ImgBlk *ib, int ib_len) {
  // InitCommandBlock clears the whole block, so co and io are allocated only after it; in the
  // other order the table pointers would be lost.
  InitCommandBlock(mainhelp, mainvers, maindata, rjctnum, ib, ib_len, pcb);
  for (int i = 0; i < ib_len; ++i) InitImageBlock(ib, i);
  pcb->co = new_option_table(IO_CmdOptLen);
  // Running out of memory for either table ends the program with status -1 instead of returning.
  if (!pcb->co) {
    std::printf("%s for command options\n", kCannotAllocate);
    std::exit(-1);
  }
  pcb->io = new_option_table(IO_ImgOptLen);
  if (!pcb->io) {
    std::printf("%s for image options\n", kCannotAllocate);
    std::exit(-1);
  }
  InitCommandOptions(pcb->co, IO_CmdOptLen);
  InitImageOptions(pcb->io, IO_ImgOptLen);
}

void InitCommandBlock(const char *mhlp, const char *mvers, void *mdat, int rjctnum, ImgBlk *ib,
                      int ib_len, CmdBlk *pcb) {
  if (!pcb) return;
  std::memset(pcb, 0, sizeof *pcb);  // null pointers, argc, Cycles and TestBit 0
  pcb->MainVersion = mvers;
  pcb->MainHelp = mhlp;
  pcb->MainData = mdat;
  pcb->infile = stdin;
  pcb->ib = ib;
  pcb->ImgBlkLen = ib_len;
  pcb->RejectNum = rjctnum;
  set_long(&pcb->Help, 0);
  set_long(&pcb->Prompt, 1);
  set_long(&pcb->RSys, IO_Image);
  set_long(&pcb->USys, IO_Image);
  set_long(&pcb->GeneralBlock, 0);
  set_long(&pcb->PassHeader, 0);
  set_long(&pcb->CreateVariance, 0);
  set_long(&pcb->AntiAliased, 0);
  set_long(&pcb->VarianceWeight, 0);
  set_long(&pcb->OutputDataType, 0);
  set_long(&pcb->OutputDataValueOffset, 0);
  set_long(&pcb->OutputCompression, 1);  // UnCompressed
  set_long(&pcb->BslInputByteOrder, 0);
  set_long(&pcb->MaxLineWidth, 0);
  set_long(&pcb->MinHeaderSize, 0);
  set_long(&pcb->CommonOrientation, 0);
  set_long(&pcb->Add, 1);
  // Unlike the other fields, the value here comes from the interpolation library's Ipolmin rather
  // than from a literal.
  pcb->IPMin.V = Ipolmin(-1.0f);
  pcb->IPMin.I = 0;
  set_counted(pcb->Shift, "2.0", "0.0", 2);
  // Arg holds numbers directly with value 0.0, while Flexp, Lvexp and Lin hold expression texts
  // that start out empty.
  for (IO_float &a : pcb->Arg) a = {0.0f, 0};
  for (IO_flexp &a : pcb->Flexp) set_expr(&a, "");
  for (IO_long &a : pcb->Num) set_long(&a, 0);
  for (IO_lvexp &a : pcb->Lvexp) set_expr(&a, "");
  for (IO_line &a : pcb->Lin) set_expr(&a, "");
  for (IO_long &a : pcb->Flg) set_long(&a, 0);
}

void InitImageBlock(ImgBlk *ib, int blkno) {
  // Only negative block numbers are refused; blkno must also be below the length of the block
  // array.
  if (!ib || blkno < 0) return;
  ImgBlk *b = &ib[blkno];
  std::memset(b, 0, sizeof *b);  // StreamOpenMode 0, FileName empty, every set flag 0
  b->blkno = blkno;
  b->Stream = -1;
  b->FileNumber = 1;
  b->LoopNumber = 1;
  set_expr(&b->Name, "datafile.omx");
  set_long(&b->FFirst, 1);
  set_long(&b->FLast, 1);
  set_long(&b->FInc, 1);
  // The default is image protection with neither IO_New nor IO_Old set, the same as the word
  // "a+ip" in kModes.
  set_long(&b->OpenMode, IO_ImageProtect);
  set_long(&b->Memory, 1);
  set_long(&b->First, 1);
  set_long(&b->Last, 1);
  set_long(&b->Inc, 1);
  set_expr(&b->MinClip, "-inf");
  set_expr(&b->MaxClip, "inf");
  set_expr(&b->Const, "0.0");
  set_expr(&b->Factor, "1.0");
  set_expr(&b->Val, "1.0");
  set_expr(&b->ErrVal, "0.0");
  set_counted(b->Bin, "2", "1", 2);
  set_long(&b->Ave, 1);
  set_counted(b->Gnaw, "2", "0", 2);
  set_expr(&b->Title, "");
  set_expr(&b->Time, "");
  set_counted(b->Dim, "2", "1", 2);
  set_expr(&b->Dummy, "0.0");
  set_expr(&b->DDummy, "0.5");
  set_counted(b->Offset, "2", "0", 2);
  set_counted(b->Center, "2", "0", 2);
  set_counted(b->BinSiz, "2", "1", 2);
  set_counted(b->PixSiz, "2", "1", 2);
  set_expr(&b->SampleDistance, "1");
  set_expr(&b->WaveLength, "1e-10");
  // Three rotation values, so DetRot needs at least four elements.
  set_counted(b->DetRot, "3", "0", 3);
  set_expr(&b->Orientation, "1");
  set_long(&b->Projection, IO_ProVexa);
  // axistostr turns this 0 into "<unknown>"; only entries 1 and 2 get a named axis type.
  set_long(&b->AxisType[0], 0);
  set_long(&b->AxisType[1], IO_AxisTypeDistance);
  set_long(&b->AxisType[2], IO_AxisTypeDistance);
}

void InitCommandOptions(OptDsc *co, int cl) { fill_table(co, cl, NCmdLast, command_entry); }

void InitImageOptions(OptDsc *io, int il) { fill_table(io, il, NImgLast, image_entry); }

// ---------------------------------------------------------------------------
// Scanners
// ---------------------------------------------------------------------------

int ScanLine(char *s1, char *line, int *pstatus) { return scan_text(s1, line, true, pstatus); }

// Expression texts are stored unevaluated, but unlike ScanLine, an empty word is refused with
// ScanError.
int ScanFlExp(char *s1, char *line, int *pstatus) { return scan_text(s1, line, false, pstatus); }

int ScanLvExp(char *s1, char *line, int *pstatus) { return scan_text(s1, line, false, pstatus); }

int ScanLong(char *s1, long *pvalue, int *pstatus) {
  if (!scan_start(s1, pstatus)) return 0;
  // longexpr's status is passed on to the caller, and *pvalue is written only when it is Success.
  long value = longexpr(s1, pstatus);
  if (*pstatus != Success) return 0;
  *pvalue = value;
  return 1;
}

int ScanFloat(char *s1, float *pvalue, int *pstatus) {
  if (!scan_start(s1, pstatus)) return 0;
  // Same pattern as ScanLong, using floatexpr.
  float value = floatexpr(s1, pstatus);
  if (*pstatus != Success) return 0;
  *pvalue = value;
  return 1;
}

int ScanMode(char *s1, long *pmode, int *pstatus) {
  return scan_word(s1, kModes, ShowModes, pmode, pstatus);
}

int ScanSys(char *s1, long *prsys, int *pstatus) {
  return scan_word(s1, kSystems, ShowSys, prsys, pstatus);
}

int ScanAxis(char *s1, long *paxis, int *pstatus) {
  return scan_named(s1, strtoaxis, ShowAxis, paxis, pstatus);
}

int ScanPro(char *s1, long *ppro, int *pstatus) {
  return scan_named(s1, strtopro, ShowPro, ppro, pstatus);
}

// ---------------------------------------------------------------------------
// Names
// ---------------------------------------------------------------------------

long strtoaxis(const char *str) { return code_of(kAxisNames, str); }
long strtopro(const char *str) { return code_of(kProNames, str); }
char *reftostr(long refsys) { return name_of(kRefNames, refsys); }
char *protostr(long protyp) { return name_of(kProNames, protyp); }
char *axistostr(long axistyp) { return name_of(kAxisNames, axistyp); }

void ShowModes(void) {
  std::printf("Use -o%s with one of the following modes : \n", "mod");
  std::printf(" %8s, %8s, %8s\n %8s, %8s, %8s\n %8s, %8s, %8s\n", "n+fp", "n+ip", "n", "o+fp",
              "o+ip", "o", "a+fp", "a+ip", "a");
}

void ShowSys(void) {
  std::printf("\n");
  std::printf("Use -%s and -%s with one of the following reference systems : \n", "rsys", "usys");
  std::printf(" %8s, %8s, %8s, %8s, %8s, %8s, %8s, %8s\n", "array", "image", "center", "region",
              "real", "normal", "tangens", "vexa");
}

void ShowAxis(void) {
  std::printf("\n");
  std::printf("Use -%s with one of the following axis types : \n", "axis");
  std::printf(" %8s, %8s, %8s\n", "Distance", "Angle", "Numerator");
}

void ShowPro(void) {
  std::printf("\n");
  std::printf("Use -%s with one of the following projection types : \n", "pro");
  std::printf(" %8s, %8s\n", "Vexa", "Waxs");
}

// ---------------------------------------------------------------------------
// Option-name checks and old definers
// ---------------------------------------------------------------------------

char *ImageOptionWord(char *buffer, size_t len, int blkno, int opt_no) {
  // An empty buffer is returned for an opt_no outside 1..NAxisType. For example, blkno 0 with
  // opt_no 1 gives "-omod", and blkno 2 with opt_no 4 gives "-i2fst".
  if (!buffer || len == 0) return buffer;
  buffer[0] = '\0';
  if (opt_no < 1 || opt_no > NAxisType) return buffer;
  const char *code = kImageOptions[opt_no - 1].code;
  if (blkno == 0) format_bounded(buffer, len, "-o%s", code);
  else format_bounded(buffer, len, "-i%d%s", blkno, code);
  return buffer;
}

// Every name that begins with 'o' counts as an output option, so a program option such as "out" is
// reserved.
int IsOutputOption(const char *name) { return name && name[0] == 'o' ? 1 : 0; }

// 'i' counts only when a digit follows, so "in" stays available but "i1x" does not.
int IsInputOption(const char *name) {
  return name && name[0] == 'i' && std::isdigit(static_cast<unsigned char>(name[1])) ? 1 : 0;
}

int CheckOptionDuplication(CmdBlk *pcb, const char *name) {
  if (!name) return 0;
  // Reserved prefixes are checked before the table, so they are refused even when pcb or its table
  // is missing.
  if (IsOutputOption(name) || IsInputOption(name)) return 1;
  if (!pcb || !pcb->co) return 0;
  const OptDsc *co = pcb->co;
  // Only the first four characters are compared, so "testing" collides with the built-in "test".
  // The empty codes of unused pool entries match no non-empty name.
  for (int i = 1; i < co[0].npar; ++i)
    if (std::strncmp(co[i].code, name, 4) == 0) return 1;
  return 0;
}

void DefFlgOption(CmdBlk *pcb, char *name, int flgopt_no) {
  // flgopt_no is a slot within the flag pool NFlgFst..NFlgLst, not an index of the table.
  define_slot(pcb, name, flgopt_no, NFlgFst, NFlgLst, IO_tpflag, 0, "flgopt_no");
}

void DefLineOption(CmdBlk *pcb, char *name, int linopt_no) {
  define_slot(pcb, name, linopt_no, NLinFst, NLinLst, IO_tpline, 1, "linopt_no");
}

void DefIntOption(CmdBlk *pcb, char *name, int numopt_no) {
  define_slot(pcb, name, numopt_no, NNumFst, NNumLst, IO_tplong, 1, "numopt_no");
}

void DefFloatOption(CmdBlk *pcb, char *name, int argopt_no) {
  // The float pool NArgFst..NArgLst is filled with parameter type IO_tpfloat and one parameter.
  define_slot(pcb, name, argopt_no, NArgFst, NArgLst, IO_tpfloat, 1, "argopt_no");
}

char *VexaOptionVersion(void) { return kVersion; }
