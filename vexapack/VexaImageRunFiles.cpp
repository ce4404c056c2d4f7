// The files of a run compared by what they are on disk (device and inode,
// links followed): an output file may be no input file of the run, nor the
// file behind standard output or standard error. The inputs are recorded
// when the loop starts, before anything is written, and again as each one
// is opened; the outputs as they are opened.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "VexaImage.h"
#include "VexaImage_internal.h"

namespace {

using FileId = std::pair<dev_t, ino_t>;

// Messages of a refusal (the message of FileNameError).
constexpr const char kWouldOverwrite[] = " would overwrite the ";
constexpr const char kIsThe[] = " is the ";
constexpr const char kStandardOutput[] = "standard output";
constexpr const char kStandardError[] = "standard error";

// The identity of the regular file that the resolved name full resolves to:
// 1; 0 for a name that names nothing or no regular file (a terminal, a pipe,
// "/dev/null" cannot be overwritten); -1 when the system could not tell
// (system_name_failure of name): the file could be any.
int regular_file_id(const char *name, const char *full, FileId *id, int *pstatus) {
  struct stat st;
  if (::stat(full, &st) != 0)
    return name_failure(errno) ? 0 : system_name_failure(name, errno, pstatus);
  if (!S_ISREG(st.st_mode)) return 0;
  *id = {st.st_dev, st.st_ino};
  return 1;
}

bool descriptor_file_id(int fd, FileId *id) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *id = {st.st_dev, st.st_ino};
  return true;
}

struct OutputFile {
  std::string kind;   // "output file", "text file"
  std::string input;  // what an input is called beside it: "input file", "image file"
  std::string name;
};

// The files of the running (or last) loop, each under the first name it
// was met by.
struct RunFiles {
  bool active = false;  // an image loop runs
  std::map<FileId, std::string> inputs;
  std::map<FileId, OutputFile> outputs;
};

RunFiles &run_files() {
  static RunFiles files;
  return files;
}

// Points descriptor fd at "/dev/null", so that nothing more (also nothing
// still buffered) goes into the file behind it.
void silence_descriptor(int fd) {
  const int null = ::open("/dev/null", O_WRONLY);
  if (null < 0) return;
  if (null != fd) {
    ::dup2(null, fd);
    ::close(null);
  }
}

bool refuse(const std::string &message, int *pstatus) {
  *pstatus = FileNameError;
  SetVexaErrorMessage(message.c_str());
  return false;
}

bool out_of_memory(int *pstatus) {
  *pstatus = NotEnoughMemoryAvailable;
  return false;
}

}  // namespace

RunFilesScope::RunFilesScope() {
  RunFiles &files = run_files();
  files.inputs.clear();
  files.outputs.clear();
  files.active = true;
}

RunFilesScope::~RunFilesScope() {
  RunFiles &files = run_files();
  files.inputs.clear();
  files.outputs.clear();
  files.active = false;
}

bool run_input_record(const char *name, const char *full, int *pstatus) {
  FileId id;
  if (!run_files().active) return true;
  const int found = regular_file_id(name, full, &id, pstatus);
  if (found <= 0) return found == 0;
  try {
    run_files().inputs.emplace(id, name);
  } catch (...) {
    return out_of_memory(pstatus);
  }
  return true;
}

bool run_input_free(const char *name, const char *full, int *pstatus) {
  FileId id;
  if (!run_files().active) return true;
  const int found = regular_file_id(name, full, &id, pstatus);
  if (found <= 0) return found == 0;
  const auto &outputs = run_files().outputs;
  const auto it = outputs.find(id);
  if (it == outputs.end()) return true;
  const OutputFile &o = it->second;
  return refuse(o.input + " " + name + kIsThe + o.kind + " " + o.name, pstatus);
}

bool OutputFileIsFree(const char *kind, const char *input, const char *name, const char *full,
                     int *pstatus) {
  FileId id;
  const int found = regular_file_id(name, full, &id, pstatus);
  if (found <= 0) return found == 0;
  // Both standard streams that are the file get nothing more, whatever the
  // message names.
  FileId fd_id;
  const bool is_out = descriptor_file_id(1, &fd_id) && fd_id == id;
  const bool is_err = descriptor_file_id(2, &fd_id) && fd_id == id;
  if (is_out) silence_descriptor(1);
  if (is_err) silence_descriptor(2);
  const std::string head = std::string(kind) + " " + name + kWouldOverwrite;
  const auto &inputs = run_files().inputs;
  const auto it = inputs.find(id);
  if (it != inputs.end()) return refuse(head + input + " " + it->second, pstatus);
  if (is_out) return refuse(head + kStandardOutput, pstatus);
  if (is_err) return refuse(head + kStandardError, pstatus);
  return true;
}

void RecordOutputFile(const char *kind, const char *input, const char *name, const char *full,
                      int *pstatus) {
  FileId id;
  if (!run_files().active || regular_file_id(name, full, &id, pstatus) <= 0) return;
  try {
    run_files().outputs.emplace(id, OutputFile{kind, input, name});
  } catch (...) {
    out_of_memory(pstatus);
  }
}
