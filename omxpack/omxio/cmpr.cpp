// Compression: gzip and zlib streams through zlib, input in pieces of 16384 bytes.
#include "cmpr.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "filename.h"

namespace {

constexpr size_t CHUNK = 16384;
// The largest output window given to inflate in one call.
constexpr size_t kMaxOutWindow = size_t{1} << 30;

// Compression codes of the library.
constexpr int kUnCompressed = 1;
constexpr int kGzip = 2;
constexpr int kZlib = 3;

// Stream settings.
constexpr int kLevel = Z_DEFAULT_COMPRESSION;  // -1
constexpr int kMethod = Z_DEFLATED;            // 8
constexpr int kGzipWindowBits = 31;            // 32 KiB window, gzip wrapper
constexpr int kMemLevel = 8;
constexpr int kStrategy = Z_DEFAULT_STRATEGY;  // 0

constexpr const char *kVersion = "cmpr V1.5 2012-12-29 -- zlib : " ZLIB_VERSION;

constexpr const char *kNoStreamEnd[] = {"deflate should report Z_STREAM_END\n",
                                        "inflate should report Z_STREAM_END\n"};

int g_debug = 0;

// The routine names, as they open every message of a routine.
constexpr const char *kDeflate = "cmpr_deflate";
constexpr const char *kInflate = "cmpr_inflate";
constexpr const char *kFrinflate = "cmpr_frinflate";
constexpr const char *kDeflatefile = "cmpr_deflatefile";
constexpr const char *kInflatefile = "cmpr_inflatefile";

// A zlib stream that is ended when it goes out of scope.
class Stream {
 public:
  explicit Stream(bool deflating) : deflating_(deflating) { std::memset(&s_, 0, sizeof s_); }
  Stream(const Stream &) = delete;
  Stream &operator=(const Stream &) = delete;
  ~Stream() {
    if (!ready_) return;
    if (deflating_)
      deflateEnd(&s_);
    else
      inflateEnd(&s_);
  }

  // Initialises the stream for method (2 gzip, 3 zlib); returns 0 or the
  // error value.
  int init(int method) {
    int ret;
    if (method != kGzip && method != kZlib) return Z_ERRNO;
    if (deflating_) {
      if (method == kGzip) {
        if (g_debug) {
          std::printf("   gzip: deflateInit2(strm,level,method,windowBits,memLevel,strategy)\n");
          std::printf("         deflateInit2(...,%d,%d,%d,%d,%d)\n", kLevel, kMethod,
                      kGzipWindowBits, kMemLevel, kStrategy);
        }
        ret = deflateInit2(&s_, kLevel, kMethod, kGzipWindowBits, kMemLevel, kStrategy);
      } else {
        if (g_debug) {
          std::printf("   Z: deflateInit(strm,level)\n");
          std::printf("      deflateInit(...,%d)\n", kLevel);
        }
        ret = deflateInit(&s_, kLevel);
      }
    } else {
      if (method == kGzip) {
        if (g_debug) {
          std::printf("   gzip: inflateInit2(strm,windowBits)\n");
          std::printf("         inflateInit2(...,%d)\n", kGzipWindowBits);
        }
        ret = inflateInit2(&s_, kGzipWindowBits);
      } else {
        if (g_debug) {
          std::printf("   Z: inflateInit(strm)\n");
          std::printf("      inflateInit(...)\n");
        }
        ret = inflateInit(&s_);
      }
    }
    ready_ = ret == Z_OK;
    return ret;
  }

  z_stream *get() { return &s_; }

