// Data-file operations: opening, searching and closing files (with the
// compression of a whole file at close), testing and enumerating blocks,
// deleting keys, reading and writing single header values, and the debug
// switch.
#include "omxio_ops.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "omxpack/num/bounded.h"
#include "bslio.h"
#include "cmpr.h"
#include "cmpr_scratch.h"
#include "omxpack/num/numio.h"
#include "omxio_errors.h"
#include "omxio_files.h"
#include "omxio_files_internal.h"
#include "omxio_ops_internal.h"
#include "omxio_settings_internal.h"
#include "omxio_symbol_internal.h"
#include "omxio_text_internal.h"
#include "omxpack/num/raster.h"
#include "omxpack/num/large_array.h"

// ---------------------------------------------------------------------------
// Converted arrays of memory-only blocks
// ---------------------------------------------------------------------------
namespace {

struct InternalBuffer {
  void *data = nullptr;
  size_t cap = 0;
  long *dim = nullptr;  // copy of the block's dimensions
  long dimcap = 0;      // dimensions it can hold
};

std::map<const DBlock *, InternalBuffer> InternalBuffers[OmxMaxFiles];
// Arrays handed out earlier and replaced since, kept until the file is closed.
std::vector<void *> Retired[OmxMaxFiles];

bool valid_stream(int stream) { return stream >= 0 && stream < static_cast<int>(OmxMaxFiles); }

}  // namespace

void *ops_internal_buffer(int stream, const DBlock *block, size_t cap) {
  if (!valid_stream(stream) || !block) return nullptr;
  InternalBuffer &b = InternalBuffers[stream][block];
  if (b.data && b.cap >= cap) return b.data;
  void *grown = large_array_alloc(cap ? cap : 1);
  if (!grown) return nullptr;
  ops_retire(stream, b.data);
  b.data = grown;
  b.cap = cap;
  return b.data;
}

long *ops_internal_dim(int stream, const DBlock *block) {
  if (!valid_stream(stream) || !block || !block->DataDim || block->DataDim[0] < 0) return nullptr;
  InternalBuffer &b = InternalBuffers[stream][block];
  const long n = block->DataDim[0];
  if (!b.dim || b.dimcap < n) {
    long *grown = static_cast<long *>(std::malloc(sizeof(long) * static_cast<size_t>(n + 1)));
    if (!grown) return nullptr;
    ops_retire(stream, b.dim);
    b.dim = grown;
    b.dimcap = n;
  }
  for (long i = 0; i <= n; ++i) b.dim[i] = block->DataDim[i];
  return b.dim;
}

void ops_retire(int stream, void *array) {
  if (!array) return;
  if (!valid_stream(stream)) {
    large_array_free(array);
    return;
  }
  try {
    Retired[stream].push_back(array);
  } catch (...) {
    large_array_free(array);  // cannot be kept: released now
  }
}

