// Helpers of the header-list and history tests: a fixture with a scratch
// directory and a python3 reader and writer of omx headers of the tests' own,
// written from the format rules (value escapes, quoting, continuation keys,
// block and header lengths), so that nothing the library writes is checked by
// the library itself.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "omxpack/omxio/omxio.h"
#include "omxio_files_test_util.h"
#include "omxpack/omxio/omxio_settings_internal.h"

namespace liststest {

// python3: decode(text) and encode(raw) of header values, read_omx(name)
// checks the layout of every block and returns its keys in file order as
// (key, raw text, decoded value); blocks_of(name) a list of dicts per block
// with continuation keys joined; omx_file(blocks) builds a file of headers
// without arrays (each block a list of (key, raw value) pairs).
inline const char *kListsPython = R"PY(
WHITE = b" \t\r\n\f\v"

def decode(text):
    t = text
    i = 0
    while i < len(t) and t[i] in " \t\r\n\f\v":
        i += 1
    if i < len(t) and t[i] == '"':
        i += 1
    out = []     # (char, escaped)
    esc = {":": ";", ")": "}", "(": "{", "s": " ", "t": "\t", "f": "\f", "v": "\v",
           "n": "\n", "r": "\r", "l": "\n"}
    while i < len(t):
        c = t[i]
        if c in "\r\n":
            i += 1
            continue
        if c == "\\":
            if i + 1 >= len(t):
                break
            d = t[i + 1]
            if d in "\r\n":
                i += 3
                continue
            out.append((esc.get(d, d), d in esc))
            i += 2
            continue
        out.append((c, False))
        i += 1
    while out and not out[-1][1] and out[-1][0] in " \t\r\n\f\v":
        out.pop()
    if out and out[-1][0] == '"':
        out.pop()
    return "".join(c for c, _ in out)

def encode(raw):
    t = (raw.replace("\\", "\\\\").replace(";", "\\:").replace("{", "\\(")
            .replace("}", "\\)").replace("\r\n", "\\l").replace("\n", "\\l").replace("\r", "\\l"))
    if t == "" or t[0] in ' \t\r\n\f\v"' or t[-1] in ' \t\r\n\f\v"':
        return '"' + t + '"'
    return t

def read_omx(name):
    data = open(name, "rb").read()
    pos = 0
    blocks = []
    while pos < len(data):
        assert data[pos:pos + 3] == b"{\r\n", (pos, data[pos:pos + 20])
        p = pos + 3
        keys = []
        while data[p:p + 1] not in (b" ", b"\r"):
            eq = data.index(b" = ", p)
            semi = data.index(b" ;\r\n", eq)
            key = data[p:eq].decode("latin-1")
            raw = data[eq + 3:semi].decode("latin-1")
            assert "\r" not in raw and "\n" not in raw, raw
            keys.append((key, raw, decode(raw)))
            p = semi + 4
        # blanks, CR LF between padding lines, then the end marker
        end = data.index(b"\r\n}\n", p)
        pad = data[p:end]
        assert pad.replace(b"\r\n", b"").strip(b" ") == b"", pad
        length = end + 4 - pos
        assert length % 512 == 0, length
        d = dict((k, v) for k, _, v in keys)
        if "OMX_HeaderSize" in d:
            assert int(d["OMX_HeaderSize"]) == length, (d["OMX_HeaderSize"], length)
        binary = int(d.get("OMX_BinarySize", "0"))
        assert binary % 512 == 0
        blocks.append(keys)
        pos += length + binary
    assert pos == len(data), (pos, len(data))
    return blocks

def joined(keys):
    # continuation keys Key~1, Key~2, ... joined to their base key, file order kept
    out = []
    for k, _, v in keys:
        if "~" in k:
            base, n = k.split("~", 1)
            assert out and out[-1][0] == base, (k, out[-1:])
            out[-1] = (base, out[-1][1] + v)
        else:
            out.append((k, v))
    return out

def user_keys(keys):
    # the keys a program writes: no library or compatibility keys
    return [(k, v) for k, v in joined(keys)
            if not k.upper().startswith("OMX_") and k not in ("HeaderID", "Size", "Image")]

def omx_header(pairs, minimum=512):
    body = b"{\r\n" + b"".join(k.encode("latin-1") + b" = " + v.encode("latin-1") + b" ;\r\n"
                               for k, v in pairs)
    n = len(body) + 4
    length = max(-(-n // 512) * 512, minimum)
    return body + b" " * (length - n) + b"\r\n}\n"

def general(pairs, blocks=1):
    return omx_header([("OMX_DataFormatVersion", "2.42"), ("OMX_DataBlocks", str(blocks)),
                       ("OMX_BlockBoundary", "512"), ("OMX_DataKey-1", "Image.Psd")] + pairs)

def data_block(number, pairs, chain="Image.Psd", minimum=512):
    return omx_header([("OMX_DataBlockID", "%d.%s" % (number, chain)), ("OMX_BinarySize", "0")] + pairs,
                      minimum)

def write(name, content):
    with open(name, "wb") as f:
        f.write(content)
)PY";

// The interpreter for the independent checks, found once: the system's own
// python3 when there is one, else the program that "python3" on the path
// runs, named directly (a version manager's wrapper script costs far more
// than the interpreter's start).
inline const std::string &PythonInterpreter() {
  static const std::string path = [] {
    if (::access("/usr/bin/python3", X_OK) == 0) return std::string("/usr/bin/python3");
    std::string found;
    if (FILE *p = ::popen("python3 -c 'import sys; print(sys.executable)' 2>/dev/null", "r")) {
      char buf[4096];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) found.append(buf, n);
      ::pclose(p);
    }
    while (!found.empty() && (found.back() == '\n' || found.back() == '\r')) found.pop_back();
    return !found.empty() && ::access(found.c_str(), X_OK) == 0 ? found : std::string("python3");
  }();
  return path;
}

// The python side of PythonServer: reads requests "<L|R> <length> <dir>\n"
// followed by the script, runs each script in a copy of the namespace that
// the "L" scripts built (after changing into dir), and answers
// "<status> <length>\n" followed by what the script printed (tracebacks
// included) in UTF-8.
inline const char *kPythonServer = R"PY(
import io, os, sys, traceback
base = {"__name__": "__main__"}
inp, out = sys.stdin.buffer, sys.stdout.buffer
while True:
    line = inp.readline()
    if not line:
        break
    kind, length, where = line.decode("utf-8").rstrip("\n").split(" ", 2)
    source = inp.read(int(length)).decode("utf-8")
    ns = base if kind == "L" else dict(base)
    buf = io.StringIO()
    saved = sys.stdout, sys.stderr
    sys.stdout = sys.stderr = buf
    status = 0
    try:
        if where:
            os.chdir(where)
        exec(compile(source, "script.py", "exec"), ns)
    except SystemExit as e:
        status = e.code if isinstance(e.code, int) else (0 if e.code is None else 1)
    except BaseException:
        traceback.print_exc()
        status = 1
    finally:
        sys.stdout, sys.stderr = saved
    data = buf.getvalue().encode("utf-8", "surrogateescape")
    out.write(b"%d %d\n" % (status, len(data)))
    out.write(data)
    out.flush()
)PY";

