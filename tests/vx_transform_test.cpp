// Geometry transformation between orientations (vx_tf_params, vx_tf_img).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "omxpack/num/rot3d.h"
#include "omxpack/num/vx.h"

namespace {

// Written out, because M_PI is not part of standard C++.
constexpr double kPi = 3.14159265358979323846;

VXParams fresh() {
  // Gives a default record without a heap allocation; it is returned by value.
  VXParams p;
  vx_new(&p);
  return p;
}

bool same_record(const VXParams &a, const VXParams &b) {
  // Byte comparison is used so that fields holding NaN still compare equal to their unchanged
  // copy, where == on the doubles would fail.
  return std::memcmp(&a, &b, sizeof(VXParams)) == 0;
}

// An image record: dim1 x dim2 pixels, offsets, PONI on the centre of pixel
// (p1, p2), pixel sizes and distance given, small-angle projection.
VXParams image_record(long ori, long dim1, long dim2, double off1, double off2, long p1, long p2) {
  VXParams p = fresh();
  p.ori = {ori, 1};
  p.dim1 = {dim1, 1};
  p.dim2 = {dim2, 1};
  p.off1 = {off1, 1};
  p.off2 = {off2, 1};
  // The PONI sits on the centre of pixel (p1, p2). For example off1 1.5 and p1 5 give cen1 7.0,
  // and pixel_of(7.0, 1.5) gives back 5.
  p.cen1 = {off1 + p1 + 0.5, 1};
  p.cen2 = {off2 + p2 + 0.5, 1};
  // Different pixel sizes on the two axes make an exchange of axes visible in the output record.
  p.pix1 = {1e-4, 1};
  p.pix2 = {2e-4, 1};
  p.dis = {0.5, 1};
  return p;
}

// The pixel index (0-based) that a coordinate falls into.
long pixel_of(double coordinate, double offset) { return static_cast<long>(std::floor(coordinate - offset)); }

struct Placement {
  long p1, p2;      // PONI pixel in the input
  // With a raster region set, mirrors take their offsets from ras / bis instead of from dim + off.
  bool raster;      // raster region given
};

TEST(VxTransformTest, MarkedPixelStaysOnPoniForAllOrientationPairs) {
  const long dim1 = 7, dim2 = 4;
  const Placement places[] = {{5, 1, false}, {0, 0, false}, {6, 3, true}, {2, 2, true}};
  // 4 placements times 64 orientation pairs times 2 modes give 512 runs. Each marks one input
  // pixel and checks that it lands on the output PONI pixel.
  for (const auto &pl : places)
    for (long a = 1; a <= 8; ++a)
      for (long g = 1; g <= 8; ++g)
        for (int in_place = 0; in_place < 2; ++in_place) {
          std::string what = "ori " + std::to_string(a) + " -> " + std::to_string(g) +
                             " poni pixel " + std::to_string(pl.p1) + "," +
                             std::to_string(pl.p2) + (pl.raster ? " raster" : "") +
                             (in_place ? " in place" : "");
          VXParams in = image_record(a, dim1, dim2, 1.5, -2.0, pl.p1, pl.p2);
          if (pl.raster) {
            in.ras1 = {30.0, 1};
            in.ras2 = {20.0, 1};
            in.bis1 = {2.0, 1};
            in.bis2 = {1.0, 1};
          }
          std::vector<float> data(dim1 * dim2, 0.0f), var(dim1 * dim2);
          // Axis 1 runs fastest in memory: pixel (p1, p2) is item p1 + p2 * dim1.
          data[pl.p1 + pl.p2 * dim1] = 1.0f;
          // Each variance is distinct, so the variance of the marked pixel can be followed through
          // the reordering.
          for (size_t i = 0; i < var.size(); ++i) var[i] = 100.0f + static_cast<float>(i);
          const float marked_var = var[pl.p1 + pl.p2 * dim1];

          VXParams out_rec = fresh();
          std::vector<float> out_data(data.size(), -1.0f), out_var(var.size(), -1.0f);
          int err = -1;
          int r;
          // In place, one record and one pair of arrays serve as both input and output.
          if (in_place) {
            out_rec = in;
            out_data = data;
            out_var = var;
            r = vx_tf_img(&out_rec, out_data.data(), out_var.data(), data.size(), &out_rec,
                          out_data.data(), out_var.data(), sizeof(float), g, 1, &err);
          } else {
            r = vx_tf_img(&out_rec, out_data.data(), out_var.data(), data.size(), &in,
                          data.data(), var.data(), sizeof(float), g, 1, &err);
          }
          ASSERT_EQ(r, 0) << what;
          ASSERT_EQ(err, 0) << what;
          EXPECT_EQ(out_rec.ori.V, g) << what;
          ASSERT_EQ(out_rec.dim1.V * out_rec.dim2.V, dim1 * dim2) << what;
          // Since dim1 (7) differs from dim2 (4), an exchange shows as a changed dim1.
          // Orientations 5 to 8 exchange axes, so exactly one of a and g above 4 means an
          // exchange.
          bool exchanged = out_rec.dim1.V != dim1;
          EXPECT_EQ(exchanged, ((a > 4) != (g > 4))) << what;

          long q1 = pixel_of(out_rec.cen1.V, out_rec.off1.V);
          long q2 = pixel_of(out_rec.cen2.V, out_rec.off2.V);
          ASSERT_GE(q1, 0) << what;
          ASSERT_LT(q1, out_rec.dim1.V) << what;
          ASSERT_GE(q2, 0) << what;
          ASSERT_LT(q2, out_rec.dim2.V) << what;
          // On the centre of its pixel, as in the input.
          EXPECT_DOUBLE_EQ(out_rec.cen1.V - out_rec.off1.V - q1, 0.5) << what;
          EXPECT_DOUBLE_EQ(out_rec.cen2.V - out_rec.off2.V - q2, 0.5) << what;
          // The output index uses the output dim1, which is 4 after an exchange.
          long at = q1 + q2 * out_rec.dim1.V;
          for (long i = 0; i < dim1 * dim2; ++i)
            EXPECT_EQ(out_data[i], i == at ? 1.0f : 0.0f) << what << " item " << i;
          EXPECT_EQ(out_var[at], marked_var) << what;
          // Pixel sizes travel with their axes.
          EXPECT_EQ(out_rec.pix1.V, exchanged ? 2e-4 : 1e-4) << what;
        }
}

TEST(VxTransformTest, ToNormalOrientationMatchesTheListedReorderings) {
  // Elements 0..5 stored in configuration a of a normal 3 x 2 array; in the
  // normal raster they read as listed for the reordering of arrays.
  const int expect[8][6] = {{0, 1, 2, 3, 4, 5}, {2, 1, 0, 5, 4, 3}, {3, 4, 5, 0, 1, 2},
                            {5, 4, 3, 2, 1, 0}, {0, 2, 4, 1, 3, 5}, {4, 2, 0, 5, 3, 1},
                            {1, 3, 5, 0, 2, 4}, {5, 3, 1, 4, 2, 0}};
  for (long a = 1; a <= 8; ++a) {
    VXParams in = fresh();
    in.ori = {a, 1};
    bool swapped = a > 4;
    in.dim1 = {swapped ? 2 : 3, 1};
    in.dim2 = {swapped ? 3 : 2, 1};
    int data[6] = {0, 1, 2, 3, 4, 5};
    VXParams out;
    int err = -1;
    // The data array is both input and output, no variance is given, and with the rot flag at 0
    // only the geometry is converted.
    ASSERT_EQ(vx_tf_img(&out, data, nullptr, 6, &in, data, nullptr, sizeof(int), 1, 0, &err), 0);
    EXPECT_EQ(out.dim1.V, 3);
    EXPECT_EQ(out.dim2.V, 2);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(data[i], expect[a - 1][i]) << "ori " << a << " item " << i;
  }
}

TEST(VxTransformTest, TransformingThereAndBackRestoresRecordAndImage) {
  // All 64 pairs go a to g and back to a with rotations set. The pixels must come back exactly,
  // and the record to within 1e-12.
  for (long a = 1; a <= 8; ++a)
    for (long g = 1; g <= 8; ++g) {
      VXParams in = image_record(a, 5, 3, 0.25, 3.0, 3, 1);
      in.rot1 = {0.02, 1};
      in.rot2 = {-0.05, 1};
      in.rot3 = {0.3, 1};
      std::vector<double> data(15);
      for (int i = 0; i < 15; ++i) data[i] = i * 1.5;
      VXParams mid, back;
      std::vector<double> d = data;
      int err = -1;
      ASSERT_EQ(vx_tf_img(&mid, d.data(), nullptr, 15, &in, d.data(), nullptr, sizeof(double), g,
                          1, &err),
                0);
      // The second call uses mid, the output of the first, as its input and target orientation a.
      ASSERT_EQ(vx_tf_img(&back, d.data(), nullptr, 15, &mid, d.data(), nullptr, sizeof(double),
                          a, 1, &err),
                0);
      std::string what = std::to_string(a) + " -> " + std::to_string(g);
      EXPECT_EQ(d, data) << what;
      EXPECT_NEAR(back.cen1.V, in.cen1.V, 1e-12) << what;
      EXPECT_NEAR(back.cen2.V, in.cen2.V, 1e-12) << what;
      EXPECT_NEAR(back.rot1.V, in.rot1.V, 1e-12) << what;
      EXPECT_NEAR(back.rot2.V, in.rot2.V, 1e-12) << what;
      EXPECT_NEAR(back.rot3.V, in.rot3.V, 1e-12) << what;
      EXPECT_EQ(back.dim1.V, 5);
    }
}

// The beam centre is a point of the image like the PONI: after a
// transformation it lies on the image point the input beam centre lay on.
TEST(VxTransformTest, BeamCentreMovesLikeThePoni) {
  for (long g = 1; g <= 8; ++g) {
    VXParams in = image_record(1, 400, 300, 0.0, 0.0, 120, 200);
    in.rot1 = {0.1, 1};
    in.rot2 = {-0.2, 1};
    in.rot3 = {0.7, 1};
    int err = -1;
    VXParams full;
    // Target orientation 0 keeps orientation 1 and only completes the record, so full carries the
    // input beam centre.
    ASSERT_NE(vx_tf_params(&full, &in, 0, 0, &err), nullptr);
    VXParams out;
    ASSERT_NE(vx_tf_params(&out, &in, g, 0, &err), nullptr);
    // Map an input point to the output through the PONI's own mapping: a
    // mirror turns x into dim - x (relative to the offset), an exchange swaps.
    long k = g - 1;
    double x = full.bcen1.V, y = full.bcen2.V;
    if (k & 1) x = 400 - x;
    if (k & 2) y = 300 - y;
    if (k & 4) std::swap(x, y);
    EXPECT_NEAR(out.bcen1.V, x, 1e-8) << "ori " << g;
    EXPECT_NEAR(out.bcen2.V, y, 1e-8) << "ori " << g;
    EXPECT_NEAR(out.bdis.V, full.bdis.V, 1e-14) << "ori " << g;
    EXPECT_EQ(out.bcen1.I, 1);
    EXPECT_EQ(out.bdis.I, 1);
    // The output rotations describe the transformed detector: converting them
    // back gives the same beam centre.
    VXParams again;
    // Completing the output record once more must find the beam centre it already holds.
    ASSERT_NE(vx_tf_params(&again, &out, 0, 0, &err), nullptr);
    EXPECT_NEAR(again.bcen1.V, x, 1e-8) << "ori " << g;
    EXPECT_NEAR(again.bcen2.V, y, 1e-8) << "ori " << g;
  }
}

// Orientations 9 to 16 also reverse axis 3, the beam axis: the rotation
// matrix becomes P R P^T with P[2][2] = -1, which turns rotations 1 and 2
// and carries the beam centre to the other side of the PONI. Expected values
// from an independent python3 model of the record transformation (rotation
// and tilt matrices, the angle extraction, the beam-centre formulas and the
// array geometry written out from their definitions); the first row is the
// plain completion, the second checked by hand: bcen = 2 * 120.5 + 898.139...
TEST(VxTransformTest, BeamAxisReversalTurnsRotationsAndBeamCentre) {
  struct Case {
    long in_ori, out_ori;
    double cen1, cen2, bcen1, bcen2, bdis, rot1, rot2, rot3, tilt1, tilt2, tilt3;
  };
  // Output cen follows the bits of k = out - 1. 1 to 10 (k = 9) mirrors axis 1: 400 - 120.5 =
  // 279.5. 1 to 16 (k = 15) mirrors both axes and exchanges: (300 - 200.5, 400 - 120.5) = (99.5,
  // 279.5). The 3 to 12 row expects the 1 to 10 values, and the 9 to 1 row the 1 to 9 values.
  const Case cases[] = {
      {1, 1, 120.5, 200.5, -898.13913027957494, -50.33668021362638, 0.51273094151122867,
       0.1, -0.2, 0.7, -2.6839680914154149, 0.2233074594900141, 0.71004175241855183},
      {1, 9, 120.5, 200.5, 1139.1391302795751, 451.33668021362644, 0.51273094151122867,
       -0.1, 0.2, 0.7, 0.45762456217437864, 0.2233074594900141, 0.71004175241855183},
      {1, 10, 279.5, 200.5, -739.13913027957494, 451.33668021362644, 0.51273094151122867,
       -0.1, -0.2, -0.7, 2.6839680914154145, 0.2233074594900141, -0.71004175241855183},
      {1, 13, 200.5, 120.5, 451.33668021362644, 1139.1391302795751, 0.51273094151122867,
       -0.2009774248494953, 0.098000185923168823, -0.71993078266391408, 1.1131717646205184,
       0.22330745949001418, -0.71004175241855205},
      {1, 16, 99.5, 279.5, -151.33668021362641, -739.13913027957494, 0.51273094151122867,
       0.2009774248494953, -0.098000185923168823, -0.71993078266391408, -2.0284208889692752,
       0.2233074594900141, -0.71004175241855205},
      {3, 12, 279.5, 200.5, -739.13913027957494, 451.33668021362644, 0.51273094151122867,
       -0.1, -0.2, -0.7, 2.6839680914154145, 0.2233074594900141, -0.71004175241855183},
      {9, 1, 120.5, 200.5, 1139.1391302795751, 451.33668021362644, 0.51273094151122867,
       -0.1, 0.2, 0.7, 0.45762456217437864, 0.2233074594900141, 0.71004175241855183},
  };
  for (const auto &c : cases) {
    VXParams in = image_record(c.in_ori, 400, 300, 0.0, 0.0, 120, 200);
    in.rot1 = {0.1, 1};
    in.rot2 = {-0.2, 1};
    in.rot3 = {0.7, 1};
    int err = -1;
    VXParams out;
    ASSERT_NE(vx_tf_params(&out, &in, c.out_ori, 0, &err), nullptr);
    std::string what = std::to_string(c.in_ori) + " -> " + std::to_string(c.out_ori);
    EXPECT_EQ(out.ori.V, c.out_ori) << what;
    EXPECT_NEAR(out.cen1.V, c.cen1, 1e-9) << what;
    EXPECT_NEAR(out.cen2.V, c.cen2, 1e-9) << what;
    EXPECT_NEAR(out.bcen1.V, c.bcen1, 1e-9) << what;
    EXPECT_NEAR(out.bcen2.V, c.bcen2, 1e-9) << what;
    EXPECT_NEAR(out.bdis.V, c.bdis, 1e-13) << what;
    EXPECT_NEAR(out.rot1.V, c.rot1, 1e-12) << what;
    EXPECT_NEAR(out.rot2.V, c.rot2, 1e-12) << what;
    EXPECT_NEAR(out.rot3.V, c.rot3, 1e-12) << what;
    EXPECT_NEAR(out.tilt1.V, c.tilt1, 1e-12) << what;
    EXPECT_NEAR(out.tilt2.V, c.tilt2, 1e-12) << what;
    EXPECT_NEAR(out.tilt3.V, c.tilt3, 1e-12) << what;
    EXPECT_EQ(out.bcen1.I, 1) << what;
    EXPECT_EQ(out.rot1.I, 1) << what;
  }
}

TEST(VxTransformTest, KeepingTheOrientationOnlyCompletesTheRecord) {
  VXParams in = image_record(1, 100, 80, 0, 0, 30, 40);
  // Unflagging ori means that neither orientation nor rotation counts as given, so the completed
  // values below stay unflagged.
  in.ori.I = 0;
  int err = -1;
  VXParams out;
  // Target 0 keeps the input orientation 1 and marks it as given.
  ASSERT_EQ(vx_tf_params(&out, &in, 0, 0, &err), &out);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(out.ori.V, 1);
  EXPECT_EQ(out.ori.I, 1);
  EXPECT_EQ(out.cen1.V, in.cen1.V);
  EXPECT_EQ(out.cen2.V, in.cen2.V);
  EXPECT_EQ(out.dim1.V, 100);
  EXPECT_EQ(out.off1.V, 0.0);
  // No rotation: the beam centre is the PONI and the beam distance the
  // distance, computed but not given.
  EXPECT_DOUBLE_EQ(out.bcen1.V, in.cen1.V);
  EXPECT_DOUBLE_EQ(out.bcen2.V, in.cen2.V);
  EXPECT_DOUBLE_EQ(out.bdis.V, 0.5);
  EXPECT_EQ(out.bcen1.I, 0);
  EXPECT_EQ(out.bdis.I, 0);
  EXPECT_EQ(out.rot1.V, 0.0);
  EXPECT_EQ(out.rot1.I, 0);
  // With no rotation, the completed tilt1 is exactly -pi / 2 and tilt2 is 0.
  EXPECT_EQ(out.tilt1.V, -kPi / 2);
  EXPECT_EQ(out.tilt2.V, 0.0);
  EXPECT_EQ(out.tilt2.I, 0);

  // A given rotation (even 0) makes the orientation count as given.
  in.rot2 = {0.0, 1};
  // Setting the flag of rot2 alone, with value 0, switches every completed output to flagged.
  ASSERT_EQ(vx_tf_params(&out, &in, 0, 0, &err), &out);
  EXPECT_EQ(out.bcen1.I, 1);
  EXPECT_EQ(out.bdis.I, 1);
  EXPECT_EQ(out.rot1.I, 1);
  EXPECT_EQ(out.tilt3.I, 1);
}

TEST(VxTransformTest, MirrorOfAxisOne) {
  VXParams in = fresh();
  in.dim1 = {100, 1};
  in.off1 = {0, 1};
  in.cen1 = {30, 1};
  int err = -1;
  VXParams out;
  ASSERT_NE(vx_tf_params(&out, &in, 2, 0, &err), nullptr);
  // Mirror of axis 1 without a raster region: cen1 becomes off1 + dim1 - (cen1 - off1) = 100 - 30
  // = 70.
  EXPECT_EQ(out.cen1.V, 70.0);
  EXPECT_EQ(out.cen1.I, 1);
  EXPECT_EQ(out.off1.V, 0.0);

  // ras1 / bis1 = 100 pixels equals dim1 + off1, so the new offset is 0, but it is flagged as
  // given once a raster region is set.
  in.ras1 = {200, 1};
  in.bis1 = {2, 1};
  ASSERT_NE(vx_tf_params(&out, &in, 2, 0, &err), nullptr);
  EXPECT_EQ(out.off1.V, 0.0);
  EXPECT_EQ(out.off1.I, 1);
  in.ras1 = {300, 1};
  ASSERT_NE(vx_tf_params(&out, &in, 2, 0, &err), nullptr);
  EXPECT_EQ(out.off1.V, 50.0);          // 300/2 - (100 + 0)
  // Worked: the new offset is 50, so cen1 = 50 + 100 - 30 = 120.
  EXPECT_EQ(out.cen1.V, 50 + 100 - 30.0);
}

TEST(VxTransformTest, ExchangeSwapsValuesWithFlags) {
  VXParams in = fresh();
  in.axis1 = {1, 1};
  in.axis2 = {3, 0};
  in.dim1 = {10, 1};
  in.dim2 = {20, 0};
  in.pix1 = {1e-4, 1};
  in.bis2 = {4, 1};
  int err = -1;
  VXParams out;
  // Orientation 5 swaps each axis pair together with its flags, so the unset axis2 and dim2 arrive
  // as the unset axis1 and dim1.
  ASSERT_NE(vx_tf_params(&out, &in, 5, 0, &err), nullptr);
  EXPECT_EQ(out.axis1.V, 3);
  EXPECT_EQ(out.axis1.I, 0);
  EXPECT_EQ(out.axis2.V, 1);
  EXPECT_EQ(out.axis2.I, 1);
  EXPECT_EQ(out.dim1.V, 20);
  EXPECT_EQ(out.dim1.I, 0);
  EXPECT_EQ(out.dim2.V, 10);
  EXPECT_EQ(out.pix2.V, 1e-4);
  EXPECT_EQ(out.pix2.I, 1);
  EXPECT_EQ(out.bis1.V, 4.0);
  EXPECT_EQ(out.ori.V, 5);
}

TEST(VxTransformTest, NegativeOrientationsAreInverses) {
  VXParams in = fresh();
  in.ori = {-6, 1};  // the inverse of 6 is 7
  in.dim1 = {10, 1};
  int err = -1;
  VXParams out;
  ASSERT_NE(vx_tf_params(&out, &in, 0, 0, &err), nullptr);
  EXPECT_EQ(out.ori.V, 7);
  // A negative target orientation is inverted too, so -7 gives 6.
  ASSERT_NE(vx_tf_params(&out, &in, -7, 0, &err), nullptr);
  EXPECT_EQ(out.ori.V, 6);
}

TEST(VxTransformTest, InvalidValuesAreRefusedAndOutputKept) {
  struct Case { const char *what; void (*edit)(VXParams &); long ori; int err; };
  // Orientations beyond the range -16 to 16 are refused. Bin size 0 fails even when the mirror
  // does not use that axis. NaN in a rotation, tilt, distance or centre, and a pixel of 1e-13 m,
  // fail with the error of the step they break.
  const Case cases[] = {
      {"input orientation 17", [](VXParams &p) { p.ori = {17, 1}; }, 0, VX_INVALID_ORIENTATION},
      {"input orientation -49", [](VXParams &p) { p.ori = {-49, 1}; }, 0, VX_INVALID_ORIENTATION},
      {"output orientation 17", [](VXParams &) {}, 17, VX_INVALID_ORIENTATION},
      {"output orientation -20", [](VXParams &) {}, -20, VX_INVALID_ORIENTATION},
      {"projection 3", [](VXParams &p) { p.pro = {3, 1}; }, 0, VX_INVALID_PROJECTION},
      {"axis type 4", [](VXParams &p) { p.axis2 = {4, 1}; }, 0, VX_INVALID_AXISTYPE},
      {"axis type -1", [](VXParams &p) { p.axis1 = {-1, 1}; }, 0, VX_INVALID_AXISTYPE},
      {"bin size 0", [](VXParams &p) { p.bis1 = {0.0, 1}; }, 2, VX_RASTER_ERROR},
      {"bin size 0 unused", [](VXParams &p) { p.bis2 = {0.0, 1}; }, 1, VX_RASTER_ERROR},
      {"nan rotation", [](VXParams &p) { p.rot1 = {std::nan(""), 1}; }, 1, VX_MATRIX_CALCULATION_ERROR},
      {"nan tilt", [](VXParams &p) { p.tilt2 = {std::nan(""), 1}; }, 1, VX_MATRIX_CALCULATION_ERROR},
      {"nan distance", [](VXParams &p) { p.dis = {std::nan(""), 1}; }, 1, VX_BEAMDISTANCE_CALCULATION_ERROR},
      {"nan centre", [](VXParams &p) { p.cen1 = {std::nan(""), 1}; }, 1, VX_BEAMCENTER_CALCULATION_ERROR},
      {"tiny pixel", [](VXParams &p) { p.pix2 = {1e-13, 1}; }, 1, VX_BEAMCENTER_CALCULATION_ERROR},
  };
  for (const auto &c : cases) {
    VXParams in = image_record(1, 10, 10, 0, 0, 3, 3);
    c.edit(in);
    VXParams before = in;
    // out starts as a different, fully set record, so leaving it byte for byte unchanged is
    // meaningful.
    VXParams out = image_record(4, 20, 30, 1, 1, 5, 5);
    VXParams out_before = out;
    int err = -1;
    // Stderr is captured so that any messages printed for these failures stay out of the test log.
    testing::internal::CaptureStderr();
    EXPECT_EQ(vx_tf_params(&out, &in, c.ori, 1, &err), nullptr) << c.what;
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, c.err) << c.what;
    EXPECT_TRUE(same_record(out, out_before)) << c.what;
    EXPECT_TRUE(same_record(in, before)) << c.what;
    // Also without an output record (nothing is allocated and leaked).
    testing::internal::CaptureStderr();
    EXPECT_EQ(vx_tf_params(nullptr, &in, c.ori, 1, nullptr), nullptr) << c.what;
    testing::internal::GetCapturedStderr();
  }
}

