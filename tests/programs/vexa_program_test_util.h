// Helpers of the whole-process tests of the image programs: a scratch
// directory per test (the test process works inside it, so that the
// programs see short relative names), and python3 scripts with a writer of
// omx image files, a reader of omx files and of text curves, and the
// reference computations (reference systems, area integration, affine
// sampling), all written from the format and the geometry rules, not taken
// from the programs.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "omxio_files_test_util.h"
#include "run_program.h"

namespace vexatest {

using omxtest::ReadFile;
using omxtest::WriteFile;

// Python helpers; kPythonLib (omxio_files_test_util.h) comes first.
inline const char *kImageLib = R"PY(
import math

def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]

def image(num, values, dim1, dim2, keys=(), memory=1, dtype="FloatValue", order="LowByteFirst"):
    # One image block: data (memory 1) or its variance (memory -1).
    chain = "Image.Psd" if memory == 1 else "Image.Error"
    data = pack(values, dtype, order)
    pairs = [("OMX_DataBlockID", "%d.%s" % (num, chain)), ("OMX_BinarySize", str(ceil(len(data), 512))),
             ("Dim_1", str(dim1)), ("Dim_2", str(dim2)), ("ByteOrder", order), ("DataType", dtype)]
    pairs += [(k, str(v)) for k, v in keys]
    return block(pairs, data)

def decode(d, raw):
    comp = d.get("Compression", "None")
    if comp in ("GzipCompression", "Gzip"):
        raw = zlib.decompressobj(31).decompress(raw)
    elif comp in ("ZCompression", "Z"):
        raw = zlib.decompressobj().decompress(raw)
    dims = []
    i = 1
    while "Dim_%d" % i in d:
        dims.append(int(d["Dim_%d" % i]))
        i += 1
    n = 1
    for x in dims:
        n *= x
    fmt = ("<" if d.get("ByteOrder", "HighByteFirst") == "LowByteFirst" else ">") + FMT[d["DataType"]] * n
    return dims, list(struct.unpack(fmt, raw[:struct.calcsize(fmt)]))

def read_omx(name):
    # {(chain, number): (keys, dims, values)} of every data block.
    content = open(name, "rb").read()
    ext = name.rsplit(".", 1)[-1] if "." in os.path.basename(name) else ""
    if ext.lower().startswith("gz"):
        content = gzip.decompress(content)
    elif ext.startswith(("z", "Z")):
        content = zlib.decompress(content)
    blocks = {}
    pos = 0
    while pos < len(content):
        keys, hl = parse(content, pos)
        d = dict(keys)
        bs = int(d.get("OMX_BinarySize", "0"))
        bid = d.get("OMX_DataBlockID", "")
        if bid and not bid.startswith("All."):
            num, chain = bid.split(".", 1)
            dims, values = decode(d, content[pos + hl:pos + hl + bs])
            blocks[(chain, int(num))] = (d, dims, values)
        pos += hl + bs
    return blocks

def curve_lines(name):
    # The lines of a text file; each must end with CR LF.
    text = open(name, "rb").read().decode("latin-1")
    assert text.endswith("\r\n"), repr(text[-20:])
    lines = text[:-2].split("\r\n")
    assert all("\n" not in l and "\r" not in l for l in lines)
    return lines

def data_rows(lines):
    # The data lines (those that begin with a number) as lists of floats.
    rows = []
    for l in lines:
        if l and (l[0].isdigit() or l[0] in "-+.") and not l.startswith("#"):
            rows.append([float(x) for x in l.split()])
    return rows

def close(a, b, rel=1e-5, tiny=1e-30):
    # within the six significant digits that "%g" writes
    return abs(a - b) <= rel * max(abs(a), abs(b)) + tiny

def check_rows(got, want, what):
    assert len(got) == len(want), (what, len(got), len(want), got, want)
    for r, (g, w) in enumerate(zip(got, want)):
        assert len(g) == len(w), (what, r, g, w)
        for c, (a, b) in enumerate(zip(g, w)):
            assert close(a, b), (what, "row", r, "column", c, a, b, g, w)

# Reference systems: (Off, Ps) of one axis, in single precision as the
# framework forms them.
def reference(rsys, O=0.0, Z=0.0, B=1.0, P=1.0, S=1.0, W=1.0):
    O, Z, B, P, S, W = map(f32, (O, Z, B, P, S, W))
    if rsys == "array":
        return 0.5, 1.0
    if rsys == "image":
        return f32(O + 0.5), 1.0
    if rsys == "center":
        return f32(f32(O - Z) + 0.5), 1.0
    if rsys == "region":
        return f32(O + 0.5), B
    if rsys == "real":
        return f32(O + 0.5), P
    off = f32(f32(O - Z) + 0.5)
    if rsys == "normal":
        return off, P
    if rsys == "tangens":
        return off, f32(P / S)
    if rsys == "vexa":
        return off, f32((1e-9 / W) * f32(P / S))
    raise ValueError(rsys)

