// Format keys of a data block and the reading of its array into memory as
// stored, with every size taken from the file checked against the file.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "omxpack/num/bounded.h"
#include "cmpr.h"
#include "omxpack/num/numio.h"
#include "omxio_errors.h"
#include "omxio_files_internal.h"
#include "omxio_settings_internal.h"
#include "omxio_symbol_internal.h"
#include "omxio_text_internal.h"
#include "omxio_types.h"
#include "omxio_types_internal.h"
#include "omxpack/num/large_array.h"

namespace {

constexpr const char kArrayPrefix[] = "ERROR: get_binary_array:";

// The report of a call on the array's file that failed, with the system's
// reason.
void report_call_failure(const char *call) {
  std::fprintf(stderr, "%s %s: %s\n", kArrayPrefix, call, std::strerror(errno));
}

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

// Whether the integer expression text, whose value is v, stands for a value
// of that type: the integer grammar reads a number beyond the range of a
// long as the nearest bound, so a value at a bound is taken only when the
// text read as a float does not lie beyond that bound.
bool long_value_fits(const char *text, long v) {
  if (v != LONG_MAX && v != LONG_MIN) return true;
  int err = 0;
  const double d = num_str2double(text, nullptr, &err);
  constexpr double kBound = 9223372036854775808.0;  // 2^63
  return err || (d <= kBound && d >= -kBound);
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
      report_call_failure("fopen");
      return nullptr;
    }
    std::string dotted = block->BinaryFileName + ".";
    owned.reset(open_regular(dotted.c_str()));
    if (!owned) {
      report_call_failure("fopen 2");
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
    if (size >= 0) errno = EOVERFLOW;
    report_call_failure("fseek");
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

// ---------------------------------------------------------------------------
// Reading converted, in pieces
// ---------------------------------------------------------------------------
// A large uncompressed array in the normal raster that a reader wants as
// another machine type is read in pieces into a small buffer, and each piece
// is converted from there into the destination while it is in the cache,
// its values stored past the caches (non-temporal stores): the destination
// is written once and never read. Read whole and converted in a second pass
// instead, the destination is read and written again after the read has
// pushed it out of the cache. Measured on a machine with reads of about
// 2 us a call, 16 MiB of big-endian int32: the second pass added 0.2 to 0.5
// of the read alone, the pieces (512 KiB) 0.0 to 0.25; 16-bit integers,
// which the second pass widens element by element, gain most. A piece is one
// read call: large enough that the calls cost little, small enough to stay
// in a core's cache. Arrays that fit the last-level cache together with the
// bytes they are read from are as fast read whole and converted in place,
// with fewer calls, and are left to that.
size_t &piece_bytes() {
  static size_t bytes = OmxReadPieceBytes;
  return bytes;
}

size_t &piece_read_min_bytes() {
  static size_t bytes = OmxPieceReadMinBytes;
  return bytes;
}

unsigned char *piece_buffer() {
  alignas(64) static unsigned char buffer[OmxReadPieceBytes];
  return buffer;
}

// What a reader wants the array converted to (load_array).
struct Conversion {
  int mtype = 0;               // machine type of the result
  const long *dim = nullptr;   // the caller's dimension array, filled afterwards
  bool done = false;           // set when the array was read converted
};

// The stored array's description as taken from the format keys.
struct Stored {
  int data_type = 0;
  int byte_order = 0;
  int compression = 0;
  long value_offset = 0;
  long raster = 1;
  size_t item = 0;
  size_t data_len = 0;
};

// Whether the array is read converted in pieces, and then the byte length L
// of the converted array: uncompressed, in the normal raster, a conversion
// that changes more than nothing (an array already in the wanted form is
// read straight into its destination), stored and converted array together
// at least piece_read_min_bytes, and dimensions that fit the caller's
// dimension array (otherwise the read fails as usual, after reading).
bool converts_in_pieces(const Conversion *conversion, const Stored &a, const long *dim,
                        size_t *pL) {
  if (!conversion || a.compression != UnCompressed || a.raster != 1) return false;
  const int mtype_src = omx_datatype2machinetype(a.data_type);
  if (mtype_src == InValidMType || !omx_conversion_target(conversion->mtype)) return false;
  if (mtype_src == conversion->mtype && a.byte_order == byteorder() && a.value_offset == 0)
    return false;
  if (omx_dim_checked(dim, omx_machine_sizeof(conversion->mtype), nullptr, pL)) return false;
  if (a.data_len + *pL < piece_read_min_bytes()) return false;
  if (conversion->dim && (conversion->dim[0] > static_cast<long>(OmxMaxDimensions) ||
                          !copydim_fits(conversion->dim[0], dim)))
    return false;
  return true;
}

// Reads the a.data_len bytes of the stored array from channel in pieces into
// the piece buffer and converts each into out, as machine type mtype, its
// values stored past the caches. Returns the bytes read: less than
// a.data_len when the file ends early or fails (the elements read whole are
// converted); *pfailed is set when a conversion fails.
size_t read_converting(FILE *channel, const Stored &a, int mtype, unsigned char *out,
                       bool *pfailed) {
  const int mtype_src = omx_datatype2machinetype(a.data_type);
  const size_t out_item = omx_machine_sizeof(mtype);
  // Whole elements, at least one (OmxReadPieceBytes holds several of any type).
  const size_t piece = std::max<size_t>(piece_bytes() / a.item, 1) * a.item;
  unsigned char *buffer = piece_buffer();
  size_t got = 0;
  *pfailed = false;
  while (got < a.data_len) {
    const size_t want = std::min(piece, a.data_len - got);
    const size_t n = std::fread(buffer, 1, want, channel);
    if (omx_convert_piece(out + got / a.item * out_item, mtype, buffer, a.byte_order,
                          a.value_offset, mtype_src, n / a.item, 1)) {
      *pfailed = true;
      return got;
    }
    got += n;
    if (n < want) break;
  }
  return got;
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

namespace {

// Marks the block's array as converted into a buffer of cap bytes holding L
// bytes: host byte order, normal raster, no offset, no data type; it counts
// as not loaded (the next reader loads it from the file again).
void mark_converted(DBlock *block, size_t cap, size_t L) {
  block->DataBufferLen = cap;
  block->DataLen = L;
  block->DataByteOrder = omx_byteorder();
  block->DataRasterConfiguration = 1;
  block->DataValueOffset = 0;
  block->DataType = 0;
  block->Flags.DataExternal = 1;
}

// How load_array reads the stored array.
enum class ReadPath {
  Inflate,   // a gzip or zlib stream, inflated into the destination
  InPieces,  // converted while read, through the piece buffer (read_in_pieces)
  Plain,     // the stored bytes as they are
};

// The read path, decided before anything is read or allocated: inflated when
// compressed; converted in pieces when converts_in_pieces accepts the array
// (*pL the converted length) and the result fits the caller's buffer, when
// one is given (one that does not is refused by renorm_data_array, so that
// array is read as usual); else plain.
ReadPath choose_read_path(const Conversion *conversion, const Stored &a, const long *dim,
                          const void *given, size_t buflen, size_t *pL) {
  if (a.compression == GzipCompression || a.compression == ZCompression) return ReadPath::Inflate;
  if (converts_in_pieces(conversion, a, dim, pL) && !(given && buflen < *pL))
    return ReadPath::InPieces;
  return ReadPath::Plain;
}

// The block stops referring to a caller's array; it is never released here.
void forget_caller_array(DBlock *block) {
  block->Data = nullptr;
  block->DataBufferLen = 0;
  block->Flags.ExternalDataAlloc = 0;
}

// The one place where the library allocates an array it reads for the
// caller: the block's own memory for len bytes, kept when large enough, else
// replaced; a large array (large_array.h), released with large_array_free
// wherever the block lets go of it. False (block without array) when memory
// runs out.
bool allocate_block_array(DBlock *block, size_t len) {
  if (block->Data && block->DataBufferLen >= len) return true;
  large_array_free(block->Data);
  block->Data = large_array_alloc(len);
  block->DataBufferLen = block->Data ? len : 0;
  return block->Data != nullptr;
}

// Where load_array puts the array, with the ownership of block->Data settled.
// Ownership of the returned memory:
// - The caller's buffer (given, buflen bytes) is used when it holds the
//   `need` bytes read, when must_use_buffer is set, or for a read in pieces
//   (choose_read_path made sure the result fits). The block then refers to
//   it without owning it (ExternalDataAlloc): it is never freed by the
//   library, and forgotten when another array replaces it. A buffer that is
//   the block's own memory stays the block's.
// - Otherwise the block's own memory (allocate_block_array, own_len bytes):
//   owned by the block, freed when the block lets go of its array or gets a
//   caller's buffer instead; the caller sees it through block->Data.
// NULL (with the message) when neither can be had.
void *place_array(DBlock *block, void *given, size_t buflen, int must_use_buffer, size_t need,
                  size_t own_len, bool in_pieces) {
  if (block->Flags.ExternalDataAlloc && block->Data != given) forget_caller_array(block);
  if (!given || (buflen < need && !must_use_buffer && !in_pieces)) {
    if (OMXIO_debug) std::printf(" Allocate new memory, if necessary\n");
    if (block->Flags.ExternalDataAlloc) forget_caller_array(block);
    if (!allocate_block_array(block, own_len)) {
      std::fprintf(stderr, "%s malloc\n", kArrayPrefix);
      return nullptr;
    }
    return block->Data;
  }
  if (OMXIO_debug) std::printf(" Use supplied buffer\n");
  if (buflen < need && !in_pieces) {
    std::fprintf(stderr, "%s supplied buffer < %zu | %lu bytes\n", kArrayPrefix, need,
                 static_cast<unsigned long>(need));
    return nullptr;
  }
  if (given != block->Data || block->Flags.ExternalDataAlloc) {
    if (block->Data && !block->Flags.ExternalDataAlloc) large_array_free(block->Data);
    block->Data = given;
    block->DataBufferLen = buflen;
    block->Flags.ExternalDataAlloc = 1;
  }
  return given;
}

// The report of an array read short: by the end of the file, or by a read
// that failed (with the system's reason).
void report_short_read(FILE *channel) {
  if (std::ferror(channel))
    report_call_failure("fread");
  else
    std::fprintf(stderr, "%s fread\n", kArrayPrefix);
}

// The read converted in pieces: the stored array from channel into out as
// machine type mtype. The bytes read, or -1 (with the message) when a
// conversion fails.
long read_in_pieces(FILE *channel, const Stored &a, int mtype, void *out) {
  bool failed = false;
  size_t got = read_converting(channel, a, mtype, static_cast<unsigned char *>(out), &failed);
  if (failed) {
    std::fprintf(stderr, "%s conversion to %s failed\n", kArrayPrefix, MachineType2String(mtype));
    return -1;
  }
  if (got < a.data_len) report_short_read(channel);
  return static_cast<long>(got);
}

// Reads the stored array along path into target; 0 with the bytes read in
// *pgot, or -1 (with the message).
int read_stored(FILE *channel, const Stored &a, ReadPath path, const Conversion *conversion,
                unsigned long available, void *target, size_t *pgot) {
  *pgot = 0;
  switch (path) {
    case ReadPath::Inflate: {
      int errval = 0;
      if (cmpr_frinflate(target, a.data_len, channel, available, a.compression, pgot, &errval)) {
        std::fprintf(stderr, "%s cmpr_frinflate errval=%d\n", kArrayPrefix, errval);
        return -1;
      }
      return 0;
    }
    case ReadPath::InPieces: {
      long got = read_in_pieces(channel, a, conversion->mtype, target);
      if (got < 0) return -1;
      *pgot = static_cast<size_t>(got);
      return 0;
    }
    case ReadPath::Plain:
      break;
  }
  *pgot = std::fread(target, 1, a.data_len, channel);
  if (*pgot < a.data_len) report_short_read(channel);
  return 0;
}

// get_binary_array; with a conversion, an array that converts_in_pieces
// accepts is read converted instead (conversion->done), its memory sized
// for the result and the block left as renorm_data_array leaves it. Where
// the array goes and who owns it: place_array.
int load_array(DBlock *block, void *buffer, size_t buflen, int must_use_buffer,
               Conversion *conversion) {
  if (!block) return -1;
  long *raw_dim = get_data_dim(block);
  if (!raw_dim) return -1;
  std::unique_ptr<long, decltype(&std::free)> dims(raw_dim, &std::free);

  Stored a;
  a.data_type = get_data_type(block);
  a.byte_order = get_byte_order(block);
  a.compression = get_compression(block);
  a.value_offset = get_data_value_offset(block);
  a.raster = get_raster_configuration(block);
  a.item = omx_data_sizeof(a.data_type);
  const char *offset_text = format_value(block, KDataValueOffset);
  if (offset_text && !long_value_fits(offset_text, a.value_offset)) {
    std::fprintf(stderr, "%s header value %s = %s lies outside the range of a long\n",
                 kArrayPrefix, KDataValueOffset, offset_text);
    return -1;
  }

  // Every description taken from the file is checked before anything is
  // read or allocated.
  for (long i = 1; i <= raw_dim[0]; ++i) {
    if (raw_dim[i] < 1) {
      std::fprintf(stderr, "%s dimension %s%ld = %ld is below 1\n", kArrayPrefix,
                   DIMENSION_KEY_PREFIX, i, raw_dim[i]);
      return -1;
    }
  }
  if (a.item == 0) {
    std::fprintf(stderr, "%s unknown data type %s\n", kArrayPrefix, format_value(block, KDataType));
    return -1;
  }
  if (a.byte_order != LowByteFirst && a.byte_order != HighByteFirst) {
    std::fprintf(stderr, "%s unknown byte order %s\n", kArrayPrefix, format_value(block, KByteOrder));
    return -1;
  }
  if (a.compression < UnCompressed || a.compression >= EndDCompression) {
    std::fprintf(stderr, "%s unknown compression %s\n", kArrayPrefix,
                 format_value(block, KCompression));
    return -1;
  }
  unsigned long count = 0;
  if (omx_dim_checked(raw_dim, a.item, &count, &a.data_len)) {
    std::fprintf(stderr, "%s array size overflows\n", kArrayPrefix);
    return -1;
  }
  const size_t data_len = a.data_len;

  // The stream, where the array is, and how many bytes may be read there.
  FilePtr binary_file;
  FILE *channel = binary_channel(block, binary_file);
  if (!channel) return -1;
  unsigned long pos = 0, available = 0;
  if (binary_section(block, channel, &pos, &available)) return -1;
  if (OMXIO_debug) {
    std::printf(" ---- get_binary_array BEGIN\n");
    std::printf(" data_len             = %zu | %lu\n", data_len, static_cast<unsigned long>(data_len));
    std::printf(" data_type            = %d\n", a.data_type);
    std::printf(" byte_order           = %d\n", a.byte_order);
    std::printf(" compression          = %d\n", a.compression);
    std::printf(" value_offset         = %ld\n", a.value_offset);
    std::printf(" raster_configuration = %ld\n", a.raster);
    std::printf(" position             = %lu\n", pos);
    std::printf(" bytes available      = %lu\n", available);
    std::printf(" ---- get_binary_array END\n");
  }
  if (!array_fits_section(data_len, a.compression, available)) return -1;
  if (a.compression != UnCompressed) {
    // A stream of an array that does not compress is longer than the array,
    // at most by the deflate bound of its length.
    const size_t bound = cmpr_deflatebound(data_len, a.compression);
    if (bound > 0 && bound < available) available = static_cast<unsigned long>(bound);
  }

  // The caller's buffer: the block's own memory counts as given only when it
  // must be used. Then the read path, and L, the length of an array
  // converted in pieces.
  const bool own_given = buffer && buffer == block->Data && !block->Flags.ExternalDataAlloc;
  void *given = own_given && !must_use_buffer ? nullptr : buffer;
  size_t L = 0;
  const ReadPath path = choose_read_path(conversion, a, raw_dim, given, buflen, &L);
  const bool in_pieces = path == ReadPath::InPieces;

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
    report_call_failure("fseek");
    return -1;
  }

  void *target = place_array(block, given, buflen, must_use_buffer, data_len,
                             in_pieces ? std::max(data_len, L) : data_len, in_pieces);
  if (!target) return -1;
  // Until the read has succeeded the block holds no array.
  block->DataLen = 0;
  block->Flags.DataExternal = 1;

  size_t got = 0;
  if (read_stored(channel, a, path, conversion, available, target, &got)) return -1;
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

  block->DataCompression = UnCompressed;
  if (in_pieces) {
    mark_converted(block, block->DataBufferLen, L);
    conversion->done = true;
    return 0;
  }
  block->DataLen = data_len;
  block->DataType = a.data_type;
  block->DataByteOrder = a.byte_order;
  block->DataRasterConfiguration = a.raster;
  block->DataValueOffset = a.value_offset;
  block->Flags.DataExternal = 0;
  return 0;
}

}  // namespace

size_t omx_read_piece_bytes(size_t bytes) {
  const size_t previous = piece_bytes();
  piece_bytes() = std::min(bytes, OmxReadPieceBytes);
  return previous;
}

size_t omx_piece_read_min_bytes(size_t bytes) {
  const size_t previous = piece_read_min_bytes();
  piece_read_min_bytes() = bytes;
  return previous;
}

int get_binary_array(DBlock *block, void *buffer, size_t buflen, int must_use_buffer) {
  return load_array(block, buffer, buflen, must_use_buffer, nullptr);
}

namespace {

int read_array(DBlock *block, void *buffer, size_t buflen, int must_use_buffer, long *dim,
               Conversion *conversion, int *pErrorValue, int *pstatus) {
  if (pstatus) *pstatus = status_error;
  if (pErrorValue) *pErrorValue = RoutineSucceeded;
  if (!block) {
    if (pErrorValue) *pErrorValue = CouldNotGetBinaryArray;
    return -1;
  }
  if (block->Flags.DataExternal &&
      load_array(block, buffer, buflen, must_use_buffer, conversion)) {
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

}  // namespace

int read_data_array(DBlock *block, void *buffer, size_t buflen, int must_use_buffer, long *dim,
                    int *pErrorValue, int *pstatus) {
  return read_array(block, buffer, buflen, must_use_buffer, dim, nullptr, pErrorValue, pstatus);
}

int read_data_array_as(DBlock *block, void *buffer, size_t buflen, long *dim, int mtype,
                       int *pconverted, int *pErrorValue, int *pstatus) {
  Conversion conversion;
  conversion.mtype = mtype;
  conversion.dim = dim;
  int r = read_array(block, buffer, buflen, 0, dim, &conversion, pErrorValue, pstatus);
  if (pconverted) *pconverted = conversion.done ? 1 : 0;
  return r;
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
    if (block->Data && !block->Flags.ExternalDataAlloc) large_array_free(block->Data);
    block->Data = result;
    block->Flags.ExternalDataAlloc = (buffer && result == buffer) ? 1 : 0;
  }
  mark_converted(block, result_cap, result_len);
  if (pstatus) *pstatus = status_success;
  return 0;
}
