// File names: parameters, "%" patterns, environment and home expansion,
// absolute names, splitting and existence, in real temporary directories.
#include "omxpack/omxio/filename.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The interpreter for the independent checks: the system's own python3 when
// there is one (it starts fast), else the first python3 on the path.
std::string PythonCommand() {
  return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// Output of a python3 program (its standard output, trailing newline removed).
std::string Python(const std::string &program) {
  // The script name carries the process id, so test processes sharing the build directory never
  // overwrite each other's script; it is deleted after the run.
  std::string path = std::string(VEXA_TEST_BINARY_DIR) + "/filename_test_" +
                     std::to_string(getpid()) + ".py";
  {
    // The inner scope closes the stream, so the program is flushed to disk before python3 opens
    // it.
    std::ofstream f(path);
    f << program;
  }
  std::string out;
  // popen runs the command through the shell; if it cannot start, out stays empty and callers get
  // an empty answer.
  FILE *p = popen((PythonCommand() + " " + path).c_str(), "r");
  if (p) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  std::remove(path.c_str());
  while (!out.empty() && out.back() == '\n') out.pop_back();
  // Each trailing newline is stripped, so a single printed value comes back bare.
  return out;
}

// What python3's os.path and pwd modules say, asked once for the whole run:
// the resolved build directory (temporary directories are made inside it),
// the current user's home directory and root's.
struct PythonFacts {
  // All three stay empty when python3 could not be run or printed fewer than three lines.
  std::string build_real, home, root_home;
};

const PythonFacts &Facts() {
  // A function-local static runs the lambda only on the first call, so python3 starts once and
  // later tests reuse its answers.
  static const PythonFacts facts = [] {
    PythonFacts f;
    // The three lines come in a fixed order (build directory, own home, root's home), and the
    // parse below relies on that order.
    std::string out = Python("import os, pwd\n"
                             "print(os.path.realpath('" + std::string(VEXA_TEST_BINARY_DIR) + "'))\n"
                             "print(pwd.getpwuid(os.getuid()).pw_dir)\n"
                             "print(pwd.getpwnam('root').pw_dir)\n");
    // a ends the first line and b the second; b is npos if either newline is missing. For example,
    // output "x\ny" gives a=1 and b=npos, so all fields stay empty.
    size_t a = out.find('\n'), b = a == std::string::npos ? a : out.find('\n', a + 1);
    if (b != std::string::npos) {
      f.build_real = out.substr(0, a);
      f.home = out.substr(a + 1, b - a - 1);
      // The third line runs to the end because Python already removed the final newline.
      f.root_home = out.substr(b + 1);
    }
    return f;
  }();
  return facts;
}

std::string Cwd() {
  char buf[PATH_MAX];
  // getcwd returns null when the name exceeds PATH_MAX or the directory is gone; the empty string
  // then never matches a real directory.
  return getcwd(buf, sizeof buf) ? buf : "";
}

// A NULL expectation means the routine must fail.
struct TextCase {
  const char *arg;
  const char *expected;
};

// Quoting the text lets a NULL result be told apart from a returned empty string in failure
// messages.
std::string Show(const char *s) { return s ? std::string("\"") + s + "\"" : "NULL"; }

// A temporary directory tree, entered for the test and removed afterwards.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tests chdir into the tree, so the starting directory is kept for TearDown to return to.
    saved_ = Cwd();
    std::string tmpl = std::string(VEXA_TEST_BINARY_DIR) + "/filename_test_XXXXXX";
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable, NUL-terminated copy.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    ASSERT_NE(mkdtemp(buf.data()), nullptr);
    dir_ = buf.data();
    // The new directory itself is no link: its resolved name is the resolved
    // build directory followed by its own name.
    ASSERT_FALSE(Facts().build_real.empty());
    // rfind finds the last "/" and substr keeps it. For example, build_real "/r/build" and dir_
    // ending "/filename_test_ab12Cd" give "/r/build/filename_test_ab12Cd".
    real_ = Facts().build_real + dir_.substr(dir_.rfind('/'));
  }
  void TearDown() override {
    // Leaving the tree before deleting it means the next test never starts in a removed directory.
    ASSERT_EQ(chdir(saved_.c_str()), 0);
    // The single quotes keep a path containing spaces as one shell word.
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  // The temporary stream writes one byte and closes at the end of the statement.
  void Touch(const std::string &rel) { std::ofstream(dir_ + "/" + rel) << "x"; }
  // A failed ASSERT here only returns from this helper; the test itself goes on.
  void Mkdir(const std::string &rel) { ASSERT_EQ(mkdir((dir_ + "/" + rel).c_str(), 0755), 0); }

  std::string saved_, dir_, real_;
};