void ops_release_internal_buffers(int stream) {
  if (!valid_stream(stream)) return;
  for (auto &entry : InternalBuffers[stream]) {
    large_array_free(entry.second.data);
    std::free(entry.second.dim);
  }
  InternalBuffers[stream].clear();
  for (void *array : Retired[stream]) large_array_free(array);
  Retired[stream].clear();
}

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------
namespace {

constexpr const char kClosePrefix[] = "ERROR: omx_close_data_file";
// A compressed output whose scratch file missed a block: prefix, name, reason.
constexpr const char kScratchNotWhole[] = "%s %s not written: %s\n";
constexpr const char kScratchWriteFailed[] = "a block could not be written into it";

// The file table traced after opening and searching.
void print_filetable() { omx_print_filetable(stdout, 4, 1); }

// The named file of a compressed output after a failed close: one this run
// created goes again; one that was there stays as it was (a compressed file
// begun beside it goes).
int fail_compressed(DFile *file, int value, int *error) {
  file->Txn.rollback();
  *error = value;
  return -1;
}

// Compresses the scratch contents of a file opened "new" under a compressed
// name into that name: written to a temporary file in the same directory
// and renamed over the name only when every block went into the scratch
// and the compressed file is complete and closed. 0, or -1 with the error
// value; the named file is never left half written, a signal leaves no
// temporary file, and a name this run created goes again after a failure.
int compress_before_closing(DFile *file, int *error) {
  const char *name = file->Name.c_str();
  const int method = cmpr_checkfiletype(name);
  if (method <= 1) {
    std::fprintf(stderr, "%s >>%s<< is not the name of a compressed file\n", kClosePrefix, name);
    return fail_compressed(file, CompressionError, error);
  }
  if (file->Flags.ReadOnlyFile) {
    std::fprintf(stderr, "%s File is read-only %s\n", kClosePrefix, name);
    return fail_compressed(file, FileIsNotWritable, error);
  }
  if (!file->Channel) {
    std::fprintf(stderr, "%s fopen(%s,\"wb+\")\n", kClosePrefix, name);
    return fail_compressed(file, CouldNotOpenFile, error);
  }
  // A write into the scratch that failed (its error stays with the stream)
  // leaves images out: the name is not replaced.
  if (std::fflush(file->Channel) != 0) {
    std::fprintf(stderr, kScratchNotWhole, kClosePrefix, name, cmpr_scratch_failure(errno).c_str());
    return fail_compressed(file, WriteDataError, error);
  }
  if (std::ferror(file->Channel)) {
    const std::string reason = "scratch file in " + cmpr_scratch_dir() + ": " + kScratchWriteFailed;
    std::fprintf(stderr, kScratchNotWhole, kClosePrefix, name, reason.c_str());
    return fail_compressed(file, WriteDataError, error);
  }
  // The compressed file goes beside the file the name names (through its
  // links: the link stays) and is renamed over it once complete; the
  // transaction removes it should anything fail before.
  std::string temp;
  if (file->Txn.replace(&temp) != 0) {
    std::fprintf(stderr, "%s fopen(%s,\"wb+\")\n", kClosePrefix, name);
    std::fprintf(stderr, "%s %s: %s\n", kClosePrefix, temp.c_str(), std::strerror(errno));
    return fail_compressed(file, CouldNotOpenFile, error);
  }
  FILE *out = file->Txn.stream("wb+");
  if (!out) {
    std::fprintf(stderr, "%s fopen(%s,\"wb+\")\n", kClosePrefix, name);
    return fail_compressed(file, CouldNotOpenFile, error);
  }
  // From the start of the scratch: a seek that fails would compress
  // nothing.
  if (std::fseek(file->Channel, 0, SEEK_SET) != 0) {
    std::fprintf(stderr, kScratchNotWhole, kClosePrefix, name, cmpr_scratch_failure(errno).c_str());
    return fail_compressed(file, ReadDataError, error);
  }
  size_t converted = 0;
  int errval = 0;
  if (cmpr_deflatefile(out, file->Channel, method, &converted, &errval) ||
      std::ferror(file->Channel)) {
    const int write_errno = errno;
    std::fprintf(stderr, "%s cmpr_deflatefile errval=%d (%s)\n", kClosePrefix, errval,
                 cmpr_errval2string(errval));
    if (std::ferror(out))
      std::fprintf(stderr, "%s %s: %s\n", kClosePrefix, temp.c_str(), std::strerror(write_errno));
    return fail_compressed(file, CompressionError, error);
  }
  if (std::fflush(out) != 0 || std::ferror(out)) {
    std::fprintf(stderr, "%s fflush(%s): %s\n", kClosePrefix, temp.c_str(), std::strerror(errno));
    return fail_compressed(file, WriteDataError, error);
  }
  std::string path;
  if (file->Txn.commit(0, nullptr, 0, &path) < 0) {
    std::fprintf(stderr, "%s commit %s: %s\n", kClosePrefix, path.c_str(), std::strerror(errno));
    return fail_compressed(file, WriteDataError, error);
  }
  file->Flags.CreatedFile = 0;
  return 0;
}

}  // namespace

namespace {

// Releases an entry without writing anything more into it: its file is
// cut back to its last whole image, a file this open created is removed.
// 0, or -1 when the stream cannot be closed.
int abandon_entry(int stream, DFile *file) {
  file->ActiveBlock = nullptr;
  whole_rollback(file);
  remove_created_file(file);
  ops_release_internal_buffers(stream);
  return free_data_file(file);
}

}  // namespace