TEST(VxTransformTest, NullInputGivesNullWithoutError) {
  int err = 5;
  VXParams out = fresh();
  // A null input returns NULL with err set to 0, and the output record is left alone.
  EXPECT_EQ(vx_tf_params(&out, nullptr, 1, 0, &err), nullptr);
  EXPECT_EQ(err, 0);
  // A null output with a valid input allocates the record, which the caller frees with vx_free.
  VXParams *p = vx_tf_params(nullptr, &out, 3, 0, &err);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->ori.V, 3);
  vx_free(p);
}

TEST(VxTransformTest, DetectorParallelToBeamSkipsCompletionButMovesBeamCentre) {
  VXParams in = fresh();
  in.dim1 = {100, 1};
  in.dim2 = {50, 1};
  in.cen1 = {30, 1};
  in.cen2 = {10, 1};
  // rot2 = pi / 2 sets the detector parallel to the beam, where no beam distance can be found.
  // bdis keeps its default 1.0, unflagged, and the given beam centre stays.
  in.rot2 = {kPi / 2, 1};
  in.bcen1 = {20, 1};
  in.bcen2 = {5, 1};
  int err = -1;
  VXParams out;
  ASSERT_NE(vx_tf_params(&out, &in, 1, 0, &err), nullptr);
  EXPECT_EQ(out.bdis.V, 1.0);  // not completed
  EXPECT_EQ(out.bdis.I, 0);
  EXPECT_EQ(out.bcen1.V, 20.0);
  // Mirror of axis 1 and then exchange (orientation 6): the given beam centre
  // is transformed like the PONI, not copied.
  ASSERT_NE(vx_tf_params(&out, &in, 6, 0, &err), nullptr);
  EXPECT_EQ(out.cen2.V, 70.0);
  EXPECT_EQ(out.cen1.V, 10.0);
  EXPECT_EQ(out.bcen2.V, 80.0);
  EXPECT_EQ(out.bcen2.I, 1);
  EXPECT_EQ(out.bcen1.V, 5.0);
  EXPECT_EQ(out.bcen1.I, 1);
  EXPECT_EQ(out.dim1.V, 50);
}

