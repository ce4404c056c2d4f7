// Format keys of a data block and the reading of its array into memory as
// stored, with every size taken from the file checked against the file.
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "bounded.h"
#include "cmpr.h"
#include "numio.h"
#include "omxio_errors.h"
#include "omxio_files_internal.h"
#include "omxio_settings_internal.h"
#include "omxio_symbol_internal.h"
#include "omxio_text_internal.h"
#include "omxio_types.h"
#include "omxio_types_internal.h"

namespace {

constexpr const char kArrayPrefix[] = "ERROR: get_binary_array:";

// The most that n stored compressed bytes can inflate to: 1032 x n + 1024.
// Deflate codes at best 258 bytes in 2 bits (a 1-bit length code and a 1-bit
// distance code), 1032 bytes per stored byte; the gzip and zlib wrappers only
// lower that, and the constant is slack.
constexpr size_t kMaxInflateRatio = 1032;
constexpr size_t kInflateSlack = 1024;

struct FileCloser {
  void operator()(FILE *f) const {
    if (f) std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// The decoded value of a format key, from the block or the general block.
const char *format_value(DBlock *block, const char *key) {
  SElement *symbol = nullptr;
  if (search_general(block, key, &symbol) != 0 || !symbol) return nullptr;
  return symbol->String.c_str();
}

// An integer expression with nothing but white space behind it.
bool eval_long(const char *text, long *value) {
  const char *tail = nullptr;
  int err = 0;
  long v = num_str2long(text, &tail, &err);
  if (err) return false;
  if (tail)
    for (; *tail; ++tail)
      if (!is_white(static_cast<unsigned char>(*tail))) return false;
  *value = v;
  return true;
}

long long_key(DBlock *block, const char *key, long missing) {
  const char *value = format_value(block, key);
  if (!value) return missing;
  long v = 0;
  if (eval_long(value, &v)) return v;
  std::fprintf(stderr, "WARNING: Failed to convert header value %s = %s\n", key, value);
  std::fprintf(stderr, "         Using %s = %ld\n", key, missing);
  return missing;
}

// Opens a separate binary file for reading: only a regular file. Anything
// else (a directory reports the largest size, a pipe blocks) is not opened.
FILE *open_regular(const char *name) {
  struct stat st;
  if (::stat(name, &st) != 0) return nullptr;
  if (!S_ISREG(st.st_mode)) {
    std::fprintf(stderr, "%s %s is not a regular file\n", kArrayPrefix, name);
    return nullptr;
  }
  return std::fopen(name, "rb");
}

// The size of the file behind a stream, or -1.
long stream_size(FILE *channel) {
  long here = std::ftell(channel);
  if (here < 0 || std::fseek(channel, 0, SEEK_END)) return -1;
  long size = std::ftell(channel);
  if (std::fseek(channel, here, SEEK_SET)) return -1;
  return size;
}

// The stream that holds the block's binary section: its separate binary file
// (opened into owned; a name without extension is also tried with a "."
// behind it), else the file's own stream. NULL with a message on stderr.
FILE *binary_channel(DBlock *block, FilePtr &owned) {
  if (block->BinaryFileName.empty()) {
    DFile *file = block->Chain ? block->Chain->File : nullptr;
    FILE *channel = file ? file->Channel : nullptr;
    if (!channel) std::fprintf(stderr, "%s no stream\n", kArrayPrefix);
    return channel;
  }
  if (OMXIO_debug) std::printf(" BinaryFileName = %s\n", block->BinaryFileName.c_str());
  owned.reset(open_regular(block->BinaryFileName.c_str()));
  if (!owned) {
    if (has_extension(block->BinaryFileName.c_str())) {
      std::fprintf(stderr, "%s fopen\n", kArrayPrefix);
      return nullptr;
    }
    std::string dotted = block->BinaryFileName + ".";
    owned.reset(open_regular(dotted.c_str()));
    if (!owned) {
      std::fprintf(stderr, "%s fopen 2\n", kArrayPrefix);
      return nullptr;
    }
  }
  return owned.get();
}

// Where the block's binary section starts in channel, and how many bytes of
// it the file holds (the section's length, never more than the file has
// behind its start). 0, or -1 with a message on stderr.
int binary_section(const DBlock *block, FILE *channel, unsigned long *ppos,
                   unsigned long *pavailable) {
  const bool separate = !block->BinaryFileName.empty();
  const unsigned long pos = separate ? block->BinaryFilePos : block->BinaryPos;
  unsigned long limit = separate ? block->BinaryFileLen : block->BinaryLen;
  if (separate && limit == 0) limit = ULONG_MAX;
  long size = stream_size(channel);
  if (size < 0 || pos > static_cast<unsigned long>(LONG_MAX)) {
    std::fprintf(stderr, "%s fseek\n", kArrayPrefix);
    return -1;
  }
  const unsigned long in_file =
      pos < static_cast<unsigned long>(size) ? static_cast<unsigned long>(size) - pos : 0;
  *ppos = pos;
  *pavailable = std::min(limit, in_file);
  return 0;
}

// Whether an array of data_len bytes stored with compression can come from
// the available bytes of its binary section: stored as it is, at most those
// bytes; compressed, at most what they can inflate to. A message on stderr
// when not.
bool array_fits_section(size_t data_len, int compression, unsigned long available) {
  if (compression == UnCompressed) {
    if (data_len <= available) return true;
    std::fprintf(stderr, "%s binary section of %lu bytes cannot hold an array of %zu | %lu bytes\n",
                 kArrayPrefix, available, data_len, static_cast<unsigned long>(data_len));
    return false;
  }
  if (available > (SIZE_MAX - kInflateSlack) / kMaxInflateRatio ||
      data_len <= available * kMaxInflateRatio + kInflateSlack)
    return true;
  std::fprintf(stderr, "%s %lu compressed bytes cannot hold an array of %zu | %lu bytes\n",
               kArrayPrefix, available, data_len, static_cast<unsigned long>(data_len));
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Format keys
// ---------------------------------------------------------------------------
long *get_data_dim(DBlock *block) {
  if (!block) return nullptr;
  // The dimensions are one description, taken whole from the block when it
  // has "Dim_1", else from the general block: a block's own list is never
  // continued by the general block's keys, so that a block written with n
  // dimensions keeps n.
  char key[OmxMaxKeyLen + 1];
  format_bounded(key, sizeof key, "%s%d", DIMENSION_KEY_PREFIX, 1);
  SElement *symbol = nullptr;
  SymbolBlock *source = block;
  if (search_symbol(block, key, &symbol) != 0 || !symbol) {
    source = block->symbol_general_block();
    if (!source || source == block) return nullptr;
  }
  long values[OmxMaxDimensions];
  long n = 0;
  for (;;) {
    format_bounded(key, sizeof key, "%s%ld", DIMENSION_KEY_PREFIX, n + 1);
    if (search_string(source, key, &symbol) != 0 || !symbol) break;
    const char *value = symbol->String.c_str();
    if (n >= static_cast<long>(OmxMaxDimensions)) {
      std::fprintf(stderr, "ERROR: Too many dimensions, %s\n", key);
      return nullptr;
    }
    if (!eval_long(value, &values[n])) {
      std::fprintf(stderr, "ERROR: Failed to read header value %s\n", key);
      return nullptr;
    }
    ++n;
  }
  if (n == 0) return nullptr;
  long *dim = newdim(n);
  if (!dim) return nullptr;
  for (long i = 0; i < n; ++i) dim[i + 1] = values[i];
  return dim;
}

int get_data_type(DBlock *block) {
  const char *value = block ? format_value(block, KDataType) : nullptr;
  return value ? omx_string2datatype(value) : FloatIEEE32;
}

int get_byte_order(DBlock *block) {
  const char *value = block ? format_value(block, KByteOrder) : nullptr;
  return value ? omx_string2byteorder(value) : HighByteFirst;
}

long get_raster_configuration(DBlock *block) {
  return block ? long_key(block, KDataRasterConfiguration, 1) : 1;
}

long get_data_value_offset(DBlock *block) {
  return block ? long_key(block, KDataValueOffset, 0) : 0;
}

int get_compression(DBlock *block) {
  const char *value = block ? format_value(block, KCompression) : nullptr;
  return value ? omx_string2compression(value) : UnCompressed;
}

// ---------------------------------------------------------------------------
// Reading the stored array
// ---------------------------------------------------------------------------
int check_stored_array(DBlock *block, size_t data_len) {
  if (!block) return -1;
  if (block->Flags.InternalData) return 0;
  FilePtr binary_file;
  FILE *channel = binary_channel(block, binary_file);
  if (!channel) return -1;
  unsigned long pos = 0, available = 0;
  if (binary_section(block, channel, &pos, &available)) return -1;
  return array_fits_section(data_len, get_compression(block), available) ? 0 : -1;
}

int get_binary_array(DBlock *block, void *buffer, size_t buflen, int must_use_buffer) {
  if (!block) return -1;
  long *raw_dim = get_data_dim(block);
  if (!raw_dim) return -1;
  std::unique_ptr<long, decltype(&std::free)> dims(raw_dim, &std::free);

  const int data_type = get_data_type(block);
  const int byte_order = get_byte_order(block);
  const int compression = get_compression(block);
  const long value_offset = get_data_value_offset(block);
  const long raster = get_raster_configuration(block);
  const size_t item = omx_data_sizeof(data_type);

  // Every description taken from the file is checked before anything is
  // read or allocated.
  for (long i = 1; i <= raw_dim[0]; ++i) {
    if (raw_dim[i] < 1) {
      std::fprintf(stderr, "%s dimension %s%ld = %ld is below 1\n", kArrayPrefix,
                   DIMENSION_KEY_PREFIX, i, raw_dim[i]);
      return -1;
    }
  }
  if (item == 0) {
    std::fprintf(stderr, "%s unknown data type %s\n", kArrayPrefix, format_value(block, KDataType));
    return -1;
  }
  if (byte_order != LowByteFirst && byte_order != HighByteFirst) {
    std::fprintf(stderr, "%s unknown byte order %s\n", kArrayPrefix, format_value(block, KByteOrder));
    return -1;
  }
  if (compression < UnCompressed || compression >= EndDCompression) {
    std::fprintf(stderr, "%s unknown compression %s\n", kArrayPrefix,
                 format_value(block, KCompression));
    return -1;
  }
  unsigned long count = 0;
  size_t data_len = 0;
  if (omx_dim_checked(raw_dim, item, &count, &data_len)) {
    std::fprintf(stderr, "%s array size overflows\n", kArrayPrefix);
    return -1;
  }

  // The stream, where the array is, and how many bytes may be read there.
  FilePtr binary_file;
  FILE *channel = binary_channel(block, binary_file);
  if (!channel) return -1;
  unsigned long pos = 0, available = 0;
  if (binary_section(block, channel, &pos, &available)) return -1;
  if (OMXIO_debug) {
    std::printf(" ---- get_binary_array BEGIN\n");
    std::printf(" data_len             = %zu | %lu\n", data_len, static_cast<unsigned long>(data_len));
    std::printf(" data_type            = %d\n", data_type);
    std::printf(" byte_order           = %d\n", byte_order);
    std::printf(" compression          = %d\n", compression);
    std::printf(" value_offset         = %ld\n", value_offset);
    std::printf(" raster_configuration = %ld\n", raster);
    std::printf(" position             = %lu\n", pos);
    std::printf(" bytes available      = %lu\n", available);
    std::printf(" ---- get_binary_array END\n");
  }
  if (!array_fits_section(data_len, compression, available)) return -1;
  if (compression != UnCompressed) {
    // A stream of an array that does not compress is longer than the array,
    // at most by the deflate bound of its length.
    const size_t bound = cmpr_deflatebound(data_len, compression);
    if (bound > 0 && bound < available) available = static_cast<unsigned long>(bound);
  }

  // Dimensions of the block.
  if (block->DataDim && block->DataDim[0] >= raw_dim[0]) {
    if (!copydim(block->DataDim, block->DataDim[0], raw_dim)) {
      std::fprintf(stderr, "%s copydim\n", kArrayPrefix);
      return -1;
    }
  } else {
    if (block->DataDim && !block->Flags.ExternalDimAlloc) std::free(block->DataDim);
    block->DataDim = dims.release();
    block->Flags.ExternalDimAlloc = 0;
  }

  if (std::fseek(channel, static_cast<long>(pos), SEEK_SET)) {
    std::fprintf(stderr, "%s fseek\n", kArrayPrefix);
    return -1;
  }

  // The memory for the array: the caller's buffer, or the block's own.
  const bool own_given = buffer && buffer == block->Data && !block->Flags.ExternalDataAlloc;
  if (own_given && !must_use_buffer) buffer = nullptr;
  if (block->Flags.ExternalDataAlloc && block->Data != buffer) {
    block->Data = nullptr;  // a caller's earlier array is forgotten, never released
    block->DataBufferLen = 0;
    block->Flags.ExternalDataAlloc = 0;
  }
  void *target = nullptr;
  if (!buffer || (buflen < data_len && !must_use_buffer)) {
    if (OMXIO_debug) std::printf(" Allocate new memory, if necessary\n");
    if (block->Flags.ExternalDataAlloc) {
      block->Data = nullptr;
      block->DataBufferLen = 0;
      block->Flags.ExternalDataAlloc = 0;
    }
    if (!block->Data || block->DataBufferLen < data_len) {
      std::free(block->Data);
      block->Data = std::malloc(data_len);
      block->DataBufferLen = block->Data ? data_len : 0;
      if (!block->Data) {
        std::fprintf(stderr, "%s malloc\n", kArrayPrefix);
        return -1;
      }
    }
    target = block->Data;
  } else {
    if (OMXIO_debug) std::printf(" Use supplied buffer\n");
    if (buflen < data_len) {
      std::fprintf(stderr, "%s supplied buffer < %zu | %lu bytes\n", kArrayPrefix, data_len,
                   static_cast<unsigned long>(data_len));
      return -1;
    }
    if (!own_given) {
      if (block->Data && !block->Flags.ExternalDataAlloc) std::free(block->Data);
      block->Data = buffer;
      block->DataBufferLen = buflen;
      block->Flags.ExternalDataAlloc = 1;
    }
    target = buffer;
  }
  // Until the read has succeeded the block holds no array.
  block->DataLen = 0;
  block->Flags.DataExternal = 1;

  // Reading.
  size_t got = 0;
  if (compression == GzipCompression || compression == ZCompression) {
    int errval = 0;
    if (cmpr_frinflate(target, data_len, channel, available, compression, &got, &errval)) {
      std::fprintf(stderr, "%s cmpr_frinflate errval=%d\n", kArrayPrefix, errval);
      return -1;
    }
  } else {
    got = std::fread(target, 1, data_len, channel);
    if (got < data_len) std::fprintf(stderr, "%s fread\n", kArrayPrefix);
  }
  if (got != data_len) {
    std::fprintf(stderr, "%s read bytes %zu | %lu less than array size %zu | %lu\n", kArrayPrefix, got,
                 static_cast<unsigned long>(got), data_len, static_cast<unsigned long>(data_len));
    return -1;
  }
  if (binary_file) {
    FILE *f = binary_file.release();
    if (std::fclose(f)) {
      std::fprintf(stderr, "%s fclose\n", kArrayPrefix);
      return -1;
    }
  }

  block->DataLen = data_len;
  block->DataType = data_type;
  block->DataByteOrder = byte_order;
  block->DataRasterConfiguration = raster;
  block->DataValueOffset = value_offset;
  block->DataCompression = UnCompressed;
  block->Flags.DataExternal = 0;
  return 0;
}

int read_data_array(DBlock *block, void *buffer, size_t buflen, int must_use_buffer, long *dim,
                    int *pErrorValue, int *pstatus) {
  if (pstatus) *pstatus = status_error;
  if (pErrorValue) *pErrorValue = RoutineSucceeded;
  if (!block) {
    if (pErrorValue) *pErrorValue = CouldNotGetBinaryArray;
    return -1;
  }
  if (block->Flags.DataExternal && get_binary_array(block, buffer, buflen, must_use_buffer)) {
    if (pErrorValue) *pErrorValue = CouldNotGetBinaryArray;
    return -1;
  }
  if (dim && !copydim(dim, dim[0], block->DataDim)) {
    if (pErrorValue) *pErrorValue = NotNdData;
    return -1;
  }
  if (pstatus) *pstatus = status_success;
  return 0;
}

// ---------------------------------------------------------------------------
// Conversion after reading
// ---------------------------------------------------------------------------
int renorm_data_array(DBlock *block, void *buffer, size_t buflen, int mtype, int *pErrorValue,
                      int *pstatus) {
  if (pstatus) *pstatus = status_error;
  if (pErrorValue) *pErrorValue = RoutineSucceeded;
  auto fail = [&](int error) {
    if (pErrorValue) *pErrorValue = error;
    return -1;
  };
  if (!block) return fail(DataConversionFailed);
  if (block->Flags.DataExternal) return fail(ExternalData);
  if (buffer == block->Data) buffer = nullptr;
  if (!block->DataDim) return fail(MissingArrayDimensions);

  void *result = nullptr;
  size_t result_cap = 0, result_len = 0;
  int error = RoutineSucceeded;
  if (omx_convert_data_array(block->Data, block->DataLen, block->DataBufferLen,
                             block->Flags.ExternalDataAlloc, static_cast<int>(block->DataType),
                             static_cast<int>(block->DataByteOrder), block->DataValueOffset,
                             block->DataDim, block->DataRasterConfiguration, mtype, buffer, buflen,
                             &result, &result_cap, &result_len, &error)) {
    return fail(error != RoutineSucceeded ? error : DataConversionFailed);
  }
  // The converted array is adopted: only now does the block describe it.
  if (result != block->Data) {
    if (block->Data && !block->Flags.ExternalDataAlloc) std::free(block->Data);
    block->Data = result;
    block->Flags.ExternalDataAlloc = (buffer && result == buffer) ? 1 : 0;
  }
  block->DataBufferLen = result_cap;
  block->DataLen = result_len;
  block->DataByteOrder = omx_byteorder();
  block->DataRasterConfiguration = 1;
  block->DataValueOffset = 0;
  block->DataType = 0;
  block->Flags.DataExternal = 1;
  if (pstatus) *pstatus = status_success;
  return 0;
}