int omx_open_data_file(const char *fname, const char *mode, int *pErrorValue, int *pstatus) {
  OmxOperation op("omx_open_data_file", pErrorValue, pstatus);
  op.trace_after_end(print_filetable);
  if (!fname || !mode) return op.fail(CouldNotOpenFile, -1);
  int error = RoutineSucceeded, status = status_error;
  int stream = -1;
  if (!std::strcmp(mode, "old") || !std::strcmp(mode, "read")) {
    int type = data_file_type(fname, &error, &status);
    if (status != status_success) return op.fail(error ? error : CouldNotOpenFile, -1);
    if (type == BslType)
      stream = open_as_bsl_file(fname, mode, &error, &status);
    else
      stream = open_as_omx_file(fname, mode, &error, &status);
  } else {
    stream = open_as_omx_file(fname, mode, &error, &status);
  }
  if (stream < 0 || status != status_success)
    return op.fail(error ? error : CouldNotOpenFile, -1);
  ops_release_internal_buffers(stream);
  return op.succeed(stream);
}

void omx_close_data_file(int stream, int *pErrorValue, int *pstatus) {
  OmxOperation op("omx_close_data_file", pErrorValue, pstatus);
  DFile *file = stream_file(stream);
  if (!file || !file->Used) {
    op.succeed();
    return;
  }
  // An image begun and never ended is not kept.
  if (file->ImageOpen) whole_rollback(file);
  int write_error = RoutineSucceeded;
  int written = 0;
  if (file->RolledBack) {
    file->ActiveBlock = nullptr;
    if (!file->HasWhole) {
      // Nothing of this run is whole: released as an abandoned file.
      abandon_entry(stream, file);
      op.succeed();
      return;
    }
  } else {
    written = disk_write_block(file->ActiveBlock, &write_error);
    file->ActiveBlock = nullptr;
    // A file opened "new" over an existing one that got no block is emptied now.
    if (written == 0 && empty_pending_file(file)) written = -1;
    if (written == 0 && whole_commit(file)) written = -1;
  }
  if (written != 0 && write_error == RoutineSucceeded) write_error = WriteDataError;
  if (file->Flags.CompressBeforeClosing) {
    // A file whose last block could not be written is not compressed into
    // the name: whatever stood there stays as it was (a name this run
    // created goes again), and the entry stays.
    if (written != 0) {
      int ignored = RoutineSucceeded;
      fail_compressed(file, write_error, &ignored);
      op.fail(write_error);
      return;
    }
    int error = RoutineSucceeded;
    if (compress_before_closing(file, &error)) {
      op.fail(error);
      return;
    }
  }
  ops_release_internal_buffers(stream);
  if (free_data_file(file)) {
    op.fail(CouldNotCloseFile);
    return;
  }
  if (written != 0) {
    op.fail(write_error);
    return;
  }
  op.succeed();
}

void omx_abandon_data_file(int stream, int *pErrorValue, int *pstatus) {
  OmxOperation op("omx_abandon_data_file", pErrorValue, pstatus);
  DFile *file = stream_file(stream);
  if (!file || !file->Used) {
    op.succeed();
    return;
  }
  if (abandon_entry(stream, file)) {
    op.fail(CouldNotCloseFile);
    return;
  }
  op.succeed();
}

namespace {

// The file of an open entry that may be marked, or the error.
DFile *image_file(int stream, OmxOperation &op) {
  DFile *file = stream_file(stream);
  if (!file || !file->Used) {
    op.fail(file ? NoFileOpen : InvalidStream);
    return nullptr;
  }
  return file;
}

}  // namespace

void omx_begin_image(int stream, int *pErrorValue, int *pstatus) {
  OmxOperation op("omx_begin_image", pErrorValue, pstatus);
  DFile *file = image_file(stream, op);
  if (!file) return;
  file->ImageOpen = 1;
  op.succeed();
}

void omx_end_image(int stream, int *pErrorValue, int *pstatus) {
  OmxOperation op("omx_end_image", pErrorValue, pstatus);
  DFile *file = image_file(stream, op);
  if (!file) return;
  file->ImageOpen = 0;
  int error = RoutineSucceeded;
  // The image's last block goes to the file now, not when the next block
  // becomes active: the file is whole at the end of every image.
  const int written = disk_write_block(file->ActiveBlock, &error);
  file->ActiveBlock = nullptr;
  if (written != 0 || whole_commit(file)) {
    whole_rollback(file);
    op.fail(error != RoutineSucceeded ? error : WriteDataError);
    return;
  }
  op.succeed();
}