TEST(VxTransformTest, GivenBeamCentreWithRotFlagMakesPoniAndRotationsSet) {
  VXParams in = fresh();
  in.dim1 = {1000, 1};
  in.dim2 = {1000, 1};
  in.bcen1 = {400, 1};
  in.bcen2 = {600, 1};
  in.pix1 = {1e-4, 1};
  in.pix2 = {1e-4, 1};
  in.bdis = {2.0, 1};
  int err = -1;
  VXParams out;
  // With no rotation, a given beam centre and beam distance make the PONI equal the beam centre
  // (400, 600) and dis = bdis = 2. The rot flag 1 marks these computed values and the rotations as
  // given.
  ASSERT_NE(vx_tf_params(&out, &in, 0, 1, &err), nullptr);
  EXPECT_DOUBLE_EQ(out.cen1.V, 400.0);
  EXPECT_EQ(out.cen1.I, 1);
  EXPECT_EQ(out.cen2.I, 1);
  EXPECT_DOUBLE_EQ(out.dis.V, 2.0);
  EXPECT_EQ(out.dis.I, 1);
  EXPECT_EQ(out.rot1.I, 1);
  EXPECT_EQ(out.tilt2.I, 1);
  // Without rot the computed values stay unset.
  ASSERT_NE(vx_tf_params(&out, &in, 0, 0, &err), nullptr);
  EXPECT_DOUBLE_EQ(out.cen1.V, 400.0);
  EXPECT_EQ(out.cen1.I, 0);
  EXPECT_EQ(out.rot1.I, 0);
}

