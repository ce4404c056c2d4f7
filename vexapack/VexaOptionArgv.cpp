// Positional arguments: one reader per value type takes the next
// command-line word or, with prompting on, asks on the console, and appends
// the value to the recorded command line (history "i0").
#include <cmath>
#include <cstdio>
#include <cstring>

#include "VexaExpression.h"
#include "VexaInput.h"
#include "VexaOption.h"
#include "VexaOption_internal.h"
#include "omxpack/num/bounded.h"
#include "omxpack/omxio/omxio_history.h"

namespace {

constexpr const char *kSkipped = "... skipped";
constexpr const char *kValueLabel = "Value =";
constexpr const char *kInputSystem = "Input reference system is";
constexpr const char *kBadPixelSize = "pixel size zero or not finite";
char kTrue[] = "TRUE";
char kFalse[] = "FALSE";

// A number as the history and the debug line show it.
struct Number {
  char s[64];
};
Number text_of(double v) {
  Number n;
  format_bounded(n.s, sizeof n.s, "%g", v);
  return n;
}
Number text_of(long v) {
  Number n;
  format_bounded(n.s, sizeof n.s, "%ld", v);
  return n;
}

// Start of every reader: the error context, then the next word index.
// False (status Failed) without a command block that has read its options.
bool start(CmdBlk *pcb, const char *routine, int *pstatus) {
  option_context(routine, pstatus);
  if (!pcb || !pcb->parg_no) {
    *pstatus = Failed;
    return false;
  }
  ++*pcb->parg_no;
  if (pcb->TestBit) show_arg_no(routine, pcb);
  return true;
}

// A text into a record of IO_len characters; a text that does not fit is
// refused with ScanError and becomes the error message.
bool copy_text(char *dst, const char *src, int *pstatus) {
  if (!src) src = "";
  if (std::strlen(src) >= static_cast<size_t>(IO_len)) {
    *pstatus = ScanError;
    SetVexaErrorMessage(src);
    return false;
  }
  copy_bounded(dst, IO_len, src);
  return true;
}

// The word at the current index. "..." leaves the value unset, "="
// marks it set, any other word goes to take (which sets the status); a
// missing word marks the value set and its history entry as not required.
// False when the word failed: the reader ends, the word is the message (with
// what in it could not be read, when text followed its expression).
template <typename Take>
bool take_word(CmdBlk *pcb, Take take, bool *marked, int *pstatus) {
  char *word = word_at(pcb->argv, pcb->argc, *pcb->parg_no);
  *marked = true;
  if (!word) {
    omx_history_skip(VexaHistoryKey);
    return true;
  }
  if (is_word(word, SkipToken)) {
    *marked = false;
    return true;
  }
  if (is_word(word, WildCard)) return true;
  take(word, pstatus);
  if (*pstatus == Success) return true;
  const char *unread = expression_unread(*pstatus);
  SetVexaErrorMessage(*unread ? unread : word);
  return false;
}

// With prompting on, ask() puts the question and stores a good
// answer; it returns the prompt's status. A skipped answer (and NoDefault
// where no default was offered) leaves the value unset; any other failure
// ends the reader with its status.
template <typename Ask>
bool prompt(CmdBlk *pcb, Ask ask, bool skip_without_default, bool *marked, int *pstatus) {
  if (!pcb->Prompt.V) return true;
  int status = ask();
  if (status == SkipInput || (skip_without_default && status == NoDefault)) {
    *marked = false;
  } else if (status != Success) {
    // An answer with text after its expression names what was not read.
    const char *unread = expression_unread(status);
    if (*unread) SetVexaErrorMessage(unread);
    *pstatus = status;
    return false;
  } else {
    *marked = true;
  }
  omx_history_take(VexaHistoryKey);
  return true;
}

// The history entry of a value: its text, or "..." while it is unset.
void record(int flag, const char *text) {
  omx_history_argv(VexaHistoryKey, flag ? text : SkipToken);
}

// End of every reader: set flag 1 for a value marked as set, else "... skipped";
// the debug line; the history entry.
void finish(CmdBlk *pcb, int *flag, bool marked, const char *text) {
  if (marked) *flag = 1;
  else std::printf("%s\n", kSkipped);
  if (pcb->TestBit && *flag) std::printf("%s %s\n", kValueLabel, text);
  record(*flag, text);
}

// Pixel sizes that convert between two systems: not zero, finite.
bool usable_pixel_sizes(float RPs, float UPs, int *pstatus) {
  if (RPs != 0.0f && UPs != 0.0f && std::isfinite(RPs) && std::isfinite(UPs)) return true;
  *pstatus = OutOfRange;
  SetVexaErrorMessage(kBadPixelSize);
  return false;
}

// The number readers: the default for a value not given,
// the word (its value from evaluate), the question (ask). False when the
// reader ends.
template <typename Rec, typename Evaluate, typename Ask>
bool take_number(CmdBlk *pcb, Rec *value, decltype(Rec::V) defval, Evaluate evaluate, Ask ask,
                 bool *marked, int *pstatus) {
  if (!value->I) value->V = defval;
  auto take = [&](const char *w, int *st) {
    auto v = evaluate(w, st);
    if (*st == Success) value->V = v;
  };
  return take_word(pcb, take, marked, pstatus) && prompt(pcb, ask, false, marked, pstatus);
}

// The question of a number reader, offering the current value; a good
// answer is stored.
template <typename T>
int ask_value(int (*get)(FILE *, T *, int, char *, T), CmdBlk *pcb, char *promptline, T *target) {
  T answer = *target;
  int status = get(pcb->infile, &answer, 1, promptline, *target);
  if (status == Success) *target = answer;
  return status;
}

// argv_dist and argv_coord: word and answer are given in the user's system
// (to_ref converts them), the stored value is shown converted back (to_user).
template <typename ToRef, typename ToUser>
void read_converted(CmdBlk *pcb, const char *routine, long USys, float RPs, float UPs,
                    char *promptline, IO_float *value, float defval, ToRef to_ref,
                    ToUser to_user, int *pstatus) {
  if (!start(pcb, routine, pstatus) || !usable_pixel_sizes(RPs, UPs, pstatus)) return;
  auto evaluate = [&](const char *w, int *st) { return to_ref(floatexpr(w, st)); };
  auto ask = [&]() {
    std::printf("%s %s\n", kInputSystem, reftostr(USys));
    float shown = to_user(value->V);
    float answer = shown;
    int st = GetReal(pcb->infile, &answer, 1, promptline, shown);
    if (st == Success) value->V = to_ref(answer);
    return st;
  };
  bool marked = false;
  if (!take_number(pcb, value, defval, evaluate, ask, &marked, pstatus)) return;
  finish(pcb, &value->I, marked, text_of(static_cast<double>(value->V)).s);
}

// argv_line, argv_lvexp and argv_flexp. A line offers its current text
// always; an expression only when it is not empty (no answer then skips it),
// and an expression text left empty is put back as it was before.
template <typename Rec>
void read_text(CmdBlk *pcb, const char *routine, char *promptline, Rec *value, char *defval,
               bool expression, int *pstatus) {
  if (!start(pcb, routine, pstatus)) return;
  char saved[IO_len];
  copy_bounded(saved, sizeof saved, value->V);
  if (!value->I && !copy_text(value->V, defval, pstatus)) return;
  bool marked = false;
  auto take = [&](const char *w, int *st) { copy_text(value->V, w, st); };
  if (!take_word(pcb, take, &marked, pstatus)) return;
  auto ask = [&]() {
    char answer[IO_len];
    int offer = !expression || value->V[0] ? 1 : 0;
    int st = GetLine(pcb->infile, answer, offer, promptline, value->V);
    if (st == Success) copy_bounded(value->V, IO_len, answer);
    return st;
  };
  if (!prompt(pcb, ask, expression, &marked, pstatus)) return;
  if (expression && !value->V[0]) {
    copy_bounded(value->V, IO_len, saved);
    marked = false;
  }
  finish(pcb, &value->I, marked, value->V);
}

// A flag answer: one character 0, f, n or 1, t, y; a longer answer is an
// integer expression (true, false, yes and no are words of it).
int flag_answer(char *answer, long *pvalue) {
  EditLine(LowerCase | UnComment, answer);
  if (std::strlen(answer) == 1) {
    if (std::strchr("0fn", answer[0])) *pvalue = 0;
    else if (std::strchr("1ty", answer[0])) *pvalue = 1;
    else return NoFlag;
    return Success;
  }
  int status = Success;
  long value = longexpr(answer, &status);
  if (status == Success) *pvalue = value;
  return status;
}

}  // namespace