def dummy_defined(d, dd):
    return abs(d) > max(dd, 0.1)

def is_dummy(v, d, dd):
    return dummy_defined(d, dd) and not abs(f32(v - d)) > dd

def integrate(img, var, dim1, dim2, d, dd, lo1, lo2, hi1, hi2, minimum=0.5, ave=True):
    # Mean and variance of the mean over the rectangle (index coordinates,
    # pixel i spans i - 0.5 .. i + 0.5), each valid pixel weighted by its
    # overlap u; the variance is sum(u var) / sum(u)^2, missing (None) when a
    # contributing pixel has none. None without enough covered area. Without
    # ave the sums: sum(u v) and sum(u var).
    s = w = vs = 0.0
    n = 0
    allvar = True
    for j in range(dim2):
        o2 = min(hi2, j + 0.5) - max(lo2, j - 0.5)
        if o2 <= 0:
            continue
        for i in range(dim1):
            o1 = min(hi1, i + 0.5) - max(lo1, i - 0.5)
            if o1 <= 0:
                continue
            v = img[i + j * dim1]
            if is_dummy(v, d, dd):
                continue
            u = o1 * o2
            s += u * v
            w += u
            n += 1
            e = var[i + j * dim1] if var is not None else 0.0
            if e >= 0:
                vs += u * e
            else:
                allvar = False
    area = (hi1 - lo1) * (hi2 - lo2)
    if n == 0 or abs(w) < 1e-32 or minimum * abs(area) > abs(w):
        return None
    if not ave:
        return s, (vs if allvar else None)
    return s / w, (vs / (w * w) if allvar else None)

def bilinear(img, dim1, dim2, d, dd, x1, x2, minimum=0.5):
    # Interpolation at index coordinates (x1, x2) over the valid neighbours.
    i1, i2 = math.floor(x1), math.floor(x2)
    r1, r2 = x1 - i1, x2 - i2
    s = w = 0.0
    for (a, b, u) in ((i1, i2, (1 - r1) * (1 - r2)), (i1 + 1, i2, r1 * (1 - r2)),
                      (i1, i2 + 1, (1 - r1) * r2), (i1 + 1, i2 + 1, r1 * r2)):
        if u <= 0 or not (0 <= a < dim1 and 0 <= b < dim2):
            continue
        v = img[a + b * dim1]
        if is_dummy(v, d, dd):
            continue
        s += u * v
        w += u
    if w <= 0 or minimum > w:
        return None
    return s / w

def output_range(n_out, off_out, ps_out, n_in, off_in, ps_in):
    # First and last output pixel within the world interval common to the
    # output and the input (pixel centres rounded as the range routine does).
    def edges(n, off, ps):
        a, c = (off - 0.5) * ps, (off + n - 0.5) * ps
        return min(a, c), max(a, c)
    a1, c1 = edges(n_out, off_out, ps_out)
    a2, c2 = edges(n_in, off_in, ps_in)
    w1, w3 = max(a1, a2), min(c1, c2)
    l, u = sorted((w1 / ps_out - off_out, w3 / ps_out - off_out))
    return max(math.floor(l + 0.5), 0), min(math.ceil(u - 0.5), n_out - 1)

def project(img, var, dim1, dim2, d, dd, out1, out2, ref_in, ref_out, ave=True):
    # The output image of the curve program: every output pixel (i1, i2) in
    # range integrated over its edges mapped into input index coordinates.
    # ref_in, ref_out: ((Off_1, Ps_1), (Off_2, Ps_2)). Pixels out of range or
    # without value are None.
    (o1i, p1i), (o2i, p2i) = ref_in
    (o1o, p1o), (o2o, p2o) = ref_out
    lo1, hi1 = output_range(out1, o1o, p1o, dim1, o1i, p1i)
    lo2, hi2 = output_range(out2, o2o, p2o, dim2, o2i, p2i)
    result = [None] * (out1 * out2)
    for k2 in range(lo2, hi2 + 1):
        a2 = ((k2 - 0.5 + o2o) * p2o) / p2i - o2i
        b2 = ((k2 + 0.5 + o2o) * p2o) / p2i - o2i
        for k1 in range(lo1, hi1 + 1):
            a1 = ((k1 - 0.5 + o1o) * p1o) / p1i - o1i
            b1 = ((k1 + 0.5 + o1o) * p1o) / p1i - o1i
            if var is None and abs((b1 - a1) - 1) < 1e-6 and abs((b2 - a2) - 1) < 1e-6:
                v = bilinear(img, dim1, dim2, d, dd, (a1 + b1) / 2, (a2 + b2) / 2)
                r = None if v is None else (v, None)
            else:
                r = integrate(img, var, dim1, dim2, d, dd, min(a1, b1), min(a2, b2), max(a1, b1),
                              max(a2, b2), ave=ave)
            result[k1 + k2 * out1] = r
    return result

