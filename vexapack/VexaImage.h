// The image module: image header blocks (the image one image block holds in
// memory, with its geometry and conditioning settings), reading and writing
// of header keywords, opening, reading and writing of images with the
// framework's header keywords, history, variance and corner mark,
// conditioning (clip, gnaw, rebin, orientation, value programs, factor and
// constant), and the image loop that drives a program's per-image routine.
// Every routine records its context under the module name "VexaImage" and
// attaches the data-file library's error values with ReportVexaImageError.
#pragma once

#include <cstddef>

#include "VexaDefinition.h"
#include "VexaShared.h"
#include "omxpack/num/vx.h"

constexpr const char *ModuleName = "VexaImage";

// VexaImageVersion and ReportVexaImageError: VexaShared.h.

// ---------------------------------------------------------------------------
// Header blocks and images. A header block owns its Data and VarDat arrays
// (image_array_new / image_array_free of VexaImage_internal.h), its compiled
// value and variance programs and, when Header.I is set, the header list
// named in Header.V; free_image_memory releases them all.
// ---------------------------------------------------------------------------
// imax header blocks, each in its initial state; null when imax < 1 or memory
// runs out. Released with free after vexa_free_all_images.
ImgHeadBlk *vexa_new_all_images(int imax);
// free_image_memory for blocks 0 .. ImgBlkLen-1; the array stays.
void vexa_free_all_images(CmdBlk *pcb, ImgHeadBlk *ihb);
// Resets element blkno of the array to the initial state, releasing nothing.
void init_header_block(ImgHeadBlk *ihb, int blkno);
// Copies the geometry (offsets, centres, bin and pixel sizes, axis types,
// distance, wavelength, rotations, orientation, projection); non-zero flags
// become 1.
void geo_header_copy(ImgHeadBlk *pin, ImgHeadBlk *pout);
void GeoHeaderCopy(ImgHeadBlk *ihb, int blkin, int blkout);
// Starts pout from the template pin: numbers, dimensions and Data from the
// arguments, no stream, dummy, title, time and geometry copied, conditioning
// back to its initial state. A passed header list of pin is copied into a
// list of pout's own ("o<blkno>"), so releasing one block never releases the
// other's list (a copy that fails leaves pout without list, with a warning).
void template_header_block(long ImageNumber, long LoopCount, long ActualLoopCount,
                           size_t ImgByteLen, long *Dim, float *Data, ImgHeadBlk *pin,
                           ImgHeadBlk *pout);
// Merges the options of image block blkno into header block blkno (bracket
// keys replaced, values evaluated, flags -1) and applies the dummy defaults.
// Dimension options must be from 1 to INT_MAX, pixel size, distance and
// wavelength options finite and not zero (OutOfRange); value and error
// programs ("oval"/"oerr", "i<n>val"/"i<n>err") must compile with no text
// left after the expression (Failed), the option text being the message.
// The first failing option ends it with its status.
void balance_header_block(CmdBlk *pcb, int blkno, long *num, ImgBlk *ib, ImgHeadBlk *ihb,
                          int *pstatus);
void BalanceHeaderBlock(CmdBlk *pcb, ImgBlk *ib, int blkno, long *num, ImgHeadBlk *ihb,
                        int *pstatus);
// The header of a new image in block blkno, from templ (may be null),
// balanced, completed by InitFunction (may be null). Errors:
// InvalidOrientation, FileProtected, ImageProtected (the image exists),
// NotEnoughMemoryAvailable (the template's list could not be copied), library
// errors (ExternalErrorReport). I is 1 for a dummy stream or an open stream;
// a template's passed list is written into the new image at once.
void new_image_header(CmdBlk *pcb, ImgBlk *ib, int blkno, long *num, ImgHeadBlk *ihb,
                      ImgHeadBlk *templ, ImageLoopFunction InitFunction, int *pstatus);
void NewImageHeader(CmdBlk *pcb, ImgBlk *ib, int blkno, long *num, ImgHeadBlk *ihb,
                    ImgHeadBlk *templ, ImageLoopFunction InitFunction, int *pstatus);
// NewImageHeader with the interpolation settings of the command block and
// the arrays: data filled with the dummy (with 0 when the header defines no
// dummy, so that values added into it start from nothing), a variance of -1
// when variances are carried and the memory is positive; no arrays with
// IO_DontReadData.
void NewImage(CmdBlk *pcb, ImgBlk *ib, int blkno, long *num, ImgHeadBlk *ihb,
              ImgHeadBlk *templ, ImageLoopFunction InitFunction, int *pstatus);
