// Projection of a rectangular region of a float image (with dummies and an
// optional variance array) onto a line: one integrated value per strip.
// Built on the area integration of ipol.h; keeps no state.
#pragma once

// Projection along axis 1: line[j] integrates the strip of width Df_1 along
// axis 1 by [f1_2, f3_2] along axis 2, for j = max(imin, 0) .. min(imax,
// dim - 1). Strip j starts at f1_1 + (j - imin)*Df_1: strip imin starts at
// f1_1 and each further one where the previous one ended, also when imin is
// below 0 and the first strips are skipped. Every element of line is first set
// to initvalue (varline, when given, to -1). line[j] = factor*sum; varline[j]
// = factor*varsum*factor, or -1 when the strip has no variance. With ave
// non-zero line[j] is divided by the weight (initvalue when abs(weight) <=
// 1e-30) and varline[j] by varweight^2 (-1 when abs(varweight) <= 1e-30). The
// integration's sums are used whatever its result, so the minimum covered
// fraction has no effect. varline NULL: vardat is not read (Isum2ldw);
// otherwise Isum2ldwE. f3_1 is not used. line (and varline) hold dim elements;
// nothing happens when line is NULL or dim < 1.
void project_1(float *line, float *varline, int dim, int imin, int imax, float initvalue,
               float factor, float *data, float *vardat, int dim_1, int dim_2, float f1_1,
               float f3_1, float Df_1, float f1_2, float f3_2, float dummy, float ddummy, int ave);

// Projection along axis 2: strips [f1_1, f3_1] along axis 1 by Df_2 along
// axis 2, strip j starting at f1_2 + (j - imin)*Df_2; otherwise as project_1.
// f3_2 is not used.
void project_2(float *line, float *varline, int dim, int imin, int imax, float initvalue,
               float factor, float *data, float *vardat, int dim_1, int dim_2, float f1_1,
               float f3_1, float f1_2, float f3_2, float Df_2, float dummy, float ddummy, int ave);
