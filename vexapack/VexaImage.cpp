// Image header blocks: their initial state, copies between blocks (geometry,
// templates), the merging of the image options into the header values
// (balancing), the creation and release of images, and the public routines
// that read and write single header keywords of the current image.
#include <strings.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#include "VexaExpression.h"
#include "VexaImage.h"
#include "VexaImage_internal.h"
#include "VexaInput.h"
#include "VexaOption.h"
#include "VexaReplacekey.h"
#include "VexaReplacekey_internal.h"
#include "omxpack/num/bounded.h"
#include "omxpack/omxio/filename.h"
#include "omxpack/num/ipol.h"
#include "omxpack/omxio/omxio.h"

namespace {

// Names of the compiled programs: "oval"/"oerr" for the output block, made
// from these formats for the inputs.
constexpr const char *kOutputValName = "oval";
constexpr const char *kOutputErrName = "oerr";
constexpr const char *kInputValFormat = "i%uval";
constexpr const char *kInputErrFormat = "i%uerr";
constexpr size_t kProgramNameLen = 32;

// Name of the copy of a passed header list that a new header block gets from
// its template, made with its block number ("o0" for the output); the lists
// of read inputs are "i<n>" (read_vexa_image).
constexpr const char *kHeaderCopyFormat = "o%u";

// Room for an option text after bracket-key replacement; a longer result is
// a cut and reported.
constexpr size_t kReplacedLen = 4 * IO_len;

void program_names(int blkno, char *valname, char *errname) {
  if (blkno == 0) {
    copy_bounded(valname, kProgramNameLen, kOutputValName);
    copy_bounded(errname, kProgramNameLen, kOutputErrName);
  } else {
    format_bounded(valname, kProgramNameLen, kInputValFormat, static_cast<unsigned>(blkno));
    format_bounded(errname, kProgramNameLen, kInputErrFormat, static_cast<unsigned>(blkno));
  }
}

inline int normalised(int flag) { return flag ? 1 : 0; }

template <class R>
void copy_record(const R &in, R &out) {
  out.V = in.V;
  out.I = normalised(in.I);
}

void copy_line(const IO_line &in, IO_line &out) {
  if (&in != &out) copy_bounded(out.V, sizeof out.V, in.V);
  out.I = normalised(in.I);
}

// The conditioning settings of the initial state (also given back to a new
// output header by template_header_block).
void set_initial_conditioning(ImgHeadBlk &h) {
  h.rori = 1;
  h.MinClip = {-FLT_MAX, 0};
  h.MaxClip = {FLT_MAX, 0};
  h.Const = {0.0f, 0};
  h.Factor = {1.0f, 0};
  h.Val = {nullptr, 0};
  h.ErrVal = {nullptr, 0};
  h.Bin[0] = {2, 0};
  h.Bin[1] = h.Bin[2] = {1, 0};
  h.Gnaw[0] = {2, 0};
  h.Gnaw[1] = h.Gnaw[2] = {0, 0};
  h.Shift[0] = {2.0f, 0};
  h.Shift[1] = h.Shift[2] = {0.0f, 0};
}

// Copies the passed header list of pin into a list of pout's own: the lists
// of two header blocks never share a name, so releasing one block never
// releases the other's list. False when the copy could not be made (pout
// then has no list).
bool copy_header_list(const ImgHeadBlk &pin, ImgHeadBlk &pout) {
  char name[IO_len];
  format_bounded(name, sizeof name, kHeaderCopyFormat, static_cast<unsigned>(pout.blkno));
  // A template whose own list has that name (a copy itself) keeps it: the
  // copy gets another one.
  if (strcasecmp(name, pin.Header.V) == 0) format_bounded(name, sizeof name, "%sc", pin.Header.V);
  pout.Header.V[0] = '\0';
  pout.Header.I = 0;
  if (!omx_new_header(name)) return false;
  int err = 0, st = 0;
  const char *key = nullptr, *value = nullptr;
  bool ok = omx_first_header_element(pin.Header.V, &key, &value, &err, &st) != 0;
  while (ok && key) {
    ok = omx_add_header_element(name, key, value, &err, &st) != 0 &&
         omx_next_header_element(pin.Header.V, &key, &value, &err, &st) != 0;
  }
  if (!ok) {
    omx_free_header(name);
    return false;
  }
  copy_bounded(pout.Header.V, sizeof pout.Header.V, name);
  pout.Header.I = 1;
  return true;
}

void trace_step(const CmdBlk *pcb, const char *fmt, int blkno) {
  if (pcb && pcb->TestBit > 1) std::printf(fmt, blkno);
}

// Bracket-key replacement of an option text into buffer (capacity cap); a
// result that fills the buffer counts as cut: the status becomes OutOfRange
// with the option text as message.
bool replaced_option(char *buffer, size_t cap, const char *text, long npar, const KeyContext &k) {
  k.line(buffer, cap, text, npar);
  if (*k.pstatus != Success) return false;
  if (std::strlen(buffer) + 1 >= cap) {
    *k.pstatus = OutOfRange;
    SetVexaErrorMessage(text);
    return false;
  }
  return true;
}

// Compiles a value or variance program from an option text (key-replaced,
// cleaned) under name, with one or two variables. Text after the complete
// expression is refused (Failed), as for every number the framework reads.
// On failure the option text is the error message and *prog stays null.
void compile_option(const char *text, const char *name, int nvar, const char *var1,
                    const char *var2, const KeyContext &k, NumProg **prog) {
  int *pstatus = k.pstatus;
  if (*prog) {
    int e = 0;
    num_rmprog(*prog, &e);
    *prog = nullptr;
  }
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kReplacedLen]);
  if (!buffer) {
    *pstatus = NotEnoughMemoryAvailable;
    return;
  }
  if (!replaced_option(buffer.get(), kReplacedLen, text, 1, k)) return;
  EditLine(Collapse | UnComment, buffer.get());
  const char *tail = nullptr;
  int errval = NumSuccess;
  NumProg *p = nvar == 1 ? num_str2prog(name, buffer.get(), &tail, &errval, 1, var1)
                         : num_str2prog(name, buffer.get(), &tail, &errval, 2, var1, var2);
  *pstatus = errval2status(errval);
  if (*pstatus == Success && (!p || (tail && *tail != '\0'))) *pstatus = Failed;
  if (*pstatus != Success) {
    // Whatever the compiler left under the name goes: no stale program.
    if (p) {
      int e = 0;
      num_rmprog(p, &e);
    }
    numprog_remove(name);
    SetVexaErrorMessage(text);
    return;
  }
  *prog = p;
}

