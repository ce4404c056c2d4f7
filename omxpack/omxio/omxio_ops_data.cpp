// Data-file operations on arrays: reading a block's array converted or as
// stored, its dimensions, and writing arrays with the output settings or
// unchanged.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "omxpack/num/bounded.h"
#include "omxio_errors.h"
#include "omxio_files_internal.h"
#include "omxio_ops.h"
#include "omxio_ops_internal.h"
#include "omxio_settings_internal.h"
#include "omxio_symbol_internal.h"
#include "omxio_text_internal.h"
#include "omxio_types.h"
#include "omxio_types_internal.h"
#include "omxpack/num/large_array.h"

namespace {

// Opens the block for reading: 0, or the failure recorded in op.
int open_for_reading(OmxOperation &op, int stream, long DataNumber, int DataChain, DBlock **pblock) {
  int error = RoutineSucceeded;
  int r = open_read_block(stream, DataNumber, DataChain, pblock, &error);
  if (r > 0) return op.fail(CouldNotFindHeader);
  if (r < 0) return op.fail(error ? error : CouldNotFindHeader);
  return 0;
}

// An array of the caller's that the block still refers to from an earlier
// read is forgotten before the block is read again, so that memory the
// caller may have released is never handed out or read into.
void forget_caller_array(DBlock *block) {
  if (block->Flags.InternalData || !block->Flags.ExternalDataAlloc) return;
  block->Data = nullptr;
  block->DataBufferLen = 0;
  block->DataLen = 0;
  block->Flags.ExternalDataAlloc = 0;
  block->Flags.DataExternal = 1;
}

// What a caller may pass back from an earlier read: the array and the
// dimension array that the file's active block handed out. Making another
// block active releases them, so they are taken as "none given" (the library
// provides the result again) instead of being filled after their release.
struct HandedOut {
  bool data = false;
  bool dim = false;
  DBlock *block = nullptr;
};

HandedOut handed_out(int stream, void *const *ppData, long *const *pDim) {
  HandedOut h;
  DFile *file = stream_file(stream);
  if (!file || !file->Used || !file->ActiveBlock) return h;
  DBlock *active = file->ActiveBlock;
  h.block = active;
  h.data = ppData && *ppData && *ppData == active->Data && !active->Flags.ExternalDataAlloc &&
           !active->Flags.InternalData;
  h.dim = pDim && *pDim && *pDim == active->DataDim && !active->Flags.ExternalDimAlloc &&
          !active->Flags.InternalData;
  return h;
}

// Whether p points into the array that the file's active block owns; such an
// array is released when the block is written or another block is opened.
bool in_active_library_array(int stream, const void *p) {
  DFile *file = stream_file(stream);
  if (!p || !file || !file->Used || !file->ActiveBlock) return false;
  const DBlock *active = file->ActiveBlock;
  if (!active->Data || active->Flags.ExternalDataAlloc || active->Flags.InternalData) return false;
  const auto begin = reinterpret_cast<uintptr_t>(active->Data);
  const auto at = reinterpret_cast<uintptr_t>(p);
  return at >= begin && at - begin < active->DataBufferLen;
}

// The caller's dimension array is filled, or the block's handed out.
int hand_out_dim(OmxOperation &op, long **pDim, long *dims) {
  if (!pDim) return 0;
  if (*pDim) {
    if (!copydim(*pDim, (*pDim)[0], dims)) return op.fail(NotNdData);
  } else {
    *pDim = dims;
  }
  return 0;
}

// The same for a block that lives in memory only: the caller gets a copy of
// its dimensions.
int hand_out_internal_dim(OmxOperation &op, int stream, DBlock *block, long **pDim) {
  if (!pDim || *pDim) return hand_out_dim(op, pDim, block->DataDim);
  long *copy = ops_internal_dim(stream, block);
  if (!copy) return op.fail(CouldNotMallocMemory);
  *pDim = copy;
  return 0;
}

// Reading a block that lives in memory only: its array stays as written, the
// converted values go to the caller's buffer or to a buffer of the library.
void read_internal(OmxOperation &op, int stream, DBlock *block, long **pDim,
                   size_t *pDataArraySize, void **ppData, int MachineType) {
  if (!block->Data || !block->DataDim) {
    op.fail(CouldNotGetBinaryArray);
    return;
  }
  void *buffer = *ppData;
  size_t buflen = (buffer && pDataArraySize) ? *pDataArraySize : 0;
  if (buffer == block->Data) buffer = nullptr;
  unsigned long count = 0;
  size_t needed = 0;
  const size_t msize = omx_machine_sizeof(MachineType);
  if (msize == 0 || omx_dim_checked(block->DataDim, msize, &count, &needed)) {
    op.fail(DataConversionFailed);
    return;
  }
  if (buffer && buflen < needed) {
    op.fail(DataBufferTooSmall);
    return;
  }
  if (!buffer) {
    buffer = ops_internal_buffer(stream, block, needed);
    buflen = needed;
    if (!buffer) {
      op.fail(CouldNotMallocMemory);
      return;
    }
  }
  void *result = nullptr;
  size_t cap = 0, len = 0;
  int error = RoutineSucceeded;
  if (omx_convert_data_array(block->Data, block->DataLen, block->DataBufferLen, 1,
                             static_cast<int>(block->DataType), static_cast<int>(block->DataByteOrder),
                             block->DataValueOffset, block->DataDim, block->DataRasterConfiguration,
                             MachineType, buffer, buflen, &result, &cap, &len, &error)) {
    op.fail(error ? error : DataConversionFailed);
    return;
  }
  if (hand_out_internal_dim(op, stream, block, pDim)) return;
  *ppData = result;
  if (pDataArraySize) *pDataArraySize = cap;
  op.succeed();
}

// Checks a dimension array given by a caller: element count of items of
// `item` bytes and their byte size. 0, or the failure recorded in op.
int check_dim(OmxOperation &op, const long *Dim, size_t item, unsigned long *pcount, size_t *pbytes) {
  if (!Dim || Dim[0] < 1) return op.fail(MissingArrayDimensions);
  if (Dim[0] > static_cast<long>(OmxMaxDimensions)) return op.fail(BadSizeDefinition);
  if (omx_dim_checked(Dim, item, pcount, pbytes) || *pcount == 0) return op.fail(BadSizeDefinition);
  return 0;
}

int put_key(DBlock *block, const char *key, const char *value) {
  return insert_string(block, key, value, nullptr);
}

// After a failed write of a block of the file, the block forgets the header
// and array of that write: its next access loads them from the file, which
// the failed write did not change where the block has its place.
void forget_failed_write(DBlock *block) {
  if (!block || block->Flags.InternalHeader || block->Flags.InternalData) return;
  release_block_contents(block);
}

// Writes pData as the block's array with its format keys and writes the block
// at once. The block never keeps the caller's array: a block of a memory-only
// file keeps a copy, any other block lets go of it when it is written (or
// fails to be). 0, or the failure recorded in op.
int write_raw(OmxOperation &op, int stream, long DataNumber, int DataChain, const long *Dim,
              const void *pData, int DataType, long DataValueOffset, int ByteOrder,
              long RasterConfiguration) {
  const size_t item = omx_data_sizeof(DataType);
  if (item == 0 || (ByteOrder != LowByteFirst && ByteOrder != HighByteFirst))
    return op.fail(DataConversionFailed);
  unsigned long count = 0;
  size_t bytes = 0;
  if (check_dim(op, Dim, item, &count, &bytes)) return -1;
  if (!pData) return op.fail(CouldNotWriteBinary);
  int compression = omx_settings().data_compression_out;
  if (compression == 0) compression = UnCompressed;
  if (compression < UnCompressed || compression >= EndDCompression) return op.fail(CompressionError);

  // Copies are taken before the block is opened: an array or dimension array
  // that the file's active block handed out is released when it is written.
  std::unique_ptr<long, decltype(&std::free)> dims(newcopydim(Dim), &std::free);
  if (!dims) return op.fail(CouldNotMallocMemory);
  Dim = dims.get();
  std::unique_ptr<void, decltype(&std::free)> kept(nullptr, &std::free);
  if (in_active_library_array(stream, pData)) {
    kept.reset(std::malloc(bytes));
    if (!kept) return op.fail(CouldNotMallocMemory);
    std::memcpy(kept.get(), pData, bytes);
    pData = kept.get();
  }

  int error = RoutineSucceeded;
  DBlock *block = nullptr;
  if (open_write_block(stream, DataNumber, DataChain, &block, &error))
    return op.fail(error ? error : CouldNotWriteBinary);
  DFile *file = stream_file(stream);

  // Format keys. Dimension keys beyond the new ones, left from an earlier
  // header of the block, are removed so the header describes the new array.
  char key[OmxMaxKeyLen + 1], text[OmxNumberTextLen];
  for (long i = 1; i <= Dim[0]; ++i) {
    format_bounded(key, sizeof key, "%s%lu", DIMENSION_KEY_PREFIX, static_cast<unsigned long>(i));
    format_bounded(text, sizeof text, "%ld", Dim[i]);
    if (put_key(block, key, text)) return op.fail(CouldNotWriteDimension);
  }
  for (unsigned long i = static_cast<unsigned long>(Dim[0]) + 1;; ++i) {
    format_bounded(key, sizeof key, "%s%lu", DIMENSION_KEY_PREFIX, i);
    SElement *symbol = nullptr;
    if (search_symbol(block, key, &symbol) || !symbol) break;
    if (remove_string(block, key)) return op.fail(CouldNotWriteDimension);
  }
  // A key left out for its default value would be read from the general
  // block when that holds it: then the default is written.
  SymbolBlock *general = block->symbol_general_block();
  auto general_has = [&](const char *k) {
    SElement *symbol = nullptr;
    return general && general != block && search_symbol(general, k, &symbol) == 0 && symbol;
  };
  bool keys_ok = put_key(block, KDataType, omx_datatype2string(DataType)) == 0;
  if (keys_ok) {
    if (DataValueOffset != 0 || general_has(KDataValueOffset)) {
      format_bounded(text, sizeof text, "%ld", DataValueOffset);
      keys_ok = put_key(block, KDataValueOffset, text) == 0;
    } else {
      keys_ok = remove_string(block, KDataValueOffset) == 0;
    }
  }
  if (keys_ok) keys_ok = put_key(block, KByteOrder, omx_byteorder2string(ByteOrder)) == 0;
  if (keys_ok) {
    if (RasterConfiguration != 1 || general_has(KDataRasterConfiguration)) {
      format_bounded(text, sizeof text, "%ld", RasterConfiguration);
      keys_ok = put_key(block, KDataRasterConfiguration, text) == 0;
    } else {
      keys_ok = remove_string(block, KDataRasterConfiguration) == 0;
    }
  }
  if (keys_ok) keys_ok = put_key(block, KCompression, omx_compression2string(compression)) == 0;
  block->Flags.HeaderChanged = 1;
  if (!keys_ok) return op.fail(CouldNotWriteBinary);

  // The array.
  if (block->Flags.InternalData) {
    // A memory-only block keeps a copy. Its array, handed out by the raw
    // reader, stays valid until the file is closed: it is reused when large
    // enough, and kept aside otherwise.
    const bool own_data = block->Data && !block->Flags.ExternalDataAlloc;
    if (own_data && block->DataBufferLen >= bytes) {
      std::memmove(block->Data, pData, bytes);
    } else {
      void *data = large_array_alloc(bytes);
      if (!data) return op.fail(CouldNotMallocMemory);
      std::memcpy(data, pData, bytes);
      if (own_data) ops_retire(stream, block->Data);
      block->Data = data;
      block->DataBufferLen = bytes;
    }
    block->DataLen = bytes;
    block->Flags.ExternalDataAlloc = 0;
    // Its dimensions are handed out as copies only.
    if (block->DataDim && !block->Flags.ExternalDimAlloc) std::free(block->DataDim);
    block->DataDim = dims.release();
  } else {
    if (block->Data && !block->Flags.ExternalDataAlloc) large_array_free(block->Data);
    if (block->DataDim && !block->Flags.ExternalDimAlloc) std::free(block->DataDim);
    block->Data = const_cast<void *>(pData);
    block->Flags.ExternalDataAlloc = 1;
    block->DataBufferLen = block->DataLen = bytes;
    block->DataDim = dims.release();
  }
  block->Flags.ExternalDimAlloc = 0;
  block->DataType = DataType;
  block->DataValueOffset = DataValueOffset;
  block->DataByteOrder = ByteOrder;
  block->DataRasterConfiguration = RasterConfiguration;
  block->DataCompression = compression;
  block->Flags.DataExternal = 0;
  block->Flags.DataChanged = 1;

  int r = disk_write_block(block, &error);
  if (file) file->ActiveBlock = nullptr;
  if (block->Flags.ExternalDataAlloc) {
    block->Data = nullptr;
    block->DataBufferLen = block->DataLen = 0;
    block->Flags.ExternalDataAlloc = 0;
    block->Flags.DataExternal = 1;
    block->Flags.DataChanged = 0;
  }
  if (r) {
    forget_failed_write(block);
    return op.fail(error ? error : WriteDataError);
  }
  return 0;
}

// Common start of the array readers: the block made active for reading, or
// NULL after a failure recorded in op. A buffer or dimension array handed out
// earlier by this file counts as none given once another block is active.
DBlock *begin_array_read(OmxOperation &op, int stream, long DataNumber, int DataChain,
                         long **pDim, void **ppData) {
  if (!ppData) {
    op.fail(CouldNotGetBinaryArray);
    return nullptr;
  }
  const HandedOut earlier = handed_out(stream, ppData, pDim);
  DBlock *block = nullptr;
  if (open_for_reading(op, stream, DataNumber, DataChain, &block)) return nullptr;
  if (earlier.data && earlier.block != block) *ppData = nullptr;
  if (earlier.dim) *pDim = nullptr;
  return block;
}

}  // namespace

