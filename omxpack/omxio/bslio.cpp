// BSL reader: the table of open BSL header files with their memories and
// frames, the header parser, and the opening of a BSL file as a read-only
// entry of the data-file table.
#include "bslio.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "omxpack/num/bounded.h"
#include "omxpack/num/numio.h"
#include "omxio_errors.h"
#include "omxio_files_internal.h"
#include "omxio_settings_internal.h"
#include "omxio_symbol_internal.h"
#include "omxio_text_internal.h"
#include "omxio_types.h"

namespace {

constexpr char kVersion[] = "bslio V0.65 2010-12-18";
// Keys are compared on at most their first 80 characters in every mode except the numeric case of
// Bsl_Number, so two keys differing only after that point count as equal and share one map entry.
constexpr size_t kKeyCompareLen = 80;
// Size of the buffer that getpath_omx fills with the header's directory.
constexpr size_t kPathBufferLen = 8192;
// The white-space set used by strisspace and trim_bsl.
constexpr const char kWhite[] = " \t\n\v\f\r";

// Forwards to compare_bsl_keys, which is declared in the header and defined after this namespace,
// so that the map comparators below can use it.
int compare_keys_mode(const char *a, const char *b, int mode) { return compare_bsl_keys(a, b, mode); }

template <int Mode>
struct BslKeyLess {
  // Strict ordering for std::map in the given mode; keys that compare equal in the mode are one
  // key, e.g. "a" and "A" under Bsl_UpperCase.
  bool operator()(const std::string &a, const std::string &b) const {
    return compare_keys_mode(a.c_str(), b.c_str(), Mode) < 0;
  }
};

struct BslMemory;

// Owned by its memory's FrameList; its DataSpec points into that memory's Dim and BinaryFileName,
// so it is valid only while the memory lives.
struct BslFrame {
  // The frame number 1..n as decimal text.
  std::string FrameKey;  // "%d"
  BslDataSpec DataSpec;
  BslMemory *Memory = nullptr;
};

struct BslFile;

// One memory: its binary file and dimensions are shared by all its frames,
// whose descriptions point into them.
struct BslMemory {
  // The memory number in header order (1, 2, ...) as decimal text.
  std::string MemoryKey;  // "%ld"
  std::string FileName;   // as on the header line
  std::string Indicator;
  std::string BinaryFileName;  // the header's directory followed by FileName
  // Element 0 is 2 and elements 1 and 2 are d1 and d2; every frame's DataSpec.Dim points at this
  // array.
  long Dim[4] = {2, 0, 0, 0};
  // Frames in insertion order, found by key (mode Bsl_Number).
  std::vector<std::unique_ptr<BslFrame>> FrameList;
  // Bsl_Number ordering makes begin and rbegin the smallest and largest frame number, which
  // bsl_frame_range relies on.
  std::map<std::string, BslFrame *, BslKeyLess<Bsl_Number>> FrameIndex;
  BslFile *File = nullptr;
};

// One slot of BslTable; a non-null Channel marks the slot as in use.
struct BslFile {
  std::string Name;
  std::string Path;  // directory with a trailing "/"
  FILE *Channel = nullptr;
  // The stdio buffer handed to setvbuf; it must outlive Channel, which free_bsl_file guarantees by
  // closing before resetting.
  std::unique_ptr<char[]> Buffer;
  std::string FirstHeader, SecondHeader;
  std::vector<std::unique_ptr<BslMemory>> MemoryList;
  // Case-insensitive text order: "10" sorts before "9", so numeric minimum and maximum cannot be
  // taken from the ends of this map.
  std::map<std::string, BslMemory *, BslKeyLess<Bsl_UpperCase>> MemoryIndex;
  // Frames over all memories of this file, kept at or below MaxBslFrames.
  unsigned long FrameCount = 0;
};

// Indexed by BSL stream number; slots are reused after close.
BslFile BslTable[MaxBslFiles];
// Set by the first search for a free slot; lookups and the debug listing check it first.
bool BslTableInit = false;

// open_as_bsl_file maps NoMemory to CouldNotMallocMemory and every other failure to
// CannotOpenAsBslFile.
enum class OpenResult { Ok, NoEntry, CannotOpen, NoMemory, Invalid };

// Resets the slot to empty without closing Channel; callers holding an open file go through
// free_bsl_file instead.
void init_bsl_file(BslFile *file) {
  file->Name.clear();
  file->Path.clear();
  file->Channel = nullptr;
  file->Buffer.reset();
  file->FirstHeader.clear();
  file->SecondHeader.clear();
  // The index holds raw pointers to memories owned by MemoryList, so it is emptied first.
  file->MemoryIndex.clear();
  file->MemoryList.clear();
  file->FrameCount = 0;
}

void init_bsl_file_table() {
  if (BslTableInit) return;
  for (auto &f : BslTable) init_bsl_file(&f);
  BslTableInit = true;
}

// Returns the first slot whose Channel is null, or -1 when all MaxBslFiles slots are open.
int search_free_bsl_stream() {
  init_bsl_file_table();
  for (int i = 0; i < MaxBslFiles; ++i)
    if (!BslTable[i].Channel) return i;
  return -1;
}

// Null for an uninitialized table, an out-of-range number or a closed slot.
BslFile *bsl_stream_file(int stream) {
  if (!BslTableInit || stream < 0 || stream >= MaxBslFiles) return nullptr;
  BslFile *file = &BslTable[stream];
  return file->Channel ? file : nullptr;
}

// Releases everything of an entry and closes its file; -1 when closing fails.
int free_bsl_file(BslFile *file) {
  int r = 0;
  // A failed fclose still releases the slot; only the return value reports it.
  if (file->Channel && std::fclose(file->Channel) != 0) r = -1;
  file->Channel = nullptr;
  init_bsl_file(file);
  return r;
}

// Whether s holds nothing but white space.
bool strisspace(const char *s) { return s[std::strspn(s, kWhite)] == '\0'; }

// E.g. " \tab c \n" gives "ab c"; an all-white string gives "".
std::string trim_bsl(const std::string &s) {
  size_t b = s.find_first_not_of(kWhite);
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(kWhite);
  return s.substr(b, e - b + 1);
}

// Reads one line of any length up to MaxBslLineLen: the text is cut at its
// first CR or NUL, the rest up to the line feed is dropped. A last line
// without a line feed is read too. 0 line read, 1 end of file, -1 a read
// error or a line that is too long.
int read_bsl_line(FILE *channel, std::string *line) {
  line->clear();
  bool cut = false;
  bool any = false;
  size_t length = 0;
  for (;;) {
    int c = std::getc(channel);
    if (c == EOF) {
      if (std::ferror(channel)) return -1;
      // A last line without a line feed returns 0 here and the next call returns 1.
      return any ? 0 : 1;
    }
    any = true;
    if (c == '\n') return 0;
    // Every byte counts toward the limit, including those after a cut, so a line over
    // MaxBslLineLen is rejected even if its kept text is short.
    if (++length > MaxBslLineLen) return -1;
    if (c == '\r' || c == '\0') cut = true;
    if (!cut) line->push_back(static_cast<char>(c));
  }
}

// The decimal value of a key, 0 when it is no number.
long s2long_bsl(const char *key) {
  long v = 0;
  if (!key || std::sscanf(key, "%ld", &v) != 1) return 0;
  return v;
}

// Whether key is a complete decimal integer.
bool is_decimal(const char *key, long *value) {
  if (!key || !*key) return false;
  errno = 0;
  char *end = nullptr;
  long v = std::strtol(key, &end, 10);
  if (end == key || *end || errno == ERANGE) return false;
  *value = v;
  return true;
}

// The values of an indicator line: the count (table[0]) followed by the
// values; counting stops at the first text that is not a number, which counts
// as one more value 0 unless it is only white space.
std::vector<long> indicator2table(const char *text) {
  long count = 0;
  const char *p = text;
  for (;;) {
    char *end = nullptr;
    std::strtol(p, &end, 10);
    // A number followed by more text counts and advances; a number at the very end, or non-numeric
    // text, falls to the test below.
    if (end != p && *end) {
      ++count;
      p = end;
      continue;
    }
    if (!strisspace(p)) ++count;
    break;
  }
  std::vector<long> table;
  table.reserve(static_cast<size_t>(count) + 1);
  table.push_back(count);
  p = text;
  for (long i = 0; i < count; ++i) {
    char *end = nullptr;
    long v = std::strtol(p, &end, 10);
    // Once a parse fails p stops advancing, so this and any later value become 0.
    if (end == p) {
      table.push_back(0);
      continue;
    }
    table.push_back(v);
    p = end;
  }
  return table;
}

// Frame count of an indicator line, -1 when it holds fewer than 10 values.
long get_bsl_number(const std::vector<long> &table) {
  // table holds table[0]+1 entries, so with at least 10 values index 3, the third value, exists.
  return table[0] >= BslIndicNumber ? table[3] : -1;
}

// Whether a binary file name stays below the header's directory: no ".."
// component.
bool bsl_name_allowed(const std::string &name) {
  if (name.empty()) return false;
  size_t p = 0;
  for (;;) {
    size_t e = name.find('/', p);
    std::string part = name.substr(p, e == std::string::npos ? std::string::npos : e - p);
    if (part == "..") return false;
    if (e == std::string::npos) return true;
    p = e + 1;
  }
}

// Size of the binary file (or of the name with "." appended when the name
// has no "." and does not exist, as the reader tries it); -1 when missing.
long long binary_file_size(const std::string &name) {
  // A name that exists but is not a regular file gives size 0, so no frame fits; on -1 errno is
  // left from the last failed stat for the caller.
  struct stat st;
  if (::stat(name.c_str(), &st) == 0) return S_ISREG(st.st_mode) ? st.st_size : 0;
  if (name.find('.') == std::string::npos && ::stat((name + ".").c_str(), &st) == 0)
    return S_ISREG(st.st_mode) ? st.st_size : 0;
  return -1;
}

// Frames of a memory from its indicator line (values 1 and 2 the dimensions,
// value 3 the frame count), each a description of d1 x d2 floats at its
// place in the binary file. Every size is checked before a frame is made.
OpenResult indicator2frame_list(BslFile *file, BslMemory *memory) {
  std::vector<long> table = indicator2table(memory->Indicator.c_str());
  long n = get_bsl_number(table);
  if (n < 0) return OpenResult::Invalid;
  // A memory with no frames keeps no binary name and no frames, and bsl_frame_range then reports
  // it as empty.
  if (n == 0) return OpenResult::Ok;  // no frames: the memory is skipped when opened
  const long d1 = table[1], d2 = table[2];
  if (d1 < 1 || d2 < 1) return OpenResult::Invalid;
  unsigned long frame_len = 0, total = 0;
  // E.g. d1=512, d2=256, n=4 gives frame_len 512*256*4 = 524288 bytes and total 2097152; any
  // overflowing product rejects the memory.
  if (__builtin_mul_overflow(static_cast<unsigned long>(d1), static_cast<unsigned long>(d2),
                             &frame_len) ||
      __builtin_mul_overflow(frame_len, 4UL, &frame_len) ||
      __builtin_mul_overflow(frame_len, static_cast<unsigned long>(n), &total))
    return OpenResult::Invalid;
  // Written as a subtraction so the sum cannot overflow given FrameCount <= MaxBslFrames; n is
  // also bounded by INT_MAX because frame keys are formatted from an int.
  if (static_cast<unsigned long>(n) > MaxBslFrames - file->FrameCount || n > INT_MAX)
    return OpenResult::Invalid;
  if (!bsl_name_allowed(memory->FileName)) return OpenResult::Invalid;
  // Path already ends in "/", so this joins directory and name.
  memory->BinaryFileName = file->Path + memory->FileName;
  long long size = binary_file_size(memory->BinaryFileName);
  // A missing file or directory is reported only as an invalid header; other stat errors are
  // recorded with their reason.
  if (size < 0 && errno != ENOENT && errno != ENOTDIR)
    record_open_failure((memory->BinaryFileName + ": " + std::strerror(errno)).c_str());
  // The binary file must hold at least n frames; extra bytes after them are allowed.
  if (size < 0 || static_cast<unsigned long long>(size) < total) return OpenResult::Invalid;

  memory->Dim[0] = 2;
  memory->Dim[1] = d1;
  memory->Dim[2] = d2;
  memory->Dim[3] = 0;
  memory->FrameList.reserve(static_cast<size_t>(n));
  char key[32];
  for (long f = 1; f <= n; ++f) {
    format_bounded(key, sizeof key, "%d", static_cast<int>(f));
    auto found = memory->FrameIndex.find(key);
    BslFrame *frame = nullptr;
    // A frame already under this key is updated in place rather than duplicated, and only new
    // frames raise FrameCount.
    if (found != memory->FrameIndex.end()) {
      frame = found->second;
    } else {
      auto made = std::make_unique<BslFrame>();
      made->FrameKey = key;
      made->Memory = memory;
      made->DataSpec.ByteOrder = omx_byteorder();
      frame = made.get();
      memory->FrameIndex.emplace(frame->FrameKey, frame);
      memory->FrameList.push_back(std::move(made));
      ++file->FrameCount;
    }
    frame->DataSpec.Dim = memory->Dim;
    frame->DataSpec.BinaryFileName = memory->BinaryFileName.data();
    frame->DataSpec.BinaryFileLen = frame_len;
    // Frames are laid out back to back: with the example above, frame 3 starts at 2 * 524288 =
    // 1048576. f-1 < n, so this cannot exceed total.
    frame->DataSpec.BinaryFilePos = static_cast<unsigned long>(f - 1) * frame_len;
  }
  return OpenResult::Ok;
}

// The memory of a key, created at the end of the list when missing.
BslMemory *insert_bsl_memory(BslFile *file, const std::string &key) {
  auto found = file->MemoryIndex.find(key);
  if (found != file->MemoryIndex.end()) return found->second;
  auto made = std::make_unique<BslMemory>();
  made->MemoryKey = key;
  made->File = file;
  BslMemory *memory = made.get();
  file->MemoryIndex.emplace(memory->MemoryKey, memory);
  file->MemoryList.push_back(std::move(made));
  return memory;
}

BslMemory *search_bsl_memory(BslFile *file, long memnum) {
  char key[32];
  // The key is formatted exactly as read_bsl_header formats it, so a memory number finds its
  // memory.
  format_bounded(key, sizeof key, "%ld", memnum);
  auto found = file->MemoryIndex.find(key);
  return found == file->MemoryIndex.end() ? nullptr : found->second;
}

// Reads the two title lines and the pairs of indicator and file name lines.
OpenResult read_bsl_header(BslFile *file) {
  std::string line;
  if (read_bsl_line(file->Channel, &line) != 0) return OpenResult::Invalid;
  file->FirstHeader = trim_bsl(line);
  if (read_bsl_line(file->Channel, &line) != 0) return OpenResult::Invalid;
  file->SecondHeader = trim_bsl(line);
  long m = 1;
  std::string indicator, name;
  for (;;) {
    int r = read_bsl_line(file->Channel, &indicator);
    if (r < 0) return OpenResult::Invalid;
    // End of file where an indicator line is expected ends the header normally.
    if (r > 0) break;
    r = read_bsl_line(file->Channel, &name);
    if (r < 0) return OpenResult::Invalid;
    if (r > 0) break;  // an indicator line without its file name line is ignored
    char key[32];
    format_bounded(key, sizeof key, "%ld", m);
    BslMemory *memory = insert_bsl_memory(file, key);
    memory->FileName = trim_bsl(name);
    memory->Indicator = trim_bsl(indicator);
    OpenResult fr = indicator2frame_list(file, memory);
    // The first invalid memory fails the whole open.
    if (fr != OpenResult::Ok) return fr;
    ++m;
  }
  return OpenResult::Ok;
}

OpenResult open_bsl_file_checked(const char *FileName, const char *mode, int *pstream) {
  *pstream = -1;
  if (!FileName || !mode) return OpenResult::CannotOpen;
  // Both modes only read: a BSL file is never written.
  if (std::strcmp(mode, "old") != 0 && std::strcmp(mode, "read") != 0) return OpenResult::CannotOpen;
  int stream = search_free_bsl_stream();
  if (stream < 0) return OpenResult::NoEntry;
  BslFile *file = &BslTable[stream];
  // The slot is reset before use, since it may hold state from a failed earlier open.
  init_bsl_file(file);
  OpenResult result = OpenResult::Ok;
  try {
    char path[kPathBufferLen];
    // Fails before anything is allocated or opened.
    if (!getpath_omx(path, sizeof path, FileName)) return OpenResult::CannotOpen;
    file->Name = FileName;
    file->Path = path;
    // Allocated before fopen so setvbuf can install it before the first read; a bad_alloc here is
    // caught below.
    file->Buffer = std::make_unique<char[]>(BslBufferSize);
    file->Channel = std::fopen(FileName, "rb");
    if (!file->Channel) {
      // fopen failed: the reset drops the buffer and names so the slot stays free.
      init_bsl_file(file);
      return OpenResult::CannotOpen;
    }
    if (std::setvbuf(file->Channel, file->Buffer.get(), _IOFBF, BslBufferSize)) {
      free_bsl_file(file);
      return OpenResult::NoMemory;
    }
    result = read_bsl_header(file);
  } catch (const std::bad_alloc &) {
    result = OpenResult::NoMemory;
  } catch (...) {
    result = OpenResult::Invalid;
  }
  if (result != OpenResult::Ok) {
    // A header file that could not be read gives the system's reason.
    if (file->Channel && std::ferror(file->Channel)) record_open_failure(std::strerror(errno));
    free_bsl_file(file);
    return result;
  }
  *pstream = stream;
  return OpenResult::Ok;
}

const char *text_or(const std::string &s) { return s.c_str(); }

// Dim may be null for a description not made by indicator2frame_list.
void print_data_spec(FILE *out, const BslDataSpec &s) {
  std::fprintf(out, "      BinaryFileName      = %s\n", s.BinaryFileName ? s.BinaryFileName : "(none)");
  std::fprintf(out, "      BinaryFilePos       = %lu\n", s.BinaryFilePos);
  std::fprintf(out, "      BinaryFileLen       = %lu\n", s.BinaryFileLen);
  if (s.Dim)
    std::fprintf(out, "      Dim                 = %ld x %ld\n", s.Dim[1], s.Dim[2]);
  std::fprintf(out, "      DataType            = %s\n", omx_datatype2string(s.DataType));
  std::fprintf(out, "      ByteOrder           = %s\n", omx_byteorder2string(s.ByteOrder));
  std::fprintf(out, "      RasterConfiguration = %ld\n", s.RasterConfiguration);
  std::fprintf(out, "      Compression         = %s\n", omx_compression2string(s.Compression));
}

// Previous and Next are the neighbours in FrameList, i.e. frame order.
void print_frame_list(FILE *out, const BslMemory &m, int verbose) {
  const size_t n = m.FrameList.size();
  for (size_t i = 0; i < n; ++i) {
    const BslFrame &f = *m.FrameList[i];
    if (!verbose) {
      std::fprintf(out, "      '%s'\n", f.FrameKey.c_str());
      continue;
    }
    std::fprintf(out, "    ----- Frame\n");
    std::fprintf(out, "    FrameKey              = %s\n", f.FrameKey.c_str());
    print_data_spec(out, f.DataSpec);
    std::fprintf(out, "    Previous              = %s\n",
                 i > 0 ? m.FrameList[i - 1]->FrameKey.c_str() : "(no previous frame)");
    std::fprintf(out, "    Next                  = %s\n",
                 i + 1 < n ? m.FrameList[i + 1]->FrameKey.c_str() : "(no next frame)");
  }
}

// Frames are listed only from level 3 on.
void print_memory_list(FILE *out, const BslFile &file, int level, int verbose) {
  const size_t n = file.MemoryList.size();
  for (size_t i = 0; i < n; ++i) {
    const BslMemory &m = *file.MemoryList[i];
    if (verbose) {
      std::fprintf(out, "  ----- Memory\n");
      std::fprintf(out, "  MemoryKey               = %s\n", m.MemoryKey.c_str());
      std::fprintf(out, "  FileName                = %s\n", m.FileName.c_str());
      std::fprintf(out, "  Indicator               = %s\n", m.Indicator.c_str());
      std::fprintf(out, "  Frames                  = %zu\n", m.FrameList.size());
      std::fprintf(out, "  Previous                = %s\n",
                   i > 0 ? file.MemoryList[i - 1]->MemoryKey.c_str() : "(no previous memory)");
      std::fprintf(out, "  Next                    = %s\n",
                   i + 1 < n ? file.MemoryList[i + 1]->MemoryKey.c_str() : "(no next memory)");
    } else {
      std::fprintf(out, "   '%s' = '%s'\n", m.MemoryKey.c_str(), m.FileName.c_str());
    }
    if (level > 2) print_frame_list(out, m, verbose);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
int compare_bsl_keys(const char *key1, const char *key2, int smode) {
  // A null key compares as an empty key.
  const char *a = key1 ? key1 : "";
  const char *b = key2 ? key2 : "";
  int r = 0;
  switch (smode) {
    case Bsl_CaseSensitive:
      r = std::strncmp(a, b, kKeyCompareLen);
      break;
    case Bsl_UpperCase:
      r = num_strncasecmp(a, b, kKeyCompareLen);
      break;
    case Bsl_Number: {
      long va = 0, vb = 0;
      // Both decimal: "9" sorts before "10" numerically, where Bsl_UpperCase would put "10" first;
      // "9" against "x" falls back to text.
      if (is_decimal(a, &va) && is_decimal(b, &vb)) return va < vb ? -1 : (va > vb ? 1 : 0);
      r = num_strncasecmp(a, b, kKeyCompareLen);
      break;
    }
    default:
      std::printf("compare: Invalid smode\n");
      std::fflush(stdout);
      std::exit(-1);
  }
  // Normalizes any library sign result to -1, 0 or 1.
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

char *bslio_version(void) { return const_cast<char *>(kVersion); }

// The detailed reason is dropped; open_as_bsl_file calls the checked form to tell lack of memory
// apart.
int open_bsl_file(const char *FileName, const char *mode) {
  int stream = -1;
  open_bsl_file_checked(FileName, mode, &stream);
  return stream;
}

int close_bsl_file(int stream) {
  BslFile *file = bsl_stream_file(stream);
  if (!file) return -1;
  return free_bsl_file(file);
}

// The pointers refer to the slot's own strings and stay valid only until the stream is closed.
void read_bsl_file_headers(int stream, char **first_header, char **second_header) {
  BslFile *file = bsl_stream_file(stream);
  if (first_header) *first_header = file ? file->FirstHeader.data() : nullptr;
  if (second_header) *second_header = file ? file->SecondHeader.data() : nullptr;
}

int bsl_memory_range(int stream, long *minmem, long *maxmem) {
  BslFile *file = bsl_stream_file(stream);
  if (!file || file->MemoryList.empty()) return -1;
  // Scans the whole list because MemoryIndex orders by text: for keys "1".."10" its ends are "1"
  // and "9", while this scan gives 1 and 10.
  long lo = LONG_MAX, hi = LONG_MIN;
  for (const auto &m : file->MemoryList) {
    long v = s2long_bsl(m->MemoryKey.c_str());
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
  if (minmem) *minmem = lo;
  if (maxmem) *maxmem = hi;
  return 0;
}

int bsl_frame_range(int stream, long memnum, long *minfra, long *maxfra) {
  BslFile *file = bsl_stream_file(stream);
  if (!file) return -1;
  BslMemory *memory = search_bsl_memory(file, memnum);
  if (!memory || memory->FrameIndex.empty()) return -1;
  // FrameIndex orders numerically, so its first and last keys are the extremes.
  if (minfra) *minfra = s2long_bsl(memory->FrameIndex.begin()->first.c_str());
  if (maxfra) *maxfra = s2long_bsl(memory->FrameIndex.rbegin()->first.c_str());
  return 0;
}

BslDataSpec *read_bsl_data_spec(int stream, long memnum, long franum) {
  BslFile *file = bsl_stream_file(stream);
  if (!file) return nullptr;
  BslMemory *memory = search_bsl_memory(file, memnum);
  if (!memory) return nullptr;
  char key[32];
  // The number becomes a decimal key that the numeric FrameIndex order finds even if written
  // differently, e.g. with leading zeros.
  format_bounded(key, sizeof key, "%ld", franum);
  auto found = memory->FrameIndex.find(key);
  return found == memory->FrameIndex.end() ? nullptr : &found->second->DataSpec;
}

void print_bsl_filetable(FILE *out, int level, int verbose) {
  if (!BslTableInit) {
    // This message goes to stdout, not to out.
    std::printf("Bsl file table is not initialized\n");
    return;
  }
  if (!out || level <= 0) return;
  for (int i = 0; i < MaxBslFiles; ++i) {
    const BslFile &f = BslTable[i];
    if (!f.Channel) continue;
    if (verbose) {
      std::fprintf(out, "=========================================================\n");
      std::fprintf(out, "Stream                  = %d\n", i);
      std::fprintf(out, "Name                    = %s\n", text_or(f.Name));
      std::fprintf(out, "Path                    = %s\n", text_or(f.Path));
      std::fprintf(out, "FirstHeader             = %s\n", text_or(f.FirstHeader));
      std::fprintf(out, "SecondHeader            = %s\n", text_or(f.SecondHeader));
      std::fprintf(out, "Memories                = %zu\n", f.MemoryList.size());
    } else {
      std::fprintf(out, "Stream                  = '%d' '%s'\n", i, f.Name.c_str());
    }
    if (level > 1) print_memory_list(out, f, level, verbose);
  }
}

// ---------------------------------------------------------------------------
// Opening a BSL file as a data file
// ---------------------------------------------------------------------------
namespace {

// Shared failure path: closes the BSL stream when one is open, releases the data-file slot, stores
// the error, marks status_error and returns -1.
int fail_bsl(DFile *file, int bsl_stream, int error, int *pErrorValue, int *pstatus) {
  if (bsl_stream >= 0) close_bsl_file(bsl_stream);
  if (file) free_data_file(file);
  if (pErrorValue) *pErrorValue = error;
  if (pstatus) *pstatus = status_error;
  return -1;
}

int put_key(DBlock *block, const char *key, const char *value) {
  return insert_string(block, key, value, nullptr);
}

// The blocks of one memory: frames become images of chain m.
int insert_bsl_blocks(DFile *file, int bsl_stream, long m, int byte_order) {
  long fmin = 0, fmax = 0;
  if (bsl_frame_range(bsl_stream, m, &fmin, &fmax)) return 0;  // no frames: skipped
  if (m > INT_MAX) return -1;
  char chainkey[OmxMaxKeyLen + 1];
  if (!default_chain_key(chainkey, sizeof chainkey, static_cast<int>(m))) return -1;
  DChain *chain = nullptr;
  if (insert_data_chain(file, chainkey, &chain)) return -1;
  char blockkey[32], dimkey[OmxMaxKeyLen + 1], number[32];
  // Frames are numbered 1..n without gaps, so each number in the range must have a description; a
  // missing one fails the open.
  for (long f = fmin; f <= fmax; ++f) {
    BslDataSpec *spec = read_bsl_data_spec(bsl_stream, m, f);
    if (!spec) return -1;
    format_bounded(blockkey, sizeof blockkey, "%ld", f);
    DBlock *block = nullptr;
    if (insert_data_block(chain, blockkey, &block)) return -1;
    // The array is not stored in the block; it is read later from BinaryFileName at BinaryFilePos.
    block->Flags.InternalHeader = 1;
    block->Flags.DataExternal = 1;
    block->BinaryFileName = spec->BinaryFileName;
    block->BinaryFilePos = spec->BinaryFilePos;
    block->BinaryFileLen = spec->BinaryFileLen;
    block->SequenceNumber = file->NextSequenceNumber++;
    for (unsigned i = 1; i <= 2; ++i) {
      // Keys DIMENSION_KEY_PREFIX followed by 1 and 2, with values d1 and d2.
      format_bounded(dimkey, sizeof dimkey, "%s%1u", DIMENSION_KEY_PREFIX, i);
      format_bounded(number, sizeof number, "%ld", spec->Dim[i]);
      if (put_key(block, dimkey, number)) return -1;
    }
    if (put_key(block, KDataType, omx_datatype2string(spec->DataType)) ||
        put_key(block, KByteOrder, omx_byteorder2string(byte_order ? byte_order : spec->ByteOrder)))
      return -1;
    // Only a value other than 1 is written as a key.
    if (spec->RasterConfiguration != 1) {
      format_bounded(number, sizeof number, "%ld", spec->RasterConfiguration);
      if (put_key(block, KDataRasterConfiguration, number)) return -1;
    }
    if (put_key(block, KCompression, omx_compression2string(spec->Compression))) return -1;
    file->LastBlockInFile = block;
  }
  return 0;
}

}  // namespace

int open_as_bsl_file(const char *fname, const char *mode, int *pErrorValue, int *pstatus) {
  if (pErrorValue) *pErrorValue = RoutineSucceeded;
  // Status stays at error until every step has succeeded.
  if (pstatus) *pstatus = status_error;
  if (!fname || !mode || (std::strcmp(mode, "old") != 0 && std::strcmp(mode, "read") != 0))
    return fail_bsl(nullptr, -1, CannotOpenAsBslFile, pErrorValue, pstatus);

  DFile *table = file_table();
  int stream = search_free_stream(table);
  if (stream < 0) return fail_bsl(nullptr, -1, NoMoreStreamsAvailable, pErrorValue, pstatus);
  DFile *file = &table[stream];
  int bsl = -1;
  try {
    init_file(file);
    file->Used = 1;
    file->Name = fname;
    file->Flags.NoGeneralHeader = 1;
    if (new_general_block(file))
      return fail_bsl(file, -1, ErrorCreatingGeneralBlock, pErrorValue, pstatus);

    // Always opened with "read"; the caller's mode has already been checked above.
    OpenResult r = open_bsl_file_checked(fname, "read", &bsl);
    if (r != OpenResult::Ok)
      return fail_bsl(file, -1, r == OpenResult::NoMemory ? CouldNotMallocMemory : CannotOpenAsBslFile,
                      pErrorValue, pstatus);

    char *first = nullptr, *second = nullptr;
    read_bsl_file_headers(bsl, &first, &second);
    if (put_key(file->GeneralBlock, "Title", first) || put_key(file->GeneralBlock, "SubTitle", second))
      return fail_bsl(file, bsl, CouldNotMallocMemory, pErrorValue, pstatus);

    const int setting = omx_settings().bsl_input_byteorder;
    // Only an explicit byte-order setting is kept; 0 means each frame's own order is used.
    const int byte_order = (setting == LowByteFirst || setting == HighByteFirst) ? setting : 0;
    long mmin = 0, mmax = 0;
    // A header with no memory line fails the open.
    if (bsl_memory_range(bsl, &mmin, &mmax))
      return fail_bsl(file, bsl, CannotOpenAsBslFile, pErrorValue, pstatus);
    // Walks every number from the smallest to the largest memory; absent or empty ones are skipped
    // by insert_bsl_blocks.
    for (long m = mmin; m <= mmax; ++m)
      if (insert_bsl_blocks(file, bsl, m, byte_order))
        return fail_bsl(file, bsl, CannotOpenAsBslFile, pErrorValue, pstatus);
  } catch (const std::bad_alloc &) {
    return fail_bsl(file, bsl, CouldNotMallocMemory, pErrorValue, pstatus);
  }

  // The BSL slot is released once all blocks are built; a failing close still fails the open.
  int closed = close_bsl_file(bsl);
  if (closed) return fail_bsl(file, -1, CannotOpenAsBslFile, pErrorValue, pstatus);
  try {
    file->Buffer = std::make_unique<char[]>(OmxBufferSize);
  } catch (const std::bad_alloc &) {
    return fail_bsl(file, -1, CouldNotMallocMemory, pErrorValue, pstatus);
  }
  // The header file is reopened as the data-file entry's own read-only channel, buffered with the
  // entry's buffer.
  file->Channel = std::fopen(fname, "rb");
  if (!file->Channel) return fail_bsl(file, -1, CannotOpenAsBslFile, pErrorValue, pstatus);
  if (std::setvbuf(file->Channel, file->Buffer.get(), _IOFBF, OmxBufferSize))
    return fail_bsl(file, -1, CannotOpenAsBslFile, pErrorValue, pstatus);
  file->Flags.ExistingFile = 1;
  file->Flags.ReadOnlyFile = 1;
  if (pErrorValue) *pErrorValue = RoutineSucceeded;
  if (pstatus) *pstatus = status_success;
  return stream;
}
