// The routine module: the public float-array steps of the conditioning, the
// offsets and pixel sizes of the reference systems, the scaling of an output
// geometry to its inputs, common rectangles and output ranges, the angular and
// s^2 factors and the projections.
#include "VexaRoutine.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <numbers>
#include <string>

#include "VexaImage.h"
#include "VexaOption.h"
#include "VexaRoutine_internal.h"
#include "omxpack/num/bounded.h"
#include "omxpack/num/ipol.h"
#include "omxpack/num/project.h"

using vexa_routine::divisor_ok;
using vexa_routine::fail;

// ---------------------------------------------------------------------------
// Public twins of the conditioning steps
// ---------------------------------------------------------------------------

void RebinFloat2d(float *dataIn, float *dataOut, long *dim_1, long *dim_2, float dummy,
                  float ddummy, long bin_1, long bin_2, long ave) {
  // Forwards every argument unchanged to the conditioning step; the dimensions go by pointer
  // because rebin_float_2d takes them that way.
  rebin_float_2d(dataIn, dataOut, dim_1, dim_2, dummy, ddummy, bin_1, bin_2, ave);
}

void ClipFloat2d(float *data, long dim_1, long dim_2, float dummy, float ddummy, float minclip,
                 int minclipI, float maxclip, int maxclipI) {
  // The variance array is passed as null, so only the data values are clipped.
  clip_data_2d(data, nullptr, dim_1, dim_2, dummy, ddummy, minclip, minclipI, maxclip, maxclipI);
}

void TransformFloat2d(float *data, long dim_1, long dim_2, float dummy, float ddummy,
                      float factor, float constant) {
  // Forwards the arguments unchanged; dummy pixels are passed on as dummy and ddummy for the
  // callee to handle.
  transform_float_2d(data, dim_1, dim_2, dummy, ddummy, factor, constant);
}

void GnawFloat2d(float *data, float *vardat, long dim_1, long dim_2, float dummy, float ddummy,
                 long gnaw_1, long gnaw_2, int *pstatus) {
  // Unlike the other public steps, this one takes a variance array and a status, and passes both
  // through.
  gnaw_data_2d(data, vardat, dim_1, dim_2, dummy, ddummy, gnaw_1, gnaw_2, pstatus);
}

// ---------------------------------------------------------------------------
// Reference systems
// ---------------------------------------------------------------------------

