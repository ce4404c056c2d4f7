// The file table, chains and blocks of open omx files: entries, keyed lists,
// keys and ids, versions, loading a block's header, releasing.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "omxpack/num/bounded.h"
#include "filename.h"
#include "omxio_errors.h"
#include "omxio_errors_internal.h"
#include "omxio_files.h"
#include "omxio_files_internal.h"
#include "omxio_settings_internal.h"
#include "omxio_symbol_internal.h"
#include "omxio_text_internal.h"
#include "omxio_types.h"
#include "omxio_types_internal.h"
#include "omxpack/num/large_array.h"

namespace {

// A stream number is the index of its entry here; stream_file and file_stream convert between the
// two.
DFile FileTable[OmxMaxFiles];
// This flag becomes true only when init_file_table runs over FileTable itself. file_table uses it
// to initialise on first use, and omx_free_data_file uses it to skip a table never set up.
bool InitTable = false;

// block_id writes into this shared buffer. Each call overwrites it, so a returned id is valid only
// until the next call.
char IDBuffer[IDBufferLen];
// header_id writes into this shared buffer, with the same lifetime rule as IDBuffer.
char HeaderIDBuffer[64];

// The format prints the length twice, as size_t and as unsigned long, followed by the key's first
// ten characters.
constexpr const char kKeyLengthWarning[] = "\nWARNING: The length %zu | %lu of %10.10s... exceeds %d\n";

// A key cut to the 64 characters that count, with the warning for longer ones.
std::string stored_key(const char *key) {
  size_t len = std::strlen(key);
  // A 70-character key is stored as its first 64 characters. Two keys that differ only after
  // character 64 therefore name the same chain or block.
  if (len > OmxMaxKeyLen) {
    std::fprintf(stderr, kKeyLengthWarning, len, static_cast<unsigned long>(len), key,
                 static_cast<int>(OmxMaxKeyLen));
    len = OmxMaxKeyLen;
  }
  return std::string(key, len);
}

// This caps a length for a 16-bit field: 70000 becomes 65535.
uint16_t length16(size_t len) { return len > 0xffff ? 0xffff : static_cast<uint16_t>(len); }

// Drops the file's references to a block that is about to be released.
void forget_block(DBlock *block) {
  // A block with no chain or no file has no file shortcuts to clear.
  if (!block || !block->Chain || !block->Chain->File) return;
  DFile *file = block->Chain->File;
  // The map's clear destroys the block next, so these shortcuts would otherwise point at freed
  // memory.
  if (file->GeneralBlock == block) file->GeneralBlock = nullptr;
  if (file->ActiveBlock == block) file->ActiveBlock = nullptr;
  if (file->LastBlockInFile == block) file->LastBlockInFile = nullptr;
}

// Whether two names given to the opener name the same file: the same text,
// the same file on disk, or (for files not on disk yet) the same absolute name.
bool same_file(const std::string &a, const char *b) {
  // Identical text matches without touching the disk.
  if (a == b) return true;
  struct stat sa, sb;
  bool ea = ::stat(a.c_str(), &sa) == 0, eb = ::stat(b, &sb) == 0;
  // When both files exist, the same device and inode match, so a link or another spelling of the
  // same path counts as the same file.
  if (ea && eb) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  // When only one of the two exists, they cannot be the same file.
  if (ea || eb) return false;
  // Neither exists: compare absolute names, when both are plain names (no
  // parameters, no expansions) that can be resolved.
  auto plain = [](const char *s) { return !std::strpbrk(s, ",$~{}\\"); };
  if (!plain(a.c_str()) || !plain(b)) return false;
  char fa[FILENAME_MAXLEN], fb[FILENAME_MAXLEN];
  // If either name cannot be made absolute within FILENAME_MAXLEN, the names count as different.
  if (!filename_full(fa, sizeof fa, a.c_str()) || !filename_full(fb, sizeof fb, b)) return false;
  return std::strcmp(fa, fb) == 0;
}

void print_file_report(FILE *out, DFile *file, unsigned long position, const char *text,
                       const char *kind) {
  if (!out) return;
  std::fprintf(out, "\n   %s FILE %s\n", "OMX", kind);
  if (text) std::fprintf(out, "   %s\n", text);
  std::fprintf(out, "   File name    : %s\n", file ? file->Name.c_str() : "");
  // The position prints in decimal and hex, for example 4096 (0x1000).
  std::fprintf(out, "   File position: %lu (%#lx)\n", position, position);
  // block_id fills the shared IDBuffer, overwriting any id a caller still holds.
  if (file && file->LastBlockInFile)
    std::fprintf(out, "   Last block ID: %s\n", block_id(file->LastBlockInFile));
  else
    std::fprintf(out, "   Last block ID: (no block read)\n");
  std::fprintf(out, "\n");
}

}  // namespace

