// Pixel arithmetic on two-dimensional float images with dummy pixels and an
// optional variance array: the dummy convention of the whole system, point
// interpolation, area integration over rectangles (with variances), and block
// rebinning. Owns three process-wide settings: interpolation mode, variance
// weighting and minimum covered fraction.
//
// Images are dense float arrays of Dim_1 columns and Dim_2 rows, axis 1
// fastest: element (i_1, i_2) is at index i_1 + i_2*Dim_1. Routines take index
// coordinates: pixel i has its centre at i and spans [i - 0.5, i + 0.5).
#pragma once

#include <cmath>
#include <cstddef>

// ---------------------------------------------------------------------------
// Dummy convention
// ---------------------------------------------------------------------------

inline constexpr double MinDDummy = 0.1;  // smallest dummy tolerance
inline constexpr double AccDummy = 1e-5;  // relative dummy tolerance
inline constexpr double VarDummy = -1.0;  // variance marker: no variance
inline constexpr double IPOLEPS = 1e-4;   // fraction below which a point lies on a pixel

// Coordinates whose magnitude exceeds this (and non-finite ones) are refused by
// the interpolation and integration routines before any integer conversion.
inline constexpr float IPOL_MAXCOORD = 1073741824.0f;  // 2^30

// max(DD, MinDDummy) in double precision; a NaN tolerance stays NaN, so that a
// NaN tolerance defines no dummy.
inline constexpr double ipol_ddlimit(double DD) { return DD < MinDDummy ? MinDDummy : DD; }

// 1 when a dummy is defined: abs(D) > max(DD, MinDDummy), in double precision.
inline bool ipol_dummydefined(double D, double DD) { return std::fabs(D) > ipol_ddlimit(DD); }

// V is usable: abs(V - D) > DD (the difference in single precision), or no
// dummy is defined. A NaN value is usable only when no dummy is defined.
inline bool ipol_nodummy(float V, float D, double DD) {
  float diff = V - D;  // single precision, as the convention fixes it
  return std::fabs(diff) > DD || !ipol_dummydefined(D, DD);
}

// V is a dummy: exactly the negation of ipol_nodummy, so that every value is
// either usable or a dummy (a NaN value is a dummy when a dummy is defined).
inline bool ipol_dummy(float V, float D, double DD) { return !ipol_nodummy(V, D, DD); }

// The value of a pixel that holds nothing yet: of an output pixel before
// values are added into it (UPDATE), and of an image made without data (a
// dummy stream). The dummy D when one is defined, else 0, so that without a
// defined dummy the first value is added to nothing and an empty image holds
// the values an image with the dummy 0 holds.
inline float ipol_start_value(float D, double DD) { return ipol_dummydefined(D, DD) ? D : 0.0f; }

// The smallest tolerance for the dummy D: max(MinDDummy, abs(D)*AccDummy).
inline double ipol_ddset(double D) {
  double t = std::fabs(D) * AccDummy;
  return t > MinDDummy ? t : MinDDummy;
}

// The value of DE after UPDATE: V when DE is a dummy, else DE + V, added in
// the precision of the operands' types (as DE += V would), so that a double V
// is added to a float DE in double and rounded once on assignment.
template <class TE, class TV>
inline auto ipol_updated(TE DE, TV V, float D, double DD) -> decltype(DE + V) {
  using Sum = decltype(DE + V);
  return ipol_dummy(static_cast<float>(DE), D, DD) ? static_cast<Sum>(V) : DE + V;
}

#define DDSET(D) ipol_ddset(D)
#define DUMMYDEFINED(D, DD) (ipol_dummydefined((D), (DD)) ? 1 : 0)
#define NODUMMYDEFINED(D, DD) (ipol_dummydefined((D), (DD)) ? 0 : 1)
#define DUMMY(V, D, DD) (ipol_dummy((V), (D), (DD)) ? 1 : 0)
#define NODUMMY(V, D, DD) (ipol_nodummy((V), (D), (DD)) ? 1 : 0)
// When DE is a dummy it takes V, else V is added to it.
#define UPDATE(DE, V, D, DD) ((DE) = ipol_updated((DE), (V), (D), (DD)))

// ---------------------------------------------------------------------------
// Coordinates and pointers
// ---------------------------------------------------------------------------

// Splits f into I = floor(f) (as int) and R = f - I (in [0, 1)). A value
// outside the int range saturates I at its limits (R then is 0), NaN gives
// I = INT_MIN and R = 0; callers refuse such coordinates before.
void ipol_idx(float f, int *I, float *R);
#define IDX(f, I, R) ipol_idx((f), &(I), &(R))

