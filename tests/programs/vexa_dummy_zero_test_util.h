// Whole-process check shared by the two image programs: an input (or an
// output dummy option) without a defined dummy gives, file for file, what
// the same input with Dummy 0 gives. Each run is compared with the run of
// the Dummy 0 input: exit status, standard output and standard error
// exactly, the text file byte for byte, and every block of the image file
// with its binary data byte for byte and its header keys one for one. Only
// the keys that name the dummy (Dummy, DDummy, which keep what the input or
// the options say) and the history lines (the command line) may differ.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "vexa_program_test_util.h"

namespace vexatest {

// A run whose output has no defined dummy: name (of its output files), the
// dummy keys of the header of its input name.omx (a python list; empty: no
// input of its own), its input and that of the Dummy 0 run it is compared
// with, its options and those of the Dummy 0 run, and the dummy its output
// header names (a python number). An output option -odum comes first; the
// run's summary shows its value where the Dummy 0 run shows 0.
struct UndefinedDummy {
  std::string name;
  std::string keys;
  std::string input, zero_input;
  std::vector<std::string> options;
  std::vector<std::string> zero_options;
  std::string dummy;
};

// A dummy stream of 8 x 3 pixels with a full geometry, and the options of
// its dummy.
inline std::vector<std::string> DummyStream(const std::vector<std::string> &dummy) {
  std::vector<std::string> options = {"-i1dim", "8",    "3",      "-i1cen", "3.5",   "1",
                                      "-i1pix", "1e-4", "1e-4",   "-i1dis", "0.5",   "-i1wvl",
                                      "1.5e-10"};
  options.insert(options.end(), dummy.begin(), dummy.end());
  return options;
}

// From the header of the input: -1 within 1, -10 within 10, 0.05 (within
// the default tolerance 0.1); from the output options: the same three; the
// dummy of a dummy stream ("/dev/null"), which is filled with it: -1 within
// 1 and 0.05.
inline const std::vector<UndefinedDummy> kUndefinedDummies = {
    {"d1", "[('Dummy', -1), ('DDummy', 1)]", "d1.omx", "d0.omx", {}, {}, "-1"},
    {"d10", "[('Dummy', -10), ('DDummy', 10)]", "d10.omx", "d0.omx", {}, {}, "-10"},
    {"d005", "[('Dummy', 0.05)]", "d005.omx", "d0.omx", {}, {}, "0.05"},
    {"o1", "", "d0.omx", "d0.omx", {"-odum", "-1", "-oddum", "1"}, {"-odum", "0", "-oddum", "1"},
     "-1"},
    {"o10", "", "d0.omx", "d0.omx", {"-odum", "-10", "-oddum", "10"},
     {"-odum", "0", "-oddum", "10"}, "-10"},
    {"o005", "", "d0.omx", "d0.omx", {"-odum", "0.05"}, {"-odum", "0"}, "0.05"},
    {"s1", "", "/dev/null", "/dev/null", DummyStream({"-i1dum", "-1", "-i1ddum", "1"}),
     DummyStream({"-i1dum", "0", "-i1ddum", "1"}), "-1"},
    {"s005", "", "/dev/null", "/dev/null", DummyStream({"-i1dum", "0.05"}),
     DummyStream({"-i1dum", "0"}), "0.05"},
};

// Python: same_outputs(a, b, dummy) checks the output files out_<a>.* of a
// run against out_<b>.* of its Dummy 0 run as said above, and that the image
// file of a names the dummy given; check(a, b, dummy) notes its failure in
// failed.
inline const char *kDummyZeroLib = R"PY(
def text_bytes(name):
    lines = open(name, "rb").read().split(b"\r\n")
    return [l for l in lines if b"History-" not in l]

def image_blocks(name):
    content = open(name, "rb").read()
    blocks, pos = [], 0
    while pos < len(content):
        keys, hl = parse(content, pos)
        size = int(dict(keys).get("OMX_BinarySize", "0"))
        kept = [(k, v) for k, v in keys if k not in ("Dummy", "DDummy") and not k.startswith("History")]
        blocks.append((hl, kept, dict(keys).get("Dummy"), content[pos + hl:pos + hl + size]))
        pos += hl + size
    return blocks

def same_outputs(a, b, dummy):
    for ext in (".txt", ".omx"):
        fa, fb = "out_" + a + ext, "out_" + b + ext
        assert os.path.exists(fa) == os.path.exists(fb), (fa, fb)
        if not os.path.exists(fb):
            continue
        if ext == ".txt":
            ta, tb = text_bytes(fa), text_bytes(fb)
            assert ta == tb, [(x, y) for x, y in zip(ta, tb) if x != y][:3]
            continue
        ba, bb = image_blocks(fa), image_blocks(fb)
        assert len(ba) == len(bb), (len(ba), len(bb))
        for (hla, ka, da, ra), (hlb, kb, db, rb) in zip(ba, bb):
            assert (hla, ka) == (hlb, kb), (ka, kb)
            assert ra == rb, [(x, y) for x, y in zip(ra, rb) if x != y][:8]
            if dict(ka).get("OMX_DataBlockID", "").endswith(".Image.Psd"):
                assert float(da) == dummy and float(db) == 0, (da, db)

failed = []
def check(a, b, dummy):
    try:
        same_outputs(a, b, dummy)
    except AssertionError as e:
        failed.append("%s against %s: %r" % (a, b, e))
)PY";

