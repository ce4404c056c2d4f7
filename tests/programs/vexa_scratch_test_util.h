// Helpers of the whole-process tests of compressed files and their scratch
// files: python3 code that runs a check again inside a mount namespace of
// its own (where it mounts small tmpfs file systems to fill), runs a
// program with a chosen TMPDIR, and lists the temporary files a run left.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "vexa_program_test_util.h"

namespace vexatest {

// Python helpers; kPythonLib and kImageLib come first.
inline const char *kScratchLib = R"PY(
import re
import signal
import subprocess

NAMESPACE = "VEXA_TEST_NAMESPACE"

def in_own_namespace():
    # The script runs again under "unshare -m" and ends with that run's result.
    if os.environ.get(NAMESPACE) == "1":
        return
    r = subprocess.run(["unshare", "-m", sys.executable, os.path.abspath(sys.argv[0])],
                       env=dict(os.environ, **{NAMESPACE: "1"}), stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT)
    sys.stdout.write(r.stdout.decode())
    sys.exit(r.returncode)

def mount_tmpfs(path, size):
    os.makedirs(path, exist_ok=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", path], check=True)

def environment(tmpdir=None):
    env = {k: v for k, v in os.environ.items() if k not in ("TMPDIR", NAMESPACE)}
    if tmpdir is not None:
        env["TMPDIR"] = tmpdir
    return env

def run(prog, args, tmpdir=None):
    # (exit status, standard output, standard error) of one run.
    p = subprocess.run([prog] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       env=environment(tmpdir))
    return p.returncode, p.stdout.decode(), p.stderr.decode()

def temporary_names(text):
    # The random part of temporary names made the same in a text.
    return re.sub(r"(\.(gz|Z))\.[A-Za-z0-9]{6}\b", r"\1.XXXXXX", text)

def leftovers(path="."):
    # Temporary files (name.XXXXXX) and scratch files below path.
    found = []
    for root, dirs, files in os.walk(path):
        found += [os.path.join(root, f) for f in files
                  if re.search(r"\.[A-Za-z0-9]{6}$", f) and "." in f[:-7] or f.startswith("omx-scratch-")]
    return found

def snapshot(names):
    # {name: bytes, "dir" for a directory, None for a name that is not there}
    return {n: "dir" if os.path.isdir(n) else open(n, "rb").read() if os.path.exists(n) else None
            for n in names}
)PY";

// The tests of scratch files: checks that run in a mount namespace of
// their own.
class ScratchTest : public ProgramTest {
 protected:
  // Runs the python check (fixture first, then script) again in a mount
  // namespace of its own, where it may mount tmpfs file systems; the test
  // is skipped, with the reason, where no such namespace can be made (it
  // needs root, unshare -m and mount -t tmpfs).
  void CheckInOwnNamespace(const std::string &fixture, const std::string &script) {
    const int r = std::system(
        "unshare -m sh -c 'mount -t tmpfs -o size=64k tmpfs . && umount .' >/dev/null 2>&1");
    if (r != 0)
      GTEST_SKIP() << "no mount namespace with a tmpfs here (needs root, unshare -m and mount)";
    Check(fixture + "in_own_namespace()\n" + script);
  }
};

}  // namespace vexatest