// One python3 process for all scripts of the test program, so that each
// script costs its own run time only, not an interpreter start. It is
// started on first use with the python libraries of the file tests and of
// these tests loaded, talks over a socket pair (no SIGPIPE when it has died)
// and is started again after a failure.
class PythonServer {
 public:
  static PythonServer &Instance() {
    static PythonServer server;
    return server;
  }

  omxtest::PyResult Run(const std::string &dir, const std::string &script) {
    omxtest::PyResult r;
    if (fd_ < 0 && !Start()) {
      r.out = "python3 could not be started";
      return r;
    }
    if (!Request('R', dir, script, &r)) {
      Stop();
      r.status = -1;
      r.out += "\n(python3 ended)";
    }
    return r;
  }

  ~PythonServer() { Stop(); }

 private:
  PythonServer() = default;

  bool Start() {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
    const std::string interpreter = PythonInterpreter();
    pid_t pid = ::fork();
    if (pid < 0) {
      ::close(sv[0]);
      ::close(sv[1]);
      return false;
    }
    if (pid == 0) {
      ::dup2(sv[1], 0);
      ::dup2(sv[1], 1);
      ::execlp(interpreter.c_str(), interpreter.c_str(), "-c", kPythonServer,
               static_cast<char *>(nullptr));
      ::_exit(127);
    }
    ::close(sv[1]);
    fd_ = sv[0];
    pid_ = pid;
    omxtest::PyResult lib;
    if (!Request('L', "", std::string(omxtest::kPythonLib) + kListsPython, &lib) ||
        lib.status != 0) {
      Stop();
      return false;
    }
    return true;
  }