// ---------------------------------------------------------------------------
// Orders of the keyed lists
// ---------------------------------------------------------------------------
bool ChainKeyLess::operator()(const std::string &a, const std::string &b) const {
  // Chain keys compare with UpperCaseSort, and this order sets the iteration order of ChainList.
  // Keys that compare equal share one map entry.
  return compare_keys(a.c_str(), b.c_str(), UpperCaseSort) < 0;
}
bool BlockKeyLess::operator()(const std::string &a, const std::string &b) const {
  // Block keys compare with NumberSort, and this order sets the iteration order of BlockList.
  return compare_keys(a.c_str(), b.c_str(), NumberSort) < 0;
}

// Erasing or clearing a BlockList destroys its blocks, so each block's symbols, data, dimensions
// and raw text are released through here.
DBlock::~DBlock() { release_data_block(this); }

// Symbol code reaches the file's general block through this, and gets NULL for a block not
// attached to a file.
SymbolBlock *DBlock::symbol_general_block() {
  return (Chain && Chain->File) ? Chain->File->GeneralBlock : nullptr;
}

FILE *DBlock::symbol_stream() { return (Chain && Chain->File) ? Chain->File->Channel : nullptr; }

// Every pointer is set to NULL and every length to zero after freeing, so running this again, such
// as an explicit release followed by the destructor, frees nothing twice.
void release_data_block(DBlock *block) {
  if (!block) return;
  if (block->SymbolList) free_symbol_list(block);
  block->SymbolList = nullptr;
  block->KeyOrderNextSymbol = nullptr;
  block->KeyOrderNo = 0;
  // Data and DataDim are freed only when not flagged external. Their flags are then cleared, so
  // later buffers count as owned again.
  if (block->Data && !block->Flags.ExternalDataAlloc) large_array_free(block->Data);
  block->Data = nullptr;
  block->DataBufferLen = 0;
  block->DataLen = 0;
  block->Flags.ExternalDataAlloc = 0;
  if (block->DataDim && !block->Flags.ExternalDimAlloc) std::free(block->DataDim);
  block->DataDim = nullptr;
  block->Flags.ExternalDimAlloc = 0;
  std::free(block->Raw);
  block->Raw = nullptr;
  block->RawBufferLen = 0;
  block->RawLen = 0;
}

// ---------------------------------------------------------------------------
// File table
// ---------------------------------------------------------------------------
DFile *file_table(void) {
  // The table initialises itself on first use, so callers never see uninitialised entries.
  if (!InitTable) init_file_table(FileTable);
  return FileTable;
}

int file_table_initialised(void) { return InitTable ? 1 : 0; }

DFile *stream_file(int stream) {
  // Any stream outside 0..19, such as -1 or 20, gives NULL.
  if (stream < 0 || stream >= static_cast<int>(OmxMaxFiles)) return nullptr;
  return &file_table()[stream];
}

int file_stream(const DFile *file) {
  // A pointer outside FileTable, including one into another array passed to init_file_table, gives
  // -1.
  if (!file || file < FileTable || file >= FileTable + OmxMaxFiles) return -1;
  return static_cast<int>(file - FileTable);
}

void init_file_table(DFile *ftb) {
  if (!ftb) return;
  for (unsigned long i = 0; i < OmxMaxFiles; ++i) init_file(&ftb[i]);
  // Initialising an array other than FileTable leaves the lazy initialisation of FileTable
  // pending.
  if (ftb == FileTable) InitTable = true;
}