namespace {

// The first %s is the routine and the second the system's name from reftostr; the per-key detail
// goes into the error report.
constexpr const char *kMissingParameters =
    "%s : Missing parameters for the chosen reference system (%s)\n";
// The system number is printed with %ld because reference systems travel as long.
constexpr const char *kUnknownSystem = "%s : Unknown reference system %ld\n";
// The argument order is coordinate, then routine; coordinate_arrays passes them in that order.
constexpr const char *kUndefinedInput = "ERROR: Undefined input coordinate %d in %s\n";
constexpr const char *kUndefinedOutput = "ERROR: Undefined output coordinate %d in %s\n";
// Printed by GetLinearRange before it ends the process when mode is neither 1 nor 2.
constexpr const char *kUndefinedMode = "%s : undefined mode %d\n";
// Printed before the four names arc_lfactor accepts: Center, Normal, Tangens and Vexa.
constexpr const char *kOnlySystems = "Only the following reference systems can be chosen:\n";

// Header values a reference system needs (besides the offset, which every
// system but Array needs).
struct SystemNeeds {
  // One flag per row of kNeededValues, which reaches each flag through a member pointer.
  bool offset, center, pixsiz, distance, wavelength;
};

// GetReferenceC indexes this table directly with RSys after checking IO_Array <= RSys <= IO_Vexa,
// so the rows must keep the numbering of the IO_ constants with row 0 unused.
constexpr SystemNeeds kNeeds[] = {
    {false, false, false, false, false},  // 0: unknown
    {false, false, false, false, false},  // Array
    {true, false, false, false, false},   // Image
    {true, true, false, false, false},    // Center
    {true, false, false, false, false},   // Region (the bin size is not checked)
    {true, false, true, false, false},    // Real
    {true, true, true, false, false},     // Normal
    {true, true, true, true, false},      // Tangens
    {true, true, true, true, true},       // Vexa
};

// One value a reference system needs: its header keys (one, or one per
// coordinate), the set flags of the header block and the image option that
// sets it.
struct NeededValue {
  // Selects the SystemNeeds flag that says whether a system needs this value.
  bool SystemNeeds::*needed;
  const char *key_1, *key_2;  // key_2 null: one value for both coordinates
  const IO_float *(*flag)(const ImgHeadBlk &h, int k);
  // The option number that ImageOptionWord turns into the option's word for the report.
  int option;
};

// The order of the rows is the order of the entries in the missing-values report.
constexpr NeededValue kNeededValues[] = {
    {&SystemNeeds::offset, KOffset_1, KOffset_2,
     [](const ImgHeadBlk &h, int k) { return &h.Offset[k]; }, NOffset},
    {&SystemNeeds::center, KCenter_1, KCenter_2,
     [](const ImgHeadBlk &h, int k) { return &h.Center[k]; }, NCenter},
    {&SystemNeeds::pixsiz, KPixSiz_1, KPixSiz_2,
     [](const ImgHeadBlk &h, int k) { return &h.PixSiz[k]; }, NPixSiz},
    {&SystemNeeds::distance, KSampleDistance, nullptr,
     [](const ImgHeadBlk &h, int) { return &h.SampleDistance; }, NSampleDistance},
    {&SystemNeeds::wavelength, KWaveLength, nullptr,
     [](const ImgHeadBlk &h, int) { return &h.WaveLength; }, NWaveLength},
};

// True when a value the system needs for coordinate k is not set.
bool lacks_values(const SystemNeeds &need, const ImgHeadBlk &h, int k) {
  // Stops at the first value that is needed but not set; only coordinate k is checked here, while
  // the report checks both coordinates.
  for (const NeededValue &v : kNeededValues)
    if (need.*v.needed && !v.flag(h, k)->I) return true;
  return false;
}

// The report's detail on the values block blkno lacks, for both
// coordinates: "missing: <key>[, <key>] (<option>), ..." with the option
// that sets each; the output block takes its geometry from the first input,
// so its values are set by the input's option or its own.
std::string missing_values(const SystemNeeds &need, const ImgHeadBlk &h, int blkno) {
  // Example: a Normal system whose block lacks Center_2 and PixSiz_1 gives "missing: <KCenter_2>
  // (<option>), <KPixSiz_1> (<option>)".
  std::string detail;
  for (const NeededValue &v : kNeededValues) {
    if (!(need.*v.needed)) continue;
    std::string keys;
    if (!v.flag(h, 1)->I) keys = v.key_1;
    // Single values have no key_2, so only coordinate 1's flag decides them; for pairs the second
    // key is joined with ", " when both are missing.
    if (v.key_2 && !v.flag(h, 2)->I) keys += (keys.empty() ? "" : ", ") + std::string(v.key_2);
    if (keys.empty()) continue;
    // ImageOptionWord's return value is used directly as text, so it gives back the buffer it
    // filled.
    char own[16], input[16];
    ImageOptionWord(own, sizeof own, blkno, v.option);
    std::string options = own;
    // Block 0 is the output, so input block 1's option is listed first: "<input option> or <output
    // option>".
    if (blkno == 0) options = std::string(ImageOptionWord(input, sizeof input, 1, v.option)) +
                              " or " + options;
    detail += (detail.empty() ? "missing: " : ", ") + keys + " (" + options + ")";
  }
  return detail;
}

// Refuses a divisor that is 0 or not finite: OutOfRange with the keyword and
// value as detail.
bool check_divisor(double x, const char *key, int *pstatus) {
  if (divisor_ok(x)) return true;
  char detail[128];
  // format_bounded keeps the detail within 128 characters, however long the printed value is.
  format_bounded(detail, sizeof detail, "%s = %g", key, x);
  fail(pstatus, OutOfRange, "GetReferenceC", detail);
  return false;
}

// The arrays of a coordinate (1 or 2); any other coordinate ends the process.
void coordinate_arrays(int coordinate, float *Off_1, float *Ps_1, float *Off_2, float *Ps_2,
                       float **Off, float **Ps, const char *message, const char *routine) {
  if (coordinate == 1) {
    *Off = Off_1;
    *Ps = Ps_1;
  } else if (coordinate == 2) {
    *Off = Off_2;
    *Ps = Ps_2;
  } else {
    // Invalid coordinates end the whole process rather than returning a status.
    std::fprintf(stderr, message, coordinate, routine);
    std::exit(-1);
  }
}

}  // namespace