  void Stop() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  bool Send(const std::string &data) {
    size_t done = 0;
    while (done < data.size()) {
      ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  bool Receive(size_t count, std::string *data) {
    char buf[65536];
    while (count > 0) {
      ssize_t n = ::recv(fd_, buf, std::min(count, sizeof buf), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data->append(buf, static_cast<size_t>(n));
      count -= static_cast<size_t>(n);
    }
    return true;
  }

  bool ReceiveLine(std::string *line) {
    char c;
    for (;;) {
      ssize_t n = ::recv(fd_, &c, 1, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      if (c == '\n') return true;
      line->push_back(c);
    }
  }

  bool Request(char kind, const std::string &dir, const std::string &script,
               omxtest::PyResult *r) {
    std::string head = std::string(1, kind) + " " + std::to_string(script.size()) + " " + dir + "\n";
    if (!Send(head + script)) return false;
    std::string line;
    if (!ReceiveLine(&line)) return false;
    int status = -1;
    unsigned long length = 0;
    if (std::sscanf(line.c_str(), "%d %lu", &status, &length) != 2) return false;
    if (!Receive(length, &r->out)) return false;
    r->status = status;
    return true;
  }

  int fd_ = -1;
  pid_t pid_ = -1;
};

// Runs script, after the python libraries of the file tests and of these
// tests, in directory dir; its exit status and what it printed.
inline omxtest::PyResult RunListsPython(const std::string &dir, const std::string &script) {
  return PythonServer::Instance().Run(dir, script);
}

// A fresh empty scratch directory (made without a shell).
inline std::string ListsScratchDir(const std::string &name) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(VEXA_TEST_BINARY_DIR) / "omxio_files_tmp" / name;
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir, ec);
  EXPECT_FALSE(ec) << dir << ": " << ec.message();
  return dir.string();
}

// Fixture: default settings, no open files, lists or history blocks, and a
// fresh scratch directory named after the test.
class ListsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Reset();
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = ListsScratchDir(std::string("lists_") + info->test_suite_name() + "_" + info->name());
  }
  void TearDown() override { Reset(); }

  static void Reset() {
    omx_history_free(nullptr);
    omx_free_header(nullptr);
    omxtest::ResetLibrary();
    hist_debug(0);
    header_debug(0);
  }

  // Runs the script with both python libraries in the scratch directory;
  // returns what it printed.
  std::string Py(const std::string &script) {
    omxtest::PyResult r = RunListsPython(dir, script);
    EXPECT_EQ(r.status, 0) << r.out;
    return r.out;
  }

  std::string Path(const std::string &name) const { return dir + "/" + name; }

  int Open(const std::string &name, const char *mode) {
    int err = -1, status = -1;
    int s = omx_open_data_file(Path(name).c_str(), mode, &err, &status);
    EXPECT_GE(s, 0) << name << " " << mode << " err " << err;
    return s;
  }

  void Close(int stream) {
    int err = -1, status = -1;
    omx_close_data_file(stream, &err, &status);
    EXPECT_EQ(status, 0) << "err " << err;
  }

  std::string dir;
};

// The elements of a header list in key order as "key=value" lines.
inline std::string ListInKeyOrder(const char *header_key) {
  std::string out;
  const char *key = nullptr, *value = nullptr;
  int err = 0, status = 0;
  if (!omx_first_header_element(header_key, &key, &value, &err, &status)) return "<no list>";
  while (key) {
    out += std::string(key) + "=" + value + "\n";
    if (!omx_next_header_element(header_key, &key, &value, &err, &status)) return "<error>";
  }
  return out;
}

// What a stdio writer puts into a stream, as text.
template <class F>
std::string Printed(F print) {
  FILE *f = std::tmpfile();
  if (!f) return "<no tmpfile>";
  print(f);
  std::fflush(f);
  std::rewind(f);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

}  // namespace liststest