def abscissa(i, off, ps, waxs_k=None, scf=1.0):
    x = f32(f32(float(i) + off) * ps)
    if waxs_k is not None:
        x = f32(f32(2 * waxs_k) * math.sin(math.atan(f32(x / waxs_k)) / 2))
    return f32(x * f32(scf))

def expected_rows(values, out1, out2, off, ps, d, dd, waxs_k=None, scf=1.0, write_all=False,
                  with_var=True):
    # Data lines from projected pixels (value, variance) or None: the
    # abscissa, then value and error per row; invalid pixels carry the dummy
    # and the dummy error; a column without valid pixel only with write_all.
    derr = d if dummy_defined(d, dd) and d < 0 else -1.0
    rows = []
    for i in range(out1):
        col = [values[i + j * out1] for j in range(out2)]
        if not write_all and all_invalid(col, d, dd):
            continue
        row = [abscissa(i, off, ps, waxs_k, scf)]
        for p in col:
            if p is None or is_dummy(p[0], d, dd):
                row += [d, derr]
            else:
                v, e = f32(p[0]), p[1]
                if with_var:
                    row += [v, derr if e is None or e < 0 else math.sqrt(f32(e))]
                else:
                    row += [v, derr if v < -1 else math.sqrt(abs(v))]
        rows.append(row)
    return rows

def all_invalid(col, d, dd):
    return all(p is None or is_dummy(p[0], d, dd) for p in col)
)PY";

// A python helper for a run caught in the middle: its standard output is a
// pipe of one page that the script reads only on demand, so that the run
// waits on its output as soon as the page and its own buffer are full, and
// goes on when the script reads again.
inline const char *kPausedRunLib = R"PY(
import fcntl
import subprocess

class PausedRun:
    def __init__(self, program, args):
        r, w = os.pipe()
        fcntl.fcntl(w, getattr(fcntl, "F_SETPIPE_SZ", 1031), 4096)
        self.p = subprocess.Popen([program] + args, stdout=w, stderr=subprocess.PIPE)
        os.close(w)
        self.r = r
        self.out = b""

    def read_until(self, done):
        # Reads the run's output until done() holds.
        while not done():
            chunk = os.read(self.r, 4096)
            assert chunk, ("the run ended first", self.out[-300:])
            self.out += chunk

    def finish(self):
        # Reads the rest; (exit status, standard error).
        while True:
            chunk = os.read(self.r, 65536)
            if not chunk:
                break
            self.out += chunk
        os.close(self.r)
        err = self.p.stderr.read().decode()
        self.p.stderr.close()
        return self.p.wait(), err
)PY";

// Runs a program with its standard output on a terminal (a pseudo
// terminal of python3's pty module): run_on_terminal(args) gives its exit
// status, what the terminal showed and its standard error.
inline const char *kTerminalLib = R"PY(
import pty, subprocess

def run_on_terminal(args):
    master, slave = pty.openpty()
    p = subprocess.Popen(args, stdout=slave, stderr=subprocess.PIPE)
    os.close(slave)
    shown = b""
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:
            break
        if not chunk:
            break
        shown += chunk
    err = p.stderr.read()
    status = p.wait()
    os.close(master)
    return status, shown, err
)PY";

// Describes a run for failure messages.
inline std::string Describe(const std::vector<std::string> &args, const ProgramResult &r) {
  std::string d = "args:";
  for (const auto &a : args) d += " '" + a + "'";
  return d + "\nstatus " + std::to_string(r.status) + "\nstdout:\n" + r.out + "\nstderr:\n" + r.err;
}