// Checks the system number and coordinate, then that every value the system needs is set, then
// that its divisors are usable. Only then does it compute offset and pixel size with the system's
// macro; *Off and *Ps are written only on success.
void GetReferenceC(long RSys, ImgHeadBlk *ihb, int coordinate, int blockno, float *Off,
                   float *Ps, int *pstatus) {
  *pstatus = Success;
  constexpr const char *kRoutine = "GetReferenceC";
  // This range check must come before kNeeds[RSys] is read.
  if (RSys < IO_Array || RSys > IO_Vexa) {
    std::fprintf(stderr, kUnknownSystem, kRoutine, RSys);
    fail(pstatus, Failed, kRoutine);
    return;
  }
  // Unlike the range routines, a bad coordinate here only fails; nothing is printed and the
  // process does not exit.
  if (coordinate != 1 && coordinate != 2) {
    fail(pstatus, Failed, kRoutine);
    return;
  }
  // Offset, Center, BinSiz and PixSiz are indexed by the coordinate itself (1 or 2).
  const ImgHeadBlk &h = ihb[blockno];
  const int k = coordinate;
  const SystemNeeds &need = kNeeds[RSys];
  if (lacks_values(need, h, k)) {
    std::fprintf(stderr, kMissingParameters, kRoutine, reftostr(RSys));
    std::string detail;
    // Building the detail allocates memory; if that fails, the status is still set to Failed.
    try {
      detail = missing_values(need, h, blockno);
    } catch (const std::bad_alloc &) {
      // The report then has no detail line.
    }
    fail(pstatus, Failed, kRoutine, detail.empty() ? nullptr : detail.c_str());
    return;
  }

  // All values are read for every system; only those the system needs have been checked as set
  // above.
  const float O = h.Offset[k].V, Z = h.Center[k].V, B = h.BinSiz[k].V, P = h.PixSiz[k].V;
  const float S = h.SampleDistance.V, W = h.WaveLength.V;
  // Divisors are checked in the order pixel size, bin size (Region only), distance, wavelength;
  // the first one refused is reported as OutOfRange.
  if (need.pixsiz && !check_divisor(P, k == 1 ? KPixSiz_1 : KPixSiz_2, pstatus)) return;
  if (RSys == IO_Region && !check_divisor(B, k == 1 ? KBinSiz_1 : KBinSiz_2, pstatus)) return;
  if (need.distance && !check_divisor(S, KSampleDistance, pstatus)) return;
  if (need.wavelength && !check_divisor(W, KWaveLength, pstatus)) return;

  // Sums in single precision; the Vexa pixel size is (P/S) in single
  // precision times 1e-9/W in double, stored as float.
  float off = 0.0f, ps = 1.0f;
  // off = 0 and ps = 1 are the starting values; Region is computed in place as offset plus DAI
  // with the bin size as pixel size.
  switch (RSys) {
    case IO_Array: ARRAYREF(off, ps); break;
    case IO_Image: IMAGEREF(off, ps, O); break;
    case IO_Center: CENTERREF(off, ps, O, Z); break;
    case IO_Region: off = O + static_cast<float>(DAI); ps = B; break;
    case IO_Real: REALREF(off, ps, O, P); break;
    case IO_Normal: NORMALREF(off, ps, O, P, Z); break;
    case IO_Tangens: TANGENSREF(off, ps, O, P, Z, S); break;
    case IO_Vexa: VEXAREF(off, ps, O, P, Z, S, W); break;
  }
  // Also refuses a pixel size of 0 or infinity that comes out of the computation itself, for
  // example a float product that overflows, even though every input passed its check.
  if (!check_divisor(ps, k == 1 ? "Ps_1" : "Ps_2", pstatus)) return;
  *Off = off;
  *Ps = ps;
}

// Coordinate 2 is not attempted when coordinate 1 fails, so Off_2 and Ps_2 then keep their old
// values.
void GetReference(long RSys, int blockno, ImgHeadBlk *ihb, float *Off_1, float *Off_2,
                  float *Ps_1, float *Ps_2, int *pstatus) {
  GetReferenceC(RSys, ihb, 1, blockno, Off_1, Ps_1, pstatus);
  if (*pstatus != Success) return;
  GetReferenceC(RSys, ihb, 2, blockno, Off_2, Ps_2, pstatus);
}

void GetReferenceParametersC(long RSys, CmdBlk *pcb, ImgHeadBlk *ihb, int coordinate,
                             int MinImage, int MaxImage, float *Off, float *Ps, int *pstatus) {
  constexpr const char *kRoutine = "GetReferenceParametersC";
  vexa_enter(pstatus, vexa_routine::kModule, kRoutine, nullptr, pcb->TestBit != 0, "%s : %s\n",
             reftostr(RSys));
  // Off and Ps are indexed by block number, so they need MaxImage + 1 entries; a failure stops the
  // loop with the earlier blocks already written.
  for (int b = MinImage; b <= MaxImage; ++b) {
    GetReferenceC(RSys, ihb, coordinate, b, &Off[b], &Ps[b], pstatus);
    if (*pstatus != Success) return;
  }
  // The output's shift option moves the output's origin.
  if (MinImage == 0 && (coordinate == 1 || coordinate == 2) && ihb[0].Shift[coordinate].I)
    Off[0] = Off[0] - ihb[0].Shift[coordinate].V;
  // The trace prints after the shift, so the output's offset appears as actually used.
  if (pcb->TestBit)
    for (int b = MinImage; b <= MaxImage; ++b)
      std::printf("Off_%u[%d] = % g, Ps_%u[%d] = % g\n", static_cast<unsigned>(coordinate), b,
                  static_cast<double>(Off[b]), static_cast<unsigned>(coordinate), b,
                  static_cast<double>(Ps[b]));
}