// ---------------------------------------------------------------------------
void omx_read_data(int stream, long DataNumber, int DataChain, long **pDim,
                   size_t *pDataArraySize, void **ppData, int MachineType, int *pErrorValue,
                   int *pstatus) {
  OmxOperation op("omx_read_data", pErrorValue, pstatus);
  DBlock *block = begin_array_read(op, stream, DataNumber, DataChain, pDim, ppData);
  if (!block) return;
  if (block->Flags.InternalData) {
    read_internal(op, stream, block, pDim, pDataArraySize, ppData, MachineType);
    return;
  }
  void *buffer = *ppData;
  size_t buflen = (buffer && pDataArraySize) ? *pDataArraySize : 0;
  if (!buffer) buflen = 0;
  forget_caller_array(block);
  int error = RoutineSucceeded, status = status_error;
  long *dim = (pDim && *pDim) ? *pDim : nullptr;
  int converted = 0;
  if (read_data_array_as(block, buffer, buflen, dim, MachineType, &converted, &error, &status)) {
    op.fail(error ? error : CouldNotGetBinaryArray);
    return;
  }
  if (!converted && renorm_data_array(block, buffer, buflen, MachineType, &error, &status)) {
    op.fail(error ? error : DataConversionFailed);
    return;
  }
  *ppData = block->Data;
  if (pDataArraySize) *pDataArraySize = block->DataBufferLen;
  if (pDim && !*pDim) *pDim = block->DataDim;
  op.succeed();
}

