// A read view of a two-dimensional float image as the pixel routines take it:
// the values, the variance array beside them, the dimensions and the dummy
// convention (ipol.h). Shared by the numerics library, the framework and the
// programs; the view owns nothing.
#pragma once

struct ImageView {
  const float *data;  // dim_1 * dim_2 values, axis 1 running fastest
  const float *var;   // the variance of each value; null when there is none
  int dim_1;
  int dim_2;
  float dummy;   // value of a pixel without value
  float ddummy;  // tolerance of the dummy comparison
};
