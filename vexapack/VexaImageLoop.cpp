// The image loop: file cycles over the file numbers of the blocks, image
// cycles over their image numbers, opening and reading of the inputs, the
// common orientation, creation of the output image from the first input, the
// per-image routine and the writing of the output image when it is complete.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "VexaError_internal.h"
#include "VexaImage.h"
#include "VexaImageLoop_internal.h"
#include "VexaImage_internal.h"
#include "VexaReplacekey.h"
#include "omxpack/omxio/filename.h"
#include "omxpack/omxio/omxio_ops.h"
#include "omxpack/omxio/omxio_types.h"
#include "omxpack/num/vx.h"

namespace {

// Messages and progress lines of the loop (standard output).
constexpr char kModeMissing[] = "WARNING (ImgBlk[% d]) : opening mode missing\n";
constexpr char kDefaultName[] = "INFO (ImgBlk[% d]) : using default file name >>%s<<\n";
constexpr char kKeyFailed[] = "ERROR (ImgBlk[% d]): key replacement failed in >>%s<<.\n";
constexpr char kOpened[] = "ib[%d].FileName = %s (stream = %d) opened\n";
constexpr char kReopened[] = "Output file (%s, stream = %d) will be reopened\n";
constexpr char kUnsavedLost[] = "All unsaved data will be lost.";
constexpr char kReadingHeader[] = "Reading header: %s, Image : %ld";
constexpr char kReadingImage[] = "Reading image: %s, Image : %ld";
constexpr char kReadingHeaderMemory[] = "Reading header: %s, Image : %ld, Memory : %ld";
constexpr char kReadingImageMemory[] = "Reading image: %s, Image : %ld, Memory : %ld";
constexpr char kDone[] = " done\n";
constexpr char kMissing[] = " missing\n";
constexpr char kWriting[] = "Writing : %s, Image : %ld\n";
constexpr char kCommonOrientation[] = "Common orientation is %ld\n";

// Loop modes of the running (or last) loop.
int g_single2multi = 0;  // one input file spread over numbered output files
// The output image is written after the image cycle whose per-image routine
// runs (ImageIsComplete).
int g_output_complete = 0;
int g_multi2single = 0;  // numbered input files gathered into one output file

// Working arrays of ImgBlkLen longs, allocated without exceptions.
bool new_longs(std::vector<long> *v, int n) {
  try {
    v->assign(static_cast<size_t>(std::max(n, 0)), 0L);
  } catch (const std::bad_alloc &) {
    return false;
  }
  return true;
}

// Number of cycles of a range: max(1, (last - first) / inc + 1) with the
// quotient truncated toward zero, -1 for the increment 0 (a fixed number).
// Computed in 128 bits so that no range of longs overflows.
long cycle_count(long first, long last, long inc) {
  if (inc == 0) return -1;
  __int128 n = (static_cast<__int128>(last) - first) / inc + 1;
  if (n > LONG_MAX) return LONG_MAX;
  return n < 1 ? 1 : static_cast<long>(n);
}

// The smallest positive count, 1 when there is none.
long smallest_positive(const std::vector<long> &counts) {
  long m = 0;
  for (long c : counts)
    if (c > 0 && (m == 0 || c < m)) m = c;
  return m > 0 ? m : 1;
}

// Adds an increment without signed overflow (the numbers are not used after
// the last cycle).
long advance(long number, long inc) {
  return static_cast<long>(static_cast<unsigned long>(number) + static_cast<unsigned long>(inc));
}

bool has_access(long mode) { return (mode & IO_NoAccess) == 0; }

// The value of an option record when it is set, else the default.
long given_or(const IO_long &option, long fallback) { return option.I ? option.V : fallback; }

// Number ranges of the blocks (image numbers or file numbers), element b
// for block b.
struct Ranges {
  std::vector<long> first, last, inc;
};

// The option records of one kind of range in an image block.
struct RangeOptions {
  IO_long ImgBlk::*first;
  IO_long ImgBlk::*last;
  IO_long ImgBlk::*inc;
};
constexpr RangeOptions kImageRange = {&ImgBlk::First, &ImgBlk::Last, &ImgBlk::Inc};
constexpr RangeOptions kFileRange = {&ImgBlk::FFirst, &ImgBlk::FLast, &ImgBlk::FInc};

// The ranges of the output and of inputs 2 on, once input 1's range is in
// r: the output takes its options, else input 1's range (written back into
// its option values); a further input its options, else input 1's first and
// last number and, when its last number is given, input 1's increment, else
// 0 (a fixed number). Without an input the output's options, else 1
// (written back).
void derive_ranges(ImgBlk *ib, int len, const RangeOptions &o, Ranges *r) {
  ImgBlk &out = ib[0];
  const bool input = len > 1;
  r->first[0] = (out.*o.first).V = given_or(out.*o.first, input ? r->first[1] : 1);
  r->last[0] = (out.*o.last).V = given_or(out.*o.last, input ? r->last[1] : 1);
  r->inc[0] = (out.*o.inc).V = given_or(out.*o.inc, input ? r->inc[1] : 1);
  for (int b = 2; b < len; ++b) {
    r->first[b] = given_or(ib[b].*o.first, r->first[1]);
    r->last[b] = given_or(ib[b].*o.last, r->last[1]);
    r->inc[b] = given_or(ib[b].*o.inc, (ib[b].*o.last).I ? r->inc[1] : 0);
  }
}

// Cycle counts of the ranges and the number of cycles of the loop (the
// smallest positive count); the current numbers start at the first ones.
long start_cycles(const Ranges &r, std::vector<long> *counts, std::vector<long> *current) {
  for (size_t b = 0; b < counts->size(); ++b) {
    (*counts)[b] = cycle_count(r.first[b], r.last[b], r.inc[b]);
    (*current)[b] = r.first[b];
  }
  return smallest_positive(*counts);
}

struct FreeDeleter {
  void operator()(ImgHeadBlk *p) const { std::free(p); }
};
using HeaderBlocks = std::unique_ptr<ImgHeadBlk, FreeDeleter>;

// A copy of the recorded error context, put back by restore.
class SavedErrorContext {
 public:
  SavedErrorContext() {
    const VexaErrBlk *e = GetVexaErrorBlock();
    module_ = VexaError_newstr(e->ModuleName);
    routine_ = VexaError_newstr(e->RoutineName);
    message_ = VexaError_newstr(e->Message);
    external_ = e->ExternalError;
    report_ = e->ReportError;
  }
  ~SavedErrorContext() {
    std::free(module_);
    std::free(routine_);
    std::free(message_);
  }
  SavedErrorContext(const SavedErrorContext &) = delete;
  SavedErrorContext &operator=(const SavedErrorContext &) = delete;
  void restore() const {
    SetVexaError(module_, routine_, message_);
    if (external_) SetVexaErrorExternal(external_, report_);
  }

