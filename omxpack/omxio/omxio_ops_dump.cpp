// Data-file operations, debug aids: listings of the file table with its
// chains, blocks, symbols and flags, the key order table, and the dump of
// header values in tabular formats.
#include <cstdio>
#include <cstring>
#include <vector>

#include "omxio_errors.h"
#include "omxio_files_internal.h"
#include "omxio_ops.h"
#include "omxio_ops_internal.h"
#include "omxio_symbol_internal.h"
#include "omxio_types.h"

namespace {

// Line end for dump formats 0, 1, 2, 10000, 10001 and the 101 trailer; only format 6 ends its
// lines with a bare "\n".
constexpr const char kEol[] = "\r\n";

// Draws a rule of 57 characters after indent spaces. The listings use '=' before each stream and
// '-' before each chain, block and symbol, with the indent matching that level's fields.
void separator(FILE *out, int indent, char c) {
  std::fprintf(out, "%*s", indent, "");
  for (int i = 0; i < 57; ++i) std::fputc(c, out);
  std::fputc('\n', out);
}

// One field in the listing layout: the name padded to 21 columns, "= ", the
// value.
void field(FILE *out, int indent, const char *name, const char *value) {
  std::fprintf(out, "%*s%-21s= %s\n", indent, "", name, value);
}

// Numeric variants of field with the same 21-column name padding, so numbers and text line up in
// one listing.
void field_ul(FILE *out, int indent, const char *name, unsigned long value) {
  std::fprintf(out, "%*s%-21s= %lu\n", indent, "", name, value);
}

void field_l(FILE *out, int indent, const char *name, long value) {
  std::fprintf(out, "%*s%-21s= %ld\n", indent, "", name, value);
}

// Two placeholders keep two cases apart: a missing block prints the caller's none text, and a
// block whose key is empty prints "(no block key)".
const char *block_key_text(const DBlock *block, const char *none) {
  if (!block) return none;
  return block->BlockKey.empty() ? "(no block key)" : block->BlockKey.c_str();
}

// Flag bits are printed as unsigned numbers. The indent is 2 for file flags, 6 for block flags and
// 8 for symbol flags, so they nest under their owner's fields.
void flag(FILE *out, int indent, const char *name, unsigned value) {
  std::fprintf(out, "%*s%-21s= %u\n", indent, "", name, value);
}

// Makes block the active block of its file with its header loaded.
int activate(DBlock *block) {
  // A block with no chain, or a chain with no file, cannot be activated; the caller then skips it.
  DFile *file = block->Chain ? block->Chain->File : nullptr;
  if (!file) return -1;
  if (block != file->ActiveBlock) {
    int error = RoutineSucceeded;
    // The outgoing active block is written before its place is taken. If that write fails, it
    // stays active and this block is not dumped.
    if (disk_write_block(file->ActiveBlock, &error)) return -1;
    // ActiveBlock is cleared before the header load. A failed load then leaves no block active,
    // instead of one whose header is missing.
    file->ActiveBlock = nullptr;
    if (get_data_header(block)) return -1;
    file->ActiveBlock = block;
  }
  return 0;
}

// A null list and a list whose first entry is null both count as empty. Callers then take every
// chain or block, or turn format 1 into 101.
bool list_empty(char **list) { return !list || !list[0]; }

}  // namespace

// ---------------------------------------------------------------------------
// Flags
// ---------------------------------------------------------------------------
int print_data_file_flags(FILE *out, const DFFlags *flags) {
  // Gives -1 for a null stream or flags and 0 otherwise; the other flag printers do the same.
  if (!out || !flags) return -1;
  flag(out, 2, "ExistingFile", flags->ExistingFile);
  flag(out, 2, "ReadOnlyFile", flags->ReadOnlyFile);
  flag(out, 2, "TemporaryFile", flags->TemporaryFile);
  flag(out, 2, "CompressBeforeClosing", flags->CompressBeforeClosing);
  flag(out, 2, "NoGeneralHeader", flags->NoGeneralHeader);
  return 0;
}

