// Shared piece of the whole-process tests of runs in which one system call
// fails (vexa_aff and vexa_curves): strace makes the k-th call of a name
// fail with EIO, once for every k an uninterrupted run reaches, and the
// outcome of each run is checked.
#pragma once

#include <cstdlib>
#include <string>

#include "vexa_whole_test_util.h"

namespace vexatest {

// Python helpers beside WholeLib: sweep(args, calls, check_failed) runs
// PROG with args once per call of each name in calls that an uninterrupted
// run makes, that call failing with EIO, each time from the files there
// before. A run that ends with 0 must give exactly what the uninterrupted
// run gave (standard output, standard error, every file); any other run is
// handed to check_failed(before, after, want, status, err, what) with the
// files before and after it and those of the uninterrupted run; sweep
// returns the standard errors of the failed runs. scan_failure(name) is the
// report of a failed read of the block scan of name, failed_run(...) the
// checks every failed run passes.
inline const char *kFailingCallsLib = R"PY(
import collections, re

# LeakSanitizer cannot run under ptrace: in a sanitizer's build the traced
# runs go without it.
TRACED = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
# Only the traced calls stop the run (a seccomp filter): much faster.
STRACE = ["strace", "-f", "--seccomp-bpf"]

def files():
    return {n: open(n, "rb").read() for n in os.listdir(".")
            if n != "script.py" and os.path.isfile(n)}

def put(state):
    for n in os.listdir("."):
        if n != "script.py" and n not in state:
            os.remove(n)
    for n, c in state.items():
        write(n, c)

def call_counts(args, calls):
    subprocess.run(STRACE + ["-o", "calls.log", "-e", "trace=" + ",".join(calls), PROG] + args,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True, env=TRACED)
    counts = collections.Counter()
    for line in open("calls.log"):
        m = re.match(r"(?:\d+ +)?(\w+)\(", line)
        if m:
            counts[m.group(1)] += 1
    os.remove("calls.log")
    return counts

def scan_failure(name):
    # The report of a read that failed while the blocks of name were located.
    return ("\nMODULE   : VexaImage\nROUTINE  : OpenImageFile\n%s: Input/output error\n\n"
            "ErrorLocatingBlocks\n\nStatus = 100 -- ExternalErrorReport\n" % name)

def failed_run(before, after, status, err, what, output):
    # A failed run: a status with its report (or the dynamic loader's, whose
    # reads fail before the program runs, or the leak checker's of a
    # sanitizer's build, whose own reads fail), no warning, in3.omx as it was
    # and no file but output added. Whether the program made the report.
    loader = status == 127 and "error while loading shared libraries" in err
    runtime = status == 1 and "LeakSanitizer has encountered a fatal error" in err
    assert status != 0 and ("Status = %d" % status in err or loader or runtime), what
    assert "WARNING" not in err, what
    assert after["in3.omx"] == before["in3.omx"], what
    assert set(after) <= set(before) | {output}, (what, sorted(after))
    return not (loader or runtime)

def sweep(args, calls, check_failed):
    before = files()
    whole_run = subprocess.run([PROG] + args, capture_output=True, env=TRACED)
    assert whole_run.returncode == 0, whole_run
    want = files()
    put(before)
    counts = call_counts(args, calls)
    put(before)
    failed = []
    for call in calls:
        assert counts[call] > 0, (call, counts)
        for k in range(1, counts[call] + 1):
            r = subprocess.run(STRACE + ["-o", "/dev/null", "-e", "trace=" + call, "-e",
                                "inject=%s:error=EIO:when=%d" % (call, k), PROG] + args,
                               capture_output=True, env=TRACED)
            after = files()
            if r.returncode == 0:
                changed = sorted(n for n in set(after) | set(want) if after.get(n) != want.get(n))
                assert (r.stdout, r.stderr, changed) == (whole_run.stdout, whole_run.stderr, []), \
                    ("status 0 without the whole result", call, k, r.stderr, changed)
            else:
                err = r.stderr.decode("latin-1")
                check_failed(before, after, want, r.returncode, err, (call, k, err))
                failed.append(err)
            put(before)
    return failed
)PY";

// Why the tests cannot run here (no strace, or no tracing allowed), or "".
inline std::string StraceSkip() {
  static const int status = std::system("strace -o /dev/null true >/dev/null 2>&1");
  return status == 0 ? "" : "strace cannot trace here";
}

// kFailingCallsLib with WholeLib for the program prog (append: its options
// that append to an output image file).
inline std::string FailingCallsLib(const std::string &prog, const std::string &append) {
  return WholeLib(prog, append) + kFailingCallsLib;
}

}  // namespace vexatest