// The value of a given option (a float or long expression with bracket
// keys) into field, flagged -1.
template <class Option, class Field>
bool option_value(const Option &opt, Field &field, const KeyContext &k) {
  if (!opt.I) return true;
  decltype(field.V) v;
  if constexpr (std::is_same_v<decltype(field.V), float>)
    v = k.float_value(opt.V);
  else
    v = k.long_value(opt.V);
  if (*k.pstatus != Success) return false;
  field.V = v;
  field.I = -1;
  return true;
}

// A pixel size, the sample distance or the wavelength given as an option,
// as option_value; a value that is not divisor_value_usable is refused as
// reading refuses such a header value (OutOfRange, the keyword as message),
// since it is divided by and no reader would take the image written with it
// (key null: not checked).
template <class Option>
bool divisor_option_value(const Option &opt, IO_float &field, const char *key,
                          const KeyContext &k) {
  if (!option_value(opt, field, k)) return false;
  if (!key || !opt.I || divisor_value_usable(key, field.V)) return true;
  *k.pstatus = OutOfRange;
  SetVexaErrorMessage(key);
  return false;
}

// A text option (title, time) key-replaced with npar 0 straight into the
// field; a text longer than the field is cut there with a warning.
bool line_option(const IO_line &opt, IO_line &field, const char *what, const KeyContext &k) {
  if (!opt.I) return true;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kReplacedLen]);
  if (!buffer) {
    *k.pstatus = NotEnoughMemoryAvailable;
    return false;
  }
  k.line(buffer.get(), kReplacedLen, opt.V, 0);
  if (*k.pstatus != Success) return false;
  if (!copy_bounded(field.V, sizeof field.V, buffer.get()))
    std::fprintf(stderr, "WARNING: %s of block %ld is cut to %d characters\n", what, k.blkno,
                 IO_len - 1);
  field.I = -1;
  return true;
}

// Common start of the header keyword routines. False when nothing is to be
// done: the status is then Success for a block without header access, else
// the error.
bool keyword_start(const char *routine, CmdBlk *pcb, int blkno, ImgHeadBlk *ihb,
                   const char *keyword, bool writer, int *pstatus) {
  if (writer)
    image_enter(pcb, routine, blkno, keyword, pstatus);
  else
    vexa_enter(pstatus, ModuleName, routine, keyword, pcb->TestBit != 0,
               " %s (blkno = %d, keyword = %s)\n", blkno, keyword ? keyword : "");
  if (ihb[blkno].StreamOpenMode & IO_NoAccess) return false;
  if (writer && !ihb[blkno].I) {
    *pstatus = HeaderNotInitialized;
    return false;
  }
  return true;
}