int print_data_block_flags(FILE *out, const DBFlags *flags) {
  if (!out || !flags) return -1;
  flag(out, 6, "InternalHeader", flags->InternalHeader);
  flag(out, 6, "InternalData", flags->InternalData);
  flag(out, 6, "DiskBlockUsed", flags->DiskBlockUsed);
  flag(out, 6, "DiskBlockFixed", flags->DiskBlockFixed);
  flag(out, 6, "HeaderExternal", flags->HeaderExternal);
  flag(out, 6, "HeaderChanged", flags->HeaderChanged);
  flag(out, 6, "DataExternal", flags->DataExternal);
  flag(out, 6, "DataChanged", flags->DataChanged);
  flag(out, 6, "ExternalDimAlloc", flags->ExternalDimAlloc);
  flag(out, 6, "ExternalDataAlloc", flags->ExternalDataAlloc);
  flag(out, 6, "BadBlock", flags->BadBlock);
  return 0;
}

int print_symbol_element_flags(FILE *out, const SEFlags *flags) {
  if (!out || !flags) return -1;
  flag(out, 8, "Read", flags->Read);
  return 0;
}

// ---------------------------------------------------------------------------
// Listings
// ---------------------------------------------------------------------------
int print_symbol_list(FILE *out, SymbolBlock *block, int level, int verbose) {
  // level is the nesting depth still to print: 0 or less prints nothing, and a null block is not
  // an error. The brief form gives one quoted key and value line per symbol.
  if (!out) return -1;
  if (level <= 0 || !block) return 0;
  for (SElement *s = block->SymbolList; s; s = s->Next) {
    if (!verbose) {
      std::fprintf(out, "   '%s' = '%s'\n", s->Key.c_str(), s->Value.c_str());
      continue;
    }
    separator(out, 6, '-');
    field(out, 6, "Key", s->Key.c_str());
    field(out, 6, "Value", s->Value.c_str());
    field_ul(out, 6, "KeyPos", s->KeyPos);
    field_ul(out, 6, "ValPos", s->ValPos);
    field_ul(out, 6, "KeyLen", s->KeyLen);
    field_ul(out, 6, "ValLen", s->ValLen);
    field(out, 6, "String", s->String.c_str());
    field_ul(out, 6, "StringLen", s->StringLen);
    print_symbol_element_flags(out, &s->Flags);
    // Neighbours are named by their keys, so the listing can be compared across runs.
    field(out, 6, "Previous", s->Previous ? s->Previous->Key.c_str() : "(no previous symbol)");
    field(out, 6, "Next", s->Next ? s->Next->Key.c_str() : "(no next symbol)");
  }
  return 0;
}

