// Geometry transformation between raster orientations: completion of a
// detector-geometry record (tilts from rotations and back, beam centre and
// PONI with their distances from each other) and its transformation, with
// the image's data and variance arrays, into another orientation.
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "r2t.h"
#include "raster.h"
#include "rot3d.h"
#include "tilt3d.h"
#include "vx.h"
#include "vx_internal.h"

using vx_detail::vx_print_matrix;
using vx_detail::vx_print_vector;
using vx_detail::vx_trace_debug;
using vx_detail::vx_trace_showdata;
using vx_detail::vx_trace_showtemp;

namespace {

// Below this abs(R[2][2]) the detector plane is parallel to the beam and no
// beam centre exists.
constexpr double VxEps = 1e-8;

// Orientation numbers of the geometry: three axes, axis 3 kept or reversed.
constexpr long kMaxOrientation = 16;

bool valid_orientation(long o) { return o >= 1 && o <= kMaxOrientation; }

// A negative number -n stands for the inverse of n; 0 when invalid.
long resolve_inverse(long o) {
  if (o >= 0) return o;
  if (o < -LONG_MAX) return 0;
  return raster_inversion(-o);
}

// A bin size divides the raster region; 0 (or a non-number) cannot.
bool valid_binsize(double b) { return std::isfinite(b) && b != 0.0; }

void copy3(double dst[3][3], const double src[3][3]) { std::memcpy(dst, src, 9 * sizeof(double)); }

void product3(double out[3][3], const double A[3][3], const double B[3][3]) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double s = 0.0;
      for (int k = 0; k < 3; ++k) s += A[i][k] * B[k][j];
      out[i][j] = s;
    }
}

void print_table(const char *title, const VXParams *p) {
  std::printf("%s\n", title);
  vx_pr_params(stdout, p);
}

void updated(const char *name, double v) {
  if (vx_trace_showtemp()) std::printf("%s = %lg (updated)\n", name, v);
}

// Mirrors coordinate axis 1 (first == true) or 2 of the output record `out`
// from the values of the input record `in`: a given raster region fixes the
// output offset, and PONI and beam centre turn about the middle of the
// array.
void mirror_axis(VXParams &out, const VXParams &in, bool first) {
  const VXD &ras = first ? in.ras1 : in.ras2;
  const VXD &bis = first ? in.bis1 : in.bis2;
  const VXD &off = first ? in.off1 : in.off2;
  const VXD &cen = first ? in.cen1 : in.cen2;
  const VXD &bcen = first ? in.bcen1 : in.bcen2;
  double dim = static_cast<double>(first ? in.dim1.V : in.dim2.V);
  VXD &off_out = first ? out.off1 : out.off2;
  if (ras.I) {
    off_out.V = ras.V / bis.V - (dim + off.V);
    off_out.I = 1;
  }
  (first ? out.cen1 : out.cen2).V = off_out.V + off.V + dim - cen.V;
  (first ? out.bcen1 : out.bcen2).V = off_out.V + off.V + dim - bcen.V;
}

using CenterFromBeam = int (*)(double *, double, double, double, const double[3][3]);

// Small-angle completion of one PONI coordinate from its beam centre: with
// `rot` a given beam centre, pixel size and distance make the orientation
// count as given; an unset PONI coordinate is computed and counts as given
// only when everything it came from does. Returns -1 when the conversion
// fails.
int complete_poni(VXD &cen, const VXD &bcen, const VXD &pix, const VXParams &inp, int rot,
                  int &RotI, CenterFromBeam convert, const double R[3][3], const char *name) {
  if (rot && bcen.I && pix.I && (inp.bdis.I || inp.dis.I)) RotI = 1;
  if (cen.I) return 0;
  if (convert(&cen.V, pix.V, bcen.V, inp.bdis.V, R)) return -1;
  cen.I = (RotI && bcen.I && pix.I && inp.bdis.I) ? 1 : 0;
  updated(name, cen.V);
  return 0;
}

template <typename T>
void swap_pair(T &a, T &b) {
  T t = a;
  a = b;
  b = t;
}

