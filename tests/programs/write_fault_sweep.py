#!/usr/bin/env python3
"""Fault-injection sweep of the runs that write files (vexa_aff, vexa_curves).

For each writing scenario, one uninterrupted run is traced (strace -f) to list
its system calls and count them per name. The run is then repeated once per
call, with strace injecting at the k-th call of that name a SIGTERM, an
input/output error (EIO) and, at the calls that write or make files, a full
disk (ENOSPC). After each run:

- a status of 0 only with the whole result: every output byte for byte as
  the uninterrupted run wrote it;
- otherwise every output byte for byte as it was before the run, or ending
  at a whole image of the uninterrupted run's result (an image file: whole
  blocks, each the uninterrupted run's, the images of an appended file kept;
  a text file: at the end of a whole scan; a compressed file: a whole gzip
  stream of such a file); a file the run made holds at least one image or
  is gone;
- the inputs unchanged, no file left that the run made (NAME.XXXXXX, an
  empty file), nothing left in TMPDIR, a symbolic link still the link;
- the next run on the same output works: an image file takes one more
  image, a text or compressed output is written whole.

    python3 write_fault_sweep.py VEXA_AFF VEXA_CURVES [options]

By default a deterministic sample of the calls is run (every call of the
names seen at most a few times, evenly spaced ones of the others);
--all or VEXA_SWEEP=all runs every call. --sample sanitizer runs a smaller
sample, for programs built with the sanitizers. Python 3 standard library
and strace only; without a working strace the sweep is skipped (status 77).
--inject chooses what is injected (signals SIG..., errors E...). Each
failure is printed as a line with the scenario, the system call and k, the
injection, the run's exit status, the file and what was wrong with it,
then the injected call as strace shows it (with the files of its
descriptors) and the first lines of the run's standard error; a summary
groups them at the end.
"""
import argparse
import concurrent.futures
import gzip
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.dirname(HERE)
TOOLS = os.path.join(TESTS, "..", "tools")
sys.path.insert(0, TOOLS)
import omxwrite  # noqa: E402

SKIP = 77


def checkers():
    """The python3 checks of the whole-process tests (omx writer and reader,
    whole-image checks), taken from the C++ test headers that hold them."""
    ns = {"PROG": None, "APPEND": []}
    for header, name in (("omxio_files_test_util.h", "kPythonLib"),
                         ("programs/vexa_program_test_util.h", "kImageLib"),
                         ("programs/vexa_program_test_util.h", "kPausedRunLib"),
                         ("programs/vexa_whole_test_util.h", "kWholeLib")):
        with open(os.path.join(TESTS, header)) as f:
            text = f.read()
        m = re.search(r'inline const char \*%s = R"PY\((.*?)\)PY";' % name, text, re.S)
        assert m, (header, name)
        exec(compile(m.group(1), header + ":" + name, "exec"), ns)
    return ns


LIB = checkers()

# The calls that write or make files: a full disk is injected there too.
WRITE_LIKE = {"write", "pwrite64", "writev", "pwritev", "pwritev2", "ftruncate", "fallocate",
              "openat", "open", "creat", "rename", "renameat", "renameat2", "link", "linkat",
              "symlink", "symlinkat", "mkdir", "mkdirat", "fsync", "fdatasync", "close",
              "copy_file_range", "sendfile", "fchmod", "fchown", "fsetxattr"}
# Calls not injected: the start of the program itself, and its end (a
# signal at exit_group comes too late to be delivered). brk gets no error:
# the kernel's brk never returns one (it gives the old break), and the C
# library takes an error code for a break.
NOT_INJECTED = {"execve", "exit_group"}
NO_ERROR = {"brk"}

GEOMETRY = {"PSize_1": 1e-4, "PSize_2": 1e-4, "Center_1": 2.0, "Center_2": 1.0,
            "SampleDistance": 1.0, "WaveLength": 1e-10}


def inputs(folder):
    # in3.omx: three images of 4 x 4 with variances; one.omx: one image.
    images = [{"data": [[n * 10 + r * 4 + c for c in range(4)] for r in range(4)],
               "keys": dict(GEOMETRY, Title="img%d" % n),
               "variance": [[1.0 + n] * 4 for _ in range(4)]} for n in (1, 2, 3)]
    omxwrite.write_images(os.path.join(folder, "in3.omx"), images)
    omxwrite.write_images(os.path.join(folder, "one.omx"), [
        {"data": [[7, 8, 9, 10]] * 4, "keys": dict(GEOMETRY, Title="one"),
         "variance": [[2.0] * 4] * 4}])
    return ["in3.omx", "one.omx"]