int print_data_block_list(FILE *out, DChain *chain, int level, int verbose) {
  if (!out) return -1;
  if (level <= 0 || !chain) return 0;
  // BlockList is walked in its map order, keyed by block key. That order, not the file's, decides
  // which blocks are printed as Previous and Next.
  for (auto it = chain->BlockList.begin(); it != chain->BlockList.end(); ++it) {
    DBlock &b = it->second;
    if (!verbose) {
      std::fprintf(out, "    BlockKey             = '%s'\n", b.BlockKey.c_str());
    } else {
      separator(out, 4, '-');
      field(out, 4, "BlockKey", b.BlockKey.c_str());
      field_ul(out, 4, "BlockKeyLen", b.BlockKeyLen);
      field_ul(out, 4, "TextPos", b.TextPos);
      field_ul(out, 4, "BinaryPos", b.BinaryPos);
      field_ul(out, 4, "TextLen", b.TextLen);
      field_ul(out, 4, "BinaryLen", b.BinaryLen);
      field_ul(out, 4, "PadLen", b.PadLen);
      field(out, 4, "BinaryFileName",
            b.BinaryFileName.empty() ? "(no binary file)" : b.BinaryFileName.c_str());
      field_ul(out, 4, "BinaryFilePos", b.BinaryFilePos);
      field_ul(out, 4, "BinaryFileLen", b.BinaryFileLen);
      field(out, 4, "Data", b.Data ? "(allocated)" : "(no data)");
      field_ul(out, 4, "DataBufferLen", b.DataBufferLen);
      field_ul(out, 4, "DataLen", b.DataLen);
      field_l(out, 4, "DataByteOrder", b.DataByteOrder);
      field_l(out, 4, "DataRasterConfiguration", b.DataRasterConfiguration);
      field_l(out, 4, "DataCompression", b.DataCompression);
      field_l(out, 4, "DataType", b.DataType);
      field_l(out, 4, "DataValueOffset", b.DataValueOffset);
      // DataDim[0] is the rank, followed by that many extents. For example {2, 640, 480} prints
      // "DataDim = 2 640 480".
      if (b.DataDim) {
        std::fprintf(out, "    %-21s= %ld", "DataDim", b.DataDim[0]);
        for (long i = 1; i <= b.DataDim[0]; ++i) std::fprintf(out, " %ld", b.DataDim[i]);
        std::fputc('\n', out);
      } else {
        field(out, 4, "DataDim", "(no dimensions)");
      }
      field_ul(out, 4, "RawLen", b.RawLen);
      field(out, 4, "Flags", "");
      print_data_block_flags(out, &b.Flags);
      field_ul(out, 4, "SequenceNumber", b.SequenceNumber);
      field(out, 4, "SymbolList", b.SymbolList ? b.SymbolList->Key.c_str() : "(no symbols)");
      auto prev = it;
      // prev is decremented only when it is not begin, because decrementing begin is undefined.
      field(out, 4, "Previous",
            it == chain->BlockList.begin() ? "(no previous block)" : (--prev)->first.c_str());
      auto next = std::next(it);
      field(out, 4, "Next", next == chain->BlockList.end() ? "(no next block)" : next->first.c_str());
    }
    // Each block's symbols follow it one level lower, in both brief and verbose modes.
    print_symbol_list(out, &b, level - 1, verbose);
  }
  return 0;
}

int print_data_chain_list(FILE *out, DFile *file, int level, int verbose) {
  if (!out) return -1;
  if (level <= 0 || !file) return 0;
  for (auto it = file->ChainList.begin(); it != file->ChainList.end(); ++it) {
    DChain &c = it->second;
    if (!verbose) {
      std::fprintf(out, "  ChainKey             = '%s'\n", c.ChainKey.c_str());
    } else {
      separator(out, 2, '-');
      field(out, 2, "ChainKey", c.ChainKey.c_str());
      field_ul(out, 2, "ChainKeyLen", c.ChainKeyLen);
      field_ul(out, 2, "Flags", c.Flags);
      field(out, 2, "BlockList",
            c.BlockList.empty() ? "(no blocks)" : c.BlockList.begin()->first.c_str());
      auto prev = it;
      field(out, 2, "Previous",
            it == file->ChainList.begin() ? "(no previous chain)" : (--prev)->first.c_str());
      auto next = std::next(it);
      field(out, 2, "Next", next == file->ChainList.end() ? "(no next chain)" : next->first.c_str());
    }
    print_data_block_list(out, &c, level - 1, verbose);
  }
  return 0;
}