void init_data_file_flags(DFFlags *flags) {
  if (!flags) return;
  *flags = DFFlags{};
  // A new entry starts with NoGeneralHeader set whenever the write_general_block setting is 0.
  flags->NoGeneralHeader = omx_settings().write_general_block ? 0 : 1;
}

int init_data_block_flags(DBFlags *flags) {
  if (flags) *flags = DBFlags{};
  return 0;
}

int init_symbol_element_flags(SEFlags *flags) {
  if (flags) *flags = SEFlags{};
  return 0;
}

// The block shortcuts are cleared before ChainList.clear destroys every chain and block. Channel
// is set to NULL without being closed, so free_data_file closes it before calling this.
void init_file(DFile *file) {
  if (!file) return;
  file->GeneralBlock = nullptr;
  file->ActiveBlock = nullptr;
  file->LastBlockInFile = nullptr;
  file->ChainList.clear();
  file->Used = 0;
  file->Name.clear();
  file->Channel = nullptr;
  file->Txn.close();
  file->Buffer.reset();
  file->Version = DFVersion{};
  file->BlockBoundary = BLOCK_BOUNDARY;
  init_data_file_flags(&file->Flags);
  file->NextSequenceNumber = 1;
  file->ScanStopped = 0;
  file->ScanStopPos = 0;
  file->LooseHeaderEnd = 0;
  file->LooseHeaderPos = 0;
  file->ImageOpen = 0;
  file->HasWhole = 0;
  file->RolledBack = 0;
  file->HeaderPatched = 0;
  // A whole length of -1 means none is known yet.
  file->WholeLength = -1;
  file->CountPos = 0;
  file->CountText.clear();
}

// This returns the first unused index, or -1 when all 20 entries are in use.
int search_free_stream(DFile *ftb) {
  if (!ftb) return -1;
  for (unsigned long i = 0; i < OmxMaxFiles; ++i)
    if (!ftb[i].Used) return static_cast<int>(i);
  return -1;
}

// The first pass prefers an exact name match. Only if none is found does the second pass compare
// non-temporary files through same_file, which may stat the disk.
int search_stream(DFile *ftb, const char *fname) {
  if (!ftb || !fname) return -1;
  for (unsigned long i = 0; i < OmxMaxFiles; ++i)
    if (ftb[i].Used && ftb[i].Name == fname) return static_cast<int>(i);
  for (unsigned long i = 0; i < OmxMaxFiles; ++i)
    if (ftb[i].Used && !ftb[i].Flags.TemporaryFile && same_file(ftb[i].Name, fname))
      return static_cast<int>(i);
  return -1;
}

int check_mode(int stream, const char *mode) {
  DFile *file = stream_file(stream);
  if (!file || !mode) return -1;
  const DFFlags &f = file->Flags;
  // "read" is always allowed. "old" needs an existing writable file, "new" a file not yet existing
  // and writable, and "any" any writable file. Any other mode gives -1.
  if (!std::strcmp(mode, "read")) return 0;
  if (!std::strcmp(mode, "old")) return (f.ExistingFile && !f.ReadOnlyFile) ? 0 : -1;
  if (!std::strcmp(mode, "new")) return (!f.ExistingFile && !f.ReadOnlyFile) ? 0 : -1;
  if (!std::strcmp(mode, "any")) return !f.ReadOnlyFile ? 0 : -1;
  return -1;
}

