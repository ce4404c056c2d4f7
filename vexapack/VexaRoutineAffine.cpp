// Affine resampling of one header block into another: the 2 x 3 matrix
// helpers, AffineFloat2d on float arrays (interpolating, or integrating when
// variances are carried) and Affine, which maps a transformation given in a
// reference system to pixel indices and carries the output geometry along.
#include <bit>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <new>
#include <vector>

#include "VexaRoutine.h"
#include "VexaRoutineAffine_internal.h"
#include "VexaRoutine_internal.h"
#include "omxpack/num/cpu_features.h"
#include "omxpack/num/ipol.h"

using vexa_routine::fail;

void copy_amat(double t[3][2], double p[3][2]) {
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 2; ++k) p[i][k] = t[i][k];
}

int invert_amat(double t[3][2], double p[3][2]) {
  const double det = t[1][1] * t[0][0] - t[1][0] * t[0][1];
  // A singular, NaN or infinite determinant has no usable inverse.
  if (!std::isfinite(det) || std::fabs(det) < 1e-6) return -1;
  double q[3][2];
  q[0][0] = t[1][1] / det;
  q[1][0] = -t[1][0] / det;
  q[2][0] = (t[1][0] * t[2][1] - t[2][0] * t[1][1]) / det;
  q[0][1] = -t[0][1] / det;
  q[1][1] = t[0][0] / det;
  q[2][1] = (t[0][1] * t[2][0] - t[0][0] * t[2][1]) / det;
  copy_amat(q, p);
  return 0;
}

using vexa_affine::Interpolation;
using vexa_affine::interpolate_pixel;
using vexa_affine::map_coordinate;
using vexa_affine::updated;