// Arrays of Dim[1] x Dim[2] floats (arrays the block holds are released
// first; without var the variance array is kept). A product of 0 gives no
// arrays; negative or overflowing dimensions and dimensions beyond INT_MAX
// give OutOfRange before anything is allocated; NotEnoughMemoryAvailable.
void alloc_image_memory(CmdBlk *pcb, long *Dim, ImgHeadBlk *pihb, float initdval,
                        int initdflag, int var, float initvval, int initvflag, int *pstatus);
// Releases arrays, programs and the passed list; header values stay.
void free_image_memory(ImgHeadBlk *pihb);
void FreeImage(CmdBlk *pcb, int blkno, ImgHeadBlk *ihb);
void DoNotScaleWith(ImgHeadBlk *ihb, int blk);
// Debug dump on standard output, one "ihb[% d].<field> = <value>" line per
// field.
void PrintImageHeaderBlock(ImgHeadBlk *pihb);

// Header keywords of the current image of a block (readers: 1 found, 0 not;
// a missing key leaves ExternalErrorReport with the library's error value).
// Blocks without header access (IO_DontReadWrite, IO_Dummy) read and write
// nothing, with Success; writers need a block that holds an image
// (HeaderNotInitialized) and refuse NaN and infinite floats (OutOfRange).
int ReadHeaderLong(CmdBlk *pcb, int blkno, ImgHeadBlk *ihb, char *keyword, long *Value,
                   int *pstatus);
int ReadHeaderFloat(CmdBlk *pcb, int blkno, ImgHeadBlk *ihb, char *keyword, float *Value,
                    int *pstatus);
// Value holds IO_len characters.
int ReadHeaderLine(CmdBlk *pcb, int blkno, ImgHeadBlk *ihb, char *keyword, char *Value,
                   int *pstatus);
// Writes every element of the header list header_key.
void WriteHeader(CmdBlk *pcb, int blkno, ImgHeadBlk *ihb, const char *header_key, int *pstatus);
void WriteHeaderFloat(CmdBlk *pcb, int blkno, ImgHeadBlk *ihb, char *keyword, float Value,
                      int *pstatus);
// The value written in unit ("90_deg").
void WriteHeaderUnit(CmdBlk *pcb, int blkno, ImgHeadBlk *ihb, const char *keyword, float Value,
                     const char *unit, int *pstatus);
void WriteHeaderLong(CmdBlk *pcb, int blkno, ImgHeadBlk *ihb, char *keyword, long Value,
                     int *pstatus);
void WriteHeaderLine(CmdBlk *pcb, int blkno, ImgHeadBlk *ihb, char *keyword, char *Value,
                     int *pstatus);

// ---------------------------------------------------------------------------
// Opening, reading and writing images
// ---------------------------------------------------------------------------
// Opens the file of block blkno: fname's part before the first comma, its
// "%" pattern filled with FileNumber (FileName), made absolute. A name that
// cannot be made or does not fit, and for the output block 0 a name whose
// last component is empty, "." or "..", gives FileNameError with the name as
// message; "/dev/null" is a dummy stream (IO_Dummy, no file). Sets the
// library's output settings from the command block. FileAlreadyOpened for a
// block with a stream; FileNotFound for a missing IO_Old file (the resolved
// name is tested as it is); FileNameError for an output file that may not
// be written (OutputFileIsFree) and for an input that is an output file of
// the run; FileOpeningError with the name and the system's reason when the
// name cannot be looked up (a failed stat or getcwd); library errors.
void OpenImageFile(CmdBlk *pcb, ImgBlk *ib, int blkno, const char *fname, long FileNumber,
                   long OpenMode, int *pstatus);
// Whether the output file `full` (an absolute name; `name` as the run
// gives it) may be written: false with FileNameError when it is, links
// followed, an input file of the running image loop (one of the input files
// that existed when it started, or one opened since), with the message
// "<kind> <name> would overwrite the <input> <input's name>", or the regular
// file behind standard output or standard error ("... would overwrite the
// standard output", "... the standard error"). A standard stream that is the
// file is pointed at "/dev/null" first, so that the refused run writes
// nothing more into it. A name that names no regular file is free; one the
// system cannot look up (a failed stat) gives FileOpeningError.
bool OutputFileIsFree(const char *kind, const char *input, const char *name, const char *full,
                      int *pstatus);
