// vexa_curves: writes every image of a sequence as curves into a text file.
// Each input image is integrated onto the output geometry in the chosen
// reference system (by default the small-angle scattering vector, or the
// normal system when the input's first axis is an angle or a numerator);
// every output row becomes one curve and every output column one text line
// with the abscissa and, per row, the value and its error. The text file is
// named after the output name without its extension, followed by the option
// "ext"; this run creates it at its first image and appends later images.

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "vexapack/VexaError.h"
#include "vexapack/VexaImage.h"
#include "vexapack/VexaOption.h"
#include "vexapack/VexaParameter.h"
#include "vexapack/VexaReplacekey.h"
#include "vexapack/VexaRoutine.h"
#include "omxpack/num/bounded.h"
#include "omxpack/omxio/filename.h"
#include "omxpack/num/ipol.h"
#include "omxpack/num/large_array.h"
#include "vexa_curves.h"
#include "vexa_curves_textfile.h"
#include "vexa_program_io.h"

namespace {

constexpr const char *kUsage =
    "[options] \n                <i1nam> <onam> <i1fst> <i1lst> <i1inc> \n"
    "                <odum> <odim1> <odim2> <ofac> <ocon>";
constexpr const char *kVersion = "vexa_curves V4.74 2012-01-31";
constexpr const char *kFactorLine = "<output image> = <input image> * Factor + Const";

struct ProgramOption {
  int type;
  const char *name;
  const char *defval;
};

constexpr ProgramOption kOptions[] = {
    {IO_tpflag, kOptHead, "TRUE"},
    {IO_tpline, kOptKey, "Intensity0,Intensity1,SampleThickness"},
    {IO_tpflag, kOptHist, "TRUE"},
    {IO_tpline, kOptHdmk, "#"},
    {IO_tpline, kOptHedl, "#= I_[Title,,1]"},
    {IO_tpline, kOptSpc, "  \t"},
    {IO_tpline, kOptExt, ".txt"},
    {IO_tpflag, kOptAll, "FALSE"},
    {IO_tpflag, kOptWaxs, "TRUE"},
    {IO_tpflag, kOptSpec, "TRUE"},
    {IO_tpflexp, kOptScf, "1.0"},
    {IO_tpflag, kOptHd1, "TRUE"},
    {IO_tplvexp, kOptLen, "25"},
};

constexpr double kTwoPi = 6.283185307179586;
constexpr double kDegree = 57.29577951308232;  // degrees per radian
constexpr double kLabelTolerance = 0.00253;   // scf within this of 2 pi or 180/pi

TextFiles &text_files() {
  static TextFiles files;
  return files;
}

// Sets the status with the routine's context and message; returns false.
bool fail(CmdBlk *pcb, int *pstatus, int status, const std::string &message,
          const char *routine = "Function") {
  set_function_context(pcb, message.c_str(), routine);
  *pstatus = status;
  return false;
}

// The values of the program options that one image uses.
struct CurveOptions {
  IO_long head{}, all{}, waxs{}, spec{}, hd1{};
  IO_line hdmk{}, ext{}, spc{}, hedl{};
  IO_float scf{};
};

// The label template "hedl" with its keys replaced (from block 1) into a
// buffer that holds any replacement, header values cut to 1023 characters,
// then cut to the record, with a warning: a long header value (a title)
// shortens the labels and never stops the run.
bool read_label_template(CmdBlk *pcb, long *num, IO_line *hedl, int *pstatus) {
  *hedl = option_line(kOptHedl, pcb, pcb->ib, nullptr, 1, pstatus);
  if (*pstatus != Success) return false;
  const std::string text = hedl->V;
  // Every key gives at most one header value of fewer than IO_len characters.
  const size_t keys = static_cast<size_t>(std::count(text.begin(), text.end(), VEXARPK_START));
  std::vector<char> replaced(text.size() + (keys + 1) * IO_len);
  bool cut = false;
  linekeyvalue_cut(replaced.data(), replaced.size(), text.c_str(), 0, pcb, pcb->ib, num, 1, &cut,
                   pstatus);
  if (*pstatus != Success) return false;
  if (!copy_bounded(hedl->V, sizeof hedl->V, replaced.data()) || cut)
    std::fprintf(stderr, "WARNING: the labels of option %s are cut to %d characters\n", kOptHedl,
                 IO_len - 1);
  return true;
}

// Reads the options in the program's order ("waxs" only for a distance axis).
// The extension passes the file-name form of the key replacement, so that
// header values cannot move the text file into another directory.
bool read_options(CmdBlk *pcb, long *num, bool distance, CurveOptions *o, int *pstatus) {
  ImgBlk *ib = pcb->ib;
  o->head = option_flag(kOptHead, pcb, pstatus);
  if (*pstatus != Success) return false;
  o->hdmk = option_line(kOptHdmk, pcb, ib, num, 1, pstatus);
  if (*pstatus != Success) return false;
  o->ext = option_filename(kOptExt, pcb, ib, num, 1, pstatus);
  if (*pstatus != Success) return false;
  o->spc = option_line(kOptSpc, pcb, ib, num, 1, pstatus);
  if (*pstatus != Success) return false;
  if (!read_label_template(pcb, num, &o->hedl, pstatus)) return false;
  o->all = option_flag(kOptAll, pcb, pstatus);
  if (*pstatus != Success) return false;
  if (distance) {
    o->waxs = option_flag(kOptWaxs, pcb, pstatus);
    if (*pstatus != Success) return false;
  }
  o->spec = option_flag(kOptSpec, pcb, pstatus);
  if (*pstatus != Success) return false;
  o->scf = option_float(kOptScf, pcb, ib, num, 1, pstatus);
  if (*pstatus != Success) return false;
  o->hd1 = option_flag(kOptHd1, pcb, pstatus);
  return *pstatus == Success;
}

std::string format_label(const char *format, float scf) {
  char buf[128];
  std::snprintf(buf, sizeof buf, format, static_cast<double>(scf));
  return buf;
}

// The label of the abscissa: by the factor scf, and for an angle axis by
// the reference system.
std::string first_label(bool distance, long axis_type, long rsys, float scf) {
  const bool unit = std::fabs(scf - 1.0) < 1e-32;
  if (distance) {
    if (unit) return "s*nm";
    if (std::fabs(scf - kTwoPi) < kLabelTolerance) return "q*nm";
    return format_label("(s*%g)*nm", scf);
  }
  if (axis_type == IO_AxisTypeAngle) {
    if (rsys == IO_Normal) {
      if (unit) return "angle/rad";
      if (std::fabs(scf - kDegree) < kLabelTolerance) return "angle/deg";
      return format_label("(angle*%g)/rad", scf);
    }
    return unit ? "angle" : format_label("angle*%g", scf);
  }
  return unit ? "x" : format_label("x*%g", scf);
}


// The values and variances that the text shows, when the output factor or
// constant changes them: the integrated pixels times the factor plus the
// constant, their variances times the factor squared. The output image keeps
// the plain sums: the image loop applies its factor and constant once when it
// writes the image, also after several input images were added into it.
// Returns false when the text shows the output arrays themselves; true with
// *data (or, with variances, *var) null when memory runs out.
bool text_values(const ImgHeadBlk &o, const Coverage &covered,
                 LargeArrayPtr<float> *data, LargeArrayPtr<float> *var) {
  if (!o.Data || (!o.Factor.I && !o.Const.I)) return false;
  const float factor = o.Factor.V, constant = o.Const.V;
  // The limits of the framework's factor step: nothing to do.
  if (std::fabs(static_cast<double>(factor) - 1.0) <= 1e-9f && std::fabs(constant) <= 1e-30f)
    return false;
  const size_t n = covered.size();
  // Large arrays, each filled with its copy first.
  *data = make_large_array<float>(n);
  if (o.VarDat) *var = make_large_array<float>(n);
  if (!*data || (o.VarDat && !*var)) return true;
  std::copy_n(o.Data, n, data->get());
  if (o.VarDat) std::copy_n(o.VarDat, n, var->get());
  const float factor2 = factor * factor;
  for (size_t k = 0; k < n; ++k) {
    if (!covered.test(k) || DUMMY(o.Data[k], o.Dummy.V, o.DDummy.V)) continue;
    (*data)[k] = o.Data[k] * factor + constant;
    if (o.VarDat && std::fabs(o.VarDat[k] + 1.0f) > 0.1f) (*var)[k] = o.VarDat[k] * factor2;
  }
  return true;
}

// The pixels of the output image that got a value: kept while input images
// are added into the same output image, cleared for a new one.
Coverage &coverage(ImgHeadBlk *ihb, size_t pixels) {
  static Coverage covered;
  if (ImageIsNew(0, ihb) || covered.size() != pixels) covered.clear(pixels);
  return covered;
}

// What the text file and the image files are called in the refusal of a
// text file that would overwrite one.
constexpr char kTextKind[] = "text file";
constexpr char kImageKind[] = "image file";

// Whether the text file name and an image file name name one file: the same
// absolute name, or, when both exist, the same device and inode after
// following links (a symbolic or hard link to the image file). The image
// file's name is expanded as the image loop opens it; the text file's name
// is used as it is, as it is opened.
bool same_file(const char *text_name, const char *image_name) {
  if (filename_compare(text_name, image_name) == 0) return true;
  char full[IO_len];
  const char *image = filename_full(full, sizeof full, image_name) ? full : image_name;
  struct stat t, i;
  return ::stat(text_name, &t) == 0 && ::stat(image, &i) == 0 && t.st_dev == i.st_dev &&
         t.st_ino == i.st_ino;
}

// The text file's name: the output file name without the extension of its
// last component, followed by ext ("/dev/null" stays). FileNameError when
// the name does not fit or names the file of an input (or the output image
// file), also through a link, an input file of the run's file-number range,
// or the file behind standard output or standard error, checked before the
// text file is opened.
bool text_file_name(CmdBlk *pcb, const char *ext, std::string *name, int *pstatus) {
  const ImgBlk *ib = pcb->ib;
  char body[IO_len];
  if (!filename_body(body, sizeof body, ib[0].FileName))
    return fail(pcb, pstatus, FileNameError, std::string("text file name from ") + ib[0].FileName);
  *name = body;
  if (filename_compare(body, DummyFileName) == 0) return true;
  *name += ext;
  if (name->size() >= static_cast<size_t>(IO_len))
    return fail(pcb, pstatus, FileNameError, "text file name too long: " + *name);
  for (int b = 0; b < pcb->ImgBlkLen; ++b) {
    const bool has_file = b > 0 || !(ib[0].StreamOpenMode & IO_NoStream);
    if (has_file && ib[b].FileName[0] && same_file(name->c_str(), ib[b].FileName))
      return fail(pcb, pstatus, FileNameError,
                  std::string(kTextKind) + " " + *name + " would overwrite the " + kImageKind +
                      " " + ib[b].FileName);
  }
  char full[IO_len];
  if (!resolve_file_name(name->c_str(), full, pstatus)) return false;
  return OutputFileIsFree(kTextKind, kImageKind, name->c_str(), full, pstatus);
}

// OutOfRange for an output dimension below 1 or beyond INT_MAX (the
// integration and the text writer count pixels with an int).
bool dimensions_valid(CmdBlk *pcb, long dim_1, long dim_2, const char *routine, int *pstatus) {
  const long dims[] = {dim_1, dim_2};
  for (int k = 0; k < 2; ++k) {
    const std::string what =
        "output dimension " + std::to_string(k + 1) + " = " + std::to_string(dims[k]);
    if (dims[k] < 1) return fail(pcb, pstatus, OutOfRange, what + " below 1", routine);
    if (dims[k] > INT_MAX)
      return fail(pcb, pstatus, OutOfRange, what + " above " + std::to_string(INT_MAX), routine);
  }
  return true;
}

// OutOfRange (the keyword as message) for an output dummy or dummy
// tolerance that is not finite: the text would show it, and pixels would be
// measured against it.
bool dummy_valid(CmdBlk *pcb, const ImgHeadBlk &o, int *pstatus) {
  if (!std::isfinite(o.Dummy.V)) return fail(pcb, pstatus, OutOfRange, KDummy);
  if (!std::isfinite(o.DDummy.V)) return fail(pcb, pstatus, OutOfRange, KDDummy);
  return true;
}

// What the text of the output image needs beside the image itself, taken
// by the per-image routine from its last input image (write_text).
struct PendingText {
  bool ready = false;  // an output image is being gathered
  CurveOptions opt;
  std::string fname;   // the text file
  std::string label;   // the label of the first column
  CurveAxis axis{};
  const Coverage *covered = nullptr;
};

PendingText &pending_text() {
  static PendingText text;
  return text;
}

void write_text(CmdBlk *pcb, long *num, ImgHeadBlk *ihb, int *pstatus);

// The per-image routine of either variant: distance axis (vexa_s) or angle
// and numerator axis (vexa_a).
void curves(CmdBlk *pcb, long *num, ImgHeadBlk *ihb, bool distance, int *pstatus) {
  *pstatus = Success;
  print_calculating(pcb, ihb);
  if (!pcb->RSys.I) pcb->RSys.V = distance ? IO_Vexa : IO_Normal;
  ImgHeadBlk &o = ihb[0];
  if (!dimensions_valid(pcb, o.Dim[1], o.Dim[2], "Function", pstatus)) return;
  if (!dummy_valid(pcb, o, pstatus)) return;

  Ranges r{};
  const int last = pcb->ImgBlkLen - 1;
  GetReferenceParameters(pcb, ihb, 0, last, r.Off_1, r.Off_2, r.Ps_1, r.Ps_2, pstatus);
  if (*pstatus != Success) return;
  UpdateImageParameters(pcb, ihb, 1, last, r.Off_1, r.Off_2, r.Ps_1, r.Ps_2, pstatus);
  if (*pstatus != Success) return;
  GetImageRange(pcb, ihb, 1, last, r.Off_1, r.Off_2, r.Ps_1, r.Ps_2, r.f1_1, r.f3_1, r.Df_1, r.f1_2,
                r.f3_2, r.Df_2, &r.Imin_1, &r.Imax_1, &r.Imin_2, &r.Imax_2, &r.Wmin_1, &r.Wmax_1,
                &r.DW_1, &r.Wmin_2, &r.Wmax_2, &r.DW_2, 1);

  CurveOptions opt;
  if (!read_options(pcb, num, distance, &opt, pstatus)) return;
  set_function_context(pcb, nullptr);

  // The abscissa of a distance axis is a scattering vector only in the
  // system Vexa.
  if (distance && pcb->RSys.V != IO_Vexa) {
    std::printf("ERROR: Reference system %s required\n", reftostr(IO_Vexa));
    std::printf("       Start program with option -rsys %s\n", reftostr(IO_Vexa));
    fail(pcb, pstatus, NotVexaReference,
         std::string("reference system ") + reftostr(pcb->RSys.V) + " instead of Vexa");
    return;
  }

  // Checked before the text file is opened, so that a failing image never
  // empties an earlier result.
  const int WaxsI = distance && o.Projection.V != IO_ProWaxs && opt.waxs.V;
  float K = 1.0f;
  if (WaxsI) {
    if (!o.WaveLength.I) {
      std::fprintf(stderr, "Missing parameter WaveLength for scattering vector calculation\n");
      fail(pcb, pstatus, Failed, "no output wavelength");
      return;
    }
    K = static_cast<float>(WaveLength0 / static_cast<double>(o.WaveLength.V));
  }
  std::string fname;
  if (!text_file_name(pcb, opt.ext.V, &fname, pstatus)) return;

  Coverage &covered = coverage(ihb, static_cast<size_t>(o.Dim[1]) * o.Dim[2]);
  project(pcb, ihb, r, &covered);

  // The text holds the output image once, whole: it is written now when
  // this cycle completes the image, else when the loop writes it.
  PendingText &text = pending_text();
  text.opt = opt;
  text.fname = fname;
  text.label = first_label(distance, ihb[1].AxisType[1].V, pcb->RSys.V, opt.scf.V);
  text.axis = CurveAxis{r.Off_1[0], r.Ps_1[0], WaxsI, K, opt.scf.V};
  text.covered = &covered;
  text.ready = true;
  *pstatus = Success;
  if (ImageIsComplete(0)) write_text(pcb, num, ihb, pstatus);
}

// The text of the complete output image, when one is pending: from the
// per-image routine in the cycle that completes the image, or from the
// image loop just before it writes an image that a cycle without the
// routine completed (its inputs missing). Once per output image, also when
// several input images were added into it.
void write_text(CmdBlk *pcb, long *num, ImgHeadBlk *ihb, int *pstatus) {
  *pstatus = Success;
  PendingText &text = pending_text();
  if (!text.ready) return;
  text.ready = false;
  const ImgHeadBlk &o = ihb[0];
  const CurveOptions &opt = text.opt;
  const std::string &fname = text.fname;
  const Coverage &covered = *text.covered;
  LargeArrayPtr<float> scaled, scaled_var;
  const bool scale = text_values(o, covered, &scaled, &scaled_var);
  if (scale && (!scaled || (o.VarDat && !scaled_var))) {
    fail(pcb, pstatus, NotEnoughMemoryAvailable, "scaled values of the text");
    return;
  }
  const float *text_data = scale ? scaled.get() : o.Data;
  const float *text_var = scale && o.VarDat ? scaled_var.get() : o.VarDat;

  int SpecI = (opt.spec.I || !opt.hedl.I) ? static_cast<int>(opt.spec.V)
                                          : std::strncmp(opt.hedl.V, "#L", 2) == 0;
  if (!opt.hd1.V || opt.hdmk.I) SpecI = 0;

  if (pcb->TestBit) std::printf("Opening output file %s\n", fname.c_str());
  char full[IO_len];
  if (!resolve_file_name(fname.c_str(), full, pstatus)) return;
  const std::string key = full;
  std::string detail;
  TextFiles &files = text_files();
  bool fresh = false;
  FILE *out = files.open(key, fname, &fresh, &detail);
  if (!out) {
    fail(pcb, pstatus, FileOpeningError, detail);
    return;
  }
  // No later input of the run may be this file.
  RecordOutputFile(kTextKind, kImageKind, fname.c_str(), key.c_str(), pstatus);
  if (*pstatus != Success) {
    // (a look-up that failed has its report already)
    if (*pstatus == NotEnoughMemoryAvailable)
      fail(pcb, pstatus, NotEnoughMemoryAvailable, "the record of the text file " + fname);
    return files.failed();
  }
  // Whatever fails from here on leaves the file at the end of its last
  // whole image, or as it was (files.failed, files.close); the reason of a
  // failed write is noted after each writer.
  // A writer's allocation that fails ends the image with a report, not the
  // process.
  try {
    if (SpecI) write_spechead(out, pcb, num, ihb, pstatus);
    files.note_errors();
    if (opt.head.V) {
      write_head(out, pcb, num, ihb, SpecI, pstatus);
      if (*pstatus != Success) return files.failed();
      files.note_errors();
    }
    if ((SpecI || fresh) && opt.hd1.V) {
      write_labels(out, opt.hdmk.V, opt.spc.V, opt.hedl.V, SpecI, text.label.c_str(), o.VarDat,
                   static_cast<int>(o.Dim[2]), pstatus);
      files.note_errors();
    }
    std::printf("Writing data to %s\n", fname.c_str());
    const ImageView text_image{text_data, text_var, static_cast<int>(o.Dim[1]),
                               static_cast<int>(o.Dim[2]), o.Dummy.V, o.DDummy.V};
    write_data(out, text_image, covered, text.axis, static_cast<int>(opt.all.V), opt.spc.V,
               pstatus);
    files.note_errors();
  } catch (const std::bad_alloc &) {
    fail(pcb, pstatus, NotEnoughMemoryAvailable, "the lines of the text file " + fname);
    return files.failed();
  }

  if (pcb->TestBit) std::printf("Closing file %s\n", fname.c_str());
  const int closed = files.close(&detail);
  if (closed != 0) {
    fail(pcb, pstatus, closed, detail);
    return;
  }
  *pstatus = Success;
}

// The end of the run: the lock of the text file ends.
void finish(CmdBlk *, int *) { text_files().release(); }

void user_io(CmdBlk *pcb, ImgBlk *ib, int *pstatus) {
  print_banner(pcb);
  block_arguments(pcb, ib, ".omx", pstatus);
  if (*pstatus != Success) return;
  // Output dimensions given as plain numbers are checked at once; those that
  // refer to header values when the image is made.
  long dims[3] = {0, 1, 1};
  for (int k = 1; k <= 2; ++k) {
    int status = Success;
    if (!ib[0].Dim[k].I) continue;
    const long v = longkeyvalue(ib[0].Dim[k].V, pcb, ib, nullptr, 1, &status);
    if (status == Success) dims[k] = v;
  }
  if (!dimensions_valid(pcb, dims[1], dims[2], "user_io", pstatus)) return;

  char factor_prompt[] = "Multiplication factor";
  char factor_default[] = "1.0";
  char const_prompt[] = "Addition constant";
  char const_default[] = "0.0";
  std::puts(kFactorLine);
  argv_flexp(pcb, factor_prompt, &ib[0].Factor, factor_default, pstatus);
  if (*pstatus != Success) return;
  std::puts(kFactorLine);
  argv_flexp(pcb, const_prompt, &ib[0].Const, const_default, pstatus);
  if (*pstatus != Success) return;

  print_summary(pcb, ib, {{"factor", &ib[0].Factor}, {"constant", &ib[0].Const}});
}

void define_options(CmdBlk *pcb) {
  for (const ProgramOption &o : kOptions) option_define(o.type, o.name, o.defval, pcb);
}

// Without an open mode for the output, the output name only names the text
// file: no output image file is opened or written.
void preset_blocks(ImgBlk *ib) {
  if (ib[0].OpenMode.I) return;
  ib[0].OpenMode.V = IO_DontOpen | IO_DontReadWrite | IO_ImageProtect;
  ib[0].OpenMode.I = 1;
}

}  // namespace

void vexa_s(CmdBlk *pcb, long *num, ImgHeadBlk *ihb, int *pstatus) {
  curves(pcb, num, ihb, true, pstatus);
}

void vexa_a(CmdBlk *pcb, long *num, ImgHeadBlk *ihb, int *pstatus) {
  curves(pcb, num, ihb, false, pstatus);
}

void vexa_curves(CmdBlk *pcb, long *num, ImgHeadBlk *ihb, int *pstatus) {
  *pstatus = Success;
  if (pcb->ImgBlkLen != 2) {
    std::printf("%d images found, 1 input and 1 output image required\n", pcb->ImgBlkLen);
    fail(pcb, pstatus, Failed, "not one input and one output block");
    return;
  }
  const long axis = ihb[1].AxisType[1].V;
  if (axis == IO_AxisTypeAngle || axis == IO_AxisTypeNumerator)
    vexa_a(pcb, num, ihb, pstatus);
  else
    vexa_s(pcb, num, ihb, pstatus);
}

int main(int, char **argv) {
  return run_image_program(
      {kUsage, kVersion, define_options, preset_blocks, user_io, vexa_curves, write_text, finish},
      argv);
}