class Output:
    """An output file of a scenario: its name, its kind (omx, gz, text), and
    whether the run appends images to what it holds."""

    def __init__(self, name, kind, appends=False):
        self.name, self.kind, self.appends = name, kind, appends


class Scenario:
    """prep: runs (program, arguments) making the outputs that exist before;
    links: (link, target) made before; run: the swept run; next: the run
    after it, on the same outputs."""

    def __init__(self, name, program, run, outputs, nxt, prep=(), links=()):
        self.name, self.program, self.run, self.outputs = name, program, run, outputs
        self.next, self.prep, self.links = nxt, prep, links


AFF_NEXT = ("aff", ["-ofst", "1000", "one.omx", "out.omx"])
GBLK_NEXT = ("aff", ["+gblk", "-ofst", "1000", "one.omx", "out.omx"])
SCENARIOS = [
    Scenario("omx_new", "aff", ["in3.omx", "out.omx"], [Output("out.omx", "omx")], AFF_NEXT),
    Scenario("omx_replaced", "aff", ["+gblk", "-omod", "n", "in3.omx", "out.omx"],
             [Output("out.omx", "omx")], GBLK_NEXT,
             prep=[("aff", ["+gblk", "one.omx", "out.omx"])]),
    Scenario("omx_appended", "aff", ["+gblk", "-ofst", "2", "in3.omx", "out.omx"],
             [Output("out.omx", "omx", appends=True)], GBLK_NEXT,
             prep=[("aff", ["+gblk", "one.omx", "out.omx"])]),
    Scenario("omx_dangling_link", "aff", ["in3.omx", "out.omx"],
             [Output("t.omx", "omx")], AFF_NEXT, links=[("out.omx", "t.omx")]),
    Scenario("text_new", "curves", ["in3.omx", "out"], [Output("out.txt", "text")],
             ("curves", ["in3.omx,1,2", "out"])),
    Scenario("text_replaced", "curves", ["in3.omx", "out"], [Output("out.txt", "text")],
             ("curves", ["in3.omx,1,2", "out"]), prep=[("curves", ["one.omx", "out"])]),
    Scenario("text_and_omx_appended", "curves", ["-omod", "a", "-ofst", "2", "in3.omx", "out.omx"],
             [Output("out.txt", "text"), Output("out.omx", "omx", appends=True)],
             ("curves", ["-omod", "a", "-ofst", "1000", "one.omx", "out.omx"]),
             prep=[("curves", ["-omod", "a", "one.omx", "out.omx"])]),
    Scenario("text_dangling_link", "curves", ["in3.omx", "out"],
             [Output("t.txt", "text")], ("curves", ["in3.omx,1,2", "out"]),
             links=[("out.txt", "t.txt")]),
    Scenario("gz_new", "aff", ["-omod", "n", "in3.omx", "out.omx.gz"],
             [Output("out.omx.gz", "gz")], ("aff", ["-omod", "n", "one.omx", "out.omx.gz"])),
    Scenario("gz_replaced", "aff", ["-omod", "n", "in3.omx", "out.omx.gz"],
             [Output("out.omx.gz", "gz")], ("aff", ["-omod", "n", "one.omx", "out.omx.gz"]),
             prep=[("aff", ["-omod", "n", "one.omx", "out.omx.gz"])]),
    Scenario("gz_dangling_link", "aff", ["-omod", "n", "in3.omx", "out.omx.gz"],
             [Output("t.omx.gz", "gz")],
             ("aff", ["-omod", "n", "one.omx", "out.omx.gz"]), links=[("out.omx.gz", "t.omx.gz")]),
]

# What is injected: signals (SIG...), and errors; ENOSPC only at the calls
# that write or make files. --inject chooses others.
INJECTIONS = ["SIGTERM", "EIO", "ENOSPC"]
PROGRAMS = {}
WAIT = 120  # seconds a run may take
HUNG = -1000  # the status of a run killed after WAIT seconds
KEEP = []  # a true value: the folders of failing cases are kept


