// The dialogue of input and output block arguments shared by the image
// programs: input names, output name, image numbers of the inputs, output
// dummy and dimensions, with defaults found in the input files and in the
// output header built from the first input image.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "VexaImage.h"
#include "VexaImageLoop_internal.h"
#include "VexaInput.h"
#include "VexaOption.h"
#include "VexaOption_internal.h"
#include "VexaRoutine.h"
#include "VexaRoutine_internal.h"
#include "omxpack/num/bounded.h"
#include "omxpack/omxio/filename.h"
#include "omxpack/omxio/omxio_history.h"

namespace {

constexpr const char *kDefaultInputName = "input.omx";
constexpr const char *kDefaultOutputName = "output.omx";

// Prompts of the dialogue.
constexpr char kInputPrompt[] = "Input sequence %d";
constexpr char kOutputPrompt[] = "Output sequence";
constexpr char kFirstPrompt1[] = "First image of input sequence 1";
constexpr char kLastPrompt1[] = "Last image of input sequence 1";
constexpr char kIncPrompt1[] = "Increment of input sequence 1";
constexpr char kFirstPrompt[] = "First image of input sequence %d";
constexpr char kDummyPrompt[] = "Output dummy, e.g. %g";
constexpr char kDim1Prompt[] = "Output dimension 1, e.g. %ld";
constexpr char kDim2Prompt[] = "Output dimension 2, e.g. %ld";

// The default output name: input 1's name without directory and extension,
// followed by extension; "output.omx" without an extension or without an
// input block. False (status FileNameError, the name as message) when the
// name cannot be split or the result does not fit.
bool default_output_name(CmdBlk *pcb, ImgBlk *ib, const char *extension, char *name,
                         size_t len, int *pstatus) {
  if (!extension || pcb->ImgBlkLen < 2) {
    copy_bounded(name, len, kDefaultOutputName);
    return true;
  }
  char last[FILENAME_MAXLEN];
  char body[FILENAME_MAXLEN];
  if (filename_name(last, sizeof last, ib[1].Name.V) &&
      filename_body(body, sizeof body, last) &&
      format_bounded(name, len, "%s%s", body, extension))
    return true;
  SetVexaErrorMessage(ib[1].Name.V);
  *pstatus = FileNameError;
  return false;
}

// Copy of the recorded command line while the image numbers are read.
constexpr char kNumbersHistory[] = "ArgvBlocks image numbers";

// Whether a number reader at word index k leaves the value at the default it
// offers: the value was not given before (as an option or a parameter of the
// name), and no word other than "=" or "..." stands for it.
bool takes_default(const CmdBlk *pcb, const IO_long &value, int k) {
  if (value.I) return false;
  const char *word = word_at(pcb->argv, pcb->argc, k);
  return !word || is_word(word, WildCard) || is_word(word, SkipToken);
}

// First, last and increment of input 1, whose file holds the images
// min_image to max_image. First and last offer the lowest and the highest
// image before the increment is known; when the increment turns out negative,
// those that kept their defaults run from the highest image down instead, and
// their history entries are written again. False when a reader failed.
bool read_image_numbers(CmdBlk *pcb, ImgBlk &in, long min_image, long max_image, int *pstatus) {
  char prompt[IO_len];
  const int k = pcb->parg_no ? *pcb->parg_no + 1 : 0;  // word index of the first image
  bool first_default = takes_default(pcb, in.First, k);
  bool last_default = takes_default(pcb, in.Last, k + 1);
  const bool saved = omx_history_copy(kNumbersHistory, VexaHistoryKey) != 0;

  const long first_offered = in.First.V;
  copy_bounded(prompt, sizeof prompt, kFirstPrompt1);
  argv_long(pcb, prompt, &in.First, first_offered, pstatus);
  if (*pstatus != Success) return false;
  // A single image number as the last word selects that one image.
  const bool first_was_last_word = pcb->parg_no && pcb->argc == *pcb->parg_no + 1;
  const long last_offered = first_was_last_word ? in.First.V : in.Last.V;
  copy_bounded(prompt, sizeof prompt, kLastPrompt1);
  argv_long(pcb, prompt, &in.Last, last_offered, pstatus);
  if (*pstatus != Success) return false;
  copy_bounded(prompt, sizeof prompt, kIncPrompt1);
  argv_long(pcb, prompt, &in.Inc, 1, pstatus);
  if (*pstatus != Success) return false;

  // An answer other than the value offered gives the value.
  first_default = first_default && in.First.V == first_offered;
  last_default = last_default && !first_was_last_word && in.Last.V == last_offered;
  long first = in.First.V, last = in.Last.V;
  default_image_range(in, min_image, max_image, &first, &last);
  const bool turn_first = first_default && first != in.First.V;
  const bool turn_last = last_default && last != in.Last.V;
  if (turn_first) in.First.V = first;
  if (turn_last) in.Last.V = last;
  if (saved && (turn_first || turn_last)) {
    omx_history_copy(VexaHistoryKey, kNumbersHistory);
    argv_history_long(pcb, k, in.First);
    argv_history_long(pcb, k + 1, in.Last);
    argv_history_long(pcb, k + 2, in.Inc);
  }
  if (saved) omx_history_free(kNumbersHistory);
  return true;
}

}  // namespace