 private:
  char *module_ = nullptr;
  char *routine_ = nullptr;
  char *message_ = nullptr;
  int external_ = 0;
  ReportErrorFunction report_ = nullptr;
};

// The error path of ImageLoop: files closed (keeping the error), images
// released.
void end_after_error(CmdBlk *pcb, ImgBlk *ib, ImgHeadBlk *ihb) {
  close_all_after_error(pcb, ib);
  if (ihb) vexa_free_all_images(pcb, ihb);
}

// Opens the file of block b for file number fnum under the key-replaced name
// unless it is open already: the block's file is closed and its image
// released first. A missing input file clears the status and gives false
// with `missing` set; other failures give false with their status, so that a
// missing output file opened "old" (nothing to write into) ends the run with
// FileNotFound and the file's name.
bool reopen_block(CmdBlk *pcb, ImgBlk *ib, int b, const char *name, long fnum, ImgHeadBlk *ihb,
                  bool *missing, int *pstatus) {
  *missing = false;
  CloseImageFile(pcb, ib, b, pstatus);
  if (*pstatus != Success) return false;
  FreeImage(pcb, b, ihb);
  OpenImageFile(pcb, ib, b, name, fnum, ib[b].OpenMode.V, pstatus);
  if (*pstatus == FileNotFound && b != 0) {
    *pstatus = Success;
    *missing = true;
    return false;
  }
  if (*pstatus != Success) return false;
  if (pcb->TestBit) std::printf(kOpened, b, ib[b].FileName, ib[b].Stream);
  return true;
}

// The files of the whole file-number range, before anything is opened for
// writing: every input file that exists now is recorded, and an output file
// of the range that is one of them, or a standard stream, is refused with
// FileNameError. Names with bracket keys are left to the checks of their
// openings (their values come with the images); a name that cannot be made
// is reported when its cycle opens it. False with the status on a refusal
// or failure.
bool check_run_files(CmdBlk *pcb, ImgBlk *ib, const Ranges &files, long cycles, int *pstatus) {
  SetVexaError(ModuleName, "ImageLoop", nullptr);
  const int len = pcb->ImgBlkLen;
  for (int i = 1; i <= len; ++i) {
    const int b = i % len;
    const ImgBlk &block = ib[b];
    const long mode = block.OpenMode.V;
    if ((mode & IO_NoStream) || (b == 0 && !open_mode_writes(mode))) continue;
    if (std::strchr(block.Name.V, VEXARPK_START)) continue;
    // A name without a pattern names one file for all cycles.
    const long count = filename_has_pattern(block.Name.V) ? cycles : 1;
    long fnum = files.first[b];
    for (long k = 0; k < count; ++k, fnum = advance(fnum, files.inc[b])) {
      char name[IO_len], full[IO_len];
      int status = Success;
      if (!image_file_names(block.Name.V, fnum, name, full, &status)) {
        // A name the system could not resolve ends the run now.
        if (status == FileOpeningError) {
          *pstatus = status;
          return false;
        }
        continue;
      }
      if (!(b == 0 ? OutputFileIsFree(kOutputKind, kInputKind, name, full, pstatus)
                   : run_input_record(name, full, pstatus)))
        return false;
    }
  }
  return true;
}

// Whether the output image is due once the output has counted count image
// cycles, in image cycle loop of loopmax of file cycle floop of floopmax
// (image_to_write).
int output_due(const CmdBlk *pcb, const ImgBlk *ib, long count, long floop, long floopmax,
               long loop, long loopmax) {
  const bool last_cycle = loop == loopmax;
  if (pcb->Add.I) {
    if (pcb->Add.V != 0 && pcb->Add.V <= count) return 1;
    return last_cycle && floop == floopmax;
  }
  if (ib[0].Inc.V != 0) return 1;
  return last_cycle && (ib[0].FInc.V != 0 || floop == floopmax);
}

}  // namespace