void GetReferenceParameters(CmdBlk *pcb, ImgHeadBlk *ihb, int MinImage, int MaxImage,
                            float *Off_1, float *Off_2, float *Ps_1, float *Ps_2, int *pstatus) {
  // Both coordinates use the command block's reference system; coordinate 2 runs only after
  // coordinate 1 succeeds.
  GetReferenceParametersC(pcb->RSys.V, pcb, ihb, 1, MinImage, MaxImage, Off_1, Ps_1, pstatus);
  if (*pstatus != Success) return;
  GetReferenceParametersC(pcb->RSys.V, pcb, ihb, 2, MinImage, MaxImage, Off_2, Ps_2, pstatus);
}

// ---------------------------------------------------------------------------
// Scaling of the output geometry
// ---------------------------------------------------------------------------

namespace {

// A pixel size or ratio to divide by: OutOfRange when it is 0 or not finite,
// DivByZero when it is below 1e-30 in magnitude.
bool ratio_divisor_ok(float x, const char *routine, int *pstatus) {
  if (!divisor_ok(x)) {
    fail(pstatus, OutOfRange, routine);
    return false;
  }
  // A finite, nonzero magnitude below 1e-30 is refused as well, as DivByZero rather than
  // OutOfRange.
  if (std::fabs(x) < 1e-30f) {
    fail(pstatus, DivByZero, routine);
    return false;
  }
  return true;
}

}  // namespace

// Scales the output header's bin or pixel size and centre by r = Ps[OutImage] / Ps[MinImage],
// taken from the InCoordinate arrays. Example: output pixel size 2 and input 1 give r = 2; in
// Region the pixel size doubles and the centre halves.
void UpdateLinearParameters(CmdBlk *pcb, ImgHeadBlk *ihb, int OutCoordinate, int InCoordinate,
                            int OutImage, int MinImage, int MaxImage, float *Off_1,
                            float *Off_2, float *Ps_1, float *Ps_2, int *pstatus) {
  constexpr const char *kRoutine = "UpdateLinearParameters";
  *pstatus = Failed;
  if (pcb->TestBit)
    std::printf("%s : (OutCoordinate %d, InCoordinate %d)\n", kRoutine, OutCoordinate,
                InCoordinate);
  // No output or an empty block range is not an error: success with nothing changed.
  if (OutImage < 0 || MinImage < 0 || MinImage > MaxImage) {
    *pstatus = Success;
    return;
  }
  float *Off = nullptr, *Ps = nullptr;
  // InCoordinate is validated (a bad one ends the process) before the no-op case of an output that
  // is also the first block.
  coordinate_arrays(InCoordinate, Off_1, Ps_1, Off_2, Ps_2, &Off, &Ps, kUndefinedInput, kRoutine);
  if (OutImage == MinImage) {
    *pstatus = Success;
    return;
  }
  if (OutCoordinate != 1 && OutCoordinate != 2) {
    std::fprintf(stderr, kUndefinedOutput, OutCoordinate, kRoutine);
    std::exit(-1);
  }
  const float pmin = Ps[MinImage];
  if (!ratio_divisor_ok(pmin, kRoutine, pstatus)) return;
  // r is formed in single precision, so the rescaled header values carry float rounding.
  const float r = Ps[OutImage] / pmin;  // single precision

  const long rsys = pcb->RSys.V;
  ImgHeadBlk &h = ihb[OutImage];
  const int k = OutCoordinate;
  // Only Region and Real divide the centre by r; since r is checked first, a refused r leaves the
  // header untouched.
  if (rsys == IO_Region || rsys == IO_Real) {
    // The centre is divided by r: checked before anything changes.
    if (!ratio_divisor_ok(r, kRoutine, pstatus)) return;
    if (rsys == IO_Region) {
      // Only fields whose flag is 0 or more are rescaled; a negative flag keeps its value.
      if (h.PixSiz[k].I >= 0) h.PixSiz[k].V = h.PixSiz[k].V * r;
    } else {
      if (h.BinSiz[k].I >= 0) h.BinSiz[k].V = h.BinSiz[k].V * r;
    }
    if (h.Center[k].I >= 0) h.Center[k].V = h.Center[k].V / r;
  } else {
    if (h.BinSiz[k].I >= 0) h.BinSiz[k].V = h.BinSiz[k].V * r;
  }
  *pstatus = Success;
}

