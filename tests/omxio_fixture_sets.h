// Input files of the tests made once per test program: each test file
// registers named sets of files with the python3 script (the writer of the
// file tests, omxio_files_test_util.h) that writes them, and one python3 run
// writes all sets when the first test asks for them. Tests that only read
// files then start no python3 of their own.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "omxio_files_test_util.h"

namespace omxfix {

using omxtest::PyResult;

// Sets of input files: a name and the python script (with the writer and
// reader of the file tests) that writes the set into the current directory.
inline std::vector<std::pair<std::string, std::string>> &FixtureSets() {
  static std::vector<std::pair<std::string, std::string>> sets;
  return sets;
}

// Registers a set at static initialisation; use as
// `const bool kRegistered = RegisterFixtures("name", script);`.
inline bool RegisterFixtures(const std::string &name, const std::string &script) {
  FixtureSets().emplace_back(name, script);
  return true;
}

struct FixtureFiles {
  std::string root;    // each set in the subdirectory of its name
  std::string output;  // of the python run when it failed
  bool ok = false;
};

// Writes every registered set, on first use, by one python3 run, into
// subdirectories of the scratch directory root_name (one name per test
// program: programs may run at the same time).
inline const FixtureFiles &AllFixtures(const char *root_name) {
  static const FixtureFiles files = [root_name] {
    FixtureFiles f;
    f.root = omxtest::ScratchDir(root_name);
    std::string names;
    for (const auto &set : FixtureSets()) {
      omxtest::WriteFile(f.root + "/" + set.first + ".py", set.second);
      names += "'" + set.first + "', ";
    }
    PyResult r = omxtest::RunPython(f.root, "root = os.getcwd()\nfor name in [" + names + R"PY(]:
    os.makedirs(os.path.join(root, name))
    os.chdir(os.path.join(root, name))
    code = compile(open(os.path.join(root, name + ".py")).read(), name, "exec")
    out = []
    exec(code, dict(globals(), print=lambda *a: out.append(a)))
    assert out == [("ok",)], (name, out)
print("ok")
)PY");
    f.ok = r.status == 0 && r.out == "ok\n";
    f.output = r.out;
    return f;
  }();
  return files;
}

}  // namespace omxfix
