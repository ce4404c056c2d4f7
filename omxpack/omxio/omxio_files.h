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
// removed. A file that existed stays as it is on disk. A stream outside
// 0..19 or an entry not in use is a success without effect; CouldNotCloseFile
// when the stream cannot be closed.
void omx_abandon_data_file(int stream, int *pErrorValue, int *pstatus);

// Sets the key order table in use: a NULL-terminated array of key patterns
// ("*" for any run of characters) that must stay valid while it is in use;
// NULL restores the default table.
void omx_keyorder_set_table(const char **table);
