// Opening omx files in their five modes, reading the general block and
// locating every block of the file once at open.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "omxpack/num/bounded.h"
#include "cmpr.h"
#include "cmpr_scratch.h"
#include "omxio_errors.h"
#include "omxio_errors_internal.h"
#include "omxio_files_internal.h"
#include "omxio_settings_internal.h"
#include "omxio_symbol_internal.h"
#include "omxio_text_internal.h"
#include "omxio_types.h"
#include "omxio_types_internal.h"

namespace {

constexpr const char kOpenPrefix[] = "ERROR: open_as_omx_file:";
constexpr const char kNoNextBlock[] = "Cannot find start of next block";
constexpr const char kNotAFile[] =
    "a pipe, FIFO, socket or terminal cannot hold an omx file";
constexpr size_t kPathBufferLen = 2049;
// Reads of the header end search.
constexpr size_t kEndScanChunkMin = 8192;
constexpr size_t kEndScanChunkMax = 65536;

void set_status(int *pstatus, int value) {
  if (pstatus) *pstatus = value;
}

// The decoded value of Key in the block itself, or NULL.
const char *block_value(DBlock *block, const char *key) {
  SElement *symbol = nullptr;
  if (search_string(block, key, &symbol) != 0 || !symbol) return nullptr;
  return symbol->String.c_str();
}

// An unsigned decimal number with optional outer white space and nothing
// else; false for anything else or a number beyond unsigned long.
bool parse_ulong(const char *text, unsigned long *value) {
  if (!text) return false;
  const char *p = text;
  while (is_white(static_cast<unsigned char>(*p)) && *p) ++p;
  if (*p == '+') ++p;
  if (*p < '0' || *p > '9') return false;
  unsigned long v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    unsigned long d = static_cast<unsigned long>(*p - '0');
    if (v > (ULONG_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  while (*p && is_white(static_cast<unsigned char>(*p))) ++p;
  if (*p) return false;
  *value = v;
  return true;
}

enum class SizeText { Valid, Nowhere, Bad };

// A binary size: Valid for an unsigned decimal number (also "-0"); Nowhere
// for a negative number or one beyond unsigned long, which give no place for
// the next block; Bad for anything else.
SizeText parse_size(const char *text, unsigned long *value) {
  if (parse_ulong(text, value)) return SizeText::Valid;
  if (!text) return SizeText::Bad;
  const char *p = text;
  while (*p && is_white(static_cast<unsigned char>(*p))) ++p;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  if (*p < '0' || *p > '9') return SizeText::Bad;
  bool nonzero = false;
  for (; *p >= '0' && *p <= '9'; ++p) nonzero = nonzero || *p != '0';
  while (*p && is_white(static_cast<unsigned char>(*p))) ++p;
  if (*p) return SizeText::Bad;
  if (negative && !nonzero) {
    *value = 0;
    return SizeText::Valid;
  }
  return SizeText::Nowhere;
}

// Separate binary files lie in the data file's directory or below it.
bool binary_name_allowed(const char *name) {
  if (!name || !name[0] || name[0] == '/') return false;
  const char *p = name;
  while (*p) {
    const char *end = std::strchr(p, '/');
    size_t len = end ? static_cast<size_t>(end - p) : std::strlen(p);
    if (len == 2 && p[0] == '.' && p[1] == '.') return false;
    if (!end) break;
    p = end + 1;
  }
  return true;
}

enum class BinaryFileResult { None, Found, Error };

// Takes the separate binary file of a header: name (with the directory of
// the data file), position (required) and length. message receives the
// reason of an error; it stays NULL when the error has been reported (a
// general block without the position).
BinaryFileResult binary_file_keys(DFile *file, DBlock *keys, bool general, std::string *name,
                                  unsigned long *pos, unsigned long *len, const char **message) {
  *message = nullptr;
  const char *value = block_value(keys, KBinaryFileName);
  if (!value) return BinaryFileResult::None;
  if (!binary_name_allowed(value)) {
    std::fprintf(stderr, "ERROR: The binary file name \"%s\" must name a file below the directory of the data file\n",
                 value);
    *message = "Bad binary file name";
    return BinaryFileResult::Error;
  }
  char path[kPathBufferLen];
  if (!getpath_omx(path, sizeof path, file->Name.c_str()) ||
      std::strlen(path) + std::strlen(value) >= sizeof path) {
    *message = "Error reading binary file name";
    return BinaryFileResult::Error;
  }
  const char *position = block_value(keys, KBinaryFilePosition);
  if (!position) {
    if (general) {
      std::fprintf(stderr, "ERROR: %s requires %s\n", KBinaryFileName, KBinaryFilePosition);
      return BinaryFileResult::Error;
    }
    std::fprintf(stderr, "ERROR: The key \"%s\" requires the key \"%s\"\n", KBinaryFileName,
                 KBinaryFilePosition);
    *message = "Missing binary file position";
    return BinaryFileResult::Error;
  }
  unsigned long p = 0, l = 0;
  const char *size = block_value(keys, KBinaryFileSize);
  if (!parse_ulong(position, &p) || (size && !parse_ulong(size, &l))) {
    *message = "Bad binary file position or size";
    return BinaryFileResult::Error;
  }
  *name = std::string(path) + value;
  *pos = p;
  *len = l;
  return BinaryFileResult::Found;
}

// The end of the header at start: with the file's boundary, then with 1.
// 0 found (stream behind the end), -1 not found, -2 the file could not be
// positioned or read (errno tells why): a failed read is no missing end.
int find_header_end(DFile *file, unsigned long start) {
  int r = search_end(file->Channel, start, file->BlockBoundary);
  if (r == -1 && std::ferror(file->Channel)) return -2;
  if (r == -1 && file->BlockBoundary > 1) {
    r = search_end(file->Channel, start, 1);
    if (r == -1 && std::ferror(file->Channel)) return -2;
    if (r == 0 && !file->LooseHeaderEnd) {
      file->LooseHeaderEnd = 1;
      file->LooseHeaderPos = start;
    }
  }
  return r;
}

// Alignment check of a binary section: a section that does not start at a
// multiple of the boundary makes the file be read with boundary 1.
void check_alignment(DFile *file, unsigned long binary_pos, unsigned long binary_len,
                     bool full_stop) {
  if (file->BlockBoundary <= 1 || binary_pos % file->BlockBoundary == 0) return;
  if (binary_len != 0) {
    std::fprintf(stderr, "WARNING: The binary section of this block starts at position %lu.\n",
                 binary_pos);
    std::fprintf(stderr,
                 full_stop ? "         This is not a multiple of the block boundary %lu.\n"
                           : "         This is not a multiple of the block boundary %lu\n",
                 file->BlockBoundary);
  }
  std::fprintf(stderr, "\nINFO: Reading the file %s with block boundary 1.\n\n",
               file->Name.c_str());
  file->BlockBoundary = 1;
}

// The position behind a binary section, or false when it cannot be a
// position of this file.
bool next_position(unsigned long binary_pos, unsigned long binary_len, unsigned long *next) {
  if (binary_len > static_cast<unsigned long>(LONG_MAX) - binary_pos) return false;
  *next = binary_pos + binary_len;
  return true;
}

// The system's reason of the last failed open, for reports ("" when the
// failure was not the system's).
std::string &open_failure() {
  static std::string reason;
  return reason;
}

void record_failure(const char *reason) { open_failure() = reason ? reason : ""; }

// A read or positioning of the file that failed with error (EIO when
// unknown): the open fails with the system's reason. Such a failure is never
// taken for the end of the file or for a damaged tail. -1.
int system_failure(int error) {
  record_failure(std::strerror(error ? error : EIO));
  return -1;
}

// rewind that tells whether the positioning failed: 0, or -1 with errno.
int rewind_checked(FILE *channel) {
  if (std::fseek(channel, 0, SEEK_SET)) return -1;
  std::clearerr(channel);
  return 0;
}

// The report of a failed positioning in the header end search; errno kept
// for the caller. -2.
int position_failure() {
  const int error = errno;
  report_stream_failure("search_end->fseek", error, kNoSuchPosition);
  errno = error;
  return -2;
}

// What an omx file cannot be written into: a pipe, FIFO, socket or terminal
// holds no file to scan, to append to or to put back; a file the system
// cannot tell the kind of is not written either (its reason). nullptr: a
// file, a device such as /dev/null.
const char *unwritable_kind(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::strerror(errno);
  if (S_ISFIFO(st.st_mode)) return kNotAFile;
  if (S_ISSOCK(st.st_mode)) return kNotAFile;
  if (::isatty(fd)) return kNotAFile;
  return nullptr;
}

// The named file of the entry opened for writing under the writer's lock
// (its transaction): its stream, or (lock_only) the lock alone with the
// channel left as it is. A file that exists is replaced (with truncate)
// when the first block is written into it.
// False with the error value and the reason recorded.
bool open_writer(DFile *file, bool create, bool truncate, bool lock_only, int *error) {
  if (!file->Txn.open(file->Name.c_str(), O_RDWR, create)) {
    const WriterFile &w = file->Txn.writer();
    record_failure(writer_failure_reason(w));
    *error = w.held ? FileIsNotWritable : CouldNotOpenFile;
    return false;
  }
  const WriterFile &w = file->Txn.writer();
  file->Flags.CreatedFile = w.created ? 1 : 0;
  file->Flags.ExistingFile = w.created || truncate ? 0 : 1;
  if (const char *kind = unwritable_kind(file->Txn.fd())) {
    record_failure(kind);
    *error = CouldNotOpenFile;
    return false;
  }
  if (lock_only) return true;
  // An existing file is replaced only when the first block is written into it.
  file->Flags.EmptyBeforeWriting = truncate && !w.created ? 1 : 0;
  FILE *channel = file->Txn.stream("rb+");
  if (!channel) {
    record_failure(std::strerror(errno));
    *error = CouldNotOpenFile;
    return false;
  }
  file->Channel = channel;
  return true;
}

// The chains of the blocks of the last two images located so far, in file
// order: the image of the last block and the one before it.
class ImageRuns {
 public:
  void add(DFile *file, const DBlock *block) {
    if (last_.empty() || compare_keys(block->BlockKey.c_str(), key_.c_str(), NumberSort) != 0) {
      before_ = std::move(last_);
      last_.clear();
      key_ = block->BlockKey;
      file->LastImagePos = block->TextPos;
    }
    last_.push_back(block->Chain ? block->Chain->ChainKey : std::string());
  }

  // Whether the last image has fewer blocks than the one before it, its
  // blocks those that image begins with.
  bool last_is_short() const {
    return last_.size() < before_.size() && std::equal(last_.begin(), last_.end(), before_.begin());
  }

 private:
  std::string key_;
  std::vector<std::string> last_, before_;
};

// Releases a half-opened entry and gives the error of the open.
int fail_open(DFile *file, int error, int *pErrorValue, int *pstatus) {
  if (file) {
    remove_created_file(file);
    free_data_file(file);
  }
  set_error(pErrorValue, error);
  set_status(pstatus, status_error);
  return -1;
}

}  // namespace

const char *omx_open_failure_reason(void) { return open_failure().c_str(); }

void record_open_failure(const char *reason) { record_failure(reason); }

// ---------------------------------------------------------------------------
int data_file_type(const char *fname, int *pErrorValue, int *pstatus) {
  set_status(pstatus, status_error);
  set_error(pErrorValue, RoutineSucceeded);
  record_failure("");
  if (!fname) {
    set_error(pErrorValue, CouldNotOpenFile);
    return InValidDFType;
  }
  if (cmpr_checkfiletype(fname) > 1) {
    set_status(pstatus, status_success);
    return OmxType;
  }
  FILE *in = std::fopen(fname, "rb");
  if (!in) {
    record_failure(std::strerror(errno));
    set_error(pErrorValue, CouldNotOpenFile);
    return InValidDFType;
  }
  int r = check_start(in);
  bool read_error = std::ferror(in) != 0;  // a directory, or an unreadable file
  if (read_error) record_failure(std::strerror(errno));
  std::fclose(in);
  if (read_error) {
    set_error(pErrorValue, CouldNotOpenFile);
    return InValidDFType;
  }
  set_status(pstatus, status_success);
  return (r == 0 || r == -1) ? OmxType : BslType;
}

// ---------------------------------------------------------------------------
int new_general_block(DFile *file) {
  if (!file || file->GeneralBlock) return -1;
  DChain *chain = nullptr;
  DBlock *block = nullptr;
  if (insert_data_chain(file, KGeneralChain, &chain) || insert_data_block(chain, KGeneralBlock, &block))
    return -1;
  file->GeneralBlock = block;
  file->ActiveBlock = block;
  char key[OmxMaxKeyLen + 1];
  char chainkey[OmxMaxKeyLen + 1];
  format_bounded(key, sizeof key, "%s%u", KDataKeyPrefix, 1U);
  if (!default_chain_key(chainkey, sizeof chainkey, 1) || insert_symbol(block, key, chainkey, nullptr))
    return -1;
  if (file->Flags.NoGeneralHeader || file->Flags.TemporaryFile) {
    block->Flags.InternalHeader = 1;
    block->Flags.InternalData = 1;
  }
  block->Flags.DataExternal = block->Flags.InternalData ? 0 : 1;
  return 0;
}

// ---------------------------------------------------------------------------
int read_general_block(DFile *file) {
  if (!file || !file->Channel || !file->GeneralBlock) return -1;
  FILE *channel = file->Channel;
  DBlock *general = file->GeneralBlock;
  if (rewind_checked(channel)) return system_failure(errno);
  const unsigned long text_pos = 0;
  char text[128];

  int start = check_start(channel);
  bool empty = false;
  if (start == -1) {
    if (std::ferror(channel)) {
      const int error = errno;
      print_file_error(stderr, file, text_pos, "Error reading the file");
      return system_failure(error);
    }
    empty = true;
  } else if (start != 0) {
    format_bounded(text, sizeof text, "This file is not a %s file", "OMX");
    print_file_error(stderr, file, text_pos, text);
    return -1;
  } else if (get_symbol_list(general, 1)) {
    if (std::ferror(channel)) return system_failure(errno);
    print_file_error(stderr, file, text_pos, "Error reading header values");
    return -1;
  }

  SElement *symbol = nullptr;
  if (empty || search_symbol(general, KDataFormatVersion, &symbol) != 0) {
    // No general block on disk: the first header is a data block.
    bool v2 = empty || search_symbol(general, KDataBlockID, &symbol) == 0;
    file->Flags.NoGeneralHeader = 1;
    if (v2) {
      file->Version = DFVersion{2, 0};
    } else {
      file->Version = DFVersion{1, 0};
      file->BlockBoundary = 1;  // files of version 1 are not aligned
    }
    DChain *chain = general->Chain;
    file->GeneralBlock = nullptr;
    free_data_chain(chain);
    if (new_general_block(file)) return -1;
    if (rewind_checked(channel)) return system_failure(errno);
    return 0;
  }

  // A general block on disk.
  file->Flags.NoGeneralHeader = 0;
  general->Flags.InternalHeader = 0;
  general->Flags.InternalData = 0;
  // Its array, if any, is in the file, whatever the block was created as.
  general->Flags.DataExternal = 1;
  DFVersion version;
  if (str2version(block_value(general, KDataFormatVersion), &version)) {
    print_file_error(stderr, file, text_pos, "Bad data format version");
    return -1;
  }
  file->Version = version;
  if (const char *boundary = block_value(general, KBlockBoundary)) {
    unsigned long n = 0;
    if (!parse_ulong(boundary, &n) || n < 1 || n > MAX_BLOCK_BOUNDARY) {
      print_file_error(stderr, file, text_pos, "Bad block boundary");
      return -1;
    }
    file->BlockBoundary = n;
  }
  unsigned long binary_len = 0;
  if (const char *size = block_value(general, KBinarySize)) {
    if (!parse_ulong(size, &binary_len)) {
      print_file_error(stderr, file, text_pos, "Bad binary size");
      return -1;
    }
  }
  std::string bname;
  unsigned long bpos = 0, blen = 0;
  const char *message = nullptr;
  BinaryFileResult bf = binary_file_keys(file, general, true, &bname, &bpos, &blen, &message);
  if (bf == BinaryFileResult::Error) {
    if (message) print_file_error(stderr, file, text_pos, message);
    return -1;
  }

  const int end = find_header_end(file, text_pos);
  if (end == -2) return system_failure(errno);
  if (end != 0) {
    print_file_error(stderr, file, text_pos, "Header end marker not found");
    return -1;
  }
  long here = std::ftell(channel);
  if (here < 0) return system_failure(errno);
  unsigned long next = 0;
  if (here == 0 || !next_position(static_cast<unsigned long>(here), binary_len, &next)) {
    print_file_error(stderr, file, text_pos, "Cannot find start of next block");
    return -1;
  }
  const unsigned long binary_pos = static_cast<unsigned long>(here);
  general->TextPos = text_pos;
  general->TextLen = binary_pos - text_pos;
  general->BinaryPos = binary_pos;
  general->BinaryLen = binary_len;
  if (bf == BinaryFileResult::Found) {
    general->BinaryFileName = bname;
    general->BinaryFilePos = bpos;
    general->BinaryFileLen = blen;
  }
  check_alignment(file, binary_pos, binary_len, true);

  general->Flags.DiskBlockUsed = 1;
  general->Flags.DiskBlockFixed = 1;
  general->Flags.HeaderExternal = 0;
  general->Flags.HeaderChanged = 0;
  file->LastBlockInFile = general;
  if (std::fseek(channel, static_cast<long>(next), SEEK_SET)) {
    const int error = errno;
    report_stream_failure("read_general_block->fseek", error, kNoSuchPosition);
    return system_failure(error);
  }
  return 0;
}

// ---------------------------------------------------------------------------
int locate_block(DFile *file, DBlock **pblock) {
  if (pblock) *pblock = nullptr;
  if (!file || !file->Channel) return -1;
  FILE *channel = file->Channel;
  long here = std::ftell(channel);
  if (here < 0) return system_failure(errno);
  const unsigned long text_pos = static_cast<unsigned long>(here);
  // Every end of the scan before the end of the file is recorded in the file,
  // which is then never written. A read that failed is no damaged tail: the
  // open fails with the system's reason.
  auto stop = [&](unsigned long position, const char *text) {
    if (std::ferror(channel)) return system_failure(errno);
    print_file_warning(stderr, file, position, text);
    file->ScanStopped = 1;
    file->ScanStopPos = position;
    return 2;
  };

  int start = check_start(channel);
  if (start == -1 && !std::ferror(channel)) return 1;
  if (start != 0)
    return stop(text_pos, start == -1 ? "Error reading the file" : "Expecting EOF or header start");

  // The leading keys go into a scratch block that belongs to no list of the
  // file, so that nothing in the file can reach or replace its real blocks.
  DChain scratch_chain;
  scratch_chain.ChainKey = KTempKey;
  scratch_chain.File = file;
  DBlock scratch;
  scratch.BlockKey = KTempKey;
  scratch.Chain = &scratch_chain;

  const bool version1 = compare_versions(file->Version, DFVersion{2, 0}) < 0;
  auto warn = [&](unsigned long position, const char *text) {
    free_symbol_list(&scratch);
    return stop(position, text);
  };
  auto failed = [&]() {
    const int error = errno;
    free_symbol_list(&scratch);
    return system_failure(error);
  };
  if (get_symbol_list(&scratch, version1 ? 1 : 0))
    return warn(text_pos, version1 ? "Error reading header values V1.xx" : "Error reading header values");

  // The block id.
  char chain_default[OmxMaxKeyLen + 1];
  default_chain_key(chain_default, sizeof chain_default, 1);
  char id[IDBufferLen];
  if (const char *value = block_value(&scratch, KDataBlockID)) {
    if (!copy_bounded(id, sizeof id, value)) return warn(text_pos, "Block ID too long");
  } else if (const char *image = block_value(&scratch, "Image")) {
    if (!format_bounded(id, sizeof id, "%s.%s", image, chain_default))
      return warn(text_pos, "Block ID too long");
  } else if (const char *hid = block_value(&scratch, KHeaderID)) {
    const char *colon = std::strchr(hid, ':');
    long number = 0;
    if (!colon || std::sscanf(colon + 1, "%ld", &number) != 1)
      return warn(text_pos, "Error reading V1.xx header id");
    format_bounded(id, sizeof id, "%ld.%s", number, chain_default);
  } else {
    std::fprintf(stderr, "WARNING: Missing block ID, using sequence number\n");
    format_bounded(id, sizeof id, "%lu.%s", file->NextSequenceNumber - 1, chain_default);
  }
  char idcopy[IDBufferLen + 1];
  char *block_key = nullptr, *chain_key = nullptr;
  split_block_id(idcopy, IDBufferLen, id, &block_key, &chain_key);
  if (!block_key[0] || !chain_key[0] || compare_keys(chain_key, KGeneralChain, UpperCaseSort) == 0 ||
      compare_keys(chain_key, KTempKey, UpperCaseSort) == 0 ||
      compare_keys(block_key, KTempKey, UpperCaseSort) == 0)
    return warn(text_pos, "Invalid block ID");

  // The binary length. A size that gives no place for the next block still
  // leaves the block itself readable by its dimensions.
  unsigned long binary_len = 0;
  bool size_leads_nowhere = false;
  const char *size = block_value(&scratch, KBinarySize);
  if (!size) size = block_value(&scratch, KSize);
  if (size) {
    SizeText kind = parse_size(size, &binary_len);
    if (kind == SizeText::Bad) return warn(text_pos, "Bad binary size");
    size_leads_nowhere = kind == SizeText::Nowhere;
  } else if (long *dim = get_data_dim(&scratch)) {
    unsigned long count = 0;
    size_t bytes = 0;
    size_t item = omx_data_sizeof(get_data_type(&scratch));
    // A dimension below 1 means an empty array (no binary section); only a
    // size that overflows cannot be skipped.
    bool empty = false;
    for (long i = 1; i <= dim[0]; ++i) empty = empty || dim[i] < 1;
    int bad = empty ? 0 : omx_dim_checked(dim, item ? item : 1, &count, &bytes);
    if (OMXIO_debug)
      std::printf(" Dim_1 = %ld, Dim_2 = %ld, Dim_3 = %ld, binary length = %zu\n",
                  dim[0] > 0 ? dim[1] : 0, dim[0] > 1 ? dim[2] : 0, dim[0] > 2 ? dim[3] : 0,
                  item ? bytes : 0);
    std::free(dim);
    if (bad) return warn(text_pos, "Bad array dimensions");
    binary_len = item ? bytes : 0;
  }

  // A separate binary file.
  std::string bname;
  unsigned long bpos = 0, blen = 0;
  const char *message = nullptr;
  BinaryFileResult bf = binary_file_keys(file, &scratch, false, &bname, &bpos, &blen, &message);
  if (bf == BinaryFileResult::Error) return warn(text_pos, message);

  // The end of the header.
  const int end = find_header_end(file, text_pos);
  if (end == -2) return failed();
  if (end != 0) return warn(text_pos, "Header end marker not found");
  here = std::ftell(channel);
  if (here < 0) return failed();
  if (static_cast<unsigned long>(here) <= text_pos) return warn(text_pos, kNoNextBlock);
  const unsigned long binary_pos = static_cast<unsigned long>(here);
  unsigned long next = 0;
  if (!size_leads_nowhere && (!next_position(binary_pos, binary_len, &next) || next <= text_pos))
    size_leads_nowhere = true;
  if (size_leads_nowhere) {
    // The block is entered with the rest of the file as its binary section;
    // the scan ends behind its header.
    const long file_end = std::fseek(channel, 0, SEEK_END) ? -1 : std::ftell(channel);
    if (file_end < 0) return failed();
    binary_len = file_end > here ? static_cast<unsigned long>(file_end - here) : 0;
  }
  free_symbol_list(&scratch);
  check_alignment(file, binary_pos, binary_len, false);

  // Entered into its chain; an id found before keeps its entry with the
  // later place.
  DChain *chain = nullptr;
  DBlock *block = nullptr;
  if (insert_data_chain(file, chain_key, &chain) || insert_data_block(chain, block_key, &block))
    return -1;
  if (block == file->ActiveBlock || block == file->GeneralBlock) return -1;
  release_data_block(block);
  block->TextPos = text_pos;
  block->TextLen = binary_pos - text_pos;
  block->BinaryPos = binary_pos;
  block->BinaryLen = binary_len;
  block->PadLen = 0;
  block->BinaryFileName = bf == BinaryFileResult::Found ? bname : std::string();
  block->BinaryFilePos = bf == BinaryFileResult::Found ? bpos : 0;
  block->BinaryFileLen = bf == BinaryFileResult::Found ? blen : 0;
  block->DataByteOrder = block->DataRasterConfiguration = block->DataCompression = 0;
  block->DataType = block->DataValueOffset = 0;
  block->Flags = DBFlags{};
  block->Flags.DiskBlockUsed = 1;
  block->Flags.DiskBlockFixed = 1;
  block->Flags.HeaderExternal = 1;
  block->Flags.DataExternal = 1;
  file->LastBlockInFile = block;
  if (pblock) *pblock = block;

  if (size_leads_nowhere) return stop(binary_pos, kNoNextBlock);
  // Any place up to LONG_MAX can be taken: a failure is the system's.
  if (std::fseek(channel, static_cast<long>(next), SEEK_SET)) return system_failure(errno);
  return 0;
}

// ---------------------------------------------------------------------------
int search_end(FILE *channel, unsigned long start, unsigned long block_boundary) {
  if (!channel) return -1;
  if (block_boundary >= 4 && block_boundary <= kEndScanChunkMax / 2) {
    // The candidates, the last 4 bytes of each boundary, are taken from
    // sequential reads of whole boundaries (8 KiB first, growing to 64 KiB)
    // instead of one positioning and read of the stream buffer per candidate.
    if (block_boundary > static_cast<unsigned long>(LONG_MAX) - start) return -1;
    if (std::fseek(channel, static_cast<long>(start + block_boundary - 4), SEEK_SET)) {
      return position_failure();
    }
    std::vector<char> chunk;
    size_t chunk_len = kEndScanChunkMin;
    unsigned long k = 1;  // number of the boundary whose candidate starts the chunk
    for (;;) {
      const size_t per_chunk = std::max<size_t>(1, chunk_len / block_boundary);
      chunk.resize(per_chunk * block_boundary);
      const size_t got = std::fread(chunk.data(), 1, chunk.size(), channel);
      for (size_t j = 0; j < per_chunk; ++j, ++k) {
        if (block_boundary > (static_cast<unsigned long>(LONG_MAX) - start) / k) return -1;
        const size_t at = j * block_boundary;
        if (at + 4 > got) return -1;
        const char *text = chunk.data() + at;
        if (std::memchr(text, '\0', 4)) return -1;
        if (std::memcmp(text, header_end, 4) == 0) {
          if (std::fseek(channel, static_cast<long>(start + k * block_boundary), SEEK_SET)) {
            return position_failure();
          }
          return 0;
        }
      }
      chunk_len = std::min(chunk_len * 2, kEndScanChunkMax);
    }
  }
  if (block_boundary >= 4) {
    for (unsigned long k = 1;; ++k) {
      if (block_boundary > (static_cast<unsigned long>(LONG_MAX) - start) / k) return -1;
      unsigned long pos = start + k * block_boundary - 4;
      if (std::fseek(channel, static_cast<long>(pos), SEEK_SET)) {
        return position_failure();
      }
      char text[4];
      if (std::fread(text, 1, 4, channel) != 4) return -1;
      if (std::memchr(text, '\0', 4)) return -1;
      if (std::memcmp(text, header_end, 4) == 0) return 0;
    }
  }
  errno = 0;
  if (start > static_cast<unsigned long>(LONG_MAX) ||
      std::fseek(channel, static_cast<long>(start), SEEK_SET)) {
    return position_failure();
  }
  for (;;) {
    int r = check_end(channel);
    if (r == 0) return 0;
    if (r != 1) return -1;
  }
}

// ---------------------------------------------------------------------------
int open_as_omx_file(const char *fname, const char *mode, int *pErrorValue, int *pstatus) {
  set_status(pstatus, status_error);
  set_error(pErrorValue, RoutineSucceeded);
  record_failure("");
  if (OMXIO_debug) std::printf("open_as_omx_file\n");
  DFile *table = file_table();
  int stream = search_free_stream(table);
  if (stream < 0) return fail_open(nullptr, NoMoreStreamsAvailable, pErrorValue, pstatus);
  if (!fname || !mode) return fail_open(nullptr, CouldNotOpenFile, pErrorValue, pstatus);
  if (OMXIO_debug) std::printf("\"%s\" : stream = %d (%s)\n", fname, stream, mode);

  DFile *file = &table[stream];
  init_file(file);
  file->Used = 1;
  file->Name = fname;

  const int method = cmpr_checkfiletype(fname);
  const bool compressed = method > 1;
  auto refuse_compressed = [&]() {
    std::fprintf(stderr, "%s: The file opening mode of %s does not allow compression\n",
                 kOpenPrefix, fname);
    return fail_open(file, CouldNotOpenFile, pErrorValue, pstatus);
  };

  // A file that may be written is not opened while the smallest header it
  // would get cannot be written: it stays as it is, or is not created.
  unsigned long smallest = 0;
  if ((!std::strcmp(mode, "old") || !std::strcmp(mode, "new") || !std::strcmp(mode, "any")) &&
      file_header_length(file, 0, "open_as_omx_file", &smallest))
    return fail_open(file, BadSizeDefinition, pErrorValue, pstatus);

  // Every writing mode holds the writer's lock on the named file until the
  // entry is released; reading takes none.
  int open_error = CouldNotOpenFile;
  bool opened = true;
  if (!std::strcmp(mode, "old")) {
    if (compressed) return refuse_compressed();
    opened = open_writer(file, false, false, false, &open_error);
  } else if (!std::strcmp(mode, "new")) {
    if (compressed) {
      // The named file is held for the lock only; the contents go to a
      // scratch file until the close compresses them into the name. A name
      // this run created goes again should the run end first.
      opened = open_writer(file, true, false, true, &open_error);
      file->Flags.ExistingFile = 0;
      if (opened) {
        std::string reason;
        file->Channel = cmpr_scratch_open(&reason);
        if (!file->Channel) record_failure(reason.c_str());
      }
      file->Flags.CompressBeforeClosing = 1;
    } else {
      opened = open_writer(file, true, true, false, &open_error);
    }
  } else if (!std::strcmp(mode, "any")) {
    if (compressed) return refuse_compressed();
    // Only a file that does not exist is created: an existing one that
    // cannot be opened is never emptied.
    opened = open_writer(file, true, false, false, &open_error);
  } else if (!std::strcmp(mode, "read")) {
    file->Flags.ExistingFile = 1;
    file->Flags.ReadOnlyFile = 1;
    if (compressed) {
      FILE *in = std::fopen(fname, "rb");
      if (!in) {
        record_failure(std::strerror(errno));
        std::fprintf(stderr, "%s fopen(%s,\"rb\")\n", kOpenPrefix, fname);
        return fail_open(file, CouldNotOpenFile, pErrorValue, pstatus);
      }
      std::string reason;
      file->Channel = cmpr_scratch_open(&reason);
      if (!file->Channel) {
        record_failure(reason.c_str());
        std::fclose(in);
        return fail_open(file, CouldNotOpenFile, pErrorValue, pstatus);
      }
      size_t converted = 0;
      int errval = 0;
      int r = cmpr_inflatefile(file->Channel, in, method, &converted, &errval);
      // The inflated copy is whole only when its last bytes are out, too.
      if (std::fflush(file->Channel) != 0 || std::ferror(file->Channel)) {
        record_failure(cmpr_scratch_failure(errno).c_str());
        std::fclose(in);
        return fail_open(file, WriteDataError, pErrorValue, pstatus);
      }
      bool read_error = std::ferror(in) != 0;
      if (read_error) record_failure(std::strerror(errno));
      std::fclose(in);
      if (r != 0 || read_error) {
        std::fprintf(stderr, "%s cmpr_inflatefile errval=%d (%s)\n", kOpenPrefix, errval,
                     cmpr_errval2string(errval));
        return fail_open(file, CompressionError, pErrorValue, pstatus);
      }
      if (errval != 1)
        std::fprintf(stderr, "WARNING: open_as_omx_file: the compressed file %s ends early\n",
                     fname);
      if (rewind_checked(file->Channel)) {
        record_failure(cmpr_scratch_failure(errno).c_str());
        return fail_open(file, CompressionError, pErrorValue, pstatus);
      }
    } else {
      file->Channel = std::fopen(fname, "rb");
      if (!file->Channel) record_failure(std::strerror(errno));
    }
  } else if (!std::strcmp(mode, "temp")) {
    file->Flags.TemporaryFile = 1;
  }

  if (!opened) return fail_open(file, open_error, pErrorValue, pstatus);
  if (!file->Flags.TemporaryFile) {
    if (!file->Channel) return fail_open(file, CouldNotOpenFile, pErrorValue, pstatus);
    try {
      file->Buffer = std::make_unique<char[]>(OmxBufferSize);
    } catch (...) {
      return fail_open(file, CouldNotMallocMemory, pErrorValue, pstatus);
    }
    if (std::setvbuf(file->Channel, file->Buffer.get(), _IOFBF, OmxBufferSize))
      return fail_open(file, CouldNotSetBuffer, pErrorValue, pstatus);
  }

  if (new_general_block(file)) return fail_open(file, ErrorCreatingGeneralBlock, pErrorValue, pstatus);

  if (file->Flags.ExistingFile) {
    if (read_general_block(file)) {
      int error = free_data_file(file) ? CouldNotCloseFile : ErrorReadingGeneralBlock;
      return fail_open(nullptr, error, pErrorValue, pstatus);
    }
    if (!file->Flags.NoGeneralHeader) {
      file->LastBlockInFile = file->GeneralBlock;
      file->GeneralBlock->SequenceNumber = file->NextSequenceNumber++;
    }
    ImageRuns runs;
    for (;;) {
      DBlock *block = nullptr;
      int r = locate_block(file, &block);
      if (r < 0) return fail_open(file, ErrorLocatingBlocks, pErrorValue, pstatus);
      if (block) {
        // Also the block located before the scan stopped.
        block->SequenceNumber = file->NextSequenceNumber++;
        file->LastBlockInFile = block;
        runs.add(file, block);
      }
      if (r != 0) break;
    }
    file->LastImageShort = runs.last_is_short() ? 1 : 0;
  } else {
    file->GeneralBlock->Flags.HeaderChanged = 1;
  }

  if (!std::strcmp(mode, "old") && file->NextSequenceNumber <= 1)
    return fail_open(file, CouldNotFindHeader, pErrorValue, pstatus);
  if (whole_open(file)) return fail_open(file, CouldNotOpenFile, pErrorValue, pstatus);

  set_error(pErrorValue, RoutineSucceeded);
  set_status(pstatus, status_success);
  return stream;
}
