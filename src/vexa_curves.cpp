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

// The output pixel range and the input index ranges that feed it.
struct Ranges {
  float Off_1[2], Off_2[2], Ps_1[2], Ps_2[2];
  float f1_1[2], f3_1[2], Df_1[2], f1_2[2], f3_2[2], Df_2[2];
  int Imin_1, Imax_1, Imin_2, Imax_2;
  float Wmin_1, Wmax_1, DW_1, Wmin_2, Wmax_2, DW_2;
};

// Whether every output pixel covers whole input pixels: steps of whole
// pixels, edges on pixel boundaries, the normal (not antialiased)
// interpolation mode and, with variances, equal variance weighting; without
// variances not single pixels, which the library samples at their centre.
bool whole_pixel_steps(const Ranges &r, bool variance) {
  auto whole = [](float x) { return x == std::floor(x) && std::fabs(x) < 4194304.0f; };
  const float D1 = r.Df_1[1], D2 = r.Df_2[1];
  if (!whole(D1) || !whole(D2) || D1 < 1.0f || D2 < 1.0f) return false;
  if (!variance && D1 == 1.0f && D2 == 1.0f) return false;
  if (!whole(r.f1_1[1] + 0.5f) || !whole(r.f1_2[1] + 0.5f)) return false;
  // Arguments outside the valid values only read the settings.
  if (Ipolmode(0) != IPOL_NORMAL) return false;
  return !variance || Ipolweight(0) == IPOL_EQUAL;
}

// The area integration over n_1 x n_2 whole input pixels from pixel (p_1,
// p_2) on, as the numerics library's integration sums it (rows in order,
// each valid pixel with weight 1, in single precision, the rectangle's area
// for the minimum covered fraction), so that the sums are the library's to
// the bit; the pixels outside the array count as not covered. With variance
// also the variance sums (var null: variances 0). Returns the number of
// pixels taken, 0 for no value, or -1 when a value or variance is not finite
// (then the library's own routine decides).
int whole_pixel_sums(const float *data, bool variance, const float *var, int dim_1, int dim_2,
                     float dummy,
                     float ddummy, int p_1, int n_1, int p_2, int n_2, float *sum, float *weight,
                     float *varsum, float *varweight) {
  const bool dummy_defined = ipol_dummydefined(dummy, ddummy);
  const int lo_1 = std::max(p_1, 0), hi_1 = std::min(p_1 + n_1, dim_1);
  const int lo_2 = std::max(p_2, 0), hi_2 = std::min(p_2 + n_2, dim_2);
  float s = 0.0f, w = 0.0f, vs = 0.0f;
  int count = 0, with_variance = 0;
  for (int j = lo_2; j < hi_2; ++j) {
    const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(j) * dim_1;
    for (int i = lo_1; i < hi_1; ++i) {
      const float v = data[row + i];
      if (!std::isfinite(v)) return -1;
      if (dummy_defined && !(std::fabs(v - dummy) > ddummy)) continue;
      w += 1.0f;
      s += v;
      ++count;
      if (!variance) continue;
      const float e = var ? var[row + i] : 0.0f;
      if (!std::isfinite(e)) return -1;
      if (e >= 0.0f) {
        vs += e;
        ++with_variance;
      }
    }
  }
  *sum = s;
  *weight = w;
  *varsum = with_variance == count ? vs : static_cast<float>(VarDummy);
  *varweight = std::fabs(w);
  if (std::fabs(static_cast<double>(w)) < 1e-32) return 0;
  const float area = static_cast<float>(n_1) * static_cast<float>(n_2);
  if (Ipolmin(-1.0f) * std::fabs(area) > std::fabs(w)) return 0;
  return count;
}

// The integration results of one output row (element j for output pixel
// imin_1 + j), as the library's row routines give them.
struct RowSums {
  std::vector<float> sum, weight, varsum, varweight;
  std::vector<int> cnt;
  std::vector<int> with_variance;    // whole-pixel rectangles: pixels with a variance
  std::vector<int> bad;              // whole-pixel rectangles: a value not finite
  explicit RowSums(size_t n)
      : sum(n), weight(n), varsum(n), varweight(n), cnt(n), with_variance(n), bad(n) {}
};

// The running sums of the rectangles of one output row (whole_pixel_row).
struct WholePixelAccumulators {
  float *__restrict sum, *__restrict weight, *__restrict varsum;
  int *__restrict count, *__restrict with_variance, *__restrict not_finite;
};

enum VarianceMode { kNoVariance, kZeroVariance, kVariance };

