// The context of a bracket-key replacement as one value, for the framework's
// sources that replace keys in several texts of the same image blocks; not
// part of the public interface.
#pragma once

#include <cstddef>

#include "VexaDefinition.h"
#include "VexaReplacekey.h"

// What a replacement reads and where it reports, as the routines of
// VexaReplacekey.h take it: the command block, the image blocks, the current
// image numbers by block (null: 1 everywhere), the default block and the
// status (null: not reported). The members are those routines with this
// context.
struct KeyContext {
  CmdBlk *pcb;
  ImgBlk *ib;
  long *num;
  long blkno;
  int *pstatus;

  // The same context with another default block.
  KeyContext at_block(long block) const { return {pcb, ib, num, block, pstatus}; }

  char *replace(char *buffer, size_t buflen, const char *string, long npar) const {
    return replacekey(buffer, buflen, string, npar, pcb, ib, num, blkno, pstatus);
  }
  char *line(char *buffer, size_t buflen, const char *string, long npar) const {
    return linekeyvalue(buffer, buflen, string, npar, pcb, ib, num, blkno, pstatus);
  }
  char *filename(char *buffer, size_t buflen, const char *string, long npar) const {
    return filenamekeyvalue(buffer, buflen, string, npar, pcb, ib, num, blkno, pstatus);
  }
  long long_value(const char *string) const {
    return longkeyvalue(string, pcb, ib, num, blkno, pstatus);
  }
  float float_value(const char *string) const {
    return floatkeyvalue(string, pcb, ib, num, blkno, pstatus);
  }
  double double_value(const char *string) const {
    return doublekeyvalue(string, pcb, ib, num, blkno, pstatus);
  }
};
