// Data-file operations, internal part: the converted arrays of memory-only
// blocks, and the listings of files, chains, blocks, symbols and flags.
#pragma once

#include <cstddef>
#include <cstdio>

#include "omxio_errors.h"
#include "omxio_errors_internal.h"
#include "omxio_files_internal.h"
#include "omxio_settings_internal.h"

// Arrays converted from blocks that live in memory only (temporary files, the
// general block of a file without general block on disk): the block keeps its
// array as written, and reads get a buffer of the library for the block. What
// was handed out for such a block stays valid until its file is closed: the
// buffer is reused while large enough, and a replaced one is kept aside.
// Returns the buffer of cap bytes for block (NULL when memory runs out).
void *ops_internal_buffer(int stream, const DBlock *block, size_t cap);
// A copy of the block's dimension array for the caller (NULL when memory runs
// out): a caller that passes it back as its own array can never change the
// block's dimensions.
long *ops_internal_dim(int stream, const DBlock *block);
// Keeps a replaced array of a memory-only block (large_array_alloc or malloc;
// released with large_array_free, which takes both) until the stream's
// file is closed.
void ops_retire(int stream, void *array);
// Releases the converted and the replaced arrays of a stream.
void ops_release_internal_buffers(int stream);

// Listings (debug aids). Each prints nothing for level <= 0 and descends to
// the next level while level stays above 0; 0, or -1 for a missing out.
int print_data_chain_list(FILE *out, DFile *file, int level, int verbose);
int print_data_block_list(FILE *out, DChain *chain, int level, int verbose);
int print_symbol_list(FILE *out, SymbolBlock *block, int level, int verbose);
int print_data_file_flags(FILE *out, const DFFlags *flags);
int print_data_block_flags(FILE *out, const DBFlags *flags);
int print_symbol_element_flags(FILE *out, const SEFlags *flags);
