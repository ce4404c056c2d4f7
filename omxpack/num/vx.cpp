// Detector-geometry record: defaults, copying, printing, reading from texts,
// error texts and the module's debug switches.
#include "vx.h"

#include <climits>
#include <cstdlib>
#include <string>

#include "bounded.h"
#include "numio.h"
#include "raster.h"
#include "strlib.h"
#include "vx_internal.h"

namespace {

// Returned by vx_version; this module only passes the text on.
constexpr const char kVersion[] = "vx V1.09 2011-12-14";

constexpr double kRad2Deg = 57.29577951308232;  // 180/pi

// Module state: debug flags, verbosity level, text buffer of vx_usage2str.
int VxDebug = 0;
// Bits of VxDebug selected by VX_LEVEL and shifted right by one; vx_debug_set keeps it in step
// with VxDebug.
int VxLevel = 0;
// Shared by every call of vx_usage2str, so each call rewrites the text that earlier callers still
// point to.
char VX_Usage[VXBUFLEN];

// Same test as vx_trace_debug; trace and the reading messages of vx_rd_params print only while
// this bit is set.
bool debug_on() { return (VxDebug & VX_DEBUG) != 0; }

// Writes to standard output, not to the stream given to the printing routines.
void trace(const char *text) {
  if (debug_on()) std::printf("%s\n", text);
}

// Indexed directly by the error value, so the order of the entries must match the numbering of the
// VX_ error codes; a new code needs its text at the same position.
constexpr const char *kErrorTexts[] = {
    "success",                         // VX_SUCCESS
    "NULL pointer",                    // VX_NULL_POINTER
    "invalid projection",              // VX_INVALID_PROJECTION
    "invalid orientation",             // VX_INVALID_ORIENTATION
    "invalid axis type",               // VX_INVALID_AXISTYPE
    "memory allocation error",         // VX_MEMORY_ALLOCATION_ERROR
    "order calculation error",         // VX_ORDER_CALCULATION_ERROR
    "matrix calculation error",        // VX_MATRIX_CALCULATION_ERROR
    "angle calculation error",         // VX_ANGLE_CALCULATION_ERROR
    "beam center calculation error",   // VX_BEAMCENTER_CALCULATION_ERROR
    "beam distance calculation error", // VX_BEAMDISTANCE_CALCULATION_ERROR
    "center calculation error",        // VX_CENTER_CALCULATION_ERROR
    "distance calculation error",      // VX_DISTANCE_CALCULATION_ERROR
    "copying error",                   // VX_COPY_ERROR
    "array size too small",            // VX_ARRAY_TOOSMALL
    "raster error",                    // VX_RASTER_ERROR
};
// Used by vx_errval2str for a negative value or one past the last entry of kErrorTexts.
constexpr const char kUnknownError[] = "error value";

// "X" marks a field whose flag is set, so values that are still defaults show a blank in
// vx_pr_params.
const char *mark(int flag) { return flag ? "X" : " "; }

// Kinds of the 27 fields, in column order.
enum class Kind { Projection, Orientation, AxisType, Long, Double };

// Name for the debug message of vx_rd_params and kind for the conversion chosen in read_field.
struct Field {
  const char *name;
  Kind kind;
};

// Entry k-1 describes column k of a parameter line; vx_rd_params reads argv in this order and
// vx_pr_params_line prints in it, so both sides agree only while this table, double_field and the
// printing order match.
constexpr Field kFields[27] = {
    {"pro", Kind::Projection}, {"ori", Kind::Orientation}, {"axis1", Kind::AxisType},
    {"axis2", Kind::AxisType}, {"dim1", Kind::Long},       {"dim2", Kind::Long},
    {"off1", Kind::Double},    {"off2", Kind::Double},     {"bis1", Kind::Double},
    {"bis2", Kind::Double},    {"ras1", Kind::Double},     {"ras2", Kind::Double},
    {"pix1", Kind::Double},    {"pix2", Kind::Double},     {"cen1", Kind::Double},
    {"cen2", Kind::Double},    {"dis", Kind::Double},      {"rot1", Kind::Double},
    {"rot2", Kind::Double},    {"rot3", Kind::Double},     {"wvl", Kind::Double},
    {"bcen1", Kind::Double},   {"bcen2", Kind::Double},    {"bdis", Kind::Double},
    {"tilt1", Kind::Double},   {"tilt2", Kind::Double},    {"tilt3", Kind::Double},
};

// The double fields in column order from off1 on (columns 7 to 27).
VXD *double_field(VXParams *p, int column) {
  // Index is column - 7, e.g. column 17 gives index 10, which is dis; only columns 7 to 27 are
  // inside the table.
  VXD *fields[] = {&p->off1,  &p->off2,  &p->bis1,  &p->bis2,  &p->ras1, &p->ras2,  &p->pix1,
                   &p->pix2,  &p->cen1,  &p->cen2,  &p->dis,   &p->rot1, &p->rot2,  &p->rot3,
                   &p->wvl,   &p->bcen1, &p->bcen2, &p->bdis,  &p->tilt1, &p->tilt2, &p->tilt3};
  // The table is built anew on each call, so the returned pointer aims into p, not into this local
  // array.
  return fields[column - 7];
}

// Reuses the table of the other overload; only addresses are taken there, nothing is written.
const VXD *double_field(const VXParams *p, int column) {
  return double_field(const_cast<VXParams *>(p), column);
}

// Only white space may follow a converted value.
bool rest_is_blank(const char *tail) { return !tail || strlib_is_empty(tail); }

// An integer field: values beyond int are an overflow, not a wrapped code.
int to_int(long v, int *perr) {
  // A value that fits is kept unless an earlier error is already set; e.g. 3000000000 on a 32-bit
  // int becomes NumIntegerOverflow.
  if (*perr == NumSuccess && (v < INT_MIN || v > INT_MAX)) *perr = NumIntegerOverflow;
  // Any error yields 0, so a caller that ignores *perr still gets no wrapped code.
  return *perr == NumSuccess ? static_cast<int>(v) : 0;
}

// Text such as "12abc" converts the leading 12 but then fails with NumScanError because the tail
// is not blank; a NULL tail counts as blank.
long read_long(const char *text, int *perr) {
  const char *tail = nullptr;
  int err = NumSuccess;
  long v = num_str2long(text, &tail, &err);
  // The value is still returned on a scan error; only *perr tells the caller to discard it.
  if (err == NumSuccess && !rest_is_blank(tail)) err = NumScanError;
  *perr = err;
  return v;
}

// Same tail rule as read_long, e.g. "1.5 m" fails with NumScanError while "1.5  " succeeds.
double read_double(const char *text, int *perr) {
  const char *tail = nullptr;
  int err = NumSuccess;
  double v = num_str2double(text, &tail, &err);
  if (err == NumSuccess && !rest_is_blank(tail)) err = NumScanError;
  *perr = err;
  return v;
}

// pro: "vexa", "s" or a text beginning with "no" -> 1; "waxs", "sp" or a
// text beginning with "ewa" -> 2; else an integer expression. Works on a
// lower-cased copy, which is also what the expression reader sees.
int read_projection(const char *text, int *perr) {
  // A copy, because the text from argv must not be lower-cased in place.
  std::string low(text);
  strlib_tolower(low.data());
  *perr = 0;
  // Names are tested before any number, so any text beginning with "no" or "NO" is projection 1
  // and never reaches the integer reader.
  if (low == "vexa" || low == "s" || low.compare(0, 2, "no") == 0) return IO_ProVexa;
  // "s" and "sp" must match the whole text; "spx" falls through to the integer reader and fails
  // there.
  if (low == "waxs" || low == "sp" || low.compare(0, 3, "ewa") == 0) return IO_ProWaxs;
  long v = read_long(low.c_str(), perr);
  return to_int(v, perr);
}

// axis: "angle" -> 2, "numerator" -> 3, else an integer expression.
int read_axistype(const char *text, int *perr) {
  // Lower-cased copy as in read_projection, so "ANGLE" and "Angle" give 2 as well.
  std::string low(text);
  strlib_tolower(low.data());
  *perr = 0;
  if (low == "angle") return IO_AxisTypeAngle;
  if (low == "numerator") return IO_AxisTypeNumerator;
  long v = read_long(low.c_str(), perr);
  return to_int(v, perr);
}

// Converts text into field `column` (1-based) of p and sets its flag; the
// error value of the conversion, 0 on success.
int read_field(VXParams *p, int column, const char *text) {
  // Each branch returns the conversion error before touching the field, so a failing text leaves
  // both value and flag as they were.
  int err = 0;
  switch (kFields[column - 1].kind) {
    case Kind::Projection: {
      int v = read_projection(text, &err);
      if (err) return err;
      p->pro.V = v;
      p->pro.I = 1;
      return 0;
    }
    case Kind::Orientation: {
      // The orientation text is read by the raster module rather than by num_str2long.
      long v = raster_str2number(3, text, nullptr, &err);
      if (err) return err;
      p->ori.V = v;
      p->ori.I = 1;
      return 0;
    }
    case Kind::AxisType: {
      int v = read_axistype(text, &err);
      if (err) return err;
      // Only columns 3 and 4 have this kind, so anything other than 3 means axis2.
      VXI &f = column == 3 ? p->axis1 : p->axis2;
      f.V = v;
      f.I = 1;
      return 0;
    }
    case Kind::Long: {
      long v = read_long(text, &err);
      if (err) return err;
      // Only columns 5 and 6 are Long, so anything other than 5 means dim2.
      VXL &f = column == 5 ? p->dim1 : p->dim2;
      f.V = v;
      f.I = 1;
      return 0;
    }
    case Kind::Double: {
      double v = read_double(text, &err);
      if (err) return err;
      // Double kinds run from column 7 to 27, exactly the range of double_field.
      VXD *f = double_field(p, column);
      f->V = v;
      f->I = 1;
      return 0;
    }
  }
  return 0;
}

}  // namespace