TEST(FilenameParameter, SplitsArgumentAtCommas) {
  struct Case {
    const char *arg;
    int parno;
    const char *expected;
  };
  // Fields are counted from 0. An index past the last field, or a negative one, gives NULL, and an
  // empty field gives "". Text such as "$HOME" comes back unexpanded.
  const Case cases[] = {
      {"a.omx,1,10,2", 0, "a.omx"}, {"a.omx,1,10,2", 1, "1"},  {"a.omx,1,10,2", 2, "10"},
      {"a.omx,1,10,2", 3, "2"},     {"a.omx,1,10,2", 4, nullptr}, {"a.omx", 0, "a.omx"},
      {"a.omx", 1, nullptr},        {"name,", 0, "name"},      {"name,", 1, ""},
      {"name,", 2, nullptr},        {"", 0, ""},               {"", 1, nullptr},
      {",x", 0, ""},                {",x", 1, "x"},            {"a,,c", 1, ""},
      {"a,,c", 2, "c"},             {"a.omx,1", -1, nullptr},  {"$HOME/x,1", 0, "$HOME/x"},
  };
  for (const Case &c : cases) {
    char buf[64];
    const char *got = filename_parameter(buf, sizeof buf, c.arg, c.parno);
    EXPECT_EQ(Show(got), Show(c.expected)) << c.arg << " part " << c.parno;
    if (got) {
      // On success the routine returns the caller's buffer itself.
      EXPECT_EQ(got, buf);
    }
  }
  char buf[8];
  EXPECT_EQ(filename_parameter(buf, sizeof buf, nullptr, 0), nullptr);
}

TEST(FilenameTests, DetectPatternAndPath) {
  // Any "%" marks a pattern, and any "/" marks a path, even a lone root.
  EXPECT_EQ(filename_has_pattern("img%%.omx"), 1);
  EXPECT_EQ(filename_has_pattern("img.omx"), 0);
  EXPECT_EQ(filename_has_pattern(nullptr), 0);
  EXPECT_EQ(filename_has_path("a/b"), 1);
  EXPECT_EQ(filename_has_path("/"), 1);
  EXPECT_EQ(filename_has_path("ab"), 0);
  EXPECT_EQ(filename_has_path(nullptr), 0);
}

TEST(FilenamePattern, FillsPercentPlacesFromTheRight) {
  struct Case {
    const char *pattern;
    long number;
    const char *expected;
  };
  // Digits fill the "%" places from the right across the whole name. So "a%%b%%c" with 123 puts 3
  // and 2 in the last run, then 1 and 0 in the first. Extra high digits are dropped (1234 gives
  // 234), and a negative number gives its leftmost place to "-" (-5 gives "-05").
  const Case cases[] = {
      {"image%%%.omx", 7, "image007.omx"},
      {"image%%%.omx", 1234, "image234.omx"},
      {"image%%%.omx", -5, "image-05.omx"},
      {"image%%%.omx", 0, "image000.omx"},
      {"a%%b%%c", 123, "a01b23c"},
      {"%%", 0, "00"},
      {"%%", -123, "-3"},
      {"%", 9, "9"},
      {"plain.omx", 42, "plain.omx"},
      {"%%%%%%%%%%%%%%%%%%%%", LONG_MAX, "09223372036854775807"},
      {"%%%%%%%%%%%%%%%%%%%%", LONG_MIN, "-9223372036854775808"},
      {"d%/f%%", 5, "d0/f05"},
  };
  for (const Case &c : cases) {
    char buf[64];
    EXPECT_EQ(Show(filename_pattern(buf, sizeof buf, c.pattern, c.number)), Show(c.expected))
        << c.pattern << " with " << c.number;
  }
  char buf[8];
  EXPECT_EQ(filename_pattern(buf, sizeof buf, nullptr, 1), nullptr);
}