void UpdateImageParameters(CmdBlk *pcb, ImgHeadBlk *ihb, int MinImage, int MaxImage,
                           float *Off_1, float *Off_2, float *Ps_1, float *Ps_2, int *pstatus) {
  // Pairs each output coordinate with the same input coordinate, with block 0 as the output;
  // coordinate 2 runs only if coordinate 1 succeeded.
  UpdateLinearParameters(pcb, ihb, 1, 1, 0, MinImage, MaxImage, Off_1, Off_2, Ps_1, Ps_2, pstatus);
  if (*pstatus != Success) return;
  UpdateLinearParameters(pcb, ihb, 2, 2, 0, MinImage, MaxImage, Off_1, Off_2, Ps_1, Ps_2, pstatus);
}

// ---------------------------------------------------------------------------
// Rectangles and ranges
// ---------------------------------------------------------------------------

namespace {

// World interval of n pixels from the lower edge of pixel 0 to the upper edge
// of the last pixel (double precision, stored as float).
void block_interval(float off, float ps, long n, float *lo, float *hi) {
  // Example: off = 0, ps = 2 and n = 10 give a = -1 and c = 19; a negative ps swaps them, so lo <=
  // hi always holds.
  const float a = static_cast<float>((off - 0.5) * ps);
  const float c = static_cast<float>(ps * (off + static_cast<double>(n) - 0.5));
  *lo = a < c ? a : c;
  *hi = a < c ? c : a;
}

// The common (small) or covering (large) world interval of the blocks.
void rectangle(bool small, const char *routine, ImgHeadBlk *ihb, int OutCoordinate,
               int InCoordinate, int OutImage, int MinImage, int MaxImage, float *Off_1,
               float *Ps_1, float *Off_2, float *Ps_2, float *W1, float *W3) {
  // The rectangle starts as the output's interval (or block MinImage's when there is no output),
  // then each scaled input narrows it (small) or widens it (large).
  float *Off = nullptr, *Ps = nullptr;
  coordinate_arrays(InCoordinate, Off_1, Ps_1, Off_2, Ps_2, &Off, &Ps, kUndefinedInput, routine);
  if (OutImage >= 0) {
    float *OOff = nullptr, *OPs = nullptr;
    coordinate_arrays(OutCoordinate, Off_1, Ps_1, Off_2, Ps_2, &OOff, &OPs, kUndefinedOutput,
                      routine);
    block_interval(OOff[OutImage], OPs[OutImage], ihb[OutImage].Dim[OutCoordinate], W1, W3);
  } else {
    block_interval(Off[MinImage], Ps[MinImage], ihb[MinImage].Dim[InCoordinate], W1, W3);
  }
  // Negative block numbers are skipped; output and DoNotScale blocks take no part. Example: inputs
  // [0,10] and [2,12] give small [2,10] and large [0,12]; disjoint inputs leave W1 > W3 in the
  // small case.
  for (int b = MinImage > 0 ? MinImage : 0; b <= MaxImage; ++b) {
    if (b == OutImage || ihb[b].DoNotScale) continue;
    float lo, hi;
    block_interval(Off[b], Ps[b], ihb[b].Dim[InCoordinate], &lo, &hi);
    if (small) {
      *W1 = MAX2(*W1, lo);
      *W3 = MIN2(*W3, hi);
    } else {
      *W1 = MIN2(*W1, lo);
      *W3 = MAX2(*W3, hi);
    }
  }
}

// floor(x + 0.5) and ceil(x - 0.5).
inline double ROUND1(double x) { return std::floor(x + 0.5); }
// Example: ROUND1(-0.3) = 0 and ROUND3(9.7) = 10, so the bounds move inward to whole pixel
// indices.
inline double ROUND3(double x) { return std::ceil(x - 0.5); }

// A pixel index as int: NaN gives `nan`, values beyond the int range the
// nearest limit (they only occur for empty ranges).
int index_to_int(double x, int nan) {
  // NaN must be caught first, because converting NaN or an out-of-range double to int is
  // undefined.
  if (std::isnan(x)) return nan;
  if (x <= INT_MIN) return INT_MIN;
  if (x >= INT_MAX) return INT_MAX;
  return static_cast<int>(x);
}

}  // namespace

// The command block is not read; the two rectangle routines differ only in intersecting or
// covering.
void GetSmallRectangle(CmdBlk *, ImgHeadBlk *ihb, int OutCoordinate, int InCoordinate,
                       int OutImage, int MinImage, int MaxImage, float *Off_1, float *Ps_1,
                       float *Off_2, float *Ps_2, float *W1, float *W3) {
  rectangle(true, "GetSmallRectangle", ihb, OutCoordinate, InCoordinate, OutImage, MinImage,
            MaxImage, Off_1, Ps_1, Off_2, Ps_2, W1, W3);
}