void argv_float(CmdBlk *pcb, char *promptline, IO_float *value, float defval, int *pstatus) {
  if (!start(pcb, "argv_float", pstatus)) return;
  auto ask = [&]() { return ask_value(GetReal, pcb, promptline, &value->V); };
  bool marked = false;
  if (!take_number(pcb, value, defval, floatexpr, ask, &marked, pstatus)) return;
  finish(pcb, &value->I, marked, text_of(static_cast<double>(value->V)).s);
}

void argv_dist(CmdBlk *pcb, long RSys, float ROff, float RPs, long USys, float UOff, float UPs,
               char *promptline, IO_float *value, float defval, int *pstatus) {
  (void)RSys;
  (void)ROff;
  (void)UOff;
  read_converted(
      pcb, "argv_dist", USys, RPs, UPs, promptline, value, defval,
      [=](float f) { return f * RPs / UPs; }, [=](float v) { return v * UPs / RPs; }, pstatus);
}

void argv_coord(CmdBlk *pcb, long RSys, float ROff, float RPs, long USys, float UOff, float UPs,
                char *promptline, IO_float *value, float defval, int *pstatus) {
  (void)RSys;
  read_converted(
      pcb, "argv_coord", USys, RPs, UPs, promptline, value, defval,
      [=](float f) { return (f / UPs - UOff + ROff) * RPs; },
      [=](float v) { return (v / RPs - ROff + UOff) * UPs; }, pstatus);
}