// ---------------------------------------------------------------------------
// Helpers shared with the block-argument dialogue
// ---------------------------------------------------------------------------

void default_image_range(const ImgBlk &block, long min_image, long max_image, long *first,
                         long *last) {
  *first = min_image;
  *last = max_image;
  if (block.Inc.I && block.Inc.V < 0) std::swap(*first, *last);
}

bool loop_file_name(CmdBlk *pcb, ImgBlk *ib, int blkno, long *num, char *name, size_t len,
                    int *pstatus) {
  filenamekeyvalue(name, len, ib[blkno].Name.V, 1, pcb, ib, num, 1, pstatus);
  if (*pstatus == Success) return true;
  std::printf(kKeyFailed, blkno, ib[blkno].Name.V);
  return false;
}

void close_all_after_error(CmdBlk *pcb, ImgBlk *ib) {
  SavedErrorContext saved;
  for (int b = 0; b < pcb->ImgBlkLen; ++b) close_image_file_after_error(pcb, ib, b);
  saved.restore();
}

// ---------------------------------------------------------------------------
// Modes and image states
// ---------------------------------------------------------------------------

int single2multi(CmdBlk *pcb, ImgBlk *ib) {
  if (pcb->ImgBlkLen < 2) return 0;
  if (!filename_has_pattern(ib[0].Name.V)) return 0;
  for (int b = 1; b < pcb->ImgBlkLen; ++b)
    if (filename_has_pattern(ib[b].Name.V)) return 0;
  return 1;
}

int multi2single(CmdBlk *pcb, ImgBlk *ib) {
  if (pcb->ImgBlkLen < 2) return 0;
  if (filename_has_pattern(ib[0].Name.V)) return 0;
  for (int b = 1; b < pcb->ImgBlkLen; ++b)
    if (filename_has_pattern(ib[b].Name.V)) return 1;
  return 0;
}

int Single2Multi(void) { return g_single2multi; }
int Multi2Single(void) { return g_multi2single; }

int ImageIsNew(int blkno, ImgHeadBlk *ihb) { return ihb[blkno].ActualLoopCount < 1; }

int ImageIsFirst(CmdBlk *pcb, int blkno, ImgHeadBlk *ihb) {
  const ImgBlk &block = pcb->ib[blkno];
  if (ihb[blkno].ImNum != block.First.V) return 0;
  if (blkno == 0 && Multi2Single()) return block.FileNumber == block.FFirst.V;
  return 1;
}

int ImageIsLast(CmdBlk *pcb, int blkno, ImgHeadBlk *ihb) {
  const ImgBlk &block = pcb->ib[blkno];
  if (ihb[blkno].ImNum != block.Last.V && block.Inc.V != 0) return 0;
  if (blkno == 0 && Multi2Single()) return block.FileNumber == block.FLast.V || block.FInc.V == 0;
  return 1;
}