int keyword_memory(const CmdBlk *pcb, int blkno) {
  return static_cast<int>(pcb->ib[blkno].Memory.V);
}

}  // namespace

void image_attach_error(int ErrorValue) { SetVexaErrorExternal(ErrorValue, ReportVexaImageError); }

bool image_library_ok(int ErrorValue, int status, int *pstatus) {
  *pstatus = status;
  if (status == Success) return true;
  image_attach_error(ErrorValue);
  return false;
}

// ---------------------------------------------------------------------------
// Header blocks
// ---------------------------------------------------------------------------

ImgHeadBlk *vexa_new_all_images(int imax) {
  if (imax < 1) return nullptr;
  auto *ihb = static_cast<ImgHeadBlk *>(std::malloc(sizeof(ImgHeadBlk) * static_cast<size_t>(imax)));
  if (!ihb) return nullptr;
  for (int i = 0; i < imax; ++i) init_header_block(ihb, i);
  return ihb;
}

void vexa_free_all_images(CmdBlk *pcb, ImgHeadBlk *ihb) {
  if (!pcb || !ihb) return;
  for (int i = 0; i < pcb->ImgBlkLen; ++i) free_image_memory(&ihb[i]);
}

void init_header_block(ImgHeadBlk *ihb, int blkno) {
  ImgHeadBlk &h = ihb[blkno];
  std::memset(&h, 0, sizeof h);
  h.blkno = blkno;
  h.Stream = -1;
  set_initial_conditioning(h);
  for (int k = 0; k < 3; ++k) {
    h.Offset[k] = {0.0f, 0};
    h.Center[k] = {0.0f, 0};
    h.BinSiz[k] = {1.0f, 0};
    h.PixSiz[k] = {1.0f, 0};
    h.AxisType[k] = {IO_AxisTypeDistance, 0};
  }
  h.SampleDistance = {1.0f, 0};
  h.WaveLength = {1.0f, 0};
  for (auto &r : h.DetRot) r = {0.0f, 0};
  h.Orientation = {1, 0};
  h.Projection = {IO_ProVexa, 0};
}

void geo_header_copy(ImgHeadBlk *pin, ImgHeadBlk *pout) {
  for (int k = 0; k < 3; ++k) {
    copy_record(pin->Offset[k], pout->Offset[k]);
    copy_record(pin->Center[k], pout->Center[k]);
    copy_record(pin->BinSiz[k], pout->BinSiz[k]);
    copy_record(pin->PixSiz[k], pout->PixSiz[k]);
    copy_record(pin->AxisType[k], pout->AxisType[k]);
  }
  copy_record(pin->SampleDistance, pout->SampleDistance);
  copy_record(pin->WaveLength, pout->WaveLength);
  for (int k = 0; k < 4; ++k) copy_record(pin->DetRot[k], pout->DetRot[k]);
  copy_record(pin->Orientation, pout->Orientation);
  copy_record(pin->Projection, pout->Projection);
}

void GeoHeaderCopy(ImgHeadBlk *ihb, int blkin, int blkout) {
  geo_header_copy(&ihb[blkin], &ihb[blkout]);
}

void template_header_block(long ImageNumber, long LoopCount, long ActualLoopCount,
                           size_t ImgByteLen, long *Dim, float *Data, ImgHeadBlk *pin,
                           ImgHeadBlk *pout) {
  pout->ImNum = ImageNumber;
  pout->LoopCount = LoopCount;
  pout->ActualLoopCount = ActualLoopCount;
  pout->ImgByteLen = ImgByteLen;
  for (int k = 0; k < 3; ++k) pout->Dim[k] = Dim ? Dim[k] : 0;
  pout->Data = Data;
  pout->Stream = -1;
  pout->StreamOpenMode = 0;
  pout->DoNotScale = pin->DoNotScale;
  if (pin != pout) {
    if (pin->Header.I) {
      if (!copy_header_list(*pin, *pout))
        std::fprintf(stderr, "WARNING: the header list %s could not be copied for block %d\n",
                     pin->Header.V, pout->blkno);
    } else {
      pout->Header.V[0] = '\0';
      pout->Header.I = 0;
    }
  }
  set_initial_conditioning(*pout);
  copy_record(pin->Dummy, pout->Dummy);
  copy_record(pin->DDummy, pout->DDummy);
  copy_line(pin->Title, pout->Title);
  copy_line(pin->Time, pout->Time);
  geo_header_copy(pin, pout);
}

