// Helpers of the omx file and block tests: scratch directories, a python3
// runner with a small omx writer and reader of its own, and thin wrappers that
// write and read blocks through the library's block layer.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "omxpack/omxio/omxio_errors.h"
#include "omxpack/omxio/omxio_files.h"
#include "omxpack/omxio/omxio_files_internal.h"
#include "omxpack/omxio/omxio_settings_internal.h"
#include "omxpack/omxio/omxio_symbol_internal.h"
#include "omxpack/omxio/omxio_text_internal.h"
#include "omxpack/omxio/omxio_types.h"
#include "omxpack/omxio/omxio_types_internal.h"

namespace omxtest {

// The omx writer and reader of the tests, python3 standard library only,
// written from the format rules: header lines "key = value ;\r\n" after
// "{\r\n", blanks up to the header length and "\r\n}\n" at its very end; the
// binary section padded with blanks to the block boundary.
inline const char *kPythonLib = R"PY(
import struct, zlib, gzip, os, sys, json, re

def ceil(n, b):
    return n if b <= 1 else -(-n // b) * b

def header(pairs, boundary=512, minimum=0, total=None):
    body = b"{\r\n" + b"".join(k.encode('latin-1') + b" = " + v.encode('latin-1') + b" ;\r\n"
                               for k, v in pairs)
    n = len(body) + 4
    length = total if total is not None else ceil(max(n, minimum), boundary)
    assert length >= n
    return body + b" " * (length - n) + b"\r\n}\n"

def binary(data, boundary=512):
    return data + b" " * (ceil(len(data), boundary) - len(data))

def block(pairs, data=b"", boundary=512, minimum=0):
    return header(pairs, boundary, minimum) + binary(data, boundary)

def write(name, content):
    with open(name, "wb") as f:
        f.write(content)

FMT = {"UnsignedByte": "B", "SignedByte": "b", "UnsignedShort": "H", "SignedShort": "h",
       "UnsignedInteger": "I", "SignedInteger": "i", "Unsigned64": "Q", "Signed64": "q",
       "FloatValue": "f", "DoubleValue": "d"}

def pack(values, dtype, order):
    return struct.pack(("<" if order == "LowByteFirst" else ">") + FMT[dtype] * len(values), *values)

BLANKS = re.compile(b"[ \r\n]*")

def parse(content, pos=0):
    # One header: returns (keys in order as (key, value), header length).
    assert content[pos:pos + 3] == b"{\r\n", content[pos:pos + 3]
    keys = []
    p = pos + 3
    while True:
        p = BLANKS.match(content, p).end()  # at once: a header's padding is kilobytes of them
        if content[p:p + 1] == b"}":
            break
        eq = content.index(b" = ", p)
        semi = content.index(b" ;\r\n", eq)
        keys.append((content[p:eq].decode('latin-1'), content[eq + 3:semi].decode('latin-1')))
        p = semi + 4
    end = p + 2
    return keys, end - pos
)PY";

inline std::string ScratchDir(const std::string &name) {
  std::string dir = std::string(VEXA_TEST_BINARY_DIR) + "/omxio_files_tmp";
  ::mkdir(dir.c_str(), 0755);
  dir += "/" + name;
  std::string cmd = "rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  return dir;
}

inline std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteFile(const std::string &path, const std::string &content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

struct PyResult {
  int status = -1;
  std::string out;
};

// Runs the python script (with the writer and reader above) in dir.
inline PyResult RunPython(const std::string &dir, const std::string &script) {
  std::string path = dir + "/script.py";
  WriteFile(path, std::string(kPythonLib) + "\nos.chdir(" + "'" + dir + "')\n" + script);
  PyResult r;
  std::string cmd = "python3 '" + path + "' 2>&1";
  FILE *p = ::popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// Resets the module settings to their defaults, and closes every file.
inline void ResetLibrary() {
  omx_free_data_file();
  omx_settings() = OmxSettings{};
  omx_keyorder_set_table(nullptr);
}

// Stores a raw value under key in a block opened for writing.
inline bool PutKey(DBlock *block, const char *key, const std::string &value) {
  if (insert_string(block, key, value.c_str(), nullptr)) return false;
  block->Flags.HeaderChanged = 1;
  return true;
}

inline bool WriteKey(int stream, long number, int chain, const char *key, const std::string &value,
                     int *err) {
  DBlock *block = nullptr;
  if (open_write_block(stream, number, chain, &block, err)) return false;
  return PutKey(block, key, value);
}

struct RawArray {
  std::vector<long> dims;  // sizes, axis 1 first
  const void *data = nullptr;
  int data_type = FloatIEEE32;
  int byte_order = LowByteFirst;
  long offset = 0;
  long raster = 1;
  int compression = UnCompressed;
};

// Writes an array as it is (the caller's memory) with its format keys, and
// writes the block at once; the file has no active block afterwards.
inline int WriteRaw(int stream, long number, int chain, const RawArray &a, int *err) {
  DBlock *block = nullptr;
  if (open_write_block(stream, number, chain, &block, err)) return -1;
  long *dim = newdim(static_cast<long>(a.dims.size()));
  unsigned long count = 1;
  for (size_t i = 0; i < a.dims.size(); ++i) {
    dim[i + 1] = a.dims[i];
    count *= static_cast<unsigned long>(a.dims[i]);
    std::string key = "Dim_" + std::to_string(i + 1);
    PutKey(block, key.c_str(), std::to_string(a.dims[i]));
  }
  PutKey(block, KDataType, omx_datatype2string(a.data_type));
  if (a.offset)
    PutKey(block, KDataValueOffset, std::to_string(a.offset));
  else
    remove_string(block, KDataValueOffset);
  PutKey(block, KByteOrder, omx_byteorder2string(a.byte_order));
  if (a.raster != 1)
    PutKey(block, KDataRasterConfiguration, std::to_string(a.raster));
  else
    remove_string(block, KDataRasterConfiguration);
  PutKey(block, KCompression, omx_compression2string(a.compression));
  if (block->DataDim && !block->Flags.ExternalDimAlloc) std::free(block->DataDim);
  if (block->Data && !block->Flags.ExternalDataAlloc) std::free(block->Data);
  block->DataDim = dim;
  block->Data = const_cast<void *>(a.data);
  block->Flags.ExternalDataAlloc = 1;
  block->DataLen = count * omx_data_sizeof(a.data_type);
  block->DataBufferLen = block->DataLen;
  block->DataType = a.data_type;
  block->DataByteOrder = a.byte_order;
  block->DataValueOffset = a.offset;
  block->DataRasterConfiguration = a.raster;
  block->DataCompression = a.compression;
  block->Flags.DataExternal = 0;
  block->Flags.HeaderChanged = 1;
  block->Flags.DataChanged = 1;
  int r = disk_write_block(block, err);
  stream_file(stream)->ActiveBlock = nullptr;
  return r;
}

inline int WriteFloats(int stream, long number, int chain, std::vector<long> dims,
                       const std::vector<float> &values, int *err) {
  RawArray a;
  a.dims = std::move(dims);
  a.data = values.data();
  a.byte_order = omx_byteorder();
  return WriteRaw(stream, number, chain, a, err);
}

// Reads a block's array as float in the normal raster: 0, 1 (no block) or -1.
inline int ReadFloats(int stream, long number, int chain, std::vector<long> *dims,
                      std::vector<float> *values, int *err) {
  DBlock *block = nullptr;
  int r = open_read_block(stream, number, chain, &block, err);
  if (r) return r;
  int status = 0;
  if (read_data_array(block, nullptr, 0, 0, nullptr, err, &status)) return -1;
  if (renorm_data_array(block, nullptr, 0, MFloat, err, &status)) return -1;
  if (dims) dims->assign(block->DataDim + 1, block->DataDim + 1 + block->DataDim[0]);
  const float *f = static_cast<const float *>(block->Data);
  values->assign(f, f + block->DataLen / sizeof(float));
  return 0;
}

// The decoded value of a key of a block (loaded for reading), or "<none>".
inline std::string ReadKey(int stream, long number, int chain, const char *key) {
  DBlock *block = nullptr;
  int err = 0;
  if (open_read_block(stream, number, chain, &block, &err)) return "<no block>";
  SElement *s = nullptr;
  if (search_general(block, key, &s)) return "<none>";
  return s->String;
}

// Writes the active block and releases the entry.
inline int Close(int stream) {
  DFile *file = stream_file(stream);
  if (!file || !file->Used) return -1;
  int err = 0;
  int r = disk_write_block(file->ActiveBlock, &err);
  file->ActiveBlock = nullptr;
  if (free_data_file(file)) return -1;
  return r;
}

inline int Open(const std::string &name, const char *mode, int *err) {
  int status = 0;
  return open_as_omx_file(name.c_str(), mode, err, &status);
}

// Fixture of the tests: default settings, no open files, a fresh scratch
// directory named after the test.
class OmxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetLibrary();
    dir = ScratchDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override { ResetLibrary(); }
  void Py(const std::string &script) {
    PyResult r = RunPython(dir, script);
    ASSERT_EQ(r.status, 0) << r.out;
  }
  std::string dir;
};

}  // namespace omxtest
