#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz harnesses (tests/fuzz/corpus/<harness>/)
from the fixtures of the tests: the omx files that the python3 writer of the
file tests makes (tests/omxio_files_test_util.h with the scripts of
tests/omxio_files_fuzz_test.cpp and tests/omxio_files_damaged_test.cpp), the
BSL files of tests/bslio_test.cpp (binary names turned into the harness's
"d.bin"), and the texts of the case tables of the expression, file-name,
option and bracket-key tests. Only small files are kept. Run it from any
directory; it replaces the corpora, except the inputs of earlier findings
(finding_*), which stay as seeds.

    python3 tests/fuzz/make_corpus.py
"""
import gzip
import os
import re
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.dirname(HERE)
CORPUS = os.path.join(HERE, "corpus")
MAX_SEED = 4096          # bytes of one seed
MAX_TEXT_SEEDS = 150     # seeds of one harness taken from case tables
MAX_OMX_SEED = 8192      # bytes of one omx file (blocks are padded to 512 bytes)
BSL_MARKER = b"\n--BINARY--\n"  # where bsl_fuzz.cpp splits header and binary


def source(name):
    with open(os.path.join(TESTS, name), encoding="latin-1") as f:
        return f.read()


def raw_string(text, variable):
    """The python script held in a C++ raw string R"PY(...)PY" named variable."""
    m = re.search(r"\b" + variable + r"(?:\[\])?\s*=\s*R\"PY\((.*?)\)PY\"", text, re.S)
    if not m:
        sys.exit("no raw string %s" % variable)
    return m.group(1)


def c_literals(text, pattern):
    """The C string literals matched by pattern (group 1), unescaped."""
    out = []
    for m in re.finditer(pattern, text):
        s = m.group(1)
        out.append(s.encode("latin-1").decode("unicode_escape").encode("latin-1"))
    return out


def run(script, directory):
    path = os.path.join(directory, "make.py")
    with open(path, "w", encoding="latin-1") as f:
        f.write(script)
    subprocess.run([sys.executable, path], cwd=directory, check=True, stdout=subprocess.DEVNULL)


def put(harness, name, content):
    if len(content) > (MAX_OMX_SEED if harness == "omx" else MAX_SEED):
        return
    d = os.path.join(CORPUS, harness)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(content)


def first_header(content):
    """The first header of an omx file, "{" to "\\r\\n}\\n", padding cut short."""
    start = content.find(b"{")
    end = content.find(b"\r\n}\n", start)
    if start < 0 or end < 0:
        return None
    text = content[start:end]
    return text.rstrip(b" ") + b"\r\n\r\n}\n"


def omx_seeds(work):
    lib = raw_string(source("omxio_files_test_util.h"), "kPythonLib")
    scripts = {
        "bases": raw_string(source("omxio_files_fuzz_test.cpp"), "kBases"),
        "damaged": raw_string(source("omxio_files_damaged_test.cpp"), "kCorpus"),
    }
    for name, script in scripts.items():
        d = os.path.join(work, name)
        os.makedirs(d)
        run(lib + "\nos.chdir(%r)\n" % d + script, d)
        for f in sorted(os.listdir(d)):
            if not f.endswith(".omx"):
                continue
            with open(os.path.join(d, f), "rb") as fh:
                content = fh.read()
            put("omx", f, content)
            header = first_header(content)
            if header:
                put("header_text", f.replace(".omx", ".txt"), header)
            # Whole-file compressed copies of the files that read.
            if f in ("good.omx", "base1.omx"):
                put("omx", f + ".gz", gzip.compress(content, 9, mtime=0))
                put("omx", f + ".z", zlib.compress(content, 9))


def bsl_seeds(work):
    text = source("bslio_test.cpp")
    lib = raw_string(source("omxio_files_test_util.h"), "kPythonLib")
    bsl_lib = raw_string(text, "kBslLib")
    skip = {"header", "readonly", "many_frames"}  # arrays too large for a seed
    for m in re.finditer(r'Files\("(\w+)",\s*R"PY\((.*?)\)PY"\)', text, re.S):
        name, script = m.group(1), m.group(2)
        if name in skip:
            continue
        d = os.path.join(work, "bsl_" + name)
        os.makedirs(d)
        run(lib + "\nos.chdir(%r)\n" % d + bsl_lib + script, d)
        binaries = {}
        for root, _, files in os.walk(d):
            for f in files:
                if f.endswith(".bin"):
                    p = os.path.join(root, f)
                    binaries[os.path.relpath(p, d)] = open(p, "rb").read()
        for f in sorted(os.listdir(d)):
            if not f.endswith(".bsl"):
                continue
            header = open(os.path.join(d, f), "rb").read()
            if len(header) > MAX_SEED:
                continue
            lines = header.split(b"\n")
            named = [l.strip() for l in lines if l.strip().decode("latin-1") in binaries]
            data = max((binaries[n.decode("latin-1")] for n in named), key=len, default=b"")
            for n in set(named):
                lines = [b"d.bin" if l.strip() == n else l for l in lines]
            put("bsl", name + "_" + f, b"\n".join(lines) + BSL_MARKER + data)


def text_seeds():
    numbered = {}
    # Expressions: the first text of every case line of the expression tests.
    for f in ("numio_test.cpp", "numio_parse_test.cpp", "numio_const_test.cpp",
              "numio_format_test.cpp", "vexa_base_expression_test.cpp"):
        if os.path.exists(os.path.join(TESTS, f)):
            numbered.setdefault("expression", []).extend(
                c_literals(source(f), r'(?m)^\s*\{"((?:[^"\\]|\\.)*)"'))
    # Header texts: the texts of the header-reading tests, behind a "{" when
    # they have none.
    for f in ("omxio_text_test.cpp", "omxio_text_symbol_test.cpp"):
        for t in c_literals(source(f), r'(?m)^\s*\{"((?:[^"\\]|\\.)*)"'):
            numbered.setdefault("header_text", []).append(
                t if t.lstrip(b"\r\n").startswith(b"{") else b"{\r\n" + t)
    # File names.
    numbered["filename"] = c_literals(source("filename_test.cpp"),
                                      r'(?m)^\s*\{"((?:[^"\\]|\\.)*)"')
    # Command lines: the word lists of the option tests, one word a line;
    # and the bracket-key texts, one word each.
    words = []
    for f in ("vexa_option_read_test.cpp", "vexa_option_argv_test.cpp",
              "vexa_option_param_test.cpp"):
        if not os.path.exists(os.path.join(TESTS, f)):
            continue
        for m in re.finditer(r'\{"prog"((?:\s*,\s*"(?:[^"\\]|\\.)*")*)\s*\}', source(f)):
            items = c_literals(m.group(1), r'"((?:[^"\\]|\\.)*)"')
            words.append(b"\n".join(items))
    words.extend(c_literals(source("vexa_option_replacekey_test.cpp"),
                            r'(?m)^\s*\{"((?:[^"\\]|\\.)*\[(?:[^"\\]|\\.)*)"'))
    numbered["options"] = words
    for harness, seeds in numbered.items():
        unique = list(dict.fromkeys(seeds))
        # At most MAX_TEXT_SEEDS, taken evenly from the tables.
        step = max(1, -(-len(unique) // MAX_TEXT_SEEDS))
        for k, s in enumerate(unique[::step]):
            put(harness, "%s_%03d" % (harness, k), s)


def main():
    # Inputs that once were findings (finding_*) stay; the rest is made anew.
    if os.path.isdir(CORPUS):
        for h in os.listdir(CORPUS):
            for f in os.listdir(os.path.join(CORPUS, h)):
                if not f.startswith("finding_"):
                    os.remove(os.path.join(CORPUS, h, f))
    with tempfile.TemporaryDirectory() as work:
        omx_seeds(work)
        bsl_seeds(work)
    text_seeds()
    for h in sorted(os.listdir(CORPUS)):
        files = os.listdir(os.path.join(CORPUS, h))
        size = sum(os.path.getsize(os.path.join(CORPUS, h, f)) for f in files)
        print("%-12s %4d seeds %7d bytes" % (h, len(files), size))


if __name__ == "__main__":
    main()