class EnvSubst : public ::testing::Test {
 protected:
  void SetUp() override {
    // VEXA_T_ODD holds characters the expander treats specially, to show that a value is copied
    // literally.
    setenv("VEXA_T_DIR", "/data/run", 1);
    setenv("VEXA_T_COMMA", "a,b", 1);
    setenv("VEXA_T_EMPTY", "", 1);
    setenv("VEXA_T_ODD", "p%%q$HOME~{}\\", 1);
    // It is unset so the undefined-variable cases fail whatever the caller's environment holds.
    unsetenv("VEXA_T_UNSET");
  }
  void TearDown() override {
    unsetenv("VEXA_T_DIR");
    unsetenv("VEXA_T_COMMA");
    unsetenv("VEXA_T_EMPTY");
    unsetenv("VEXA_T_ODD");
  }
};

TEST_F(EnvSubst, ExpandsVariablesBracesAndHome) {
  // Home directories from the user database, as python3's pwd module sees it.
  const std::string home = Facts().home;
  const std::string root_home = Facts().root_home;
  ASSERT_FALSE(home.empty());
  ASSERT_FALSE(root_home.empty());
  // "$HOME" comes from the environment and "~" from the user database, so each has its own
  // expected value and the two may differ.
  const std::string env_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  const std::string home_x = home + "/x";
  const std::string root_x = root_home + "/x";
  const std::string env_home_x = env_home + "/x";
  // Braces without "$" are dropped and their text kept. "~" is expanded only as the first
  // character written, so an empty expansion or "{}" before it still counts, but "a{}" does not.
  const TextCase cases[] = {
      {"$VEXA_T_DIR/img.omx", "/data/run/img.omx"},
      {"${VEXA_T_DIR}/img.omx", "/data/run/img.omx"},
      {"${VEXA_T_DIR}.omx", "/data/run.omx"},
      {"$VEXA_T_DIR.omx", nullptr},  // the name runs to the next "/" or "$"
      {"$VEXA{_T_}DIR/x", "/data/run/x"},
      {"${VEXA{_T_}DIR}/x", "/data/run/x"},
      {"$VEXA_T_DIR$VEXA_T_DIR", "/data/run/data/run"},
      {"$VEXA_T_EMPTY/x", "/x"},
      {"a$VEXA_T_COMMA", "aa,b"},
      {"$VEXA_T_ODD/x", "p%%q$HOME~{}\\/x"},  // a value is never expanded again
      {"{abc}/d", "abc/d"},
      {"a{b{c}d}e", "abcde"},
      {"$HOME/x", env_home_x.c_str()},
      {"${HOME}/x", env_home_x.c_str()},
      {"${HOME", nullptr},
      {"{abc", nullptr},
      {"a}b", nullptr},
      {"$VEXA_T_DIR}", nullptr},
      {"$VEXA_T_UNSET", nullptr},
      {"x/$VEXA_T_UNSET/y", nullptr},
      {"$/x", "$/x"},
      {"a$", "a$"},
      {"$$VEXA_T_DIR", "$/data/run"},
      {"~/x", home_x.c_str()},
      {"~", home.c_str()},
      {"${VEXA_T_EMPTY}~/x", home_x.c_str()},  // still the first character written
      {"{}~/x", home_x.c_str()},
      {"a{}~/x", "a~/x"},
      {"{~}/x", "~/x"},  // braced text is copied as it is
      {"~root/x", root_x.c_str()},
      {"~vexa_no_such_user_q7/x", nullptr},
      {"x~y", "x~y"},
      {"a/~/b", "a/~/b"},
      {"", ""},
  };
  for (const TextCase &c : cases) {
    char buf[512];
    EXPECT_EQ(Show(env_subst(buf, sizeof buf, c.arg)), Show(c.expected)) << c.arg;
  }
}

TEST_F(EnvSubst, ResultThatDoesNotFitFails) {
  // "/data/run/img.omx" has 17 characters: 18 bytes fit, 17 do not.
  char buf[18];
  EXPECT_EQ(Show(env_subst(buf, 18, "$VEXA_T_DIR/img.omx")), Show("/data/run/img.omx"));
  EXPECT_EQ(env_subst(buf, 17, "$VEXA_T_DIR/img.omx"), nullptr);
  // A failed expansion leaves an empty string in the buffer.
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(env_subst(buf, 1, "a"), nullptr);
  // A zero size fails even for a one-character result.
  EXPECT_EQ(env_subst(buf, 0, "a"), nullptr);
  // A variable value beyond the working buffer fails too.
  std::string longvalue(FILENAME_MAXLEN, 'v');
  setenv("VEXA_T_LONG", longvalue.c_str(), 1);
  // The caller's buffer is twice the limit, so the failure comes from the working buffer.
  std::string big(2 * FILENAME_MAXLEN, '\0');
  EXPECT_EQ(env_subst(big.data(), big.size(), "$VEXA_T_LONG"), nullptr);
  unsetenv("VEXA_T_LONG");
}