 private:
  z_stream s_;
  bool deflating_;
  bool ready_ = false;
};

void begin(const char *routine) {
  if (g_debug) std::printf("\n %s BEGIN\n", routine);
}

// Ends a stream routine: sets the results, reports a failure with one line on
// standard error, returns 0 or -1.
int finish(const char *routine, int errval, bool ok, size_t converted, size_t *pconverted,
           int *perrval) {
  if (pconverted) *pconverted = converted;
  if (perrval) *perrval = errval;
  if (ok) {
    if (g_debug) std::printf(" %s %lu bytes converted END\n", routine, static_cast<unsigned long>(converted));
    return 0;
  }
  std::fprintf(stderr, "%s: %s (%s)\n", routine, cmpr_errval2string(errval), kVersion);
  if (g_debug) std::printf(" %s END (errval=%d)\n", routine, errval);
  return -1;
}

// Inflates one stream into out (capacity cap). next_piece(ptr, len) delivers
// the next piece of input (len 0 at its end) and returns false on a read
// error. Returns the error value (0 when the stream ended); *produced holds the
// bytes written.
template <typename NextPiece>
int inflate_into(const char *routine, z_stream *s, unsigned char *out, size_t cap,
                 NextPiece next_piece, size_t *produced) {
  unsigned char dummy = 0;  // zlib wants an output pointer even for no room
  unsigned char *base = out ? out : &dummy;
  if (!out) cap = 0;
  size_t done = 0;
  bool input_done = false;
  *produced = 0;
  for (;;) {
    if (s->avail_in == 0 && !input_done) {
      const unsigned char *p = nullptr;
      size_t n = 0;
      if (!next_piece(p, n)) return Z_ERRNO;
      if (n == 0) {
        input_done = true;
      } else {
        s->next_in = const_cast<Bytef *>(p);
        s->avail_in = static_cast<uInt>(n);
      }
    }
    // All the room that is left goes to zlib at once (as much as its
    // counter holds): inflate then writes straight into the caller's array
    // instead of stopping every 16384 bytes.
    size_t window = std::min(kMaxOutWindow, cap - done);
    s->next_out = base + done;
    s->avail_out = static_cast<uInt>(window);
    uInt before_in = s->avail_in;
    int ret = inflate(s, Z_NO_FLUSH);
    size_t got = window - s->avail_out;
    done += got;
    if (ret == Z_STREAM_END) {
      *produced = done;
      return Z_OK;
    }
    if (ret == Z_NEED_DICT) return Z_DATA_ERROR;
    if (ret == Z_STREAM_ERROR || ret == Z_DATA_ERROR || ret == Z_MEM_ERROR) return ret;
    if (s->avail_in == 0 && !input_done) continue;  // more input first
    if (got > 0 || s->avail_in < before_in) continue;
    // No progress: the output is full with input left, or the input ended
    // before the end of the stream.
    *produced = done;
    if (done == cap && s->avail_in > 0) {
      if (g_debug)
        std::printf(" %s: output buffer too short (%u input bytes unprocessed)\n", routine,
                    s->avail_in);
      return Z_ERRNO;
    }
    std::fputs(kNoStreamEnd[1], stderr);
    return Z_DATA_ERROR;
  }
}

}  // namespace

void cmpr_debug(int debug) { g_debug = debug; }

const char *cmpr_version(void) { return kVersion; }

const char *cmpr_errval2string(int errval) {
  switch (errval) {
    case Z_ERRNO: return "error reading or writing data buffer";
    case Z_STREAM_ERROR: return "invalid compression level";
    case Z_DATA_ERROR: return "invalid or incomplete deflate data";
    case Z_MEM_ERROR: return "out of memory";
    case Z_VERSION_ERROR: return "zlib version mismatch!";
    default: return "";
  }
}

int cmpr_checkextension(const char *extension) {
  if (!extension) return kUnCompressed;
  if (extension[0] == 'Z' || extension[0] == 'z') return kZlib;
  if ((extension[0] == 'g' || extension[0] == 'G') && (extension[1] == 'z' || extension[1] == 'Z'))
    return kGzip;
  return kUnCompressed;
}

int cmpr_checkfiletype(const char *filename) {
  char extension[FILENAME_MAXLEN];
  if (!filename_extension(extension, sizeof extension, filename)) return kUnCompressed;
  return cmpr_checkextension(extension);
}

