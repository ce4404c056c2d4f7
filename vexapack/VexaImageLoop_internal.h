// Helpers of the image loop shared with the block-argument dialogue of the
// routine module; not part of the public interface.
#pragma once

#include <cstddef>

#include "VexaDefinition.h"

// Replaces the bracket keys in the name option of block blkno for a file name
// (header values made safe for a file name, word 1 of each value, default
// block 1, num the current image numbers or null) into name (capacity len).
// The caller's error context stays (a failure sets its message). True on
// success; on a
// failure prints "ERROR (ImgBlk[% d]): key replacement failed in >>%s<<.\n"
// with the block and the option text on standard output and leaves the
// replacement's status (OutOfRange) in *pstatus.
bool loop_file_name(CmdBlk *pcb, ImgBlk *ib, int blkno, long *num, char *name, size_t len,
                    int *pstatus);

// The default first and last image of an input block whose file holds the
// images min_image to max_image: from the lowest up, or from the highest down
// when the block's increment is given and negative.
void default_image_range(const ImgBlk &block, long min_image, long max_image, long *first,
                         long *last);

// Closes the files of all blocks (0 to ImgBlkLen - 1, every block even after
// a failure) while an earlier error ends the run: the data-file library then
// writes the blocks it still holds and compresses whole-file compressed
// outputs. The caller's status and the recorded error context (module,
// routine, message, external error) are left as they were.
void close_all_after_error(CmdBlk *pcb, ImgBlk *ib);