// The test directory's runs: make(name, keys) is a python call that writes
// <name>.omx with the given dummy keys; option set k of runs is run with
// each undefined dummy, on its input into out_<name>_<k><ext> (ext: the
// output's extension), and compared with the run of its Dummy 0 options on
// d0.omx into out_zero<n>_<k><ext>.
class DummyZeroTest : public ProgramTest {
 protected:
  void ExpectAsWithDummyZero(const std::string &lib, const std::string &make,
                             const std::vector<std::vector<std::string>> &runs,
                             const std::string &ext) {
    std::string script = lib + "\n" + make + "('d0', [('Dummy', 0)])\n";
    for (const UndefinedDummy &u : kUndefinedDummies)
      if (!u.keys.empty()) script += make + "('" + u.name + "', " + u.keys + ")\n";
    Py(script);
    std::string checks;
    for (size_t k = 0; k < runs.size(); ++k) {
      const std::vector<std::string> &options = runs[k];
      const std::string set = "_" + std::to_string(k);
      // The Dummy 0 runs, one per Dummy 0 input and options.
      std::map<std::vector<std::string>, std::pair<std::string, ProgramResult>> zero;
      auto zero_key = [](const UndefinedDummy &u) {
        std::vector<std::string> key = u.zero_options;
        key.push_back(u.zero_input);
        return key;
      };
      for (const UndefinedDummy &u : kUndefinedDummies) {
        auto [it, fresh] = zero.try_emplace(zero_key(u));
        if (!fresh) continue;
        auto &[zero_name, z] = it->second;
        zero_name = "zero" + std::to_string(zero.size()) + set;
        z = RunInto(options, u.zero_options, u.zero_input, zero_name, ext);
        EXPECT_EQ(z.status, 0) << z.out << z.err;
      }
      for (const UndefinedDummy &u : kUndefinedDummies) {
        SCOPED_TRACE(u.name + " " + Words(options) + Words(u.options));
        const auto &[zero_name, z] = zero[zero_key(u)];
        const std::string name = u.name + set;
        const ProgramResult r = RunInto(options, u.options, u.input, name, ext);
        EXPECT_EQ(r.status, z.status);
        EXPECT_EQ(r.err, z.err);
        std::string want = Renamed(z.out, "out_" + zero_name, "out_" + name);
        want = Renamed(want, u.zero_input, u.input);
        if (!u.options.empty() && u.options[0] == "-odum")
          want = Renamed(want, "output dummy       : 0\n",
                         "output dummy       : " + u.options[1] + "\n");
        EXPECT_EQ(r.out, want);
        checks += "check('" + name + "', '" + zero_name + "', " + u.dummy + ")\n";
      }
    }
    Check(lib + kDummyZeroLib + checks + "print('\\n'.join(failed) or 'ok')\n");
  }

 private:
  // Runs options and extra on input into out_<name><ext>.
  ProgramResult RunInto(const std::vector<std::string> &options,
                        const std::vector<std::string> &extra, const std::string &input,
                        const std::string &name, const std::string &ext) {
    std::vector<std::string> args = options;
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(input);
    args.push_back("out_" + name + ext);
    for (const char *e : {".txt", ".omx"}) std::remove(("out_" + name + e).c_str());
    return Run(args);
  }

  // out with every from replaced by to.
  static std::string Renamed(const std::string &out, const std::string &from,
                             const std::string &to) {
    std::string renamed;
    size_t done = 0;
    for (size_t pos = out.find(from); pos != std::string::npos; pos = out.find(from, done)) {
      renamed.append(out, done, pos - done).append(to);
      done = pos + from.size();
    }
    return renamed.append(out, done, std::string::npos);
  }

  static std::string Words(const std::vector<std::string> &words) {
    std::string s;
    for (const auto &w : words) s += w + " ";
    return s;
  }
};

}  // namespace vexatest