char *cmpr_filename(char *buffer, size_t buflen, const char *filename, int cmpr) {
  if (!filename) {
    if (buffer && buflen > 0) buffer[0] = '\0';
    return nullptr;
  }
  std::string name;
  if (cmpr_checkfiletype(filename) > kUnCompressed) {
    char body[FILENAME_MAXLEN];
    if (!filename_body(body, sizeof body, filename)) {
      if (buffer && buflen > 0) buffer[0] = '\0';
      return nullptr;
    }
    name = body;
  } else {
    name = filename;
  }
  if (cmpr == kGzip)
    name += ".gz";
  else if (cmpr == kZlib)
    name += ".Z";
  if (!buffer) {
    char *m = static_cast<char *>(std::malloc(name.size() + 1));
    if (m) std::memcpy(m, name.c_str(), name.size() + 1);
    return m;
  }
  if (buflen == 0) return nullptr;
  if (name.size() >= buflen) {  // a cut name would name another file
    buffer[0] = '\0';
    return nullptr;
  }
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  return buffer;
}

size_t cmpr_deflatebound(size_t inplen, int cmpr_method) {
  if (cmpr_method != kGzip && cmpr_method != kZlib) return 0;
  if (inplen > SIZE_MAX / 2) return 0;
  // Computed without making a stream: compressBound is zlib's bound for a
  // zlib stream made with the default window and memory level (those of
  // Stream), including its 6-byte wrapper (2-byte header, 4-byte Adler-32);
  // deflateBound of such a stream gives the same. A gzip stream's wrapper
  // without name or comment has 10 header and 8 trailer bytes: 12 more.
  static_assert(kGzipWindowBits - 16 == MAX_WBITS && kMemLevel == 8,
                "the bound holds for the default window and memory level");
  constexpr size_t kZlibWrapper = 2 + 4, kGzipWrapper = 10 + 8;
  const size_t bound = compressBound(static_cast<uLong>(inplen));
  return cmpr_method == kGzip ? bound - kZlibWrapper + kGzipWrapper : bound;
}

int cmpr_deflate(void *out, size_t outlen, const void *inp, size_t inplen, int cmpr_method,
                 size_t *pconverted, int *perrval) {
  if (!inp || inplen == 0) {
    if (pconverted) *pconverted = 0;
    if (perrval) *perrval = Z_OK;
    return 0;
  }
  begin(kDeflate);
  Stream stream(true);
  int ret = stream.init(cmpr_method);
  if (ret != Z_OK) return finish(kDeflate, ret, false, 0, pconverted, perrval);
  z_stream *s = stream.get();

  unsigned char dummy = 0;
  unsigned char *base = out ? static_cast<unsigned char *>(out) : &dummy;
  size_t cap = out ? outlen : 0;
  const unsigned char *src = static_cast<const unsigned char *>(inp);
  size_t fed = 0, done = 0;
  for (;;) {
    if (s->avail_in == 0 && fed < inplen) {
      size_t piece = std::min(CHUNK, inplen - fed);
      s->next_in = const_cast<Bytef *>(src + fed);
      s->avail_in = static_cast<uInt>(piece);
      fed += piece;
    }
    int flush = fed == inplen ? Z_FINISH : Z_NO_FLUSH;
    size_t window = std::min(CHUNK, cap - done);
    s->next_out = base + done;
    s->avail_out = static_cast<uInt>(window);
    ret = deflate(s, flush);
    done += window - s->avail_out;
    if (ret == Z_STREAM_END) return finish(kDeflate, Z_OK, true, done, pconverted, perrval);
    if (ret != Z_OK && ret != Z_BUF_ERROR) return finish(kDeflate, ret, false, 0, pconverted, perrval);
    if (done == cap) {
      // The stream has not ended and there is no room left.
      if (g_debug)
        std::printf(" cmpr_deflate: output buffer too short (%lu input bytes unprocessed)\n",
                    static_cast<unsigned long>(inplen - fed + s->avail_in));
      return finish(kDeflate, Z_ERRNO, false, done, pconverted, perrval);
    }
    if (ret == Z_BUF_ERROR) {  // no progress with room left: cannot happen
      std::fputs(kNoStreamEnd[0], stderr);
      return finish(kDeflate, Z_DATA_ERROR, false, done, pconverted, perrval);
    }
  }
}

