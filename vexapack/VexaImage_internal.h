// Helpers shared by the image module's sources (header blocks, reading and
// writing, conditioning, the loop); not part of the public interface.
#pragma once

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "VexaDefinition.h"
#include "VexaError.h"
#include "VexaError_internal.h"
#include "VexaImage.h"
#include "omxpack/num/large_array.h"

// Whether v can stand as the value of the geometry keyword key (a pixel
// size, the sample distance, the wavelength) that the reference systems
// divide by, read from a header or given as an option: finite and not zero,
// and a wavelength above zero (one below would mirror every scattering
// vector).
inline bool divisor_value_usable(const char *key, float v) {
  if (!std::isfinite(v) || v == 0.0f) return false;
  return v > 0.0f || std::strcmp(key, KWaveLength) != 0;
}

// Image arrays (ImgHeadBlk::Data and VarDat) are allocated with
// image_array_new and released with image_array_free, nowhere else, so that
// free_image_memory can release what any routine of the module put there.
// They are large arrays (large_array.h): contents unspecified, as malloc's.
// null when count is 0, too large, or memory runs out.
inline float *image_array_new(size_t count) {
  return static_cast<float *>(large_array_alloc_n(count, sizeof(float)));
}
inline void image_array_free(float *array) { large_array_free(array); }

// The number of pixels of a dim_1 x dim_2 image: true with *count when both
// dimensions are from 0 to INT_MAX (the routines that process images index
// each axis with an int), the byte length count * sizeof(float) fits size_t
// and the count fits a long; false otherwise (nothing is written).
inline bool image_pixel_count(long dim_1, long dim_2, size_t *count) {
  if (dim_1 < 0 || dim_2 < 0 || dim_1 > INT_MAX || dim_2 > INT_MAX) return false;
  const unsigned long long a = static_cast<unsigned long long>(dim_1);
  const unsigned long long b = static_cast<unsigned long long>(dim_2);
  const unsigned long long limit = SIZE_MAX / sizeof(float) < static_cast<unsigned long long>(LONG_MAX)
                                       ? SIZE_MAX / sizeof(float)
                                       : static_cast<unsigned long long>(LONG_MAX);
  if (a != 0 && b > limit / a) return false;
  *count = static_cast<size_t>(a * b);
  return true;
}

// Attaches an error value of the data-file library to the error block (with
// the image module's text function); for calls that failed with status 100.
void image_attach_error(int ErrorValue);

// The status of a data-file library call that reported (ErrorValue,
// status): *pstatus = status, the error value attached on failure. True on
// success.
bool image_library_ok(int ErrorValue, int status, int *pstatus);

// The start of an image routine's report: status Success (none when pstatus
// is null), the trace line " <routine> (blkno = <n>)" on standard output when
// the command block's debug level is set, and the error context (ModuleName,
// routine, detail).
inline void image_enter(const CmdBlk *pcb, const char *routine, int blkno, const char *detail,
                        int *pstatus) {
  vexa_enter(pstatus, ModuleName, routine, detail, pcb && pcb->TestBit, " %s (blkno = %d)\n",
             blkno);
}

// Closes the file of block blkno after a failed run (the status is not
// changed): a file into which this opening wrote no image is released
// without writing anything more, and removed when the opening created it;
// otherwise it is closed as CloseImageFile does.
void close_image_file_after_error(CmdBlk *pcb, ImgBlk *ib, int blkno);

// The data-file library's open mode of a block's open mode: "read" for
// IO_FileProtect (unless IO_New), else "old" (IO_Old), "new" (IO_New) or
// "any"; and whether that mode may write the file.
const char *library_open_mode(long mode);
bool open_mode_writes(long mode);

// What the image files of a run are called in the refusal of an output
// that is an input (OutputFileIsFree, RecordOutputFile).
inline constexpr char kOutputKind[] = "output file";
inline constexpr char kInputKind[] = "input file";

// The resolved names of the file of a block: fname's part before the first
// comma with its "%" pattern filled with number (name), made absolute
// (full, by resolve_file_name); both of IO_len characters. FileNameError
// with the name as message when a name cannot be made or does not fit.
bool image_file_names(const char *fname, long number, char *name, char *full, int *pstatus);

// Whether a failed look-up of a name with errno error says only that the
// name names nothing that can be reached (not there, no directory, not to be
// entered, too long, a loop of links, an invalid name): the open that follows
// reports it. Any other failure is the system's, and the file is unknown.
bool name_failure(int error);

// The report of a look-up of name that failed with error for the system's
// reason: FileOpeningError with the name and the reason as message. -1.
int system_name_failure(const char *name, int error, int *pstatus);

// The record of the run's files (VexaImageRunFiles.cpp): kept while an
// image loop runs (the life of this guard), empty and not kept otherwise.
struct RunFilesScope {
  RunFilesScope();
  ~RunFilesScope();
  RunFilesScope(const RunFilesScope &) = delete;
  RunFilesScope &operator=(const RunFilesScope &) = delete;
};
// Records the input file full (name as the run gives it) when it is a
// regular file and an image loop runs. False with NotEnoughMemoryAvailable when it cannot be
// recorded.
bool run_input_record(const char *name, const char *full, int *pstatus);
// Whether the input file full may be read: false with FileNameError when
// it is an output file of the run (RecordOutputFile).
bool run_input_free(const char *name, const char *full, int *pstatus);