// Pointer to element (I1, I2) of array A with D1 columns (64-bit offsets).
#define ABSPTR(A, D1, D2, I1, I2) \
  ((A) + (static_cast<std::ptrdiff_t>(I1) + static_cast<std::ptrdiff_t>(I2) * static_cast<std::ptrdiff_t>(D1)))
// The pointer A moved to the next column, the next row, or both.
#define NEXTCOL(A, D1, D2) ((A) + 1)
#define NEXTROW(A, D1, D2) ((A) + static_cast<std::ptrdiff_t>(D1))
#define NEXTCOLROW(A, D1, D2) ((A) + 1 + static_cast<std::ptrdiff_t>(D1))

// ---------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------

enum IpolModeValue { IPOL_NORMAL = 1, IPOL_ANTIALIASED = 2 };
enum IpolWeightValue { IPOL_EQUAL = 4, IPOL_WEIGHTED = 8 };

// Sets the interpolation mode when mode is IPOL_NORMAL or IPOL_ANTIALIASED
// (anything else changes nothing). Returns the current mode (default 1).
int Ipolmode(int mode);
// "normal", "antialiased", or "undefined".
const char *Ipolmode2str(int mode);
// Sets the variance weighting when method is IPOL_EQUAL or IPOL_WEIGHTED
// (anything else changes nothing). Returns the current weighting (default 4).
int Ipolweight(int method);
// "equal", "weighted", or "undefined".
const char *Ipolweight2str(int method);
// Sets the minimum covered fraction when minimum >= 0 (negative or NaN changes
// nothing; -1 reads it). Returns the current value (default 0.5).
float Ipolmin(float minimum);

// ---------------------------------------------------------------------------
// Interpolation at a point (f_1, f_2), index coordinates
// ---------------------------------------------------------------------------

// Bilinear weights of the up to four neighbours of the point that lie in the
// array and are usable: *sum = sum of weight*value, *weight = sum of weights.
// Returns the number of neighbours used, or 0 (no value) when Data is NULL, the
// point is non-finite, huge, or more than one pixel outside the array, or the
// minimum covered fraction exceeds abs(*weight).
int Ipol2ldw(float *Data, int Dim_1, int Dim_2, float Dummy, float DDummy, float f_1, float f_2,
             float *sum, float *weight);
// Ipol2ldw with *value = sum/weight when the result is non-zero (with result 0
// *value holds the unnormalised sum and is no value). Returns Ipol2ldw's result.
int Ipol2ld(float *Data, int Dim_1, int Dim_2, float Dummy, float DDummy, float f_1, float f_2,
            float *value);
// Same as Ipol2ld.
int Ipol2d(float *Data, int Dim_1, int Dim_2, float Dummy, float DDummy, float f_1, float f_2,
           float *value);
// Plain bilinear interpolation without dummies: *value = (sum w*v)/(sum w)
// over the neighbours that lie in the array; 0 when Data is NULL, the point is
// non-finite or huge, or no neighbour lies in the array. Never reads outside.
void Ipol2(float *Data, int Dim_1, int Dim_2, float f_1, float f_2, float *value);

// ---------------------------------------------------------------------------
// Integration over the rectangle [f1_1, f3_1] x [f1_2, f3_2], index coordinates
// ---------------------------------------------------------------------------
// Each pixel is weighted by its overlap with the rectangle (clipped to the
// array); the results are sums, the caller divides. A rectangle given with
// f3 < f1 on one axis gives negative sums. In antialiased mode an axis not
// longer than one pixel is widened to one pixel about its centre and the sums
// are scaled back to the given area. The result is the number of terms taken,
// or 0 (no value) when Data is NULL, a coordinate is non-finite or huge, the
// rectangle covers no part of the array (wholly outside, or zero width in
// normal mode), abs(*weight) < 1e-32, or the minimum covered fraction times the
// area exceeds abs(*weight). The outputs keep their values either way.

// Without variances. A unit square (both extents exactly 1) is interpolated
// at its centre with Ipol2ldw instead.
int Isum2ldw(float *Data, int Dim_1, int Dim_2, float Dummy, float DDummy, float f1_1, float f1_2,
             float f3_1, float f3_2, float *sum, float *weight);
// With variances, dispatching on the variance weighting: IPOL_EQUAL calls
// Isum2ldwEe, IPOL_WEIGHTED Isum2ldwEw; any other weighting returns 0 and
// leaves the outputs untouched. *varsum -1 means there is no variance;
// *varweight is abs(*weight), so *varsum/(*varweight)^2 is the variance of the
// mean *sum/(*weight).
int Isum2ldwE(float *Data, float *VarDat, int Dim_1, int Dim_2, float Dummy, float DDummy,
              float f1_1, float f1_2, float f3_1, float f3_2, float *sum, float *weight,
              float *varsum, float *varweight);