// The absolute form of name (filename_full) in full (IO_len characters). A
// directory that is not there or cannot be entered gives the name itself
// (filename_unix; FileNameError when that cannot be made); any other failure
// of the system (a failed stat or getcwd) gives FileOpeningError with the
// name and the system's reason as message, and false: the name could
// otherwise be taken for another file.
bool resolve_file_name(const char *name, char *full, int *pstatus);
// Records an output file that the running image loop has opened (its
// identity, when it is a regular file), so that an input opened later that is this file is
// refused with FileNameError ("<input> <its name> is the <kind> <name>").
// NotEnoughMemoryAvailable when it cannot be recorded.
void RecordOutputFile(const char *kind, const char *input, const char *name, const char *full,
                      int *pstatus);
// The stream of the open file of that full name, else a new one; -1 on
// failure (also when the open file's mode does not fit).
int reopen_image_file(const char *fname_full, const char *mode, int *pstatus);
// Closes the block's stream unless another block shares it; Stream -1,
// FileName "".
void CloseImageFile(CmdBlk *pcb, ImgBlk *ib, int blkno, int *pstatus);
int StreamCanBeClosed(CmdBlk *pcb, ImgBlk *ib, int blkno, int *pstatus);
// Reads image num[blkno] into ihb[blkno] (headers only when DontRead): the
// framework keywords, block 1's history, balancing, the data (and variance)
// as float with the file's own dimensions, conditioning; a dummy stream
// gives an image of the option dimensions filled with the dummy (with 0 when
// no dummy is defined). 0 when the file is
// not open (FileMustBeOpened) or the image does not exist (error status); 1
// otherwise, the status telling success or: a bad keyword value
// (ExternalErrorReport) or a zero pixel size, distance or wavelength
// (OutOfRange), the keyword as message; a dimension option that differs from
// the file (SizeMismatch); InvalidOrientation; Failed for a variance of
// other dimensions; library and conditioning errors.
int read_vexa_image(CmdBlk *pcb, ImgBlk *ib, int blkno, long *num, ImgHeadBlk *ihb,
                    int DontRead, int *pstatus);
int ReadImage(CmdBlk *pcb, ImgBlk *ib, int blkno, long *num, ImgHeadBlk *ihb, int *pstatus);
int ReadImageHeader(CmdBlk *pcb, ImgBlk *ib, int blkno, long *num, ImgHeadBlk *ihb,
                    int *pstatus);
// The dimensions of the block's current image from the file, replaced by
// the block's Dim options (at least 1, else OutOfRange); 1 when found.
int ReadImageDimension(CmdBlk *pcb, int blkno, ImgHeadBlk *ihb, long *pDim_1, long *pDim_2,
                       int *pstatus);
// Lowest and highest image number of the block's memory (1 and 0 for blocks
// without header access).
int SearchMinMaxImage(CmdBlk *pcb, ImgBlk *ib, int blkno, long *pMinImage, long *pMaxImage,
                      int *pstatus);
// Conditions, marks and writes image ihb[blkno] (nothing for blocks without
// header access): the framework keywords and history, the data, and the
// variance with "Dummy" -1 in the negative memory. HeaderNotInitialized.
void WriteImage(CmdBlk *pcb, ImgBlk *ib, int blkno, ImgHeadBlk *ihb, int *pstatus);
// The framework keywords of pihb under their conditions, then the history
// "i0" (a failing history write keeps the image: WARNING on stderr). A NaN
// or infinite value gives OutOfRange with the keyword as message.
void write_image_header(int stream, int ImageChain, ImgHeadBlk *pihb, int *pErrorValue,
                        int *pstatus);
void set_output_header_defaults(ImgHeadBlk *ihb);
// Stamps d + dd/2 into the dummy pixels of the glyph's cells in the first 8
// columns of the first 80 rows; nothing without a defined dummy.
void mark_float_2d(float *array, long dim_1, long dim_2, float dummy, float ddummy);

// ---------------------------------------------------------------------------
// Conditioning. Steps on float arrays of dim_1 x dim_2 (dim_1 fastest) with
// an optional variance array (-1: no variance); a pixel is a dummy by the
// dummy convention of ipol.h with dummy, ddummy.
// ---------------------------------------------------------------------------

// Clip, gnaw, binning, relative orientation (0 or 1: none), value and error
// programs, factor and constant, each when its set flag is non-zero, with the
// block's geometry kept consistent; with Simulate only the geometry changes.
// Trace lines on stdout when TestBit > 1. Status of the failing step:
// NotEnoughMemoryAvailable, Failed (reordering).
void condition_2d(ImgHeadBlk *pihb, IO_float MinClip, IO_float MaxClip, IO_long Gnaw_1,
                  IO_long Gnaw_2, IO_long Bin_1, IO_long Bin_2, IO_prog Val, IO_prog ErrVal,
                  IO_float Factor, IO_float Const, IO_long Ave, long Orientation, int Simulate,
                  int TestBit, int *pstatus);