void ArgvBlocks(CmdBlk *pcb, ImgBlk *ib, ImgHeadBlk *ihb, ImageLoopFunction InitFunction,
                const char *Extension, int block_1st, int block_lst, int *pstatus) {
  vexa_enter(pstatus, vexa_routine::kModule, "ArgvBlocks", nullptr);
  const int f = std::max(1, block_1st);
  const bool with_output = block_1st <= 0;

  // Current image numbers by block number; every block of the program has
  // an entry, because key replacement may read any of them.
  const size_t count = static_cast<size_t>(std::max({block_lst + 1, pcb->ImgBlkLen, 1}));
  std::vector<long> num;
  try {
    num.assign(count, 1L);
  } catch (const std::bad_alloc &) {
    const size_t bytes = count * sizeof(long);
    std::printf("ERROR: Failed to allocate %zu | %lu bytes\n", bytes,
                static_cast<unsigned long>(bytes));
    std::exit(-1);
  }
  for (int b = 0; b < pcb->ImgBlkLen; ++b) num[static_cast<size_t>(b)] = ib[b].First.V;

  char prompt[IO_len];
  char name[IO_len];
  char defval[IO_len];
  long last_min = 1;  // lowest image number of the last input file searched
  long min_image_1 = 1, max_image_1 = 0;  // image numbers in input 1's file

  for (int b = f; b <= block_lst; ++b) {
    ImgBlk &block = ib[b];
    if (!block.OpenMode.I) block.OpenMode = {IO_Old | IO_FileProtect, 1};
    format_bounded(prompt, sizeof prompt, kInputPrompt, b);
    copy_bounded(defval, sizeof defval, b == 1 ? kDefaultInputName : ib[b - 1].Name.V);
    argv_filename(pcb, prompt, ib, b, defval, pstatus);
    if (*pstatus != Success) return;

    // The name as written, with its bracket keys replaced as the loop does
    // (the image number is the first one the name's parameters give).
    num[static_cast<size_t>(b)] = block.First.V;
    SetVexaError(vexa_routine::kModule, "ArgvBlocks", nullptr);
    if (!loop_file_name(pcb, ib, b, num.data(), name, sizeof name, pstatus)) return;
    OpenImageFile(pcb, ib, b, name, block.FFirst.V, IO_Old | IO_FileProtect, pstatus);
    if (*pstatus != Success) return;
    long MinImage = 1, MaxImage = 0;
    SearchMinMaxImage(pcb, ib, b, &MinImage, &MaxImage, pstatus);
    if (*pstatus != Success) return;
    if (!block.First.I) block.First.V = MinImage;
    if (!block.Last.I) block.Last.V = MaxImage;
    num[static_cast<size_t>(b)] = block.First.V;
    last_min = MinImage;
    if (b == 1) {
      min_image_1 = MinImage;
      max_image_1 = MaxImage;
    }
  }

  if (with_output) {
    ImgBlk &out = ib[0];
    if (!out.OpenMode.I) out.OpenMode = {IO_ImageProtect, 1};
    if (out.Name.I) {
      copy_bounded(defval, sizeof defval, out.Name.V);
    } else if (!default_output_name(pcb, ib, Extension, defval, sizeof defval, pstatus)) {
      return;
    }
    copy_bounded(prompt, sizeof prompt, kOutputPrompt);
    argv_filename(pcb, prompt, ib, 0, defval, pstatus);
    if (*pstatus != Success) return;
  }

  if (f == 1 && pcb->ImgBlkLen > 1 && block_lst >= 1) {
    ImgBlk &in = ib[1];
    if (!read_image_numbers(pcb, in, min_image_1, max_image_1, pstatus)) return;
    num[1] = in.First.V;
    ReadImageHeader(pcb, ib, 1, num.data(), ihb, pstatus);
    if (*pstatus != Success) return;
    if (pcb->TestBit) PrintImageHeaderBlock(&ihb[1]);
  }

  for (int b = std::max(2, f); b <= block_lst; ++b) {
    format_bounded(prompt, sizeof prompt, kFirstPrompt, b);
    argv_long(pcb, prompt, &ib[b].First, ib[b].First.V, pstatus);
    if (*pstatus != Success) return;
  }

  if (with_output) {
    ImgBlk &out = ib[0];
    num[0] = out.First.I ? out.First.V : last_min;
    ImgHeadBlk *templ =
        pcb->ImgBlkLen > 1 && block_lst >= 1 && ihb[1].I ? &ihb[1] : nullptr;
    NewImageHeader(pcb, ib, 0, num.data(), ihb, templ, InitFunction, pstatus);
    if (*pstatus != Success) return;

    // Empty defaults: a value that nothing gives is skipped, and the new
    // header's value is used.
    char empty[] = "";
    format_bounded(prompt, sizeof prompt, kDummyPrompt, static_cast<double>(ihb[0].Dummy.V));
    argv_flexp(pcb, prompt, &out.Dummy, empty, pstatus);
    if (*pstatus != Success) return;
    const char *const dim_prompts[] = {nullptr, kDim1Prompt, kDim2Prompt};
    for (int k = 1; k <= 2; ++k) {
      format_bounded(prompt, sizeof prompt, dim_prompts[k], ihb[0].Dim[k]);
      copy_bounded(defval, sizeof defval, out.Dim[k].I ? out.Dim[k].V : "");
      argv_lvexp(pcb, prompt, &out.Dim[k], defval, pstatus);
      if (*pstatus != Success) return;
    }
  }

  // The image loop opens the inputs again.
  for (int b = f; b <= block_lst; ++b) {
    CloseImageFile(pcb, ib, b, pstatus);
    if (*pstatus != Success) return;
  }
}

void ArgvFilenames(CmdBlk *pcb, ImgBlk *ib, ImgHeadBlk *ihb, int block_1st, int block_lst,
                   int *pstatus) {
  ArgvBlocks(pcb, ib, ihb, nullptr, nullptr, block_1st, block_lst, pstatus);
}