def run(folder, program, args, strace=(), tmpdir=None):
    env = dict(os.environ)
    if tmpdir:
        env["TMPDIR"] = tmpdir
    if strace:
        # LeakSanitizer cannot work under ptrace, and ends the run with a
        # fatal error: the traced runs go without it.
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
    try:
        r = subprocess.run(list(strace) + [PROGRAMS[program]] + args, cwd=folder, env=env,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, timeout=WAIT)
    except subprocess.TimeoutExpired:
        return HUNG, b"no end within %d s (killed)" % WAIT
    return r.returncode, r.stderr


def read(path):
    if not os.path.lexists(path):
        return None
    with open(path, "rb") as f:
        return f.read()


def counts(log, first_input):
    # Calls per name in an strace -f -y log (a call split by another
    # process's is counted at its start, not at "<... resumed>"); per name
    # those before the program's own code names its first input (the
    # loader's, and a sanitizer runtime's start); and the (name, k) of the
    # calls on a pipe the program made (a sanitizer runtime probes memory
    # through one of its own: an error there stops the runtime, not the
    # program).
    total, start, pipes = {}, None, set()
    with open(log) as f:
        for line in f:
            m = re.match(r"^\d+ +([a-z0-9_]+)\((\d*)(<pipe:)?", line)
            if start is None and '"%s"' % first_input in line and " execve(" not in line:
                start = dict(total)
            if m:
                name = m.group(1)
                total[name] = total.get(name, 0) + 1
                if m.group(3) and int(m.group(2)) > 2:
                    pipes.add((name, total[name]))
    return total, start or {}, pipes


# --- the checks of one file -------------------------------------------------

def omx_blocks(content):
    # (general block's keys or None, [bytes of each other block]) of an omx
    # file that ends at a whole block.
    bl = LIB["blocks"](content)
    assert bl, "no block"
    general = dict(bl[0][2]) if "OMX_DataFormatVersion" in bl[0][2] else None
    ends = [pos for pos, _, _ in bl] + [len(content)]
    parts = [content[a:b] for a, b in zip(ends, ends[1:])]
    return general, parts[1:] if general is not None else parts


def count_ok(general, got):
    # The general block (when there is one) counts the blocks after it.
    return general is None or general.get("OMX_DataBlocks", "").strip() == str(len(got))


def whole_omx(content, ref, before, appends):
    # None when content ends at a whole image of ref (at or after the images
    # of before when the run appends to it), else what is wrong.
    try:
        general, got = omx_blocks(content)
    except (AssertionError, ValueError, KeyError) as e:
        return "not whole blocks: %s" % (e.args,)
    rgeneral, want = omx_blocks(ref)
    if len(got) % 2 or not got:
        return "holds %d blocks, not whole images (at least one)" % len(got)
    if got != want[:len(got)]:
        first = next(i for i, (a, b) in enumerate(zip(got + [b""] * len(want), want)) if a != b)
        return "block %d differs from the uninterrupted run's (%d blocks, it has %d)" % (
            first + 1, len(got), len(want))
    if not count_ok(general, got):
        return "OMX_DataBlocks %r for %d blocks" % (general.get("OMX_DataBlocks"), len(got))
    for g in (general, rgeneral):
        if g is not None:
            g.pop("OMX_DataBlocks", None)
    if general != rgeneral:
        return "general block differs from the uninterrupted run's"
    if appends and before is not None and len(got) < len(omx_blocks(before)[1]):
        return "holds %d blocks, fewer than the %d it held before" % (
            len(got), len(omx_blocks(before)[1]))
    return None


def scan_ends(text):
    # The offsets in a text file at which a scan ends (an empty line and
    # "#S" begin the next one), and its end.
    return [m.start() for m in re.finditer(rb"\r\n#S ", text) if m.start() > 0] + [len(text)]


def whole_text(content, ref):
    if not ref.startswith(content):
        n = next(i for i, (a, b) in enumerate(zip(content + b"\0", ref)) if a != b)
        return "differs from the uninterrupted run's text at byte %d (%d bytes)" % (n, len(content))
    if len(content) not in scan_ends(ref):
        return "ends inside a scan (%d bytes; whole scans end at %s)" % (
            len(content), scan_ends(ref))
    return None


def gunzip(content):
    try:
        return gzip.decompress(content), None
    except (OSError, EOFError, zlib.error) as e:
        return None, "not a whole gzip stream (%d bytes): %s" % (len(content), e)