void argv_long(CmdBlk *pcb, char *promptline, IO_long *value, long defval, int *pstatus) {
  if (!start(pcb, "argv_long", pstatus)) return;
  auto ask = [&]() { return ask_value(GetLong, pcb, promptline, &value->V); };
  bool marked = false;
  if (!take_number(pcb, value, defval, longexpr, ask, &marked, pstatus)) return;
  finish(pcb, &value->I, marked, text_of(value->V).s);
}

void argv_flag(CmdBlk *pcb, char *promptline, IO_long *value, long defval, int *pstatus) {
  if (!start(pcb, "argv_flag", pstatus)) return;
  auto ask = [&]() {
    char answer[IO_len];
    int st = GetLine(pcb->infile, answer, 1, promptline, value->V ? kTrue : kFalse);
    return st == Success ? flag_answer(answer, &value->V) : st;
  };
  bool marked = false;
  if (!take_number(pcb, value, defval, longexpr, ask, &marked, pstatus)) return;
  if (value->V) value->V = 1;
  finish(pcb, &value->I, marked, text_of(value->V).s);
}

void argv_line(CmdBlk *pcb, char *promptline, IO_line *value, char *defval, int *pstatus) {
  read_text(pcb, "argv_line", promptline, value, defval, false, pstatus);
}

void argv_lvexp(CmdBlk *pcb, char *promptline, IO_lvexp *value, char *defval, int *pstatus) {
  read_text(pcb, "argv_lvexp", promptline, value, defval, true, pstatus);
}

void argv_flexp(CmdBlk *pcb, char *promptline, IO_flexp *value, char *defval, int *pstatus) {
  read_text(pcb, "argv_flexp", promptline, value, defval, true, pstatus);
}

void argv_filename(CmdBlk *pcb, char *promptline, ImgBlk *ib, int blkno, char *defval,
                   int *pstatus) {
  argv_line(pcb, promptline, &ib[blkno].Name, defval, pstatus);
  if (*pstatus != Success) return;
  // Comma parameters of the name set the block's image or file numbers; a
  // parameter that does not evaluate is named with the name.
  extract_filenumbers(&ib[blkno], &ib[blkno].Name, 1, pstatus);
  if (*pstatus == Success) return;
  const char *unread = expression_unread(*pstatus);
  SetVexaErrorMessage(*unread ? unread : ib[blkno].Name.V);
}

void argv_history_long(CmdBlk *pcb, int k, const IO_long &value) {
  // A word that was there, or the question, makes the entry required.
  if (word_at(pcb->argv, pcb->argc, k) || pcb->Prompt.V) omx_history_take(VexaHistoryKey);
  else omx_history_skip(VexaHistoryKey);
  record(value.I, text_of(value.V).s);
}

void show_arg_no(const char *RoutineName, CmdBlk *pcb) {
  std::printf(" %s: argc = %d, arg_no = %d\n", RoutineName ? RoutineName : "", pcb->argc,
              pcb->parg_no ? *pcb->parg_no : 0);
}