namespace vx_detail {

// These three tests give the other vx modules read access to the switches kept here.
bool vx_trace_debug() { return (VxDebug & VX_DEBUG) != 0; }
bool vx_trace_showdata() { return (VxDebug & VX_SHOWDATA) != 0; }
bool vx_trace_showtemp() { return (VxDebug & VX_SHOWTEMP) != 0; }

void vx_print_matrix(FILE *out, const double R[3][3], const char *label) {
  // Filled column-major: element (r, c) goes to m[r + 3c], so R[0][1] lands in m[3].
  double m[9];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m[r + 3 * c] = R[r][c];
  raster_fprint_matrix(out, 3, 3, m, label);
}

void vx_print_vector(FILE *out, const double v[3], const char *label) {
  // Printed as one row of three columns.
  double m[3] = {v[0], v[1], v[2]};
  raster_fprint_matrix(out, 1, 3, m, label);
}

}  // namespace vx_detail

const char *vx_version(void) { return kVersion; }

int vx_level(void) { return VxLevel; }

int vx_debug(void) { return VxDebug; }

// Replaces all switches at once; the raster module receives bit 6 of debug as its own switch, and
// the new state is printed on standard output when VX_DEBUG is among the flags.
int vx_debug_set(int debug) {
  VxDebug = debug;
  VxLevel = (debug & VX_LEVEL) >> 1;
  raster_debug((debug >> 6) & 1);
  if (debug & VX_DEBUG) fprint_debug(stdout);
  return 0;
}