// Valid values below minclip / above maxclip become dummies (no dummy: the
// limit); the variance of each changed pixel becomes -1.
void clip_data_2d(float *data, float *vardat, long dim_1, long dim_2, float dummy, float ddummy,
                  float minclip, int minclipI, float maxclip, int maxclipI);
// Every pixel within the ellipse of half axes sqrt(gnaw_k^2 + 1) (and the box
// of radii gnaw_k) around a dummy becomes a dummy, variance -1; no cascade.
// NotEnoughMemoryAvailable (array unchanged).
void gnaw_data_2d(float *data, float *vardat, long dim_1, long dim_2, float dummy, float ddummy,
                  long gnaw_1, long gnaw_2, int *pstatus);
// Sums (ave: averages) the valid pixels of each bin_1 x bin_2 block, dropping
// incomplete blocks, and updates the dimensions; the variance is the sum
// (ave: divided by the count squared), -1 for a block without valid pixels or
// with a valid pixel without variance, 0 without input variances. In place
// allowed; nothing at all for bins <= 1 in place.
void rebin_data_2d(float *dataIn, float *dataOut, float *vardatIn, float *vardatOut,
                   long *dim_1, long *dim_2, float dummy, float ddummy, long bin_1, long bin_2,
                   long ave);
void rebin_float_2d(float *dataIn, float *dataOut, long *dim_1, long *dim_2, float dummy,
                    float ddummy, long bin_1, long bin_2, long ave);
// Reorders the array by the relative orientation (dataOut a separate array).
// Failed when the reordering fails.
void orientation_float_2d(float *dataIn, float *dataOut, long dim_1, long dim_2,
                          long relative_orientation, int *pstatus);
// Reorders the geometry (dimensions, offsets, centres, bin and pixel sizes,
// orientation) by the relative orientation. The new orientation, 0 on failure.
long orientation_header_2d(ImgHeadBlk *pihb, long relative_orientation);
// Applies the one-variable program to every valid pixel; variances become
// (y(v) - y(v + sqrt(var)))^2 (0 when the program ignores its variable);
// dummies get variance -1. A failed run leaves the pixel. The runs go to
// num_runprog_rows in chunks of pixels; NotEnoughMemoryAvailable, with the
// arrays unchanged, when no memory for a chunk's inputs and results is left.
void prog_data_2d(float *data, float *vardat, long dim_1, long dim_2, float dummy, float ddummy,
                  NumProg *prog, int *pstatus);
// Variance of every valid pixel = program(value, max(variance, 0)); dummies -1.
// A failed run leaves the variance; memory as for prog_data_2d.
void prog_vardat_2d(float *data, float *vardat, long dim_1, long dim_2, float dummy,
                    float ddummy, NumProg *prog, int *pstatus);
// Valid pixels become value*factor + constant (single precision); nothing when
// |factor - 1| <= 1e-9 and |constant| <= 1e-30.
void transform_float_2d(float *data, long dim_1, long dim_2, float dummy, float ddummy,
                        float factor, float constant);

// ---------------------------------------------------------------------------
// Image loop. Block 0 is the output, blocks 1 to ImgBlkLen-1 the inputs;
// progress lines go to standard output ("Reading image: %s, Image : %ld"
// with " done" or " missing", "Writing : %s, Image : %ld" and an empty line).
// ---------------------------------------------------------------------------
// The whole loop: file cycles over the file numbers of the blocks (one input
// file spread over numbered output files, or numbered input files gathered
// into one output file, decided by the "%" patterns of the names), image
// cycles over the image numbers; per cycle the inputs are read, turned to a
// common orientation when asked, the output image is created from the first
// input, Function runs, and the output is written when it is due
// (image_to_write). InitFunction completes a new output header,
// TermFunction runs just before an output image is written; both may be
// null. allneeded 1: a cycle runs Function only when every input image is
// present; 0: when one is. A missing input file or image skips the cycle (no
// error); a missing output file opened "old" ends the loop with FileNotFound
// and the file's name before anything is written. The first error ends the loop with its status after the files of
// all blocks are closed (the data-file library writes what it holds and
// compresses compressed files), the error context staying that of the
// failure. Errors: NotEnoughBlocks (no block), NotEnoughMemoryAvailable and
// those of the routines called.
void ImageLoop(CmdBlk *pcb, ImgBlk *ib, ImageLoopFunction Function,
               ImageLoopFunction InitFunction, ImageLoopFunction TermFunction, int allneeded,
               int *pstatus);