void balance_header_block(CmdBlk *pcb, int blkno, long *num, ImgBlk *ib, ImgHeadBlk *ihb,
                          int *pstatus) {
  *pstatus = Success;
  ImgHeadBlk &h = ihb[blkno];
  ImgBlk &o = ib[blkno];
  char valname[kProgramNameLen], errname[kProgramNameLen];
  program_names(blkno, valname, errname);
  const KeyContext keys{pcb, ib, num, blkno, pstatus};

  h.ImNum = num ? num[blkno] : 1;
  h.Stream = o.Stream;
  h.StreamOpenMode = o.StreamOpenMode;

  // Dimensions: the count must stay 2, the sizes from 1 to INT_MAX (checked
  // here, before any array of that size is allocated).
  for (int k = 0; k < 3; ++k) {
    if (!o.Dim[k].I) continue;
    long v = keys.long_value(o.Dim[k].V);
    if (*pstatus != Success) return;
    if ((k == 0 && v != 2) || (k > 0 && (v < 1 || v > INT_MAX))) {
      *pstatus = OutOfRange;
      SetVexaErrorMessage(o.Dim[k].V);
      return;
    }
    h.Dim[k] = v;
  }

  if (!option_value(o.MinClip, h.MinClip, keys) || !option_value(o.MaxClip, h.MaxClip, keys) ||
      !option_value(o.Const, h.Const, keys) || !option_value(o.Factor, h.Factor, keys))
    return;

  if (o.Val.I) {
    compile_option(o.Val.V, valname, 1, valname, nullptr, keys, &h.Val.V);
    if (*pstatus != Success) return;
    h.Val.I = -1;
  }
  if (o.ErrVal.I) {
    compile_option(o.ErrVal.V, errname, 2, valname, errname, keys, &h.ErrVal.V);
    if (*pstatus != Success) return;
    h.ErrVal.I = -1;
  }

  // All binning elements first, then the gnaw radii.
  for (int k = 0; k < 3; ++k)
    if (!option_value(o.Bin[k], h.Bin[k], keys)) return;
  for (int k = 0; k < 3; ++k)
    if (!option_value(o.Gnaw[k], h.Gnaw[k], keys)) return;
  if (blkno == 0) {
    for (int k = 0; k < 3; ++k)
      if (!option_value(pcb->Shift[k], h.Shift[k], keys.at_block(0))) return;
  }

  // Dummy defaults; the tolerance is computed in double and stored as float.
  if (!h.Dummy.I) {
    h.Dummy = {0.0f, 1};
    h.DDummy = {0.1f, 1};
  }
  if (!h.DDummy.I) {
    h.DDummy = {static_cast<float>(DDSET(h.Dummy.V)), 1};
  } else {
    const double least = DDSET(h.Dummy.V);
    if (static_cast<double>(h.DDummy.V) < least) h.DDummy.V = static_cast<float>(least);
  }
  if (o.Dummy.I) {
    float v = keys.float_value(o.Dummy.V);
    if (*pstatus != Success) return;
    h.Dummy = {v, -1};
    h.DDummy = {static_cast<float>(DDSET(v)), -1};
  }
  if (!option_value(o.DDummy, h.DDummy, keys)) return;

  for (auto &off : h.Offset)
    if (!off.I) off = {0.0f, 1};
  constexpr const char *kPixSizKey[3] = {nullptr, KPixSiz_1, KPixSiz_2};  // element 0 unused
  for (int k = 0; k < 3; ++k) {
    if (!option_value(o.Offset[k], h.Offset[k], keys) ||
        !option_value(o.Center[k], h.Center[k], keys) ||
        !option_value(o.BinSiz[k], h.BinSiz[k], keys) ||
        !divisor_option_value(o.PixSiz[k], h.PixSiz[k], kPixSizKey[k], keys))
      return;
    if (o.AxisType[k].I) h.AxisType[k] = {o.AxisType[k].V, -1};
  }
  if (!divisor_option_value(o.SampleDistance, h.SampleDistance, KSampleDistance, keys) ||
      !divisor_option_value(o.WaveLength, h.WaveLength, KWaveLength, keys))
    return;
  for (int k = 0; k < 4; ++k)
    if (!option_value(o.DetRot[k], h.DetRot[k], keys)) return;

  if (!line_option(o.Title, h.Title, "Title", keys) || !line_option(o.Time, h.Time, "Time", keys))
    return;

  if (o.Orientation.I) {
    long v = keys.long_value(o.Orientation.V);
    if (*pstatus != Success) return;
    h.Orientation = {v, -1};
    h.rori = v;
  }
  if (o.Projection.I) h.Projection = {o.Projection.V, -1};
}