// Gives -1 when the file table is not set up or out is null. Each of the OmxMaxFiles slots is
// visited and unused ones are skipped; the printed stream number is the slot index. Level 1 lists
// streams only, 2 adds chains, 3 blocks and 4 symbols.
int omx_print_filetable(FILE *out, int level, int verbose) {
  if (!file_table_initialised() || !out) return -1;
  if (level <= 0) return 0;
  DFile *table = file_table();
  for (unsigned long i = 0; i < OmxMaxFiles; ++i) {
    DFile &f = table[i];
    if (!f.Used) continue;
    if (!verbose) {
      std::fprintf(out, "Stream               = '%lu'\n", i);
    } else {
      separator(out, 0, '=');
      std::fprintf(out, "%-21s= %lu\n", "Stream", i);
      field(out, 0, "Name", f.Name.c_str());
      field(out, 0, "Channel", f.Channel ? "(open)" : "(no channel)");
      char version[32];
      field(out, 0, "Version", version2str(version, sizeof version, f.Version));
      field_ul(out, 0, "BlockBoundary", f.BlockBoundary);
      field(out, 0, "Flags", "");
      print_data_file_flags(out, &f.Flags);
      field(out, 0, "GeneralBlock", block_key_text(f.GeneralBlock, "(block not defined)"));
      field(out, 0, "ActiveBlock", block_key_text(f.ActiveBlock, "(block not defined)"));
      field(out, 0, "LastBlockInFile", block_key_text(f.LastBlockInFile, "(no block written)"));
      field_ul(out, 0, "NextSequenceNumber", f.NextSequenceNumber);
      field(out, 0, "ChainList",
            f.ChainList.empty() ? "(no chains)" : f.ChainList.begin()->first.c_str());
    }
    print_data_chain_list(out, &f, level - 1, verbose);
  }
  return 0;
}

void omx_keyorder_print_table(FILE *out) {
  if (!out) return;
  const char **table = keyorder_table();
  for (unsigned i = 0; table && table[i]; ++i)
    std::fprintf(out, "keyorder_DefaultTable[%u] = %s\n", i, table[i]);
}

// ---------------------------------------------------------------------------
// Dumps
// ---------------------------------------------------------------------------
int omx_dump_format(FILE *out, DBlock *block, int format, int newchain, char **keyword) {
  // Gives -1 when the block cannot be traced to its file. It gives 0 for an unknown format, or for
  // format 2 or 6 with no keywords, and 1 once something is written.
  if (!out || !block || !block->Chain || !block->Chain->File) return -1;
  const char *file = block->Chain->File->Name.c_str();
  const char *chain = block->Chain->ChainKey.c_str();
  const char *key = block->BlockKey.c_str();
  // A null keyword, a failed search or a missing element all give null. The tabular formats print
  // that as an empty field; formats 0, 10000 and 10001 skip the keyword.
  auto value_of = [&](const char *kw) -> const SElement * {
    SElement *s = nullptr;
    if (!kw || search_general(block, kw, &s) || !s) return nullptr;
    return s;
  };
  // Format 1 without keywords becomes 101: file and chain once per chain, then each block key
  // tab-separated on the same line. omx_dump ends that line, since 101 is above 9.
  if (format == 1 && list_empty(keyword)) format = 101;
  switch (format) {
    case 0:
    case 10000:
    case 10001:
      if (newchain) std::fprintf(out, "chain = %s%s", chain, kEol);
      std::fprintf(out, "  block = %s%s", key, kEol);
      // 10000 adds the header and binary positions and lengths in decimal and hex. 10001 also
      // gives each keyword's key and value positions further down.
      if (format != 0) {
        std::fprintf(out, "   HeaderBlockPos = %lu (%#lx), Length = %lu (%#lx)%s", block->TextPos,
                     block->TextPos, block->TextLen, block->TextLen, kEol);
        std::fprintf(out, "   BinaryBlockPos = %lu (%#lx), Length = %lu (%#lx)%s", block->BinaryPos,
                     block->BinaryPos, block->BinaryLen, block->BinaryLen, kEol);
      }
      for (char **kw = keyword; kw && *kw; ++kw) {
        const SElement *s = value_of(*kw);
        if (!s) continue;
        std::fprintf(out, "   %s = %s%s", *kw, s->String.c_str(), kEol);
        if (format == 10001) {
          std::fprintf(out, "    KeyPos = %lu (%#lx), Length = %u (%#x)%s", s->KeyPos, s->KeyPos,
                       static_cast<unsigned>(s->KeyLen), static_cast<unsigned>(s->KeyLen), kEol);
          std::fprintf(out, "    ValPos = %lu (%#lx), Length = %u (%#x)%s", s->ValPos, s->ValPos,
                       static_cast<unsigned>(s->ValLen), static_cast<unsigned>(s->ValLen), kEol);
        }
      }
      return 1;
    case 1:
      std::fprintf(out, "%s\t%s\t%s", file, chain, key);
      // keyword needs no null check here, because an empty list was turned into format 101 above.
      for (char **kw = keyword; *kw; ++kw) {
        const SElement *s = value_of(*kw);
        std::fprintf(out, "\t%s", s ? s->String.c_str() : "");
      }
      std::fputs(kEol, out);
      return 1;
    case 101:
      if (newchain) std::fprintf(out, "%s\t%s", file, chain);
      std::fprintf(out, "\t%s", key);
      return 1;
    case 2:
    case 6: {
      // Formats 2 and 6 print only the values, tab-separated, without file, chain or block names.
      // 2 ends the line with CRLF and 6 with '\n'.
      if (list_empty(keyword)) return 0;
      for (char **kw = keyword; *kw; ++kw) {
        const SElement *s = value_of(*kw);
        std::fprintf(out, kw == keyword ? "%s" : "\t%s", s ? s->String.c_str() : "");
      }
      std::fputs(format == 2 ? kEol : "\n", out);
      return 1;
    }
    default:
      return 0;
  }
}

