// Byte swapping and value conversion between machine types, and the
// conversion core of a block's array after reading.
//
// Every conversion is one pass over the array: the byte swap of the source
// (when its byte order is not the host's) is fused into the value
// conversion. The per-array decisions (types, swap, offset, overlap) are
// taken outside the loops, which are plain loops over contiguous elements.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

#include "omxpack/num/cpu_features.h"
#include "omxio_errors.h"
#include "omxio_settings_internal.h"
#include "omxio_types_convert_kernels.h"
#include "omxio_types_internal.h"
#include "omxpack/num/raster.h"

namespace {

// ---------------------------------------------------------------------------
// Elements
// ---------------------------------------------------------------------------

template <class T>
inline T swap_bytes(T v) {
  if constexpr (sizeof(T) == 1) {
    return v;
  } else if constexpr (sizeof(T) == 2) {
    return std::bit_cast<T>(__builtin_bswap16(std::bit_cast<uint16_t>(v)));
  } else if constexpr (sizeof(T) == 4) {
    return std::bit_cast<T>(__builtin_bswap32(std::bit_cast<uint32_t>(v)));
  } else {
    static_assert(sizeof(T) == 8);
    return std::bit_cast<T>(__builtin_bswap64(std::bit_cast<uint64_t>(v)));
  }
}

template <class T, bool Swap>
inline T load(const unsigned char *p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  if constexpr (Swap) v = swap_bytes(v);
  return v;
}

template <class T>
inline void store(unsigned char *p, T v) {
  std::memcpy(p, &v, sizeof(T));
}

// double -> float without an undefined conversion: values beyond the float
// range become infinities exactly where IEEE rounding would put them (from
// FLT_MAX plus half an ulp on).
inline float narrow_to_float(double d) {
  constexpr double kOverflow = 0x1.ffffffp+127;
  if (d >= kOverflow) return std::numeric_limits<float>::infinity();
  if (d <= -kOverflow) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

template <class T, class S>
inline T to_floating(S v) {
  if constexpr (std::is_same_v<T, float> && std::is_same_v<S, double>)
    return narrow_to_float(v);
  else
    return static_cast<T>(v);
}

// floor(x + 0.5) clipped to the limits of T; NaN gives 0. x is the value
// with the whole offset already added in double precision.
template <class T>
inline T round_clip(double x) {
  x = std::floor(x + 0.5);
  if (x != x) return 0;
  constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
  // For long the upper limit rounds up to 2^63, which is already out of range.
  constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
  if (x <= lo) return std::numeric_limits<T>::min();
  if (x >= hi) return std::numeric_limits<T>::max();
  return static_cast<T>(x);
}

// The value rule for one (source, target) pair.
template <class S, class T>
struct Rule {
  long offset;
  T operator()(S v) const {
    if constexpr (std::is_floating_point_v<T>) {
      // Value and offset converted to the target type and added.
      return to_floating<T>(v) + static_cast<T>(offset);
    } else if constexpr (std::is_floating_point_v<S>) {
      return round_clip<T>(static_cast<double>(v) + static_cast<double>(offset));
    } else if constexpr (std::is_same_v<T, unsigned short>) {
      __int128 x = static_cast<__int128>(v) + offset;
      if (x < 0) return 0;
      if (x > 65535) return 65535;
      return static_cast<unsigned short>(x);
    } else {
      // Two's complement wrap-around to the target width.
      uint64_t x = static_cast<uint64_t>(v) + static_cast<uint64_t>(offset);
      return static_cast<T>(x);
    }
  }
};

// Without an offset a floating target takes the plain conversion (so -0.0
// and NaN payloads of floating sources pass unchanged).
template <class S, class T>
struct PlainRule {
  T operator()(S v) const { return to_floating<T>(v); }
};

// ---------------------------------------------------------------------------
// Loops
// ---------------------------------------------------------------------------

template <class S, class T, bool Swap, class F>
void loop_distinct(unsigned char *__restrict out, const unsigned char *__restrict in, size_t n,
                   F f) {
  for (size_t i = 0; i < n; ++i) store<T>(out + i * sizeof(T), f(load<S, Swap>(in + i * sizeof(S))));
}

// Same buffer, same element size: each element is read and rewritten in its place.
template <class S, class T, bool Swap, class F>
void loop_in_place(unsigned char *p, size_t n, F f) {
  static_assert(sizeof(S) == sizeof(T));
  for (size_t i = 0; i < n; ++i) store<T>(p + i * sizeof(T), f(load<S, Swap>(p + i * sizeof(S))));
}

// Overlapping buffers: forward when the target never runs ahead of the
// source, backward when it never falls behind.
template <class S, class T, bool Swap, class F>
void loop_forward(unsigned char *out, const unsigned char *in, size_t n, F f) {
  for (size_t i = 0; i < n; ++i) {
    S v = load<S, Swap>(in + i * sizeof(S));
    store<T>(out + i * sizeof(T), f(v));
  }
}

template <class S, class T, bool Swap, class F>
void loop_backward(unsigned char *out, const unsigned char *in, size_t n, F f) {
  for (size_t i = n; i-- > 0;) {
    S v = load<S, Swap>(in + i * sizeof(S));
    store<T>(out + i * sizeof(T), f(v));
  }
}

// ---------------------------------------------------------------------------
// Vector kernels
// ---------------------------------------------------------------------------
// The vector kernels (omxio_types_convert_kernels.h): the baseline x86-64
// vector unit (SSE2) has no byte shuffle, so there the swap is built from
// 16-bit shifts and word shuffles; machines with AVX2 take 32-byte vectors
// and one byte shuffle. The unit is chosen once per call (omx_vector_level
// narrows the choice for tests).
// ---------------------------------------------------------------------------

// The limit on the vector unit: 0 none, 1 SSE2, 2 AVX2.
int &vector_limit() {
  static int limit = kVectorAvx2;
  return limit;
}

#if defined(VEXA_X86_KERNELS)
// Items of `item` bytes before out reaches a multiple of `width` bytes, at
// most n; out itself is a multiple of item.
size_t head_items(const unsigned char *out, size_t width, size_t item, size_t n) {
  const size_t mis = reinterpret_cast<uintptr_t>(out) % width;
  const size_t head = mis ? (width - mis) / item : 0;
  return head < n ? head : n;
}
#endif

// Reverses the bytes of items i0..i1-1 of 2, 4 or 8 bytes from src into dst.
void swap_scalar(unsigned char *dst, const unsigned char *src, size_t item, size_t i0, size_t i1) {
  if (item == 2) {
    for (size_t i = i0; i < i1; ++i) store<uint16_t>(dst + i * 2, load<uint16_t, true>(src + i * 2));
  } else if (item == 4) {
    for (size_t i = i0; i < i1; ++i) store<uint32_t>(dst + i * 4, load<uint32_t, true>(src + i * 4));
  } else {
    for (size_t i = i0; i < i1; ++i) store<uint64_t>(dst + i * 8, load<uint64_t, true>(src + i * 8));
  }
}

// Copies n items of 2, 4 or 8 bytes from src to dst with the bytes of each
// item reversed; dst may equal src. stream: dst is apart from src and the
// vector stores may go past the caches.
void swap_copy(unsigned char *dst, const unsigned char *src, size_t item, size_t n,
               bool stream = false) {
  size_t i = 0;
#if defined(VEXA_X86_KERNELS)
  const int unit = vector_level(vector_limit());
  if (unit >= kVectorSse2) {
    const bool streamed = stream && reinterpret_cast<uintptr_t>(dst) % item == 0;
    if (streamed) {
      i = head_items(dst, unit >= kVectorAvx2 ? 32 : 16, item, n);
      swap_scalar(dst, src, item, 0, i);
    }
    unsigned char *d = dst + i * item;
    const unsigned char *s = src + i * item;
    if (unit >= kVectorAvx2)
      i += omxio_convert::swap_copy_avx2(d, s, item, n - i, streamed);
    else
      i += omxio_convert::swap_copy_sse2(d, s, item, n - i, streamed);
    if (streamed) stream_fence();
  }
#else
  (void)stream;
#endif
  swap_scalar(dst, src, item, i, n);
}

// 2- and 4-byte sources to float in one pass: the vector kernel, then the
// scalar rule for the rest. out and in are the same array (4-byte sources
// only) or do not overlap; stream as for swap_copy.
template <class S, bool Swap, class F>
void vector_to_float(unsigned char *out, const unsigned char *in, size_t n, F f, bool stream) {
  auto scalar = [&](size_t i0, size_t i1) {
    for (size_t i = i0; i < i1; ++i) store<float>(out + i * 4, f(load<S, Swap>(in + i * sizeof(S))));
  };
  size_t i = 0;
#if defined(VEXA_X86_KERNELS)
  constexpr bool kAdd = !std::is_same_v<F, PlainRule<S, float>>;
  float offset = 0.0f;
  if constexpr (kAdd) offset = static_cast<float>(f.offset);
  const int unit = vector_level(vector_limit());
  if (unit >= kVectorSse2) {
    const bool streamed = stream && reinterpret_cast<uintptr_t>(out) % 4 == 0;
    if (streamed) {
      i = head_items(out, unit >= kVectorAvx2 ? 32 : 16, 4, n);
      scalar(0, i);
    }
    unsigned char *o = out + i * 4;
    const unsigned char *s = in + i * sizeof(S);
    if (unit >= kVectorAvx2)
      i += omxio_convert::to_float_avx2<S, Swap, kAdd>(o, s, n - i, offset, streamed);
    else
      i += omxio_convert::to_float_sse2<S, Swap, kAdd>(o, s, n - i, offset, streamed);
    if (streamed) stream_fence();
  }
#else
  (void)stream;
#endif
  scalar(i, n);
}

// Reverses the bytes of each item in place.
void swap_in_place(unsigned char *p, size_t item, size_t n) {
  switch (item) {
    case 1:
      return;
    case 2:
    case 4:
    case 8:
      swap_copy(p, p, item, n);
      return;
    default:
      for (size_t i = 0; i < n; ++i) {
        unsigned char *a = p + i * item, *b = a + item - 1;
        for (; a < b; ++a, --b) {
          unsigned char c = *a;
          *a = *b;
          *b = c;
        }
      }
  }
}

// Foreign 4- and 8-byte sources without overlap, or in place with equal
// sizes: chunks are swapped into a small local buffer and converted from
// there, so both steps run on vectors. A chunk is read completely before its
// results are stored, which keeps the in-place case sound.
template <class S, class T, class F>
void loop_swapped_chunks(unsigned char *out, const unsigned char *in, size_t n, F f) {
  constexpr size_t kChunk = 1024;
  alignas(16) unsigned char chunk[kChunk * sizeof(S)];
  for (size_t i = 0; i < n; i += kChunk) {
    size_t k = n - i < kChunk ? n - i : kChunk;
    swap_copy(chunk, in + i * sizeof(S), sizeof(S), k);
    loop_distinct<S, T, false>(out + i * sizeof(T), chunk, k, f);
  }
}

// How a conversion reads its source and stores its results: swap, the
// source is in the foreign byte order; stream, the destination may be
// stored past the caches (see the vector kernels).
struct Mode {
  bool swap = false;
  bool stream = false;
};

// Runs f over n elements from in to out with any overlap of the two arrays.
// -1 only when a temporary copy of the source is needed and cannot be made.
template <class S, class T, bool Swap, class F>
int run_loop(unsigned char *out, const unsigned char *in, size_t n, F f, bool stream) {
  const uintptr_t o = reinterpret_cast<uintptr_t>(out), s = reinterpret_cast<uintptr_t>(in);
  const size_t out_bytes = n * sizeof(T), in_bytes = n * sizeof(S);
  const bool overlap = o < s + in_bytes && s < o + out_bytes;
  constexpr bool kFourToFloat =
      std::is_same_v<T, float> &&
      (std::is_same_v<S, int> || std::is_same_v<S, unsigned int> || std::is_same_v<S, float>);
  constexpr bool kTwoToFloat =
      std::is_same_v<T, float> && (std::is_same_v<S, short> || std::is_same_v<S, unsigned short>);
  constexpr bool kChunked = Swap && (sizeof(S) == 4 || sizeof(S) == 8);
  if (kFourToFloat && (!overlap || o == s)) {
    if constexpr (kFourToFloat) vector_to_float<S, Swap>(out, in, n, f, stream && !overlap);
  } else if (kTwoToFloat && !overlap) {
    if constexpr (kTwoToFloat) vector_to_float<S, Swap>(out, in, n, f, stream);
  } else if (kChunked && (!overlap || (o == s && sizeof(S) == sizeof(T)))) {
    loop_swapped_chunks<S, T>(out, in, n, f);
  } else if (!overlap) {
    loop_distinct<S, T, Swap>(out, in, n, f);
  } else if (o == s && sizeof(S) == sizeof(T)) {
    if constexpr (sizeof(S) == sizeof(T)) loop_in_place<S, T, Swap>(out, n, f);
  } else if (o <= s && sizeof(T) <= sizeof(S)) {
    loop_forward<S, T, Swap>(out, in, n, f);
  } else if (o >= s && sizeof(T) >= sizeof(S)) {
    loop_backward<S, T, Swap>(out, in, n, f);
  } else {
    unsigned char *copy = static_cast<unsigned char *>(std::malloc(in_bytes));
    if (!copy) return -1;
    std::memcpy(copy, in, in_bytes);
    loop_distinct<S, T, Swap>(out, copy, n, f);
    std::free(copy);
  }
  return 0;
}

// One (source, target) pair.
template <class S, class T>
int convert_pair(void *dest, const void *src, Mode mode, long offset, size_t n) {
  unsigned char *out = static_cast<unsigned char *>(dest);
  const unsigned char *in = static_cast<const unsigned char *>(src);
  const bool swap = mode.swap;
  if constexpr (std::is_same_v<S, T>) {
    if (offset == 0) {
      // The values stay as they are: only bytes move, in one pass when the
      // arrays are the same or apart.
      const size_t bytes = n * sizeof(T);
      const uintptr_t o = reinterpret_cast<uintptr_t>(out), i = reinterpret_cast<uintptr_t>(in);
      const bool apart = o + bytes <= i || i + bytes <= o;
      if (swap && sizeof(T) > 1 && apart) {
        swap_copy(out, in, sizeof(T), n, mode.stream);
        return 0;
      }
      if (out != in) std::memmove(out, in, bytes);
      if (swap) swap_in_place(out, sizeof(T), n);
      return 0;
    }
  }
  if constexpr (std::is_floating_point_v<T>) {
    if (offset == 0) {
      if (swap) return run_loop<S, T, (sizeof(S) > 1)>(out, in, n, PlainRule<S, T>{}, mode.stream);
      return run_loop<S, T, false>(out, in, n, PlainRule<S, T>{}, mode.stream);
    }
  }
  if constexpr (sizeof(S) > 1) {
    if (swap) return run_loop<S, T, true>(out, in, n, Rule<S, T>{offset}, mode.stream);
  }
  return run_loop<S, T, false>(out, in, n, Rule<S, T>{offset}, mode.stream);
}

template <class T>
int convert_to(void *dest, const void *src, int mtype_src, Mode mode, long offset, size_t n) {
  switch (mtype_src) {
    case MUnsignedChar:
      return convert_pair<unsigned char, T>(dest, src, mode, offset, n);
    case MChar:
      return convert_pair<signed char, T>(dest, src, mode, offset, n);
    case MUnsignedShort:
      return convert_pair<unsigned short, T>(dest, src, mode, offset, n);
    case MShort:
      return convert_pair<short, T>(dest, src, mode, offset, n);
    case MUnsignedInteger:
      return convert_pair<unsigned int, T>(dest, src, mode, offset, n);
    case MInteger:
      return convert_pair<int, T>(dest, src, mode, offset, n);
    case MUnsignedLong:
      return convert_pair<unsigned long, T>(dest, src, mode, offset, n);
    case MLong:
      return convert_pair<long, T>(dest, src, mode, offset, n);
    case MFloat:
      return convert_pair<float, T>(dest, src, mode, offset, n);
    case MDouble:
      return convert_pair<double, T>(dest, src, mode, offset, n);
    default:
      return -1;
  }
}

// Whether n elements of the larger of the two sizes are addressable.
bool count_fits(unsigned long n, int mtype_a, int mtype_b) {
  size_t a = omx_machine_sizeof(mtype_a), b = omx_machine_sizeof(mtype_b);
  size_t item = a > b ? a : b;
  return item != 0 && n <= SIZE_MAX / item;
}

int convert_dispatch(void *dest, int mtype_dest, const void *src, Mode mode, long offset,
                     int mtype_src, unsigned long n) {
  if (mtype_src < MUnsignedChar || mtype_src > MDouble) return -1;
  if (!omx_conversion_target(mtype_dest)) return -1;
  if (!count_fits(n, mtype_dest, mtype_src)) return -1;
  if (n == 0) return 0;
  switch (mtype_dest) {
    case MUnsignedShort:
      return convert_to<unsigned short>(dest, src, mtype_src, mode, offset, n);
    case MShort:
      return convert_to<short>(dest, src, mtype_src, mode, offset, n);
    case MInteger:
      return convert_to<int>(dest, src, mtype_src, mode, offset, n);
    case MLong:
      return convert_to<long>(dest, src, mtype_src, mode, offset, n);
    case MFloat:
      return convert_to<float>(dest, src, mtype_src, mode, offset, n);
    case MDouble:
      return convert_to<double>(dest, src, mtype_src, mode, offset, n);
    default:
      return -1;
  }
}

// The public Convert2<target> routines: host byte order.
template <class T>
int convert_native(T *Out, const void *In, long ValueOffset, int MachineTypeIn,
                   unsigned long DataCount, int target, const char *name) {
  if (OMXIO_debug) std::printf("%s\n", name);
  if (MachineTypeIn < MUnsignedChar || MachineTypeIn > MDouble) return -1;
  if (DataCount != 0 && (!Out || !In)) return -1;
  return convert_dispatch(Out, target, In, Mode{}, ValueOffset, MachineTypeIn, DataCount);
}

}  // namespace

// ---------------------------------------------------------------------------
// Byte swapping
// ---------------------------------------------------------------------------

int omx_vector_level(int level) {
  const int previous = vector_limit();
  vector_limit() = level < 0 ? 0 : (level > 2 ? 2 : level);
  return previous;
}

void omx_bswap(void *dest, const void *src, size_t item, unsigned long n) {
  if (!dest || !src) {
    std::fprintf(stderr, "SEVERE: omx_bswap: NULL pointer\n");
    return;
  }
  if (item == 0 || n == 0 || n > SIZE_MAX / item) return;
  size_t bytes = item * n;
  const uintptr_t d = reinterpret_cast<uintptr_t>(dest), s = reinterpret_cast<uintptr_t>(src);
  if ((item == 2 || item == 4 || item == 8) && (d + bytes <= s || s + bytes <= d)) {
    swap_copy(static_cast<unsigned char *>(dest), static_cast<const unsigned char *>(src), item, n);
    return;
  }
  if (dest != src) std::memmove(dest, src, bytes);
  swap_in_place(static_cast<unsigned char *>(dest), item, n);
}

// ---------------------------------------------------------------------------
// Conversions
// ---------------------------------------------------------------------------

bool omx_conversion_target(int mtype) {
  switch (mtype) {
    case MUnsignedShort:
    case MShort:
    case MInteger:
    case MLong:
    case MFloat:
    case MDouble:
      return true;
    default:
      return false;
  }
}

int Convert2UnsignedShort(unsigned short *Out, const void *In, long ValueOffset,
                          int MachineTypeIn, unsigned long DataCount) {
  return convert_native(Out, In, ValueOffset, MachineTypeIn, DataCount, MUnsignedShort,
                        "Convert2UnsignedShort");
}
int Convert2Short(short *Out, const void *In, long ValueOffset, int MachineTypeIn,
                  unsigned long DataCount) {
  return convert_native(Out, In, ValueOffset, MachineTypeIn, DataCount, MShort, "Convert2Short");
}
int Convert2Integer(int *Out, const void *In, long ValueOffset, int MachineTypeIn,
                    unsigned long DataCount) {
  return convert_native(Out, In, ValueOffset, MachineTypeIn, DataCount, MInteger,
                        "Convert2Integer");
}
int Convert2Long(long *Out, const void *In, long ValueOffset, int MachineTypeIn,
                 unsigned long DataCount) {
  return convert_native(Out, In, ValueOffset, MachineTypeIn, DataCount, MLong, "Convert2Long");
}
int Convert2Float(float *Out, const void *In, long ValueOffset, int MachineTypeIn,
                  unsigned long DataCount) {
  return convert_native(Out, In, ValueOffset, MachineTypeIn, DataCount, MFloat, "Convert2Float");
}
int Convert2Double(double *Out, const void *In, long ValueOffset, int MachineTypeIn,
                   unsigned long DataCount) {
  return convert_native(Out, In, ValueOffset, MachineTypeIn, DataCount, MDouble,
                        "Convert2Double");
}

int omx_machine2machine(void *dest, int mtype_dest, const void *src, long value_offset,
                        int mtype_src, unsigned long n) {
  if (!dest || !src) {
    std::fprintf(stderr, "SEVERE: omx_machine2machine: NULL pointer\n");
    return -1;
  }
  if (OMXIO_debug) {
    std::printf("omx_machine2machine\n");
    omx_showmachinetypes(1);
    std::printf("Conversion of %s to %s\n", MachineType2String(mtype_src),
                MachineType2String(mtype_dest));
  }
  switch (mtype_dest) {
    case MUnsignedShort:
      return Convert2UnsignedShort(static_cast<unsigned short *>(dest), src, value_offset,
                                   mtype_src, n);
    case MShort:
      return Convert2Short(static_cast<short *>(dest), src, value_offset, mtype_src, n);
    case MInteger:
      return Convert2Integer(static_cast<int *>(dest), src, value_offset, mtype_src, n);
    case MLong:
      return Convert2Long(static_cast<long *>(dest), src, value_offset, mtype_src, n);
    case MFloat:
      return Convert2Float(static_cast<float *>(dest), src, value_offset, mtype_src, n);
    case MDouble:
      return Convert2Double(static_cast<double *>(dest), src, value_offset, mtype_src, n);
    default:
      return -1;
  }
}

int omx_convert_swapped(void *dest, int mtype_dest, const void *src, int byte_order,
                        long value_offset, int mtype_src, unsigned long n) {
  return omx_convert_piece(dest, mtype_dest, src, byte_order, value_offset, mtype_src, n, 0);
}

int omx_convert_piece(void *dest, int mtype_dest, const void *src, int byte_order,
                      long value_offset, int mtype_src, unsigned long n, int streaming) {
  if (byte_order != LowByteFirst && byte_order != HighByteFirst) return -1;
  if (n != 0 && (!dest || !src)) return -1;
  Mode mode;
  mode.swap = byte_order != byteorder();
  mode.stream = streaming != 0;
  return convert_dispatch(dest, mtype_dest, src, mode, value_offset, mtype_src, n);
}

// ---------------------------------------------------------------------------
// Conversion core of a block's array after reading
// ---------------------------------------------------------------------------

int omx_convert_data_array(void *src, size_t srclen, size_t srccap, int src_fixed,
                           int data_type, int byte_order, long value_offset,
                           const long *data_dim, long raster_configuration, int mtype,
                           void *buffer, size_t buflen, void **presult, size_t *presultcap,
                           size_t *presultlen, int *pErrorValue) {
  int error = RoutineSucceeded;
  if (presult) *presult = nullptr;
  if (presultcap) *presultcap = 0;
  if (presultlen) *presultlen = 0;
  auto fail = [&](int value) {
    error = value;
    if (pErrorValue) *pErrorValue = error;
    return -1;
  };

  if (!presult) return fail(DataConversionFailed);
  if (!data_dim || data_dim[0] < 1) return fail(MissingArrayDimensions);
  const int mtype_src = omx_datatype2machinetype(data_type);
  if (mtype_src == InValidMType) return fail(DataConversionFailed);
  if (!omx_conversion_target(mtype)) return fail(DataConversionFailed);
  if (byte_order != LowByteFirst && byte_order != HighByteFirst) return fail(DataConversionFailed);

  const size_t s = omx_data_sizeof(data_type), t = omx_machine_sizeof(mtype);
  unsigned long n = 0;
  size_t src_bytes = 0, L = 0;
  if (omx_dim_checked(data_dim, s, &n, &src_bytes) != 0) return fail(BadSizeDefinition);
  if (omx_dim_checked(data_dim, t, nullptr, &L) != 0) return fail(BadSizeDefinition);
  if (!src) return fail(DataConversionFailed);
  if (srclen < src_bytes) return fail(BadSizeDefinition);
  if (srccap < srclen) srccap = srclen;

  // The destination.
  if (buffer == src) buffer = nullptr;
  void *dest = nullptr;
  size_t dest_cap = 0;
  bool dest_new = false;
  if (buffer) {
    if (buflen < L) {
      std::fprintf(stderr, kRenormBufferFormat, kRenormPrefix, L, static_cast<unsigned long>(L));
      return fail(DataBufferTooSmall);
    }
    dest = buffer;
    dest_cap = buflen;
  } else if (srccap >= L) {
    dest = src;
    dest_cap = srccap;
  } else if (src_fixed) {
    std::fprintf(stderr, kRenormBufferFormat, kRenormPrefix, L, static_cast<unsigned long>(L));
    return fail(DataBufferTooSmall);
  } else {
    dest_new = true;
    dest_cap = L;
  }

  // A stored orientation other than the normal raster is reordered into a
  // temporary copy first (element by element, in the stored type).
  void *reordered = nullptr;
  if (raster_configuration != 1) {
    reordered = std::malloc(src_bytes);
    if (!reordered) {
      std::fprintf(stderr, kRenormMallocFormat, kRenormPrefix, src_bytes,
                   static_cast<unsigned long>(src_bytes));
      return fail(CouldNotMallocMemory);
    }
    int rerr = 0;
    if (raster_normalization(reordered, src, data_dim, raster_configuration, s, &rerr) != 0) {
      std::free(reordered);
      return fail(DataConversionFailed);
    }
  }
  if (dest_new) {
    dest = std::malloc(L);
    if (!dest) {
      std::free(reordered);
      std::fprintf(stderr, kRenormMallocFormat, kRenormPrefix, L, static_cast<unsigned long>(L));
      return fail(CouldNotMallocMemory);
    }
  }

  const void *from = reordered ? reordered : src;
  if (omx_convert_swapped(dest, mtype, from, byte_order, value_offset, mtype_src, n) != 0) {
    // Only a temporary copy for an overlap can fail here, and the in-place
    // cases never need one; the source is still intact.
    std::free(reordered);
    if (dest_new) std::free(dest);
    return fail(DataConversionFailed);
  }
  std::free(reordered);

  if (presult) *presult = dest;
  if (presultcap) *presultcap = dest_cap;
  if (presultlen) *presultlen = L;
  if (pErrorValue) *pErrorValue = RoutineSucceeded;
  return 0;
}
