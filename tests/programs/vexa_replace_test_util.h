// Shared pieces of the whole-process tests of how a run replaces, creates
// and rolls back its output files (vexa_aff and vexa_curves): runs as
// another user (the tests run as root), with a limit of the file size, under
// strace with a fault injected at a chosen system call, and folders that
// take no new file.
#pragma once

#include <unistd.h>

#include <string>

#include "vexa_whole_test_util.h"

namespace vexatest {

// Python helpers that the tests append to their check script. In run, pre runs in the child
// between fork and exec. SIGXFSZ is ignored there so that a write past the size limit fails with
// EFBIG instead of killing the program. The groups and gid are dropped before setuid, because once
// the uid is nobody those calls are no longer allowed. calls_matching numbers every traced call of
// that name in log order, whatever its descriptor. So if the third write is the one on the
// matching file, it returns [3], and "write:...:when=3" then hits that write. synced_rename takes
// the rename's first argument, which must be name plus a dot and six letters or digits, such as
// "out.omx.a1B2c3".
inline const char *kReplaceLib = R"PY(
import pwd, resource, shutil, stat, threading

NOBODY = pwd.getpwnam("nobody").pw_uid
NOGROUP = pwd.getpwnam("nobody").pw_gid

def run(args, user=False, limit=None, env=None, timeout=60, pass_fds=()):
    # (exit status, standard output, standard error) of one run of args, as
    # the user nobody when user is true, under a limit of the file size.
    def pre():
        if limit is not None:
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
        if user:
            os.setgroups([])
            os.setgid(NOGROUP)
            os.setuid(NOBODY)
    full = dict(os.environ, **(env or {}))
    p = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=pre,
                       env=full, timeout=timeout, pass_fds=pass_fds)
    return p.returncode, p.stdout, p.stderr

# LeakSanitizer cannot work under strace (a sanitizer build).
TRACED = {"ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"}

def injected(args, spec, user=False, env=None):
    # A run under strace with the fault spec injected ("write:signal=SIGTERM:when=3").
    strace = ["strace", "-f", "-o", "/dev/null"] + (["-u", "nobody"] if user else [])
    return run(strace + ["-e", "inject=" + spec] + args, env=dict(TRACED, **(env or {})))

def calls_matching(args, call, pattern, env=None):
    # The numbers k (as strace's when=k counts the calls of that name) of
    # the calls of that name whose line, with the files of its descriptors
    # (strace -y), matches pattern, in an uninterrupted run of args.
    log = "calls.log"
    r = run(["strace", "-f", "-y", "-qq", "-o", log, "-e", "trace=" + call] + args,
            env=dict(TRACED, **(env or {})))
    assert r[0] == 0, r
    found, k = [], 0
    for line in open(log):
        m = re.match(r"(?:\d+ +)?(\w+)\(", line)
        if m and m.group(1) == call:
            k += 1
            if re.search(pattern, line):
                found.append(k)
    os.remove(log)
    assert found, (call, pattern)
    return found

def locked_folder(name, files):
    # A folder of root that the user nobody cannot write, holding copies of
    # files (name: content) that nobody owns and may write, and a TMPDIR of
    # nobody's own beside it.
    os.mkdir(name)
    for f, content in files.items():
        write(os.path.join(name, f), content)
        os.chown(os.path.join(name, f), NOBODY, NOGROUP)
    os.chmod(name, 0o555)
    os.mkdir(name + "-tmp")
    os.chown(name + "-tmp", NOBODY, NOGROUP)
    return {"TMPDIR": os.path.abspath(name + "-tmp")}

def long_name(ext, length):
    # A name of length characters ending in ext.
    return "n" * (length - len(ext)) + ext

def xattrs_supported(path):
    try:
        os.setxattr(path, "user.vexa-test", b"probe")
        os.removexattr(path, "user.vexa-test")
        return True
    except OSError:
        return False

def given_to_nobody(name, mode):
    # name owned by nobody with mode and, where the file system keeps them,
    # the extended attribute user.note; whether it has the attribute.
    os.chown(name, NOBODY, NOGROUP)
    os.chmod(name, mode)
    attrs = xattrs_supported(name)
    if attrs:
        os.setxattr(name, "user.note", b"keep me")
    return attrs

def kept_for_nobody(name, mode, attrs):
    # name is still nobody's, with mode and its attribute.
    st = os.stat(name)
    assert (st.st_uid, st.st_gid, oct(st.st_mode & 0o7777)) == (NOBODY, NOGROUP, oct(mode)), (name, st)
    if attrs:
        assert os.getxattr(name, "user.note") == b"keep me", name

def synced_rename(args, name):
    # A run of args replaces name: the new file beside it is synced, renamed
    # over it, and the folder synced, in this order, and nothing else synced.
    calls = order_of_calls(args, ["fdatasync", "fsync", "rename"])
    assert [c for c, _ in calls] == ["fdatasync", "rename", "fsync"], (name, calls)
    assert re.match(r'"(.*/)?%s\.[A-Za-z0-9]{6}"$' % re.escape(name), calls[1][1]), calls

def order_of_calls(args, names):
    # The calls of names a run makes, in order, with their first argument.
    log = "calls.log"
    r = run(["strace", "-f", "-o", log, "-e", "trace=" + ",".join(names)] + args, env=TRACED)
    assert r[0] == 0, r
    calls = []
    for line in open(log):
        m = re.match(r"(?:\d+ +)?(\w+)\((.*)", line)
        if m and m.group(1) in names:
            calls.append((m.group(1), m.group(2).split(",")[0]))
    os.remove(log)
    return calls
)PY";

// The helpers above with the program prog, which appends with append.
inline std::string ReplaceLib(const std::string &prog, const std::string &append) {
  // kReplaceLib goes after WholeLib's text because it uses os, re, signal, subprocess and write
  // without importing them.
  return WholeLib(prog, append) + kReplaceLib;
}

// The tests that run as another user need root.
class ReplaceTest : public ProgramTest {
 protected:
  // Skipping here, before any test body runs, means a test never starts half-set-up on a machine
  // that lacks what the whole fixture needs.
  void SetUp() override {
    // The base fixture is set up first, so the skips below leave it in its normal state for
    // TearDown.
    ProgramTest::SetUp();
    // setuid, setgroups and chown to nobody in the helpers work only for root, so a non-root run
    // would fail rather than test anything.
    if (::geteuid() != 0) GTEST_SKIP() << "runs as the user nobody: needs root";
    // A trial trace of true shows that strace exists and can trace here; a missing binary or a
    // refused ptrace both give a nonzero status. Its output is discarded so the probe does not
    // clutter the test log.
    if (std::system("strace -o /dev/null true >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "needs strace";
  }
};

}  // namespace vexatest
