// Projection of an image region onto a line, one integrated strip per element.
#include "project.h"

#include <cmath>

#include "ipol.h"

namespace {

// The axis along which the strips follow each other.
enum class Along { Axis1, Axis2 };

void project(Along along, float *line, float *varline, int dim, int imin, int imax,
             float initvalue, float factor, float *data, float *vardat, int dim_1, int dim_2,
             float f1_1, float f3_1, float f1_2, float f3_2, float step, float dummy, float ddummy,
             int ave) {
  if (!line || dim < 1) return;
  for (int j = 0; j < dim; ++j) line[j] = initvalue;
  if (varline)
    for (int j = 0; j < dim; ++j) varline[j] = static_cast<float>(VarDummy);

  long long jmin = imin, jmax = imax;
  // Lower limit of strip jmin; when the first strips are skipped (imin < 0),
  // the first strip taken keeps its own position.
  float lower = along == Along::Axis1 ? f1_1 : f1_2;
  if (jmin < 0) {
    lower = static_cast<float>(static_cast<double>(lower) +
                               static_cast<double>(-jmin) * static_cast<double>(step));
    jmin = 0;
  }
  if (jmax > dim - 1) jmax = dim - 1;

  for (long long j = jmin; j <= jmax; ++j) {
    const float upper = lower + step;
    float a1 = f1_1, b1 = f3_1, a2 = f1_2, b2 = f3_2;
    if (along == Along::Axis1) {
      a1 = lower;
      b1 = upper;
    } else {
      a2 = lower;
      b2 = upper;
    }
    // The integration's result is not used: its sums are taken as they stand.
    float sum = 0.0f, weight = 0.0f, varsum = static_cast<float>(VarDummy), varweight = 0.0f;
    if (varline)
      Isum2ldwE(data, vardat, dim_1, dim_2, dummy, ddummy, a1, a2, b1, b2, &sum, &weight, &varsum,
                &varweight);
    else
      Isum2ldw(data, dim_1, dim_2, dummy, ddummy, a1, a2, b1, b2, &sum, &weight);

    line[j] = factor * sum;
    if (varline)  // a missing variance stays the marker, whatever the factor
      varline[j] = varsum >= 0.0f ? factor * varsum * factor : static_cast<float>(VarDummy);
    if (ave) {
      if (std::fabs(static_cast<double>(weight)) > 1e-30)
        line[j] = line[j] / weight;
      else
        line[j] = initvalue;
      if (varline) {
        if (varline[j] >= 0.0f && std::fabs(static_cast<double>(varweight)) > 1e-30)
          varline[j] = varline[j] / (varweight * varweight);
        else
          varline[j] = static_cast<float>(VarDummy);
      }
    }
    lower += step;
  }
}

}  // namespace

void project_1(float *line, float *varline, int dim, int imin, int imax, float initvalue,
               float factor, float *data, float *vardat, int dim_1, int dim_2, float f1_1,
               float f3_1, float Df_1, float f1_2, float f3_2, float dummy, float ddummy, int ave) {
  project(Along::Axis1, line, varline, dim, imin, imax, initvalue, factor, data, vardat, dim_1,
          dim_2, f1_1, f3_1, f1_2, f3_2, Df_1, dummy, ddummy, ave);
}

void project_2(float *line, float *varline, int dim, int imin, int imax, float initvalue,
               float factor, float *data, float *vardat, int dim_1, int dim_2, float f1_1,
               float f3_1, float f1_2, float f3_2, float Df_2, float dummy, float ddummy, int ave) {
  project(Along::Axis2, line, varline, dim, imin, imax, initvalue, factor, data, vardat, dim_1,
          dim_2, f1_1, f3_1, f1_2, f3_2, Df_2, dummy, ddummy, ave);
}