// ---------------------------------------------------------------------------
// Loading a header
// ---------------------------------------------------------------------------
int get_data_header(DBlock *block) {
  // Only a header still marked external needs loading; otherwise this returns 0 and changes
  // nothing.
  if (!block || !block->Flags.HeaderExternal) return 0;
  // A block never written to disk has no header to read.
  if (!block->Flags.DiskBlockUsed) {
    // Nothing of this block is in the file: its header is empty.
    block->Flags.HeaderExternal = 0;
    return 0;
  }
  DFile *file = block->Chain ? block->Chain->File : nullptr;
  FILE *channel = file ? file->Channel : nullptr;
  // errno tells a reason only when the failing call itself set it: a read
  // that meets the end of a file cut since it was opened sets nothing.
  errno = 0;
  // A TextPos above LONG_MAX cannot be passed to fseek. It is reported with kNoSuchPosition
  // because no call set errno.
  if (!channel || block->TextPos > static_cast<unsigned long>(LONG_MAX) ||
      std::fseek(channel, static_cast<long>(block->TextPos), SEEK_SET)) {
    report_stream_failure("get_data_header->fseek", errno, kNoSuchPosition);
    return -1;
  }
  errno = 0;
  // A result of -1 means the file ended first, and any other non-zero result means no header
  // starts at TextPos. errno is reported only when the stream's error flag is set.
  const int start = check_start(channel);
  if (start != 0) {
    report_stream_failure("get_data_header->check_start", std::ferror(channel) ? errno : 0,
                          start == -1 ? "the file ends before the header"
                                      : "no header begins at its position");
    return -1;
  }
  // Symbols already held are dropped so that the list read from disk replaces them rather than
  // merging with them.
  if (block->SymbolList) free_symbol_list(block);
  errno = 0;
  if (get_symbol_list(block, 1)) {
    report_stream_failure("get_data_header->get_symbol_list", std::ferror(channel) ? errno : 0,
                          "the header is cut or damaged");
    // A partly read list is freed, so a failure leaves the block with no symbols.
    free_symbol_list(block);
    return -1;
  }
  // After a successful load the header matches the disk: it is fixed, no longer external and
  // unchanged.
  block->Flags.DiskBlockUsed = 1;
  block->Flags.DiskBlockFixed = 1;
  block->Flags.HeaderExternal = 0;
  block->Flags.HeaderChanged = 0;
  return 0;
}

// This only clears the caller's error value and always returns 0.
int close_read_block(DBlock *, int *pErrorValue) {
  if (pErrorValue) *pErrorValue = RoutineSucceeded;
  return 0;
}

// ---------------------------------------------------------------------------
// Chains and blocks
// ---------------------------------------------------------------------------
int search_data_chain(DFile *file, const char *ChainKey, DChain **chain) {
  // The out pointer is cleared first, so every failure path leaves it NULL.
  if (chain) *chain = nullptr;
  if (!file || !ChainKey) return -1;
  // The look-up applies the same 64-character cut as stored_key, without the warning, so a long
  // key finds the entry created from it.
  std::string key(ChainKey, std::min(std::strlen(ChainKey), static_cast<size_t>(OmxMaxKeyLen)));
  auto it = file->ChainList.find(key);
  if (it == file->ChainList.end()) return -1;
  if (chain) *chain = &it->second;
  return 0;
}

int insert_data_chain(DFile *file, const char *ChainKey, DChain **chain) {
  if (chain) *chain = nullptr;
  if (!file || !ChainKey) return -1;
  try {
    std::string key = stored_key(ChainKey);
    // try_emplace constructs an entry only when the key is absent. An existing chain comes back
    // unchanged, and the map keeps its address stable across later insertions.
    auto [it, fresh] = file->ChainList.try_emplace(key);
    DChain &c = it->second;
    if (fresh) {
      c.ChainKey = key;
      // The length recorded is that of the key as given, before the cut, capped at 65535.
      c.ChainKeyLen = length16(std::strlen(ChainKey));
      c.Flags = 0;
      c.File = file;
    }
    if (chain) *chain = &c;
  } catch (...) {
    return -1;
  }
  return 0;
}

int search_data_block(DChain *chain, const char *BlockKey, DBlock **block) {
  if (block) *block = nullptr;
  if (!chain || !BlockKey) return -1;
  std::string key(BlockKey, std::min(std::strlen(BlockKey), static_cast<size_t>(OmxMaxKeyLen)));
  auto it = chain->BlockList.find(key);
  if (it == chain->BlockList.end()) return -1;
  if (block) *block = &it->second;
  return 0;
}

