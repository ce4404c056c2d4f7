// Bracket-key replacement: a small recursive scanner over the text that
// copies ordinary characters and resolves every "[...]" key, and the readers
// that evaluate the replaced text.
#include "VexaReplacekey.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "VexaExpression.h"
#include "VexaReplacekey_internal.h"
#include "VexaShared.h"
#include "omxpack/num/bounded.h"
#include "omxpack/omxio/filename.h"
#include "omxpack/num/numio.h"
#include "omxpack/omxio/omxio_errors.h"
#include "omxpack/omxio/omxio_ops.h"

namespace {

constexpr char kVersion[] = "VexaReplacekey V1.18 2013-05-28";

constexpr char kShow[] =
    "    Header keys (case insensitive)\n"
    "     [<key>] or [<key>,<blkno>] or [<key>,<blkno>,<npar>]\n"
    "    Special keys (case sensitive)\n"
    "     Key    Description\n"
    "     FNUM   file number, e.g. value of %%%% in name%%%%.omx\n"
    "     MNUM   memory number (positiv image data, negativ variance data, default 1)\n"
    "     INUM   image number\n"
    "     LNUM   loop number\n"
    "     FNAME  file name\n"
    "     FPATH  file path (extracted from file name)\n"
    "     CYCLES number of cycles before output image is written";

constexpr size_t kKeyLen = 64;        // characters of the key field
constexpr size_t kNumberLen = 2048;   // characters of a number field
constexpr size_t kSpecialLen = 2048;  // characters of a special key's value
constexpr size_t kHeaderLen = 1023;   // characters of a header value
constexpr size_t kReaderLen = 1024;   // static buffer of each numeric reader

// White space that separates the words of a value.
char kWhite[] = " \t\r\n\f\v";

// Characters of a header value that must not reach a file name: directory
// separators (a backslash becomes "/" when the name is read), variables and
// home directories, and the comma and "%" that would make the rest of the
// value file-number parameters or a number pattern.
constexpr char kNameUnsafe[] = "/\\$~{},%";

enum class Mode { Line, FileName };

enum class Special { FileNumber, LoopNumber, ImageNumber, MemoryNumber, FileName, FilePath, Cycles };

struct SpecialKey {
  const char *key;
  Special kind;
};

// Compared in this order, each as a prefix over its own length.
constexpr SpecialKey kSpecialKeys[] = {
    {"FNUM", Special::FileNumber},   {"LNUM", Special::LoopNumber},
    {"INUM", Special::ImageNumber},  {"MNUM", Special::MemoryNumber},
    {"FNAME", Special::FileName},    {"FPATH", Special::FilePath},
    {"CYCLES", Special::Cycles},
};

// A text collected up to a fixed number of characters. The main output also
// marks which of its characters come from header values.
struct Field {
  explicit Field(size_t capacity, bool marked = false) : cap(capacity), marks(marked) {}
  std::string text;
  std::vector<bool> from_value;
  size_t cap;
  bool marks;