namespace {

constexpr const char *kNotEnoughBlocks = " ERROR in Affine: Not enough image blocks (%d / 2) found\n";

template <bool kDummy, bool kODummy>
void interpolate_row(const Interpolation &c, const double t[3][2], int i2, float *orow, int o1) {
  const double b1 = t[1][0] * i2, b2 = t[1][1] * i2;
  for (int i1 = 0; i1 < o1; ++i1)
    interpolate_pixel<kDummy, kODummy>(c, map_coordinate(t[0][0], i1, b1, t[2][0]),
                                       map_coordinate(t[0][1], i1, b2, t[2][1]), orow + i1);
}

int g_vector_limit = kVectorAvx512;

#if defined(VEXA_X86_KERNELS)
// AVX2 is used when the processor has it and the array allows 32-bit element
// indices (with the neighbours) and exact float bounds.
bool avx2_usable(int dim_1, int dim_2) {
  return vector_level(g_vector_limit) >= kVectorAvx2 && dim_1 <= (1 << 24) && dim_2 <= (1 << 24) &&
         static_cast<long long>(dim_1) * dim_2 + dim_1 + 1 < 0x7fffffffLL;
}
#endif

template <bool kDummy, bool kODummy>
void interpolate(const float *data, int dim_1, int dim_2, float dummy, float ddummy, float *out,
                 int odim_1, int odim_2, float odummy, float oddummy, const double t[3][2]) {
  Interpolation c;
  c.data = data;
  c.dim_1 = dim_1;
  c.dim_2 = dim_2;
  c.dummy = dummy;
  c.ddummy = ddummy;
  c.odummy = odummy;
  c.oddummy = oddummy;
  c.minimum = Ipolmin(-1.0f);
  c.lim1 = static_cast<double>(dim_1) - 1.0;
  c.lim2 = static_cast<double>(dim_2) - 1.0;
  // The fast path converts coordinates to indices directly; Ipol2ldw refuses
  // coordinates beyond 2^30, which an array of that size could hold.
  c.fast = data && dim_1 <= (1 << 30) && dim_2 <= (1 << 30);
  // The row kernel, chosen once for the image.
  auto row = interpolate_row<kDummy, kODummy>;
#if defined(VEXA_X86_KERNELS)
  if (c.fast && avx2_usable(dim_1, dim_2)) row = vexa_affine::interpolate_row_avx2<kDummy, kODummy>;
#endif
  for (int i2 = 0; i2 < odim_2; ++i2)
    row(c, t, i2, out + static_cast<std::ptrdiff_t>(i2) * odim_1, odim_1);
}

// a when c, else b, by bit masks.
inline float select(bool c, float a, float b) {
  const std::uint32_t m = 0u - static_cast<std::uint32_t>(c);
  return std::bit_cast<float>((std::bit_cast<std::uint32_t>(a) & m) |
                              (std::bit_cast<std::uint32_t>(b) & ~m));
}

// The output variances that count as the marker -1, |v + 1| <= 0.1 in
// double precision: the rounded sum v + 1 grows with v, so that they are the
// floats of one interval [lo, hi] (the two tests agree on every float),
// found here once by stepping from its edges to the last float inside; the
// float comparison runs on vectors where the double one does not.
struct MarkerRange {
  float lo, hi;
};
MarkerRange marker_range() {
  auto marker = [](float v) { return std::fabs(static_cast<double>(v) + 1.0) <= 0.1; };
  MarkerRange r{-1.1f, -0.9f};
  while (!marker(r.lo)) r.lo = std::nextafter(r.lo, -1.0f);
  while (marker(std::nextafter(r.lo, -2.0f))) r.lo = std::nextafter(r.lo, -2.0f);
  while (!marker(r.hi)) r.hi = std::nextafter(r.hi, -1.0f);
  while (marker(std::nextafter(r.hi, 0.0f))) r.hi = std::nextafter(r.hi, 0.0f);
  return r;
}

// Integrating mode: each output pixel integrates the unit square centred on
// the point that the interpolating mode samples, the squares of a row in
// pieces of kPiece by Isum2ldwESquares (exactly Isum2ldwE for each square).
template <bool kODummy>
void integrate(float *data, float *vardat, int dim_1, int dim_2, float dummy, float ddummy,
               float *out, float *varout, int odim_1, int odim_2, float odummy, float oddummy,
               const double t[3][2]) {
  constexpr int kPiece = 256;
  const MarkerRange marker = marker_range();
  float u1[kPiece], u2[kPiece], sum[kPiece], weight[kPiece], varsum[kPiece], varweight[kPiece];
  int cnt[kPiece];
  for (int i2 = 0; i2 < odim_2; ++i2) {
    const double b1 = t[1][0] * i2, b2 = t[1][1] * i2;
    float *orow = out + static_cast<std::ptrdiff_t>(i2) * odim_1;
    float *vrow = varout + static_cast<std::ptrdiff_t>(i2) * odim_1;
    for (int p0 = 0; p0 < odim_1; p0 += kPiece) {
      const int n = odim_1 - p0 < kPiece ? odim_1 - p0 : kPiece;
      for (int k = 0; k < n; ++k) {
        u1[k] = map_coordinate(t[0][0], p0 + k, b1, t[2][0]);
        u2[k] = map_coordinate(t[0][1], p0 + k, b2, t[2][1]);
      }
      if (!Isum2ldwESquares(data, vardat, dim_1, dim_2, dummy, ddummy, u1, u2, n, sum, weight,
                            varsum, varweight, cnt))
        continue;
      // Without branches, so that the loop runs on vectors: every candidate
      // of every pixel is formed and bit masks pick one (a selection the
      // compiler cannot turn back into a branch around an operation), a
      // pixel without a value (or without a variance) stored back unchanged.
      float *o = orow + p0, *v = vrow + p0;
      for (int k = 0; k < n; ++k) {
        const bool value = cnt[k] != 0, variance = value & (varsum[k] >= 0.0f);
        const float x = o[k], q = sum[k] / weight[k];
        const bool replace = kODummy && !(std::fabs(x - odummy) > oddummy);
        o[k] = select(value, select(replace, q, x + q), x);
        const float y = v[k], e = varsum[k] / (varweight[k] * varweight[k]);
        const bool first = (y >= marker.lo) & (y <= marker.hi);
        v[k] = select(variance, select(first, e, y + e), y);
      }
    }
  }
}

}  // namespace

int vexa_affine::affine_vector_level(int level) {
  const int previous = g_vector_limit;
  g_vector_limit = level < kVectorNone ? kVectorNone : (level > kVectorAvx512 ? kVectorAvx512 : level);
  return previous;
}