// Equal weighting: sums as Isum2ldw (no unit-square shortcut); *varsum is the
// overlap-weighted sum of the variances, or -1 when a contributing term has
// no variance (negative or NaN). VarDat NULL reads every variance as 0.
int Isum2ldwEe(float *Data, float *VarDat, int Dim_1, int Dim_2, float Dummy, float DDummy,
               float f1_1, float f1_2, float f3_1, float f3_2, float *sum, float *weight,
               float *varsum, float *varweight);
// Inverse-variance weighting: *sum/(*weight) is the mean weighted by
// overlap/variance, *weight the covered area of the terms taken, and
// *varsum/(*varweight)^2 = 1/sum(overlap/variance) the variance of that mean
// (1/sum(1/var) for whole pixels). Terms without variance are left out. When
// some term has variance exactly 0, only the zero-variance terms count, with
// plain weights, and *varsum is 0. VarDat NULL reads every variance as 0.
int Isum2ldwEw(float *Data, float *VarDat, int Dim_1, int Dim_2, float Dummy, float DDummy,
               float f1_1, float f1_2, float f3_1, float f3_2, float *sum, float *weight,
               float *varsum, float *varweight);

// A row of n rectangles that share the axis-2 limits [f1_2, f3_2] and step
// along axis 1: rectangle k is [a_k, a_k + Df_1] x [f1_2, f3_2] with a_0 =
// f1_1 and a_(k+1) = a_k + Df_1, both in single precision (the limits a
// caller gets by adding Df_1 to a running lower limit). Element k of sum,
// weight and cnt (each n elements) gets exactly what Isum2ldw gives for
// rectangle k, its result in cnt[k]: the same sums to the bit, in every
// setting. Several rectangles are integrated side by side, each in its own
// fixed term order, which makes a row several times faster than n calls.
// Returns the number of rectangles with a non-zero result; n <= 0 does
// nothing.
int Isum2ldwRow(float *Data, int Dim_1, int Dim_2, float Dummy, float DDummy, float f1_1,
                float Df_1, int n, float f1_2, float f3_2, float *sum, float *weight, int *cnt);
// The same row with variances: element k of the five output arrays gets
// exactly what Isum2ldwE gives for rectangle k (outputs, result in cnt[k]).
// With a weighting other than IPOL_EQUAL and IPOL_WEIGHTED every cnt[k] is 0,
// the other outputs are left untouched, and the result is 0.
int Isum2ldwERow(float *Data, float *VarDat, int Dim_1, int Dim_2, float Dummy, float DDummy,
                 float f1_1, float Df_1, int n, float f1_2, float f3_2, float *sum, float *weight,
                 float *varsum, float *varweight, int *cnt);
// n unit squares at arbitrary centres, with variances: square k is centred
// on (u_1[k], u_2[k]), with the limits u - 0.5 and u + 0.5 on each axis
// computed in double precision and rounded to float (as the integrating mode
// of the affine resampling forms them). Element k of sum, weight, varsum,
// varweight and cnt (each n elements) gets exactly what Isum2ldwE gives for
// square k (outputs, result in cnt[k]), to the bit, in every setting. The
// squares are integrated side by side, which makes a row of them several
// times faster than n calls. Returns the number of squares with a non-zero
// result; n <= 0 does nothing. With a weighting other than IPOL_EQUAL and
// IPOL_WEIGHTED every cnt[k] is 0, the other outputs are left untouched, and
// the result is 0.
int Isum2ldwESquares(float *Data, float *VarDat, int Dim_1, int Dim_2, float Dummy, float DDummy,
                     const float *u_1, const float *u_2, int n, float *sum, float *weight,
                     float *varsum, float *varweight, int *cnt);

// ---------------------------------------------------------------------------
// Block rebinning
// ---------------------------------------------------------------------------

// Sums (Average non-zero: averages) the usable pixels of each Bin_1 x Bin_2
// block into the next element of DataOut; a block without usable pixel gives
// Dummy. Incomplete blocks at the high ends are dropped. Bins <= 0 count as 1.
// DataOut may equal Data (in place); DataOut needs (Dim_1/Bin_1)*(Dim_2/Bin_2)
// elements. *pOutDim_1, *pOutDim_2 (each may be NULL) get the output
// dimensions (the input dimensions when nothing is done: DataOut or Data NULL,
// or bins of 1 in place). Dimensions below 1 give an empty output.
void IpolRebin2(float *Data, int Dim_1, int Dim_2, float *DataOut, int *pOutDim_1, int *pOutDim_2,
                float Dummy, float DDummy, int Bin_1, int Bin_2, int Average);
