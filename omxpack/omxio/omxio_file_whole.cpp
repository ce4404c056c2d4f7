// Keeping the files a run writes whole: each written file has a slot of
// filename_rescue with what to do should the run stop now (its length and
// block count at its last whole image, the file to remove when it has none),
// kept up to date as images are completed, and carried out at once after a
// failed write. A "new" file over an existing one is written beside it and
// takes its name when its first image is whole.
#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "filename_lock.h"
#include "filename_rescue.h"
#include "omxio_errors.h"
#include "omxio_files_internal.h"

namespace {

constexpr char kReplaceFailed[] = "ERROR: %s: %s %s: %s\n";

const char *remove_path(const DFile *file) {
  return file->RescueRemove.empty() ? nullptr : file->RescueRemove.c_str();
}

// Place and text of OMX_DataBlocks in the file, when the general header is
// there; none else.
void record_count(DFile *file) {
  file->CountPos = 0;
  file->CountText.clear();
  DBlock *general = file->GeneralBlock;
  SElement *symbol = nullptr;
  if (file->Flags.NoGeneralHeader || !general || general->Flags.InternalHeader ||
      !general->Flags.DiskBlockUsed || search_symbol(general, KDataBlocks, &symbol) != 0 ||
      !symbol || symbol->ValPos == 0)
    return;
  file->CountPos = symbol->ValPos;
  file->CountText = symbol->Value;
}

// Reads len bytes at offset from fd; false when they are not all there.
bool read_at(int fd, char *bytes, size_t len, off_t offset) {
  size_t done = 0;
  while (done < len) {
    const ssize_t n = ::pread(fd, bytes + done, len - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The slot takes the file's state at its last whole image. Once an image of
// this run is whole, the bytes that stood behind the blocks are part of it:
// the slot no longer puts them back (with the new state, as one step).
int publish_whole(DFile *file) {
  file->HeaderPatched = 0;
  if (file->RescueSlot < 0) return 0;
  RescueSignalHold hold;
  if (file->HasWhole && file->TailKept) {
    if (rescue_set_tail(file->RescueSlot, 0, nullptr, 0)) return -1;
    file->TailKept = 0;
  }
  return rescue_set_state(file->RescueSlot, file->WholeLength, remove_path(file),
                          static_cast<long long>(file->CountPos), file->CountText.data(),
                          file->CountText.size());
}

// An existing file may end with the line end that the scan passes over
// behind its last block; the first new block is written over it, so the
// slot puts those bytes back too. 0, or -1 when they cannot be read.
int keep_tail(DFile *file, long long size) {
  const DBlock *last = file->LastBlockInFile;
  const long long end =
      last ? static_cast<long long>(last->TextPos + last->TextLen + last->BinaryLen) : 0;
  if (size <= end || size - end > static_cast<long long>(RescueMaxTail)) return 0;
  char bytes[RescueMaxTail];
  const size_t len = static_cast<size_t>(size - end);
  if (!read_at(::fileno(file->Channel), bytes, len, static_cast<off_t>(end)) ||
      rescue_set_tail(file->RescueSlot, end, bytes, len))
    return -1;
  file->TailKept = 1;
  return 0;
}

bool regular_file(int fd, struct stat *st) { return ::fstat(fd, st) == 0 && S_ISREG(st->st_mode); }

}  // namespace

int whole_open(DFile *file) {
  if (!file || !file->Channel || file->Flags.ReadOnlyFile || file->Flags.TemporaryFile ||
      file->Flags.CompressBeforeClosing) {
    if (file && file->Flags.CompressBeforeClosing) file->WholeLength = 0;
    return 0;
  }
  struct stat st;
  if (!regular_file(::fileno(file->Channel), &st)) return 0;
  if (file->Flags.EmptyBeforeWriting) return 0;  // the replacement gets the slot
  file->RescueRemove.clear();
  if (file->Flags.CreatedFile) {
    file->RescueRemove = writer_path(file->Name.c_str());
    if (file->RescueRemove.empty()) return -1;
  }
  file->WholeLength = file->Flags.CreatedFile ? -1 : static_cast<long long>(st.st_size);
  record_count(file);
  file->RescueSlot = rescue_add(::fileno(file->Channel), file->WholeLength, remove_path(file));
  if (file->RescueSlot < 0) return -1;
  if (!file->Flags.CreatedFile && keep_tail(file, file->WholeLength)) return -1;
  if (publish_whole(file)) return -1;
  return 0;
}

int whole_first_write(DFile *file) {
  if (!file || !file->Flags.EmptyBeforeWriting) return 0;
  FILE *old = file->Channel;
  struct stat st;
  if (!old || !regular_file(::fileno(old), &st)) return empty_pending_file(file);
  const char *name = file->Name.c_str();
  const std::string target = writer_path(name);
  if (target.empty()) {
    std::fprintf(stderr, kReplaceFailed, "whole_first_write", "writer_path", name,
                 std::strerror(ELOOP));
    return -1;
  }
  // The mode of the file it replaces, and the writer's lock from the start:
  // it is the named file once renamed.
  std::string temp;
  int slot = -1;
  const int fd = open_beside(target, st.st_mode & 07777, true, &temp, &slot);
  if (fd < 0) {
    std::fprintf(stderr, kReplaceFailed, "whole_first_write", "open_beside", temp.c_str(),
                 std::strerror(errno));
    return -1;
  }
  FILE *channel = ::fdopen(fd, "rb+");
  const int keep = channel && std::fflush(old) == 0 ? ::dup(::fileno(old)) : -1;
  if (keep < 0) {
    const int error = errno;
    const char *what = channel ? "dup" : "fdopen";
    if (channel)
      std::fclose(channel);
    else
      ::close(fd);
    ::unlink(temp.c_str());
    rescue_drop(slot);
    std::fprintf(stderr, kReplaceFailed, "whole_first_write", what, temp.c_str(),
                 std::strerror(error));
    return -1;
  }
  std::fclose(old);  // the lock of the old file stays with keep
  std::setvbuf(channel, file->Buffer.get(), _IOFBF, OmxBufferSize);
  file->Channel = channel;
  file->ReplacedFd = keep;
  file->Replacement = temp;
  file->ReplaceTarget = target;
  file->RescueSlot = slot;
  file->RescueRemove = temp;
  file->WholeLength = -1;
  file->CountPos = 0;
  file->CountText.clear();
  file->Flags.EmptyBeforeWriting = 0;
  return 0;
}

int whole_commit(DFile *file) {
  if (!file || !file->Channel || file->Flags.TemporaryFile || file->Flags.ReadOnlyFile) return 0;
  if (file->RolledBack) return -1;
  if (std::fflush(file->Channel) != 0) {
    whole_rollback(file);
    return -1;
  }
  if (!file->Replacement.empty()) {
    if (std::rename(file->Replacement.c_str(), file->ReplaceTarget.c_str()) != 0) {
      std::fprintf(stderr, kReplaceFailed, "whole_commit", "rename", file->Replacement.c_str(),
                   std::strerror(errno));
      whole_rollback(file);
      return -1;
    }
    file->Replacement.clear();
    if (file->ReplacedFd >= 0) ::close(file->ReplacedFd);
    file->ReplacedFd = -1;
  }
  struct stat st;
  if (::fstat(::fileno(file->Channel), &st) != 0) {
    whole_rollback(file);
    return -1;
  }
  file->WholeLength = static_cast<long long>(st.st_size);
  file->HasWhole = 1;
  file->RescueRemove.clear();
  record_count(file);
  if (publish_whole(file)) {
    whole_rollback(file);
    return -1;
  }
  return 0;
}

void whole_rollback(DFile *file) {
  if (!file || file->RolledBack || !file->Channel || file->Flags.TemporaryFile ||
      file->Flags.ReadOnlyFile)
    return;
  file->RolledBack = 1;
  // What the stream holds unwritten lies behind the last whole image.
  __fpurge(file->Channel);
  if (file->RescueSlot >= 0) {
    if (rescue_apply(file->RescueSlot) != 0)
      std::fprintf(stderr, "ERROR: whole_rollback: %s: %s\n", file->Name.c_str(),
                   std::strerror(errno));
  } else if (file->Flags.CompressBeforeClosing && file->WholeLength >= 0 &&
             ::ftruncate(::fileno(file->Channel), static_cast<off_t>(file->WholeLength)) != 0) {
    std::fprintf(stderr, "ERROR: whole_rollback: %s: %s\n", file->Name.c_str(),
                 std::strerror(errno));
  }
}

int whole_keep_general_header(DFile *file) {
  if (!file || file->RescueSlot < 0 || file->HeaderPatched) return 0;
  DBlock *general = file->GeneralBlock;
  if (!general || general->Flags.InternalHeader || !general->Flags.DiskBlockUsed) return 0;
  if (std::fflush(file->Channel) != 0) return -1;
  std::string bytes;
  try {
    bytes.assign(general->TextLen, '\0');
  } catch (...) {
    return -1;
  }
  if (!read_at(::fileno(file->Channel), bytes.data(), bytes.size(),
               static_cast<off_t>(general->TextPos)))
    return -1;
  // The count as it was at the last whole image.
  if (!file->CountText.empty() && file->CountPos >= general->TextPos &&
      file->CountPos - general->TextPos + file->CountText.size() <= bytes.size())
    bytes.replace(file->CountPos - general->TextPos, file->CountText.size(), file->CountText);
  if (rescue_set_state(file->RescueSlot, file->WholeLength, remove_path(file),
                       static_cast<long long>(general->TextPos), bytes.data(), bytes.size()))
    return -1;
  file->HeaderPatched = 1;
  return 0;
}

void whole_release(DFile *file) {
  if (!file) return;
  if (file->RescueSlot >= 0) rescue_drop(file->RescueSlot);
  file->RescueSlot = -1;
  if (!file->Replacement.empty()) ::unlink(file->Replacement.c_str());
  file->Replacement.clear();
  if (file->ReplacedFd >= 0) ::close(file->ReplacedFd);
  file->ReplacedFd = -1;
}