void GetLargeRectangle(CmdBlk *, ImgHeadBlk *ihb, int OutCoordinate, int InCoordinate,
                       int OutImage, int MinImage, int MaxImage, float *Off_1, float *Ps_1,
                       float *Off_2, float *Ps_2, float *W1, float *W3) {
  rectangle(false, "GetLargeRectangle", ihb, OutCoordinate, InCoordinate, OutImage, MinImage,
            MaxImage, Off_1, Ps_1, Off_2, Ps_2, W1, W3);
}

void GetLinearRange(CmdBlk *pcb, ImgHeadBlk *ihb, int OutCoordinate, int InCoordinate,
                    int OutImage, int MinImage, int MaxImage, int W1InI, float W1In,
                    int W3InI, float W3In, float *Off_1, float *Ps_1, float *Off_2,
                    float *Ps_2, float *f1, float *f3, float *Df, int *Imin, int *Imax,
                    float *Wmin, float *Wmax, float *DW, int mode) {
  constexpr const char *kRoutine = "GetLinearRange";
  const int test = pcb->TestBit;
  if (test)
    std::printf("%s : mode=%d (OutCoordinate %d, InCoordinate %d)\n", kRoutine, mode,
                OutCoordinate, InCoordinate);
  float *Off = nullptr, *Ps = nullptr;
  // The outputs are preset to an empty range (Imin 0, Imax -1, zero widths), which is what callers
  // see when there is no output image.
  coordinate_arrays(InCoordinate, Off_1, Ps_1, Off_2, Ps_2, &Off, &Ps, kUndefinedInput, kRoutine);
  *Imin = 0;
  *Imax = -1;
  *Wmin = *Wmax = *DW = 0.0f;

  float W1 = 0.0f, W3 = 0.0f;
  // Any other mode prints a message and ends the process.
  if (mode == 1)
    GetSmallRectangle(pcb, ihb, OutCoordinate, InCoordinate, OutImage, MinImage, MaxImage, Off_1,
                      Ps_1, Off_2, Ps_2, &W1, &W3);
  else if (mode == 2)
    GetLargeRectangle(pcb, ihb, OutCoordinate, InCoordinate, OutImage, MinImage, MaxImage, Off_1,
                      Ps_1, Off_2, Ps_2, &W1, &W3);
  else {
    std::fprintf(stderr, kUndefinedMode, kRoutine, mode);
    std::exit(-1);
  }
  if (test) {
    if (W1InI) std::printf("W1In = %g\n", static_cast<double>(W1In));
    if (W3InI) std::printf("W3In = %g\n", static_cast<double>(W3In));
  }
  // Explicit limits are used in either order, and they can only narrow the rectangle in mode 1 or
  // widen it in mode 2. Example: mode 1 with [0,10] and limits 12 and 4 gives [4,10].
  const float a = W1InI ? W1In : W1, c = W3InI ? W3In : W3;
  if (mode == 1) {
    W1 = MAX2(W1, MIN2(a, c));
    W3 = MIN2(W3, MAX2(a, c));
  } else {
    W1 = MIN2(W1, MIN2(a, c));
    W3 = MAX2(W3, MAX2(a, c));
  }
  if (test > 1) std::printf("W1 = %g, W3 = %g\n", static_cast<double>(W1), static_cast<double>(W3));

  long m = 0;
  if (OutImage >= 0) {
    float *OOff = nullptr, *OPs = nullptr;
    coordinate_arrays(OutCoordinate, Off_1, Ps_1, Off_2, Ps_2, &OOff, &OPs, kUndefinedOutput,
                      kRoutine);
    const float off = OOff[OutImage], ps = OPs[OutImage];
    float &f1o = f1[OutImage], &f3o = f3[OutImage];
    // World to output pixel coordinate is W / ps - off. Example: off = 0, ps = 1, W = [-0.5, 9.5]
    // and n = 10 give Imin 0, Imax 9, m = 10 and Df = DW = 1.
    f1o = W1 / ps - off;
    f3o = W3 / ps - off;
    const float l = MIN2(f1o, f3o), u = MAX2(f1o, f3o);
    double fmin = ROUND1(l), fmax = ROUND3(u);
    const long n = ihb[OutImage].Dim[OutCoordinate];
    // The indices are clamped to 0 .. n - 1, so an empty rectangle can leave fmin > fmax, an empty
    // range.
    fmin = MAX2(fmin, 0.0);
    fmax = MIN2(fmax, static_cast<double>(n - 1));
    // The NaN test comes after the clamps because MIN2 and MAX2 do not reliably drop NaN; it
    // forces the empty range explicitly.
    if (std::isnan(l) || std::isnan(u)) {  // no range (invalid offsets or pixel sizes)
      fmin = 0.0;
      fmax = -1.0;
    }
    // f1 and f3 become the outer edges of the kept pixels, and W1 and W3 are recomputed from them,
    // so the inputs are mapped onto exactly the output pixels kept.
    f1o = static_cast<float>(fmin - 0.5);
    f3o = static_cast<float>(fmax + 0.5);
    W1 = (f1o + off) * ps;
    W3 = (f3o + off) * ps;
    *Imin = index_to_int(fmin, 0);
    *Imax = index_to_int(fmax, -1);
    *Wmin = static_cast<float>((fmin + off) * ps);
    *Wmax = static_cast<float>((fmax + off) * ps);
    // Computed in long so that an Imax of INT_MAX does not overflow; with one pixel or none, DW
    // and Df stay the full width.
    m = static_cast<long>(*Imax) - static_cast<long>(*Imin) + 1;
    *DW = W3 - W1;
    Df[OutImage] = f3o - f1o;
    if (m > 1) {
      *DW = *DW / static_cast<float>(m);
      Df[OutImage] = Df[OutImage] / static_cast<float>(m);
    }
    if (test)
      std::printf(" Output image\n  f1[%d] = %g, f3[%d] = %g, Df[%d] = %g\n"
                  "  Imin = %d, Imax = %d, Wmin = %g, Wmax = %g, DW = %g\n",
                  OutImage, static_cast<double>(f1o), OutImage, static_cast<double>(f3o), OutImage,
                  static_cast<double>(Df[OutImage]), *Imin, *Imax, static_cast<double>(*Wmin),
                  static_cast<double>(*Wmax), static_cast<double>(*DW));
  }

  if (test) std::printf(" Input images\n");
  // Each input maps the same world interval into its own pixel coordinates; Df is set only when an
  // output exists, since m is 0 otherwise.
  for (int b = MinImage > 0 ? MinImage : 0; b <= MaxImage; ++b) {
    if (b == OutImage || ihb[b].DoNotScale) continue;
    f1[b] = W1 / Ps[b] - Off[b];
    f3[b] = W3 / Ps[b] - Off[b];
    if (OutImage >= 0) {
      Df[b] = f3[b] - f1[b];
      if (m > 1) Df[b] = Df[b] / static_cast<float>(m);
    }
    if (test)
      std::printf("  f1[%d] = %g, f3[%d] = %g, Df[%d] = %g\n", b, static_cast<double>(f1[b]), b,
                  static_cast<double>(f3[b]), b, static_cast<double>(Df[b]));
  }
}

