// Data-file library, files and blocks: releasing every open file and
// choosing the order in which header keys are written.
#pragma once

// Releases every entry of the file table (without writing active blocks);
// failures to close are ignored. Returns 1.
int omx_free_data_file(void);

// Sets the key order table in use: a NULL-terminated array of key patterns
// ("*" for any run of characters) that must stay valid while it is in use;
// NULL restores the default table.
void omx_keyorder_set_table(const char **table);
