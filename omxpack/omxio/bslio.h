// BSL reader of the data-file library: a BSL header file (two title lines,
// then one pair of lines per memory: an indicator line with the dimensions and
// the frame count, and the name of a raw binary file of 32-bit floating-point
// frames) is parsed into a table of open BSL files with their memories and
// frames, and turned into a read-only entry of the data-file table whose
// memories are memory numbers 1, 2, ... and whose frames are images 1, 2, ...
// BSL files are never written. Process-wide tables, single-threaded.
#pragma once

#include <cstddef>
#include <cstdio>

inline constexpr int MaxBslFiles = 20;          // entries of the BSL file table
inline constexpr size_t BslBufferSize = 512;    // stream buffer of a header file
inline constexpr long BslIndicNumber = 10;      // values an indicator line must hold
// Most frames of one BSL file: every frame becomes a block of the data file,
// so a crafted frame count can never make the open allocate without bound.
inline constexpr unsigned long MaxBslFrames = 1UL << 18;
// Longest line of a header file accepted (file names included).
inline constexpr size_t MaxBslLineLen = 1UL << 16;

// Key comparison modes: byte comparison of at most 80 characters,
// case-insensitive comparison of at most 80 characters, and numeric
// comparison when both keys are complete decimal integers (else as
// Bsl_UpperCase).
enum BslSortMode { Bsl_CaseSensitive = 0, Bsl_UpperCase = 1, Bsl_Number = 2 };

// Binary data description of one frame; owned by the BSL table.
struct BslDataSpec {
  char *BinaryFileName = nullptr;     // full name: the header's directory and the line's text
  unsigned long BinaryFilePos = 0;    // bytes
  unsigned long BinaryFileLen = 0;    // bytes
  void *Data = nullptr;               // always NULL
  long *Dim = nullptr;                // dimension array [2, d1, d2]
  int DataType = 9;                   // FloatIEEE32
  int ByteOrder = 0;                  // the host byte order
  long RasterConfiguration = 1;
  int Compression = 1;                // UnCompressed
};

// Opens the header file FileName in mode "old" or "read" (both only read it;
// "new" and "any", which would create or truncate a file, are refused) in the
// first free entry and reads the header. Returns the BSL stream, or -1 when no
// entry is free, the file cannot be opened, memory is lacking or the header
// is invalid (the entry is then released). Invalid: a missing title line, an
// indicator line with fewer than 10 values, dimensions below 1, a negative
// frame count, sizes that overflow, a binary file name with a ".." component,
// or frames that do not fit into their binary file.
int open_bsl_file(const char *FileName, const char *mode);

// Releases the entry with all its memories and frames and closes the header
// file; 0, or -1 when the stream is not open or closing the file fails.
int close_bsl_file(int stream);

// The two title lines (library memory); both NULL when the stream is not open.
void read_bsl_file_headers(int stream, char **first_header, char **second_header);

// Smallest and largest memory number; 0, or -1 when the stream is not open or
// has no memory.
int bsl_memory_range(int stream, long *minmem, long *maxmem);

// Smallest and largest frame number of memory memnum; 0, or -1 when the stream
// is not open, the memory does not exist or has no frame.
int bsl_frame_range(int stream, long memnum, long *minfra, long *maxfra);

// The description of frame franum of memory memnum (library memory), NULL
// when the stream, the memory or the frame is missing.
BslDataSpec *read_bsl_data_spec(int stream, long memnum, long franum);

// Debug listing of every open entry: level 1 entries, 2 also memories, 3 also
// frames; verbose adds names, indicator lines, title lines, links and
// descriptions. "Bsl file table is not initialized" before the first open.
void print_bsl_filetable(FILE *out, int level, int verbose);

// -1, 0 or 1 as key1 sorts before, equal to or after key2 in mode smode; any
// other mode prints "compare: Invalid smode" on stdout and ends the process
// with exit(-1).
int compare_bsl_keys(const char *key1, const char *key2, int smode);

// "bslio V0.65 2010-12-18".
char *bslio_version(void);

// Opens the BSL file fname (mode "old" or "read") as a read-only entry of the
// data-file table: the general block holds "Title" and "SubTitle", every
// memory with frames becomes a chain (memory numbers 1, 2, ...) and every
// frame a block (images 1, 2, ...) whose array is read from the binary file as
// floats of d1 x d2. Returns the data-file stream, or -1 with status 100 and
// CannotOpenAsBslFile (bad mode, bad header), CouldNotMallocMemory,
// NoMoreStreamsAvailable or ErrorCreatingGeneralBlock; the data-file entry is
// released again on every failure.
int open_as_bsl_file(const char *fname, const char *mode, int *pErrorValue, int *pstatus);
