// Program-defined options: a main defines its own options before ReadOptions
// (they take free entries of the command option table's pools) and reads them
// back by name while processing images; texts and expressions pass through
// the bracket-key replacement first.
//
// Pools of the command option table by type (ptyp) and their value records:
// flag 111-120 Flg, line 101-110 Lin, long 81-90 Num, lvexp 91-100 Lvexp,
// float 21-50 Arg, flexp 51-80 Flexp (record = entry - first of the pool).
//
// Statuses of the readers and updaters (all set *pstatus, Success first, and
// record the error context: module "VexaParameter", the routine's name, the
// option name as message): Failed when pcb is null or its command table is
// gone (readers then give value 0 or the empty text with set flag 0,
// updaters null); NoOption when no table entry has the name; OutOfRange when
// the entry is not of a type the routine serves (built-in options included);
// ScanError for a text longer than the 1023 characters a record holds; the
// status of the key replacement or the evaluation when that fails.
#pragma once

#include "VexaDefinition.h"

// Defines option (type ptyp 1-6, default defval) in the first free entry of
// its pool. Ends the process with exit status 255 and a message on standard
// error when the name, lower-cased, is reserved ("o...", "i<digit>...") or
// equal to an existing code over four characters, when there is no free
// entry or no table, and when the default does not evaluate (flag and long:
// longexpr, float: floatexpr) or, for a text type, is longer than 1023
// characters.
void option_define(int ptyp, const char *option, const char *defval, CmdBlk *pcb);

// Takes the first free entry of the pool of ptyp: its code becomes option
// lower-cased and cut to four characters, its ptyp ptyp. Returns the entry's
// index; 0 for a ptyp outside 1-6, a full pool, an empty or null name or a
// missing table.
int new_command_option(CmdBlk *pcb, int ptyp, const char *option);

// Index of the first entry (1 to the table's count - 1) whose code equals
// option over the first four characters (case-sensitive, built-in options
// included); 0 when there is none, for an empty option, one beginning with
// "#", or a missing table.
int search_command_option(CmdBlk *pcb, const char *option);

// The flag's record (value and set flag).
IO_long option_flag(const char *option, CmdBlk *pcb, int *pstatus);

// The text option's text, after bracket-key replacement (whole header
// values, default block blkno) when num is not null, and its set flag. A
// failing replacement gives the empty text with the set flag.
IO_line option_line(const char *option, CmdBlk *pcb, ImgBlk *ib, long *num, long blkno,
                    int *pstatus);

// As option_line for a text option that becomes (part of) a file name: the
// replacement makes header values safe for a file name (filenamekeyvalue).
IO_line option_filename(const char *option, CmdBlk *pcb, ImgBlk *ib, long *num, long blkno,
                        int *pstatus);

// A long option's value, or a long-expression option's text after key
// replacement and evaluation (afresh at every call), with the set flag.
IO_long option_long(const char *option, CmdBlk *pcb, ImgBlk *ib, long *num, long blkno,
                    int *pstatus);

// A float option's value, or a float-expression option's text after key
// replacement and evaluation, with the set flag.
IO_float option_float(const char *option, CmdBlk *pcb, ImgBlk *ib, long *num, long blkno,
                      int *pstatus);

// Stores I and Value (as passed) in a flag option; returns its record.
IO_long *option_flag_update(long Value, int I, const char *option, CmdBlk *pcb, int *pstatus);

// Sets any program option from the text Value (float: floatexpr, long and
// flag: longexpr, texts: a copy) and the set flag I; value and set flag
// change only when the evaluation (or the copy) succeeds. Returns the record,
// null on failure.
void *option_parameter_update(const char *Value, int I, const char *option, CmdBlk *pcb,
                              int *pstatus);

// Address of the option's value record (IO_float, IO_flexp, IO_long,
// IO_lvexp, IO_line, or the IO_long of a flag); null on failure.
void *option_parameter_search(const char *option, CmdBlk *pcb, int *pstatus);

// ptyp of the entry named option; IO_tpnone (0) when pcb or its table is
// null or no entry has that name.
int option_type(const char *option, CmdBlk *pcb);

// "flag", "line", "long", "lvexp", "float", "flexp", "mode", "rsys" for 1 to
// 8, "none" for any other value.
const char *option_type2string(int ptyp);

// "VexaParameter V0.97 2007-06-17"
const char *option_parameter_version(void);