int omx_read_data_dimension(int stream, long DataNumber, int DataChain, long **pDim,
                            size_t *pDataArraySize, int *pErrorValue, int *pstatus) {
  OmxOperation op("omx_read_data_dimension", pErrorValue, pstatus);
  const HandedOut earlier = handed_out(stream, nullptr, pDim);
  // 0 only when there is no such block: callers take 0 for a missing image,
  // so a block that exists but cannot be read or has no valid array gives 1
  // with the error.
  int error = RoutineSucceeded;
  DBlock *block = nullptr;
  int r = open_read_block(stream, DataNumber, DataChain, &block, &error);
  if (r > 0) return op.fail(CouldNotFindHeader, 0);
  if (r < 0) {
    if (!error) error = CouldNotFindHeader;
    const bool no_block = error == InvalidStream || error == NoFileOpen ||
                          error == MissingKeyDefinition || error == CouldNotFindHeader;
    return op.fail(error, no_block ? 0 : 1);
  }
  if (earlier.dim) *pDim = nullptr;
  long *dims = block->DataDim;
  std::unique_ptr<long, decltype(&std::free)> fresh(nullptr, &std::free);
  if (!dims) {
    fresh.reset(get_data_dim(block));
    dims = fresh.get();
  }
  const size_t item = omx_data_sizeof(get_data_type(block));
  unsigned long count = 0;
  size_t bytes = 0;
  if (!dims || item == 0 || omx_dim_checked(dims, item, &count, &bytes))
    return op.fail(MissingArrayDimensions, 1);
  // Callers allocate from these dimensions: an array that the block's binary
  // section cannot give is refused here, before they do.
  if (check_stored_array(block, bytes)) return op.fail(CouldNotGetBinaryArray, 1);
  if (pDim && *pDim) {
    if (!copydim(*pDim, (*pDim)[0], dims)) return op.fail(NotNdData, 1);
  } else if (pDim && block->Flags.InternalData) {
    if (!block->DataDim || !(*pDim = ops_internal_dim(stream, block)))
      return op.fail(block->DataDim ? CouldNotMallocMemory : MissingArrayDimensions, 1);
  } else if (pDim) {
    if (fresh) {
      block->DataDim = fresh.release();  // the block owns what it hands out
      block->Flags.ExternalDimAlloc = 0;
    }
    *pDim = block->DataDim;
  }
  if (pDataArraySize) *pDataArraySize = bytes;
  return op.succeed(1);
}