void GetImageRange(CmdBlk *pcb, ImgHeadBlk *ihb, int MinImage, int MaxImage, float *Off_1,
                   float *Off_2, float *Ps_1, float *Ps_2, float *f1_1, float *f3_1,
                   float *Df_1, float *f1_2, float *f3_2, float *Df_2, int *Imin_1,
                   int *Imax_1, int *Imin_2, int *Imax_2, float *Wmin_1, float *Wmax_1,
                   float *DW_1, float *Wmin_2, float *Wmax_2, float *DW_2, int mode) {
  // Both coordinates use block 0 as output and no explicit limits; coordinate 2 is computed even
  // if coordinate 1 came out empty.
  GetLinearRange(pcb, ihb, 1, 1, 0, MinImage, MaxImage, 0, 0.0f, 0, 0.0f, Off_1, Ps_1, Off_2, Ps_2,
                 f1_1, f3_1, Df_1, Imin_1, Imax_1, Wmin_1, Wmax_1, DW_1, mode);
  GetLinearRange(pcb, ihb, 2, 2, 0, MinImage, MaxImage, 0, 0.0f, 0, 0.0f, Off_1, Ps_1, Off_2, Ps_2,
                 f1_2, f3_2, Df_2, Imin_2, Imax_2, Wmin_2, Wmax_2, DW_2, mode);
}

// ---------------------------------------------------------------------------
// Angular and s^2 factors, projections
// ---------------------------------------------------------------------------