int image_to_write(CmdBlk *pcb, ImgBlk *ib, int blkno, ImgHeadBlk *ihb, long floop,
                   long floopmax, long loop, long loopmax) {
  if (blkno != 0) return 0;
  return output_due(pcb, ib, ihb[0].LoopCount, floop, floopmax, loop, loopmax);
}

int ImageIsComplete(int blkno) { return blkno == 0 ? g_output_complete : 0; }

int AlreadyOpened(CmdBlk *pcb, ImgBlk *ib, int blkno, const char *fname, long FileNumber,
                  int *pstatus) {
  (void)pcb;
  *pstatus = Success;
  if (ib[blkno].Stream < 0) return 0;
  char part[FILENAME_MAXLEN];
  char name[FILENAME_MAXLEN];
  if (!filename_parameter(part, sizeof part, fname, 0)) return 0;
  if (!filename_pattern(name, sizeof name, part, FileNumber)) return 0;
  // The same text names the same file: nothing to resolve.
  if (std::strcmp(name, ib[blkno].FileName) == 0) return 1;
  // Otherwise both absolute names; one the system could not resolve is an
  // error, never taken for another file (which would reopen the output).
  char full[IO_len], open_full[IO_len];
  if (!resolve_file_name(name, full, pstatus) ||
      !resolve_file_name(ib[blkno].FileName, open_full, pstatus))
    return 0;
  return std::strcmp(full, open_full) == 0;
}

// ---------------------------------------------------------------------------
// Common orientation
// ---------------------------------------------------------------------------

void vexa_header2params(const ImgHeadBlk *pihb, VXParams *params, int *pstatus) {
  *pstatus = Failed;
  if (!pihb || !params) return;
  vx_new(params);
  params->pro = {static_cast<int>(pihb->Projection.V), pihb->Projection.I};
  params->ori = {pihb->Orientation.V, pihb->Orientation.I};
  params->axis1 = {static_cast<int>(pihb->AxisType[1].V), pihb->AxisType[1].I};
  params->axis2 = {static_cast<int>(pihb->AxisType[2].V), pihb->AxisType[2].I};
  params->dim1 = {pihb->Dim[1], 1};
  params->dim2 = {pihb->Dim[2], 1};
  auto widen = [](const IO_float &f) { return VXD{static_cast<double>(f.V), f.I}; };
  params->off1 = widen(pihb->Offset[1]);
  params->off2 = widen(pihb->Offset[2]);
  params->bis1 = widen(pihb->BinSiz[1]);
  params->bis2 = widen(pihb->BinSiz[2]);
  params->pix1 = widen(pihb->PixSiz[1]);
  params->pix2 = widen(pihb->PixSiz[2]);
  params->cen1 = widen(pihb->Center[1]);
  params->cen2 = widen(pihb->Center[2]);
  params->dis = widen(pihb->SampleDistance);
  params->rot1 = widen(pihb->DetRot[1]);
  params->rot2 = widen(pihb->DetRot[2]);
  params->rot3 = widen(pihb->DetRot[3]);
  params->wvl = widen(pihb->WaveLength);
  *pstatus = Success;
}

void vexa_params2header(ImgHeadBlk *pihb, const VXParams *params, int *pstatus) {
  *pstatus = Failed;
  if (!pihb || !params) return;
  pihb->Projection = {params->pro.V, params->pro.I};
  pihb->Orientation = {params->ori.V, params->ori.I};
  pihb->AxisType[1] = {params->axis1.V, params->axis1.I};
  pihb->AxisType[2] = {params->axis2.V, params->axis2.I};
  if (params->dim1.I) pihb->Dim[1] = params->dim1.V;
  if (params->dim2.I) pihb->Dim[2] = params->dim2.V;
  auto narrow = [](const VXD &d) { return IO_float{static_cast<float>(d.V), d.I}; };
  pihb->Offset[1] = narrow(params->off1);
  pihb->Offset[2] = narrow(params->off2);
  pihb->BinSiz[1] = narrow(params->bis1);
  pihb->BinSiz[2] = narrow(params->bis2);
  pihb->PixSiz[1] = narrow(params->pix1);
  pihb->PixSiz[2] = narrow(params->pix2);
  pihb->Center[1] = narrow(params->cen1);
  pihb->Center[2] = narrow(params->cen2);
  pihb->SampleDistance = narrow(params->dis);
  pihb->DetRot[1] = narrow(params->rot1);
  pihb->DetRot[2] = narrow(params->rot2);
  pihb->DetRot[3] = narrow(params->rot3);
  pihb->WaveLength = narrow(params->wvl);
  *pstatus = Success;
}

