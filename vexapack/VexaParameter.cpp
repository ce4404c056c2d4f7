// Program-defined options: definition in the pools of the command option
// table, and readers and updaters by name.
#include "VexaParameter.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "VexaError.h"
#include "VexaError_internal.h"
#include "VexaExpression.h"
#include "VexaOption.h"
#include "VexaReplacekey.h"
#include "VexaReplacekey_internal.h"
#include "omxpack/num/bounded.h"

namespace {

constexpr char kVersion[] = "VexaParameter V0.97 2007-06-17";
constexpr char kModule[] = "VexaParameter";
constexpr char kDuplicated[] = "ERROR: Option duplicated or reserved: ";
constexpr char kDefinitionFailed[] = "ERROR: Option definition failed: ";

// Names of the parameter types 1 to 8 (index = ptyp).
constexpr const char *kTypeNames[] = {nullptr, "flag", "line", "long", "lvexp",
                                      "float", "flexp", "mode", "rsys"};

// The pool of program options of each type in the command option table.
struct Pool {
  int ptyp;
  int first;
  int last;
};

constexpr Pool kPools[] = {
    {IO_tpflag, NFlgFst, NFlgLst},     {IO_tpline, NLinFst, NLinLst},
    {IO_tplong, NNumFst, NNumLst},     {IO_tplvexp, NLvexpFst, NLvexpLst},
    {IO_tpfloat, NArgFst, NArgLst},    {IO_tpflexp, NFlexpFst, NFlexpLst},
};

constexpr size_t kCodeChars = IO_CodeLen - 1;  // characters of an option code

const Pool *pool_of_type(int ptyp) {
  for (const Pool &p : kPools)
    if (p.ptyp == ptyp) return &p;
  return nullptr;
}

const Pool *pool_of_entry(int entry) {
  for (const Pool &p : kPools)
    if (entry >= p.first && entry <= p.last) return &p;
  return nullptr;
}

// The value record of pool entry e with its parts: a number (long or float)
// or a text of IO_len characters, and the set flag.
struct Slot {
  void *record = nullptr;
  long *long_value = nullptr;
  float *float_value = nullptr;
  char *text = nullptr;
  int *set = nullptr;
};

void bind(Slot *s, IO_long *r) {
  s->record = r;
  s->set = &r->I;
  s->long_value = &r->V;
}

void bind(Slot *s, IO_float *r) {
  s->record = r;
  s->set = &r->I;
  s->float_value = &r->V;
}

template <typename TextRecord>
void bind(Slot *s, TextRecord *r) {
  s->record = r;
  s->set = &r->I;
  s->text = r->V;
}

Slot slot_of(CmdBlk *pcb, int e) {
  Slot s;
  const Pool *pool = pool_of_entry(e);
  if (!pool) return s;
  int k = e - pool->first;
  switch (pool->ptyp) {
    case IO_tpflag: bind(&s, &pcb->Flg[k]); break;
    case IO_tplong: bind(&s, &pcb->Num[k]); break;
    case IO_tpfloat: bind(&s, &pcb->Arg[k]); break;
    case IO_tpline: bind(&s, &pcb->Lin[k]); break;
    case IO_tplvexp: bind(&s, &pcb->Lvexp[k]); break;
    case IO_tpflexp: bind(&s, &pcb->Flexp[k]); break;
  }
  return s;
}

// Evaluates (numbers) or copies (texts) text into the slot's value; the
// value is left unchanged on failure. Returns the status.
int store_value(const Slot &s, const char *text) {
  int status = Success;
  if (s.long_value) {
    long v = longexpr(text, &status);
    if (status == Success) *s.long_value = v;
  } else if (s.float_value) {
    float v = floatexpr(text, &status);
    if (status == Success) *s.float_value = v;
  } else if (s.text) {
    const char *t = text ? text : "";
    if (std::strlen(t) > static_cast<size_t>(IO_len - 1)) return ScanError;  // never cut
    copy_bounded(s.text, IO_len, t);
  } else {
    status = OutOfRange;
  }
  return status;
}

const char *text_or_empty(const char *s) { return s ? s : ""; }

// The name lower-cased, as option codes are stored.
std::string lowered(const char *name) {
  std::string lower(text_or_empty(name));
  for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

[[noreturn]] void definition_error(const char *prefix, const char *name) {
  std::fprintf(stderr, "%s%s\n", prefix, name);
  std::exit(-1);
}

// Common start of the readers and updaters: status Success, the error
// context, the table check and the lookup. Returns the entry, 0 on failure
// with the status set.
int find_entry(const char *routine, const char *option, CmdBlk *pcb, int *pstatus) {
  vexa_enter(pstatus, kModule, routine, option);
  if (!pcb || !pcb->co) {
    *pstatus = Failed;
    return 0;
  }
  // Codes are stored lower-cased: a name is found as it was defined.
  int e = search_command_option(pcb, lowered(option).c_str());
  if (!e) *pstatus = NoOption;
  return e;
}

// The pool entry named option of one of the accepted types; 0 with
// OutOfRange for an entry of another type or a built-in option.
int find_typed_entry(const char *routine, const char *option, CmdBlk *pcb,
                     std::initializer_list<int> accepted, int *pstatus) {
  int e = find_entry(routine, option, pcb, pstatus);
  if (!e) return 0;
  const Pool *pool = pool_of_entry(e);
  for (int ptyp : accepted)
    if (pool && pool->ptyp == ptyp) return e;
  *pstatus = OutOfRange;
  return 0;
}

// The record of the program option named option; a slot without record
// (status set, OutOfRange for a built-in option) on failure.
Slot find_slot(const char *routine, const char *option, CmdBlk *pcb, int *pstatus) {
  int e = find_entry(routine, option, pcb, pstatus);
  if (!e) return Slot();
  Slot s = slot_of(pcb, e);
  if (!s.record) *pstatus = OutOfRange;
  return s;
}

// The replacement a text reader applies (KeyContext::line or ::filename).
using LineReplacer = char *(KeyContext::*)(char *, size_t, const char *, long) const;

// A text option, key-replaced by replace when the context has image numbers;
// the context's status is not null.
IO_line read_line(const char *routine, LineReplacer replace, const char *option,
                  const KeyContext &k) {
  CmdBlk *pcb = k.pcb;
  IO_line result;
  result.V[0] = '\0';
  result.I = 0;
  int e = find_typed_entry(routine, option, pcb, {IO_tpline}, k.pstatus);
  if (!e) return result;
  const IO_line &rec = pcb->Lin[e - NLinFst];
  result.I = rec.I;
  if (k.num) {
    (k.*replace)(result.V, sizeof result.V, rec.V, 0);
    if (*k.pstatus != Success) return result;
  } else {
    copy_bounded(result.V, sizeof result.V, rec.V);  // same capacity
  }
  if (pcb->TestBit)
    std::printf("%s: %s.I=%d, %s.V=\"%s\"\n", routine, option, result.I, option, result.V);
  return result;
}

// The value as the trace formats print it ("%ld" or "%g").
long traced(long value) { return value; }
double traced(float value) { return static_cast<double>(value); }

// A number option of the plain type (its record as stored) or of the
// expression type (its text key-replaced and evaluated afresh, with the set
// flag of its record); trace is the reader's TestBit line.
template <typename Result, typename Value>
Result read_number(const char *routine, const char *trace, int plain_type, int expr_type,
                   Value (KeyContext::*keyvalue)(const char *) const, const char *option,
                   KeyContext k) {
  int ignored;
  if (!k.pstatus) k.pstatus = &ignored;
  CmdBlk *pcb = k.pcb;
  Result result = {0, 0};
  int e = find_typed_entry(routine, option, pcb, {plain_type, expr_type}, k.pstatus);
  if (!e) return result;
  Slot s = slot_of(pcb, e);
  result.I = *s.set;
  if (s.text) {
    result.V = (k.*keyvalue)(s.text);
    if (*k.pstatus != Success) return result;
  } else {
    result.V = s.long_value ? static_cast<Value>(*s.long_value) : static_cast<Value>(*s.float_value);
  }
  if (pcb->TestBit) std::printf(trace, option, result.I, option, traced(result.V));
  return result;
}

}  // namespace

int new_command_option(CmdBlk *pcb, int ptyp, const char *option) {
  const Pool *pool = pool_of_type(ptyp);
  if (!pcb || !pcb->co || !pool || !option || !option[0]) return 0;
  for (int e = pool->first; e <= pool->last; ++e) {
    OptDsc &d = pcb->co[e];
    if (d.code[0] != '\0') continue;
    // Codes are the first four characters of the name, lower-cased.
    size_t i = 0;
    for (; i < kCodeChars && option[i]; ++i)
      d.code[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(option[i])));
    d.code[i] = '\0';
    d.ptyp = ptyp;
    return e;
  }
  return 0;
}