def check_state(out, content, before, ref):
    # None when an output after a failed or stopped run is acceptable.
    if content == before:
        return None
    if content is None:
        return "removed (it held %d bytes)" % len(before)
    if len(content) == 0:
        return "empty (%s)" % ("it held %d bytes" % len(before) if before is not None
                               else "the run made it")
    if out.kind == "text":
        return whole_text(content, ref)
    if out.kind == "gz":
        content, err = gunzip(content)
        if err:
            return err
        ref = gzip.decompress(ref)
        before = gzip.decompress(before) if before is not None else None
    return whole_omx(content, ref, before, out.appends)


def contents(kind, content):
    # What a file holds, in words: the images of an omx file (as the
    # numbers of its blocks), the scans of a text file.
    try:
        if kind == "gz":
            content = gzip.decompress(content)
        if kind == "text":
            return "scans " + ",".join(m.decode() for m in re.findall(rb"\r\n#S (\d+) ", content))
        ids = [LIB["parse"](b)[0][0][1] for b in omx_blocks(content)[1]]
        return "blocks " + ",".join(i.replace(".Image.", "") for i in ids)
    except (AssertionError, ValueError, KeyError, IndexError, OSError, EOFError, zlib.error):
        return "no whole " + ("scan" if kind == "text" else "blocks")


def first_difference(kind, a, b):
    # How a differs from the uninterrupted run's b.
    if a is None or b is None:
        return "missing" if a is None else "there, the uninterrupted run has none"
    n = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
    return "%d bytes (%s), the uninterrupted run's %d (%s), first difference at byte %d" % (
        len(a), contents(kind, a), len(b), contents(kind, b), n)


# --- scenarios ---------------------------------------------------------------

class Prepared:
    """A scenario's folder before the run, its reference results and the
    calls of the uninterrupted run."""


def prepare(sc, root):
    p = Prepared()
    p.sc = sc
    p.base = os.path.join(root, sc.name, "base")
    os.makedirs(p.base)
    p.inputs = inputs(p.base)
    for program, args in sc.prep:
        status, err = run(p.base, program, args)
        assert status == 0, (sc.name, "prep", args, status, err)
    for link, target in sc.links:
        os.symlink(target, os.path.join(p.base, link))
    p.names = sorted(os.listdir(p.base))
    p.before = {o.name: read(os.path.join(p.base, o.name)) for o in sc.outputs}
    p.input_bytes = {n: read(os.path.join(p.base, n)) for n in p.inputs}
    # The uninterrupted run, traced, and once more untraced: the same files.
    ref = os.path.join(root, sc.name, "ref")
    shutil.copytree(p.base, ref, symlinks=True)
    log = os.path.join(root, sc.name, "trace.log")
    tmpdir = os.path.join(root, sc.name, "tmp")
    os.mkdir(tmpdir)
    status, err = run(ref, sc.program, sc.run, ["strace", "-f", "-qq", "-y", "-o", log], tmpdir)
    assert status == 0, (sc.name, "uninterrupted run", status, err)
    p.err = err
    p.counts, p.at_start, p.pipes = counts(log, "in3.omx")
    p.ref = {o.name: read(os.path.join(ref, o.name)) for o in sc.outputs}
    plain = os.path.join(root, sc.name, "plain")
    shutil.copytree(p.base, plain, symlinks=True)
    assert run(plain, sc.program, sc.run, tmpdir=tmpdir) == (0, err), sc.name
    for o in sc.outputs:
        assert read(os.path.join(plain, o.name)) == p.ref[o.name], (sc.name, o.name)
    p.made = sorted(set(os.listdir(ref)) - set(p.names))
    # The next run after the uninterrupted one: what it adds to an image
    # file that it appends to, or the file it writes.
    again = os.path.join(root, sc.name, "next")
    shutil.copytree(ref, again, symlinks=True)
    status, err = run(again, *sc.next, tmpdir=tmpdir)
    assert (status, err) == (0, b""), (sc.name, "next run", status, err)
    p.next = {}
    for o in sc.outputs:
        after = read(os.path.join(again, o.name))
        if o.kind == "omx":
            p.next[o.name] = omx_blocks(after)[1][len(omx_blocks(p.ref[o.name])[1]):]
        else:
            p.next[o.name] = after
    return p


