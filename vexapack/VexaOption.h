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
void InitOptions(const char *mainhelp, const char *mainvers, void *maindata, int rjctnum,
                 CmdBlk *pcb, ImgBlk *ib, int ib_len);
void InitCommandBlock(const char *mhlp, const char *mvers, void *mdat, int rjctnum, ImgBlk *ib,
                      int ib_len, CmdBlk *pcb);
void InitImageBlock(ImgBlk *ib, int blkno);
void InitCommandOptions(OptDsc *co, int cl);
void InitImageOptions(OptDsc *io, int il);

// Scanners: s1 is the next word (null when none is left); 1 when a value was
// taken, else 0; *pstatus always set (ScanEmpty for null, Success for "=").
int ScanLine(char *s1, char *line, int *pstatus);
int ScanFlExp(char *s1, char *line, int *pstatus);
int ScanLvExp(char *s1, char *line, int *pstatus);
int ScanLong(char *s1, long *pvalue, int *pstatus);
int ScanFloat(char *s1, float *pvalue, int *pstatus);
int ScanMode(char *s1, long *pmode, int *pstatus);
int ScanSys(char *s1, long *prsys, int *pstatus);
int ScanAxis(char *s1, long *paxis, int *pstatus);
int ScanPro(char *s1, long *ppro, int *pstatus);

// Names of axis types, projections and reference systems.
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

// Option-name checks.
int IsOutputOption(const char *name);
int IsInputOption(const char *name);
int CheckOptionDuplication(CmdBlk *pcb, const char *name);

// Old slot-numbered definers of program options (end the process on error).
void DefFlgOption(CmdBlk *pcb, char *name, int flgopt_no);
void DefLineOption(CmdBlk *pcb, char *name, int linopt_no);
void DefIntOption(CmdBlk *pcb, char *name, int numopt_no);
void DefFloatOption(CmdBlk *pcb, char *name, int argopt_no);

char *VexaOptionVersion(void);

// ---------------------------------------------------------------------------
// Option parsing and help
// ---------------------------------------------------------------------------
void ReadOptions(char **argv, int *parg_no, CmdBlk *pcb, ImgBlk *ib, int *pstatus);
int FindOption(char **argv, int *parg_no, CmdBlk *pcb, int *pblk_no, int *popt_no,
               int *popt_onoff, int *pstatus);
void GetOption(char *ps, OptDsc *dsc, int *popt_no, int *pstatus);
void DoOption(char **argv, int *parg_no, int blk_no, int opt_no, int opt_onoff, CmdBlk *pcb,
              ImgBlk *ib, int ib_len, int *pstatus);
void DoCmdOption(char **ps, int *pc, int opt_no, int opt_onoff, CmdBlk *pcb, int *pstatus);
void DoImgOption(char **ps, int *pc, int opt_no, int opt_onoff, ImgBlk *pib, int *pstatus);
int extract_filenumbers(ImgBlk *pib, IO_line *pName, int opt_onoff, int *pstatus);
int scan_for_filenumber(IO_long *pNumber, const char *fname, int parno, int opt_onoff,
                        int *pstatus);
void ShowHelp(CmdBlk *pcb);
void ShowOptions(char *c, OptDsc *dsc);
void ShowReplaceKeys(void);
void ShowDataTypes(void);
void argv_start(CmdBlk *pcb, int narg);
void argv_end(CmdBlk *pcb);
void PrintBlocks(CmdBlk *pcb, ImgBlk *ib);
void PrintCommandBlock(CmdBlk *cb);
void PrintImageBlock(ImgBlk *ib);
void PrintOptions(char *dname, OptDsc *dsc, int dscl);

// ---------------------------------------------------------------------------
// Positional arguments: each reader consumes one word index, or asks on the
// console when prompting is on, and appends the value to the history "i0".
// ---------------------------------------------------------------------------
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