#define IMAGELOOP(PCB, IB, FC, IFC, TFC, A, PST) ImageLoop(PCB, IB, FC, IFC, TFC, A, PST)
// The image cycles of one file cycle (floop of floopmax) for the file
// numbers FNum; returns at the first error (FileNotFound for a missing
// output file opened "old").
void vexa_image_loop(CmdBlk *pcb, ImgBlk *ib, long *FNum, ImageLoopFunction Function,
                     ImageLoopFunction InitFunction, ImageLoopFunction TermFunction,
                     int allneeded, ImgHeadBlk *ihb, long floop, long floopmax, int *pstatus);
// Opens (or keeps) the files of the inputs, then of the output, for the file
// numbers FNum under their key-replaced names; an output image still being
// gathered keeps its file. 1, or 0 when it stopped: an error status (also
// FileNotFound for a missing output file opened "old"), or a missing needed
// input file (status Success). A name whose key replacement fails
// prints "ERROR (ImgBlk[% d]): key replacement failed in >>%s<<." and gives
// its status.
int vexa_open_all_images(CmdBlk *pcb, ImgBlk *ib, long *FNum, ImgHeadBlk *ihb, int allneeded,
                         int *pstatus);
// Reads image Num[b] of every input b (kept when already held), reopening a
// file whose key-replaced name changed, with the progress lines. 1, or 0
// when it stopped: an error status, or a missing needed input (Success).
int vexa_read_all_images(CmdBlk *pcb, ImgBlk *ib, long *FNum, long *Num, ImgHeadBlk *ihb,
                         int allneeded, int *pstatus);
// CloseImageFile for blocks 0 to ImgBlkLen-1 in this order; the first error
// returns.
void vexa_close_all_images(CmdBlk *pcb, ImgBlk *ib, int *pstatus);
// 1 when block blkno has a stream whose file is the one fname names for
// FileNumber (part 0, "%" pattern filled, compared as absolute names), else
// 0; status Success.
int AlreadyOpened(CmdBlk *pcb, ImgBlk *ib, int blkno, const char *fname, long FileNumber,
                  int *pstatus);
// With two blocks or more: 1 when the output's name has a "%" pattern and no
// input's has (one to many), resp. when the output's has none and an
// input's has (many to one); else 0.
int single2multi(CmdBlk *pcb, ImgBlk *ib);
int multi2single(CmdBlk *pcb, ImgBlk *ib);
// The loop modes of the running (or last) loop.
int Single2Multi(void);
int Multi2Single(void);
// 1 when the image of block blkno has not yet been handed to the per-image
// routine.
int ImageIsNew(int blkno, ImgHeadBlk *ihb);
// 1 when the image number of block blkno is its first (last) image number,
// or for the last also when its increment is 0; in a many-to-one loop the
// output's file number must also be its first (last) file number, or its
// file increment 0.
int ImageIsFirst(CmdBlk *pcb, int blkno, ImgHeadBlk *ihb);
int ImageIsLast(CmdBlk *pcb, int blkno, ImgHeadBlk *ihb);
// 1 while the per-image routine runs in the image cycle after which the
// output image (blkno 0) is written: the image is then complete. 0 while
// later cycles add to it, outside the routine, and for other blocks. (An
// image may also be completed by a cycle whose inputs are missing, in which
// the routine does not run: the loop's TermFunction runs for every image.)
int ImageIsComplete(int blkno);
// 1 when the output image (blkno 0) is due in image cycle loop of loopmax of
// file cycle floop of floopmax: with the option "add" after Add.V counted
// cycles and at the very end; otherwise every cycle when the output
// increments its image number, else at the last image cycle of each file
// (file increment not 0) or of the run. 0 for other blocks.
int image_to_write(CmdBlk *pcb, ImgBlk *ib, int blkno, ImgHeadBlk *ihb, long floop,
                   long floopmax, long loop, long loopmax);
// Turns every header block that holds an image, with its data and variance,
// to orientation ori (0: its own). A geometry error gives Failed with the
// geometry module's text as message.
void vexa_tf_all_images(CmdBlk *pcb, ImgBlk *ib, ImgHeadBlk *ihb, long ori, int *pstatus);
// Copies the geometry of a header block into a reset record and back
// (dimensions back only when set in the record); Failed for null arguments.
void vexa_header2params(const ImgHeadBlk *pihb, VXParams *params, int *pstatus);
void vexa_params2header(ImgHeadBlk *pihb, const VXParams *params, int *pstatus);