int cmpr_inflate(void *out, size_t outlen, const void *inp, size_t inplen, int cmpr_method,
                 size_t *pconverted, int *perrval) {
  if (!inp || inplen == 0) {
    if (pconverted) *pconverted = 0;
    if (perrval) *perrval = Z_OK;
    return 0;
  }
  begin(kInflate);
  Stream stream(false);
  int ret = stream.init(cmpr_method);
  if (ret != Z_OK) return finish(kInflate, ret, false, 0, pconverted, perrval);
  const unsigned char *src = static_cast<const unsigned char *>(inp);
  size_t fed = 0;
  auto next_piece = [&](const unsigned char *&p, size_t &n) {
    n = std::min(CHUNK, inplen - fed);
    p = src + fed;
    fed += n;
    return true;
  };
  size_t produced = 0;
  ret = inflate_into(kInflate, stream.get(), static_cast<unsigned char *>(out), outlen, next_piece,
                     &produced);
  bool zlib_error = ret == Z_STREAM_ERROR || ret == Z_DATA_ERROR || ret == Z_MEM_ERROR;
  return finish(kInflate, ret, ret == Z_OK, zlib_error ? 0 : produced, pconverted, perrval);
}

int cmpr_frinflate(void *out, size_t outlen, FILE *inp, size_t inplen, int cmpr_method,
                   size_t *pconverted, int *perrval) {
  if (!inp || inplen == 0) {
    if (pconverted) *pconverted = 0;
    if (perrval) *perrval = Z_OK;
    return 0;
  }
  begin(kFrinflate);
  Stream stream(false);
  int ret = stream.init(cmpr_method);
  if (ret != Z_OK) return finish(kFrinflate, ret, false, 0, pconverted, perrval);
  unsigned char buf[CHUNK];
  size_t read_so_far = 0;
  bool read_error = false;
  auto next_piece = [&](const unsigned char *&p, size_t &n) {
    size_t want = std::min(CHUNK, inplen - read_so_far);
    n = want == 0 ? 0 : std::fread(buf, 1, want, inp);
    if (n < want && std::ferror(inp)) {
      read_error = true;
      return false;
    }
    read_so_far += n;
    p = buf;
    return true;
  };
  size_t produced = 0;
  ret = inflate_into(kFrinflate, stream.get(), static_cast<unsigned char *>(out), outlen,
                     next_piece, &produced);
  bool no_bytes = read_error || ret == Z_STREAM_ERROR || ret == Z_DATA_ERROR || ret == Z_MEM_ERROR;
  return finish(kFrinflate, ret, ret == Z_OK, no_bytes ? 0 : produced, pconverted, perrval);
}