TEST_F(EnvSubst, UnixNameSplitsBeforeExpanding) {
  const TextCase cases[] = {
      {"dir\\file,1,2", "dir/file"},
      {"$VEXA_T_COMMA/img.omx,1,5", "a,b/img.omx"},
      {"${VEXA_T_DIR}\\x,3", "/data/run/x"},
      {"$VEXA_T_UNSET/x,1", nullptr},
      {"${VEXA_T_DIR,1}", nullptr},  // the comma ends the name inside the braces
      {"plain", "plain"},
      {"$VEXA_T_ODD,1", "p%%q$HOME~{}/"},  // backslashes of values too
  };
  for (const TextCase &c : cases) {
    char buf[256];
    EXPECT_EQ(Show(filename_unix(buf, sizeof buf, c.arg)), Show(c.expected)) << c.arg;
  }
}

TEST_F(EnvSubst, HostileNamesStayBounded) {
  // Deeply nested braces, a name that is nothing but "${", a pattern of
  // nothing but "%": each gives a result within the working buffer or fails.
  const std::string nested = "${" + std::string(2000, '{') + "VEXA_T_DIR" + std::string(2001, '}') + "/x";
  const std::string opened = std::string(2000, '$') + std::string(2000, '{');
  const std::string inner = "${${VEXA_T_DIR}}";  // the inner "$" is part of the name
  std::string big(2 * FILENAME_MAXLEN, '\0');
  EXPECT_EQ(Show(env_subst(big.data(), big.size(), nested.c_str())), Show("/data/run/x"));
  EXPECT_EQ(env_subst(big.data(), big.size(), opened.c_str()), nullptr);
  EXPECT_EQ(env_subst(big.data(), big.size(), inner.c_str()), nullptr);
  std::string percents(FILENAME_MAXLEN - 1, '%');
  ASSERT_NE(filename_pattern(big.data(), big.size(), percents.c_str(), -42), nullptr);
  // The result is "-", then FILENAME_MAXLEN - 4 zeros, then "42": 1 + (FILENAME_MAXLEN - 4) + 2
  // fills the FILENAME_MAXLEN - 1 places.
  std::string expected = "-" + std::string(FILENAME_MAXLEN - 4, '0') + "42";
  EXPECT_EQ(std::string(big.c_str()), expected);
}

TEST(FilenameBuffers, NullBufferAllocatesResult) {
  // With a NULL buffer the result is allocated, and the caller frees it with free.
  char *p = filename_pattern(nullptr, 0, "img%%%.omx", 12);
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p, "img012.omx");
  std::free(p);
  p = filename_body(nullptr, 0, "a/b.c,1");
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p, "a/b");
  std::free(p);
  // A missing field still gives NULL with a NULL buffer, so there is nothing to free.
  EXPECT_EQ(filename_parameter(nullptr, 0, "a", 1), nullptr);
}

TEST(FilenameBuffers, EveryRoutineFailsWhenResultDoesNotFit) {
  // Each result has 5 characters: a 6-byte buffer holds it, a 5-byte one not.
  struct Case {
    const char *what;
    // Captureless lambdas convert to this plain function pointer, so each case stores its call
    // with fixed arguments.
    char *(*run)(char *, size_t);
  };
  const Case cases[] = {
      {"parameter", [](char *b, size_t n) { return filename_parameter(b, n, "abcde,1", 0); }},
      {"pattern", [](char *b, size_t n) { return filename_pattern(b, n, "ab%%e", 34); }},
      {"env_subst", [](char *b, size_t n) { return env_subst(b, n, "{abcde}"); }},
      {"unix", [](char *b, size_t n) { return filename_unix(b, n, "ab\\de,1"); }},
      {"name", [](char *b, size_t n) { return filename_name(b, n, "x/abcde"); }},
      {"path", [](char *b, size_t n) { return filename_path(b, n, "abcd/e"); }},
      {"body", [](char *b, size_t n) { return filename_body(b, n, "abcde.f"); }},
      {"extension", [](char *b, size_t n) { return filename_extension(b, n, "a.bcdef"); }},
      {"full", [](char *b, size_t n) { return filename_full(b, n, "/dev/"); }},
  };
  for (const Case &c : cases) {
    char buf[6];
    EXPECT_NE(c.run(buf, 6), nullptr) << c.what;
    EXPECT_EQ(std::strlen(buf), 5u) << c.what;
    // Filling the buffer with 'q' first shows that the failing call itself writes the NUL into
    // buf[0].
    std::memset(buf, 'q', sizeof buf);
    EXPECT_EQ(c.run(buf, 5), nullptr) << c.what;
    EXPECT_EQ(buf[0], '\0') << c.what;
  }
}