// With projection 2 the PONI takes the given beam centre (12 on axis 1), and the beam centre stays
// equal to the PONI. The completed bdis keeps its default 1.0.
TEST(VxTransformTest, WideAngleBeamCentreIsThePoni) {
  VXParams in = fresh();
  in.pro = {2, 1};
  in.dim1 = {100, 1};
  in.bcen1 = {12, 1};
  in.cen2 = {34, 1};
  in.rot1 = {0.3, 1};
  int err = -1;
  VXParams out;
  ASSERT_NE(vx_tf_params(&out, &in, 2, 0, &err), nullptr);
  // The mirror is applied after the PONI takes the beam centre, giving 100 - 12 = 88.
  EXPECT_EQ(out.cen1.V, 100 - 12.0);  // the PONI took the beam centre, then mirrored
  EXPECT_EQ(out.cen1.I, 1);
  EXPECT_EQ(out.bcen1.V, out.cen1.V);
  EXPECT_EQ(out.bcen2.V, 34.0);
  EXPECT_EQ(out.bcen2.I, 1);
  EXPECT_EQ(out.bdis.V, 1.0);
}

TEST(VxTransformTest, TooSmallArrayFailsAndChangesNothing) {
  VXParams rec = image_record(1, 4, 3, 0, 0, 1, 1);
  VXParams before = rec;
  std::vector<float> data(12);
  for (int i = 0; i < 12; ++i) data[i] = static_cast<float>(i);
  std::vector<float> copy = data;
  int err = -1;
  // 4 x 3 needs 12 items but only 11 are declared, so the call fails before the in-place record or
  // data are touched.
  EXPECT_EQ(vx_tf_img(&rec, data.data(), nullptr, 11, &rec, data.data(), nullptr, sizeof(float),
                      4, 1, &err),
            -1);
  EXPECT_EQ(err, VX_ARRAY_TOOSMALL);
  EXPECT_TRUE(same_record(rec, before));
  EXPECT_EQ(data, copy);
}