// The record transformation into `out`; returns 0 or a VX_ error value.
// `in` is not modified.
int transform_params(VXParams &out, const VXParams &in, long ori, int rot) {
  VXParams inp = in;

  // 1. Values without meaning get their meaning (flags untouched).
  if (inp.pro.V == 0) inp.pro.V = IO_ProVexa;
  if (inp.ori.V == 0) inp.ori.V = 1;
  else if (inp.ori.V < 0) inp.ori.V = resolve_inverse(inp.ori.V);
  if (inp.axis1.V == 0) inp.axis1.V = IO_AxisTypeDistance;
  if (inp.axis2.V == 0) inp.axis2.V = IO_AxisTypeDistance;
  if (vx_trace_showdata()) print_table("  Input parameters", &inp);

  // 2. Checks.
  if (inp.pro.V != IO_ProVexa && inp.pro.V != IO_ProWaxs) return VX_INVALID_PROJECTION;
  if (!valid_orientation(inp.ori.V)) return VX_INVALID_ORIENTATION;
  if (inp.axis1.V < 1 || inp.axis1.V > 3 || inp.axis2.V < 1 || inp.axis2.V > 3)
    return VX_INVALID_AXISTYPE;
  long g = ori == 0 ? inp.ori.V : resolve_inverse(ori);
  if (vx_trace_showdata()) std::printf("  Output orientation = %ld\n", g);
  if (!valid_orientation(g)) return VX_INVALID_ORIENTATION;
  if (!valid_binsize(inp.bis1.V) || !valid_binsize(inp.bis2.V)) return VX_RASTER_ERROR;

  // 3. Orientation of the detector: given rotations win over given tilts.
  double R[3][3], W[3][3];
  double angle[3] = {inp.rot1.V, inp.rot2.V, inp.rot3.V};
  if (rot3d_matrix(angle, R)) return VX_MATRIX_CALCULATION_ERROR;
  double tilts[3];
  copy3(W, R);
  if (tilt3d_angles(tilts, W)) return VX_ANGLE_CALCULATION_ERROR;
  if (inp.tilt1.I) tilts[0] = inp.tilt1.V;
  if (inp.tilt2.I) tilts[1] = inp.tilt2.V;
  if (inp.tilt3.I) tilts[2] = inp.tilt3.V;
  if (tilt3d_matrix(tilts, R)) return VX_MATRIX_CALCULATION_ERROR;
  copy3(W, R);
  if (rot3d_angles(angle, W)) return VX_ANGLE_CALCULATION_ERROR;
  if (inp.rot1.I) angle[0] = inp.rot1.V;
  if (inp.rot2.I) angle[1] = inp.rot2.V;
  if (inp.rot3.I) angle[2] = inp.rot3.V;
  if (rot3d_matrix(angle, R)) return VX_MATRIX_CALCULATION_ERROR;
  int RotI = (inp.tilt1.I || inp.tilt2.I || inp.tilt3.I || inp.rot1.I || inp.rot2.I ||
              inp.rot3.I)
                 ? 1
                 : 0;
  if (vx_trace_showtemp()) {
    vx_print_vector(stdout, angle, "Angle[3]");
    vx_print_matrix(stdout, R, "R[3][3]");
    std::printf("R[2][2] = %lg, VxEps = %lg\n", R[2][2], VxEps);
  }

  // 4. Completion of beam values, distances and PONI.
  if (std::fabs(R[2][2]) > VxEps) {
    if (inp.pro.V == IO_ProVexa) {
      if (!inp.bdis.I) {
        if (r2t_bdis(&inp.bdis.V, inp.dis.V, R)) return VX_BEAMDISTANCE_CALCULATION_ERROR;
        updated("inp->bdis.V", inp.bdis.V);
      }
      if (!inp.bcen1.I) {
        if (r2t_bcen1(&inp.bcen1.V, inp.pix1.V, inp.cen1.V, inp.dis.V, R))
          return VX_BEAMCENTER_CALCULATION_ERROR;
        updated("inp->bcen1.V", inp.bcen1.V);
      }
      if (!inp.bcen2.I) {
        if (r2t_bcen2(&inp.bcen2.V, inp.pix2.V, inp.cen2.V, inp.dis.V, R))
          return VX_BEAMCENTER_CALCULATION_ERROR;
        updated("inp->bcen2.V", inp.bcen2.V);
      }
      if (rot && inp.bdis.I) RotI = 1;
      if (!inp.dis.I) {
        if (r2t_dis(&inp.dis.V, inp.bdis.V, R)) return VX_DISTANCE_CALCULATION_ERROR;
        inp.dis.I = (RotI && inp.bdis.I) ? 1 : 0;
        updated("inp->dis.V", inp.dis.V);
      }
      if (complete_poni(inp.cen1, inp.bcen1, inp.pix1, inp, rot, RotI, r2t_cen1, R,
                        "inp->cen1.V") ||
          complete_poni(inp.cen2, inp.bcen2, inp.pix2, inp, rot, RotI, r2t_cen2, R,
                        "inp->cen2.V"))
        return VX_CENTER_CALCULATION_ERROR;
    } else {
      if (!inp.bcen1.I) {
        inp.bcen1.V = inp.cen1.V;
        updated("inp->bcen1.V", inp.bcen1.V);
      }
      if (!inp.bcen2.I) {
        inp.bcen2.V = inp.cen2.V;
        updated("inp->bcen2.V", inp.bcen2.V);
      }
      if (!inp.bdis.I) {
        inp.bdis.V = inp.dis.V;
        updated("inp->bdis.V", inp.bdis.V);
      }
      if (!inp.dis.I) {
        inp.dis = inp.bdis;
        updated("inp->dis.V", inp.dis.V);
      }
      if (!inp.cen1.I) {
        inp.cen1 = inp.bcen1;
        updated("inp->cen1.V", inp.cen1.V);
      }
      if (!inp.cen2.I) {
        inp.cen2 = inp.bcen2;
        updated("inp->cen2.V", inp.cen2.V);
      }
    }
  }

  // 5. Output record.
  out = inp;
  out.ori.V = g;
  out.ori.I = 1;

  // 6. The transformation t: the output array in the frame of the input one
  // (stored axis i of the output runs along input axis |t_i|).
  long t = raster_multiplication(g, raster_inversion(inp.ori.V));
  long t_order[4], inv_t_order[4];
  if (!raster_number2order(t_order, 4, 3, t) || !raster_number2order(inv_t_order, 4, 3, -t))
    return VX_ORDER_CALCULATION_ERROR;
  double T[9], invT[9];
  if (!raster_order2matrix(T, 9, t_order) || !raster_order2matrix(invT, 9, inv_t_order))
    return VX_MATRIX_CALCULATION_ERROR;
  if (vx_trace_showtemp()) {
    std::printf("  outp->ori.V = %ld, inp->ori.V = %ld\n", out.ori.V, inp.ori.V);
    std::printf("  t_ori = %ld\n", t);
    std::printf("  inv_t_ori = %ld\n", raster_order2number(inv_t_order));
    raster_fprint_matrix(stdout, 3, 3, T, "T[3][3]");
    raster_fprint_matrix(stdout, 3, 3, invT, "inv_T[3][3]");
  }

  // 7. Array geometry: mirrors first, then the exchange of the axes. The beam
  // centre moves with the PONI (step 9 recomputes it where it exists).
  long k = t - 1;
  if (k & 1) {
    if (vx_trace_debug()) std::printf("  invert first coordinate\n");
    mirror_axis(out, inp, true);
  }
  if (k & 2) {
    if (vx_trace_debug()) std::printf("  invert second coordinate\n");
    mirror_axis(out, inp, false);
  }
  if (k & 4) {
    if (vx_trace_debug()) std::printf("  swap first and second coordinates\n");
    swap_pair(out.axis1, out.axis2);
    swap_pair(out.dim1, out.dim2);
    swap_pair(out.off1, out.off2);
    swap_pair(out.cen1, out.cen2);
    swap_pair(out.bis1, out.bis2);
    swap_pair(out.pix1, out.pix2);
    swap_pair(out.ras1, out.ras2);
    swap_pair(out.bcen1, out.bcen2);
  }
  out.dis = inp.dis;
  out.wvl = inp.wvl;

  // 8. Rotations in the new axes: R' = P R P^T with P[i][|t_i|-1] = sign(t_i).
  double P[3][3] = {}, PT[3][3], RT[3][3], TRT[3][3];
  for (int i = 0; i < 3; ++i) {
    long e = t_order[i + 1];
    P[i][(e < 0 ? -e : e) - 1] = e < 0 ? -1.0 : 1.0;
  }
  copy3(PT, P);
  vx_detail::transpose3(PT);
  product3(RT, P, R);
  product3(TRT, RT, PT);
  if (vx_trace_showtemp()) {
    vx_print_matrix(stdout, RT, "RT[3][3]");
    vx_print_matrix(stdout, TRT, "TRT[3][3]");
  }
  double tangle[3], ttilts[3];
  copy3(W, TRT);
  if (rot3d_angles(tangle, W)) return VX_ANGLE_CALCULATION_ERROR;
  copy3(W, TRT);
  if (tilt3d_angles(ttilts, W)) return VX_ANGLE_CALCULATION_ERROR;
  if (vx_trace_showtemp()) {
    vx_print_vector(stdout, tangle, "TAngle[3]");
    vx_print_vector(stdout, ttilts, "TTilts[3]");
  }
  out.rot1 = {tangle[0], RotI};
  out.rot2 = {tangle[1], RotI};
  out.rot3 = {tangle[2], RotI};
  out.tilt1 = {ttilts[0], RotI};
  out.tilt2 = {ttilts[1], RotI};
  out.tilt3 = {ttilts[2], RotI};

  // 9. Beam values of the output.
  if (vx_trace_showtemp()) std::printf("TRT[2][2] = %lg, VxEps = %lg\n", TRT[2][2], VxEps);
  if (std::fabs(TRT[2][2]) > VxEps) {
    if (out.pro.V == IO_ProVexa) {
      if (r2t_bdis(&out.bdis.V, out.dis.V, TRT)) return VX_BEAMDISTANCE_CALCULATION_ERROR;
      out.bdis.I = (out.dis.I && RotI) ? 1 : 0;
      if (r2t_bcen1(&out.bcen1.V, out.pix1.V, out.cen1.V, out.dis.V, TRT))
        return VX_BEAMCENTER_CALCULATION_ERROR;
      out.bcen1.I = (RotI && out.cen1.I && out.pix1.I) ? 1 : 0;
      if (r2t_bcen2(&out.bcen2.V, out.pix2.V, out.cen2.V, out.dis.V, TRT))
        return VX_BEAMCENTER_CALCULATION_ERROR;
      out.bcen2.I = (RotI && out.cen2.I && out.pix2.I) ? 1 : 0;
    } else {
      out.bdis = {out.dis.V, (RotI && out.dis.I) ? 1 : 0};
      out.bcen1 = {out.cen1.V, (RotI && out.cen1.I) ? 1 : 0};
      out.bcen2 = {out.cen2.V, (RotI && out.cen2.I) ? 1 : 0};
    }
    if (vx_trace_showtemp()) {
      std::printf("outp->bdis.V = %lg (updated)\n", out.bdis.V);
      std::printf("outp->bcen1.V = %lg (updated)\n", out.bcen1.V);
      std::printf("outp->bcen2.V = %lg (updated)\n", out.bcen2.V);
    }
  }
  if (vx_trace_showdata()) print_table("  Output parameters", &out);
  return VX_SUCCESS;
}

