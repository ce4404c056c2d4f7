// Helpers of the framework's image tests: a small omx image writer and
// reader in python3's standard library (written from the format rules, so
// that the code under test never checks itself), their C++ wrappers, and a
// fixture-like holder of a command block, its image blocks and header blocks
// as a program's main and the image loop hold them.
//
// Writer: images of any stored data type, byte order, value offset, raster
// configuration and array compression, with extra header keys. Reader: every
// block of a file (a whole-file gzip is inflated first) with its keys in
// file order and its array converted to the normal raster as doubles.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "vexapack/VexaDefinition.h"
#include "vexapack/VexaError.h"
#include "vexapack/VexaImage.h"
#include "vexapack/VexaOption.h"
#include "vexapack/VexaOption_internal.h"
#include "omxpack/num/ipol.h"
#include "omxpack/omxio/omxio.h"
#include "omxio_files_test_util.h"

namespace imgtest {

// Python part, appended to omxtest::kPythonLib (header(), block(), parse()).
inline const char *kPythonImageLib = R"PY(
# 2-d raster configurations: stored axis i runs along normal axis |o_i|,
# backwards when negative.
RASTER = {1: (1, 2), 2: (-1, 2), 3: (1, -2), 4: (-1, -2), 5: (2, 1), 6: (2, -1), 7: (-2, 1), 8: (-2, -1)}

def chain_key(memory):
    if memory == 1: return "Image.Psd"
    if memory == -1: return "Image.Error"
    if memory > 1: return "Image.Psd.%d" % memory
    return "Image.Error.%d" % -memory

def normal_index(e, d1, d2, config):
    # normal-raster index of stored element e
    dims = (d1, d2)
    o = RASTER[config]
    l1 = dims[abs(o[0]) - 1]
    s = (e % l1, e // l1)
    n = [0, 0]
    for i in range(2):
        a = abs(o[i]) - 1
        n[a] = s[i] if o[i] > 0 else dims[a] - 1 - s[i]
    return n[0] + d1 * n[1]

INTS = ("UnsignedByte", "SignedByte", "UnsignedShort", "SignedShort", "UnsignedInteger",
        "SignedInteger", "Unsigned64", "Signed64")

def stored_bytes(values, d1, d2, dtype, order, raster, offset):
    n = d1 * d2
    stored = [values[normal_index(e, d1, d2, raster)] - offset for e in range(n)]
    if dtype in INTS:
        stored = [int(v) for v in stored]
    return pack(stored, dtype, order)

def compress(raw, method):
    if method in ("GzipCompression", "Gzip"): return gzip.compress(raw)
    if method in ("ZCompression", "Z"): return zlib.compress(raw)
    return raw

def image_block(img):
    key = chain_key(img.get("memory", 1))
    pairs = [("OMX_DataBlockID", "%d.%s" % (img.get("number", 1), key))]
    data = b""
    if img.get("array", True):
        d1, d2 = img["dims"]
        raw = stored_bytes(img["values"], d1, d2, img.get("type", "FloatValue"),
                           img.get("order", "LowByteFirst"), img.get("raster", 1), img.get("offset", 0))
        data = compress(raw, img.get("compression", "None"))
        pairs += [("OMX_BinarySize", str(ceil(len(data), 512))), ("Dim_1", str(d1)), ("Dim_2", str(d2)),
                  ("DataType", img.get("type", "FloatValue")), ("ByteOrder", img.get("order", "LowByteFirst")),
                  ("Compression", img.get("compression", "None"))]
        if img.get("raster", 1) != 1: pairs.append(("DataRasterConfiguration", str(img["raster"])))
        if img.get("offset", 0): pairs.append(("DataValueOffset", str(img["offset"])))
    pairs += list(img.get("keys", []))
    return block(pairs, data)

def write_images(name, images):
    write(name, b"".join(image_block(i) for i in images))

def decode(keys, binary):
    d = dict(keys)
    if "Dim_1" not in d: return None
    dims = []
    k = 1
    while "Dim_%d" % k in d:
        dims.append(int(d["Dim_%d" % k])); k += 1
    while len(dims) < 2: dims.append(1)
    d1, d2 = dims[0], dims[1]
    dtype = d.get("DataType", "FloatValue")
    order = d.get("ByteOrder", "HighByteFirst")
    method = d.get("Compression", "None")
    if method in ("GzipCompression", "Gzip"):
        raw = zlib.decompressobj(16 + zlib.MAX_WBITS).decompress(binary)
    elif method in ("ZCompression", "Z"):
        raw = zlib.decompressobj().decompress(binary)
    else:
        raw = binary
    n = d1 * d2
    size = struct.calcsize(FMT[dtype])
    stored = struct.unpack(("<" if order == "LowByteFirst" else ">") + FMT[dtype] * n, raw[:n * size])
    offset = int(d.get("DataValueOffset", "0"))
    raster = int(d.get("DataRasterConfiguration", "1"))
    values = [0.0] * n
    for e in range(n):
        values[normal_index(e, d1, d2, raster)] = stored[e] + offset
    return values

def read_blocks(name):
    c = open(name, "rb").read()
    if c[:2] == b"\x1f\x8b": c = gzip.decompress(c)
    pos = 0
    blocks = []
    while pos < len(c) and c[pos:pos + 1] == b"{":
        keys, hlen = parse(c, pos)
        d = dict(keys)
        size = int(d.get("OMX_BinarySize", "0"))
        binary = c[pos + hlen:pos + hlen + size]
        bid = d.get("OMX_DataBlockID", "All.General")
        blocks.append((bid, keys, decode(keys, binary)))
        pos += hlen + size
    return blocks

def hx(s):
    return s.encode("latin-1").hex()

def dump_blocks(name):
    for bid, keys, values in read_blocks(name):
        print("B " + hx(bid))
        for k, v in keys: print("K %s %s" % (hx(k), hx(v)))
        if values is None: print("N")
        else: print("D %d %s" % (len(values), struct.pack("<%dd" % len(values), *values).hex()))
    print("E")
)PY";

// One image of a file made by WriteImages; values in the normal raster
// (axis 1 fastest), as they read back (value offset included).
struct Image {
  long number = 1;
  int memory = 1;
  long dim1 = 0, dim2 = 0;
  std::vector<double> values;
  std::string type = "FloatValue";
  std::string order = "LowByteFirst";
  std::string compression = "None";
  long raster = 1;
  long offset = 0;
  bool array = true;
  std::vector<std::pair<std::string, std::string>> keys;
};

// A python string literal of any text.
inline std::string PyText(const std::string &s) {
  std::string out = "bytes.fromhex('";
  static const char *digits = "0123456789abcdef";
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out + "').decode('latin-1')";
}

inline std::string PyNumber(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

inline std::string PyImage(const Image &im) {
  std::ostringstream s;
  s << "{'number': " << im.number << ", 'memory': " << im.memory << ", 'dims': (" << im.dim1
    << ", " << im.dim2 << "), 'values': [";
  for (size_t i = 0; i < im.values.size(); ++i) s << (i ? ", " : "") << PyNumber(im.values[i]);
  s << "], 'type': " << PyText(im.type) << ", 'order': " << PyText(im.order)
    << ", 'compression': " << PyText(im.compression) << ", 'raster': " << im.raster
    << ", 'offset': " << im.offset << ", 'array': " << (im.array ? "True" : "False")
    << ", 'keys': [";
  for (size_t i = 0; i < im.keys.size(); ++i)
    s << (i ? ", " : "") << "(" << PyText(im.keys[i].first) << ", " << PyText(im.keys[i].second)
      << ")";
  s << "]}";
  return s.str();
}

// Runs a python script with both libraries in dir; the output and exit
// status.
inline omxtest::PyResult RunImagePython(const std::string &dir, const std::string &script) {
  return omxtest::RunPython(dir, std::string(kPythonImageLib) + "\n" + script);
}

// Writes the images into the file dir/name. Fails the test on error.
inline void WriteImages(const std::string &dir, const std::string &name,
                        const std::vector<Image> &images) {
  std::string list = "[";
  for (size_t i = 0; i < images.size(); ++i) list += (i ? ", " : "") + PyImage(images[i]);
  list += "]";
  omxtest::PyResult r =
      RunImagePython(dir, "write_images(" + PyText(name) + ", " + list + ")\nprint('ok')\n");
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_EQ(r.out, "ok\n") << r.out;
}

// One block of a file as the python reader sees it.
struct Block {
  std::string id;
  std::vector<std::pair<std::string, std::string>> keys;  // in file order
  bool has_array = false;
  std::vector<double> values;  // normal raster, value offset added

  const std::string *Value(const std::string &key) const {
    for (const auto &k : keys)
      if (k.first == key) return &k.second;
    return nullptr;
  }
  // The value of key, or "<missing>".
  std::string Get(const std::string &key) const {
    const std::string *v = Value(key);
    return v ? *v : "<missing>";
  }
  // The keys that are not the data-file library's own (format, sizes, ids,
  // compatibility keys), in file order.
  std::vector<std::string> FrameworkKeys() const {
    static const char *library[] = {"HeaderID", "Size", "Image", "Dim_1", "Dim_2", "DataType",
                                    "ByteOrder", "Compression", "DataValueOffset",
                                    "DataRasterConfiguration"};
    std::vector<std::string> out;
    for (const auto &k : keys) {
      if (k.first.rfind("OMX_", 0) == 0) continue;
      bool lib = false;
      for (const char *l : library) lib = lib || k.first == l;
      if (!lib) out.push_back(k.first);
    }
    return out;
  }
};

inline std::string FromHex(const std::string &h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return out;
}

// Every block of dir/name. Fails the test (and returns what was read) when
// the reader fails.
inline std::vector<Block> ReadBlocks(const std::string &dir, const std::string &name) {
  std::vector<Block> blocks;
  omxtest::PyResult r = RunImagePython(dir, "dump_blocks(" + PyText(name) + ")\n");
  EXPECT_EQ(r.status, 0) << r.out;
  if (r.status != 0) return blocks;
  std::istringstream in(r.out);
  std::string tag;
  bool ended = false;
  while (in >> tag) {
    if (tag == "B") {
      std::string id;
      in >> id;
      blocks.push_back(Block{FromHex(id), {}, false, {}});
    } else if (tag == "K" && !blocks.empty()) {
      std::string line;
      std::getline(in, line);
      std::istringstream kv(line);
      std::string k, v;
      kv >> k >> v;
      blocks.back().keys.emplace_back(FromHex(k), FromHex(v));
    } else if (tag == "N") {
    } else if (tag == "D" && !blocks.empty()) {
      size_t n = 0;
      std::string hex;
      in >> n >> hex;
      std::string bytes = FromHex(hex);
      EXPECT_EQ(bytes.size(), n * sizeof(double));
      blocks.back().has_array = true;
      blocks.back().values.resize(n);
      if (bytes.size() == n * sizeof(double) && n) std::memcpy(blocks.back().values.data(), bytes.data(), bytes.size());
    } else if (tag == "E") {
      ended = true;
    }
  }
  EXPECT_TRUE(ended) << r.out;
  return blocks;
}

inline const Block *FindBlock(const std::vector<Block> &blocks, const std::string &id) {
  for (const auto &b : blocks)
    if (b.id == id) return &b;
  return nullptr;
}

// Block id of dir/name; an empty block (and a test failure) when the file
// has no such block.
inline Block ReadBlock(const std::string &dir, const std::string &name, const std::string &id) {
  std::vector<Block> blocks = ReadBlocks(dir, name);
  if (const Block *b = FindBlock(blocks, id)) return *b;
  ADD_FAILURE() << "no block " << id << " in " << name;
  return Block{};
}

// The value of key in the header list, or null when the list or the key is
// missing.
inline const char *ListValue(const char *list, const char *key) {
  int err = 0, st = 0;
  const char *value = nullptr;
  if (omx_search_header_element(list, key, &value, &err, &st) != 1) return nullptr;
  return value;
}

// Writes values as the d1 x d2 float array of image number, memory memory of
// the open stream (the data-file library's own writer, no framework keys).
inline void WriteArray(int stream, long number, int memory, long d1, long d2,
                       std::vector<float> values) {
  int err = 0, st = 0;
  long dim[3] = {2, d1, d2};
  omx_write_data(stream, number, memory, dim, values.data(), MFloat, &err, &st);
  ASSERT_EQ(st, 0) << "error " << err;
}

// Scratch directory of the running test.
inline std::string TestDir() {
  const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
  return omxtest::ScratchDir(std::string("image_") + info->test_suite_name() + "_" + info->name());
}

// A command block with n image blocks initialised by InitOptions and n
// header blocks from vexa_new_all_images, as a program's main and the image
// loop hold them. At the end every image is released, the open files are
// closed, the header lists and history blocks are released and the option
// tables freed.
struct Frame {
  explicit Frame(int n = 2) : n(n), cb(std::make_unique<CmdBlk>()), ib(std::make_unique<ImgBlk[]>(n)) {
    VexaError_init();
    InitOptions("<usage>", "<version>", nullptr, 1, cb.get(), ib.get(), n);
    ihb = vexa_new_all_images(n);
    num.assign(static_cast<size_t>(n), 1);
  }
  ~Frame() {
    if (ihb) {
      vexa_free_all_images(cb.get(), ihb);
      std::free(ihb);
    }
    omx_free_all();
    omxtest::ResetLibrary();
    Ipolmode(IPOL_NORMAL);
    Ipolweight(IPOL_EQUAL);
    release_option_table(&cb->co);
    release_option_table(&cb->io);
  }
  Frame(const Frame &) = delete;
  Frame &operator=(const Frame &) = delete;

  CmdBlk *pcb() { return cb.get(); }
  ImgHeadBlk &h(int b) { return ihb[b]; }

  // Sets an option text of a block and marks it given (+1), as the option
  // parser does.
  template <class R>
  static void Give(R &record, const char *text) {
    copy_text(record.V, text);
    record.I = 1;
  }
  static void copy_text(char (&dst)[IO_len], const char *text) {
    std::snprintf(dst, sizeof dst, "%s", text);
  }

  // Opens path for block b with OpenImageFile; expects success.
  void Open(int b, const std::string &path, long mode) {
    int st = -7;
    OpenImageFile(cb.get(), ib.get(), b, path.c_str(), 1, mode, &st);
    ASSERT_EQ(st, Success) << path << " " << ErrorText();
  }
  void Close(int b) {
    int st = -7;
    CloseImageFile(cb.get(), ib.get(), b, &st);
    EXPECT_EQ(st, Success);
  }
  // Reads image number of block b (ReadImage); returns the result.
  int Read(int b, long number, int *st) {
    num[static_cast<size_t>(b)] = number;
    return ReadImage(cb.get(), ib.get(), b, num.data(), ihb, st);
  }

  // The recorded message of the error block, "" when none.
  static std::string ErrorText() {
    const VexaErrBlk *e = GetVexaErrorBlock();
    return e && e->Message ? e->Message : "";
  }
  static int ExternalError() {
    const VexaErrBlk *e = GetVexaErrorBlock();
    return e ? e->ExternalError : 0;
  }

  int n;
  std::unique_ptr<CmdBlk> cb;
  std::unique_ptr<ImgBlk[]> ib;
  ImgHeadBlk *ihb = nullptr;
  std::vector<long> num;
};

// The values of an image array as doubles (for comparison with Block values).
inline std::vector<double> AsDoubles(const float *a, size_t n) {
  std::vector<double> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = a[i];
  return out;
}

}  // namespace imgtest
