// Helpers of the conditioning, reference-system and affine tests: header
// blocks and command blocks made by the test itself, and exact comparison of
// float arrays.
#pragma once

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "vexapack/VexaDefinition.h"

namespace vexa_test {

// A header block in its initial state (the defaults of a new block: offsets,
// centres 0, bin and pixel sizes, distance and wavelength 1, all unset), with
// the given arrays, dimensions and dummy.
inline ImgHeadBlk Block(long dim_1, long dim_2, float *data, float *vardat = nullptr,
                        float dummy = 0.0f, float ddummy = 0.1f) {
  ImgHeadBlk h{};
  h.Stream = -1;
  h.I = 1;
  h.Dim[0] = 2;
  h.Dim[1] = dim_1;
  h.Dim[2] = dim_2;
  h.ImgByteLen = static_cast<size_t>(dim_1 * dim_2) * sizeof(float);
  h.Data = data;
  h.VarDat = vardat;
  h.rori = 1;
  h.MinClip.V = -FLT_MAX;
  h.MaxClip.V = FLT_MAX;
  h.Factor.V = 1.0f;
  h.Bin[0].V = 2;
  h.Bin[1].V = h.Bin[2].V = 1;
  h.Gnaw[0].V = 2;
  h.Shift[0].V = 2.0f;
  h.Dummy = {dummy, 1};
  h.DDummy = {ddummy, 1};
  for (int k = 0; k < 3; ++k) {
    h.BinSiz[k].V = 1.0f;
    h.PixSiz[k].V = 1.0f;
    h.AxisType[k].V = 1;
  }
  h.SampleDistance.V = 1.0f;
  h.WaveLength.V = 1.0f;
  h.Orientation.V = 1;
  h.Projection.V = 1;
  return h;
}

// A command block with the reference system rsys and `blocks` image blocks.
inline CmdBlk Cmd(long rsys, int blocks) {
  CmdBlk c{};
  c.RSys.V = rsys;
  c.ImgBlkLen = blocks;
  return c;
}

// Sets a header value with its flag.
inline void Set(IO_float &v, float value) { v = {value, 1}; }

// Same bits, or both NaN.
inline bool SameFloat(float a, float b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Every element equal to the bit (NaN equals NaN), the first difference named.
inline void ExpectSameFloats(const std::vector<float> &got, const std::vector<float> &want,
                             const std::string &what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i)
    if (!SameFloat(got[i], want[i])) {
      ADD_FAILURE() << what << ": element " << i << " is " << got[i] << ", expected " << want[i];
      return;
    }
}

}  // namespace vexa_test