// A scratch directory for the running test under the program's own root;
// the test process works inside it.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string root = std::string(VEXA_TEST_BINARY_DIR) + "/" + Program() + "_tmp";
    ::mkdir(root.c_str(), 0755);
    dir = root + "/" + info->test_suite_name() + "." + info->name();
    std::string cmd = "rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    char buf[4096];
    ASSERT_NE(::getcwd(buf, sizeof buf), nullptr);
    previous = buf;
    ASSERT_EQ(::chdir(dir.c_str()), 0);
  }
  void TearDown() override { ASSERT_EQ(::chdir(previous.c_str()), 0); }

  // The file name of the program under test.
  static std::string Program() {
    std::string p = ProgramPath();
    return p.substr(p.rfind('/') + 1);
  }

  // Runs a python3 script (with the helpers above) in the scratch directory;
  // fails the test unless it exits with 0. Returns what it printed.
  std::string Py(const std::string &script) {
    omxtest::PyResult r = omxtest::RunPython(dir, std::string(kImageLib) + script);
    EXPECT_EQ(r.status, 0) << r.out;
    return r.out;
  }

  // Runs a python3 check that prints "ok" when it passes.
  void Check(const std::string &script) { EXPECT_EQ(Py(script), "ok\n"); }

  ProgramResult Run(const std::vector<std::string> &args, const std::string &input = "") {
    return RunProgram(ProgramPath(), args, input);
  }

  static bool Exists(const std::string &name) {
    struct stat st;
    return ::stat(name.c_str(), &st) == 0;
  }

  // Writes the corpus of damaged files of the data-file library's tests
  // (tests/omxio_files_damaged_test.cpp, taken from that file so that both
  // tests see the same files) into the scratch directory as <name>.omx.
  // Returns the names; none when the corpus cannot be found.
  std::vector<std::string> WriteDamagedCorpus() {
    const std::string source =
        ReadFile(std::string(VEXA_TEST_SOURCE_DIR) + "/omxio_files_damaged_test.cpp");
    const std::string begin = "const char *kCorpus = R\"PY(", end = ")PY\";";
    const size_t b = source.find(begin);
    const size_t e = b == std::string::npos ? b : source.find(end, b);
    if (e == std::string::npos) return {};
    const std::string corpus = source.substr(b + begin.size(), e - b - begin.size());
    std::string names = Py(corpus + "\nprint(' '.join(sorted(files)))\n");
    names = names.substr(names.find('\n') + 1);  // behind the count the corpus prints
    std::vector<std::string> files;
    for (size_t pos = 0; pos < names.size();) {
      size_t stop = names.find_first_of(" \n", pos);
      if (stop == std::string::npos) stop = names.size();
      if (stop > pos) files.push_back(names.substr(pos, stop - pos));
      pos = stop + 1;
    }
    return files;
  }

  std::string dir;
  std::string previous;
};