int omx_search_stream(const char *fname, const char *mode, int *pErrorValue, int *pstatus) {
  OmxOperation op("omx_search_stream", pErrorValue, pstatus);
  op.trace_after_end(print_filetable);
  int stream = fname ? search_stream(file_table(), fname) : -1;
  if (stream < 0) return op.succeed(-1);
  if (check_mode(stream, mode)) return op.fail(IncompatibleOpeningModes, -1);
  return op.succeed(stream);
}

// ---------------------------------------------------------------------------
// Blocks
// ---------------------------------------------------------------------------
namespace {

// The chain of a memory number in an open file. 0 with *pchain (none when
// the file has no such chain), or -1 with the error value.
int find_chain(int stream, int DataChain, DChain **pchain, int *error) {
  *pchain = nullptr;
  DFile *file = stream_file(stream);
  if (!file) {
    *error = InvalidStream;
    return -1;
  }
  if (!file->Used) {
    *error = NoFileOpen;
    return -1;
  }
  char chainkey[OmxMaxKeyLen + 1];
  if (find_chainkey(stream, DataChain, chainkey, sizeof chainkey)) {
    *error = MissingKeyDefinition;
    return -1;
  }
  search_data_chain(file, chainkey, pchain);
  return 0;
}

// Whether a key, read as the key comparison reads it (graphic characters
// only, any case), begins with the library's prefix "OMX_".
bool is_library_key(const char *key) {
  char head[5];
  size_t n = 0;
  for (const char *p = key; *p && n < 4; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c > ' ' && c < 127) head[n++] = static_cast<char>(c);
  }
  head[n] = '\0';
  return n == 4 && num_strncasecmp(head, DATA_FORMAT_PREFIX, 4) == 0;
}

}  // namespace

int omx_test_header(int stream, long DataNumber, int DataChain, int *pErrorValue, int *pstatus) {
  OmxOperation op("omx_test_header", pErrorValue, pstatus);
  int error = RoutineSucceeded;
  DChain *chain = nullptr;
  if (find_chain(stream, DataChain, &chain, &error)) return op.fail(error, 0);
  char blockkey[OmxMaxKeyLen + 1];
  if (find_blockkey(DataChain, DataNumber, blockkey, sizeof blockkey))
    return op.fail(MissingKeyDefinition, 0);
  DBlock *block = nullptr;
  if (!chain || search_data_block(chain, blockkey, &block)) return op.succeed(0);
  return op.succeed(1);
}

int omx_search_minmax_number(int stream, int DataChain, long *pMinNumber, long *pMaxNumber,
                             int *pErrorValue, int *pstatus) {
  OmxOperation op("omx_search_minmax_number", pErrorValue, pstatus);
  if (pMinNumber) *pMinNumber = -1;
  if (pMaxNumber) *pMaxNumber = -2;
  int error = RoutineSucceeded;
  DChain *chain = nullptr;
  if (find_chain(stream, DataChain, &chain, &error)) return op.fail(error, 0);
  if (!chain) return op.fail(CouldNotFindHeader, 0);
  if (chain->BlockList.empty()) return op.fail(NoDataBlocksFound, 0);
  // Block keys are sorted as numbers: the extremes are the first and last.
  auto number = [](const std::string &key) {
    char *end = nullptr;
    long v = std::strtol(key.c_str(), &end, 10);
    return end == key.c_str() ? 0L : v;
  };
  if (pMinNumber) *pMinNumber = number(chain->BlockList.begin()->first);
  if (pMaxNumber) *pMaxNumber = number(chain->BlockList.rbegin()->first);
  return op.succeed(1);
}

