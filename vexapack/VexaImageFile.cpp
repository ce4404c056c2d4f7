// Opening and closing the data file of an image block, reading one image
// (header keywords, history, variance, conditioning) into its header block,
// the image-number range and dimensions of a file, and writing the output
// image with the framework's header keywords, the corner mark, its data and
// its variance.
#include <sys/stat.h>

#include <bitset>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "VexaImage.h"
#include "VexaImage_internal.h"
#include "VexaOption.h"
#include "VexaReplacekey.h"
#include "omxpack/num/bounded.h"
#include "omxpack/omxio/filename.h"
#include "omxpack/num/ipol.h"
#include "omxpack/omxio/omxio.h"

namespace {

// Framework header keywords with a float value, in the order in which they
// are read and written. For writing: "flag" keys are written when their set
// flag is non-zero, the bin sizes also (both together) when either differs
// from 1; the rotations are written in degrees. For reading: a value of a
// key marked nonzero that is not divisor_value_usable is refused (it is
// divided by or converted to an integer later).
enum class WriteWhen { Flag, BinSize };

struct FloatKeyword {
  const char *key;
  IO_float ImgHeadBlk::*field;  // scalar field, or null for an array element
  IO_float (ImgHeadBlk::*array)[4];
  IO_float (ImgHeadBlk::*array3)[3];
  int index;
  WriteWhen when;
  const char *unit;
  bool nonzero;
};

constexpr FloatKeyword kFloatKeywords[] = {
    {KDummy, &ImgHeadBlk::Dummy, nullptr, nullptr, 0, WriteWhen::Flag, nullptr, false},
    {KDDummy, &ImgHeadBlk::DDummy, nullptr, nullptr, 0, WriteWhen::Flag, nullptr, false},
    {KOffset_1, nullptr, nullptr, &ImgHeadBlk::Offset, 1, WriteWhen::Flag, nullptr, false},
    {KOffset_2, nullptr, nullptr, &ImgHeadBlk::Offset, 2, WriteWhen::Flag, nullptr, false},
    {KCenter_1, nullptr, nullptr, &ImgHeadBlk::Center, 1, WriteWhen::Flag, nullptr, false},
    {KCenter_2, nullptr, nullptr, &ImgHeadBlk::Center, 2, WriteWhen::Flag, nullptr, false},
    {KBinSiz_1, nullptr, nullptr, &ImgHeadBlk::BinSiz, 1, WriteWhen::BinSize, nullptr, false},
    {KBinSiz_2, nullptr, nullptr, &ImgHeadBlk::BinSiz, 2, WriteWhen::BinSize, nullptr, false},
    {KPixSiz_1, nullptr, nullptr, &ImgHeadBlk::PixSiz, 1, WriteWhen::Flag, nullptr, true},
    {KPixSiz_2, nullptr, nullptr, &ImgHeadBlk::PixSiz, 2, WriteWhen::Flag, nullptr, true},
    {KSampleDistance, &ImgHeadBlk::SampleDistance, nullptr, nullptr, 0, WriteWhen::Flag, nullptr,
     true},
    {KWaveLength, &ImgHeadBlk::WaveLength, nullptr, nullptr, 0, WriteWhen::Flag, nullptr, true},
    {KDetRot_1, nullptr, &ImgHeadBlk::DetRot, nullptr, 1, WriteWhen::Flag, "deg", false},
    {KDetRot_2, nullptr, &ImgHeadBlk::DetRot, nullptr, 2, WriteWhen::Flag, "deg", false},
    {KDetRot_3, nullptr, &ImgHeadBlk::DetRot, nullptr, 3, WriteWhen::Flag, "deg", false},
};

IO_float &float_field(ImgHeadBlk &h, const FloatKeyword &k) {
  if (k.field) return h.*k.field;
  if (k.array) return (h.*k.array)[k.index];
  return (h.*k.array3)[k.index];
}

// Text keywords, in order after the floats.
struct LineKeyword {
  const char *key;
  IO_line ImgHeadBlk::*field;
};
constexpr LineKeyword kLineKeywords[] = {{KTitle, &ImgHeadBlk::Title}, {KTime, &ImgHeadBlk::Time}};

// Keywords whose value is a name, converted to a number (after the
// orientation).
struct NamedKeyword {
  const char *key;
  IO_long ImgHeadBlk::*field;
  IO_long (ImgHeadBlk::*array)[3];
  int index;
  long (*to_number)(const char *);
  char *(*to_name)(long);
};
constexpr NamedKeyword kNamedKeywords[] = {
    {KProjection, &ImgHeadBlk::Projection, nullptr, 0, strtopro, protostr},
    {KAxisType_1, nullptr, &ImgHeadBlk::AxisType, 1, strtoaxis, axistostr},
    {KAxisType_2, nullptr, &ImgHeadBlk::AxisType, 2, strtoaxis, axistostr},
};

IO_long &named_field(ImgHeadBlk &h, const NamedKeyword &k) {
  if (k.field) return h.*k.field;
  return (h.*k.array)[k.index];
}

// Name of the passed header list of input block n.
constexpr const char *kPassedHeaderFormat = "i%u";

// 1 when the resolved name names an entry of any kind (a dangling link
// too), 0 when it names none, -1 when the system could not tell
// (system_name_failure of name); the name is used as it is, never expanded
// again.
int entry_exists(const char *name, const char *full, int *pstatus) {
  struct stat st;
  if (::lstat(full, &st) == 0) return 1;
  return name_failure(errno) ? 0 : system_name_failure(name, errno, pstatus);
}

void file_name_error(const char *name, int *pstatus) {
  *pstatus = FileNameError;
  SetVexaErrorMessage(name);
}

// True when the last component of the name is empty (it ends in "/"), "."
// or "..": it names a directory, never a file that could be written.
bool names_directory(const char *name) {
  const char *slash = std::strrchr(name, '/');
  const char *last = slash ? slash + 1 : name;
  return !*last || std::strcmp(last, ".") == 0 || std::strcmp(last, "..") == 0;
}

// True when the binning of the header block leaves at least one pixel in
// each direction it bins; else OutOfRange with the option and the image's size as
// message ("i1bin" for input 1, "obin" for the output).
bool binning_fits(const ImgHeadBlk &h, int blkno, int *pstatus) {
  const long b1 = h.Bin[1].I && h.Bin[1].V > 0 ? h.Bin[1].V : 1;
  const long b2 = h.Bin[2].I && h.Bin[2].V > 0 ? h.Bin[2].V : 1;
  if ((b1 == 1 || b1 <= h.Dim[1]) && (b2 == 1 || b2 <= h.Dim[2])) return true;
  char option[8];
  if (blkno == 0)
    copy_bounded(option, sizeof option, "obin");
  else
    format_bounded(option, sizeof option, "i%dbin", blkno);
  char text[160];
  format_bounded(text, sizeof text, "option %s %ld %ld exceeds the image of %ld x %ld pixels",
                 option, b1, b2, h.Dim[1], h.Dim[2]);
  SetVexaErrorMessage(text);
  *pstatus = OutOfRange;
  return false;
}

// ---------------------------------------------------------------------------
// Reading the header part of an image
// ---------------------------------------------------------------------------

// Reads the framework keywords of image n of memory m into h. False with the
// status when a found value cannot be taken (the keyword is the message).
bool read_keywords(int s, long n, int m, ImgHeadBlk &h, int *pstatus) {
  int err = 0, st = 0;
  for (const FloatKeyword &k : kFloatKeywords) {
    float v = 0.0f;
    if (!omx_read_header_float(s, n, m, k.key, &v, &err, &st) && err == CouldNotFindSymbol)
      continue;
    if (!image_library_ok(err, st, pstatus)) {
      SetVexaErrorMessage(k.key);
      return false;
    }
    if (k.nonzero && !divisor_value_usable(k.key, v)) {
      *pstatus = OutOfRange;
      SetVexaErrorMessage(k.key);
      return false;
    }
    float_field(h, k) = {v, 1};
  }
  for (const LineKeyword &k : kLineKeywords) {
    IO_line &f = h.*k.field;
    if (!omx_read_header_line(s, n, m, k.key, f.V, sizeof f.V, &err, &st) &&
        err == CouldNotFindSymbol)
      continue;
    if (!image_library_ok(err, st, pstatus)) {
      SetVexaErrorMessage(k.key);
      return false;
    }
    f.I = 1;
  }
  long ori = 0;
  if (omx_read_header_long(s, n, m, KOrientation, &ori, &err, &st) || err != CouldNotFindSymbol) {
    if (!image_library_ok(err, st, pstatus)) {
      SetVexaErrorMessage(KOrientation);
      return false;
    }
    h.Orientation = {ori, 1};
  }
  for (const NamedKeyword &k : kNamedKeywords) {
    char text[IO_len];
    if (!omx_read_header_line(s, n, m, k.key, text, sizeof text, &err, &st) &&
        err == CouldNotFindSymbol)
      continue;
    if (!image_library_ok(err, st, pstatus)) {
      SetVexaErrorMessage(k.key);
      return false;
    }
    named_field(h, k) = {k.to_number(text), 1};
  }
  *pstatus = Success;
  return true;
}

// Where an image lies, for a report: "<file>, Image : <n>", followed by
// ", Memory : <m>" for a memory other than 1 (as the progress lines name it).
std::string image_place(const char *file, long n, int m) {
  std::string place = std::string(file) + ", Image : " + std::to_string(n);
  if (m != 1) place += ", Memory : " + std::to_string(m);
  return place;
}

// The dimension key of image n of memory m that cannot serve, for a report:
// "Dim_<k> = <value>" for the first one that is no integer of at least 1,
// else for the largest (the array they describe is too large); "no Dim_1"
// when there is none.
std::string bad_dimension_key(int s, long n, int m) {
  std::string largest;
  long largest_value = 0;
  for (int k = 1; k <= static_cast<int>(OmxMaxDimensions); ++k) {
    char key[16];
    format_bounded(key, sizeof key, "Dim_%d", k);
    const char *text = nullptr;
    int err = 0, st = 0;
    if (!omx_read_header_string(s, n, m, key, &text, &err, &st) || !text) break;
    long v = 0;
    const std::string named = std::string(key) + " = " + text;
    if (!omx_read_header_long(s, n, m, key, &v, &err, &st) || v < 1) return named;
    if (v > largest_value) {
      largest_value = v;
      largest = named;
    }
  }
  return largest.empty() ? "no Dim_1" : largest;
}

// Reads the dimensions of image n of memory m of file (its name for the
// reports) into dim ({2, d1, d2}), each at least 1 and with a pixel count
// that fits. Returns the library's result (0: no such image); the status
// tells whether the dimensions are usable. A failure names the file and the
// image, and for dimension keys that give no array the key.
int read_dimensions(int s, const char *file, long n, int m, long dim[3], size_t *bytes,
                    int *pstatus) {
  long d[4] = {2, 0, 0, 0};
  long *pd = d;
  int err = 0, st = 0;
  int found = omx_read_data_dimension(s, n, m, &pd, bytes, &err, &st);
  if (!image_library_ok(err, st, pstatus)) {
    std::string place = image_place(file, n, m);
    if (err == MissingArrayDimensions) place += ", " + bad_dimension_key(s, n, m);
    SetVexaErrorMessage(place.c_str());
    return found;
  }
  size_t count = 0;
  if (d[1] < 1 || d[2] < 1 || !image_pixel_count(d[1], d[2], &count)) {
    *pstatus = OutOfRange;
    char text[96];
    format_bounded(text, sizeof text, "image dimensions %ld x %ld", d[1], d[2]);
    SetVexaErrorMessage(text);
    return found;
  }
  dim[0] = 2;
  dim[1] = d[1];
  dim[2] = d[2];
  return found;
}

// Reads the array of image n of memory m of file (its name for the report
// of a failed read) as float into the image array array of dim (the
// caller's memory, exactly the size of the image). The
// library must deliver the array in that memory: an array it would keep in
// a buffer of its own is refused, never stored in the header block.
bool read_array(int s, const char *file, long n, int m, const long dim[3], float *array,
                int *pstatus) {
  size_t count = 0;
  image_pixel_count(dim[1], dim[2], &count);
  if (count == 0) return true;
  long d[4] = {2, 0, 0, 0};
  long *pd = d;
  void *buffer = array;
  size_t bytes = count * sizeof(float);
  int err = 0, st = 0;
  omx_read_data(s, n, m, &pd, &bytes, &buffer, MFloat, &err, &st);
  if (!image_library_ok(err, st, pstatus)) {
    SetVexaErrorMessage(image_place(file, n, m).c_str());
    return false;
  }
  if (buffer != array || d[1] != dim[1] || d[2] != dim[2]) {
    *pstatus = SizeMismatch;
    char text[96];
    format_bounded(text, sizeof text, "array of image %ld, memory %d", n, m);
    SetVexaErrorMessage(text);
    return false;
  }
  return true;
}

// The streams into which an image was written since they were opened.
std::bitset<64> &written_streams() {
  static std::bitset<64> streams;
  return streams;
}

void set_written(int stream, bool written) {
  if (stream >= 0 && static_cast<size_t>(stream) < written_streams().size())
    written_streams()[static_cast<size_t>(stream)] = written;
}

bool was_written(int stream) {
  return stream >= 0 && static_cast<size_t>(stream) < written_streams().size() &&
         written_streams()[static_cast<size_t>(stream)];
}

// The report's detail for a file that could not be opened: the name, and
// the system's reason when the open failed for one. A file that is no omx
// file is read as a BSL file: when that fails too, for no reason of the
// system (a read that failed), the file is neither.
void open_failure_message(const char *name) {
  const char *reason = omx_open_failure_reason();
  if (GetVexaErrorBlock()->ExternalError == CannotOpenAsBslFile && !(reason && reason[0]))
    reason = "neither an omx nor a BSL file";
  if (!reason || !reason[0]) return;
  SetVexaErrorMessage((std::string(name) + ": " + reason).c_str());
}

void print_header_if(const CmdBlk *pcb, ImgHeadBlk *h) {
  if (pcb->TestBit > 1) PrintImageHeaderBlock(h);
}

// True when block blkno has a stream that no other block (0 to ImgBlkLen-1)
// uses.
bool stream_is_own(const CmdBlk *pcb, const ImgBlk *ib, int blkno) {
  if (ib[blkno].Stream < 0) return false;
  for (int b = 0; b < pcb->ImgBlkLen; ++b)
    if (b != blkno && ib[b].Stream == ib[blkno].Stream) return false;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Opening and closing
// ---------------------------------------------------------------------------

const char *library_open_mode(long mode) {
  if (mode & IO_Old) return (mode & IO_FileProtect) ? "read" : "old";
  if (mode & IO_New) return "new";
  return (mode & IO_FileProtect) ? "read" : "any";
}

bool open_mode_writes(long mode) { return std::strcmp(library_open_mode(mode), "read") != 0; }

bool resolve_file_name(const char *name, char *full, int *pstatus) {
  errno = 0;
  if (filename_full(full, IO_len, name)) return true;
  const int error = errno;
  // A directory that is not there or cannot be entered leaves the name as
  // it is: an input is then not found, and an output cannot be made (its
  // open reports why).
  if (!name_failure(error)) {
    system_name_failure(name, error, pstatus);
    return false;
  }
  if (filename_unix(full, IO_len, name)) return true;
  file_name_error(name, pstatus);
  return false;
}

bool name_failure(int error) {
  return error == ENOENT || error == ENOTDIR || error == EACCES || error == ELOOP ||
         error == ENAMETOOLONG || error == EINVAL;
}

int system_name_failure(const char *name, int error, int *pstatus) {
  *pstatus = FileOpeningError;
  SetVexaErrorMessage((std::string(name) + ": " + std::strerror(error ? error : EIO)).c_str());
  return -1;
}

bool image_file_names(const char *fname, long number, char *name, char *full, int *pstatus) {
  // The name before the first comma, its pattern filled, then its full
  // path; a name that cannot be made or does not fit is refused.
  char part[IO_len];
  if (!filename_parameter(part, sizeof part, fname, 0)) {
    file_name_error(fname, pstatus);
    return false;
  }
  if (!filename_pattern(name, IO_len, part, number)) {
    file_name_error(part, pstatus);
    return false;
  }
  return resolve_file_name(name, full, pstatus);
}

void OpenImageFile(CmdBlk *pcb, ImgBlk *ib, int blkno, const char *fname, long FileNumber,
                   long OpenMode, int *pstatus) {
  image_enter(pcb, "OpenImageFile", blkno, fname, pstatus);
  if (pcb->TestBit > 2) omxio_debug(1);
  ImgBlk &blk = ib[blkno];

  // The data-file library numbers memories with an int: a larger number
  // would silently name another memory of the file.
  if (blk.Memory.V > INT_MAX || blk.Memory.V < -INT_MAX) {
    char text[64];
    format_bounded(text, sizeof text, "memory number %ld", blk.Memory.V);
    SetVexaErrorMessage(text);
    *pstatus = OutOfRange;
    return;
  }

  char name[IO_len], full[IO_len];
  if (!image_file_names(fname, FileNumber, name, full, pstatus)) return;
  // The output block names the file to write (also the file named after it
  // when the block opens none): a directory is refused before anything is
  // written.
  if (blkno == 0 && names_directory(full)) return file_name_error(name, pstatus);

  omx_general_block(static_cast<int>(pcb->GeneralBlock.V));
  omx_set_datavalueoffset(pcb->OutputDataValueOffset.V);
  omx_set_datatype(static_cast<int>(pcb->OutputDataType.V));
  if (pcb->BslInputByteOrder.I && (pcb->BslInputByteOrder.V == 1 || pcb->BslInputByteOrder.V == 2))
    omx_set_bsl_input_byteorder(static_cast<int>(pcb->BslInputByteOrder.V));
  if (pcb->MaxLineWidth.I)
    omx_set_max_line_width(static_cast<unsigned long>(pcb->MaxLineWidth.V > 0 ? pcb->MaxLineWidth.V : 0));
  if (pcb->MinHeaderSize.I)
    omx_set_minimumheadersize(
        static_cast<unsigned long>(pcb->MinHeaderSize.V > 0 ? pcb->MinHeaderSize.V : 0));

  long mode = OpenMode;
  if (std::strcmp(full, DummyFileName) == 0) mode |= IO_Dummy;
  blk.StreamOpenMode = mode;
  if (blk.Stream >= 0) {
    *pstatus = FileAlreadyOpened;
    return;
  }
  blk.FileNumber = FileNumber;
  copy_bounded(blk.FileName, sizeof blk.FileName, name);
  if (mode & IO_NoStream) return;

  if (mode & IO_Old) {
    const int exists = entry_exists(name, full, pstatus);
    if (exists < 0) return;
    if (!exists) {
      *pstatus = FileNotFound;
      SetVexaErrorMessage(full);
      return;
    }
  }
  const char *library_mode = library_open_mode(mode);
  // An output never overwrites an input of the run or a standard stream,
  // and no input is a file that the run writes.
  const bool writes = open_mode_writes(mode);
  if (blkno == 0 && writes && !OutputFileIsFree(kOutputKind, kInputKind, name, full, pstatus))
    return;
  if (blkno > 0 &&
      (!run_input_free(name, full, pstatus) || !run_input_record(name, full, pstatus)))
    return;
  blk.Stream = reopen_image_file(full, library_mode, pstatus);
  if (*pstatus != Success) return open_failure_message(name);
  if (blkno == 0 && writes) RecordOutputFile(kOutputKind, kInputKind, name, full, pstatus);
}

int reopen_image_file(const char *fname_full, const char *mode, int *pstatus) {
  int err = 0, st = 0;
  int stream = omx_search_stream(fname_full, mode, &err, &st);
  if (!image_library_ok(err, st, pstatus)) return -1;
  if (stream >= 0) return stream;
  stream = omx_open_data_file(fname_full, mode, &err, &st);
  if (!image_library_ok(err, st, pstatus)) return -1;
  set_written(stream, false);
  return stream;
}

void CloseImageFile(CmdBlk *pcb, ImgBlk *ib, int blkno, int *pstatus) {
  image_enter(pcb, "CloseImageFile", blkno, nullptr, pstatus);
  ImgBlk &blk = ib[blkno];
  if (!(blk.StreamOpenMode & IO_NoStream) && stream_is_own(pcb, ib, blkno)) {
    int err = 0, st = 0;
    omx_close_data_file(blk.Stream, &err, &st);
    if (!image_library_ok(err, st, pstatus)) return;
  }
  blk.Stream = -1;
  blk.FileName[0] = '\0';
  *pstatus = Success;
}

void close_image_file_after_error(CmdBlk *pcb, ImgBlk *ib, int blkno) {
  ImgBlk &blk = ib[blkno];
  if (blk.Stream < 0 || (blk.StreamOpenMode & IO_NoStream) || was_written(blk.Stream) ||
      !stream_is_own(pcb, ib, blkno)) {
    int status = Success;
    CloseImageFile(pcb, ib, blkno, &status);
    return;
  }
  int err = 0, st = 0;
  omx_abandon_data_file(blk.Stream, &err, &st);
  blk.Stream = -1;
  blk.FileName[0] = '\0';
}

int StreamCanBeClosed(CmdBlk *pcb, ImgBlk *ib, int blkno, int *pstatus) {
  image_enter(pcb, "StreamCanBeClosed", blkno, nullptr, pstatus);
  return stream_is_own(pcb, ib, blkno) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

int read_vexa_image(CmdBlk *pcb, ImgBlk *ib, int blkno, long *num, ImgHeadBlk *ihb,
                    int DontRead, int *pstatus) {
  *pstatus = Success;
  ImgHeadBlk &h = ihb[blkno];
  ImgBlk &blk = ib[blkno];
  const long n = num[blkno];
  const int s = blk.Stream;
  const int m = static_cast<int>(blk.Memory.V);
  const long mode = blk.StreamOpenMode;

  init_header_block(ihb, blkno);
  h.ImNum = n;
  h.ImgByteLen = 0;
  h.Data = nullptr;

  Ipolmode(pcb->AntiAliased.V ? IPOL_ANTIALIASED : IPOL_NORMAL);
  Ipolweight(pcb->VarianceWeight.V ? IPOL_WEIGHTED : IPOL_EQUAL);
  if (pcb->TestBit > 1)
    std::printf("Interpolation mode is set to %s.\n", Ipolmode2str(Ipolmode(0)));

  // Header part. The dimensions of a real file are the file's; a dimension
  // option may only repeat them (it would misalign the rows otherwise).
  long file_dim[3] = {0, 0, 0};
  const bool header_access = !(mode & IO_NoAccess);
  if (header_access) {
    if (s < 0) {
      *pstatus = FileMustBeOpened;
      return 0;
    }
    int err = 0, st = 0;
    if (pcb->PassHeader.V) {
      if (pcb->TestBit > 1) std::printf(" -- read passed header (blkno=%d)\n", blkno);
      format_bounded(h.Header.V, sizeof h.Header.V, kPassedHeaderFormat,
                     static_cast<unsigned>(blkno));
      if (!omx_new_header(h.Header.V)) {
        *pstatus = NotEnoughMemoryAvailable;
        SetVexaErrorMessage(h.Header.V);
        return 1;
      }
      h.Header.I = 1;
      if (!omx_read_header(s, n, m, h.Header.V, &err, &st)) {
        image_library_ok(err, st, pstatus);
        if (*pstatus == Success) *pstatus = ExternalErrorReport;
        SetVexaErrorMessage(h.Header.V);
        // A missing image is no header error: the image simply is not there.
        return err == CouldNotFindHeader ? 0 : 1;
      }
    }

    if (pcb->TestBit > 1) std::printf(" -- read dimensions (blkno=%d)\n", blkno);
    int found = read_dimensions(s, blk.FileName, n, m, file_dim, &h.ImgByteLen, pstatus);
    if (*pstatus != Success) {
      h.Dim[0] = h.Dim[1] = h.Dim[2] = 0;
      return found;
    }
    for (int k = 0; k < 3; ++k) h.Dim[k] = file_dim[k];

    if (pcb->TestBit > 1) std::printf(" -- read header keywords (blkno=%d)\n", blkno);
    if (!read_keywords(s, n, m, h, pstatus)) return 1;

    if (blkno == 1) {
      if (!omx_read_header_history(s, n, m, VexaHistoryKey, &err, &st) &&
          err != CouldNotFindHeaderKey) {
        image_library_ok(err, st, pstatus);
        if (*pstatus == Success) *pstatus = ExternalErrorReport;
        return 1;
      }
    }
    *pstatus = Success;
    print_header_if(pcb, &h);
  }

  if (pcb->TestBit > 1) std::printf(" -- balance_header_block (blkno=%d)\n", blkno);
  balance_header_block(pcb, blkno, num, ib, ihb, pstatus);
  if (*pstatus != Success) return 1;
  print_header_if(pcb, &h);
  if (header_access && (h.Dim[0] != file_dim[0] || h.Dim[1] != file_dim[1] ||
                        h.Dim[2] != file_dim[2])) {
    *pstatus = SizeMismatch;
    char text[160];
    format_bounded(text, sizeof text, "dimension option %ld x %ld differs from %ld x %ld of the file",
                   h.Dim[1], h.Dim[2], file_dim[1], file_dim[2]);
    SetVexaErrorMessage(text);
    return 1;
  }

  if (h.Orientation.V < 1 || h.Orientation.V > 16) {
    *pstatus = InvalidOrientation;
    return 1;
  }

  if (!binning_fits(h, blkno, pstatus)) return 1;

  const bool read_data = !DontRead && !(mode & (IO_DontReadData | IO_DontReadWrite));
  if (read_data) {
    const int var = pcb->CreateVariance.V != 0;
    if (mode & IO_Dummy) {
      if (pcb->TestBit > 1) std::printf(" -- allocate image (blkno=%d)\n", blkno);
      long dim[3] = {2, h.Dim[1], h.Dim[2]};
      alloc_image_memory(pcb, dim, &h, ipol_start_value(h.Dummy.V, h.DDummy.V), 1, var, 0.0f, 1,
                         pstatus);
      if (*pstatus != Success) return 1;
    } else {
      bool var_block = false;
      if (var && m > 0) {
        if (pcb->TestBit > 1)
          std::printf(" -- check for variance block (blkno=%d,img=%ld,mem=%d)\n", blkno, n, m);
        int err = 0, st = 0;
        var_block = omx_test_header(s, n, -m, &err, &st) && st == Success;
      }
      if (var_block) {
        long vdim[3] = {0, 0, 0};
        size_t vbytes = 0;
        read_dimensions(s, blk.FileName, n, -m, vdim, &vbytes, pstatus);
        if (*pstatus != Success) return 1;
        if (vdim[0] != 2 || vdim[1] != h.Dim[1] || vdim[2] != h.Dim[2]) {
          std::fprintf(stderr, "ERROR: Dimensions of data array and variance array are different\n");
          std::fprintf(stderr, "           %ldd data array[ %ld, %ld]\n", h.Dim[0], h.Dim[1],
                       h.Dim[2]);
          std::fprintf(stderr, "       %ldd variance array[ %ld, %ld]\n", vdim[0], vdim[1], vdim[2]);
          *pstatus = Failed;
          return 1;
        }
      }
      if (pcb->TestBit > 1) std::printf(" -- allocate image (blkno=%d)\n", blkno);
      long dim[3] = {2, h.Dim[1], h.Dim[2]};
      alloc_image_memory(pcb, dim, &h, 0.0f, 0, var, 0.0f, var_block ? 0 : 1, pstatus);
      if (*pstatus != Success) return 1;
      if (pcb->TestBit > 1) std::printf(" -- read data (blkno=%d)\n", blkno);
      if (!read_array(s, blk.FileName, n, m, h.Dim, h.Data, pstatus)) return 1;
      if (var_block) {
        if (pcb->TestBit > 1) std::printf(" -- read variance (blkno=%d)\n", blkno);
        if (!read_array(s, blk.FileName, n, -m, h.Dim, h.VarDat, pstatus)) return 1;
      }
    }
  }

  if (pcb->TestBit > 1) std::printf(" -- condition_2d (blkno=%d)\n", blkno);
  condition_2d(&h, h.MinClip, h.MaxClip, h.Gnaw[1], h.Gnaw[2], h.Bin[1], h.Bin[2], h.Val,
               h.ErrVal, h.Factor, h.Const, blk.Ave, 0, read_data ? 0 : 1, pcb->TestBit, pstatus);
  if (*pstatus != Success) return 1;
  h.I = 1;
  *pstatus = Success;
  return 1;
}

int ReadImage(CmdBlk *pcb, ImgBlk *ib, int blkno, long *num, ImgHeadBlk *ihb, int *pstatus) {
  image_enter(pcb, "ReadImage", blkno, nullptr, pstatus);
  return read_vexa_image(pcb, ib, blkno, num, ihb, 0, pstatus);
}

int ReadImageHeader(CmdBlk *pcb, ImgBlk *ib, int blkno, long *num, ImgHeadBlk *ihb,
                    int *pstatus) {
  image_enter(pcb, "ReadImageHeader", blkno, nullptr, pstatus);
  return read_vexa_image(pcb, ib, blkno, num, ihb, 1, pstatus);
}

int ReadImageDimension(CmdBlk *pcb, int blkno, ImgHeadBlk *ihb, long *pDim_1, long *pDim_2,
                       int *pstatus) {
  image_enter(pcb, "ReadImageDimension", blkno, nullptr, pstatus);
  const size_t n = static_cast<size_t>(pcb->ImgBlkLen > 0 ? pcb->ImgBlkLen : 0);
  std::unique_ptr<long[]> num(new (std::nothrow) long[n ? n : 1]);
  if (!num) {
    *pstatus = NotEnoughMemoryAvailable;
    char text[96];
    format_bounded(text, sizeof text, "ERROR: Failed to allocate %zu | %lu bytes\n",
                   n * sizeof(long), static_cast<unsigned long>(n * sizeof(long)));
    SetVexaErrorMessage(text);
    return 0;
  }
  for (size_t b = 0; b < n; ++b) num[b] = ihb[b].ImNum;

  ImgBlk *ib = pcb->ib;
  ImgBlk &blk = ib[blkno];
  *pDim_1 = -1;
  *pDim_2 = -1;
  int found = 0;
  if (blk.Dim[1].I && blk.Dim[2].I) {
    found = 1;
  } else if (!(blk.StreamOpenMode & IO_NoAccess)) {
    long d[4] = {2, 0, 0, 0};
    long *pd = d;
    size_t bytes = 0;
    int err = 0, st = 0;
    found = omx_read_data_dimension(blk.Stream, ihb[blkno].ImNum, static_cast<int>(blk.Memory.V),
                                    &pd, &bytes, &err, &st);
    if (image_library_ok(err, st, pstatus) && found) {
      *pDim_1 = d[1];
      *pDim_2 = d[2];
    }
  }
  // A dimension option replaces the file's value (and clears a file error).
  for (int k = 1; k <= 2; ++k) {
    if (!blk.Dim[k].I) {
      if (*pstatus != Success) return 0;
      continue;
    }
    long v = longkeyvalue(blk.Dim[k].V, pcb, ib, num.get(), blkno, pstatus);
    if (*pstatus != Success) return 0;
    if (v < 1) {
      *pstatus = OutOfRange;
      SetVexaErrorMessage(blk.Dim[k].V);
      return 0;
    }
    *(k == 1 ? pDim_1 : pDim_2) = v;
  }
  return found;
}

int SearchMinMaxImage(CmdBlk *pcb, ImgBlk *ib, int blkno, long *pMinImage, long *pMaxImage,
                      int *pstatus) {
  image_enter(pcb, "SearchMinMaxImage", blkno, nullptr, pstatus);
  ImgBlk &blk = ib[blkno];
  if (blk.StreamOpenMode & IO_NoAccess) {
    *pMinImage = 1;
    *pMaxImage = 0;
    return 1;
  }
  int err = 0, st = 0;
  const int m = static_cast<int>(blk.Memory.V);
  int r = omx_search_minmax_number(blk.Stream, m, pMinImage, pMaxImage, &err, &st);
  if (!image_library_ok(err, st, pstatus)) {
    // The file, and that it holds no image of the memory when so.
    std::string detail = blk.FileName;
    if (err == CouldNotFindHeader || err == NoDataBlocksFound) {
      detail += ": holds no image";
      if (m != 1) detail += " of memory " + std::to_string(m);
    }
    SetVexaErrorMessage(detail.c_str());
  }
  return r;
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

void set_output_header_defaults(ImgHeadBlk *ihb) {
  if (!ihb->Dummy.I) ihb->Dummy = {0.0f, 1};
  if (!ihb->DDummy.I) ihb->DDummy = {static_cast<float>(DDSET(ihb->Dummy.V)), 1};
  for (int k = 1; k <= 2; ++k)
    if (!ihb->Offset[k].I) ihb->Offset[k] = {0.0f, 1};
}

void write_image_header(int stream, int ImageChain, ImgHeadBlk *pihb, int *pErrorValue,
                        int *pstatus) {
  *pstatus = Success;
  *pErrorValue = 0;
  set_output_header_defaults(pihb);
  ImgHeadBlk &h = *pihb;
  const long n = h.ImNum;
  const int m = ImageChain;
  int st = 0;
  auto failed = [&](const char *key) {
    *pstatus = st;
    if (st == Success) return false;
    SetVexaErrorMessage(key);
    return true;
  };

  const bool bin_sizes = h.BinSiz[1].V != 1.0f || h.BinSiz[2].V != 1.0f;
  auto written = [&](const FloatKeyword &k) {
    return float_field(h, k).I || (k.when == WriteWhen::BinSize && bin_sizes);
  };
  // No reader of the format accepts "nan" or "inf". Checked before the first
  // key is written: a header given up half-way would stay in the file as an
  // image without data, and protect its number against the next run.
  for (const FloatKeyword &k : kFloatKeywords) {
    if (written(k) && !std::isfinite(float_field(h, k).V)) {
      *pstatus = OutOfRange;
      SetVexaErrorMessage(k.key);
      return;
    }
  }

  omx_write_header_line(stream, n, m, KVexaDataVersion, VEXADATAVERSION, pErrorValue, &st);
  if (failed(KVexaDataVersion)) return;

  for (const FloatKeyword &k : kFloatKeywords) {
    if (!written(k)) continue;
    const IO_float &f = float_field(h, k);
    if (k.unit)
      omx_write_header_unit(stream, n, m, k.key, f.V, k.unit, pErrorValue, &st);
    else
      omx_write_header_float(stream, n, m, k.key, f.V, pErrorValue, &st);
    if (failed(k.key)) return;
  }
  for (const LineKeyword &k : kLineKeywords) {
    const IO_line &f = h.*k.field;
    if (!f.I) continue;
    omx_write_header_line(stream, n, m, k.key, f.V, pErrorValue, &st);
    if (failed(k.key)) return;
  }
  // The normal raster, the small-angle projection and the distance axis are
  // left out unless a passed header holds values they must override.
  const bool passed = h.Header.I != 0;
  if (h.Orientation.I && (h.Orientation.V > 1 || passed)) {
    omx_write_header_long(stream, n, m, KOrientation, h.Orientation.V, pErrorValue, &st);
    if (failed(KOrientation)) return;
  }
  for (const NamedKeyword &k : kNamedKeywords) {
    const IO_long &f = named_field(h, k);
    if (!(f.I && (f.V > 1 || passed))) continue;
    omx_write_header_line(stream, n, m, k.key, k.to_name(f.V), pErrorValue, &st);
    if (failed(k.key)) return;
  }

  int herr = 0, hst = 0;
  if (!omx_write_header_history(stream, n, m, VexaHistoryKey, &herr, &hst))
    std::fprintf(stderr, "WARNING: the history %s could not be written into image %ld, memory %d\n",
                 VexaHistoryKey, n, m);
  *pstatus = Success;
}

void WriteImage(CmdBlk *pcb, ImgBlk *ib, int blkno, ImgHeadBlk *ihb, int *pstatus) {
  image_enter(pcb, "WriteImage", blkno, nullptr, pstatus);
  ImgHeadBlk &h = ihb[blkno];
  if (!h.I) {
    *pstatus = HeaderNotInitialized;
    return;
  }
  const int s = h.Stream;
  const int m = static_cast<int>(ib[blkno].Memory.V);
  if (h.StreamOpenMode & IO_NoAccess) return;

  if (!binning_fits(h, blkno, pstatus)) return;
  if (pcb->TestBit > 1) std::printf(" --  WriteImage/condition_2d (blkno=%d)\n", blkno);
  condition_2d(&h, h.MinClip, h.MaxClip, h.Gnaw[1], h.Gnaw[2], h.Bin[1], h.Bin[2], h.Val,
               h.ErrVal, h.Factor, h.Const, ib[blkno].Ave, 0, 0, pcb->TestBit, pstatus);
  if (*pstatus != Success) return;

  if (DUMMYDEFINED(h.Dummy.V, h.DDummy.V))
    mark_float_2d(h.Data, h.Dim[1], h.Dim[2], h.Dummy.V, h.DDummy.V);
  if (h.VarDat) mark_float_2d(h.VarDat, h.Dim[1], h.Dim[2], static_cast<float>(VarDummy), 0.1f);

  // The image's blocks are one image in the file: it is whole when all of
  // them are written, and a failure or a signal before leaves the file as it
  // was before it. A stream that cannot take the mark is reported by the
  // first key written into it.
  int err = 0, mark = 0;
  omx_begin_image(s, &err, &mark);
  if (pcb->TestBit > 1) std::printf(" --  write_image_header (blkno=%d)\n", blkno);
  write_image_header(s, m, &h, &err, pstatus);
  if (*pstatus != Success) {
    if (*pstatus == ExternalErrorReport) image_attach_error(err);
    return;
  }

  auto write_array = [&](int chain, float *array) {
    int st = 0;
    omx_set_datacompression(static_cast<int>(pcb->OutputCompression.V));
    omx_write_data(s, h.ImNum, chain, h.Dim, array, MFloat, &err, &st);
    omx_set_datacompression(1);
    return image_library_ok(err, st, pstatus);
  };
  if (pcb->TestBit > 1) std::printf(" --  omx_write_data (blkno=%d)\n", blkno);
  if (!write_array(m, h.Data)) return;

  if (h.VarDat && m > 0) {
    int st = 0;
    omx_write_header_float(s, h.ImNum, -m, KDummy, static_cast<float>(VarDummy), &err, &st);
    if (!image_library_ok(err, st, pstatus)) return;
    if (pcb->TestBit > 1) std::printf(" --  omx_write_data variance array (blkno=%d)\n", blkno);
    if (!write_array(-m, h.VarDat)) return;
  }
  omx_end_image(s, &err, &mark);
  if (!image_library_ok(err, mark, pstatus)) return;
  set_written(s, true);
  *pstatus = Success;
}

// ---------------------------------------------------------------------------
// Corner mark
// ---------------------------------------------------------------------------

namespace {

// The glyph of the corner mark: 80 rows of 8 cells, bit 7 the first cell.
// Row 0 lies at the start of the array. It spells "VEXA" from the start of
// the array upwards, a frame below and above.
constexpr unsigned char kMarkGlyph[80] = {
    0xff, 0x81, 0x81, 0xff, 0x00, 0x00, 0x00, 0x00,  // frame
    // "V" (its point at the array start)
    0x18, 0x18, 0x3c, 0x24, 0x24, 0x66, 0x42, 0x42, 0xc3, 0xc3, 0x81, 0x81, 0x81, 0x00, 0x00, 0x00,
    // "E"
    0xff, 0xff, 0xc0, 0xc0, 0xc0, 0xfc, 0xfc, 0xc0, 0xc0, 0xc0, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00,
    // "X"
    0xc3, 0xc3, 0x66, 0x66, 0x3c, 0x18, 0x18, 0x3c, 0x66, 0x66, 0xc3, 0xc3, 0x00, 0x00, 0x00, 0x00,
    // "A" (its top at the high rows)
    0xc3, 0xc3, 0xc3, 0xff, 0xff, 0xc3, 0xc3, 0x66, 0x66, 0x3c, 0x3c, 0x18, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0xff, 0x81, 0x81, 0xff,  // frame
};
static_assert(sizeof kMarkGlyph == 80);

}  // namespace

void mark_float_2d(float *array, long dim_1, long dim_2, float dummy, float ddummy) {
  if (!array || dim_1 < 1 || dim_2 < 1) return;
  if (!DUMMYDEFINED(dummy, ddummy)) return;
  constexpr long kRows = 80, kCols = 8;
  const long rows = dim_2 < kRows ? dim_2 : kRows;
  const long cols = dim_1 < kCols ? dim_1 : kCols;
  // The stamp lies within the tolerance, so marked pixels stay dummies.
  const float stamp = static_cast<float>(static_cast<double>(dummy) + static_cast<double>(ddummy) / 2.0);
  for (long r = 0; r < rows; ++r) {
    const unsigned char bits = kMarkGlyph[kRows - rows + r];
    float *row = array + r * dim_1;
    for (long c = 0; c < cols; ++c) {
      if (!(bits & (0x80u >> c))) continue;
      if (DUMMY(row[c], dummy, ddummy)) row[c] = stamp;
    }
  }
}