TEST(FilenameBuffers, ArgumentLongerThanWorkingBufferFails) {
  // An argument of exactly FILENAME_MAXLEN characters leaves the working buffer no room for its
  // terminator.
  std::string arg(FILENAME_MAXLEN, 'a');
  std::string big(2 * FILENAME_MAXLEN, '\0');
  EXPECT_EQ(filename_parameter(big.data(), big.size(), arg.c_str(), 0), nullptr);
  EXPECT_EQ(filename_unix(big.data(), big.size(), arg.c_str()), nullptr);
  arg.pop_back();  // 4095 characters still fit
  EXPECT_NE(filename_parameter(big.data(), big.size(), arg.c_str(), 0), nullptr);
}

TEST(FilenameSplit, NameAndPathOfExpandedName) {
  struct Case {
    const char *arg;
    const char *name;
    const char *path;
  };
  // The path keeps its trailing "/" and is "./" for a bare name, and a name ending in "/" has an
  // empty last part. Field 0 is taken and backslashes become "/" before splitting.
  const Case cases[] = {
      {"x.omx", "x.omx", "./"},   {"/a/b/x", "x", "/a/b/"}, {"/a/b/x,1", "x", "/a/b/"},
      {"/x", "x", "/"},           {"dir/", "", "dir/"},     {"a\\b\\c.omx", "c.omx", "a/b/"},
      {"", "", "./"},
  };
  for (const Case &c : cases) {
    char buf[64];
    EXPECT_EQ(Show(filename_name(buf, sizeof buf, c.arg)), Show(c.name)) << c.arg;
    EXPECT_EQ(Show(filename_path(buf, sizeof buf, c.arg)), Show(c.path)) << c.arg;
  }
  char buf[64];
  EXPECT_EQ(filename_name(buf, sizeof buf, "$VEXA_T_UNSET_X/x"), nullptr);
  EXPECT_EQ(filename_path(buf, sizeof buf, nullptr), nullptr);
}

TEST(FilenameSplit, BodyAndExtensionWithinLastComponent) {
  struct Case {
    const char *arg;
    const char *body;
    const char *extension;
  };
  // Only the last component's final "." starts an extension, so dots in directory names give none.
  // A trailing "." yields an empty extension and is dropped from the body.
  const Case cases[] = {
      {"a.b.omx,1", "a.b", "omx"},
      {"noext", "noext", ""},
      {"./image", "./image", ""},
      {"./out", "./out", ""},
      {"dir.d/file", "dir.d/file", ""},
      {"run.z1/img", "run.z1/img", ""},
      {"/a.b/c.d/e.gz", "/a.b/c.d/e", "gz"},
      {"img.omx.gz", "img.omx", "gz"},
      {"a.", "a", ""},
      {"$X.omx,1", "$X", "omx"},  // no expansion
      {"", "", ""},
  };
  for (const Case &c : cases) {
    char buf[64];
    EXPECT_EQ(Show(filename_body(buf, sizeof buf, c.arg)), Show(c.body)) << c.arg;
    EXPECT_EQ(Show(filename_extension(buf, sizeof buf, c.arg)), Show(c.extension)) << c.arg;
  }
  char buf[8];
  EXPECT_EQ(filename_body(buf, sizeof buf, nullptr), nullptr);
  EXPECT_EQ(filename_extension(buf, sizeof buf, nullptr), nullptr);
}