int omx_delete_key(int stream, long DataNumber, int DataChain, const char *keyword,
                   int *pErrorValue, int *pstatus) {
  if (OMXIO_debug) std::printf("delete_key %s BEGIN\n", keyword ? keyword : "(null)");
  int error = RoutineSucceeded;
  auto finish = [&](int err, int status, int result) {
    if (pErrorValue) *pErrorValue = err;
    if (pstatus) *pstatus = status;
    if (OMXIO_debug) {
      if (status == status_success)
        std::printf("delete_key END %d\n", result);
      else
        std::printf("delete_key END (status=%d) %d\n", status, result);
    }
    return result;
  };
  if (!keyword || is_library_key(keyword)) return finish(CouldNotDeleteString, status_error, 0);
  int test_status = status_error;
  int exists = omx_test_header(stream, DataNumber, DataChain, &error, &test_status);
  if (test_status != status_success) return finish(error, status_error, 0);
  if (!exists) return finish(RoutineSucceeded, status_success, 1);
  DBlock *block = nullptr;
  int r = open_read_block(stream, DataNumber, DataChain, &block, &error);
  if (r != 0) return finish(r > 0 ? CouldNotFindHeader : error, status_error, 0);
  if (open_write_block(stream, DataNumber, DataChain, &block, &error))
    return finish(error, status_error, 0);
  if (remove_string(block, keyword)) return finish(CouldNotDeleteString, status_error, 0);
  block->Flags.HeaderChanged = 1;
  return finish(RoutineSucceeded, status_success, 1);
}

// ---------------------------------------------------------------------------
// Single header values
// ---------------------------------------------------------------------------
namespace {

// The decoded value of keyword for a reader: 0 with *value, or the failure
// recorded in op (result 0).
int read_value(OmxOperation &op, int stream, long DataNumber, int DataChain, const char *keyword,
               const char **value) {
  int error = RoutineSucceeded;
  DBlock *block = nullptr;
  int r = open_read_block(stream, DataNumber, DataChain, &block, &error);
  if (r > 0) return op.fail(CouldNotFindHeader, -1);
  if (r < 0) return op.fail(error ? error : CouldNotFindHeader, -1);
  SElement *symbol = nullptr;
  if (!keyword || search_general(block, keyword, &symbol) || !symbol) {
    if (OMXIO_debug) std::printf(" %s missing;\n", keyword ? keyword : "(null)");
    return op.fail(CouldNotFindSymbol, -1);
  }
  if (OMXIO_debug) std::printf(" %s = \"%s\";\n", keyword, symbol->String.c_str());
  *value = symbol->String.c_str();
  return 0;
}

bool only_white(const char *tail) {
  if (!tail) return true;
  for (; *tail; ++tail)
    if (!is_white(static_cast<unsigned char>(*tail))) return false;
  return true;
}

// Stores text under keyword in the block opened for writing.
int write_value(OmxOperation &op, int stream, long DataNumber, int DataChain, const char *keyword,
                const char *text) {
  int error = RoutineSucceeded;
  DBlock *block = nullptr;
  if (open_write_block(stream, DataNumber, DataChain, &block, &error))
    return op.fail(error ? error : CouldNotInsertSymbol, 0);
  if (!keyword || insert_string(block, keyword, text, nullptr))
    return op.fail(CouldNotInsertSymbol, 0);
  block->Flags.HeaderChanged = 1;
  return op.succeed(1);
}

constexpr size_t kNumberTextLen = OmxMaxKeyLen + 1;  // numeric values: at most 64 characters

}  // namespace

int omx_read_header_long(int stream, long DataNumber, int DataChain, const char *keyword,
                         long *Value, int *pErrorValue, int *pstatus) {
  OmxOperation op("omx_read_header_long", pErrorValue, pstatus);
  const char *text = nullptr;
  if (read_value(op, stream, DataNumber, DataChain, keyword, &text)) return 0;
  int err = NumSuccess;
  const char *tail = nullptr;
  long v = num_str2long(text, &tail, &err);
  if (err != NumSuccess || !only_white(tail)) return op.fail(NumberConversionFailed, 0);
  if (Value) *Value = v;
  return op.succeed(1);
}

int omx_read_header_float(int stream, long DataNumber, int DataChain, const char *keyword,
                          float *Value, int *pErrorValue, int *pstatus) {
  OmxOperation op("omx_read_header_float", pErrorValue, pstatus);
  const char *text = nullptr;
  if (read_value(op, stream, DataNumber, DataChain, keyword, &text)) return 0;
  int err = NumSuccess;
  const char *tail = nullptr;
  double v = num_str2double(text, &tail, &err);
  if (err != NumSuccess || !only_white(tail)) return op.fail(NumberConversionFailed, 0);
  // Only values a float can hold are converted.
  if (!(std::fabs(v) <= static_cast<double>(FLT_MAX))) return op.fail(NumberConversionFailed, 0);
  if (Value) *Value = static_cast<float>(v);
  return op.succeed(1);
}