void AffineFloat2d(float *data, float *vardat, long dim_1, long dim_2, float dummy,
                   float ddummy, float *out, float *varout, long odim_1, long odim_2,
                   float odummy, float oddummy, double t[3][2], int isw, int initialize,
                   int *pstatus) {
  constexpr const char *kRoutine = "AffineFloat2d";
  *pstatus = Failed;
  if (isw < 1 && invert_amat(t, t) != 0) {
    fail(pstatus, FloatingPointError, kRoutine, "transformation cannot be inverted");
    return;
  }
  if (dim_1 > INT_MAX || dim_2 > INT_MAX || odim_1 > INT_MAX || odim_2 > INT_MAX) {
    fail(pstatus, OutOfRange, kRoutine, "image dimension");
    return;
  }
  const int n1 = dim_1 > 0 ? static_cast<int>(dim_1) : 0, n2 = dim_2 > 0 ? static_cast<int>(dim_2) : 0;
  const int o1 = odim_1 > 0 ? static_cast<int>(odim_1) : 0, o2 = odim_2 > 0 ? static_cast<int>(odim_2) : 0;
  if (!out) {
    *pstatus = Success;
    return;
  }
  const std::size_t on = static_cast<std::size_t>(o1) * static_cast<std::size_t>(o2);
  if (initialize) {
    const float start = ipol_start_value(odummy, oddummy);
    for (std::size_t i = 0; i < on; ++i) out[i] = start;
    if (varout)
      for (std::size_t i = 0; i < on; ++i) varout[i] = static_cast<float>(VarDummy);
  }

  const bool dd = DUMMYDEFINED(dummy, ddummy), odd = DUMMYDEFINED(odummy, oddummy);
  if (varout) {
    if (odd)
      integrate<true>(data, vardat, n1, n2, dummy, ddummy, out, varout, o1, o2, odummy, oddummy, t);
    else
      integrate<false>(data, vardat, n1, n2, dummy, ddummy, out, varout, o1, o2, odummy, oddummy, t);
  } else if (dd) {
    if (odd)
      interpolate<true, true>(data, n1, n2, dummy, ddummy, out, o1, o2, odummy, oddummy, t);
    else
      interpolate<true, false>(data, n1, n2, dummy, ddummy, out, o1, o2, odummy, oddummy, t);
  } else {
    if (odd)
      interpolate<false, true>(data, n1, n2, dummy, ddummy, out, o1, o2, odummy, oddummy, t);
    else
      interpolate<false, false>(data, n1, n2, dummy, ddummy, out, o1, o2, odummy, oddummy, t);
  }
  *pstatus = Success;
}

namespace {

void print_amat(const char *name, const double m[3][2]) {
  for (int k = 0; k < 2; ++k)
    for (int i = 0; i < 3; ++i) std::printf("%s[%d][%d] = %g\n", name, i, k, m[i][k]);
}

template <class T>
bool try_assign(std::vector<T> &v, std::size_t n) {
  try {
    v.assign(n, T());
    return true;
  } catch (const std::bad_alloc &) {
    return false;
  }
}

}  // namespace

