// Keeping the omx files a run writes whole: the transaction of each written
// file (filename_txn.h) commits its images with the block count that a
// rollback puts back, keeps the bytes behind the last block and the general
// header rewritten in place, and rolls back after a failed write. A "new"
// file over an existing one is replaced at its first write.
#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "filename_rescue.h"
#include "filename_txn.h"
#include "omxio_errors.h"
#include "omxio_files_internal.h"

namespace {

constexpr char kReplaceFailed[] = "ERROR: %s: %s %s: %s\n";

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

// An existing file may end with the line end that the scan passes over
// behind its last block; the first new block is written over it, so a
// rollback puts those bytes back too. 0, or -1 when they cannot be read.
int keep_tail(DFile *file, long long size) {
  const DBlock *last = file->LastBlockInFile;
  const long long end =
      last ? static_cast<long long>(last->TextPos + last->TextLen + last->BinaryLen) : 0;
  if (size <= end || size - end > static_cast<long long>(RescueMaxTail)) return 0;
  char bytes[RescueMaxTail];
  const size_t len = static_cast<size_t>(size - end);
  if (read_all_at(file->Txn.fd(), bytes, len, end) != 0 ||
      file->Txn.keep_tail(end, bytes, len))
    return -1;
  return 0;
}

// The transaction of a file whose images are kept whole.
bool kept_whole(const DFile *file) {
  return file && file->Channel && file->Txn.is_open() && file->Channel == file->Txn.stream_given() &&
         !file->Flags.ReadOnlyFile && !file->Flags.TemporaryFile;
}

}  // namespace

int whole_open(DFile *file) {
  if (file && file->Flags.CompressBeforeClosing) file->WholeLength = 0;
  if (!kept_whole(file) || file->Flags.CompressBeforeClosing) return 0;
  struct stat st;
  const int regular = regular_file(file->Txn.fd(), &st);
  if (regular <= 0) return regular;
  if (file->Flags.EmptyBeforeWriting) return 0;  // the replacement is kept whole
  file->WholeLength = file->Flags.CreatedFile ? -1 : static_cast<long long>(st.st_size);
  record_count(file);
  if (!file->Flags.CreatedFile && keep_tail(file, file->WholeLength)) return -1;
  return file->Txn.keep(static_cast<long long>(file->CountPos), file->CountText.data(),
                        file->CountText.size());
}

int whole_first_write(DFile *file) {
  if (!file || !file->Flags.EmptyBeforeWriting) return 0;
  FILE *old = file->Channel;
  struct stat st;
  const int regular = kept_whole(file) ? regular_file(file->Txn.fd(), &st) : 0;
  if (regular < 0) return -1;
  if (regular == 0) return empty_pending_file(file);
  if (std::fflush(old) != 0) return -1;
  std::string path;
  if (file->Txn.replace(&path) != 0) {
    std::fprintf(stderr, kReplaceFailed, "whole_first_write", "replace", path.c_str(),
                 std::strerror(errno));
    return -1;
  }
  FILE *channel = file->Txn.stream("rb+");
  if (!channel) {
    std::fprintf(stderr, kReplaceFailed, "whole_first_write", "fdopen", path.c_str(),
                 std::strerror(errno));
    return -1;
  }
  if (channel != old) std::setvbuf(channel, file->Buffer.get(), _IOFBF, OmxBufferSize);
  file->Channel = channel;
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
  if (file->Flags.CompressBeforeClosing) {
    // The scratch stream: its length is what a rollback cuts it back to.
    struct stat st;
    if (::fstat(::fileno(file->Channel), &st) != 0) {
      whole_rollback(file);
      return -1;
    }
    file->WholeLength = static_cast<long long>(st.st_size);
    file->HasWhole = 1;
    return 0;
  }
  if (!kept_whole(file)) return 0;
  file->HeaderPatched = 0;
  record_count(file);
  std::string path;
  const long long length = file->Txn.commit(static_cast<long long>(file->CountPos),
                                            file->CountText.data(), file->CountText.size(), &path);
  if (length < 0) {
    std::fprintf(stderr, kReplaceFailed, "whole_commit", "commit", path.c_str(),
                 std::strerror(errno));
    whole_rollback(file);
    return -1;
  }
  file->WholeLength = length;
  file->HasWhole = 1;
  return 0;
}

void whole_rollback(DFile *file) {
  if (!file || file->RolledBack || !file->Channel || file->Flags.TemporaryFile ||
      file->Flags.ReadOnlyFile)
    return;
  file->RolledBack = 1;
  // What the stream holds unwritten lies behind the last whole image.
  __fpurge(file->Channel);
  if (kept_whole(file)) {
    if (file->Txn.rollback() != 0)
      std::fprintf(stderr, "ERROR: whole_rollback: %s: %s\n", file->Name.c_str(),
                   std::strerror(errno));
  } else if (file->Flags.CompressBeforeClosing && file->WholeLength >= 0 &&
             ::ftruncate(::fileno(file->Channel), static_cast<off_t>(file->WholeLength)) != 0) {
    std::fprintf(stderr, "ERROR: whole_rollback: %s: %s\n", file->Name.c_str(),
                 std::strerror(errno));
  }
}

int whole_keep_general_header(DFile *file) {
  if (!kept_whole(file) || file->HeaderPatched) return 0;
  DBlock *general = file->GeneralBlock;
  if (!general || general->Flags.InternalHeader || !general->Flags.DiskBlockUsed) return 0;
  if (std::fflush(file->Channel) != 0) return -1;
  std::string bytes;
  try {
    bytes.assign(general->TextLen, '\0');
  } catch (...) {
    return -1;
  }
  if (read_all_at(file->Txn.fd(), bytes.data(), bytes.size(),
                  static_cast<long long>(general->TextPos)) != 0)
    return -1;
  // The count as it was at the last whole image.
  if (!file->CountText.empty() && file->CountPos >= general->TextPos &&
      file->CountPos - general->TextPos + file->CountText.size() <= bytes.size())
    bytes.replace(file->CountPos - general->TextPos, file->CountText.size(), file->CountText);
  if (file->Txn.keep(static_cast<long long>(general->TextPos), bytes.data(), bytes.size()))
    return -1;
  file->HeaderPatched = 1;
  return 0;
}