// Whether the byte ranges [a, a+n) and [b, b+n) overlap.
bool overlap(const void *a, const void *b, size_t n) {
  auto pa = reinterpret_cast<std::uintptr_t>(a);
  auto pb = reinterpret_cast<std::uintptr_t>(b);
  return pa < pb ? pb - pa < n : pa - pb < n;
}

}  // namespace

VXParams *vx_tf_params(VXParams *params_out, const VXParams *params_in, long ori, int rot,
                       int *perrval) {
  if (vx_trace_debug()) std::printf("vx_tf_params BEGIN\n");
  int dummy = 0;
  int *perr = perrval ? perrval : &dummy;
  if (!params_in) {
    *perr = 0;
    if (vx_trace_debug()) std::printf("vx_tf_params END (error=%d)\n", 0);
    return nullptr;
  }
  VXParams result;
  int err = transform_params(result, *params_in, ori, rot);
  VXParams *target = nullptr;
  if (!err) {
    target = params_out ? params_out : vx_new(nullptr);
    if (!target) err = VX_MEMORY_ALLOCATION_ERROR;
  }
  if (err) {
    *perr = err;
    if (vx_trace_debug()) std::printf("vx_tf_params END (error=%d)\n", err);
    return nullptr;
  }
  *target = result;
  *perr = 0;
  if (vx_trace_debug()) std::printf("vx_tf_params END\n");
  return target;
}