// Returns 0 also when out is NULL, in which case nothing is printed.
int fprint_debug(FILE *out) {
  if (!out) return 0;
  std::fprintf(out, "debug      = 0x%x\n", VxDebug);
  std::fprintf(out, "verbose    = %d\n", (VxDebug & VX_VERBOSE) ? 1 : 0);
  std::fprintf(out, "level      = %d\n", VxLevel);
  std::fprintf(out, "showdata   = %d\n", (VxDebug & VX_SHOWDATA) ? 1 : 0);
  std::fprintf(out, "showtemp   = %d\n", (VxDebug & VX_SHOWTEMP) ? 1 : 0);
  std::fprintf(out, "vxdebug    = %d\n", (VxDebug & VX_DEBUG) ? 1 : 0);
  std::fprintf(out, "vxraster   = %d\n", (VxDebug & VX_RASTER_DEBUG) ? 1 : 0);
  return 0;
}

const char *vx_usage2str(void) {
  // Lists the mask value of each switch, so a user can combine them into one debug number.
  format_bounded(VX_Usage, sizeof(VX_Usage),
                 "verbose:0x%x,level:0x%x,showdata:0x%x,showtemp:0x%x,vxdebug:0x%x,vxraster:0x%x",
                 VX_VERBOSE, VX_LEVEL, VX_SHOWDATA, VX_SHOWTEMP, VX_DEBUG, VX_RASTER_DEBUG);
  return VX_Usage;
}

