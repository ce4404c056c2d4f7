// Making a block the active block of its file, and writing blocks: library
// keys, sizes, header text, padding, binary section, block count of the
// general block, and the in-place rewrite of blocks already in the file.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "omxpack/num/bounded.h"
#include "cmpr.h"
#include "omxio_errors.h"
#include "omxio_errors_internal.h"
#include "omxio_files_internal.h"
#include "omxio_settings_internal.h"
#include "omxio_symbol_internal.h"
#include "omxio_text_internal.h"
#include "omxio_types.h"
#include "omxio_types_internal.h"
#include "omxpack/num/large_array.h"

namespace {

constexpr const char kCompressPrefix[] = "ERROR: put_compressed_block";
constexpr size_t kUndeterminedLen = 12;  // strlen("Undetermined")
constexpr char kStoppedScan[] =
    "ERROR: %s: locating the blocks of the file %s stopped at position %lu: nothing is written "
    "to it\n";
constexpr char kLooseHeader[] =
    "ERROR: %s: the header at position %lu of the file %s does not end at a block boundary: a "
    "block added behind it would be read as part of it, so no block is added to the file\n";
constexpr char kShortImage[] =
    "ERROR: %s: the last image %s of the file %s has fewer blocks than the image before it: "
    "cut back to %lu bytes it can be written again\n";
constexpr char kCannotHold[] = "ERROR: update_general: the general header cannot hold %s = %s\n";
constexpr char kRolledBack[] =
    "ERROR: %s: the file %s was cut back to its last whole image after a failure: nothing more "
    "is written to it\n";
constexpr char kHeaderTooLong[] =
    "ERROR: %s: a header of %lu bytes or more, in multiples of %lu bytes, is longer than the "
    "%lu bytes a header can have: nothing is written to the file %s\n";

DFile *file_of(const DBlock *block) { return (block && block->Chain) ? block->Chain->File : nullptr; }

// x rounded up to a multiple of b (b >= 1); false on overflow.
bool ceilmod(unsigned long x, unsigned long b, unsigned long *out) {
  if (b <= 1) {
    *out = x;
    return true;
  }
  unsigned long r = x % b;
  if (r == 0) {
    *out = x;
    return true;
  }
  if (x > ULONG_MAX - (b - r)) return false;
  *out = x + (b - r);
  return true;
}

}  // namespace

bool header_length(unsigned long netto, unsigned long minimum, unsigned long boundary,
                   unsigned long *length) {
  unsigned long rounded = 0;
  if (!ceilmod(std::max(netto, minimum), boundary, &rounded) || rounded > MAX_HEADER_LENGTH)
    return false;
  *length = rounded;
  return true;
}

int file_header_length(const DFile *file, unsigned long netto, const char *routine,
                       unsigned long *length) {
  const unsigned long minimum = omx_settings().minimum_headersize_out;
  if (header_length(netto, minimum, file->BlockBoundary, length)) return 0;
  std::fprintf(stderr, kHeaderTooLong, routine, std::max(netto, minimum), file->BlockBoundary,
               MAX_HEADER_LENGTH, file->Name.c_str());
  return -1;
}