void BalanceHeaderBlock(CmdBlk *pcb, ImgBlk *ib, int blkno, long *num, ImgHeadBlk *ihb,
                        int *pstatus) {
  image_enter(pcb, "BalanceHeaderBlock", blkno, nullptr, pstatus);
  balance_header_block(pcb, blkno, num, ib, ihb, pstatus);
}

void new_image_header(CmdBlk *pcb, ImgBlk *ib, int blkno, long *num, ImgHeadBlk *ihb,
                      ImgHeadBlk *templ, ImageLoopFunction InitFunction, int *pstatus) {
  *pstatus = Success;
  ImgHeadBlk &h = ihb[blkno];
  init_header_block(ihb, blkno);
  trace_step(pcb, " -- init_header_block (blkno=%d)\n", blkno);
  if (pcb->TestBit > 1) PrintImageHeaderBlock(&h);

  if (templ) {
    trace_step(pcb, " -- template_header_block (blkno=%d)\n", blkno);
    template_header_block(num[blkno], 0, 0, 0, templ->Dim, nullptr, templ, &h);
    if (templ != &h && templ->Header.I && !h.Header.I) {
      *pstatus = NotEnoughMemoryAvailable;
      SetVexaErrorMessage(templ->Header.V);
      return;
    }
  }

  trace_step(pcb, " -- balance_header_block (blkno=%d)\n", blkno);
  balance_header_block(pcb, blkno, num, ib, ihb, pstatus);
  if (pcb->TestBit > 1) {
    PrintImageBlock(&ib[blkno]);
    PrintImageHeaderBlock(&h);
  }
  if (*pstatus != Success) return;

  if (InitFunction) {
    trace_step(pcb, " -- InitFunction (blkno=%d)\n", blkno);
    InitFunction(pcb, num, ihb, pstatus);
    if (*pstatus != Success) return;
  }

  if (h.Orientation.V < 1 || h.Orientation.V > 16) {
    *pstatus = InvalidOrientation;
    return;
  }

  h.Stream = ib[blkno].Stream;
  h.StreamOpenMode = ib[blkno].StreamOpenMode;
  if (h.StreamOpenMode & IO_FileProtect) {
    *pstatus = FileProtected;
    return;
  }
  if (h.StreamOpenMode & IO_NoAccess) {
    h.I = 1;
    return;
  }
  if (h.Stream < 0) return;

  const int memory = static_cast<int>(ib[blkno].Memory.V);
  int err = 0, st = 0;
  int exists = omx_test_header(h.Stream, num[blkno], memory, &err, &st);
  image_library_ok(err, st, pstatus);
  if (*pstatus != Success) return;
  if (exists && (h.StreamOpenMode & IO_ImageProtect)) {
    *pstatus = ImageProtected;
    return;
  }
  h.I = 1;
  if (h.Header.I) {
    omx_write_header(h.Stream, num[blkno], memory, h.Header.V, &err, &st);
    image_library_ok(err, st, pstatus);
  }
}

namespace {

// The start of NewImageHeader and NewImage, whose error context names the
// full path of the block's current file (the name as it is when no full path
// can be made).
void enter_with_file(const CmdBlk *pcb, const char *routine, const ImgBlk *ib, int blkno,
                     int *pstatus) {
  char full[IO_len];
  const ImgBlk &blk = ib[blkno];
  const char *detail = filename_full(full, sizeof full, blk.FileName) ? full : blk.FileName;
  image_enter(pcb, routine, blkno, detail, pstatus);
}

}  // namespace

void NewImageHeader(CmdBlk *pcb, ImgBlk *ib, int blkno, long *num, ImgHeadBlk *ihb,
                    ImgHeadBlk *templ, ImageLoopFunction InitFunction, int *pstatus) {
  enter_with_file(pcb, "NewImageHeader", ib, blkno, pstatus);
  new_image_header(pcb, ib, blkno, num, ihb, templ, InitFunction, pstatus);
}