// Adds one pixel to each of m rectangles: rectangle j takes the pixel at
// first + j * step, or at base + offsets[j] when offsets is not null. Branch
// free, so that the rectangles go side by side through the vector units.
template <VarianceMode Mode>
void add_pixels(const WholePixelAccumulators &a, const float *__restrict data,
                const float *__restrict var, std::ptrdiff_t first, int step, const int *offsets,
                std::ptrdiff_t base, int m, bool dummy_defined, float dummy, float ddummy) {
  const float abs_max = std::numeric_limits<float>::max();
  // x where the condition holds, else +0 (which a sum begun at +0 ignores):
  // a mask, so that the addition itself is unconditional.
  auto masked = [](float x, bool condition) {
    return std::bit_cast<float>(std::bit_cast<std::uint32_t>(x) & (0u - condition));
  };
  auto add = [&](int j, std::ptrdiff_t k) {
    const float v = data[k];
    const bool take = !dummy_defined | (std::fabs(v - dummy) > ddummy);
    int not_finite = !(std::fabs(v) <= abs_max);
    a.sum[j] += masked(v, take);
    a.weight[j] += masked(1.0f, take);
    a.count[j] += take;
    if (Mode != kNoVariance) {
      const float e = Mode == kVariance ? var[k] : 0.0f;
      not_finite |= take & !(std::fabs(e) <= abs_max);
      const bool with = take & (e >= 0.0f);
      a.varsum[j] += masked(e, with);
      a.with_variance[j] += with;
    }
    a.not_finite[j] |= not_finite;
  };
  if (offsets)
    for (int j = 0; j < m; ++j) add(j, base + offsets[j]);
  else if (step == 2)
    for (int j = 0; j < m; ++j) add(j, first + 2 * j);
  else
    for (int j = 0; j < m; ++j) add(j, first + static_cast<std::ptrdiff_t>(j) * step);
}

// whole_pixel_sums for the n output pixels of one output row whose
// rectangles of n_1 x n_2 input pixels start at columns p_1[j] (increasing)
// and row p_2, into row: the rectangles inside the array are summed side by
// side, pixel after pixel of the rectangle in the same order as there (a
// skipped pixel adds zero, which leaves a sum begun at +0 unchanged), the
// others one at a time. Element j of row.cnt is -1 where a value or variance
// is not finite.
void whole_pixel_row(const float *data, bool variance, const float *var, int dim_1, int dim_2,
                     float dummy, float ddummy, const int *p_1, int n, int n_1, int p_2, int n_2,
                     RowSums *row) {
  float *s = row->sum.data(), *w = row->weight.data(), *vs = row->varsum.data();
  float *vw = row->varweight.data();
  int *cnt = row->cnt.data();
  int lo = 0, hi = n;  // the rectangles inside the array: [lo, hi)
  const bool rows_inside = p_2 >= 0 && p_2 + n_2 <= dim_2;
  if (!rows_inside) hi = 0;
  while (lo < hi && p_1[lo] < 0) ++lo;
  while (hi > lo && p_1[hi - 1] + n_1 > dim_1) --hi;
  for (int j = 0; j < n; ++j) {
    if (j == lo) j = hi;
    if (j == n) break;
    cnt[j] = whole_pixel_sums(data, variance, var, dim_1, dim_2, dummy, ddummy, p_1[j], n_1, p_2,
                              n_2, &s[j], &w[j], &vs[j], &vw[j]);
  }
  if (lo >= hi) return;

  const bool dummy_defined = ipol_dummydefined(dummy, ddummy);
  const float area = static_cast<float>(n_1) * static_cast<float>(n_2);
  const float min_weight = Ipolmin(-1.0f) * std::fabs(area);
  std::vector<int> &with_variance = row->with_variance;
  std::fill(s + lo, s + hi, 0.0f);
  std::fill(w + lo, w + hi, 0.0f);
  std::fill(vs + lo, vs + hi, 0.0f);
  std::fill(cnt + lo, cnt + hi, 0);
  std::fill(with_variance.begin() + lo, with_variance.begin() + hi, 0);
  std::vector<int> &bad = row->bad;
  std::fill(bad.begin() + lo, bad.begin() + hi, 0);
  // The rectangles side by side (the usual case): k = first + j * n_1.
  bool adjacent = true;
  for (int j = lo + 1; j < hi && adjacent; ++j) adjacent = p_1[j] == p_1[j - 1] + n_1;
  WholePixelAccumulators acc{s + lo, w + lo, vs + lo, cnt + lo, with_variance.data() + lo,
                             bad.data() + lo};
  const int m = hi - lo;
  for (int jj = 0; jj < n_2; ++jj) {
    const std::ptrdiff_t r = static_cast<std::ptrdiff_t>(p_2 + jj) * dim_1;
    for (int ii = 0; ii < n_1; ++ii) {
      const std::ptrdiff_t first = r + p_1[lo] + ii;
      const int step = adjacent ? n_1 : 0;
      const int *offsets = adjacent ? nullptr : p_1 + lo;
      if (!variance)
        add_pixels<kNoVariance>(acc, data, var, first, step, offsets, r + ii, m, dummy_defined,
                                dummy, ddummy);
      else if (!var)
        add_pixels<kZeroVariance>(acc, data, var, first, step, offsets, r + ii, m, dummy_defined,
                                  dummy, ddummy);
      else
        add_pixels<kVariance>(acc, data, var, first, step, offsets, r + ii, m, dummy_defined,
                              dummy, ddummy);
    }
  }
  for (int j = lo; j < hi; ++j) {
    vs[j] = with_variance[j] == cnt[j] ? vs[j] : static_cast<float>(VarDummy);
    vw[j] = std::fabs(w[j]);
    if (bad[j])
      cnt[j] = -1;
    else if (std::fabs(static_cast<double>(w[j])) < 1e-32 || min_weight > std::fabs(w[j]))
      cnt[j] = 0;
  }
}