namespace {

// The array a failed block referred to without owning it is forgotten, so
// that nothing the caller may release is ever written or compressed later.
void drop_foreign_arrays(DBlock *block) {
  if (block->Flags.ExternalDataAlloc) {
    block->Data = nullptr;
    block->DataBufferLen = 0;
    block->DataLen = 0;
    block->Flags.ExternalDataAlloc = 0;
  }
  if (block->Flags.ExternalDimAlloc) {
    block->DataDim = nullptr;
    block->Flags.ExternalDimAlloc = 0;
  }
  std::free(block->Raw);
  block->Raw = nullptr;
  block->RawBufferLen = block->RawLen = 0;
  block->Flags.DataChanged = 0;
  block->Flags.BadBlock = 1;
}

int stream_error(const char *text) {
  report_stream_failure(text, errno, "the block cannot be written");
  return -1;
}

// Library keys are plain texts; a number as value.
int put_number_root(DBlock *block, const char *key, unsigned long value) {
  char text[OmxNumberTextLen];
  format_bounded(text, sizeof text, "%lu", value);
  return insert_symbol_root(block, key, text, nullptr);
}

int put_number(DBlock *block, const char *key, unsigned long value) {
  char text[OmxNumberTextLen];
  format_bounded(text, sizeof text, "%lu", value);
  return insert_symbol(block, key, text, nullptr);
}

// A file whose scan at open stopped short of its end is never written (its
// bytes stay as they are): a block added to it would not be found again by
// any reader, whose scan stops at the same place. 0 when the file may be
// written; -1 with the message naming routine and the place of the stop.
int refuse_stopped_scan(const DFile *file, const char *routine) {
  if (!file || !file->ScanStopped) return 0;
  std::fprintf(stderr, kStoppedScan, routine, file->Name.c_str(), file->ScanStopPos);
  return -1;
}

// A new block is never added to a file with a header that ends away from
// the boundary (its end would become that header's end for every later
// reader); blocks already in the file are still rewritten in place. 0 when
// the block may be written; -1 with the message.
int refuse_new_block(const DFile *file, const DBlock *block, const char *routine) {
  if (!file || !file->LooseHeaderEnd || (block && block->Flags.DiskBlockFixed)) return 0;
  std::fprintf(stderr, kLooseHeader, routine, file->LooseHeaderPos, file->Name.c_str());
  return -1;
}

// A file whose last image has fewer blocks than the image before it takes
// no new block (it would follow a half image, which every reader takes for
// whole); blocks already in the file are still rewritten in place. 0 when
// the block may be written; -1 with the message, which gives the length that
// leaves the images before it.
int refuse_short_image(const DFile *file, const DBlock *block, const char *routine) {
  if (!file || !file->LastImageShort || (block && block->Flags.DiskBlockFixed)) return 0;
  const DBlock *last = file->LastBlockInFile;
  std::fprintf(stderr, kShortImage, routine, last ? last->BlockKey.c_str() : "", file->Name.c_str(),
               file->LastImagePos);
  return -1;
}

// Position of the end of the file's stream, or -1.
long physical_end(FILE *channel) {
  if (!channel || std::fseek(channel, 0, SEEK_END)) return -1;
  return std::ftell(channel);
}

// Where the last image of the file starts (the last block, when that is the
// general block): the length a file that ends inside its last block is cut
// back to, so that no part of that image stays.
unsigned long last_start(const DFile *file) {
  const DBlock *last = file->LastBlockInFile;
  if (!last) return 0;
  return last == file->GeneralBlock ? last->TextPos : file->LastImagePos;
}

// Makes the general header in the file hold a block count of count: when
// the value there is narrower, the header is written again in its place
// with the full number (the slot of the file puts the old header back
// should the image not be completed). 0, or -1 with the message when the
// header cannot hold it; the file is unchanged then.
int widen_count(DFile *file, unsigned long count) {
  DBlock *general = file->GeneralBlock;
  SElement *symbol = nullptr;
  if (!general || general->Flags.InternalHeader || search_symbol(general, KDataBlocks, &symbol) != 0)
    return 0;
  char text[OmxNumberTextLen];
  format_bounded(text, sizeof text, "%lu", count);
  if (std::strlen(text) <= symbol->ValLen) return 0;
  if (general->Flags.DiskBlockUsed && whole_keep_general_header(file)) return -1;
  const std::string old_value = symbol->Value;
  if (insert_symbol(general, KDataBlocks, text, nullptr)) return -1;
  general->Flags.HeaderChanged = 1;
  if (sync_data_block(general) || flush_data_block(general)) {
    std::fprintf(stderr, kCannotHold, KDataBlocks, text);
    // The value keeps the width it has in the file.
    insert_symbol(general, KDataBlocks, old_value.c_str(), nullptr);
    general->Flags.HeaderChanged = 0;
    return -1;
  }
  return 0;
}

// Common checks of the two openers: the file entry and the keys of the block.
int block_keys(int stream, long DataNumber, int DataChain, DFile **pfile, char *chainkey,
               char *blockkey, int *pErrorValue) {
  DFile *file = stream_file(stream);
  if (!file) {
    set_error(pErrorValue, InvalidStream);
    return -1;
  }
  if (!file->Used) {
    set_error(pErrorValue, NoFileOpen);
    return -1;
  }
  if (find_chainkey(stream, DataChain, chainkey, OmxMaxKeyLen + 1) ||
      find_blockkey(DataChain, DataNumber, blockkey, OmxMaxKeyLen + 1)) {
    set_error(pErrorValue, MissingKeyDefinition);
    return -1;
  }
  *pfile = file;
  return 0;
}

void mark_temporary(DFile *file, DBlock *block) {
  if (!file->Flags.TemporaryFile) return;
  block->Flags.InternalHeader = 1;
  block->Flags.InternalData = 1;
  block->Flags.HeaderExternal = 0;
  block->Flags.DataExternal = 0;
}

// Makes block the active block of its file: the active block is written
// and released, the block's header loaded. A block already in the file thus
// keeps the keys it has there also when it is opened for writing.
int activate_block(DFile *file, DBlock *block, DBlock **pblock, int *pErrorValue) {
  mark_temporary(file, block);
  if (block != file->ActiveBlock) {
    if (disk_write_block(file->ActiveBlock, pErrorValue)) return -1;
    if (get_data_header(block)) {
      set_error(pErrorValue, ReadDataError);
      return -1;
    }
    file->ActiveBlock = block;
  }
  if (pblock) *pblock = block;
  set_error(pErrorValue, RoutineSucceeded);
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Active blocks
// ---------------------------------------------------------------------------
int open_read_block(int stream, long DataNumber, int DataChain, DBlock **pblock, int *pErrorValue) {
  if (pblock) *pblock = nullptr;
  set_error(pErrorValue, RoutineSucceeded);
  DFile *file = nullptr;
  char chainkey[OmxMaxKeyLen + 1], blockkey[OmxMaxKeyLen + 1];
  if (block_keys(stream, DataNumber, DataChain, &file, chainkey, blockkey, pErrorValue)) return -1;
  DChain *chain = nullptr;
  DBlock *block = nullptr;
  if (search_data_chain(file, chainkey, &chain) || search_data_block(chain, blockkey, &block)) {
    set_error(pErrorValue, CouldNotFindHeader);
    return 1;
  }
  return activate_block(file, block, pblock, pErrorValue);
}

int open_write_block(int stream, long DataNumber, int DataChain, DBlock **pblock,
                     int *pErrorValue) {
  if (pblock) *pblock = nullptr;
  set_error(pErrorValue, RoutineSucceeded);
  DFile *file = stream_file(stream);
  if (!file) {
    set_error(pErrorValue, InvalidStream);
    return -1;
  }
  if (DataChain == 0 && file->ActiveBlock != file->GeneralBlock) {
    set_error(pErrorValue, GeneralBlockNotFirst);
    return -1;
  }
  char chainkey[OmxMaxKeyLen + 1], blockkey[OmxMaxKeyLen + 1];
  if (block_keys(stream, DataNumber, DataChain, &file, chainkey, blockkey, pErrorValue)) return -1;
  if (file->Flags.ReadOnlyFile) {
    // A file opened for reading is never written (a compressed one would
    // lose the writes in its temporary copy).
    set_error(pErrorValue, FileIsNotWritable);
    return -1;
  }
  // Keys of a general block that lives in memory only are never written, so
  // they may still be given in a file whose scan stopped.
  const bool memory_only = DataChain == 0 && file->GeneralBlock &&
                           file->GeneralBlock->Flags.InternalHeader;
  if (!memory_only && refuse_stopped_scan(file, "open_write_block")) {
    set_error(pErrorValue, WriteDataError);
    return -1;
  }
  DChain *chain = nullptr;
  DBlock *block = nullptr;
  if (!memory_only) {
    DBlock *found = nullptr;
    if (search_data_chain(file, chainkey, &chain) || search_data_block(chain, blockkey, &found))
      found = nullptr;
    if (refuse_new_block(file, found, "open_write_block") ||
        refuse_short_image(file, found, "open_write_block")) {
      set_error(pErrorValue, WriteDataError);
      return -1;
    }
    chain = nullptr;
  }
  if (insert_data_chain(file, chainkey, &chain)) {
    set_error(pErrorValue, CouldNotInsertChain);
    return -1;
  }
  if (insert_data_block(chain, blockkey, &block)) {
    set_error(pErrorValue, CouldNotInsertBlock);
    return -1;
  }
  // A block whose write failed is never written again: whatever a caller
  // gave it would be lost at close, so nothing is taken.
  if (block->Flags.BadBlock) {
    set_error(pErrorValue, WriteDataError);
    return -1;
  }
  return activate_block(file, block, pblock, pErrorValue);
}

int close_write_block(DBlock *, int *pErrorValue) {
  set_error(pErrorValue, RoutineSucceeded);
  return 0;
}

// ---------------------------------------------------------------------------
// Writing and releasing
// ---------------------------------------------------------------------------
int release_block_contents(DBlock *block) {
  const bool general = is_general_block(block);
  if (!general && !block->Flags.InternalHeader) {
    if (free_symbol_list(block)) return -1;
    // A block that never reached the file has no header there to load.
    block->Flags.HeaderExternal = block->Flags.DiskBlockUsed ? 1 : 0;
    block->Flags.HeaderChanged = 0;
  }
  if (!general && !block->Flags.InternalData) {
    if (block->Data && !block->Flags.ExternalDataAlloc) large_array_free(block->Data);
    if (block->DataDim && !block->Flags.ExternalDimAlloc) std::free(block->DataDim);
    block->Data = nullptr;
    block->DataDim = nullptr;
    block->DataBufferLen = block->DataLen = 0;
    block->DataType = block->DataValueOffset = block->DataByteOrder = 0;
    block->DataRasterConfiguration = block->DataCompression = 0;
    block->Flags.DataExternal = 1;
    block->Flags.DataChanged = 0;
    block->Flags.ExternalDataAlloc = 0;
    block->Flags.ExternalDimAlloc = 0;
  }
  return 0;
}

int disk_write_block(DBlock *block, int *pErrorValue) {
  set_error(pErrorValue, RoutineSucceeded);
  if (!block) return 0;
  if (put_compressed_block(block, pErrorValue)) {
    drop_foreign_arrays(block);
    return -1;
  }
  if (release_block_contents(block)) {
    set_error(pErrorValue, CouldNotFreeHeaders);
    return -1;
  }
  set_error(pErrorValue, RoutineSucceeded);
  return 0;
}

int put_compressed_block(DBlock *block, int *pErrorValue) {
  set_error(pErrorValue, RoutineSucceeded);
  if (!block) return 0;
  const bool compress = !block->Flags.BadBlock && block->Flags.DataChanged &&
                        !block->Flags.InternalData && block->Data && block->DataLen > 0 &&
                        (block->DataCompression == GzipCompression ||
                         block->DataCompression == ZCompression);
  if (compress) {
    std::free(block->Raw);
    block->Raw = nullptr;
    // Sized for the worst case: an array that does not compress (noise, or a
    // few pixels) is stored compressed all the same, a little longer.
    const size_t bound = cmpr_deflatebound(block->DataLen, static_cast<int>(block->DataCompression));
    if (bound > 0) block->Raw = std::malloc(bound);
    if (!block->Raw) {
      std::fprintf(stderr, "%s malloc\n", kCompressPrefix);
      set_error(pErrorValue, RoutineFailed);
      return -1;
    }
    block->RawBufferLen = bound;
    block->RawLen = 0;
    int errval = 0;
    size_t converted = 0;
    if (cmpr_deflate(block->Raw, block->RawBufferLen, block->Data, block->DataLen,
                     static_cast<int>(block->DataCompression), &converted, &errval)) {
      std::fprintf(stderr, "%s cmpr_deflate (errval=%d)\n", kCompressPrefix, errval);
      std::free(block->Raw);
      block->Raw = nullptr;
      block->RawBufferLen = block->RawLen = 0;
      set_error(pErrorValue, errval ? errval : RoutineFailed);
      return -1;
    }
    block->RawLen = converted;
  }
  int r = put_data_block(block);
  std::free(block->Raw);
  block->Raw = nullptr;
  block->RawBufferLen = block->RawLen = 0;
  if (r) {
    set_error(pErrorValue, WriteDataError);
    return -1;
  }
  return 0;
}

int put_data_block(DBlock *block) {
  if (!block || block->Flags.BadBlock) return 0;
  if (!block->Flags.HeaderChanged && !block->Flags.DataChanged) return 0;
  DFile *file = file_of(block);
  if (!file) return -1;
  if (is_general_block(block) && file->Flags.NoGeneralHeader) return 0;
  // A block that adds to the count comes only when the general header can
  // hold the count with it: nothing is written else.
  const bool adds = !is_general_block(block) && !block->Flags.DiskBlockFixed &&
                    !block->Flags.InternalHeader;
  if ((adds && !file->Flags.NoGeneralHeader && widen_count(file, file->NextSequenceNumber - 1)) ||
      sync_data_block(block) || flush_data_block(block) ||
      (!file->Flags.NoGeneralHeader && update_general(block)) ||
      (!file->ImageOpen && whole_commit(file))) {
    block->Flags.BadBlock = 1;
    // The file goes back to its last whole image.
    whole_rollback(file);
    return -1;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Sizing
// ---------------------------------------------------------------------------
unsigned long netto_header_length(DBlock *block) {
  unsigned long n = std::strlen(header_begin) + std::strlen(header_end);
  if (block)
    for (SElement *s = block->SymbolList; s; s = s->Next)
      n += s->Key.size() + s->Value.size() + std::strlen(symbol_separator) +
           std::strlen(symbol_terminator);
  return n;
}

int sync_data_block(DBlock *block) {
  DFile *file = file_of(block);
  if (!file) return -1;
  const OmxSettings &settings = omx_settings();
  const bool general = is_general_block(block);
  const bool fixed = block->Flags.DiskBlockFixed != 0;

  // 1. The binary section: the array when it is written again, else what
  // the block has in the file.
  size_t stored = 0;
  if (block->Flags.DataChanged && !block->Flags.InternalData)
    stored = block->Raw ? block->RawLen : block->DataLen;
  unsigned long binary_len = 0;
  if (!ceilmod(stored, file->BlockBoundary, &binary_len)) return -1;
  if (fixed) {
    if (binary_len > block->BinaryLen) return -1;
  } else {
    block->BinaryLen = binary_len;
  }

  // 2. Library keys, put at the head of the list one after the other.
  if (settings.write_headersize) {
    if (insert_symbol_root(block, KHeaderSize, KUndetermined, nullptr)) return -1;
  } else if (remove_symbol(block, KHeaderSize, nullptr)) {
    return -1;
  }
  if (general) {
    SElement *symbol = nullptr;
    if (search_string(block, KBlockBoundary, &symbol) == 0) {
      unsigned long n = s2u_long(symbol->String.c_str());
      bool blocks_written = file->NextSequenceNumber > 1 || fixed;
      if (n < 1 || n > MAX_BLOCK_BOUNDARY || (blocks_written && n != file->BlockBoundary) ||
          set_block_boundary(block, n)) {
        std::fprintf(stderr, "ERROR: Cannot change block boundary\n");
        return -1;
      }
    } else if (put_number_root(block, KBlockBoundary, file->BlockBoundary)) {
      return -1;
    }
    // The block count keeps the value it has in the file; a new general
    // block starts "Undetermined".
    if (!fixed || search_symbol(block, KDataBlocks, &symbol) != 0) {
      if (insert_symbol_root(block, KDataBlocks, KUndetermined, nullptr)) return -1;
    }
    if (insert_symbol_root(block, KDataFormatVersion, DATA_FORMAT_VERSION, nullptr)) return -1;
  } else {
    if (block->Flags.DataChanged) {
      // The array now stands in the binary section.
      if (remove_symbol(block, KBinaryFileName, nullptr) ||
          remove_symbol(block, KBinaryFilePosition, nullptr) ||
          remove_symbol(block, KBinaryFileSize, nullptr))
        return -1;
    }
    if (put_number_root(block, KBinarySize, block->BinaryLen)) return -1;
    if (insert_symbol_root(block, KDataBlockID, block_id(block), nullptr)) return -1;
    char compat[OmxMaxKeyLen + 1];
    const char *chainkey = block->Chain->ChainKey.c_str();
    if (suppress_suffix(compat, sizeof compat, chainkey, ".Psd", 0) && compat[0] &&
        insert_symbol(block, compat, block->BlockKey.c_str(), nullptr))
      return -1;
  }

  // 3. Sequence number, "HeaderID" and "Size".
  if (!fixed) block->SequenceNumber = file->NextSequenceNumber;
  if (insert_symbol(block, KHeaderID, header_id(block->SequenceNumber), nullptr)) return -1;
  if (put_number(block, KSize, block->BinaryLen)) return -1;

  // 4. The header length.
  const unsigned long netto = netto_header_length(block);
  unsigned long text_len = 0;
  if (file_header_length(file, netto, "sync_data_block", &text_len)) return -1;
  if (fixed) {
    // A header read from a file may be longer than one the writer can pad.
    if (text_len > block->TextLen || block->TextLen > MAX_HEADER_LENGTH) return -1;
    text_len = block->TextLen;
  }
  block->TextLen = text_len;

  // 5. "OMX_HeaderSize" entered netto with the 12 characters of "Undetermined"
  // and now has the digits of text_len instead.
  unsigned long text = netto;
  if (settings.write_headersize) {
    char digits[OmxNumberTextLen];
    format_bounded(digits, sizeof digits, "%lu", text_len);
    if (insert_symbol(block, KHeaderSize, digits, nullptr)) return -1;
    text = netto - kUndeterminedLen + std::strlen(digits);
  }
  // 6. Header text and padding fill TextLen exactly.
  if (text > text_len) return -1;
  block->PadLen = text_len - text;
  block->KeyOrderNextSymbol = block->SymbolList;
  block->KeyOrderNo = 0;
  return 0;
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------
int get_block_pos(DBlock *block, unsigned long *ptext_pos) {
  if (!ptext_pos) return -1;
  *ptext_pos = 0;
  if (!block) return -1;
  if (block->Flags.DiskBlockFixed) {
    *ptext_pos = block->TextPos;
    return 0;
  }
  DFile *file = file_of(block);
  unsigned long end = 0;
  if (file && file->LastBlockInFile) {
    const DBlock *last = file->LastBlockInFile;
    // An end beyond unsigned long would wrap to a place inside the file.
    if (last->TextLen > ULONG_MAX - last->TextPos ||
        last->BinaryLen > ULONG_MAX - last->TextPos - last->TextLen)
      return -1;
    end = last->TextPos + last->TextLen + last->BinaryLen;
  }
  // New blocks go right behind the last block, where the next scan looks for
  // them. Whatever a scan could not pass stops it, and such a file is not
  // written at all (refuse_stopped_scan); behind the last block there is at
  // most the one line end that the scan passes over, which the new block
  // replaces (a block further behind would be lost to every reader).
  if (file && file->Channel && !file->Flags.TemporaryFile) {
    long phys = physical_end(file->Channel);
    if (phys < 0) return -1;
    if (static_cast<unsigned long>(phys) < end) {
      // The file ends inside its last block: a block behind it would make
      // the missing bytes of that block read as data.
      std::fprintf(stderr,
                   "ERROR: get_block_pos: the file %s ends at %ld, inside its last block %s: "
                   "cut back to %lu bytes it can be written again\n",
                   file->Name.c_str(), phys, block_id(file->LastBlockInFile), last_start(file));
      errno = EINVAL;
      return -1;
    }
  }
  *ptext_pos = end;
  return 0;
}

int flush_data_block(DBlock *block) {
  if (!block || (!block->Flags.HeaderChanged && !block->Flags.DataChanged) ||
      block->Flags.InternalHeader)
    return 0;
  // stream_error reports errno: only the failing call may set it.
  errno = 0;
  DFile *file = file_of(block);
  FILE *channel = file ? file->Channel : nullptr;
  if (!channel) return stream_error("flush_data_block->get_block_pos");
  if (file->RolledBack) {
    std::fprintf(stderr, kRolledBack, "flush_data_block", file->Name.c_str());
    return -1;
  }
  if (whole_first_write(file)) return stream_error("flush_data_block->empty_pending_file");
  channel = file->Channel;
  if (refuse_stopped_scan(file, "flush_data_block") ||
      refuse_new_block(file, block, "flush_data_block") ||
      refuse_short_image(file, block, "flush_data_block"))
    return -1;

  unsigned long text_pos = 0;
  if (get_block_pos(block, &text_pos) || text_pos > static_cast<unsigned long>(LONG_MAX))
    return stream_error("flush_data_block->get_block_pos");
  if (block->Flags.DiskBlockFixed && block->Flags.DataChanged && !block->Flags.InternalData &&
      !file->Flags.TemporaryFile) {
    // A binary section cut short by the end of the file is not filled up
    // again (its length may be anything the file claimed).
    long phys = physical_end(channel);
    if (phys < 0 || block->TextLen > ULONG_MAX - text_pos ||
        block->BinaryLen > ULONG_MAX - text_pos - block->TextLen ||
        text_pos + block->TextLen + block->BinaryLen > static_cast<unsigned long>(phys)) {
      std::fprintf(stderr,
                   "ERROR: flush_data_block: the binary section of %s ends behind the end of "
                   "the file\n",
                   block_id(block));
      return -1;
    }
  }
  block->TextPos = text_pos;
  if (std::fseek(channel, static_cast<long>(text_pos), SEEK_SET))
    return stream_error("flush_data_block->fseek");
  if (std::fputs(header_begin, channel) == EOF) return stream_error("flush_data_block->header_begin");

  // The write order.
  unsigned long count = 0;
  keyorder_clear_symbol_readflags(block, &count);
  std::vector<SElement *> order;
  try {
    order.assign(count + 1, nullptr);
  } catch (...) {
    return stream_error("flush_data_block ordersymbols");
  }
  SElement **fill = order.data();
  keyorder_copy_formatsymbols(block, &fill);
  for (;;) {
    SElement *s = nullptr;
    keyorder_next_symbol(block, &s);
    if (!s || fill >= order.data() + count) break;
    *fill++ = s;
  }
  const size_t written = static_cast<size_t>(fill - order.data());
  if (written != count) return stream_error("flush_data_block ordersymbols");

  unsigned long position = text_pos + std::strlen(header_begin);
  for (size_t i = 0; i < written; ++i) {
    SElement *s = order[i];
    s->KeyPos = position;
    s->KeyLen = s->Key.size();
    s->ValLen = s->Value.size();
    if (std::fputs(s->Key.c_str(), channel) == EOF) return stream_error("flush_data_block->Key");
    if (std::fputs(symbol_separator, channel) == EOF)
      return stream_error("flush_data_block->symbol_separator");
    s->ValPos = s->KeyPos + s->KeyLen + std::strlen(symbol_separator);
    if (std::fputs(s->Value.c_str(), channel) == EOF) return stream_error("flush_data_block->Value");
    if (std::fputs(symbol_terminator, channel) == EOF)
      return stream_error("flush_data_block->symbol_terminator");
    position += s->KeyLen + s->ValLen + std::strlen(symbol_separator) + std::strlen(symbol_terminator);
  }
  if (block->PadLen > static_cast<unsigned long>(INT_MAX) ||
      pad_spaces(channel, PAD_WIDTH, static_cast<int>(block->PadLen)))
    return stream_error("flush_data_block->pad_spaces");
  if (std::fputs(header_end, channel) == EOF) return stream_error("flush_data_block->header_end");
  position += block->PadLen + std::strlen(header_end);
  if (position != text_pos + block->TextLen) {
    std::fprintf(stderr, "ERROR: flush_data_block: header of %lu bytes instead of %lu\n",
                 position - text_pos, block->TextLen);
    return -1;
  }
  block->Flags.HeaderChanged = 0;

  if (block->Flags.DataChanged && !block->Flags.InternalData) {
    block->BinaryPos = block->TextPos + block->TextLen;
    block->BinaryFileName.clear();
    block->BinaryFilePos = block->BinaryPos;
    block->BinaryFileLen = block->BinaryLen;
    const void *src = block->Raw ? block->Raw : block->Data;
    size_t len = block->Raw ? block->RawLen : block->DataLen;
    if (len > block->BinaryLen || (len > 0 && !src)) return stream_error("flush_data_block->fwrite");
    if (len > 0 && std::fwrite(src, 1, len, channel) != len)
      return stream_error("flush_data_block->fwrite");
    unsigned long rest = block->BinaryLen - len;
    while (rest > 0) {
      int piece = rest > (1UL << 30) ? (1 << 30) : static_cast<int>(rest);
      if (pad_spaces(channel, -1, piece)) return stream_error("flush_data_block->pad_spaces");
      rest -= static_cast<unsigned long>(piece);
    }
    block->Flags.DataChanged = 0;
  }
  if (std::fflush(channel)) return stream_error("flush_data_block->fflush");

  if (block->SequenceNumber == file->NextSequenceNumber) {
    file->LastBlockInFile = block;
    ++file->NextSequenceNumber;
  }
  block->Flags.DiskBlockUsed = 1;
  block->Flags.DiskBlockFixed = 1;
  return 0;
}

// ---------------------------------------------------------------------------
// Block count of the general block
// ---------------------------------------------------------------------------
int update_general(DBlock *block) {
  DFile *file = file_of(block);
  if (!file) return -1;
  DBlock *general = file->GeneralBlock;
  if (!general) return 0;
  unsigned long count = file->NextSequenceNumber >= 2 ? file->NextSequenceNumber - 2 : 0;
  char text[OmxNumberTextLen];
  format_bounded(text, sizeof text, "%lu", count);
  SElement *symbol = nullptr;
  if (search_symbol(general, KDataBlocks, &symbol) != 0) return 0;  // written elsewhere without it
  if (symbol->ValLen < std::strlen(text) && widen_count(file, count)) return -1;
  int r = update_symbol(general, KDataBlocks, text, &symbol);
  if (r != 0) {
    return -1;
  } else if (!general->Flags.InternalHeader && rewrite_symbol(symbol)) {
    return -1;
  }
  errno = 0;
  if (!file->Flags.TemporaryFile && file->Channel && std::fseek(file->Channel, 0, SEEK_END))
    return stream_error("update_general->fseek");
  general->KeyOrderNextSymbol = general->SymbolList;
  general->KeyOrderNo = 0;
  return 0;
}

int rewrite_symbol(const SElement *symbol) {
  if (!symbol) return -1;
  if (symbol->ValPos == 0) return 0;
  FILE *channel = symbol->Block ? symbol->Block->symbol_stream() : nullptr;
  errno = 0;
  if (!channel || symbol->ValPos > static_cast<unsigned long>(LONG_MAX) ||
      std::fseek(channel, static_cast<long>(symbol->ValPos), SEEK_SET))
    return stream_error("rewrite_symbol->fseek");
  if (std::fputs(symbol->Value.c_str(), channel) == EOF) return stream_error("rewrite_symbol->fputs");
  return 0;
}