int insert_data_block(DChain *chain, const char *BlockKey, DBlock **block) {
  if (block) *block = nullptr;
  if (!chain || !BlockKey) return -1;
  try {
    std::string key = stored_key(BlockKey);
    // A new block gets its key, its uncut length and its chain. An existing block comes back
    // unchanged.
    auto [it, fresh] = chain->BlockList.try_emplace(key);
    DBlock &b = it->second;
    if (fresh) {
      b.BlockKey = key;
      b.BlockKeyLen = length16(std::strlen(BlockKey));
      b.Chain = chain;
    }
    if (block) *block = &b;
  } catch (...) {
    return -1;
  }
  return 0;
}

int free_data_block_list(DChain *chain) {
  if (!chain) return 0;
  // The file's shortcuts are cleared before clear destroys the blocks, which releases their data.
  for (auto &entry : chain->BlockList) forget_block(&entry.second);
  chain->BlockList.clear();
  return 0;
}

int free_data_chain(DChain *chain) {
  if (!chain) return 0;
  free_data_block_list(chain);
  DFile *file = chain->File;
  if (!file) return 0;
  // The chain's node is found by address. After erase the chain object no longer exists, so the
  // caller's pointer must not be used again.
  for (auto it = file->ChainList.begin(); it != file->ChainList.end(); ++it) {
    if (&it->second == chain) {
      file->ChainList.erase(it);
      break;
    }
  }
  return 0;
}

int free_data_chain_list(DFile *file) {
  if (!file) return 0;
  for (auto &entry : file->ChainList) free_data_block_list(&entry.second);
  file->ChainList.clear();
  // The shortcuts are cleared again, so a block no longer held by any chain is never reached
  // through the file.
  file->GeneralBlock = file->ActiveBlock = file->LastBlockInFile = nullptr;
  return 0;
}

void remove_created_file(DFile *file) {
  // Only a file this library created is rolled back; an existing file is left as it is.
  if (file && file->Flags.CreatedFile) file->Txn.rollback();
}

int free_data_file(DFile *file) {
  if (!file) return 0;
  // The chains go first, then the channel and the transaction. init_file then frees the entry even
  // when a close failed, and -1 reports such a failure.
  free_data_chain_list(file);
  int result = 0;
  // A channel of its own (a file read, a scratch stream) is closed here; the
  // transaction closes its stream, and the writer's lock ends with it.
  if (file->Channel && file->Channel != file->Txn.stream_given() && std::fclose(file->Channel) != 0)
    result = -1;
  file->Channel = nullptr;  // closed (or unusable) either way: never closed twice
  if (file->Txn.close() != 0) result = -1;
  init_file(file);
  return result;
}

int empty_pending_file(DFile *file) {
  if (!file || !file->Flags.EmptyBeforeWriting) return 0;
  // The stream is flushed before the file is emptied. The flag is cleared only on success, so
  // after a failure the emptying stays pending.
  if (!file->Channel || std::fflush(file->Channel) != 0 ||
      empty_regular_file(::fileno(file->Channel)) != 0)
    return -1;
  file->Flags.EmptyBeforeWriting = 0;
  return 0;
}

int omx_free_data_file(void) {
  // Both paths return 1; a table never initialised holds no open files.
  if (!InitTable) return 1;
  for (unsigned long i = 0; i < OmxMaxFiles; ++i) free_data_file(&FileTable[i]);
  return 1;
}

// ---------------------------------------------------------------------------
// Small accessors
// ---------------------------------------------------------------------------
static DFile *block_file(const DBlock *block) {
  return (block && block->Chain) ? block->Chain->File : nullptr;
}

int is_general_block(const DBlock *block) {
  DFile *file = block_file(block);
  return (file && file->GeneralBlock == block) ? 1 : 0;
}

unsigned long block_boundary(const DBlock *block) {
  DFile *file = block_file(block);
  // A block not attached to a file gets the default BLOCK_BOUNDARY.
  return file ? file->BlockBoundary : BLOCK_BOUNDARY;
}