// The caller chose the buffer size; a text longer than buflen - 1 is cut
// there, as the caller asked.
char *vx_errval2str(char *buffer, size_t buflen, int errval) {
  // Without a usable buffer there is nowhere to write, so NULL replaces the text.
  if (!buffer || buflen == 0) return nullptr;
  const char *text = kUnknownError;
  // Negative values are rejected first because a negative index would read before the table.
  if (errval >= 0 && errval < static_cast<int>(sizeof(kErrorTexts) / sizeof(kErrorTexts[0])))
    text = kErrorTexts[errval];
  copy_bounded(buffer, buflen, text);
  return buffer;
}

VXParams *vx_init_params(VXParams *params) {
  if (!params) return nullptr;
  *params = VXParams{};  // every flag 0, every value 0
  // Defaults with every flag still 0, so later printing shows them unset and a read can tell given
  // values from defaults.
  params->pro.V = IO_ProVexa;
  params->ori.V = 1;
  params->axis1.V = IO_AxisTypeDistance;
  params->axis2.V = IO_AxisTypeDistance;
  params->dim1.V = 0;
  params->dim2.V = 1;
  params->bis1.V = 1.0;
  params->bis2.V = 1.0;
  params->pix1.V = 1.0;
  params->pix2.V = 1.0;
  params->dis.V = 1.0;
  params->wvl.V = 1.0;
  params->bdis.V = 1.0;
  return params;
}

// Never allocates; a NULL record only yields NULL.
VXParams *vx_init(VXParams *params) {
  trace("vx_init");
  if (!params) {
    trace("vx_init END (error)");
    return nullptr;
  }
  vx_init_params(params);
  trace("vx_init END");
  return params;
}

VXParams *vx_new(VXParams *params) {
  trace("vx_new");
  // Allocated with malloc when no record is given; release it with vx_free.
  if (!params) params = static_cast<VXParams *>(std::malloc(sizeof(VXParams)));
  if (!params) {
    trace("vx_new END (error)");
    return nullptr;
  }
  vx_init_params(params);
  trace("vx_new END");
  return params;
}

// Returns NULL so callers can write p = vx_free(p); free accepts NULL, so a NULL record is
// harmless.
VXParams *vx_free(VXParams *params) {
  trace("vx_free");
  std::free(params);
  trace("vx_free END");
  return nullptr;
}

VXParams *vx_cp_params(VXParams *params_out, const VXParams *params_in) {
  trace("vx_cp_params");
  if (!params_out || !params_in) {
    trace("vx_cp_params END (error)");
    return nullptr;
  }
  // Copying a record onto itself is skipped.
  if (params_out != params_in) *params_out = *params_in;
  trace("vx_cp_params END");
  return params_out;
}

