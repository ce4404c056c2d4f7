// Program-defined options: a main defines its own options before ReadOptions
// (they take free entries of the command option table's pools) and reads them
// back by name while processing images; texts and expressions pass through
// the bracket-key replacement first.
#pragma once

#include "VexaDefinition.h"

void option_define(int ptyp, const char *option, const char *defval, CmdBlk *pcb);
int new_command_option(CmdBlk *pcb, int ptyp, const char *option);
int search_command_option(CmdBlk *pcb, const char *option);
IO_long option_flag(const char *option, CmdBlk *pcb, int *pstatus);
IO_line option_line(const char *option, CmdBlk *pcb, ImgBlk *ib, long *num, long blkno,
                    int *pstatus);
IO_long option_long(const char *option, CmdBlk *pcb, ImgBlk *ib, long *num, long blkno,
                    int *pstatus);
IO_float option_float(const char *option, CmdBlk *pcb, ImgBlk *ib, long *num, long blkno,
                      int *pstatus);
IO_long *option_flag_update(long Value, int I, const char *option, CmdBlk *pcb, int *pstatus);
void *option_parameter_update(const char *Value, int I, const char *option, CmdBlk *pcb,
                              int *pstatus);
void *option_parameter_search(const char *option, CmdBlk *pcb, int *pstatus);
int option_type(const char *option, CmdBlk *pcb);
const char *option_type2string(int ptyp);
const char *option_parameter_version(void);