TEST(VxTransformTest, ImageFailuresLeaveRecordAndArraysUnchanged) {
  struct Case {
    const char *what;
    void (*edit)(VXParams &);
    size_t item_size;
    long ori;
    int err;  // -1: any raster error
  };
  // Dimension failures give VX_RASTER_ERROR + 5 even when input and target orientation are the
  // same (2 to 2). An item size of 0 gives some error above VX_RASTER_ERROR, which the -1 marker
  // accepts.
  const Case cases[] = {
      {"dimension 0", [](VXParams &p) { p.dim2 = {0, 1}; }, 4, 7, VX_RASTER_ERROR + 5},
      {"dimension 0, same orientation", [](VXParams &p) { p.dim2 = {0, 1}; }, 4, 2,
       VX_RASTER_ERROR + 5},
      {"negative dimension", [](VXParams &p) { p.dim1 = {-3, 1}; }, 4, 7, VX_RASTER_ERROR + 5},
      {"item size 0", [](VXParams &) {}, 0, 7, -1},
      {"projection 9", [](VXParams &p) { p.pro = {9, 1}; }, 4, 7, VX_INVALID_PROJECTION},
  };
  for (const auto &c : cases) {
    VXParams rec = image_record(2, 4, 3, 0, 0, 1, 1);
    c.edit(rec);
    VXParams before = rec;
    std::vector<float> data(12), var(12);
    for (int i = 0; i < 12; ++i) {
      data[i] = static_cast<float>(i);
      var[i] = static_cast<float>(50 + i);
    }
    auto d0 = data, v0 = var;
    int err = -1;
    testing::internal::CaptureStderr();
    // Each case runs in place, so an unchanged record and unchanged arrays show that nothing was
    // written before the error was found.
    EXPECT_EQ(vx_tf_img(&rec, data.data(), var.data(), 12, &rec, data.data(), var.data(),
                        c.item_size, c.ori, 1, &err),
              -1)
        << c.what;
    testing::internal::GetCapturedStderr();
    if (c.err >= 0) EXPECT_EQ(err, c.err) << c.what;
    else EXPECT_GT(err, VX_RASTER_ERROR) << c.what;
    EXPECT_TRUE(same_record(rec, before)) << c.what;
    EXPECT_EQ(data, d0) << c.what;
    EXPECT_EQ(var, v0) << c.what;
  }
}