void vexa_tf_all_images(CmdBlk *pcb, ImgBlk *ib, ImgHeadBlk *ihb, long ori, int *pstatus) {
  (void)ib;
  vexa_enter(pstatus, ModuleName, "vexa_tf_all_images", nullptr);
  const bool trace = pcb->TestBit != 0;
  if (trace) std::printf("vexa_tf_all_images BEGIN\n");
  for (int b = 0; b < pcb->ImgBlkLen; ++b) {
    ImgHeadBlk &h = ihb[b];
    if (!h.I) continue;
    VXParams params;
    if (trace) std::printf("  vexa_header2params\n");
    vexa_header2params(&h, &params, pstatus);
    if (*pstatus != Success) break;
    if (trace) std::printf("  vx_tf_img\n");
    int errval = VX_SUCCESS;
    if (vx_tf_img(&params, h.Data, h.VarDat, omx_dim_product(h.Dim), &params, h.Data, h.VarDat,
                  sizeof(float), ori, 1, &errval) != 0) {
      char text[VXBUFLEN];
      SetVexaErrorMessage(vx_errval2str(text, sizeof text, errval));
      *pstatus = Failed;
      break;
    }
    if (trace) std::printf("  vexa_params2header\n");
    vexa_params2header(&h, &params, pstatus);
    if (*pstatus != Success) break;
  }
  if (!trace) return;
  if (*pstatus != Success)
    std::printf("vexa_tf_all_images END (status=%d)\n", *pstatus);
  else
    std::printf("vexa_tf_all_images END\n");
}

// ---------------------------------------------------------------------------
// Opening, reading and closing the files of all blocks
// ---------------------------------------------------------------------------

void vexa_close_all_images(CmdBlk *pcb, ImgBlk *ib, int *pstatus) {
  *pstatus = Success;
  for (int b = 0; b < pcb->ImgBlkLen; ++b) {
    CloseImageFile(pcb, ib, b, pstatus);
    if (*pstatus != Success) return;
  }
}

int vexa_open_all_images(CmdBlk *pcb, ImgBlk *ib, long *FNum, ImgHeadBlk *ihb, int allneeded,
                         int *pstatus) {
  *pstatus = Success;
  const int len = pcb->ImgBlkLen;
  // The inputs first, then the output.
  for (int i = 1; i <= len; ++i) {
    const int b = i % len;
    ImgBlk &block = ib[b];
    bool announce = true;
    if (!block.OpenMode.I)
      std::printf(kModeMissing, b);
    else
      announce = (block.OpenMode.V & IO_DontOpen) == 0;
    if (announce && pcb->TestBit && !block.Name.I) std::printf(kDefaultName, b, block.Name.V);

    char name[IO_len];
    SetVexaError(ModuleName, "vexa_open_all_images", nullptr);
    if (!loop_file_name(pcb, ib, b, nullptr, name, sizeof name, pstatus)) return 0;
    // An output image still being gathered keeps its file.
    if (b == 0 && ihb[0].I) continue;
    if (AlreadyOpened(pcb, ib, b, name, FNum[b], pstatus)) {
      // The open output file is the file of this number too (a name without
      // pattern): its number follows the file cycle, so that ImageIsFirst
      // and ImageIsLast recognise the first and last file of a many-to-one
      // run.
      if (b == 0) block.FileNumber = FNum[0];
      continue;
    }
    if (*pstatus != Success) return 0;
    bool missing = false;
    if (!reopen_block(pcb, ib, b, name, FNum[b], ihb, &missing, pstatus)) {
      if (!missing) return 0;
      if (allneeded) return 0;
    }
  }
  *pstatus = Success;
  return 1;
}