// One output row's integration results and the output dummy.
struct RowUpdate {
  const float *sum, *weight, *varsum, *varweight;
  const int *cnt;
  int n;
  bool dummy_defined;
  float dummy, ddummy;
};

// The row's output pixels (I0, with variances E0 unless null), branch free:
// a pixel without value (cnt 0) keeps its value and variance; the others
// take UPDATE's value (a dummy takes the value, else it is added), the
// average with Ave, and, with a variance sum, the variance (added, or taken
// when the pixel's variance is the no-variance mark).
// a where c holds, else b, by masks: both are computed, so that the
// compiler does not move a floating-point operation into a branch.
inline float choose(bool c, float a, float b) {
  const std::uint32_t m = 0u - static_cast<std::uint32_t>(c);
  return std::bit_cast<float>((std::bit_cast<std::uint32_t>(a) & m) |
                              (std::bit_cast<std::uint32_t>(b) & ~m));
}

template <bool Ave>
void update_row(const RowUpdate &u, float *__restrict I0, float *__restrict E0) {
  const float *__restrict sum = u.sum, *__restrict weight = u.weight;
  const int *__restrict cnt = u.cnt;
  const bool defined = u.dummy_defined;
  const float dummy = u.dummy, ddummy = u.ddummy;
  for (int j = 0; j < u.n; ++j) {
    const float value = Ave ? sum[j] / weight[j] : sum[j];
    const float old = I0[j];
    const bool old_dummy = defined & !(std::fabs(old - dummy) > ddummy);
    I0[j] = choose(cnt[j] != 0, choose(old_dummy, value, old + value), old);
  }
  if (!E0) return;
  const float *__restrict varsum = u.varsum, *__restrict varweight = u.varweight;
  for (int j = 0; j < u.n; ++j) {
    const float E1Value = Ave ? varsum[j] / (varweight[j] * varweight[j]) : varsum[j];
    const float old = E0[j];
    const float updated = choose(std::fabs(old + 1.0f) <= 0.1f, E1Value, old + E1Value);
    E0[j] = choose((cnt[j] != 0) & (varsum[j] >= 0.0f), updated, old);
  }
}