TEST(VxTransformTest, ImageNeedsOutputRecordAndInputRecord) {
  VXParams rec = fresh();
  int err = -1;
  // A null output record gives VX_NULL_POINTER, and a null input record VX_COPY_ERROR.
  EXPECT_EQ(vx_tf_img(nullptr, nullptr, nullptr, 0, &rec, nullptr, nullptr, 4, 1, 0, &err), -1);
  EXPECT_EQ(err, VX_NULL_POINTER);
  EXPECT_EQ(vx_tf_img(&rec, nullptr, nullptr, 0, nullptr, nullptr, nullptr, 4, 1, 0, &err), -1);
  EXPECT_EQ(err, VX_COPY_ERROR);
  // No arrays: only the record is transformed.
  rec.dim1 = {10, 1};
  rec.cen1 = {2.5, 1};
  // Without arrays, only the record is mirrored: 10 - 2.5 = 7.5.
  EXPECT_EQ(vx_tf_img(&rec, nullptr, nullptr, 0, &rec, nullptr, nullptr, 4, 2, 0, &err), 0);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(rec.cen1.V, 7.5);
}

TEST(VxTransformTest, OnlyVarianceArraysAreReorderedWhenOnlyTheyAreGiven) {
  VXParams rec = image_record(1, 3, 2, 0, 0, 0, 0);
  float data[6] = {0, 1, 2, 3, 4, 5};
  float var[6] = {0, 1, 2, 3, 4, 5};
  float var_out[6] = {};
  int err = -1;
  VXParams out;
  // Only a variance output array is given, so only the variances are reordered, into var_out;
  // mirror of axis 1 gives 2 1 0 5 4 3. The input arrays stay as they were.
  ASSERT_EQ(vx_tf_img(&out, nullptr, var_out, 6, &rec, data, var, sizeof(float), 2, 1, &err), 0);
  const float expect[6] = {2, 1, 0, 5, 4, 3};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(var_out[i], expect[i]) << i;
    EXPECT_EQ(data[i], static_cast<float>(i)) << i;
    EXPECT_EQ(var[i], static_cast<float>(i)) << i;
  }
}