def unnumbered(block):
    # A block without its HeaderID, which counts the headers of the file.
    return re.sub(rb"\r\nHeaderID = [^\r]* ;\r\n", b"\r\n", block)


def check_next(p, folder, state):
    # What is wrong with the next run on the outputs as the case left them.
    status, err = run(folder, *p.sc.next, tmpdir=folder + ".tmp")
    if (status, err) != (0, b""):
        return None, "next run: status %d: %s" % (status, err.decode("latin-1").strip()[-300:])
    for o in p.sc.outputs:
        after = read(os.path.join(folder, o.name))
        if o.kind == "omx":
            had = omx_blocks(state[o.name])[1] if state[o.name] else []
            try:
                general, got = omx_blocks(after)
            except (AssertionError, ValueError, KeyError) as e:
                return o.name, "next run: not whole blocks: %s" % (e.args,)
            if (list(map(unnumbered, got)) != list(map(unnumbered, had + p.next[o.name]))
                    or not count_ok(general, got)):
                return o.name, "next run: not the %d blocks before and the %d it appends" % (
                    len(had), len(p.next[o.name]))
        elif after != p.next[o.name]:
            return o.name, "next run: " + first_difference(o.kind, after, p.next[o.name])
    for link, target in p.sc.links:
        if not os.path.islink(os.path.join(folder, link)):
            return link, "next run: the symbolic link to %s is gone" % target
    return None


def report_lines(err):
    # The first two lines of a run's standard error and its status line.
    lines = [l.strip() for l in err.decode("latin-1").splitlines() if l.strip()]
    return lines[:2] + [l for l in lines[2:] if l.startswith("Status = ")][-1:]


def run_case(p, root, name, k, injection):
    """Runs one injected case; returns a list of failures (dicts)."""
    sc = p.sc
    folder = os.path.join(root, sc.name, "%s.%d.%s" % (name, k, injection))
    tmpdir = folder + ".tmp"
    shutil.copytree(p.base, folder, symlinks=True)
    os.mkdir(tmpdir)
    log = folder + ".log"
    signalled = injection.startswith("SIG")
    action = ("signal=" if signalled else "error=") + injection
    # (strace's --seccomp-bpf would be quicker, but it delivers no injected
    # signal.)
    strace = ["strace", "-f", "-qq", "-y", "-o", log, "-e", "trace=" + name,
              "-e", "inject=%s:%s:when=%d" % (name, action, k)]
    status, err = run(folder, sc.program, sc.run, strace, tmpdir)
    failures = []
    with open(log) as f:
        traced = [re.sub(r"^\d+ +", "", line.rstrip("\n")) for line in f]
    os.remove(log)
    # The call injected into, with the files of its descriptors (-y).
    at = [i for i, line in enumerate(traced) if line.startswith(("--- %s {" % injection, name + "("))
          and (signalled or line.endswith(" (INJECTED)"))]
    at = next((i for i in at if not signalled or traced[i].startswith("---")), None)
    call = "" if at is None else traced[at - 1 if signalled else at]
    call = call.replace(folder + ".tmp", "$TMPDIR").replace(folder + "/", "").replace(folder, ".")
    call = call[:200]

    def fail(what, file=None):
        failures.append({"scenario": sc.name, "call": name, "k": k, "injection": injection,
                         "status": status, "file": file, "what": what, "at": call,
                         "stderr": report_lines(err)})

    if status == HUNG:
        fail("the run did not end within %d s" % WAIT)
    if at is None:
        # The run made fewer calls of that name than the uninterrupted one
        # (getrandom for a temporary name is called again when a name was
        # taken): checked as any other run, and named.
        print("note: %s %s#%d %s: the run did not reach that call" % (sc.name, name, k, injection))
    state = {o.name: read(os.path.join(folder, o.name)) for o in sc.outputs}
    for n in p.inputs:
        if read(os.path.join(folder, n)) != p.input_bytes[n]:
            fail("input changed", n)
    allowed = set(p.names) | set(p.made)
    for n in sorted(set(os.listdir(folder)) - allowed):
        fail("left behind (%d bytes)" % os.path.getsize(os.path.join(folder, n)), n)
    for n in os.listdir(tmpdir):
        fail("left behind in TMPDIR", n)
    for link, target in sc.links:
        path = os.path.join(folder, link)
        if not os.path.islink(path) or os.readlink(path) != target:
            fail("the symbolic link to %s is gone or changed (%s)" % (
                target, "missing" if not os.path.lexists(path) else "a file now"), link)
    for o in sc.outputs:
        if status == 0:
            if state[o.name] != p.ref[o.name]:
                fail("status 0 without the whole result: " +
                     first_difference(o.kind, state[o.name], p.ref[o.name]), o.name)
        else:
            what = check_state(o, state[o.name], p.before[o.name], p.ref[o.name])
            if what:
                fail(what, o.name)
    if not failures:
        bad = check_next(p, folder, state)
        if bad:
            fail(bad[1], bad[0])
    if not (KEEP and failures):
        shutil.rmtree(folder, ignore_errors=True)
        shutil.rmtree(tmpdir, ignore_errors=True)
    return failures