void Affine(CmdBlk *pcb, ImgHeadBlk *ihb, int InputBlock, int OutputBlock, double t[3][2],
            int initialize, int *pstatus) {
  constexpr const char *kRoutine = "Affine";
  const int len = pcb->ImgBlkLen;
  const std::size_t n = len > 0 ? static_cast<std::size_t>(len) : 0;
  std::vector<float> Off_1, Off_2, Ps_1, Ps_2;
  if (!try_assign(Off_1, n) || !try_assign(Off_2, n) || !try_assign(Ps_1, n) ||
      !try_assign(Ps_2, n)) {
    fail(pstatus, NotEnoughMemoryAvailable, kRoutine);
    return;
  }
  *pstatus = Success;
  if (len < 2) {
    std::fprintf(stderr, kNotEnoughBlocks, len);
    fail(pstatus, Failed, kRoutine);
    return;
  }
  if (InputBlock < 0 || InputBlock >= len || OutputBlock < 0 || OutputBlock >= len) {
    fail(pstatus, Failed, kRoutine, "block number");
    return;
  }
  GetReferenceParameters(pcb, ihb, 0, len - 1, Off_1.data(), Off_2.data(), Ps_1.data(),
                         Ps_2.data(), pstatus);
  if (*pstatus != Success) return;
  const double Oi_1 = Off_1[InputBlock], Oi_2 = Off_2[InputBlock];
  const double Pi_1 = Ps_1[InputBlock], Pi_2 = Ps_2[InputBlock];
  const double Oo_1 = Off_1[OutputBlock], Oo_2 = Off_2[OutputBlock];
  const double Po_1 = Ps_1[OutputBlock], Po_2 = Ps_2[OutputBlock];

  // Input index coordinates to output index coordinates, from W = (I + Off)*Ps
  // on both sides.
  double tp[3][2];
  tp[0][0] = (Pi_1 / Po_1) * t[0][0];
  tp[1][0] = (Pi_2 / Po_1) * t[1][0];
  tp[2][0] = tp[0][0] * Oi_1 + t[2][0] / Po_1 + tp[1][0] * Oi_2 - Oo_1;
  tp[0][1] = (Pi_1 / Po_2) * t[0][1];
  tp[1][1] = (Pi_2 / Po_2) * t[1][1];
  tp[2][1] = tp[0][1] * Oi_1 + t[2][1] / Po_2 + tp[1][1] * Oi_2 - Oo_2;
  if (pcb->TestBit) print_amat("tp", tp);

  ImgHeadBlk &in = ihb[InputBlock];
  ImgHeadBlk &out = ihb[OutputBlock];
  AffineFloat2d(in.Data, in.VarDat, in.Dim[1], in.Dim[2], in.Dummy.V, in.DDummy.V, out.Data,
                out.VarDat, out.Dim[1], out.Dim[2], out.Dummy.V, out.DDummy.V, tp, -1, initialize,
                pstatus);
  if (*pstatus != Success) return;

  double pp[3][2];
  if (invert_amat(tp, pp) != 0) {
    fail(pstatus, FloatingPointError, kRoutine, "index matrix cannot be inverted");
    return;
  }
  if (pcb->TestBit) print_amat("pp", pp);

  // Lengths, in output pixels, of one input pixel step along each axis.
  const double L[3] = {0.0, std::sqrt(pp[0][0] * pp[0][0] + pp[0][1] * pp[0][1]),
                       std::sqrt(pp[1][0] * pp[1][0] + pp[1][1] * pp[1][1])};
  const long rsys = pcb->RSys.V;
  if (rsys != IO_Region)
    for (int k = 1; k <= 2; ++k) out.BinSiz[k].V = static_cast<float>(in.BinSiz[k].V / L[k]);
  const bool index_like = rsys == IO_Array || rsys == IO_Image || rsys == IO_Center || rsys == IO_Region;
  if (index_like && in.PixSiz[1].I && in.PixSiz[2].I)
    for (int k = 1; k <= 2; ++k) out.PixSiz[k].V = static_cast<float>(in.PixSiz[k].V / L[k]);
  const bool centre_moves = rsys == IO_Array || rsys == IO_Image || rsys == IO_Region || rsys == IO_Real;
  if (centre_moves) {
    if (in.Center[1].I && in.Center[2].I) {
      // The input centre as index coordinate, mapped into the output.
      const double c_1 = (in.Center[1].V - in.Offset[1].V) - 0.5;
      const double c_2 = (in.Center[2].V - in.Offset[2].V) - 0.5;
      out.Center[1].V = static_cast<float>(c_1 * pp[0][0] + c_2 * pp[1][0] + pp[2][0] +
                                           out.Offset[1].V + 0.5);
      out.Center[2].V = static_cast<float>(out.Offset[2].V + (c_1 * pp[0][1] + c_2 * pp[1][1] + pp[2][1]) +
                                           0.5);
    }
    if (OutputBlock == 0)
      for (int k = 1; k <= 2; ++k)
        if (out.Shift[k].I) out.Center[k].V = out.Center[k].V - out.Shift[k].V;
  }
}
