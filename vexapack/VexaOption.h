// The command line of an image program: initialisation of the command block,
// the image blocks and the two option tables, the scanners that turn one
// command-line word into a value, option parsing with the recorded command
// line (history "i0") and the help texts, and the positional-argument readers
// with console prompting. The option tables belong to the command block;
// ReadOptions releases the image table (both tables when it fails).
#pragma once

#include "VexaDefinition.h"

// ---------------------------------------------------------------------------
// Blocks and tables
// ---------------------------------------------------------------------------
// The first framework call of an image program: defaults of the command block
// and of the ib_len image blocks, and the two option tables (command table,
// IO_CmdOptLen entries, into co; image table, IO_ImgOptLen entries, into io).
// A table that cannot be allocated prints "ERROR: Cannot allocate memory for
// command options" (or "... image options") on standard output and ends the
// process with exit status 255.
void InitOptions(const char *mainhelp, const char *mainvers, void *maindata, int rjctnum,
                 CmdBlk *pcb, ImgBlk *ib, int ib_len);
// Defaults of the command block (no tables: co and io null).
void InitCommandBlock(const char *mhlp, const char *mvers, void *mdat, int rjctnum, ImgBlk *ib,
                      int ib_len, CmdBlk *pcb);
// Defaults of image block ib[blkno].
void InitImageBlock(ImgBlk *ib, int blkno);
// Fill a table of cl (il) entries: header entry 0 ("Cmd", with the index of
// the terminator in npar), the options, the free pools and the terminator. A
// shorter table ends with a terminator at its last entry.
void InitCommandOptions(OptDsc *co, int cl);
void InitImageOptions(OptDsc *io, int il);

// Scanners: s1 is the next word (null when none is left); 1 when a value was
// taken, else 0; *pstatus always set: ScanEmpty for null, Success for "="
// (the value stays), otherwise Success or the failure. A failed scan leaves
// the old value.
//   ScanLine   copies a text of at most 1023 characters into line (room for
//              IO_len); a longer word is ScanError (never cut).
//   ScanFlExp, ScanLvExp  the same; an empty word is ScanError too.
//   ScanLong, ScanFloat   the value of longexpr / floatexpr, or its status.
//   ScanMode, ScanSys     lower-case the word in place and look it up
//              exactly; an unknown word is ScanError and prints the list of
//              modes (ShowModes) or systems (ShowSys).
//   ScanAxis, ScanPro     strtoaxis / strtopro; 0 is ScanError and prints
//              ShowAxis / ShowPro.
int ScanLine(char *s1, char *line, int *pstatus);
int ScanFlExp(char *s1, char *line, int *pstatus);
int ScanLvExp(char *s1, char *line, int *pstatus);
int ScanLong(char *s1, long *pvalue, int *pstatus);
int ScanFloat(char *s1, float *pvalue, int *pstatus);
int ScanMode(char *s1, long *pmode, int *pstatus);
int ScanSys(char *s1, long *prsys, int *pstatus);
int ScanAxis(char *s1, long *paxis, int *pstatus);
int ScanPro(char *s1, long *ppro, int *pstatus);

// Names of axis types, projections and reference systems: the code of a
// name (whole word, any case; 0 for none) and the static name of a code
// ("<unknown>" for others).
long strtoaxis(const char *str);
long strtopro(const char *str);
char *reftostr(long refsys);
char *protostr(long protyp);
char *axistostr(long axistyp);

// Lists of valid words, on standard output.
void ShowModes(void);
void ShowSys(void);
void ShowAxis(void);
void ShowPro(void);

// Option-name checks: names beginning with "o" (output block) and "i" with
// a digit (input blocks) are reserved; CheckOptionDuplication is 1 for a
// reserved name or one equal to a command-table code over four characters
// (case-sensitive), 0 otherwise (also for null).
int IsOutputOption(const char *name);
int IsInputOption(const char *name);
int CheckOptionDuplication(CmdBlk *pcb, const char *name);

