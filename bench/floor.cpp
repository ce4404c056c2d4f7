// The floor of a file-to-file program: reads the input file whole into a
// fresh buffer and writes an output file of a given size from another fresh
// buffer, doing nothing else. A program that reads an image and writes a
// result cannot take less than this on the same machine; the bench scripts
// compare the image programs with it.
//
//   floor [-4k] INPUT OUTPUT SIZE
//
// Both buffers are fresh anonymous memory aligned to 2 MiB and marked for
// transparent huge pages (madvise(MADV_HUGEPAGE)) where the system has it;
// -4k leaves them on the ordinary pages. Exit status 0, or 1 with a message
// on standard error.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr size_t kHuge = size_t{2} << 20;

int fail(const std::string &what) {
  std::fprintf(stderr, "floor: %s: %s\n", what.c_str(), std::strerror(errno));
  return 1;
}

// A fresh buffer of at least n bytes (n > 0), aligned to 2 MiB, released at
// the end of its scope.
class Buffer {
 public:
  Buffer(size_t n, bool huge) {
    size_t len = (n + kHuge - 1) / kHuge * kHuge;
    map_len_ = len + kHuge;
    void *p = mmap(nullptr, map_len_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
      map_len_ = 0;
      return;
    }
    map_ = static_cast<char *>(p);
    auto at = reinterpret_cast<uintptr_t>(map_);
    data_ = map_ + ((kHuge - at % kHuge) % kHuge);
#ifdef MADV_HUGEPAGE
    if (huge) madvise(data_, len, MADV_HUGEPAGE);
#else
    (void)huge;
#endif
  }
  ~Buffer() {
    if (map_) munmap(map_, map_len_);
  }
  Buffer(const Buffer &) = delete;
  Buffer &operator=(const Buffer &) = delete;
  char *data() const { return data_; }

 private:
  char *map_ = nullptr;
  char *data_ = nullptr;
  size_t map_len_ = 0;
};

}  // namespace

int main(int argc, char **argv) {
  bool huge = true;
  int a = 1;
  if (a < argc && std::strcmp(argv[a], "-4k") == 0) {
    huge = false;
    ++a;
  }
  if (argc - a != 3) {
    std::fprintf(stderr, "usage: floor [-4k] INPUT OUTPUT SIZE\n");
    return 1;
  }
  const char *in_name = argv[a], *out_name = argv[a + 1];
  char *end = nullptr;
  errno = 0;
  unsigned long long out_size = std::strtoull(argv[a + 2], &end, 10);
  if (errno || end == argv[a + 2] || *end || argv[a + 2][0] == '-' || out_size < 1) {
    std::fprintf(stderr, "floor: output size %s: not a whole number of at least 1\n", argv[a + 2]);
    return 1;
  }

  int in = open(in_name, O_RDONLY);
  if (in < 0) return fail(in_name);
  struct stat st;
  if (fstat(in, &st) != 0) return fail(in_name);
  if (st.st_size < 1) {
    std::fprintf(stderr, "floor: %s: empty\n", in_name);
    return 1;
  }
  size_t in_size = static_cast<size_t>(st.st_size);
  Buffer input(in_size, huge);
  if (!input.data()) return fail("input buffer");
  for (size_t got = 0; got < in_size;) {
    ssize_t r = read(in, input.data() + got, in_size - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return fail(in_name);
    if (r == 0) {
      std::fprintf(stderr, "floor: %s: shorter than its size\n", in_name);
      return 1;
    }
    got += static_cast<size_t>(r);
  }
  close(in);

  // The output is computed into its own fresh buffer: here it is only
  // filled, which faults its pages in as a real result would.
  size_t n = static_cast<size_t>(out_size);
  Buffer output(n, huge);
  if (!output.data()) return fail("output buffer");
  std::memset(output.data(), input.data()[in_size / 2], n);

  int out = open(out_name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0) return fail(out_name);
  for (size_t put = 0; put < n;) {
    ssize_t w = write(out, output.data() + put, n - put);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return fail(out_name);
    put += static_cast<size_t>(w);
  }
  if (close(out) != 0) return fail(out_name);
  return 0;
}