int vexa_read_all_images(CmdBlk *pcb, ImgBlk *ib, long *FNum, long *Num, ImgHeadBlk *ihb,
                         int allneeded, int *pstatus) {
  *pstatus = Success;
  for (int b = 1; b < pcb->ImgBlkLen; ++b) {
    ImgBlk &block = ib[b];
    char name[IO_len];
    SetVexaError(ModuleName, "vexa_read_all_images", nullptr);
    if (!loop_file_name(pcb, ib, b, Num, name, sizeof name, pstatus)) return 0;
    // The file can change from one image to the next when the name holds
    // keys of the image numbers.
    if (!AlreadyOpened(pcb, ib, b, name, FNum[b], pstatus)) {
      if (*pstatus != Success) return 0;
      bool missing = false;
      if (!reopen_block(pcb, ib, b, name, FNum[b], ihb, &missing, pstatus)) {
        if (!missing) return 0;
        if (allneeded) return 0;
      }
    }
    // An image of the same number is kept, another one released.
    if (ihb[b].I && ihb[b].ImNum != Num[b]) FreeImage(pcb, b, ihb);
    if (ihb[b].I) continue;

    const bool access = has_access(block.StreamOpenMode);
    if (access) {
      const bool header_only = (block.StreamOpenMode & IO_DontReadData) != 0;
      if (block.Memory.V != 1)
        std::printf(header_only ? kReadingHeaderMemory : kReadingImageMemory, block.FileName,
                    Num[b], block.Memory.V);
      else
        std::printf(header_only ? kReadingHeader : kReadingImage, block.FileName, Num[b]);
    }
    if (ReadImage(pcb, ib, b, Num, ihb, pstatus)) {
      if (*pstatus != Success) {
        std::printf("\n");
        return 1;
      }
      if (access) std::printf(kDone);
    } else {
      std::printf(kMissing);
      *pstatus = Success;
      if (allneeded) return 0;
    }
  }
  *pstatus = Success;
  return 1;
}

// ---------------------------------------------------------------------------
// The loops
// ---------------------------------------------------------------------------