void NewImage(CmdBlk *pcb, ImgBlk *ib, int blkno, long *num, ImgHeadBlk *ihb,
              ImgHeadBlk *templ, ImageLoopFunction InitFunction, int *pstatus) {
  enter_with_file(pcb, "NewImage", ib, blkno, pstatus);
  Ipolmode(pcb->AntiAliased.V ? IPOL_ANTIALIASED : IPOL_NORMAL);
  Ipolweight(pcb->VarianceWeight.V ? IPOL_WEIGHTED : IPOL_EQUAL);
  if (pcb->TestBit > 1)
    std::printf("Interpolation mode is set to %s.\n", Ipolmode2str(Ipolmode(0)));
  const int var = pcb->CreateVariance.V && ib[blkno].Memory.V > 0;
  new_image_header(pcb, ib, blkno, num, ihb, templ, InitFunction, pstatus);
  if (*pstatus != Success || (ib[blkno].StreamOpenMode & IO_DontReadData)) return;
  trace_step(pcb, " -- alloc_image_memory (blkno=%d)\n", blkno);
  ImgHeadBlk &h = ihb[blkno];
  alloc_image_memory(pcb, h.Dim, &h, ipol_start_value(h.Dummy.V, h.DDummy.V), 1, var,
                     static_cast<float>(VarDummy), 1, pstatus);
}

void alloc_image_memory(CmdBlk *pcb, long *Dim, ImgHeadBlk *pihb, float initdval,
                        int initdflag, int var, float initvval, int initvflag, int *pstatus) {
  (void)pcb;
  *pstatus = Success;
  pihb->LoopCount = 0;
  pihb->ActualLoopCount = 0;
  const long d1 = Dim[1], d2 = Dim[2];
  size_t count = 0;
  if (!image_pixel_count(d1, d2, &count)) {
    *pstatus = OutOfRange;
    char text[96];
    format_bounded(text, sizeof text, "image dimensions %ld x %ld", d1, d2);
    SetVexaErrorMessage(text);
    return;
  }
  // The block owns its arrays: arrays it still holds are released first.
  image_array_free(pihb->Data);
  pihb->Data = nullptr;
  pihb->Dim[0] = 2;
  pihb->Dim[1] = d1;
  pihb->Dim[2] = d2;
  pihb->ImgByteLen = count * sizeof(float);
  if (count == 0) {
    image_array_free(pihb->VarDat);
    pihb->VarDat = nullptr;
    return;
  }
  pihb->Data = image_array_new(count);
  if (!pihb->Data) {
    *pstatus = NotEnoughMemoryAvailable;
    return;
  }
  // One pass per array, written right after its allocation (a reused block
  // holds old contents); std::fill_n of a float value vectorises.
  if (initdflag) std::fill_n(pihb->Data, count, initdval);
  if (!var) return;
  image_array_free(pihb->VarDat);
  pihb->VarDat = image_array_new(count);
  if (!pihb->VarDat) {
    *pstatus = NotEnoughMemoryAvailable;
    return;
  }
  if (initvflag) std::fill_n(pihb->VarDat, count, initvval);
}

void free_image_memory(ImgHeadBlk *pihb) {
  if (pihb->Header.I) {
    omx_free_header(pihb->Header.V);
    pihb->Header.I = 0;
  }
  image_array_free(pihb->Data);
  image_array_free(pihb->VarDat);
  pihb->Data = nullptr;
  pihb->VarDat = nullptr;
  pihb->Dim[0] = pihb->Dim[1] = pihb->Dim[2] = 0;
  pihb->ImgByteLen = 0;
  pihb->I = 0;
  pihb->LoopCount = 0;
  pihb->ActualLoopCount = 0;
  int e = 0;
  if (pihb->Val.V) num_rmprog(pihb->Val.V, &e);
  if (pihb->ErrVal.V) num_rmprog(pihb->ErrVal.V, &e);
  pihb->Val.V = nullptr;
  pihb->ErrVal.V = nullptr;
}

void FreeImage(CmdBlk *pcb, int blkno, ImgHeadBlk *ihb) {
  image_enter(pcb, "FreeImage", blkno, nullptr, nullptr);
  free_image_memory(&ihb[blkno]);
}

void DoNotScaleWith(ImgHeadBlk *ihb, int blk) { ihb[blk].DoNotScale = 1; }

