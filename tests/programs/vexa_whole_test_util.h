// Shared pieces of the whole-process tests of output image files that a
// run stops writing (vexa_aff and vexa_curves): python3 checks that a file
// ends at a whole image, runs stopped by a signal at a chosen moment, and a
// file system of 3 MiB for a full disk.
#pragma once

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "vexa_program_test_util.h"

namespace vexatest {

// Checks of the files, from the format rules: whole(name) gives the block
// ids of a file that ends at a whole image and asserts it; kept(old, new)
// that the blocks of old stand unchanged at the start of new. PROG is the
// program, APPEND its options that append to an output image file.
inline const char *kWholeLib = R"PY(
import signal, subprocess, time

# The report of a block write that failed, behind the system's reason.
WRITE_FAILED = ("\n\nMODULE   : VexaImage\nROUTINE  : WriteImage\n\nWriteDataError\n\n"
                "Status = 100 -- ExternalErrorReport\n")

def blocks(content):
    out, pos = [], 0
    while pos < len(content):
        keys, hl = parse(content, pos)
        d = dict(keys)
        bs = int(d.get("OMX_BinarySize", "0"))
        assert pos + hl + bs <= len(content), ("a block cut short", pos, hl, bs, len(content))
        out.append((pos, hl, d))
        pos += hl + bs
    assert pos == len(content)
    return out

def whole(name):
    bl = blocks(open(name, "rb").read())
    general = bl[0][2]
    assert "OMX_DataFormatVersion" in general, general
    ids = [d["OMX_DataBlockID"] for _, _, d in bl[1:]]
    assert general["OMX_DataBlocks"].strip() == str(len(ids)), (general["OMX_DataBlocks"], len(ids))
    # every image with its data and its variance
    assert len(ids) % 2 == 0, ids[-3:]
    for i in range(0, len(ids), 2):
        n = ids[i].split(".")[0]
        assert ids[i:i + 2] == [n + ".Image.Psd", n + ".Image.Error"], ids[i:i + 2]
    return ids

def kept(old, new):
    a, b = open(old, "rb").read(), open(new, "rb").read()
    g = blocks(a)[0][1]
    assert b[g:len(a)] == a[g:], "the blocks that were there changed"
    ka, kb = dict(parse(a)[0]), dict(parse(b)[0])
    del ka["OMX_DataBlocks"], kb["OMX_DataBlocks"]
    assert ka == kb, (ka, kb)

def sequence(name, first, count, dim, keys=()):
    # count images with variances, numbered from first.
    write(name, b"".join(image(n, [float(n)] * dim * dim, dim, dim, keys) +
                         image(n, [0.5] * dim * dim, dim, dim, keys, memory=-1)
                         for n in range(first, first + count)))

def stop(args, delay, sig):
    # A run of PROG stopped by sig after delay seconds: (exit status, standard error).
    p = subprocess.Popen([PROG] + args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    time.sleep(delay)
    p.send_signal(sig)
    status = p.wait()
    err = p.stderr.read()
    p.stderr.close()
    return status, err

def stop_at(args, mark, sig):
    # A run of PROG stopped by sig once its standard output showed mark,
    # while it waits on that output; SIGPIPE comes from the reader closing
    # the pipe: (exit status, standard error).
    run = PausedRun(PROG, args)
    run.read_until(lambda: mark in run.out)
    if sig == signal.SIGPIPE:
        os.close(run.r)
    else:
        run.p.send_signal(sig)
    status = run.p.wait()
    err = run.p.stderr.read()
    run.p.stderr.close()
    if sig != signal.SIGPIPE:
        os.close(run.r)
    return status, err

def five(output="e5.omx"):
    # seq5.omx with five small images, one.omx with one, and output with
    # the five as PROG writes them.
    sequence("seq5.omx", 1, 5, 8)
    sequence("one.omx", 1, 1, 8)
    r = subprocess.run([PROG, "+gblk", "+var", "seq5.omx", output], stdout=subprocess.DEVNULL)
    assert r.returncode == 0, r
    assert whole(output) == ["%d.%s" % (n, c) for n in range(1, 6) for c in ("Image.Psd", "Image.Error")]

def only(*names, folder="."):
    # The folder holds these files and no other (the script beside them).
    want = sorted(names + (("script.py",) if folder == "." else ()))
    assert sorted(os.listdir(folder)) == want, os.listdir(folder)

def append_one(name, number):
    # The file takes one more image afterwards.
    before = whole(name)
    r = subprocess.run([PROG] + APPEND + ["-ofst", str(number), "one.omx", name],
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    assert (r.returncode, r.stderr) == (0, b""), r
    assert whole(name) == before + ["%d.Image.Psd" % number, "%d.Image.Error" % number]

def stopped(run, outcomes, name, base=None, what=None):
    # name (a copy of base first, when given) after run(), which gives
    # one of outcomes (exit status, standard error): whole, with the blocks
    # of base unchanged, and it takes one more image. Its exit status and
    # block ids after run().
    if base:
        write(name, open(base, "rb").read())
    status, err = run()
    assert (status, err) in outcomes, (what, status, err)
    ids = whole(name)
    if base:
        kept(base, name)
    append_one(name, 1000)
    return status, ids
)PY";

// STOPPING, every signal that ends a run by default and that a handler can
// catch, sent by kill (in a sanitizer's build without the faults, which the
// sanitizer takes for its own); those that dump core write none.
inline std::string StoppingSignals() {
  std::string text = R"PY(
import resource, signal
STOPPING = (signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGTRAP, signal.SIGABRT,
            signal.SIGUSR1, signal.SIGUSR2, signal.SIGPIPE, signal.SIGALRM, signal.SIGTERM,
            signal.SIGSTKFLT, signal.SIGXCPU, signal.SIGVTALRM, signal.SIGPROF, signal.SIGIO,
            signal.SIGPWR, signal.SIGSYS, signal.SIGRTMIN, signal.SIGRTMIN + 1, signal.SIGRTMAX)
resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
)PY";
#if !defined(__SANITIZE_ADDRESS__)
  text += "STOPPING += (signal.SIGILL, signal.SIGBUS, signal.SIGFPE, signal.SIGSEGV)\n";
#endif
  return text;
}

// kWholeLib for the program prog, which appends with the options append.
inline std::string WholeLib(const std::string &prog, const std::string &append) {
  return kPausedRunLib + std::string(kWholeLib) + StoppingSignals() + "PROG = '" + prog +
         "'\nAPPEND = " + append + "\n";
}

// A file system of 3 MiB for the tests of a full disk, mounted at "small"
// when the test may mount (as root); unmounted at the end.
class FullDiskTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    ASSERT_EQ(::mkdir("small", 0755), 0);
    if (::mount("tmpfs", "small", "tmpfs", 0, "size=3m") != 0)
      GTEST_SKIP() << "no tmpfs can be mounted here (" << std::strerror(errno) << ")";
    mounted = true;
  }
  void TearDown() override {
    if (mounted) ::umount("small");
    ProgramTest::TearDown();
  }
  bool mounted = false;
};

}  // namespace vexatest