TEST_F(TempDir, FullNameResolvesDirectoryWithoutChangingWorkingDirectory) {
  Mkdir("a");
  Mkdir("a/b");
  Touch("file.txt");
  // Names that pass through link resolve to a's real name.
  ASSERT_EQ(symlink((dir_ + "/a").c_str(), (dir_ + "/link").c_str()), 0);
  ASSERT_EQ(chdir((dir_ + "/a/b").c_str()), 0);
  const std::string here = Cwd();
  setenv("VEXA_T_TOP", dir_.c_str(), 1);
  const std::string r = real_;
  // Expected names start from real_ because filename_full resolves links in the directory part.
  const std::string e1 = r + "/a/b/x.omx", e2 = r + "/a/x", e3 = r + "/a/f.omx",
                    e4 = r + "/a/b/new", e5 = r + "/a/b/", e6 = r + "/a/b/img.omx";
  // The directory part must exist, but the last component need not. A bare "./" resolves to the
  // directory with its "/" kept.
  const TextCase cases[] = {
      {"/dev/null", "/dev/null"},
      {"x.omx", e1.c_str()},
      {"../x", e2.c_str()},
      {"./../b/../../link/f.omx,1,2", e3.c_str()},
      {"$VEXA_T_TOP/a/b/new", e4.c_str()},
      {"./", e5.c_str()},
      {"img.omx,1", e6.c_str()},
      {"/x", "/x"},
      {"missing_dir/x", nullptr},
      {"../../file.txt/x", nullptr},  // a file is not a directory
      {"$VEXA_T_UNSET_X/x", nullptr},
  };
  for (const TextCase &c : cases) {
    char buf[PATH_MAX];
    EXPECT_EQ(Show(filename_full(buf, sizeof buf, c.arg)), Show(c.expected)) << c.arg;
    // Checked after every case: resolving must not leave the process in another directory.
    EXPECT_EQ(Cwd(), here) << c.arg;
  }
  unsetenv("VEXA_T_TOP");
}

TEST_F(TempDir, FullNameInRootDirectory) {
  ASSERT_EQ(chdir("/"), 0);
  char buf[64];
  // In the root directory the result must be "/x.omx", not one starting with "//".
  EXPECT_EQ(Show(filename_full(buf, sizeof buf, "x.omx")), Show("/x.omx"));
  EXPECT_EQ(Cwd(), "/");
}

TEST_F(TempDir, CompareNamesTheSameFileOnlyWhenResolved) {
  Mkdir("a");
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  // Names compare equal when their resolved full names match, with fields after a comma ignored. A
  // name that cannot be resolved never equals anything, not even itself.
  EXPECT_EQ(filename_compare("a/x.omx", (dir_ + "/a/../a/x.omx").c_str()), 0);
  EXPECT_EQ(filename_compare("a/x.omx,1", "./a/x.omx,2"), 0);
  EXPECT_NE(filename_compare("a/x.omx", "a/y.omx"), 0);
  EXPECT_NE(filename_compare("missing/x", "missing/x"), 0);
  EXPECT_NE(filename_compare("missing/x", "other/x"), 0);
  EXPECT_NE(filename_compare("missing/x", "a/x"), 0);
  EXPECT_NE(filename_compare("a/x", "missing/x"), 0);
  EXPECT_NE(filename_compare(nullptr, nullptr), 0);
}

TEST_F(TempDir, ExistsLooksForExactEntry) {
  Mkdir("sub");
  Touch("sub/Image.omx");
  Mkdir("sub/inner");
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  setenv("VEXA_T_SUB", "sub", 1);
  struct Case {
    const char *arg;
    int expected;
  };
  // The match is exact and case-sensitive. Directories count as existing, but a trailing "/" does
  // not.
  const Case cases[] = {
      {"sub/Image.omx", 1},       {"sub/Image.omx,1,2", 1}, {"$VEXA_T_SUB/Image.omx", 1},
      {"sub\\Image.omx", 1},      {"sub/image.omx", 0},     {"sub/Image", 0},
      {"sub/inner", 1},           {"sub", 1},               {"sub/", 0},
      {"sub/missing", 0},         {"nodir/Image.omx", 0},   {"$VEXA_T_UNSET_X/a", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(filename_exists(c.arg), c.expected) << c.arg;
  // An absolute, already resolved name is found as well.
  EXPECT_EQ(filename_exists((real_ + "/sub/Image.omx").c_str()), 1);
  EXPECT_EQ(filename_exists(nullptr), 0);
  unsetenv("VEXA_T_SUB");
}

TEST(FilenameVersion, NamesModuleVersionAndDate) {
  EXPECT_STREQ(filename_version(), "filename V1.10 2010-12-18");
}

}  // namespace
