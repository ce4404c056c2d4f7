// The order in which header keys are written: a table of key patterns with
// "*" wildcards, walked over a block's symbols.
#include <cctype>
#include <climits>
#include <cstring>

#include "omxio_errors.h"
#include "omxio_files.h"
#include "omxio_files_internal.h"
#include "omxio_symbol_internal.h"

const char *keyorder_DefaultTable[] = {
    "ByteOrder",   "DataType",   "DataRasterConfiguration", "Dim_*",       "Title",
    "Time",        "Intensity*", "ExposureTime",            "Dummy",       "DDummy",
    "Offset_*",    "Center_*",   "BSize_*",                 "PSize_*",     "Sample*",
    "WaveLength",  "DetectorRotation_*", "Projection*",     "Raster*",     "AxisType_*",
    "Norm*",       "Attenuator*", "Detector*",              "Experiment*", "Gestion*",
    "Machine*",    "Monitor*",   "Msensi*",                 "Optics*",     "Proposal*",
    "Psic*",       "Session*",   "Pslit*",                  "Slit*",       "Station*",
    "History-*",   "HS32*",      "H*",                      nullptr};

namespace {
const char **KeyOrderTable = nullptr;
constexpr size_t kCompareLen = OmxMaxKeyLen + 1;
}  // namespace

const char **keyorder_table(void) { return KeyOrderTable ? KeyOrderTable : keyorder_DefaultTable; }

void keyorder_setkeyordertable(const char **table) { KeyOrderTable = table; }

void omx_keyorder_set_table(const char **table) { keyorder_setkeyordertable(table); }

// Wildcard match without backtracking: at a "*" the key advances to the
// first occurrence of the pattern character behind it.
int keyorder_wildcmp(const char *key, const char *pattern) {
  if (!key && !pattern) return 0;
  if (!pattern) return 1;
  if (!key) return -1;
  const unsigned char *k = reinterpret_cast<const unsigned char *>(key);
  const unsigned char *p = reinterpret_cast<const unsigned char *>(pattern);
  int result = 0;
  for (;;) {
    if (*p == '*') {
      while (*p == '*') ++p;
      while (*k && *k != *p) ++k;
      continue;
    }
    if (!*p) return (*k || result) ? (result ? result : 1) : 0;
    if (*k != *p && !result) result = *k < *p ? -1 : 1;
    if (!*k) return result;
    ++k;
    ++p;
  }
}

char *keyorder_strcolup(char *buffer, unsigned long buflen, const char *string) {
  if (!buffer || buflen == 0) return buffer;
  size_t out = 0;
  if (string)
    for (unsigned long i = 0; i + 1 < buflen && string[i]; ++i) {
      unsigned char c = static_cast<unsigned char>(string[i]);
      if (std::isgraph(c)) buffer[out++] = static_cast<char>(std::toupper(c));
    }
  buffer[out] = '\0';
  return buffer;
}

int keyorder_compare(const char *key, const char *criterion) {
  char k[kCompareLen], c[kCompareLen];
  return keyorder_wildcmp(key ? keyorder_strcolup(k, sizeof k, key) : nullptr,
                          criterion ? keyorder_strcolup(c, sizeof c, criterion) : nullptr);
}

int keyorder_clear_symbol_readflags(DBlock *block, unsigned long *ptablelen) {
  if (ptablelen) *ptablelen = 0;
  if (!block) return -1;
  unsigned long n = 0;
  for (SElement *s = block->SymbolList; s; s = s->Next, ++n) s->Flags.Read = 0;
  block->KeyOrderNextSymbol = block->SymbolList;
  block->KeyOrderNo = 0;
  if (ptablelen) *ptablelen = n;
  return 0;
}

int keyorder_copy_formatsymbols(DBlock *block, SElement ***ptable) {
  if (!block || !ptable || !*ptable) return -1;
  SElement *s = block->KeyOrderNextSymbol;
  const size_t prefix = std::strlen(DATA_FORMAT_PREFIX);
  for (; s && s->Key.compare(0, prefix, DATA_FORMAT_PREFIX) == 0; s = s->Next) {
    s->Flags.Read = 1;
    *(*ptable)++ = s;
  }
  block->KeyOrderNextSymbol = s;
  return 0;
}

int keyorder_next_symbol_wild(DBlock *block, const char *keyorder, SElement **symbol) {
  if (symbol) *symbol = nullptr;
  if (!block) return -1;
  while (block->KeyOrderNextSymbol && block->KeyOrderNextSymbol->Flags.Read)
    block->KeyOrderNextSymbol = block->KeyOrderNextSymbol->Next;
  for (SElement *s = block->KeyOrderNextSymbol; s; s = s->Next) {
    if (s->Flags.Read) continue;
    if (!keyorder || keyorder_compare(s->Key.c_str(), keyorder) == 0) {
      s->Flags.Read = 1;
      if (symbol) *symbol = s;
      return 0;
    }
  }
  return 0;
}

int keyorder_next_symbol(DBlock *block, SElement **symbol) {
  if (symbol) *symbol = nullptr;
  if (!block) return -1;
  const char **table = keyorder_table();
  for (;;) {
    // A table longer than the walk's counter ends where the counter ends.
    const char *pattern = block->KeyOrderNo < SHRT_MAX ? table[block->KeyOrderNo] : nullptr;
    SElement *found = nullptr;
    keyorder_next_symbol_wild(block, pattern, &found);
    if (found || !pattern) {
      if (symbol) *symbol = found;
      return 0;
    }
    ++block->KeyOrderNo;
  }
}