int search_command_option(CmdBlk *pcb, const char *option) {
  if (!pcb || !pcb->co || !option || !option[0] || option[0] == '#') return 0;
  int count = pcb->co[0].npar;
  if (count > IO_CmdOptLen - 1) count = IO_CmdOptLen - 1;
  for (int e = 1; e < count; ++e)
    if (std::strncmp(pcb->co[e].code, option, kCodeChars) == 0) return e;
  return 0;
}

void option_define(int ptyp, const char *option, const char *defval, CmdBlk *pcb) {
  const char *name = text_or_empty(option);
  const char *def = text_or_empty(defval);
  if (pcb && pcb->TestBit)
    std::printf("option_define: type=%s, default %s.V=%s\n", option_type2string(ptyp), name, def);
  if (!pcb || !pcb->co || !name[0]) definition_error(kDefinitionFailed, name);

  // Options are found by their lower-cased names: check those.
  if (CheckOptionDuplication(pcb, lowered(name).c_str())) {
    std::fprintf(stderr, "%s-%s\n", kDuplicated, name);
    std::exit(-1);
  }

  int e = new_command_option(pcb, ptyp, name);
  if (!e) definition_error(kDefinitionFailed, name);
  pcb->co[e].npar = ptyp == IO_tpflag ? 0 : 1;

  // The default: numbers evaluated now (a flag is not turned into 0 or 1),
  // texts kept unevaluated; the set flag stays 0.
  if (store_value(slot_of(pcb, e), def) != Success) {
    std::fprintf(stderr, "%s%s: %s\n", kDefinitionFailed, name, def);
    std::exit(-1);
  }
}