namespace {

struct ArrayJob {
  void *out;
  const void *in;
};

// A done reordering with the destination's former content, for undoing it.
struct Undo {
  void *out;
  std::vector<unsigned char> saved;
};

void undo_all(std::vector<Undo> &done, size_t bytes) {
  for (auto &u : done) std::memcpy(u.out, u.saved.data(), bytes);
}

// Reorders every array of `jobs` with `order` into the dimensions `dims`.
// All jobs succeed or every destination keeps its former content. Returns 0
// or a VX_ error value.
int reorder_arrays(const std::vector<ArrayJob> &jobs, const long *dims, const long *order,
                   size_t bytes, bool bytes_valid, size_t item_size) {
  bool identity = raster_order2number(order) == 1;
  std::vector<Undo> done;
  try {
    for (size_t j = 0; j < jobs.size(); ++j) {
      const ArrayJob &job = jobs[j];
      if (identity && job.out == job.in && bytes_valid) continue;  // nothing moves
      const auto *in = static_cast<const unsigned char *>(job.in);
      auto *out = static_cast<unsigned char *>(job.out);
      bool later = j + 1 < jobs.size();
      // Copies taken before anything is written: the source when it overlaps
      // the destination, and the destination when a later array could still
      // fail.
      std::vector<unsigned char> source;
      const void *src = job.in;
      if (bytes_valid && overlap(job.out, job.in, bytes)) {
        source.assign(in, in + bytes);
        src = source.data();
      }
      std::vector<unsigned char> saved;
      if (later && bytes_valid && job.out != job.in) saved.assign(out, out + bytes);
      if (vx_trace_debug()) std::printf("  raster_order_normalization\n");
      int rerr = 0;
      if (raster_order_normalization(job.out, src, dims, order, item_size, &rerr)) {
        undo_all(done, bytes);
        return VX_RASTER_ERROR + rerr;
      }
      if (later) done.push_back({job.out, job.out == job.in ? std::move(source) : std::move(saved)});
    }
  } catch (const std::bad_alloc &) {
    undo_all(done, bytes);
    return VX_MEMORY_ALLOCATION_ERROR;
  }
  return VX_SUCCESS;
}

}  // namespace