  bool full() const { return text.size() >= cap; }
  // false (nothing added) when the field is full.
  bool append(char c, bool value = false) {
    if (full()) return false;
    text.push_back(c);
    if (marks) from_value.push_back(value);
    return true;
  }
};

long limit(long value, long lo, long hi) { return value < lo ? lo : (value > hi ? hi : value); }

// The first special key that is a prefix of key, or null.
const SpecialKey *find_special(const std::string &key) {
  for (const SpecialKey &s : kSpecialKeys)
    if (std::strncmp(key.c_str(), s.key, std::strlen(s.key)) == 0) return &s;
  return nullptr;
}

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Word n of value (n > 0; each white-space character skipped counts once),
// or the whole value for n <= 0.
std::string select_word(const std::string &value, long n) {
  if (n <= 0) return value;
  size_t i = 0;
  for (long skipped = 0; skipped < n - 1; ++i) {
    if (i >= value.size()) return std::string();
    if (sp_is_delimeter(kWhite, value[i])) ++skipped;
  }
  size_t j = i;
  while (j < value.size() && !sp_is_delimeter(kWhite, value[j])) ++j;
  return value.substr(i, j - i);
}

// Header value for a file name: unsafe and control characters and every ".."
// become "_" (dots that touch the text beside the value are handled once the
// whole name is known, see Scanner::finish_name).
std::string safe_for_name(const std::string &value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(value[i]);
    if (c == '.' && i + 1 < value.size() && value[i + 1] == '.') {
      out.push_back('_');
      ++i;
    } else if (is_control(c) || std::strchr(kNameUnsafe, c)) {
      out.push_back('_');
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

class Scanner {
 public:
  Scanner(const KeyContext &k, Mode mode, const char *text)
      : pcb_(k.pcb), ib_(k.ib), num_(k.num), blkno_(k.blkno), mode_(mode), p_(text) {}

  int status() const { return status_; }
  // Header values longer than kHeaderLen are cut to it instead of failing;
  // cut() tells whether one was.
  void cut_long_values() { cut_values_ = true; }
  bool cut() const { return cut_; }

  // string = { character | '[' key } ; copied into out.
  void spstring(Field &out, long npar, int level) {
    trace(1, " -- spstring (level = %d)\n", level);
    trace(2, "    in = \"%s\"\n", p_);
    while (*p_ && ok()) {
      if (*p_ == VEXARPK_START) {
        ++p_;
        spkey(out, true, npar, level + 1);
      } else if (out.append(*p_)) {
        ++p_;
      } else {
        fail();
      }
    }
    trace(2, "    next = \"%s\"\n", p_);
  }

  // After the whole name: a dot of a header value next to another dot (of
  // the value or of the text beside it) becomes "_", so that no ".." that a
  // value takes part in remains.
  void finish_name(Field &out) const {
    std::string &t = out.text;
    std::string result = t;
    for (size_t i = 0; i < t.size(); ++i) {
      if (t[i] != '.' || !out.from_value[i]) continue;
      bool left = i > 0 && t[i - 1] == '.';
      bool right = i + 1 < t.size() && t[i + 1] == '.';
      if (left || right) result[i] = '_';
    }
    t = result;
  }

 private:
  bool ok() const { return status_ == Success; }
  void fail() { status_ = OutOfRange; }
  int test_bit() const { return pcb_ ? pcb_->TestBit : 0; }

  template <typename... Args>
  void trace(int above, const char *fmt, Args... args) const {
    if (test_bit() > above) std::printf(fmt, args...);
  }
  void trace(int above, const char *text) const {
    if (test_bit() > above) std::fputs(text, stdout);
  }

  long last_block() const { return pcb_->ImgBlkLen - 1; }
  long header_block(long special_block) const {
    return limit(special_block < 1 ? 1 : special_block, 0, last_block());
  }

  // key = keytext [ ',' number [ ',' number { ',' number } ] ] ( ']' | end )
  // Called after the "["; writes the value (or the bracket text as written)
  // into out; main tells whether out is the replaced text itself.
  void spkey(Field &out, bool main, long npar, int level) {
    trace(1, " -- spkey (level = %d)\n", level);
    trace(2, "    in = \"%s\"\n", p_);
    if (level > VEXARPK_MAXLEVEL) {
      fail();
      return;
    }
    const char *start = p_;
    Field key(kKeyLen);
    long isblock = limit(blkno_, 0, last_block());
    long ihblock = header_block(isblock);
    long ipar = npar;
    while (*p_ && ok()) {
      char c = *p_;
      if (c == VEXARPK_START) {
        ++p_;
        spkey(key, false, 1, level + 1);
      } else if (c == VEXARPK_END) {
        ++p_;
        break;
      } else if (c == VEXARPK_SEPARATOR) {
        ++p_;
        isblock = limit(spnum(isblock, true, level), 0, last_block());
        ihblock = header_block(isblock);
        trace(2, "    isblock = %ld, ihblock = %ld, next = \"%s\"\n", isblock, ihblock, p_);
        if (*p_ == VEXARPK_SEPARATOR) {
          ++p_;
          ipar = spnum(ipar, true, level);
          trace(2, "    ipar = %ld, next = \"%s\"\n", ipar, p_);
        }
        while (*p_ == VEXARPK_SEPARATOR && ok()) {
          ++p_;
          spnum(0, false, level);
        }
      } else {
        key.append(c);
        ++p_;
      }
      // A full key field takes no more key characters: the key is cut there
      // and the rest stays ordinary text; "]" and the fields may still follow.
      if (key.full() && *p_ != VEXARPK_END && *p_ != VEXARPK_SEPARATOR) break;
    }
    if (!ok()) return;
    trace(1, "    in spkey: key = %s, isblock = %ld, ihblock = %ld, ipar = %ld\n",
          key.text.c_str(), isblock, ihblock, ipar);
    trace(2, "    next = \"%s\"\n", p_);

    std::string value;
    bool header = false;
    bool readable;
    if (const SpecialKey *special = find_special(key.text)) {
      readable = special_value(special, isblock, &value);
    } else {
      header = true;
      readable = header_value(key.text, ihblock, &value);
    }
    if (!ok()) return;
    if (!readable) {
      // The bracket text as written.
      write(out, std::string(1, VEXARPK_START), false);
      write(out, std::string(start, p_), false);
      return;
    }
    std::string word = select_word(value, ipar);
    if (main && mode_ == Mode::Line) {
      for (char &c : word)
        if (c == '\r' || c == '\n') c = ' ';
    }
    bool name_value = main && mode_ == Mode::FileName && header;
    write(out, name_value ? safe_for_name(word) : word, name_value);
  }

  // number = { character | '[' key } ; up to ',' or ']' (left in the input)
  // or the end; its longexpr value, or deflt when it does not evaluate or no
  // value is wanted.
  long spnum(long deflt, bool wanted, int level) {
    trace(1, " -- spnum");
    Field field(kNumberLen);
    while (*p_ && *p_ != VEXARPK_SEPARATOR && *p_ != VEXARPK_END && ok()) {
      if (*p_ == VEXARPK_START) {
        ++p_;
        spkey(field, false, 1, level + 1);
      } else if (field.append(*p_)) {
        ++p_;
      } else {
        fail();  // a cut expression is never evaluated
      }
    }
    if (!wanted || !ok()) return deflt;
    int status = Success;
    long value = longexpr(field.text.c_str(), &status);
    return status == Success ? value : deflt;
  }

  void write(Field &out, const std::string &text, bool value) {
    for (char c : text) {
      if (!out.append(c, value)) {
        fail();
        return;
      }
    }
  }

  // Value of the special key found for block b; false when it has none.
  bool special_value(const SpecialKey *found, long b, std::string *value) {
    const ImgBlk &blk = ib_[b];
    long number = 0;
    switch (found->kind) {
      case Special::FileNumber: number = blk.FileNumber; break;
      case Special::LoopNumber: number = blk.LoopNumber; break;
      case Special::ImageNumber: number = num_ ? num_[b] : 1; break;
      case Special::MemoryNumber: number = blk.Memory.V; break;
      case Special::Cycles: number = pcb_->Cycles; break;
      case Special::FileName:
        SetVexaErrorExternal(NumSuccess, ReportVexaImageError);
        value->assign(blk.FileName, strnlen(blk.FileName, sizeof blk.FileName));
        return true;
      case Special::FilePath: {
        SetVexaErrorExternal(NumSuccess, ReportVexaImageError);
        std::string name(blk.FileName, strnlen(blk.FileName, sizeof blk.FileName));
        char *path = filename_path(nullptr, 0, name.c_str());
        if (!path) return false;
        value->assign(path);
        std::free(path);
        if (value->size() > kSpecialLen) fail();
        return true;
      }
    }
    char text[kSpecialLen + 1];
    int errval = NumSuccess;
    num_long2str(text, sizeof text, number, &errval);
    SetVexaErrorExternal(errval, ReportVexaImageError);
    if (errval != NumSuccess) return false;
    value->assign(text);
    return true;
  }

  // Header value of key in the current image of block h; false when the key
  // cannot be read.
  bool header_value(const std::string &key, long h, std::string *value) {
    const ImgBlk &blk = ib_[h];
    long number = num_ ? num_[h] : 1;
    long memory = blk.Memory.V;
    trace(1, "    in spkey: key cannot be read from file (block=%ld)\n", h);
    trace(1, "              stream=%d, DataNumber=%ld, DataChain=%d, key=%s\n", blk.Stream, number,
          static_cast<int>(limit(memory, INT_MIN, INT_MAX)), key.c_str());
    if (blk.Stream < 0) return false;
    if (blk.StreamOpenMode & (IO_DontReadWrite | IO_Dummy)) return false;
    if (memory < INT_MIN || memory > INT_MAX) return false;
    const char *text = nullptr;
    int errval = 0, status = 0;
    int found = omx_read_header_string(blk.Stream, number, static_cast<int>(memory), key.c_str(),
                                       &text, &errval, &status);
    SetVexaErrorExternal(errval, ReportVexaImageError);
    if (status != 0 && errval != CouldNotFindHeader && errval != CouldNotFindSymbol) {
      // A header that could not be read is no missing key: the library's
      // status ends the replacement.
      status_ = status;
      return false;
    }
    if (!found || !text) return false;
    if (std::strlen(text) > kHeaderLen) {
      if (!cut_values_) {
        fail();  // never cut unless asked for
        return false;
      }
      value->assign(text, kHeaderLen);
      cut_ = true;
      return true;
    }
    value->assign(text);
    return true;
  }

  CmdBlk *pcb_;
  ImgBlk *ib_;
  long *num_;
  long blkno_;
  Mode mode_;
  const char *p_;  // input position
  int status_ = Success;
  bool cut_values_ = false;
  bool cut_ = false;
};

char *replace(char *buffer, size_t buflen, const char *string, long npar, const KeyContext &k,
              Mode mode, bool *cut = nullptr) {
  int ignored;
  int *pstatus = k.pstatus ? k.pstatus : &ignored;
  CmdBlk *pcb = k.pcb;
  *pstatus = Success;
  if (pcb && pcb->TestBit > 1) std::fputs(" -- replacekey", stdout);
  if (!buffer || buflen == 0) return nullptr;
  const char *text = string ? string : "";
  if (!pcb || !k.ib || pcb->ImgBlkLen < 1) {
    if (!copy_bounded(buffer, buflen, text)) {
      buffer[0] = '\0';
      *pstatus = OutOfRange;
      SetVexaErrorMessage(text);
    }
    return buffer;
  }
  Scanner scanner(k, mode, text);
  if (cut) scanner.cut_long_values();
  Field out(buflen - 1, mode == Mode::FileName);
  scanner.spstring(out, npar, 0);
  if (scanner.status() != Success) {
    buffer[0] = '\0';
    *pstatus = scanner.status();
    SetVexaErrorMessage(text);
    return buffer;
  }
  if (cut) *cut = scanner.cut();
  if (mode == Mode::FileName) scanner.finish_name(out);
  copy_bounded(buffer, buflen, out.text.c_str());  // fits: out holds at most buflen - 1
  if (pcb->TestBit > 2) std::printf(" -- replacekey: value = %s\n", buffer);
  return buffer;
}

char *traced_replace(const char *routine, char *buffer, size_t buflen, const char *string,
                     long npar, KeyContext k, Mode mode) {
  int ignored;
  if (!k.pstatus) k.pstatus = &ignored;
  char *result = replace(buffer, buflen, string, npar, k, mode);
  if (k.pcb && k.pcb->TestBit && *k.pstatus == Success)
    std::printf("%s: string=%s, npar=%ld, value=%s\n", routine, string ? string : "", npar,
                result ? result : "");
  return result;
}

// The value as the trace formats print it ("%ld" or "%g").
long traced(long value) { return value; }
double traced(double value) { return value; }
double traced(float value) { return static_cast<double>(value); }

// Replacement with word number 1 into line (kReaderLen characters), then
// evaluation by eval; trace is the success trace of the reader.
template <typename T>
T keyvalue(char *line, const char *trace, T (*eval)(const char *, int *), const char *string,
           KeyContext k) {
  int ignored;
  if (!k.pstatus) k.pstatus = &ignored;
  replace(line, kReaderLen, string, 1, k, Mode::Line);
  if (*k.pstatus != Success) return T(0);
  T value = eval(line, k.pstatus);
  if (*k.pstatus != Success) {
    const char *unread = expression_unread(*k.pstatus);
    SetVexaErrorMessage(*unread ? unread : line);
    return value;
  }
  if (k.pcb && k.pcb->TestBit) std::printf(trace, string ? string : "", line, traced(value));
  return value;
}

}  // namespace

char *replacekey(char *buffer, size_t buflen, const char *string, long npar, CmdBlk *pcb,
                 ImgBlk *ib, long *num, long blkno, int *pstatus) {
  return replace(buffer, buflen, string, npar, {pcb, ib, num, blkno, pstatus}, Mode::Line);
}

char *linekeyvalue(char *buffer, size_t buflen, const char *string, long npar, CmdBlk *pcb,
                   ImgBlk *ib, long *num, long blkno, int *pstatus) {
  return traced_replace("linekeyvalue", buffer, buflen, string, npar,
                        {pcb, ib, num, blkno, pstatus}, Mode::Line);
}

char *linekeyvalue_cut(char *buffer, size_t buflen, const char *string, long npar, CmdBlk *pcb,
                       ImgBlk *ib, long *num, long blkno, bool *cut, int *pstatus) {
  bool ignored = false;
  if (cut) *cut = false;
  return replace(buffer, buflen, string, npar, {pcb, ib, num, blkno, pstatus}, Mode::Line,
                 cut ? cut : &ignored);
}

char *filenamekeyvalue(char *buffer, size_t buflen, const char *string, long npar, CmdBlk *pcb,
                       ImgBlk *ib, long *num, long blkno, int *pstatus) {
  return traced_replace("filenamekeyvalue", buffer, buflen, string, npar,
                        {pcb, ib, num, blkno, pstatus}, Mode::FileName);
}

long longkeyvalue(const char *string, CmdBlk *pcb, ImgBlk *ib, long *num, long blkno,
                  int *pstatus) {
  static char line[kReaderLen];
  return keyvalue<long>(line, "longkeyvalue: string=%s, line=%s, value=%ld\n", longexpr, string,
                        {pcb, ib, num, blkno, pstatus});
}

float floatkeyvalue(const char *string, CmdBlk *pcb, ImgBlk *ib, long *num, long blkno,
                    int *pstatus) {
  static char line[kReaderLen];
  return keyvalue<float>(line, "floatkeyvalue: string=%s, line=%s, value=%g\n", floatexpr, string,
                         {pcb, ib, num, blkno, pstatus});
}

double doublekeyvalue(const char *string, CmdBlk *pcb, ImgBlk *ib, long *num, long blkno,
                      int *pstatus) {
  static char line[kReaderLen];
  return keyvalue<double>(line, "doublekeyvalue: string=%s, line=%s, value=%g\n", doubleexpr,
                          string, {pcb, ib, num, blkno, pstatus});
}

const char *replacekey_show(void) { return kShow; }

const char *replacekey_version(void) { return kVersion; }

int sp_is_delimeter(char *delimeter, char c) {
  if (c == '\0') return 1;
  return delimeter && std::strchr(delimeter, c) ? 1 : 0;
}