IO_long option_flag(const char *option, CmdBlk *pcb, int *pstatus) {
  int ignored;
  if (!pstatus) pstatus = &ignored;
  IO_long result = {0, 0};
  int e = find_typed_entry("option_flag", option, pcb, {IO_tpflag}, pstatus);
  if (!e) return result;
  result = pcb->Flg[e - NFlgFst];
  if (pcb->TestBit)
    std::printf("option_flag: %s.I=%d, %s.V=%ld\n", option, result.I, option, result.V);
  return result;
}

IO_line option_line(const char *option, CmdBlk *pcb, ImgBlk *ib, long *num, long blkno,
                    int *pstatus) {
  int ignored;
  if (!pstatus) pstatus = &ignored;
  return read_line("option_line", &KeyContext::line, option, {pcb, ib, num, blkno, pstatus});
}

IO_line option_filename(const char *option, CmdBlk *pcb, ImgBlk *ib, long *num, long blkno,
                        int *pstatus) {
  int ignored;
  if (!pstatus) pstatus = &ignored;
  return read_line("option_filename", &KeyContext::filename, option,
                   {pcb, ib, num, blkno, pstatus});
}

IO_long option_long(const char *option, CmdBlk *pcb, ImgBlk *ib, long *num, long blkno,
                    int *pstatus) {
  return read_number<IO_long>("option_long", "option_long: %s.I=%d, %s.V=%ld\n", IO_tplong,
                              IO_tplvexp, &KeyContext::long_value, option,
                              {pcb, ib, num, blkno, pstatus});
}

IO_float option_float(const char *option, CmdBlk *pcb, ImgBlk *ib, long *num, long blkno,
                      int *pstatus) {
  return read_number<IO_float>("option_float", "option_float: %s.I=%d, %s.V=%g\n", IO_tpfloat,
                               IO_tpflexp, &KeyContext::float_value, option,
                               {pcb, ib, num, blkno, pstatus});
}

IO_long *option_flag_update(long Value, int I, const char *option, CmdBlk *pcb, int *pstatus) {
  int ignored;
  if (!pstatus) pstatus = &ignored;
  if (pcb && pcb->TestBit)
    std::printf("option_flag_update: option=%s V=%ld I=%d\n", text_or_empty(option), Value, I);
  int e = find_typed_entry("option_flag_update", option, pcb, {IO_tpflag}, pstatus);
  if (!e) return nullptr;
  IO_long *rec = &pcb->Flg[e - NFlgFst];
  rec->I = I;
  rec->V = Value;
  return rec;
}

void *option_parameter_update(const char *Value, int I, const char *option, CmdBlk *pcb,
                              int *pstatus) {
  int ignored;
  if (!pstatus) pstatus = &ignored;
  if (pcb && pcb->TestBit)
    std::printf("option_parameter_update: option=%s\n", text_or_empty(option));
  Slot s = find_slot("option_parameter_update", option, pcb, pstatus);
  if (!s.record) return nullptr;
  *pstatus = store_value(s, Value);
  if (*pstatus != Success) return nullptr;
  *s.set = I;
  return s.record;
}

void *option_parameter_search(const char *option, CmdBlk *pcb, int *pstatus) {
  int ignored;
  if (!pstatus) pstatus = &ignored;
  if (pcb && pcb->TestBit)
    std::printf("option_parameter_search: option=%s\n", text_or_empty(option));
  return find_slot("option_parameter_search", option, pcb, pstatus).record;
}

int option_type(const char *option, CmdBlk *pcb) {
  int e = search_command_option(pcb, lowered(option).c_str());
  return e ? pcb->co[e].ptyp : IO_tpnone;
}

const char *option_type2string(int ptyp) {
  if (ptyp >= IO_tpflag && ptyp <= IO_tprsys) return kTypeNames[ptyp];
  return "none";
}

const char *option_parameter_version(void) { return kVersion; }