TEST(VxTransformTest, DebugTracesOfTheImageTransformation) {
  VXParams rec = image_record(2, 3, 2, 0, 0, 0, 0);
  float data[6] = {0, 1, 2, 3, 4, 5};
  int err = -1;
  testing::internal::CaptureStdout();
  // This test does not use VxDebugGuard, so it resets the debug flags itself, before any EXPECT,
  // so a failed check cannot leave tracing on.
  vx_debug_set(VX_DEBUG);
  std::string out = testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  int r = vx_tf_img(&rec, data, nullptr, 6, &rec, data, nullptr, sizeof(float), 5, 1, &err);
  out = testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  vx_debug_set(0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(r, 0);
  // An rfind starting at position 0 tests that the trace begins with this line.
  EXPECT_EQ(out.rfind("vx_tf_img BEGIN\n", 0), 0u) << out;
  EXPECT_NE(out.find("vx_tf_params BEGIN\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  reorder arrays: orientation 2 -> 5\n"), std::string::npos) << out;
  // The four order numbers are printed in this sequence, each on its own indented line.
  EXPECT_NE(out.find("    order_in=2\n    order_out=5\n    order_out_inv=5\n    order_tf=7\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("vx_tf_img END\n"), std::string::npos) << out;
}

}  // namespace