void vexa_image_loop(CmdBlk *pcb, ImgBlk *ib, long *FNum, ImageLoopFunction Function,
                     ImageLoopFunction InitFunction, ImageLoopFunction TermFunction,
                     int allneeded, ImgHeadBlk *ihb, long floop, long floopmax, int *pstatus) {
  const int len = pcb->ImgBlkLen;
  std::vector<long> maxloop, Num;
  Ranges r;
  if (!new_longs(&maxloop, len) || !new_longs(&Num, len) || !new_longs(&r.first, len) ||
      !new_longs(&r.last, len) || !new_longs(&r.inc, len)) {
    *pstatus = NotEnoughMemoryAvailable;
    return;
  }
  vexa_enter(pstatus, ModuleName, "vexa_image_loop", nullptr);

  const int debug = pcb->TestBit;
  vx_debug_set(debug > 3 ? 0x68 : debug > 2 ? 0x48 : debug > 1 ? 0x8 : 0);

  bool errval_is_set = false;
  for (int b = 0; b < len; ++b)
    if (ib[b].ErrVal.I) errval_is_set = true;

  // Image-number ranges: input 1 from its file, the others from input 1.
  if (len > 1) {
    long MinImage = 1, MaxImage = 0;
    if (ib[1].Stream >= 0) {
      SearchMinMaxImage(pcb, ib, 1, &MinImage, &MaxImage, pstatus);
      if (*pstatus != Success) return;
    }
    const long inc = r.inc[1] = given_or(ib[1].Inc, 1);
    long first_default = MinImage, last_default = MaxImage;
    default_image_range(ib[1], MinImage, MaxImage, &first_default, &last_default);
    r.first[1] = ib[1].First.V = given_or(ib[1].First, first_default);
    r.last[1] = ib[1].Last.V = given_or(ib[1].Last, last_default);
    if (allneeded) {
      // The last image is clipped to what the file holds.
      r.last[1] = inc > 0 ? std::min(r.last[1], last_default) : std::max(r.last[1], last_default);
      if (!ib[1].Last.I) ib[1].Last.V = r.last[1];
    }
    if (!ib[0].Memory.I) ib[0].Memory.V = ib[1].Memory.V;
  }
  derive_ranges(ib, len, kImageRange, &r);
  const std::vector<long> &Inc = r.inc;
  const long loopmax = start_cycles(r, &maxloop, &Num);

  for (long loop = 1; loop <= loopmax; ++loop) {
    // Variances are carried when asked for, when an error program is given,
    // or when input 1 holds a variance of the current image.
    if (!pcb->CreateVariance.I) {
      if (errval_is_set) {
        pcb->CreateVariance.V = 1;
      } else if (len > 1 && ib[1].Memory.V > 0) {
        int errval = 0, status = 0;
        pcb->CreateVariance.V =
            ib[1].Stream >= 0 &&
            omx_test_header(ib[1].Stream, Num[1], static_cast<int>(-ib[1].Memory.V), &errval,
                            &status) == 1 &&
            status == 0;
      }
    }

    vexa_read_all_images(pcb, ib, FNum, Num.data(), ihb, allneeded, pstatus);
    if (*pstatus != Success) return;

    bool allfound = true;
    int firstblock = 0;
    for (int b = 1; b < len; ++b) {
      if (!ihb[b].I)
        allfound = false;
      else if (!firstblock)
        firstblock = b;
    }

    if (pcb->CommonOrientation.I > 0) {
      if (pcb->CommonOrientation.V == 0) {
        long ori = 0;
        if (ib[0].Orientation.I) {
          SetVexaError(ModuleName, "vexa_image_loop", nullptr);
          ori = longkeyvalue(ib[0].Orientation.V, pcb, ib, Num.data(), 0, pstatus);
          if (*pstatus != Success) return;
        }
        if (ori == 0) ori = firstblock ? ihb[firstblock].Orientation.V : 1;
        pcb->CommonOrientation.V = ori;
      }
    } else {
      pcb->CommonOrientation.V = 0;
    }
    if (pcb->TestBit) std::printf(kCommonOrientation, pcb->CommonOrientation.V);
    vexa_tf_all_images(pcb, ib, ihb, pcb->CommonOrientation.V, pstatus);
    if (*pstatus != Success) return;

    if (g_single2multi) {
      for (int b = 1; b < len; ++b) ib[b].LoopNumber = Num[b];
    } else if (g_multi2single) {
      ib[0].LoopNumber = Num[0];
    } else {
      for (int b = 0; b < len; ++b) ib[b].LoopNumber = Num[b];
    }

    if (pcb->TestBit)
      for (int b = 1; b < len; ++b) PrintImageHeaderBlock(&ihb[b]);

    if (allfound || (!allneeded && firstblock)) {
      if (!ihb[0].I && !ihb[0].Data) {
        char name[IO_len];
        SetVexaError(ModuleName, "vexa_image_loop", nullptr);
        if (!loop_file_name(pcb, ib, 0, Num.data(), name, sizeof name, pstatus)) return;
        if (!AlreadyOpened(pcb, ib, 0, name, FNum[0], pstatus)) {
          if (*pstatus != Success) return;
          if (pcb->TestBit) {
            std::printf(kReopened, ib[0].FileName, ib[0].Stream);
            std::printf("%s\n", kUnsavedLost);
          }
          bool missing = false;
          if (!reopen_block(pcb, ib, 0, name, FNum[0], ihb, &missing, pstatus)) return;
        }
        pcb->Cycles = ib[0].Inc.V != 0 ? 1 : loopmax;
        NewImage(pcb, ib, 0, Num.data(), ihb, &ihb[firstblock], InitFunction, pstatus);
        if (*pstatus != Success) return;
      }

      // Counted at the end of this cycle, the output image may be due.
      g_output_complete =
          output_due(pcb, ib, ihb[0].LoopCount + 1, floop, floopmax, loop, loopmax);
      SetVexaError(pcb->MainName, "Function", nullptr);
      if (pcb->TestBit) PrintImageHeaderBlock(&ihb[0]);
      Function(pcb, Num.data(), ihb, pstatus);
      g_output_complete = 0;
      if (*pstatus != Success) return;
      if (pcb->TestBit) PrintImageHeaderBlock(&ihb[0]);
      for (int b = 0; b < len; ++b) ++ihb[b].ActualLoopCount;
    }
    for (int b = 0; b < len; ++b) ++ihb[b].LoopCount;

    if (!ImageIsNew(0, ihb) && image_to_write(pcb, ib, 0, ihb, floop, floopmax, loop, loopmax)) {
      if (TermFunction) {
        TermFunction(pcb, Num.data(), ihb, pstatus);
        if (*pstatus != Success) return;
      }
      if (has_access(ib[0].StreamOpenMode)) std::printf(kWriting, ib[0].FileName, ihb[0].ImNum);
      WriteImage(pcb, ib, 0, ihb, pstatus);
      if (*pstatus != Success) return;
      std::printf("\n");
      // The orientation is chosen again for the next output image.
      pcb->CommonOrientation.V = 0;
      FreeImage(pcb, 0, ihb);
      pcb->Cycles = 0;
    }
    for (int b = 0; b < len; ++b) Num[b] = advance(Num[b], Inc[b]);
  }
  *pstatus = Success;
}