// ---------------------------------------------------------------------------
// Debug dump
// ---------------------------------------------------------------------------

namespace {

struct Dump {
  char prefix[16];
  explicit Dump(int blkno) { format_bounded(prefix, sizeof prefix, "ihb[% d]", blkno); }
  __attribute__((format(printf, 3, 4))) void line(const char *field, const char *fmt, ...) const {
    std::printf("%s.%s = ", prefix, field);
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
    std::printf("\n");
  }
  void flt(const char *field, const IO_float &r, bool always = false) const {
    if (always || r.I) line(field, "%g (I=%d)", static_cast<double>(r.V), r.I);
  }
  void lng(const char *field, const IO_long &r, bool always = false) const {
    if (always || r.I) line(field, "%ld (I=%d)", r.V, r.I);
  }
  void txt(const char *field, const IO_line &r) const {
    if (r.I) line(field, "%s (I=%d)", r.V, r.I);
  }
  void prog(const char *field, const IO_prog &r) const {
    if (r.I || r.V)
      line(field, "%s (%zu bytes, I=%d)", r.V && r.V->Name ? r.V->Name : "(none)",
           num_prog_size(r.V), r.I);
  }
};

}  // namespace

void PrintImageHeaderBlock(ImgHeadBlk *pihb) {
  if (!pihb) return;
  const ImgHeadBlk &h = *pihb;
  std::printf("Image Header Block (blkno = %d)\n", h.blkno);
  Dump d(h.blkno);
  d.line("blkno", "%d", h.blkno);
  d.line("I", "%d", h.I);
  d.line("ImNum", "%ld", h.ImNum);
  d.line("Stream", "%d", h.Stream);
  d.line("StreamOpenMode", "%#lx", static_cast<unsigned long>(h.StreamOpenMode));
  d.line("LoopCount", "%ld", h.LoopCount);
  d.line("ActualLoopCount", "%ld", h.ActualLoopCount);
  d.line("ImgByteLen", "%zu", h.ImgByteLen);
  d.line("Dim", "%ld, %ld, %ld", h.Dim[0], h.Dim[1], h.Dim[2]);
  d.line("Data", "%p", static_cast<const void *>(h.Data));
  d.line("VarDat", "%p", static_cast<const void *>(h.VarDat));
  d.line("DoNotScale", "%d", h.DoNotScale);
  d.txt("Header", h.Header);
  d.line("rori", "%ld", h.rori);
  d.flt("MinClip", h.MinClip);
  d.flt("MaxClip", h.MaxClip);
  d.flt("Const", h.Const);
  d.flt("Factor", h.Factor);
  d.prog("Val", h.Val);
  d.prog("ErrVal", h.ErrVal);
  char name[32];
  auto at = [&name](const char *field, int k) {
    format_bounded(name, sizeof name, "%s[%d]", field, k);
    return name;
  };
  for (int k = 0; k < 3; ++k) {
    d.lng(at("Bin", k), h.Bin[k]);
    d.lng(at("Gnaw", k), h.Gnaw[k]);
    d.flt(at("Shift", k), h.Shift[k]);
  }
  d.flt("Dummy", h.Dummy);
  d.flt("DDummy", h.DDummy);
  for (int k = 0; k < 3; ++k) {
    d.flt(at("Offset", k), h.Offset[k]);
    d.flt(at("Center", k), h.Center[k]);
    d.flt(at("BinSiz", k), h.BinSiz[k], true);
    d.flt(at("PixSiz", k), h.PixSiz[k]);
  }
  d.flt("SampleDistance", h.SampleDistance);
  d.flt("WaveLength", h.WaveLength);
  for (int k = 0; k < 4; ++k) d.flt(at("DetRot", k), h.DetRot[k], true);
  d.txt("Title", h.Title);
  d.txt("Time", h.Time);
  d.lng("Orientation", h.Orientation);
  d.lng("Projection", h.Projection);
  for (int k = 0; k < 3; ++k) d.lng(at("AxisType", k), h.AxisType[k]);
}

// ---------------------------------------------------------------------------
// Header keywords of the current image
// ---------------------------------------------------------------------------

int ReadHeaderLong(CmdBlk *pcb, int blkno, ImgHeadBlk *ihb, char *keyword, long *Value,
                   int *pstatus) {
  if (!keyword_start("ReadHeaderLong", pcb, blkno, ihb, keyword, false, pstatus)) return 0;
  int err = 0, st = 0;
  int found = omx_read_header_long(ihb[blkno].Stream, ihb[blkno].ImNum, keyword_memory(pcb, blkno),
                                   keyword, Value, &err, &st);
  image_library_ok(err, st, pstatus);
  if (pcb->TestBit && found && st == Success) std::printf(" %s = %ld\n", keyword, *Value);
  return found;
}