int set_block_boundary(DBlock *block, unsigned long n) {
  DFile *file = block_file(block);
  // Only 1..MAX_BLOCK_BOUNDARY is accepted.
  if (!file || n < 1 || n > MAX_BLOCK_BOUNDARY) return -1;
  file->BlockBoundary = n;
  return 0;
}

int set_data_format_version(DBlock *block, DFVersion version) {
  DFile *file = block_file(block);
  if (!file) return -1;
  // Once the general block has a non-zero BinaryPos, the version can no longer change.
  if (file->GeneralBlock && file->GeneralBlock->BinaryPos) return -1;
  file->Version = version;
  return 0;
}

int set_no_general_block(DBlock *block) {
  DFile *file = block_file(block);
  if (!file) return -1;
  file->Flags.NoGeneralHeader = 1;
  return 0;
}

// ---------------------------------------------------------------------------
// Keys and ids
// ---------------------------------------------------------------------------
char *default_chain_key(char *buffer, size_t buflen, int DataChain) {
  // DataChain 0 gives the general class name, 1 gives "class.instance", and 3 gives
  // "class.instance.3". A negative chain uses the error instance and its magnitude, which is taken
  // in unsigned arithmetic so that INT_MIN does not overflow.
  if (!buffer || buflen == 0) return nullptr;
  const char *cls = DBClass2String(DBImage);
  const char *inst = DBInstance2String(DataChain < 0 ? DBError : DBPrimaryData);
  unsigned long n = DataChain < 0 ? 0UL - static_cast<unsigned long>(static_cast<long>(DataChain))
                                  : static_cast<unsigned long>(DataChain);
  bool fits;
  if (DataChain == 0)
    fits = copy_bounded(buffer, buflen, DBClass2String(DBGeneral));
  else if (n == 1)
    fits = format_bounded(buffer, buflen, "%s.%s", cls, inst);
  else
    fits = format_bounded(buffer, buflen, "%s.%s.%lu", cls, inst, n);
  // The result is NULL when the key does not fit in buflen.
  return fits ? buffer : nullptr;
}

int find_chainkey(int stream, int DataChain, char *buffer, size_t buflen) {
  DFile *file = stream_file(stream);
  // Any chain other than 0 needs the general block loaded, because its name is stored there.
  if (!file || !file->GeneralBlock || !buffer || buflen == 0) return -1;
  if (DataChain == 0) return copy_bounded(buffer, buflen, KGeneralChain) ? 0 : -1;
  char key[OmxMaxKeyLen + 1];
  // The symbol's key is KDataKeyPrefix followed by the chain number; chain 2 gives the prefix
  // followed by "2".
  format_bounded(key, sizeof key, "%s%u", KDataKeyPrefix, static_cast<unsigned>(DataChain));
  SElement *symbol = nullptr;
  if (search_string(file->GeneralBlock, key, &symbol) == 0 && symbol) {
    // The value names the chain; an empty one, or the general chain, would
    // make the memory alias another chain: the default key stands then.
    char value[OmxMaxKeyLen + 1];
    // The value is cut to 64 characters before it is checked.
    copy_bounded(value, sizeof value, symbol->String.c_str());
    // A key that cannot stand in a header as it is (it becomes part of
    // "OMX_DataBlockID" and a key of its own) is not taken either.
    if (value[0] && is_valid_key(value) && !std::strpbrk(value, "\\\" \t") &&
        compare_keys(value, KGeneralChain, UpperCaseSort) != 0 &&
        compare_keys(value, KTempKey, UpperCaseSort) != 0)
      return copy_bounded(buffer, buflen, value) ? 0 : -1;
  }
  return default_chain_key(buffer, buflen, DataChain) ? 0 : -1;
}

int find_blockkey(int DataChain, long DataNumber, char *buffer, size_t buflen) {
  if (!buffer || buflen == 0) return -1;
  // Chain 0 gets KGeneralBlock. Any other chain gets DataNumber in decimal: 17 gives "17" and -5
  // gives "-5".
  bool fits = DataChain == 0 ? copy_bounded(buffer, buflen, KGeneralBlock)
                             : format_bounded(buffer, buflen, "%ld", DataNumber);
  return fits ? 0 : -1;
}

