// Fuzz harness of the header text: the input is one header's text (from its
// "{", optionally behind a line end). It is read into a symbol list with all
// keys and with the leading library keys only; every key's value is decoded
// (continuation keys joined) and stored again under the key, with values
// broken into lines of several widths, and must read back as the same text.
// The value texts also go through the decoder, encoder and line breaker with
// buffers of every small size, so that no limit is overrun.
#include "fuzz_util.h"

#include <memory>

#include "omxpack/omxio/omxio_symbol_internal.h"
#include "omxpack/omxio/omxio_text_internal.h"
#include "omxio_text_test_util.h"

using namespace vexafuzz;

namespace {

// A symbol list read from a stream.
struct StreamBlock : SymbolBlock {
  explicit StreamBlock(FILE *f) : channel(f) {}
  FILE *symbol_stream() override { return channel; }
  FILE *channel;
};

struct FileClose {
  void operator()(FILE *f) const { std::fclose(f); }
};

// The raw text of key stored anew in a list of its own reads back as it was
// (each line end as one line feed, as the encoder writes it).
void RoundTrip(const std::string &key, const std::string &raw) {
  for (unsigned long width : {0UL, 12UL, 40UL}) {
    omx_set_max_line_width(width);
    SymbolBlock block;
    if (insert_string(&block, key.c_str(), raw.c_str(), nullptr) != 0) continue;
    SElement *symbol = nullptr;
    VEXA_FUZZ_CHECK(search_string(&block, key.c_str(), &symbol) == 0 && symbol);
    VEXA_FUZZ_CHECK(symbol->String == omxtext::NormalisedLineEnds(raw));
    for (SElement *s = block.SymbolList; s; s = s->Next) {
      VEXA_FUZZ_CHECK(s->Key.size() <= OmxMaxKeyLen);
      VEXA_FUZZ_CHECK(s->Value.size() < OmxValueChunkLen);
    }
  }
  omx_set_max_line_width(0);
}

// The text routines on one value text with heap buffers of exactly the size
// they are told, so that writing one byte too many is seen.
void TextRoutines(const std::string &value) {
  for (unsigned long len : {1UL, 2UL, 3UL, 4UL, 5UL, 7UL, 16UL, 65UL}) {
    auto buffer = std::make_unique<char[]>(len);
    val2str(buffer.get(), len, value.c_str());
    VEXA_FUZZ_CHECK(std::strlen(buffer.get()) < len);
    const char *next = nullptr;
    if (const char *enc = str2val(buffer.get(), len, value.c_str(), &next)) {
      VEXA_FUZZ_CHECK(std::strlen(enc) < len);
      VEXA_FUZZ_CHECK(next >= value.c_str() && next <= value.c_str() + value.size());
    }
    for (unsigned long pos1 : {0UL, 1UL, 2UL, 5UL})
      for (unsigned long pos2 : {0UL, 2UL, 3UL, 9UL}) {
        size_t used = 0;
        breakval_used(buffer.get(), len, value.c_str(), pos1, pos2, &used);
        VEXA_FUZZ_CHECK(std::strlen(buffer.get()) < len && used <= value.size());
      }
    strtrm(buffer.get(), len, value.c_str());
    VEXA_FUZZ_CHECK(std::strlen(buffer.get()) < len);
    if (const char *k = continuation_key(buffer.get(), len, value.c_str(), 7))
      VEXA_FUZZ_CHECK(std::strlen(k) < len || k == value.c_str());
  }
  continuation_depth(value.c_str());
  needquotes(value.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string name = ScratchPath("header.txt");
  WriteFile(name, data, size);
  std::unique_ptr<FILE, FileClose> f(std::fopen(name.c_str(), "rb"));
  if (!f) std::abort();
  char buffer[OmxBufferSize];
  std::setvbuf(f.get(), buffer, _IOFBF, sizeof buffer);
  // The leading library keys, as the block locator reads them.
  if (check_start(f.get()) == 0) {
    StreamBlock block(f.get());
    get_symbol_list(&block, 0);
  }
  std::rewind(f.get());
  if (check_start(f.get()) != 0) return 0;
  StreamBlock block(f.get());
  get_symbol_list(&block, 1);
  for (SElement *s = block.SymbolList; s; s = s->Next) {
    VEXA_FUZZ_CHECK(s->Key.size() <= OmxMaxKeyLen && s->Value.size() <= OmxMaxValLen);
    TextRoutines(s->Value);
    TextRoutines(s->Key);
    if (continuation_depth(s->Key.c_str()) != 0) continue;
    SElement *found = nullptr;
    if (search_string(&block, s->Key.c_str(), &found) != 0) continue;
    VEXA_FUZZ_CHECK(found);
    RoundTrip(found->Key, found->String);
  }
  return 0;
}