// The word that sets image option opt_no (1 .. NAxisType) of block blkno on
// the command line, into buffer (len characters, cut to fit): "-o<code>"
// for the output block 0, "-i<n><code>" for input n; empty for an index
// outside the table. Returns buffer.
char *ImageOptionWord(char *buffer, size_t len, int blkno, int opt_no);

// Old slot-numbered definers of program options: entry first + slot of a
// pool gets the name lower-cased and cut to four characters. A reserved or
// duplicated name prints "ERROR: Option duplicated or reserved: -<name>", a
// slot outside the pool "ERROR: Option definition failed: <name>,
// <pool>opt_no = <slot> ", on standard output, and ends the process with
// exit status 255.
void DefFlgOption(CmdBlk *pcb, char *name, int flgopt_no);
void DefLineOption(CmdBlk *pcb, char *name, int linopt_no);
void DefIntOption(CmdBlk *pcb, char *name, int numopt_no);
void DefFloatOption(CmdBlk *pcb, char *name, int argopt_no);

// "VexaOption V6.74 2013-05-28"
char *VexaOptionVersion(void);

// ---------------------------------------------------------------------------
// Option parsing and help. Word vectors are null-terminated, as a main
// receives them.
// ---------------------------------------------------------------------------
// Reads the leading options (*parg_no: the index of the last word consumed,
// 0 at the start; afterwards the last option word or value). Fills MainName,
// argc, argv and parg_no of the block when unset, starts the history "i0"
// and, on success, records the program name (without directory) and the
// option words in it, and releases the image option table. The first failing
// option ends it with its status (NoOption for a word that names no option,
// ScanEmpty for missing values, ScanError or the evaluator's status for a bad
// value, StoppedAfterHelp after "-h" or "+h"), the failing words as error
// message ("    <word k-1> <word k> ... ") and both tables released; the
// block then holds no pointer to them.
void ReadOptions(char **argv, int *parg_no, CmdBlk *pcb, ImgBlk *ib, int *pstatus);
// Word *parg_no + 1 as option word: 0 when it is none (no sign, or a sign and
// a digit with RejectNum; the sign of the word is still given, 0 without
// one); else 1 with the word consumed, the block (-1 command, 0 output, 1-9
// input, -2 bad prefix), the option index and sign, and Success, NoOption or
// ScanError. The whole word is compared, lower-cased.
int FindOption(char **argv, int *parg_no, CmdBlk *pcb, int *pblk_no, int *popt_no,
               int *popt_onoff, int *pstatus);
// Index of the code ps in table dsc (exact, whole string), or 0 and NoOption.
void GetOption(char *ps, OptDsc *dsc, int *popt_no, int *pstatus);
// One option into its block (DoOption routes by block number; NoOption for a
// block that does not exist): its values from the words after *pc, each set
// with the sign as set flag; "=" keeps value and flag; a missing or bad word
// ends the option with the scanner's status; an unknown index is NoOption.
void DoOption(char **argv, int *parg_no, int blk_no, int opt_no, int opt_onoff, CmdBlk *pcb,
              ImgBlk *ib, int ib_len, int *pstatus);
void DoCmdOption(char **ps, int *pc, int opt_no, int opt_onoff, CmdBlk *pcb, int *pstatus);
void DoImgOption(char **ps, int *pc, int opt_no, int opt_onoff, ImgBlk *pib, int *pstatus);
// The comma parameters 1 to 3 of a name (with set flag) into the block's file
// numbers (name with a "%" pattern) or image numbers; returns the number of
// parameters present. scan_for_filenumber: 0 when parameter parno is absent,
// else 1; an empty parameter leaves the target; otherwise the parameter
// (doubleexpr) rounded to the nearest integer, floor(value + 0.5), with set
// flag opt_onoff. A value outside the range of long (also NaN and infinity)
// is IntegerOverflow; a failed evaluation gives its status; both leave the
// target unchanged. A name of FILENAME_MAXLEN characters or more is
// ScanError.
int extract_filenumbers(ImgBlk *pib, IO_line *pName, int opt_onoff, int *pstatus);
int scan_for_filenumber(IO_long *pNumber, const char *fname, int parno, int opt_onoff,
                        int *pstatus);
