// Bracket-key replacement: "[<key>]", "[<key>,<blkno>]" and
// "[<key>,<blkno>,<npar>]" in option texts and file names are replaced by
// header values of the current images or by loop numbers (FNUM, LNUM, INUM,
// MNUM, FNAME, FPATH, CYCLES). The numeric readers use static buffers: not
// reentrant.
#pragma once

#include <cstddef>

#include "VexaDefinition.h"

constexpr char VEXARPK_START = '[';
constexpr char VEXARPK_END = ']';
constexpr char VEXARPK_SEPARATOR = ',';

char *replacekey(char *buffer, size_t buflen, const char *string, long npar, CmdBlk *pcb,
                 ImgBlk *ib, long *num, long blkno, int *pstatus);
char *linekeyvalue(char *buffer, size_t buflen, const char *string, long npar, CmdBlk *pcb,
                   ImgBlk *ib, long *num, long blkno, int *pstatus);
long longkeyvalue(const char *string, CmdBlk *pcb, ImgBlk *ib, long *num, long blkno,
                  int *pstatus);
float floatkeyvalue(const char *string, CmdBlk *pcb, ImgBlk *ib, long *num, long blkno,
                    int *pstatus);
double doublekeyvalue(const char *string, CmdBlk *pcb, ImgBlk *ib, long *num, long blkno,
                      int *pstatus);
const char *replacekey_show(void);
const char *replacekey_version(void);
int sp_is_delimeter(char *delimeter, char c);