int ReadHeaderFloat(CmdBlk *pcb, int blkno, ImgHeadBlk *ihb, char *keyword, float *Value,
                    int *pstatus) {
  if (!keyword_start("ReadHeaderFloat", pcb, blkno, ihb, keyword, false, pstatus)) return 0;
  int err = 0, st = 0;
  int found = omx_read_header_float(ihb[blkno].Stream, ihb[blkno].ImNum,
                                    keyword_memory(pcb, blkno), keyword, Value, &err, &st);
  image_library_ok(err, st, pstatus);
  if (pcb->TestBit && found && st == Success)
    std::printf(" %s = %g\n", keyword, static_cast<double>(*Value));
  return found;
}

int ReadHeaderLine(CmdBlk *pcb, int blkno, ImgHeadBlk *ihb, char *keyword, char *Value,
                   int *pstatus) {
  if (!keyword_start("ReadHeaderLine", pcb, blkno, ihb, keyword, false, pstatus)) return 0;
  int err = 0, st = 0;
  int found = omx_read_header_line(ihb[blkno].Stream, ihb[blkno].ImNum, keyword_memory(pcb, blkno),
                                   keyword, Value, IO_len, &err, &st);
  image_library_ok(err, st, pstatus);
  if (pcb->TestBit && found && st == Success) std::printf(" %s = %s\n", keyword, Value);
  return found;
}

void WriteHeader(CmdBlk *pcb, int blkno, ImgHeadBlk *ihb, const char *header_key, int *pstatus) {
  if (!keyword_start("WriteHeader", pcb, blkno, ihb, nullptr, true, pstatus)) return;
  int err = 0, st = 0;
  omx_write_header(ihb[blkno].Stream, ihb[blkno].ImNum, keyword_memory(pcb, blkno), header_key,
                   &err, &st);
  image_library_ok(err, st, pstatus);
}

void WriteHeaderFloat(CmdBlk *pcb, int blkno, ImgHeadBlk *ihb, char *keyword, float Value,
                      int *pstatus) {
  WriteHeaderUnit(pcb, blkno, ihb, keyword, Value, nullptr, pstatus);
}

void WriteHeaderUnit(CmdBlk *pcb, int blkno, ImgHeadBlk *ihb, const char *keyword, float Value,
                     const char *unit, int *pstatus) {
  const char *routine = unit ? "WriteHeaderUnit" : "WriteHeaderFloat";
  if (!keyword_start(routine, pcb, blkno, ihb, keyword, true, pstatus)) return;
  // No reader of the format accepts "nan" or "inf".
  if (!std::isfinite(Value)) {
    *pstatus = OutOfRange;
    return;
  }
  int err = 0, st = 0;
  const ImgHeadBlk &h = ihb[blkno];
  if (unit)
    omx_write_header_unit(h.Stream, h.ImNum, keyword_memory(pcb, blkno), keyword, Value, unit, &err,
                          &st);
  else
    omx_write_header_float(h.Stream, h.ImNum, keyword_memory(pcb, blkno), keyword, Value, &err,
                           &st);
  image_library_ok(err, st, pstatus);
}

void WriteHeaderLong(CmdBlk *pcb, int blkno, ImgHeadBlk *ihb, char *keyword, long Value,
                     int *pstatus) {
  if (!keyword_start("WriteHeaderLong", pcb, blkno, ihb, keyword, true, pstatus)) return;
  int err = 0, st = 0;
  omx_write_header_long(ihb[blkno].Stream, ihb[blkno].ImNum, keyword_memory(pcb, blkno), keyword,
                        Value, &err, &st);
  image_library_ok(err, st, pstatus);
}

void WriteHeaderLine(CmdBlk *pcb, int blkno, ImgHeadBlk *ihb, char *keyword, char *Value,
                     int *pstatus) {
  if (!keyword_start("WriteHeaderLine", pcb, blkno, ihb, keyword, true, pstatus)) return;
  int err = 0, st = 0;
  omx_write_header_line(ihb[blkno].Stream, ihb[blkno].ImNum, keyword_memory(pcb, blkno), keyword,
                        Value, &err, &st);
  image_library_ok(err, st, pstatus);
}
