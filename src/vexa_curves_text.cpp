// The writers of the text curves of vexa_curves. Every line ends with " \r\n",
// except the empty lines and the filler lines ("\r\n"). Numbers of the data
// lines are formatted as "%g" formats them (six significant digits).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "vexapack/VexaError.h"
#include "vexapack/VexaImage.h"
#include "vexapack/VexaParameter.h"
#include "omxpack/num/gfmt.h"
#include "omxpack/num/ipol.h"
#include "omxpack/omxio/omxio_header.h"
#include "omxpack/omxio/omxio_history.h"
#include "omxpack/num/strlib.h"
#include "vexa_curves.h"

namespace {

constexpr const char *kScanMark = "# ";       // mark of header lines in scan style
constexpr const char *kSpecLabel = "#L";      // scan-style label marker
constexpr const char *kHistoryList = "header_tmp";  // scratch list of the history
constexpr char kLabelSeparator = ' ';

// The text with every line end (CR, LF) turned into a blank, so that a
// header value is written on one line.
std::string one_line(const char *text) {
  std::string s = text ? text : "";
  for (char &c : s)
    if (c == '\r' || c == '\n') c = ' ';
  return s;
}

// The longest text of one number.
constexpr size_t kNumberRoom = kGfmtMaxChars;

// Writes value as "%g" writes it (six significant digits, trailing zeros
// removed, the e style for a decimal exponent below -4 or above 5), at most
// kNumberRoom characters. Numbers are most of the cost of a large text file.
// Returns the end.
char *put_g(char *p, double value) { return gfmt_g(p, value, 6); }

bool starts_with(const std::string &s, const char *prefix) {
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// The words of a label template: separated by blanks, empty words skipped.
std::vector<std::string> label_words(const char *headline) {
  std::vector<std::string> words;
  std::string text = one_line(headline);
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find(kLabelSeparator, pos);
    if (end == std::string::npos) end = text.size();
    if (end > pos) words.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return words;
}

}  // namespace

long write_spechead(FILE *out, CmdBlk * /*pcb*/, long * /*num*/, ImgHeadBlk *ihb, int *pstatus) {
  const ImgHeadBlk &o = ihb[0];
  std::fprintf(out, "\r\n");
  std::fprintf(out, "#S %ld %s %s \r\n", o.ImNum, one_line(o.Time.I ? o.Time.V : "").c_str(),
               one_line(o.Title.I ? o.Title.V : "").c_str());
  *pstatus = Success;
  return 2;
}

long write_head(FILE *out, CmdBlk *pcb, long *num, ImgHeadBlk *ihb, int spec, int *pstatus) {
  IO_line hdmk = option_line(kOptHdmk, pcb, pcb->ib, num, 1, pstatus);
  if (*pstatus != Success) return 0;
  IO_line keys = option_line(kOptKey, pcb, pcb->ib, num, 1, pstatus);
  if (*pstatus != Success) return 0;
  IO_long hist = option_flag(kOptHist, pcb, pstatus);
  if (*pstatus != Success) return 0;
  IO_long len = option_long(kOptLen, pcb, pcb->ib, num, 1, pstatus);
  if (*pstatus != Success) return 0;

  const std::string mark = spec ? kScanMark : hdmk.V;
  const char *m = mark.c_str();
  const ImgHeadBlk &o = ihb[0];
  long lines = 0;
  auto number = [&](const char *key, long value) {
    std::fprintf(out, "%s%s = % ld \r\n", m, key, value);
    ++lines;
  };
  auto real = [&](const char *key, float value) {
    std::fprintf(out, "%s%s = % e \r\n", m, key, value);
    ++lines;
  };
  // The blank flag of "% s" has no effect: the text follows " = " directly.
  auto text = [&](const char *key, const char *value) {
    std::fprintf(out, "%s%s = %s \r\n", m, key, one_line(value).c_str());
    ++lines;
  };
  number("Image", o.ImNum);
  number("Dim_1", o.Dim[1]);
  if (o.Dim[2] > 1) number("Dim_2", o.Dim[2]);
  if (o.Dummy.I && DUMMYDEFINED(o.Dummy.V, o.DDummy.V)) {
    real(KDummy, o.Dummy.V);
    if (o.DDummy.I) real(KDDummy, o.DDummy.V);
  }
  if (o.SampleDistance.I) real(KSampleDistance, o.SampleDistance.V);
  if (o.WaveLength.I) real(KWaveLength, o.WaveLength.V);
  if (o.Title.I) text(KTitle, o.Title.V);
  if (o.Time.I) text(KTime, o.Time.V);

  // Header keys of input 1; a key that the input lacks gives no line.
  char key[IO_len];
  char value[IO_len];
  for (int field = 1; strlib_param(key, sizeof key, keys.V, ',', field); ++field) {
    if (strlib_is_empty(key)) continue;
    int status = Success;
    if (ReadHeaderLine(pcb, 1, ihb, key, value, &status) && status == Success) text(key, value);
  }

  *pstatus = Success;
  if (hist.V) {
    lines += write_history(out, pcb, num, ihb, spec, pstatus);
    if (*pstatus != Success) return lines;
  }
  // lines + 1 < len: len - 1 would overflow for the smallest long.
  for (; lines + 1 < len.V; ++lines) std::fprintf(out, "%s\r\n", m);
  return lines;
}

long write_history(FILE *out, CmdBlk *pcb, long *num, ImgHeadBlk * /*ihb*/, int spec,
                   int *pstatus) {
  *pstatus = Failed;
  if (!omx_new_header(kHistoryList)) return 0;
  int err = 0, status = 0;
  auto library_failure = [&]() {
    SetVexaErrorExternal(err, ReportVexaImageError);
    *pstatus = ExternalErrorReport;
  };
  if (!omx_history_write_header(kHistoryList, VexaHistoryKey, &err, &status)) {
    library_failure();
    omx_free_header(kHistoryList);
    return 0;
  }
  IO_line hdmk = option_line(kOptHdmk, pcb, pcb->ib, num, 1, pstatus);
  if (*pstatus != Success) {
    omx_free_header(kHistoryList);
    return 0;
  }
  const std::string mark = spec ? kScanMark : hdmk.V;

  long lines = 0;
  const char *key = nullptr, *value = nullptr;
  bool ok = omx_first_header_element(kHistoryList, &key, &value, &err, &status);
  while (ok && key) {
    std::fprintf(out, "%s%s = %s \r\n", mark.c_str(), key, one_line(value).c_str());
    ++lines;
    ok = omx_next_header_element(kHistoryList, &key, &value, &err, &status);
  }
  if (!ok) {
    library_failure();
    omx_free_header(kHistoryList);
    return lines;
  }
  omx_free_header(kHistoryList);
  *pstatus = Success;
  return lines;
}

long write_labels(FILE *out, const char *hdmk, const char *spacer, const char *headline, int spec,
                  const char *firstlabel, const float *vardat, int dim_2, int *pstatus) {
  const std::string marker = hdmk ? hdmk : "#";
  const std::vector<std::string> words = label_words(headline);
  size_t next = 0;
  auto take = [&]() -> std::optional<std::string> {
    if (next < words.size()) return words[next++];
    return std::nullopt;
  };
  // The line goes to the stream label by label: its length grows with the
  // rows, the memory it takes does not.
  auto put = [out](const std::string &text) { std::fwrite(text.data(), 1, text.size(), out); };
  long lines = 0;
  std::optional<std::string> word = take();
  if (spec) {
    std::fprintf(out, "#N %d \r\n", 2 * dim_2 + 1);
    ++lines;
    put(std::string(kSpecLabel) + " ");
    if (word) {
      if (starts_with(*word, kSpecLabel))
        word->erase(0, std::strlen(kSpecLabel));
      else if (starts_with(*word, marker.c_str()))
        word->erase(0, marker.size());
      if (word->empty()) word = take();
    }
  } else if (word && starts_with(*word, marker.c_str())) {
    put(marker);
    word->erase(0, marker.size());
    if (word->empty()) word = take();
  } else if (!word) {
    put(marker);
  }

  // A missing label, or a word beginning with "=", takes the default.
  auto usable = [](const std::optional<std::string> &w) { return w && (*w)[0] != '='; };
  put(usable(word) ? *word : std::string(firstlabel ? firstlabel : ""));
  const std::string spc = spacer ? spacer : "";
  char fallback[64];
  for (int j = 1; j <= dim_2; ++j) {
    std::optional<std::string> value = take();
    if (dim_2 == 1)
      std::snprintf(fallback, sizeof fallback, "I");
    else
      std::snprintf(fallback, sizeof fallback, "I_%d", j);
    put(spc);
    put(usable(value) ? *value : std::string(fallback));

    std::optional<std::string> error = take();
    if (dim_2 == 1)
      std::snprintf(fallback, sizeof fallback, "%s", vardat ? "stddev" : "sqrt(|I|)");
    else
      std::snprintf(fallback, sizeof fallback, vardat ? "stddev_%d" : "sqrt(|I_%d|)", j);
    put(spc);
    put(usable(error) ? *error : std::string(fallback));
  }
  put(" \r\n");
  *pstatus = Success;
  return lines + 1;
}

namespace {

// The rows [r0, r1) of the columns [first, first + n) of an image (pixel
// (c, r) at r * n + c, here at (r - r0) * n + c), with the error of every
// pixel and whether the column has a valid pixel among them: the image is
// read a row of n columns at a time, and a text line then reads its numbers
// from the small block instead of a pixel per image row.
struct ColumnBlock {
  std::vector<float> value;
  std::vector<double> error;
  std::vector<unsigned char> any_valid;
};

// A pixel that got a value and is no dummy.
inline bool valid_pixel(const Coverage &covered, size_t k, float v, float dummy, float ddummy) {
  return covered.test(k) && NODUMMY(v, dummy, ddummy);
}

void copy_columns(const ImageView &image, const Coverage &covered, double dummy_error,
                  int first, int n, size_t r0, size_t r1, ColumnBlock *b) {
  const float *data = image.data, *vardat = image.var;
  const size_t row = static_cast<size_t>(image.dim_1);
  const float dummy = image.dummy, ddummy = image.ddummy;
  float *value = b->value.data();
  double *error = b->error.data();
  unsigned char *any = b->any_valid.data();
  std::fill_n(any, n, 0);
  // Each row's run is a cache line on a page of its own: the run some rows
  // ahead is fetched while this one is read.
  constexpr size_t kAhead = 16;
  for (size_t r = r0; r < r1; ++r) {
    const size_t k0 = r * row + static_cast<size_t>(first);
    if (r + kAhead < r1) {
      __builtin_prefetch(data + k0 + kAhead * row);
      if (vardat) __builtin_prefetch(vardat + k0 + kAhead * row);
    }
    const size_t t0 = (r - r0) * static_cast<size_t>(n);
    for (int c = 0; c < n; ++c) {
      const size_t k = k0 + static_cast<size_t>(c);
      const float v = data[k];
      const bool valid = valid_pixel(covered, k, v, dummy, ddummy);
      double e = dummy_error;
      if (valid) {
        if (vardat)
          e = vardat[k] < 0.0f ? dummy_error : std::sqrt(static_cast<double>(vardat[k]));
        else
          e = v < -1.0f ? dummy_error : std::sqrt(std::fabs(static_cast<double>(v)));
      }
      value[t0 + static_cast<size_t>(c)] = v;
      error[t0 + static_cast<size_t>(c)] = e;
      any[c] |= valid;
    }
  }
}

// Whether column i_1 has a valid pixel in any row.
bool column_valid(const ImageView &image, const Coverage &covered, int i_1) {
  const size_t row = static_cast<size_t>(image.dim_1), rows = static_cast<size_t>(image.dim_2);
  for (size_t k = static_cast<size_t>(i_1); k < row * rows; k += row)
    if (valid_pixel(covered, k, image.data[k], image.dummy, image.ddummy)) return true;
  return false;
}

}  // namespace

long write_data(FILE *out, const ImageView &image, const Coverage &covered,
                const CurveAxis &axis, int all, const char *spacer, int *pstatus) {
  const int dim_1 = image.dim_1;
  const size_t rows = static_cast<size_t>(image.dim_2);
  const float K = axis.K, off_1 = axis.off_1, ps_1 = axis.ps_1;
  // The error of a pixel without error: a defined negative dummy, else -1.
  const double dummy_error =
      DUMMYDEFINED(image.dummy, image.ddummy) && image.dummy < 0.0f ? image.dummy : -1.0;
  const std::string spc = spacer ? spacer : "";
  // A short spacer is copied as a whole padded word, not by a library call
  // per copy: a number follows every spacer, and its room takes the rest of
  // the word.
  constexpr size_t kShortSpacer = 16;
  static_assert(kShortSpacer <= kNumberRoom);
  char short_spacer[kShortSpacer] = {};
  const bool spacer_short = spc.size() <= kShortSpacer;
  if (spacer_short) std::memcpy(short_spacer, spc.data(), spc.size());
  auto put_spacer = [&](char *p) {
    if (!spacer_short) return std::copy(spc.begin(), spc.end(), p);
    std::memcpy(p, short_spacer, kShortSpacer);
    return p + spc.size();
  };
  const float twoK = 2.0f * K;

  // Columns are copied kBlock at a time (a 64-byte run of each row), fewer
  // when the rows are so many that the block would outgrow kBlockRoom; the
  // rows of a single column that outgrows it are copied piece by piece.
  constexpr int kBlock = 16;
  constexpr size_t kBlockRoom = 1 << 20;
  constexpr size_t kPixelRoom = sizeof(float) + sizeof(double);
  const size_t per_column = rows * kPixelRoom;
  const int block = static_cast<int>(
      std::clamp<size_t>(kBlockRoom / per_column, 1, std::min(kBlock, dim_1)));
  const size_t piece = std::clamp<size_t>(kBlockRoom / (static_cast<size_t>(block) * kPixelRoom),
                                          1, rows);
  const bool whole_columns = piece == rows;
  ColumnBlock b;
  b.value.resize(static_cast<size_t>(block) * piece);
  b.error.resize(static_cast<size_t>(block) * piece);
  b.any_valid.resize(static_cast<size_t>(block));

  // One line: the abscissa, then per row spacer, value, spacer, error; " \r\n".
  // Lines are gathered into a chunk of kChunk bytes and handed to the stream
  // a chunk at a time: the stream passes such a chunk on in one write, not
  // one or two per line. A line longer than the room left goes out in
  // pieces, so that the chunk is the same for any number of rows.
  constexpr size_t kChunk = 256 * 1024;
  const size_t pair_room = 2 * (spc.size() + kNumberRoom);  // one row's numbers
  std::vector<char> chunk(std::max(kChunk, 2 * pair_room));
  char *p = chunk.data();
  char *const end = chunk.data() + chunk.size();
  auto hand_on = [&]() {
    std::fwrite(chunk.data(), 1, static_cast<size_t>(p - chunk.data()), out);
    p = chunk.data();
  };
  long lines = 0;
  for (int first = 0; first < dim_1; first += block) {
    const int n = std::min(block, dim_1 - first);
    if (whole_columns) copy_columns(image, covered, dummy_error, first, n, 0, rows, &b);
    for (int c = 0; c < n; ++c) {
      const int i_1 = first + c;
      const bool valid =
          whole_columns ? b.any_valid[static_cast<size_t>(c)] : column_valid(image, covered, i_1);
      if (!all && !valid) continue;
      // The column's centre in the reference system, in single precision; the
      // wide-angle conversion 2K sin(atan(x/K)/2) takes atan and sine in double.
      float x = (static_cast<float>(i_1) + off_1) * ps_1;
      if (axis.waxs) {
        const float xk = x / K;
        x = static_cast<float>(twoK * std::sin(std::atan(static_cast<double>(xk)) / 2.0));
      }
      if (static_cast<size_t>(end - p) < kNumberRoom) hand_on();
      p = put_g(p, x * axis.scf);
      const size_t step = static_cast<size_t>(n);
      for (size_t r0 = 0; r0 < rows; r0 += piece) {
        const size_t r1 = std::min(rows, r0 + piece);
        if (!whole_columns) copy_columns(image, covered, dummy_error, i_1, 1, r0, r1, &b);
        const float *value = b.value.data() + c;
        const double *error = b.error.data() + c;
        for (size_t r = r0, t = 0; r < r1;) {
          const size_t fit = static_cast<size_t>(end - p) / pair_room;
          if (fit == 0) {
            hand_on();
            continue;
          }
          for (const size_t stop = std::min(r1, r + fit); r < stop; ++r, t += step) {
            p = put_spacer(p);
            p = put_g(p, value[t]);
            p = put_spacer(p);
            p = put_g(p, error[t]);
          }
        }
      }
      if (static_cast<size_t>(end - p) < 3) hand_on();
      p = std::copy_n(" \r\n", 3, p);
      ++lines;
    }
  }
  hand_on();
  *pstatus = Success;
  return lines;
}