int omx_read_header_string(int stream, long DataNumber, int DataChain, const char *keyword,
                           const char **String, int *pErrorValue, int *pstatus) {
  OmxOperation op("omx_read_header_string", pErrorValue, pstatus);
  const char *text = nullptr;
  if (read_value(op, stream, DataNumber, DataChain, keyword, &text)) return 0;
  if (String) *String = text;
  return op.succeed(1);
}

int omx_read_header_line(int stream, long DataNumber, int DataChain, const char *keyword,
                         char *Value, size_t buflen, int *pErrorValue, int *pstatus) {
  OmxOperation op("omx_read_header_line", pErrorValue, pstatus);
  if (!Value || buflen == 0) return op.fail(DataBufferTooSmall, 0);
  const char *text = nullptr;
  if (read_value(op, stream, DataNumber, DataChain, keyword, &text)) return 0;
  size_t cap = buflen < OmxMaxLinLen + 1 ? buflen : OmxMaxLinLen + 1;
  if (!copy_bounded(Value, cap, text))
    std::fprintf(stderr, "WARNING: omx_read_header_line: the value of %s is cut to %zu characters\n",
                 keyword, cap - 1);
  return op.succeed(1);
}

int omx_write_header_long(int stream, long DataNumber, int DataChain, const char *keyword,
                          long Value, int *pErrorValue, int *pstatus) {
  OmxOperation op("omx_write_header_long", pErrorValue, pstatus);
  char text[kNumberTextLen];
  format_bounded(text, sizeof text, "%ld", Value);
  return write_value(op, stream, DataNumber, DataChain, keyword, text);
}

int omx_write_header_float(int stream, long DataNumber, int DataChain, const char *keyword,
                           float Value, int *pErrorValue, int *pstatus) {
  OmxOperation op("omx_write_header_float", pErrorValue, pstatus);
  if (!std::isfinite(Value)) return op.fail(NumberConversionFailed, 0);  // no reader takes "nan", "inf"
  char text[kNumberTextLen];
  int err = NumSuccess;
  if (!num_double2str(text, sizeof text, Value, "", OmxNDigitsFloat, &err) || err != NumSuccess)
    return op.fail(NumberConversionFailed, 0);
  return write_value(op, stream, DataNumber, DataChain, keyword, text);
}

int omx_write_header_unit(int stream, long DataNumber, int DataChain, const char *keyword,
                          float Value, const char *unit, int *pErrorValue, int *pstatus) {
  OmxOperation op("omx_write_header_unit", pErrorValue, pstatus);
  if (!std::isfinite(Value)) return op.fail(NumberConversionFailed, 0);  // no reader takes "nan", "inf"
  char text[kNumberTextLen];
  int err = NumSuccess;
  if (!num_double2str(text, sizeof text, Value, unit, OmxNDigitsFloat, &err) || err != NumSuccess)
    return op.fail(NumberConversionFailed, 0);
  return write_value(op, stream, DataNumber, DataChain, keyword, text);
}

int omx_write_header_string(int stream, long DataNumber, int DataChain, const char *keyword,
                            const char *Value, int *pErrorValue, int *pstatus) {
  OmxOperation op("omx_write_header_string", pErrorValue, pstatus);
  return write_value(op, stream, DataNumber, DataChain, keyword, Value);
}

int omx_write_header_line(int stream, long DataNumber, int DataChain, const char *keyword,
                          const char *Value, int *pErrorValue, int *pstatus) {
  OmxOperation op("omx_write_header_line", pErrorValue, pstatus);
  return write_value(op, stream, DataNumber, DataChain, keyword, Value);
}

// ---------------------------------------------------------------------------
// Debug switch
// ---------------------------------------------------------------------------
void omxio_debug(int debug) {
  OMXIO_debug = debug;
  cmpr_debug(debug);
  raster_debug(debug);
  hist_debug(debug);
  header_debug(debug);
  keyorder_debug(debug);
  numio_debug(debug);
}