void omx_read_data_raw(int stream, long DataNumber, int DataChain, long **pDim,
                       size_t *pDataArraySize, void **ppData, int *pDataType,
                       long *pDataValueOffset, int *pByteOrder, long *pRasterConfiguration,
                       int *pErrorValue, int *pstatus) {
  OmxOperation op("omx_read_data_raw", pErrorValue, pstatus);
  DBlock *block = begin_array_read(op, stream, DataNumber, DataChain, pDim, ppData);
  if (!block) return;
  void *buffer = *ppData;
  size_t buflen = (buffer && pDataArraySize) ? *pDataArraySize : 0;
  if (block->Flags.InternalData) {
    if (!block->Data || !block->DataDim) {
      op.fail(CouldNotGetBinaryArray);
      return;
    }
    void *result = block->Data;
    size_t cap = block->DataBufferLen;
    if (buffer && buffer != block->Data) {
      if (buflen < block->DataLen) {
        op.fail(CouldNotGetBinaryArray);
        return;
      }
      std::memcpy(buffer, block->Data, block->DataLen);
      result = buffer;
      cap = buflen;
    }
    if (hand_out_internal_dim(op, stream, block, pDim)) return;
    *ppData = result;
    if (pDataArraySize) *pDataArraySize = cap;
  } else {
    forget_caller_array(block);
    // A caller's buffer receives the array: one already in the block's memory
    // is read again into it.
    if (buffer && buffer != block->Data) block->Flags.DataExternal = 1;
    int error = RoutineSucceeded, status = status_error;
    long *dim = (pDim && *pDim) ? *pDim : nullptr;
    if (read_data_array(block, buffer, buflen, buffer ? 1 : 0, dim, &error, &status)) {
      op.fail(error ? error : CouldNotGetBinaryArray);
      return;
    }
    *ppData = block->Data;
    if (pDataArraySize) *pDataArraySize = block->DataBufferLen;
    if (pDim && !*pDim) *pDim = block->DataDim;
  }
  if (pDataType) *pDataType = static_cast<int>(block->DataType);
  if (pDataValueOffset) *pDataValueOffset = block->DataValueOffset;
  if (pByteOrder) *pByteOrder = static_cast<int>(block->DataByteOrder);
  if (pRasterConfiguration) *pRasterConfiguration = block->DataRasterConfiguration;
  op.succeed();
}