int vx_tf_img(VXParams *params_out, void *data_out, void *variance_out, size_t item_number,
              const VXParams *params_in, const void *data_in, const void *variance_in,
              size_t item_size, long ori, int rot, int *perrval) {
  if (vx_trace_debug()) std::printf("vx_tf_img BEGIN\n");
  int dummy = 0;
  int *perr = perrval ? perrval : &dummy;
  auto fail = [perr](int err) {
    *perr = err;
    if (vx_trace_debug()) std::printf("vx_tf_img END (error=%d)\n", err);
    return -1;
  };
  if (!params_out) return fail(VX_NULL_POINTER);
  VXParams input;
  if (!vx_cp_params(&input, params_in)) return fail(VX_COPY_ERROR);
  VXParams result;
  int err = 0;
  if (!vx_tf_params(&result, &input, ori, rot, &err)) return fail(err);

  std::vector<ArrayJob> jobs;
  if (data_in && data_out) jobs.push_back({data_out, data_in});
  if (variance_in && variance_out) jobs.push_back({variance_out, variance_in});
  if (!jobs.empty()) {
    // The input orientation as the record transformation read it.
    long in_ori = input.ori.V == 0 ? 1 : input.ori.V;
    long out_ori = result.ori.V;
    if (vx_trace_debug())
      std::printf("  reorder arrays: orientation %ld -> %ld\n", input.ori.V, out_ori);
    // The input array in the frame of the output array: input axis i runs
    // along normal axis in_i, which is output axis out_inv[|in_i|].
    long order_in[4], order_out[4], order_out_inv[4], order_tf[4];
    if (!raster_number2order(order_in, 4, 3, in_ori) ||
        !raster_number2order(order_out, 4, 3, out_ori) ||
        !raster_order_inversion(order_out_inv, 4, order_out) ||
        !raster_order_multiplication(order_tf, 4, order_in, order_out_inv))
      return fail(VX_INVALID_ORIENTATION);
    if (vx_trace_debug()) {
      std::printf("    order_in=%ld\n", raster_order2number(order_in));
      std::printf("    order_out=%ld\n", raster_order2number(order_out));
      std::printf("    order_out_inv=%ld\n", raster_order2number(order_out_inv));
      std::printf("    order_tf=%ld\n", raster_order2number(order_tf));
    }
    long dims[4] = {3, result.dim1.V, result.dim2.V, 1};
    // Too few items (an overflowing product is too many); sizes below 1 are
    // left to the reordering, which refuses them before writing.
    bool sizes_valid = dims[1] >= 1 && dims[2] >= 1;
    size_t items = 0;
    if (sizes_valid) {
      auto d1 = static_cast<size_t>(dims[1]), d2 = static_cast<size_t>(dims[2]);
      if (d1 > SIZE_MAX / d2 || d1 * d2 > item_number) return fail(VX_ARRAY_TOOSMALL);
      items = d1 * d2;
    }
    bool bytes_valid = sizes_valid && item_size != 0 && items <= SIZE_MAX / item_size;
    size_t bytes = bytes_valid ? items * item_size : 0;
    err = reorder_arrays(jobs, dims, order_tf, bytes, bytes_valid, item_size);
    if (err) return fail(err);
  }
  *params_out = result;
  *perr = 0;
  if (vx_trace_debug()) std::printf("vx_tf_img END\n");
  return 0;
}