def spread(count, cap):
    # cap values of 1..count, evenly spaced, 1 and count among them (the
    # middle one when cap is 1).
    if count <= cap:
        return list(range(1, count + 1))
    if cap == 1:
        return [(count + 1) // 2]
    return sorted({1 + round(i * (count - 1) / (cap - 1)) for i in range(cap)})


# The samples: every call; for CI every call of a name seen at most 6
# times and 6 evenly spaced ones of the others; for the sanitizer builds
# (whose runs are slower, and whose runtime makes calls of its own before
# the program starts: an error there tests the runtime) 2 of each name that
# reads, writes, makes or locks files and 1 of the others, from the
# program's own calls.
SAMPLES = {"all": None, "ci": 6, "sanitizer": 2}
FILE_CALLS = WRITE_LIKE | {"read", "pread64", "lseek", "fcntl"}


def cases(p, sample):
    out = []
    for name, count in sorted(p.counts.items()):
        if name in NOT_INJECTED:
            continue
        injections = [i for i in INJECTIONS if i.startswith("SIG") or
                      (name not in NO_ERROR and (i != "ENOSPC" or name in WRITE_LIKE))]
        if sample == "all":
            ks = list(range(1, count + 1))
        elif sample == "ci":
            ks = spread(count, SAMPLES["ci"])
        else:
            first = p.at_start.get(name, 0)
            cap = SAMPLES["sanitizer"] if name in FILE_CALLS else 1
            ks = [first + k for k in spread(count - first, cap)] if count > first else []
        out += [(name, k, injection) for k in ks if (name, k) not in p.pipes
                for injection in injections]
    return out


def self_check(p):
    # The checks of a file after a failed run refuse what is not whole: the
    # uninterrupted run's result cut by one byte, cut inside its last image
    # or scan, without its first image, or emptied; and they take the result
    # itself and the file as it was before.
    for o in p.sc.outputs:
        ref, before = p.ref[o.name], p.before[o.name]
        assert check_state(o, ref, before, ref) is None, (p.sc.name, o.name)
        assert check_state(o, before, before, ref) is None, (p.sc.name, o.name)
        plain = gzip.decompress(ref) if o.kind == "gz" else ref
        if o.kind == "text":
            ends = scan_ends(plain)
            cuts = [plain[:-1], plain[:(ends[-2] + ends[-1]) // 2], plain[ends[0]:]]
        else:
            general, parts = omx_blocks(plain)
            head = plain[:len(plain) - sum(map(len, parts))]
            cuts = [plain[:-1], plain[:len(plain) - len(parts[-1]) // 2],
                    head + b"".join(parts[:-1]), head + b"".join(parts[2:])]
        cuts.append(b"")
        for cut in cuts:
            if o.kind == "gz":
                cut = gzip.compress(cut, mtime=0)
            assert check_state(o, cut, before, ref) is not None, (p.sc.name, o.name, len(cut))
        if o.kind == "gz":
            assert check_state(o, ref[:-1], before, ref) is not None, (p.sc.name, o.name)


def strace_works():
    if not shutil.which("strace"):
        return "strace is not installed"
    r = subprocess.run(["strace", "-f", "-qq", "-o", "/dev/null", "-e", "inject=getpid:error=EIO",
                        "true"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if r.returncode != 0:
        return "strace cannot trace here: " + r.stderr.decode("latin-1").strip()
    r = subprocess.run(["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=getpid",
                        "-e", "inject=getpid:signal=SIGTERM:when=1", "python3", "-c",
                        "import os; os.getpid()"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    if r.returncode != -15:
        return "strace does not pass the tracee's death by SIGTERM on (status %d)" % r.returncode
    return None


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("aff", help="the vexa_aff program")
    ap.add_argument("curves", help="the vexa_curves program")
    ap.add_argument("--all", action="store_true", help="every call (also VEXA_SWEEP=all)")
    ap.add_argument("--sample", choices=sorted(SAMPLES), default="ci",
                    help="which calls (default ci)")
    ap.add_argument("--jobs", type=int, default=int(os.environ.get("VEXA_SWEEP_JOBS", "2")),
                    help="runs at a time (default VEXA_SWEEP_JOBS, or 2)")
    ap.add_argument("--scenario", action="append", choices=[s.name for s in SCENARIOS],
                    help="only these scenarios")
    ap.add_argument("--case", metavar="CALL:K:INJECTION", action="append",
                    help="only these cases (e.g. write:3:EIO)")
    ap.add_argument("--inject", metavar="LIST", default=",".join(INJECTIONS),
                    help="signals and errors to inject, comma-separated (default %(default)s)")
    ap.add_argument("--keep", metavar="DIR",
                    help="work in DIR and keep the folders of the failing cases")
    ap.add_argument("--json", help="write the failures to this file")
    a = ap.parse_args()
    PROGRAMS["aff"], PROGRAMS["curves"] = os.path.abspath(a.aff), os.path.abspath(a.curves)
    # The runs start with the signals at their defaults, also when this
    # script was started with SIGINT and SIGQUIT ignored (as a shell starts
    # a job in the background): a run under test must see them as a user's
    # run does. (SIGPIPE and SIGXFSZ are restored by subprocess itself.)
    signal.signal(signal.SIGINT, signal.default_int_handler)
    signal.signal(signal.SIGQUIT, signal.SIG_DFL)
    sample = "all" if a.all or os.environ.get("VEXA_SWEEP") == "all" else a.sample
    INJECTIONS[:] = a.inject.split(",")
    why = strace_works()
    if why:
        print("SKIPPED: %s; the fault-injection sweep needs strace" % why)
        return SKIP
    chosen = [s for s in SCENARIOS if not a.scenario or s.name in a.scenario]
    assert chosen, a.scenario
    start = time.monotonic()
    failures = []
    total = 0
    if a.keep:
        os.makedirs(a.keep)
        KEEP.append(True)
    with tempfile.TemporaryDirectory(prefix="write_fault_sweep.", dir=os.getcwd()) as scratch:
        root = a.keep or scratch
        with concurrent.futures.ThreadPoolExecutor(max(1, a.jobs)) as pool:
            prepared = list(pool.map(lambda s: prepare(s, root), chosen))
            for p in prepared:
                self_check(p)
                todo = cases(p, "all" if a.case else sample)
                if a.case:
                    todo = [c for c in todo if "%s:%d:%s" % c in a.case]
                total += len(todo)
                found = []
                for f in pool.map(lambda c: run_case(p, root, *c), todo):
                    found += f
                for f in found:
                    print("FAIL %(scenario)s %(call)s#%(k)d %(injection)s: status %(status)d: "
                          "%(file)s: %(what)s" % f)
                    print("     at: %s" % f["at"] + ("\n     stderr: %s" % " | ".join(f["stderr"])
                                                   if f["stderr"] else ""))
                print("%s: %d calls of %d names, %d runs, %d failures" % (
                    p.sc.name, sum(p.counts.values()), len(p.counts), len(todo), len(found)),
                    flush=True)
                failures += found
    # The failures by scenario, injection, file and kind of symptom.
    kinds = {}
    for f in failures:
        key = (f["scenario"], f["injection"], re.sub(r"\.\w{6}$", ".XXXXXX", f["file"] or ""),
               re.sub(r"\d+", "N", re.sub(r"\(.*", "", f["what"])).strip())
        kinds.setdefault(key, []).append("%s#%d" % (f["call"], f["k"]))
    for key, where in sorted(kinds.items()):
        print("summary: %s %s %s: %s: %d runs (%s)" % (key + (len(where), " ".join(where[:6]) +
                                                              (" ..." if len(where) > 6 else ""))))
    if a.json:
        with open(a.json, "w") as f:
            json.dump(failures, f, indent=1)
    print("%s sample: %d runs in %.1f s, %d failures" % (sample, total, time.monotonic() - start,
                                                         len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