void omx_write_data(int stream, long DataNumber, int DataChain, const long *Dim, void *pData,
                    int MachineType, int *pErrorValue, int *pstatus) {
  OmxOperation op("omx_write_data", pErrorValue, pstatus);
  const size_t msize = omx_machine_sizeof(MachineType);
  if (msize == 0) {
    op.fail(DataConversionFailed);
    return;
  }
  unsigned long count = 0;
  size_t bytes = 0;
  if (check_dim(op, Dim, msize, &count, &bytes)) return;
  if (!pData) {
    op.fail(CouldNotWriteBinary);
    return;
  }
  DFile *file = stream_file(stream);
  if (file && file->Used && file->Flags.ReadOnlyFile) {
    op.fail(FileIsNotWritable);
    return;
  }
  const OmxSettings &settings = omx_settings();
  int data_type = settings.data_type_out;
  const long offset = settings.data_value_offset_out;
  int target = MachineType;
  if (data_type == 0) {
    data_type = omx_machinetype2datatype(MachineType);
  } else {
    target = omx_datatype2machinetype(data_type);
  }
  if (OMXIO_debug)
    std::printf("Save %s as %s (%s)\n", MachineType2String(MachineType),
                omx_datatype2string(data_type), MachineType2String(target));
  if (data_type == 0 || target == 0) {
    op.fail(DataConversionFailed);
    return;
  }
  std::unique_ptr<void, decltype(&std::free)> converted(nullptr, &std::free);
  const void *values = pData;
  if (target != MachineType || offset != 0) {
    if (!omx_conversion_target(target) || offset == LONG_MIN) {
      op.fail(DataConversionFailed);
      return;
    }
    size_t out_bytes = 0;
    unsigned long n = 0;
    if (omx_dim_checked(Dim, omx_machine_sizeof(target), &n, &out_bytes)) {
      op.fail(BadSizeDefinition);
      return;
    }
    converted.reset(std::malloc(out_bytes));
    if (!converted) {
      op.fail(CouldNotMallocMemory);
      return;
    }
    if (omx_machine2machine(converted.get(), target, pData, -offset, MachineType, count)) {
      op.fail(DataConversionFailed);
      return;
    }
    values = converted.get();
  }
  if (write_raw(op, stream, DataNumber, DataChain, Dim, values, data_type, offset, omx_byteorder(), 1))
    return;
  op.succeed();
}

void omx_write_data_raw(int stream, long DataNumber, int DataChain, const long *Dim, void *pData,
                        int DataType, long DataValueOffset, int ByteOrder,
                        long RasterConfiguration, int *pErrorValue, int *pstatus) {
  OmxOperation op("omx_write_data_raw", pErrorValue, pstatus);
  if (write_raw(op, stream, DataNumber, DataChain, Dim, pData, DataType, DataValueOffset, ByteOrder,
                RasterConfiguration))
    return;
  op.succeed();
}