// Gives 0 when out or the stream is unusable, and 1 otherwise, even when no chain or block
// matched. Dumping changes the file's active block, and the last block dumped stays active.
int omx_dump(FILE *out, int stream, int format, char **chainkey, char **blockkey, char **keyword) {
  DFile *file = stream_file(stream);
  if (!out || !file || !file->Used) return 0;
  // The same rewrite as in omx_dump_format, so the file line and the trailer below follow the
  // format that is actually printed.
  if (format == 1 && list_empty(keyword)) format = 101;
  if (format == 0 || format == 10000 || format == 10001)
    std::fprintf(out, "file = %s%s", file->Name.c_str(), kEol);

  std::vector<DChain *> chains;
  // An empty chain list takes every chain in map order. Otherwise the given keys are taken in the
  // given order: unknown keys are skipped without error, and repeated keys dump the chain again.
  if (list_empty(chainkey)) {
    for (auto &entry : file->ChainList) chains.push_back(&entry.second);
  } else {
    for (char **k = chainkey; *k; ++k) {
      DChain *c = nullptr;
      if (search_data_chain(file, *k, &c) == 0 && c) chains.push_back(c);
    }
  }
  for (DChain *chain : chains) {
    std::vector<DBlock *> blocks;
    if (list_empty(blockkey)) {
      for (auto &entry : chain->BlockList) blocks.push_back(&entry.second);
    } else {
      for (char **k = blockkey; *k; ++k) {
        DBlock *b = nullptr;
        if (search_data_block(chain, *k, &b) == 0 && b) blocks.push_back(b);
      }
    }
    // printed makes the first block that was actually output get newchain=1, so a chain's heading
    // appears once. A block skipped or refused by the formatter does not consume it.
    bool printed = false;
    for (DBlock *block : blocks) {
      // The general block is never dumped as a block of its own.
      if (is_general_block(block)) continue;
      if (activate(block)) continue;
      if (omx_dump_format(out, block, format, printed ? 0 : 1, keyword) > 0) printed = true;
    }
    // Formats above 9 (101, 10000, 10001) close each chain that printed anything with a line end.
    // For 101 this ends the row of block keys; for the others it leaves a blank line.
    if (format > 9 && printed) std::fputs(kEol, out);
  }
  return 1;
}