// Returns 0 in every case, also when nothing could be printed.
int vx_pr_params(FILE *out, const VXParams *p) {
  trace("vx_pr_params");
  if (!out || !p) {
    trace("vx_pr_params END");
    return 0;
  }
  std::fprintf(out, "  %s pro       = %10d : projection type (%d,%d)\n", mark(p->pro.I), p->pro.V,
               IO_ProVexa, IO_ProWaxs);
  std::fprintf(out, "  %s ori       = %10ld : orientation number (1-16)\n", mark(p->ori.I),
               p->ori.V);
  std::fprintf(out, "  %s axis1     = %10d : type of axis 1 (%d,%d,%d)\n", mark(p->axis1.I),
               p->axis1.V, IO_AxisTypeDistance, IO_AxisTypeAngle, IO_AxisTypeNumerator);
  std::fprintf(out, "  %s axis2     = %10d : type of axis 2 (%d,%d,%d)\n", mark(p->axis2.I),
               p->axis2.V, IO_AxisTypeDistance, IO_AxisTypeAngle, IO_AxisTypeNumerator);
  std::fprintf(out, "  %s dim1      = %10ld : dimension 1 of 2d array\n", mark(p->dim1.I),
               p->dim1.V);
  std::fprintf(out, "  %s dim2      = %10ld : dimension 2 of 2d array\n", mark(p->dim2.I),
               p->dim2.V);
  std::fprintf(out, "  %s off1      = %10lg : offset 1 of array coordinates\n", mark(p->off1.I),
               p->off1.V);
  std::fprintf(out, "  %s off2      = %10lg : offset 2 of array coordinates\n", mark(p->off2.I),
               p->off2.V);
  std::fprintf(out, "  %s bis1      = %10lg : binning size 1\n", mark(p->bis1.I), p->bis1.V);
  std::fprintf(out, "  %s bis2      = %10lg : binning size 2\n", mark(p->bis2.I), p->bis2.V);
  std::fprintf(out, "  %s ras1      = %10lg : raster region of axis 1\n", mark(p->ras1.I),
               p->ras1.V);
  std::fprintf(out, "  %s ras2      = %10lg : raster region of axis 2\n", mark(p->ras2.I),
               p->ras2.V);
  std::fprintf(out, "  %s pix1      = %10lg : pixel size 1 [m]\n", mark(p->pix1.I), p->pix1.V);
  std::fprintf(out, "  %s pix2      = %10lg : pixel size 2 [m]\n", mark(p->pix2.I), p->pix2.V);
  std::fprintf(out, "  %s cen1      = %10lg : PONI 1 (point of normal incidence)\n",
               mark(p->cen1.I), p->cen1.V);
  std::fprintf(out, "  %s cen2      = %10lg : PONI 2 (point of normal incidence)\n",
               mark(p->cen2.I), p->cen2.V);
  std::fprintf(out, "  %s dis       = %10lg : distance sample-PONI [m]\n", mark(p->dis.I),
               p->dis.V);
  std::fprintf(out, "  %s rot1      = %10lg : detector rotation 1 [rad] (%10lg deg)\n",
               mark(p->rot1.I), p->rot1.V, p->rot1.V * kRad2Deg);
  std::fprintf(out, "  %s rot2      = %10lg : detector rotation 2 [rad] (%10lg deg)\n",
               mark(p->rot2.I), p->rot2.V, p->rot2.V * kRad2Deg);
  std::fprintf(out, "  %s rot3      = %10lg : detector rotation 3 [rad] (%10lg deg)\n",
               mark(p->rot3.I), p->rot3.V, p->rot3.V * kRad2Deg);
  std::fprintf(out, "  %s wvl       = %10lg : wavelength [m]\n", mark(p->wvl.I), p->wvl.V);
  std::fprintf(out, "  %s bcen1     = %10lg : beam center 1\n", mark(p->bcen1.I), p->bcen1.V);
  std::fprintf(out, "  %s bcen2     = %10lg : beam center 2\n", mark(p->bcen2.I), p->bcen2.V);
  std::fprintf(out, "  %s bdis      = %10lg : distance sample-bcen [m]\n", mark(p->bdis.I),
               p->bdis.V);
  std::fprintf(out, "  %s tilt1      = %10lg : detector tilt 1 [rad] (%10lg deg)\n",
               mark(p->tilt1.I), p->tilt1.V, p->tilt1.V * kRad2Deg);
  std::fprintf(out, "  %s tilt2      = %10lg : detector tilt 2 [rad] (%10lg deg)\n",
               mark(p->tilt2.I), p->tilt2.V, p->tilt2.V * kRad2Deg);
  std::fprintf(out, "  %s tilt3      = %10lg : detector tilt 3 [rad] (%10lg deg)\n",
               mark(p->tilt3.I), p->tilt3.V, p->tilt3.V * kRad2Deg);
  trace("vx_pr_params END");
  return 0;
}

