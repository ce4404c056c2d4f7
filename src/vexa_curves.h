// vexa_curves: the program's option names and the writers of its text
// curves. The per-image routine (vexa_curves.cpp) integrates every input
// image onto the output geometry and hands the output image to the writers,
// which append it to the open text file: an optional scan line, header lines
// (geometry, copied header keys, history), labels and one data line per
// output column.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "vexapack/VexaDefinition.h"
#include "omxpack/num/image_view.h"

// Program options, in the order in which they are defined.
inline constexpr const char *kOptHead = "head";  // flag: header lines
inline constexpr const char *kOptKey = "key";    // line: header keys of input 1 to copy
inline constexpr const char *kOptHist = "hist";  // flag: history lines
inline constexpr const char *kOptHdmk = "hdmk";  // line: marker of header and label lines
inline constexpr const char *kOptHedl = "hedl";  // line: label template
inline constexpr const char *kOptSpc = "spc";    // line: column spacer
inline constexpr const char *kOptExt = "ext";    // line: extension of the text file
inline constexpr const char *kOptAll = "all";    // flag: also lines without valid value
inline constexpr const char *kOptWaxs = "waxs";  // flag: wide-angle abscissa
inline constexpr const char *kOptSpec = "spec";  // flag: scan style ("#S", "#N", "#L")
inline constexpr const char *kOptScf = "scf";    // flexp: factor of the abscissa
inline constexpr const char *kOptHd1 = "hd1";    // flag: label line
inline constexpr const char *kOptLen = "len";    // lvexp: header lines padded to len - 1

// Scan style: an empty line and "#S <image> <time> <title>". Returns 2.
long write_spechead(FILE *out, CmdBlk *pcb, long *num, ImgHeadBlk *ihb, int *pstatus);

// Header lines of output image ihb[0] (mark "# " in scan style, else the
// "hdmk" value): image number, dimensions, dummy, distance, wavelength,
// title, time, the keys of option "key" found in input 1, the history, and
// filler lines up to "len" - 1 lines. Returns the number of lines written;
// fails only with the status of an option read or of the history.
long write_head(FILE *out, CmdBlk *pcb, long *num, ImgHeadBlk *ihb, int spec, int *pstatus);

// The command-line history "i0" as header lines. Returns the number of
// lines; Failed when the scratch list cannot be made, the data-file
// library's status (error value attached) when copying or walking fails.
long write_history(FILE *out, CmdBlk *pcb, long *num, ImgHeadBlk *ihb, int spec, int *pstatus);

// The label lines ("#N" and "#L" in scan style, else one line behind hdmk)
// from the template headline (words separated by blanks; empty words are
// skipped; a word beginning with "=" or a missing word takes the default
// label). Returns the number of lines written; always Success.
long write_labels(FILE *out, const char *hdmk, const char *spacer, const char *headline, int spec,
                  const char *firstlabel, const float *vardat, int dim_2, int *pstatus);

// The abscissa of the data lines: column x at (x + off_1) * ps_1, converted
// to the wide-angle scattering vector when waxs is set (K the wave-number
// scale), times scf.
struct CurveAxis {
  float off_1;
  float ps_1;
  int waxs;
  float K;
  float scf;
};

// The pixels of an output image that got a value: one bit per pixel.
class Coverage {
 public:
  // pixels flags, all clear.
  void clear(size_t pixels) {
    pixels_ = pixels;
    bits_.assign((pixels + 63) / 64, 0);
  }
  size_t size() const { return pixels_; }
  bool test(size_t k) const { return (bits_[k / 64] >> (k % 64)) & 1u; }
  // Sets the flags of pixels first + j (j below n) whose flags[j] is not 0,
  // a word at a time.
  void set_nonzero(size_t first, const int *flags, size_t n) {
    for (size_t j = 0; j < n;) {
      const size_t k = first + j, bit = k % 64, m = std::min(64 - bit, n - j);
      std::uint64_t word = 0;
      for (size_t i = 0; i < m; ++i) word |= static_cast<std::uint64_t>(flags[j + i] != 0) << i;
      bits_[k / 64] |= word << bit;
      j += m;
    }
  }

 private:
  std::vector<std::uint64_t> bits_;
  size_t pixels_ = 0;
};

// One line per output column of image (axis 1 the columns, axis 2 the
// rows): the abscissa, then per row spacer, the value, spacer and its error
// (from image.var, or the square root of the value's magnitude). A pixel is
// valid when covered and no dummy; an invalid pixel gets the dummy error. A
// line is written when one of its pixels is valid, or always with all.
// Returns the number of lines written; always Success.
long write_data(FILE *out, const ImageView &image, const Coverage &covered,
                const CurveAxis &axis, int all, const char *spacer, int *pstatus);

// The output pixel range and the input index ranges that feed it.
struct Ranges {
  float Off_1[2], Off_2[2], Ps_1[2], Ps_2[2];
  float f1_1[2], f3_1[2], Df_1[2], f1_2[2], f3_2[2], Df_2[2];
  int Imin_1, Imax_1, Imin_2, Imax_2;
  float Wmin_1, Wmax_1, DW_1, Wmin_2, Wmax_2, DW_2;
};

// Integrates input block 1 over every output pixel of the range (area
// integration with dummies and, with an output variance array, variances)
// and marks the pixels that got a value. The start coordinates advance by
// one step per pixel and per row, in single precision. Rectangles of whole
// input pixels (a binning) are summed here, the same sums as the library's;
// other rectangles are integrated a row at a time by the library's row
// routines, which give the per-pixel routines' sums to the bit.
void project(const CmdBlk *pcb, ImgHeadBlk *ihb, const Ranges &r, Coverage *covered);