void arc_lfactor(float *Data, float *EData, int Dim_1, int Dim_2, float Offset_1, float PSize_1,
                 float Center_1, float Offset_2, float PSize_2, float Center_2,
                 float SampleDistance, float WaveLength, float Dummy, float DDummy,
                 float sangle, int rsys, int csym, int s2, int, int *pstatus) {
  constexpr const char *kRoutine = "arc_lfactor";
  *pstatus = Success;
  // The pixel coordinate is shifted so that W is measured from the centre, with the same DAI term
  // the Region system adds.
  const float Off_1 = Offset_1 - Center_1 + static_cast<float>(DAI);
  const float Off_2 = Offset_2 - Center_2 + static_cast<float>(DAI);
  double Ps_1 = 1.0, Ps_2 = 1.0;
  switch (rsys) {
    case IO_Center:
      break;
    case IO_Normal:
    case IO_Tangens:
    case IO_Vexa:
      if (!divisor_ok(PSize_1) || !divisor_ok(PSize_2) ||
          (rsys != IO_Normal && !divisor_ok(SampleDistance)) ||
          (rsys == IO_Vexa && !divisor_ok(WaveLength))) {
        fail(pstatus, OutOfRange, kRoutine);
        return;
      }
      // As the reference systems: P/S in single precision, times 1e-9/W.
      Ps_1 = rsys == IO_Normal ? PSize_1 : PSize_1 / SampleDistance;
      Ps_2 = rsys == IO_Normal ? PSize_2 : PSize_2 / SampleDistance;
      if (rsys == IO_Vexa) {
        Ps_1 = Ps_1 * WAVENUMBER(static_cast<double>(WaveLength));
        Ps_2 = Ps_2 * WAVENUMBER(static_cast<double>(WaveLength));
      }
      break;
    default:
      std::fprintf(stderr, "%s", kOnlySystems);
      std::fprintf(stderr, "%s, %s, %s, %s \n", reftostr(IO_Center), reftostr(IO_Normal),
                   reftostr(IO_Tangens), reftostr(IO_Vexa));
      fail(pstatus, Failed, kRoutine);
      return;
  }
  // These checks run after the parameter checks, so a null Data or a request for neither factor
  // still validates the geometry and returns Success with nothing changed.
  if (!Data || (!csym && !s2) || Dim_1 <= 0 || Dim_2 <= 0) return;

  const double sn = std::sin(static_cast<double>(sangle)), cs = std::cos(static_cast<double>(sangle));
  const bool dd = DUMMYDEFINED(Dummy, DDummy);
  for (int i2 = 0; i2 < Dim_2; ++i2) {
    const double W_2 = (i2 + static_cast<double>(Off_2)) * Ps_2;
    float *row = Data + static_cast<std::ptrdiff_t>(i2) * Dim_1;
    float *erow = EData ? EData + static_cast<std::ptrdiff_t>(i2) * Dim_1 : nullptr;
    for (int i1 = 0; i1 < Dim_1; ++i1) {
      // With a defined dummy, dummy pixels are skipped, so they keep their dummy value.
      if (dd && !NODUMMY(row[i1], Dummy, DDummy)) continue;
      const double W_1 = (i1 + static_cast<double>(Off_1)) * Ps_1;
      const double r2 = W_1 * W_1 + W_2 * W_2;
      const double r = std::sqrt(r2);
      double g = 1.0;
      if (csym) {
        // t is the pixel direction's component along (-sin, cos) of sangle. Example: sangle 0
        // gives g = pi/2 on axis 2 and g = 0 on axis 1; the centre itself (r near 0) gets 0.
        const double t = r > 1e-32 ? (W_2 / r) * cs - (W_1 / r) * sn : 0.0;
        g = g * std::fabs(t) * (std::numbers::pi / 2.0);
      }
      // The s^2 factor multiplies by r2. Example: r = 2 gives a factor of 4.
      if (s2) g = g * r2;
      row[i1] = static_cast<float>(row[i1] * g);
      // The variance is scaled by g squared, as the value is scaled by g.
      if (erow) erow[i1] = static_cast<float>(erow[i1] * (g * g));
    }
  }
}

void Projection_1(float *line, float *varline, int dim, int imin, int imax, float initvalue,
                  float factor, float *data, float *vardat, int dim_1, int dim_2, float f1_1,
                  float f3_1, float Df_1, float f1_2, float f3_2, float dummy, float ddummy,
                  int ave, int testbit) {
  // Traces the routine name when testbit is set, then forwards every remaining argument to
  // project_1.
  if (testbit) std::printf("+++ %s\n", "Projection_1");
  project_1(line, varline, dim, imin, imax, initvalue, factor, data, vardat, dim_1, dim_2, f1_1,
            f3_1, Df_1, f1_2, f3_2, dummy, ddummy, ave);
}

void Projection_2(float *line, float *varline, int dim, int imin, int imax, float initvalue,
                  float factor, float *data, float *vardat, int dim_1, int dim_2, float f1_1,
                  float f3_1, float f1_2, float f3_2, float Df_2, float dummy, float ddummy,
                  int ave, int testbit) {
  // Same as Projection_1, but along coordinate 2, with Df_2 in place of Df_1.
  if (testbit) std::printf("+++ %s\n", "Projection_2");
  project_2(line, varline, dim, imin, imax, initvalue, factor, data, vardat, dim_1, dim_2, f1_1,
            f3_1, f1_2, f3_2, Df_2, dummy, ddummy, ave);
}