int cmpr_deflatefile(FILE *outp, FILE *inp, int cmpr_method, size_t *pconverted, int *perrval) {
  begin(kDeflatefile);
  if (!outp || !inp) return finish(kDeflatefile, Z_ERRNO, false, 0, pconverted, perrval);
  Stream stream(true);
  int ret = stream.init(cmpr_method);
  if (ret != Z_OK) return finish(kDeflatefile, ret, false, 0, pconverted, perrval);
  z_stream *s = stream.get();
  unsigned char in[CHUNK];
  unsigned char outbuf[CHUNK];
  size_t written = 0;
  int flush;
  do {
    size_t n = std::fread(in, 1, CHUNK, inp);
    if (std::ferror(inp)) return finish(kDeflatefile, Z_ERRNO, false, written, pconverted, perrval);
    flush = (n == 0 || std::feof(inp)) ? Z_FINISH : Z_NO_FLUSH;
    s->next_in = in;
    s->avail_in = static_cast<uInt>(n);
    do {
      s->next_out = outbuf;
      s->avail_out = CHUNK;
      ret = deflate(s, flush);
      if (ret == Z_STREAM_ERROR)
        return finish(kDeflatefile, Z_STREAM_ERROR, false, written, pconverted, perrval);
      size_t have = CHUNK - s->avail_out;
      if (have > 0 && std::fwrite(outbuf, 1, have, outp) != have)
        return finish(kDeflatefile, Z_ERRNO, false, written, pconverted, perrval);
      written += have;
    } while (s->avail_out == 0);
    if (s->avail_in != 0) {
      if (g_debug)
        std::printf(" cmpr_deflatefile: not all input deflated (%u bytes unprocessed)\n",
                    s->avail_in);
      return finish(kDeflatefile, Z_ERRNO, false, written, pconverted, perrval);
    }
  } while (flush != Z_FINISH);
  if (ret != Z_STREAM_END) {
    std::fputs(kNoStreamEnd[0], stderr);
    return finish(kDeflatefile, Z_DATA_ERROR, false, written, pconverted, perrval);
  }
  return finish(kDeflatefile, Z_OK, true, written, pconverted, perrval);
}

int cmpr_inflatefile(FILE *outp, FILE *inp, int cmpr_method, size_t *pconverted, int *perrval) {
  begin(kInflatefile);
  if (!outp || !inp) return finish(kInflatefile, Z_ERRNO, false, 0, pconverted, perrval);
  Stream stream(false);
  int ret = stream.init(cmpr_method);
  if (ret != Z_OK) return finish(kInflatefile, ret, false, 0, pconverted, perrval);
  z_stream *s = stream.get();
  unsigned char in[CHUNK];
  unsigned char outbuf[CHUNK];
  size_t written = 0;
  bool eof = false;
  bool ended = false;  // a stream has ended and no next one has begun
  for (;;) {
    if (s->avail_in == 0 && !eof) {
      size_t n = std::fread(in, 1, CHUNK, inp);
      if (std::ferror(inp)) return finish(kInflatefile, Z_ERRNO, false, written, pconverted, perrval);
      if (n == 0) {
        eof = true;
      } else {
        s->next_in = in;
        s->avail_in = static_cast<uInt>(n);
      }
    }
    if (ended) {
      // Between streams: zero padding is skipped, anything else must be the
      // next stream (a gzip file of several members).
      while (s->avail_in > 0 && *s->next_in == 0) {
        ++s->next_in;
        --s->avail_in;
      }
      if (s->avail_in == 0) {
        if (eof) return finish(kInflatefile, Z_STREAM_END, true, written, pconverted, perrval);
        continue;
      }
      inflateReset(s);
      ended = false;
    }
    s->next_out = outbuf;
    s->avail_out = CHUNK;
    uInt before_in = s->avail_in;
    ret = inflate(s, Z_NO_FLUSH);
    if (ret == Z_NEED_DICT) ret = Z_DATA_ERROR;
    if (ret == Z_STREAM_ERROR || ret == Z_DATA_ERROR || ret == Z_MEM_ERROR)
      return finish(kInflatefile, ret, false, written, pconverted, perrval);
    size_t have = CHUNK - s->avail_out;
    if (have > 0 && std::fwrite(outbuf, 1, have, outp) != have)
      return finish(kInflatefile, Z_ERRNO, false, written, pconverted, perrval);
    written += have;
    if (ret == Z_STREAM_END) {
      ended = true;
      continue;
    }
    if (have > 0 || s->avail_in < before_in) continue;
    if (s->avail_in == 0 && !eof) continue;
    // No progress and no more input: the stream is cut short.
    std::fputs(kNoStreamEnd[1], stderr);
    return finish(kInflatefile, Z_DATA_ERROR, false, written, pconverted, perrval);
  }
}