// The names of the entries of a directory.
inline std::set<std::string> Entries(const std::string &path) {
  std::set<std::string> names;
  if (DIR *d = ::opendir(path.c_str())) {
    while (dirent *e = ::readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
    ::closedir(d);
  }
  return names;
}

// A failing run of a damaged input: a status of its own (no signal, no time
// limit, no internal error) and a message on standard error beside the
// status line.
inline void ExpectCleanFailure(const std::vector<std::string> &args, const ProgramResult &r) {
  EXPECT_NE(r.status, 124) << "hangs: " << Describe(args, r);
  EXPECT_GT(r.status, 0) << "crashed: " << Describe(args, r);
  EXPECT_NE(r.status, 255) << "no internal error: " << Describe(args, r);
  EXPECT_NE(r.err.find("Status = " + std::to_string(r.status)), std::string::npos) << Describe(args, r);
  EXPECT_GT(r.err.size(), std::string("\nStatus = 100 -- ExternalErrorReport\n").size())
      << "a message beside the status: " << Describe(args, r);
}

// Runs the program under test with a time limit of 20 s (exit status 124
// when it hangs).
inline ProgramResult RunLimited(const std::vector<std::string> &args) {
  std::vector<std::string> all = {"20", ProgramPath()};
  all.insert(all.end(), args.begin(), args.end());
  return RunProgram("/usr/bin/timeout", all);
}

// Runs the program under test with a time limit of 20 s and at most
// limit_mb megabytes of memory: an address-space limit, or, when built with
// AddressSanitizer (which needs a vast address space of its own), the
// largest allocation its allocator grants.
inline ProgramResult RunWithMemoryLimit(const std::vector<std::string> &args, int limit_mb) {
#if defined(__SANITIZE_ADDRESS__)
  std::vector<std::string> all = {"20", ProgramPath()};
  all.insert(all.end(), args.begin(), args.end());
  return RunProgram("/usr/bin/timeout", all, "",
                    {"ASAN_OPTIONS=allocator_may_return_null=1:max_allocation_size_mb=" +
                     std::to_string(limit_mb)});
#else
  const std::string limit = "ulimit -v " + std::to_string(limit_mb * 1024);
  std::vector<std::string> all = {"20", "/bin/sh", "-c", limit + " && exec \"$0\" \"$@\"",
                                  ProgramPath()};
  all.insert(all.end(), args.begin(), args.end());
  return RunProgram("/usr/bin/timeout", all);
#endif
}

// Runs the program under test through /bin/sh with a redirection of its
// standard streams ("> o.omx", "2>> o.omx", "> /dev/null"); what goes to a
// stream that is not redirected is returned as with RunProgram.
inline ProgramResult RunRedirected(const std::string &redirection,
                                   const std::vector<std::string> &args) {
  std::vector<std::string> all = {"-c", "exec \"$0\" \"$@\" " + redirection, ProgramPath()};
  all.insert(all.end(), args.begin(), args.end());
  return RunProgram("/bin/sh", all);
}

// Runs args again with standard output on "/dev/null", on a new file and
// appended to one, and with standard error on a file: each run ends with 0,
// shows nothing on standard error and writes output with the bytes a run on
// pipes wrote, and a file behind standard output gets what that run showed.
inline void ExpectRunsAsOnPipes(const std::vector<std::string> &args, const std::string &output,
                                const std::string &bytes, const std::string &shown) {
  for (const char *redirection : {"> /dev/null", "> log.txt", ">> log.txt", "2> err.txt"}) {
    SCOPED_TRACE(redirection);
    std::remove(output.c_str());
    std::remove("log.txt");
    const ProgramResult r = RunRedirected(redirection, args);
    EXPECT_EQ(r.status, 0) << Describe(args, r);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(ReadFile(output) == bytes);
    if (std::string(redirection).find("log.txt") != std::string::npos) {
      EXPECT_EQ(ReadFile("log.txt"), shown);
    }
  }
  std::remove(output.c_str());
}

// What the scratch directory holds, recursively: for each entry below path
// its relative name and its kind with its content (a file's bytes, a link's
// target, "dir" for a directory), so that two snapshots compare every file
// and every entry that a run may have added, changed or removed.
inline std::map<std::string, std::string> Snapshot(const std::string &path = ".") {
  std::map<std::string, std::string> entries;
  for (const std::string &e : Entries(path)) {
    const std::string name = path == "." ? e : path + "/" + e;
    struct stat st;
    if (::lstat(name.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      char target[4096];
      const ssize_t n = ::readlink(name.c_str(), target, sizeof target);
      entries[name] = "link " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
    } else if (S_ISDIR(st.st_mode)) {
      entries[name] = "dir";
      for (const auto &sub : Snapshot(name)) entries.insert(sub);
    } else {
      entries[name] = "file " + ReadFile(name);
    }
  }
  return entries;
}

// The names of the entries that differ between two snapshots: added,
// removed, or of other kind or content.
inline std::set<std::string> Changed(const std::map<std::string, std::string> &before,
                                     const std::map<std::string, std::string> &after) {
  std::set<std::string> names;
  for (const auto &[name, content] : before) {
    const auto it = after.find(name);
    if (it == after.end() || it->second != content) names.insert(name);
  }
  for (const auto &entry : after)
    if (!before.count(entry.first)) names.insert(entry.first);
  return names;
}

// A run that a check refuses before it writes anything.
struct Refusal {
  std::vector<std::string> args;
  std::string err;  // the whole standard error
  int status;
  std::string output = "";  // the output file, when not the last argument
};

// Runs every case under a memory limit of 512 MB (a run that allocated what
// it is given fails at once instead of taking gigabytes) and expects its
// exit status and standard error exactly and every entry of the scratch
// directory as before. With new_output_may_stay_empty a new output file may
// be there empty (the opening makes it); it is removed then.
inline void ExpectRefusals(const std::vector<Refusal> &cases,
                           bool new_output_may_stay_empty = false) {
  for (const Refusal &c : cases) {
    SCOPED_TRACE(DescribeCase({c.args, "", "", c.err, c.status}));
    const std::map<std::string, std::string> before = Snapshot();
    const ProgramResult r = RunWithMemoryLimit(c.args, 512);
    EXPECT_EQ(r.status, c.status) << Describe(c.args, r);
    EXPECT_EQ(r.err, c.err);
    std::map<std::string, std::string> after = Snapshot();
    const std::string output = c.output.empty() ? c.args.back() : c.output;
    if (new_output_may_stay_empty && !before.count(output) && after.count(output) &&
        after[output] == "file ") {
      after.erase(output);
      std::remove(output.c_str());
    }
    EXPECT_EQ(Changed(before, after), std::set<std::string>{});
  }
}

}  // namespace vexatest