int vx_pr_params_line(FILE *out, const VXParams *p, int head) {
  trace("vx_pr_params_line");
  if (!out || !p) {
    trace("vx_pr_params_line END");
    return 0;
  }
  // The header line is printed only for a positive head.
  if (head > 0) std::fprintf(out, "%s\n", VXPARAMS);
  // Unset fields print "-", the skip marker vx_rd_params passes over, so a line written here
  // leaves unset fields unset when read back.
  auto pr_int = [out](const VXI &f) {
    if (f.I) std::fprintf(out, "%d ", f.V);
    else std::fprintf(out, "- ");
  };
  auto pr_long = [out](const VXL &f) {
    if (f.I) std::fprintf(out, "%ld ", f.V);
    else std::fprintf(out, "- ");
  };
  pr_int(p->pro);
  pr_long(p->ori);
  pr_int(p->axis1);
  pr_int(p->axis2);
  pr_long(p->dim1);
  pr_long(p->dim2);
  // The double fields follow in column order; each value ends with a blank and the line gets no
  // newline.
  for (int column = 7; column <= 27; ++column) {
    const VXD *f = double_field(p, column);
    if (f->I) std::fprintf(out, "%lg ", f->V);
    else std::fprintf(out, "- ");
  }
  trace("vx_pr_params_line END");
  return 0;
}

VXParams *vx_rd_params(VXParams *params_out, char **argv, int *perrval) {
  trace("vx_rd_params");
  int dummy = 0;
  // Errors are still tracked when the caller passes no place for them.
  int *perr = perrval ? perrval : &dummy;
  *perr = 0;
  // A missing argv is not a conversion error, so *perr stays 0 while NULL is returned.
  if (!argv) {
    trace("vx_rd_params END (error)");
    return nullptr;
  }
  // Decides whether the record is freed on failure; a caller's record is reset to defaults by
  // vx_new before reading and is left partly filled when a later column fails.
  bool allocated = params_out == nullptr;
  VXParams *p = vx_new(params_out);
  if (!p) {
    trace("vx_rd_params END (error)");
    return nullptr;
  }
  for (int column = 1; column <= 27; ++column) {
    const char *text = argv[column - 1];
    // A NULL entry ends the list, so fewer than 27 texts are allowed; the remaining fields keep
    // their defaults.
    if (!text) break;
    if (debug_on()) std::printf("reading %s from >>%s<<\n", kFields[column - 1].name, text);
    // "...", "-" and "." leave the field at its default with its flag unset.
    if (!strlib_is_no_skip(text)) continue;
    int err = read_field(p, column, text);
    if (err) {
      // Only a record allocated here is freed, so the caller never gets a pointer to released
      // memory.
      if (allocated) vx_free(p);
      *perr = err;
      if (debug_on()) std::printf("vx_rd_params END (errval=%d)\n", err);
      return nullptr;
    }
  }
  trace("vx_rd_params END");
  return p;
}