// Integrates input block 1 over every output pixel of the range (area
// integration with dummies and, with an output variance array, variances)
// and marks the pixels that got a value. The start coordinates advance by
// one step per pixel and per row, in single precision. Rectangles of whole
// input pixels (a binning) are summed here, the same sums as the library's;
// other rectangles are integrated a row at a time by the library's row
// routines, which give the per-pixel routines' sums to the bit.
void project(const CmdBlk *pcb, ImgHeadBlk *ihb, const Ranges &r, Coverage *covered) {
  ImgHeadBlk &o = ihb[0];
  const ImgHeadBlk &in = ihb[1];
  float *I0Data = o.Data;
  float *E0Data = o.VarDat;
  const long I0Dim_1 = o.Dim[1], I0Dim_2 = o.Dim[2];
  const float I0Dummy = o.Dummy.V, I0DDummy = o.DDummy.V;
  float *I1Data = in.Data;
  float *E1Data = in.VarDat;
  const int I1Dim_1 = static_cast<int>(in.Dim[1]), I1Dim_2 = static_cast<int>(in.Dim[2]);
  const float I1Dummy = in.Dummy.V, I1DDummy = in.DDummy.V;
  const bool I1Ave = pcb->ib[1].Ave.V != 0;
  if (!I0Data || !I1Data) return;

  const int imin_1 = std::max(r.Imin_1, 0), imax_1 = std::min<long>(r.Imax_1, I0Dim_1 - 1);
  const int imin_2 = std::max(r.Imin_2, 0), imax_2 = std::min<long>(r.Imax_2, I0Dim_2 - 1);
  const float Df_1 = r.Df_1[1], Df_2 = r.Df_2[1];
  const bool whole = whole_pixel_steps(r, E0Data != nullptr);
  const int n_1 = whole ? static_cast<int>(Df_1) : 0, n_2 = whole ? static_cast<int>(Df_2) : 0;
  const int n_row = imax_1 >= imin_1 ? imax_1 - imin_1 + 1 : 0;
  RowSums row(static_cast<size_t>(n_row));
  const float a_1_first = r.f1_1[1] + static_cast<float>(imin_1 - r.Imin_1) * Df_1;
  // The start column of each output pixel's rectangle, advanced by one step
  // per pixel; for whole pixels also its first input column.
  std::vector<float> a_1(static_cast<size_t>(n_row));
  std::vector<int> p_1(whole ? static_cast<size_t>(n_row) : 0);
  float a = a_1_first;
  for (int j = 0; j < n_row; ++j, a += Df_1) {
    a_1[static_cast<size_t>(j)] = a;
    if (whole) p_1[static_cast<size_t>(j)] = static_cast<int>(a + 0.5f);
  }
  const bool out_dummy = ipol_dummydefined(I0Dummy, I0DDummy);
  float a_2 = r.f1_2[1] + static_cast<float>(imin_2 - r.Imin_2) * Df_2;
  for (int i_2 = imin_2; i_2 <= imax_2; ++i_2, a_2 += Df_2) {
    const float b_2 = a_2 + Df_2;
    if (whole)
      whole_pixel_row(I1Data, E0Data != nullptr, E1Data, I1Dim_1, I1Dim_2, I1Dummy, I1DDummy,
                      p_1.data(), n_row, n_1, static_cast<int>(a_2 + 0.5f), n_2, &row);
    else if (E0Data)
      Isum2ldwERow(I1Data, E1Data, I1Dim_1, I1Dim_2, I1Dummy, I1DDummy, a_1_first, Df_1, n_row,
                   a_2, b_2, row.sum.data(), row.weight.data(), row.varsum.data(),
                   row.varweight.data(), row.cnt.data());
    else
      Isum2ldwRow(I1Data, I1Dim_1, I1Dim_2, I1Dummy, I1DDummy, a_1_first, Df_1, n_row, a_2, b_2,
                  row.sum.data(), row.weight.data(), row.cnt.data());
    // A rectangle with a value or variance not finite: the library decides.
    for (int j = 0; whole && j < n_row; ++j) {
      if (row.cnt[j] >= 0) continue;
      const float a1 = a_1[static_cast<size_t>(j)], b_1 = a1 + Df_1;
      row.cnt[j] = E0Data ? Isum2ldwE(I1Data, E1Data, I1Dim_1, I1Dim_2, I1Dummy, I1DDummy, a1, a_2,
                                      b_1, b_2, &row.sum[j], &row.weight[j], &row.varsum[j],
                                      &row.varweight[j])
                          : Isum2ldw(I1Data, I1Dim_1, I1Dim_2, I1Dummy, I1DDummy, a1, a_2, b_1,
                                     b_2, &row.sum[j], &row.weight[j]);
    }
    const size_t k0 = static_cast<size_t>(imin_1) + static_cast<size_t>(i_2) * I0Dim_1;
    const RowUpdate u{row.sum.data(), row.weight.data(), row.varsum.data(), row.varweight.data(),
                      row.cnt.data(), n_row, out_dummy, I0Dummy, I0DDummy};
    if (I1Ave)
      update_row<true>(u, I0Data + k0, E0Data ? E0Data + k0 : nullptr);
    else
      update_row<false>(u, I0Data + k0, E0Data ? E0Data + k0 : nullptr);
    covered->set_nonzero(k0, row.cnt.data(), static_cast<size_t>(n_row));
  }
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