void ImageLoop(CmdBlk *pcb, ImgBlk *ib, ImageLoopFunction Function,
               ImageLoopFunction InitFunction, ImageLoopFunction TermFunction, int allneeded,
               int *pstatus) {
  vexa_enter(pstatus, ModuleName, "ImageLoop", nullptr, pcb->TestBit != 0, " %s\n");
  const int len = pcb->ImgBlkLen;
  if (len < 1) {
    // Without an output block there is nothing to loop over.
    *pstatus = NotEnoughBlocks;
    return;
  }

  *pstatus = NotEnoughMemoryAvailable;
  std::vector<long> fmaxloop, FNum;
  Ranges files;
  if (!new_longs(&fmaxloop, len) || !new_longs(&FNum, len) || !new_longs(&files.first, len) ||
      !new_longs(&files.last, len) || !new_longs(&files.inc, len))
    return;
  HeaderBlocks blocks(vexa_new_all_images(len));
  if (!blocks) return;
  ImgHeadBlk *ihb = blocks.get();
  *pstatus = Success;
  const RunFilesScope run_files;

  g_single2multi = single2multi(pcb, ib);
  g_multi2single = multi2single(pcb, ib);

  if (g_single2multi) {
    // The image numbers of the input become its file numbers: one image per
    // file cycle. Missing first and last numbers come from input 1's file.
    if (!(ib[1].First.I && ib[1].Last.I)) {
      char name[IO_len];
      if (!loop_file_name(pcb, ib, 1, nullptr, name, sizeof name, pstatus)) {
        end_after_error(pcb, ib, ihb);
        return;
      }
      OpenImageFile(pcb, ib, 1, name, ib[1].FFirst.V, ib[1].OpenMode.V | IO_Old | IO_FileProtect,
                    pstatus);
      long MinImage = 1, MaxImage = 0;
      if (*pstatus == Success && ib[1].Stream >= 0)
        SearchMinMaxImage(pcb, ib, 1, &MinImage, &MaxImage, pstatus);
      if (*pstatus == Success) {
        long first_default = MinImage, last_default = MaxImage;
        default_image_range(ib[1], MinImage, MaxImage, &first_default, &last_default);
        if (!ib[1].First.I) ib[1].First = {first_default, 1};
        if (!ib[1].Last.I) ib[1].Last = {last_default, 1};
        CloseImageFile(pcb, ib, 1, pstatus);
      }
      if (*pstatus != Success) {
        end_after_error(pcb, ib, ihb);
        return;
      }
    }
    for (int b = 1; b < len; ++b) {
      ImgBlk &block = ib[b];
      if (block.FFirst.I) block.First = block.FFirst;
      if (block.FLast.I) block.Last = block.FLast;
      if (block.FInc.I) block.Inc = block.FInc;
      block.FFirst = block.First;
      block.FLast = block.Last;
      block.FInc = block.Inc;
    }
    if (!ib[0].First.I) ib[0].First = {1, 1};
  }

  // File-number ranges: input 1 from its name's parameters, the others from
  // input 1.
  if (len > 1) {
    files.first[1] = given_or(ib[1].FFirst, 1);
    files.last[1] = given_or(ib[1].FLast, files.first[1]);
    files.inc[1] = given_or(ib[1].FInc, 1);
  }
  derive_ranges(ib, len, kFileRange, &files);
  const std::vector<long> &FInc = files.inc;
  const long floopmax = start_cycles(files, &fmaxloop, &FNum);
  if (!check_run_files(pcb, ib, files, floopmax, pstatus)) {
    end_after_error(pcb, ib, ihb);
    return;
  }

  // Common orientation: "cori" given decides, else an output orientation
  // option asks for it. The value is chosen per output image.
  if (!pcb->CommonOrientation.I) pcb->CommonOrientation.I = ib[0].Orientation.I ? 1 : 0;
  pcb->CommonOrientation.V = 0;

  for (long floop = 1; floop <= floopmax; ++floop) {
    for (int b = 0; b < len; ++b) ib[b].LoopNumber = FNum[b];
    if (g_multi2single) {
      ib[0].First = {FNum[0], 1};
      ib[0].Last = {FNum[0], 1};
    }
    if (g_single2multi) {
      for (int b = 1; b < len; ++b) {
        ib[b].First = {FNum[b], 1};
        ib[b].Inc = {0, 1};
      }
    }
    // A missing needed file is found missing again by the image cycles.
    vexa_open_all_images(pcb, ib, FNum.data(), ihb, allneeded, pstatus);
    if (*pstatus == Success)
      vexa_image_loop(pcb, ib, FNum.data(), Function, InitFunction, TermFunction, allneeded, ihb,
                      floop, floopmax, pstatus);
    if (*pstatus != Success) {
      end_after_error(pcb, ib, ihb);
      return;
    }
    for (int b = 0; b < len; ++b) FNum[b] = advance(FNum[b], FInc[b]);
  }

  vexa_close_all_images(pcb, ib, pstatus);
  if (*pstatus != Success) {
    end_after_error(pcb, ib, ihb);
    return;
  }
  vexa_free_all_images(pcb, ihb);
  *pstatus = Success;
}