const char *block_id(const DBlock *block) {
  if (!block) return nullptr;
  const char *chain = block->Chain ? block->Chain->ChainKey.c_str() : "";
  // The id is "blockkey.chainkey". A block with no chain gets "blockkey." followed by nothing.
  format_bounded(IDBuffer, sizeof IDBuffer, "%s.%s", block->BlockKey.c_str(), chain);
  return IDBuffer;
}

const char *header_id(unsigned long sequence_number) {
  format_bounded(HeaderIDBuffer, sizeof HeaderIDBuffer, "OH:%6lu:%6u:%6u", sequence_number, 0U,
                 0U);
  // Sequence number 42 gives "OH:000042:000000:000000". The spaces of each %6 padding become
  // zeros, and a number longer than six digits widens its field.
  for (char *p = HeaderIDBuffer; *p; ++p)
    if (*p == ' ') *p = '0';
  return HeaderIDBuffer;
}

int split_block_id(char *buffer, size_t buflen, const char *id, char **pBlockKey,
                   char **pChainKey) {
  if (!buffer || !id) return -1;
  // The buffer must hold buflen+1 bytes, because the terminator goes after as many as buflen
  // copied characters. memmove also allows id to overlap buffer.
  size_t len = std::min(std::strlen(id), buflen);
  std::memmove(buffer, id, len);
  buffer[len] = '\0';
  // The split happens at the first dot: "12.A.B" gives block "12" and chain "A.B". With no dot,
  // the chain points at the terminator, which is empty text.
  char *dot = std::strchr(buffer, '.');
  char *chain = buffer + len;  // the empty text
  if (dot) {
    *dot = '\0';
    chain = dot + 1;
  }
  if (pBlockKey) *pBlockKey = buffer;
  if (pChainKey) *pChainKey = chain;
  return 0;
}

// ---------------------------------------------------------------------------
// Versions
// ---------------------------------------------------------------------------
int compare_versions(DFVersion a, DFVersion b) {
  // Major is compared first and minor only on a tie. The result is -1, 0 or 1.
  if (a.Major != b.Major) return a.Major < b.Major ? -1 : 1;
  if (a.Minor != b.Minor) return a.Minor < b.Minor ? -1 : 1;
  return 0;
}

int str2version(const char *text, DFVersion *version) {
  const char *p = text ? text : "";
  while (*p && !std::isdigit(static_cast<unsigned char>(*p))) ++p;
  unsigned long major = 0, minor = 0;
  int n = *p ? std::sscanf(p, "%lu.%lu", &major, &minor) : 0;
  // A text with no digits, or a part above 65535, fails with -1 and leaves *version unchanged.
  if (n < 1 || major > 0xffff || minor > 0xffff) {
    std::fprintf(stderr, "%s\"%s\"\n", "SEVERE ERROR converting version string ", text ? text : "");
    return -1;
  }
  if (n < 2) minor = 0;
  if (version) {
    version->Major = static_cast<uint16_t>(major);
    version->Minor = static_cast<uint16_t>(minor);
  }
  return 0;
}

char *version2str(char *buffer, size_t buflen, DFVersion version) {
  if (!buffer || buflen == 0) return nullptr;
  // Minor is padded to two digits with zeros: 3.7 gives "3.07" and 3.42 gives "3.42". A minor of
  // 100 or more prints all its digits.
  format_bounded(buffer, buflen, "%u.%2u", static_cast<unsigned>(version.Major),
                 static_cast<unsigned>(version.Minor));
  for (char *p = buffer; *p; ++p)
    if (*p == ' ') *p = '0';
  return buffer;
}

// ---------------------------------------------------------------------------
// Messages about a file
// ---------------------------------------------------------------------------
void print_file_error(FILE *out, DFile *file, unsigned long position, const char *text) {
  // Errors and warnings differ only in the word printed in the report's first line.
  print_file_report(out, file, position, text, "ERROR");
}

void print_file_warning(FILE *out, DFile *file, unsigned long position, const char *text) {
  print_file_report(out, file, position, text, "WARNING");
}
