// Area integration with variances of many unit squares at arbitrary centres,
// the squares that the integrating mode of an affine resampling takes, one
// per output pixel.
//
// A unit square covers at most 2 x 2 pixels, so that each axis of it has the
// terms (i1, w1), (i1, w3) when it lies in one pixel column (or row), or
// (i1, w1), (i1 + 1, 1), (i1 + 1, w3) when it reaches into the next (the last
// a negative correction, as the general integration makes them). The squares
// are integrated in chunks, square j of a chunk in lane j: each lane takes
// its up to 3 x 3 terms in exactly the order and arithmetic of Isum2ldwE
// (the same products, single-precision sums in the same order, the same
// decisions), a missing third term adding +0, which leaves a sum unchanged
// (it never is -0); the lanes are independent, so that the loops over them
// run on vectors. A square with a NaN output goes through Isum2ldwE itself,
// so that even its NaN is that routine's. Beyond 2^23 the limits round to
// whole numbers up to 2 apart, which still covers two pixels; of all floats
// only u = -2^23 - 1 gives a square over three pixels, wholly outside every
// array, and a square that covers more goes through Isum2ldwE too.
#include <climits>
#include <cmath>
#include <cstddef>

#include "ipol.h"
#include "ipol_internal.h"
#include "ipol_squares_kernels.h"

namespace {

using ipol_squares_kernels::kLanes;
using ipol_squares_kernels::Out;
using ipol_squares_kernels::prepare_squares_for;
using ipol_squares_kernels::run_squares_for;
using ipol_squares_kernels::Squares;

template <int kWeighting>
int squares(float *Data, float *VarDat, int Dim_1, int Dim_2, float Dummy, float DDummy,
            const float *u_1, const float *u_2, int n, float *sum, float *weight, float *varsum,
            float *varweight, int *cnt) {
  const bool aa = ipol_internal::mode() == IPOL_ANTIALIASED;
  const float minimum = ipol_internal::minimum();
  const bool dummy = ipol_dummydefined(Dummy, DDummy);
  const bool narrow = static_cast<long long>(Dim_1) * Dim_2 <= INT_MAX;
  const int unit = ipol_internal::vector_unit();
  const auto prepare = aa ? prepare_squares_for<true>(unit) : prepare_squares_for<false>(unit);
  const auto run = dummy ? (VarDat ? run_squares_for<kWeighting, true, true>(unit)
                                   : run_squares_for<kWeighting, true, false>(unit))
                         : (VarDat ? run_squares_for<kWeighting, false, true>(unit)
                                   : run_squares_for<kWeighting, false, false>(unit));
  Squares q;
  int redo[kLanes];
  int values = 0;
  for (int k0 = 0; k0 < n; k0 += q.n) {
    q.n = n - k0 < kLanes ? n - k0 : kLanes;
    prepare(u_1 + k0, u_2 + k0, Data != nullptr, Dim_1, Dim_2, q);
    const Out o{sum + k0, weight + k0, varsum + k0, varweight + k0, cnt + k0};
    if (run(Data, VarDat, Dim_1, narrow, q, Dummy, DDummy, minimum, o, redo))
      for (int j = 0; j < q.n; ++j)
        if (redo[j])
          o.cnt[j] = Isum2ldwE(Data, VarDat, Dim_1, Dim_2, Dummy, DDummy, q.f1_1[j], q.f1_2[j],
                               q.f3_1[j], q.f3_2[j], &o.sum[j], &o.weight[j], &o.varsum[j],
                               &o.varweight[j]);
    for (int j = 0; j < q.n; ++j) values += o.cnt[j] != 0;
  }
  return values;
}

}  // namespace

int Isum2ldwESquares(float *Data, float *VarDat, int Dim_1, int Dim_2, float Dummy, float DDummy,
                     const float *u_1, const float *u_2, int n, float *sum, float *weight,
                     float *varsum, float *varweight, int *cnt) {
  switch (ipol_internal::weighting()) {
    case IPOL_EQUAL:
      return squares<IPOL_EQUAL>(Data, VarDat, Dim_1, Dim_2, Dummy, DDummy, u_1, u_2, n, sum,
                                 weight, varsum, varweight, cnt);
    case IPOL_WEIGHTED:
      return squares<IPOL_WEIGHTED>(Data, VarDat, Dim_1, Dim_2, Dummy, DDummy, u_1, u_2, n, sum,
                                    weight, varsum, varweight, cnt);
    default:
      for (int k = 0; k < n; ++k) cnt[k] = 0;
      return 0;
  }
}

// The baseline version of the kernels (ipol_squares_kernels.h).
namespace ipol_squares_kernels {
IPOL_SQUARES_KERNELS(plain, )
}  // namespace ipol_squares_kernels