// Help texts on standard output: the usage lines, and with Help.V 1 the
// module versions, data types, option lists, block counts, modes, reference
// systems and bracket keys.
void ShowHelp(CmdBlk *pcb);
void ShowOptions(char *c, OptDsc *dsc);
void ShowReplaceKeys(void);
void ShowDataTypes(void);
// Unless "p" was given, prompting is on when fewer than narg words follow
// the options.
void argv_start(CmdBlk *pcb, int narg);
// After the positional arguments: words not consumed print "WARNING : <name>
// : Too many arguments" and the usage line on standard output; *parg_no
// becomes argc.
void argv_end(CmdBlk *pcb);
// Debug dumps on standard output: the values with a set flag, the tables.
void PrintBlocks(CmdBlk *pcb, ImgBlk *ib);
void PrintCommandBlock(CmdBlk *cb);
void PrintImageBlock(ImgBlk *ib);
void PrintOptions(char *dname, OptDsc *dsc, int dscl);

// ---------------------------------------------------------------------------
// Positional arguments: each reader consumes one word index, or asks on the
// console when prompting is on, and appends the value to the history "i0".
// ---------------------------------------------------------------------------
// A value not given as option starts at its default. A word sets it ("..."
// leaves it unset and prints "... skipped", "=" keeps it); no word keeps it
// (not required in the history). With prompting on the question offers the
// current value; an empty answer keeps it, "..." skips, "$exi", "$eod", two
// backslashes or Ctrl-D give Abort. A value marked as set gets set flag 1.
// Statuses: Success, Abort, the evaluator's status for a bad word or answer
// (the word becomes the error message), ScanError for a text, word or
// default longer than 1023 characters, NoFlag for a bad one-character flag
// answer; a failure leaves the old value. Failed without a command block
// whose options were read. Error context: module "VexaOption", the reader.
//   argv_dist, argv_coord: word and answer are in the user's system (USys,
//   offset UOff, pixel size UPs), the value in the reference system (ROff,
//   RPs): a distance is stored times RPs / UPs, a coordinate as
//   (f / UPs - UOff + ROff) * RPs. A pixel size that is zero or not finite is
//   OutOfRange (nothing stored).
//   argv_flag: any non-zero value becomes 1; answers 0, f, n / 1, t, y or an
//   integer expression.
//   argv_lvexp, argv_flexp: a text left empty is put back as it was.
//   argv_filename: argv_line on ib[blkno].Name, then extract_filenumbers.
void argv_float(CmdBlk *pcb, char *promptline, IO_float *value, float defval, int *pstatus);
void argv_dist(CmdBlk *pcb, long RSys, float ROff, float RPs, long USys, float UOff, float UPs,
               char *promptline, IO_float *value, float defval, int *pstatus);
void argv_coord(CmdBlk *pcb, long RSys, float ROff, float RPs, long USys, float UOff, float UPs,
                char *promptline, IO_float *value, float defval, int *pstatus);
void argv_long(CmdBlk *pcb, char *promptline, IO_long *value, long defval, int *pstatus);
void argv_flag(CmdBlk *pcb, char *promptline, IO_long *value, long defval, int *pstatus);
void argv_line(CmdBlk *pcb, char *promptline, IO_line *value, char *defval, int *pstatus);
void argv_lvexp(CmdBlk *pcb, char *promptline, IO_lvexp *value, char *defval, int *pstatus);
void argv_flexp(CmdBlk *pcb, char *promptline, IO_flexp *value, char *defval, int *pstatus);
void argv_filename(CmdBlk *pcb, char *promptline, ImgBlk *ib, int blkno, char *defval,
                   int *pstatus);
void show_arg_no(const char *RoutineName, CmdBlk *pcb);
