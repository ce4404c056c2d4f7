// Data-file library, files and blocks: releasing every open file and
// choosing the order in which header keys are written.
#pragma once

// Releases every entry of the file table (without writing active blocks);
// failures to close are ignored. Returns 1.
int omx_free_data_file(void);

// The system's reason of the last failed open of a data file, as
// strerror gives it ("Is a directory"), or "locked by another process" for a
// file that another process writes; "" when that open did not fail for such a
// cause. Valid until the next open.
const char *omx_open_failure_reason(void);

// Releases the entry of a file after a failed run without writing anything
// more into it: its active block is dropped, a file opened "new" under a
// compressed name is not compressed, and a file that this open created is
// removed. A file that existed is cut back to its last whole image (as it
// was at the open when none was completed). A stream outside
// 0..19 or an entry not in use is a success without effect; CouldNotCloseFile
// when the stream cannot be closed.
void omx_abandon_data_file(int stream, int *pErrorValue, int *pstatus);

// Marks the blocks written into a file from now on as one image, which is
// whole only when omx_end_image completes it: a failed write, a caught
// signal (any that ends the process by default), or a close before it cut
// the file back to its length before the image (a file that this open
// created and that got no whole image is removed; one opened "new" over an
// existing file leaves that file as it was). A caller who marks no images has every block
// counted whole. InvalidStream, NoFileOpen.
void omx_begin_image(int stream, int *pErrorValue, int *pstatus);

// Completes the image begun with omx_begin_image: its last block is written
// and the file is whole with it. WriteDataError (or the error of the write)
// when it cannot be written: the file is then cut back to its last whole
// image and takes no more writes. InvalidStream, NoFileOpen.
void omx_end_image(int stream, int *pErrorValue, int *pstatus);

// Sets the key order table in use: a NULL-terminated array of key patterns
// ("*" for any run of characters) that must stay valid while it is in use;
// NULL restores the default table.
void omx_keyorder_set_table(const char **table);
