// Data-file library, files and blocks: the in-memory model of open omx files
// (the table of 20 files, their chains of blocks, one active block per file),
// opening files and locating their blocks, reading a block's array and its
// format keys, writing blocks with their library keys, and the key order.
// Internal to the library; the public operations are built on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "filename_txn.h"
#include "omxio_symbol_internal.h"

struct DFile;
struct DChain;
struct DBlock;

// ---------------------------------------------------------------------------
// Fixed texts and numbers of the format
// ---------------------------------------------------------------------------
constexpr unsigned long BLOCK_BOUNDARY = 512;           // default block boundary
constexpr unsigned long MAX_BLOCK_BOUNDARY = 1UL << 20;  // largest boundary accepted from a file
constexpr const char *DATA_FORMAT_VERSION = "2.42";
constexpr const char *DATA_FORMAT_PREFIX = "OMX_";
constexpr const char *DIMENSION_KEY_PREFIX = "Dim_";
constexpr size_t IDBufferLen = 193;  // block ids "<BlockKey>.<ChainKey>" with terminator

// Library keys.
constexpr const char *KDataFormatVersion = "OMX_DataFormatVersion";
constexpr const char *KDataBlocks = "OMX_DataBlocks";
constexpr const char *KBlockBoundary = "OMX_BlockBoundary";
constexpr const char *KHeaderSize = "OMX_HeaderSize";
constexpr const char *KDataKeyPrefix = "OMX_DataKey-";
constexpr const char *KDataBlockID = "OMX_DataBlockID";
constexpr const char *KBinarySize = "OMX_BinarySize";
constexpr const char *KBinaryFileName = "OMX_BinaryFileName";
constexpr const char *KBinaryFilePosition = "OMX_BinaryFilePosition";
constexpr const char *KBinaryFileSize = "OMX_BinaryFileSize";
// Compatibility keys of version 1 files.
constexpr const char *KHeaderID = "HeaderID";
constexpr const char *KSize = "Size";
// Format keys of a data block.
constexpr const char *KDataType = "DataType";
constexpr const char *KByteOrder = "ByteOrder";
constexpr const char *KDataRasterConfiguration = "DataRasterConfiguration";
constexpr const char *KDataValueOffset = "DataValueOffset";
constexpr const char *KCompression = "Compression";

constexpr const char *KUndetermined = "Undetermined";  // first value of OMX_DataBlocks
constexpr const char *KGeneralChain = "General";       // chain of the general block
constexpr const char *KGeneralBlock = "All";           // block key of the general block
constexpr const char *KTempKey = "_TEMP_";             // scratch chain and block of the locator

// ---------------------------------------------------------------------------
// Data model
// ---------------------------------------------------------------------------
enum DFType { InValidDFType = 0, OmxType = 1, BslType = 2 };

// Data format version, compared major first.
struct DFVersion {
  uint16_t Major = 2;
  uint16_t Minor = 42;
};

struct DFFlags {
  uint16_t ExistingFile = 0;           // the file existed when it was opened
  uint16_t ReadOnlyFile = 0;           // opened "read"
  uint16_t TemporaryFile = 0;          // opened "temp": memory only, no stream
  uint16_t CompressBeforeClosing = 0;  // "new" under a compressed name: a temporary stream
  uint16_t NoGeneralHeader = 0;        // no general block on disk
  uint16_t CreatedFile = 0;            // this open created the file
  uint16_t EmptyBeforeWriting = 0;     // "new" on an existing file: emptied at the first write
};

struct DBFlags {
  uint16_t InternalHeader = 0;     // header in memory only, never written
  uint16_t InternalData = 0;       // array in memory only, never written
  uint16_t DiskBlockUsed = 0;      // the block has a place in the file
  uint16_t DiskBlockFixed = 0;     // place and sizes fixed: a rewrite must fit
  uint16_t HeaderExternal = 0;     // header in the file, not loaded
  uint16_t HeaderChanged = 0;      // header in memory differs from the file
  uint16_t DataExternal = 1;       // array in the file (or absent), not loaded
  uint16_t DataChanged = 0;        // array in memory differs from the file
  uint16_t ExternalDimAlloc = 0;   // DataDim belongs to the caller
  uint16_t ExternalDataAlloc = 0;  // Data belongs to the caller
  uint16_t BadBlock = 0;           // writing failed: never written again
};

// Orders of the keyed lists: chains by key in upper-case mode, blocks by key
// as numbers (compare_keys of the symbol lists).
struct ChainKeyLess {
  bool operator()(const std::string &a, const std::string &b) const;
};
struct BlockKeyLess {
  bool operator()(const std::string &a, const std::string &b) const;
};

// One block: a header and a binary section in the file. Only the active
// block of a file holds its keys and array in memory. Its header keys
// (SymbolList) and the key-order walk (KeyOrderNo, KeyOrderNextSymbol) are
// the symbol-list part it derives from.
struct DBlock : SymbolBlock {
  DBlock() = default;
  ~DBlock() override;  // releases symbols, array, dimensions, compressed copy

  SymbolBlock *symbol_general_block() override;  // the file's general block
  FILE *symbol_stream() override;                // the file's stream

  std::string BlockKey;  // at most 64 characters
  uint16_t BlockKeyLen = 0;
  unsigned long TextPos = 0;    // position of the header's "{"
  unsigned long BinaryPos = 0;  // position of the binary section
  unsigned long TextLen = 0;    // header length
  unsigned long BinaryLen = 0;  // binary section length (padded)
  unsigned long PadLen = 0;     // padding characters of the header as last written
  std::string BinaryFileName;   // separate binary file, empty for none
  unsigned long BinaryFilePos = 0;
  unsigned long BinaryFileLen = 0;  // 0: up to the end of that file
  void *Data = nullptr;             // owned (released with large_array_free) unless ExternalDataAlloc
  size_t DataBufferLen = 0;
  size_t DataLen = 0;
  long DataByteOrder = 0;
  long DataRasterConfiguration = 0;
  long DataCompression = 0;
  long DataType = 0;
  long DataValueOffset = 0;
  long *DataDim = nullptr;  // dimension array (newdim), unless ExternalDimAlloc
  void *Raw = nullptr;      // compressed copy while the block is written (malloc'ed)
  size_t RawBufferLen = 0;
  size_t RawLen = 0;
  DBFlags Flags;
  unsigned long SequenceNumber = 0;
  DChain *Chain = nullptr;  // owning chain
};

// One memory number of a file: its blocks sorted by block key (as numbers).
struct DChain {
  DChain() = default;
  DChain(const DChain &) = delete;
  DChain &operator=(const DChain &) = delete;

  std::string ChainKey;  // at most 64 characters
  uint16_t ChainKeyLen = 0;
  uint16_t Flags = 0;
  std::map<std::string, DBlock, BlockKeyLess> BlockList;
  DFile *File = nullptr;  // owning file
};

// One entry of the file table; its index is the stream number.
struct DFile {
  int Used = 0;
  std::string Name;
  FILE *Channel = nullptr;
  // The named file of a writing mode: its lock, its rollback, its
  // replacement. Channel is its stream, except for a compressed file opened
  // "new", whose channel is a scratch stream until the close compresses it
  // into the name.
  FileTxn Txn;
  std::unique_ptr<char[]> Buffer;  // the stream's 512-byte buffer
  DFVersion Version;
  unsigned long BlockBoundary = BLOCK_BOUNDARY;
  DFFlags Flags;
  DBlock *GeneralBlock = nullptr;
  DBlock *ActiveBlock = nullptr;
  unsigned long NextSequenceNumber = 1;
  DBlock *LastBlockInFile = nullptr;
  std::map<std::string, DChain, ChainKeyLess> ChainList;
  // Locating the blocks at open stopped short of the end of the file (at a
  // block that cannot be read, at bytes that are no block, or behind a block
  // whose size gives no place for the next one), at ScanStopPos. Nothing is
  // written to such a file: no reader would find a block added behind the
  // place where every scan stops.
  int ScanStopped = 0;
  unsigned long ScanStopPos = 0;
  // A header of the file (the first such one at LooseHeaderPos) ends away
  // from the block boundary and was found only by the byte-wise search. Every
  // scan looks for a header's end at the boundaries first, through the rest
  // of the file, so the end of a block added behind it would be taken as the
  // end of that header: no block is added to such a file.
  int LooseHeaderEnd = 0;
  unsigned long LooseHeaderPos = 0;
  // The last image in the file (the blocks behind the last block of another
  // image number) begins at LastImagePos. LastImageShort: its blocks are
  // fewer than those of the image before it, in the same order (its variance
  // missing, as a run killed between the blocks of an image leaves it): the
  // image is cut short, and no block is added behind it.
  unsigned long LastImagePos = 0;
  int LastImageShort = 0;
  // Keeping the file whole (omxio_file_whole.cpp): the state at its last
  // whole image. An image runs from omx_begin_image to omx_end_image; a
  // caller who marks none has every block counted whole.
  int ImageOpen = 0;           // an image begun and not ended
  int HasWhole = 0;            // this run completed an image (or a block) in the file
  int RolledBack = 0;          // cut back to its last whole image: nothing more is written
  int HeaderPatched = 0;       // a rollback puts back the whole general header
  long long WholeLength = -1;  // the file's length at its last whole image
  unsigned long CountPos = 0;  // place and text of OMX_DataBlocks in the file then
  std::string CountText;
};

// ---------------------------------------------------------------------------
// File table, chains and blocks (omxio_file.cpp)
// ---------------------------------------------------------------------------
// The 20 entries of the file table, initialised on first use.
DFile *file_table(void);
// Whether the table has been initialised.
int file_table_initialised(void);
// The entry of a stream, NULL outside 0..19.
DFile *stream_file(int stream);
// The stream number of an entry of the table, -1 for none.
int file_stream(const DFile *file);

void init_file_table(DFile *ftb);
void init_file(DFile *file);
void init_data_file_flags(DFFlags *flags);
int init_data_block_flags(DBFlags *flags);
int init_symbol_element_flags(SEFlags *flags);
// Index of the first unused entry, -1 when all 20 are used.
int search_free_stream(DFile *ftb);
// Index of the first used entry naming fname: the same text, or the same
// file under another spelling ("a.omx", "./a.omx"); -1 when none.
int search_stream(DFile *ftb, const char *fname);
// Whether an open file may serve a second open request with mode: 0 yes, -1 no.
int check_mode(int stream, const char *mode);

// Loads the header of a block whose header is still in the file; 0 or -1.
int get_data_header(DBlock *block);
int close_read_block(DBlock *block, int *pErrorValue);

int search_data_chain(DFile *file, const char *ChainKey, DChain **chain);
int insert_data_chain(DFile *file, const char *ChainKey, DChain **chain);
int search_data_block(DChain *chain, const char *BlockKey, DBlock **block);
int insert_data_block(DChain *chain, const char *BlockKey, DBlock **block);
// Releases what a block holds (symbols, array, dimensions, compressed copy),
// keeping its place in the file.
void release_data_block(DBlock *block);
int free_data_block_list(DChain *chain);
int free_data_chain(DChain *chain);
int free_data_chain_list(DFile *file);
// Releases everything of the entry and resets it, also when the stream
// cannot be closed; -1 then.
int free_data_file(DFile *file);

// Rolls the named file of an entry back (a file its open created is
// removed while its lock is still held, and only when the name still names
// that file): a failed open or an abandoned output leaves no empty file
// behind, and an existing file as it was.
void remove_created_file(DFile *file);

// Empties a file opened "new" over an existing file before the first byte
// is written into it (EmptyBeforeWriting), so that a run that fails before
// writing leaves it as it was. 0 (also when nothing is pending), or -1.
int empty_pending_file(DFile *file);

// ---------------------------------------------------------------------------
// Keeping files whole (omxio_file_whole.cpp)
// ---------------------------------------------------------------------------
// Takes the slot of a file just opened for writing: a file the open created
// is removed, an existing one cut back to its present length with its block
// count put back. Devices, pipes, temporary streams and a "new" file that
// replaces an existing one (until its first write) get none. 0, or -1.
int whole_open(DFile *file);
// Before the first byte goes into a file opened "new" over an existing
// file: a regular file gets the replacement beside it (the stream is moved
// there, the old file stays as it is until the first image is whole), any
// other file is emptied. 0 (also when nothing is pending), or -1.
int whole_first_write(DFile *file);
// The file is whole now (an image ended, a block of a caller who marks no
// images, or the close): the replacement is renamed over the name, and the
// length and block count are those the file is cut back to later. 0, or -1
// (the rename failed: the file is cut back).
int whole_commit(DFile *file);
// Cuts the file back to its last whole image now (bytes put back, length
// cut, a file with no whole image removed; the stream's unwritten buffer
// dropped) and refuses every later write to it. Once.
void whole_rollback(DFile *file);
// Before the general header is written again whole for a wider block
// count: the slot puts back the whole header as it was at the last whole
// image. 0, or -1 when it cannot be read.
int whole_keep_general_header(DFile *file);

int is_general_block(const DBlock *block);
unsigned long block_boundary(const DBlock *block);
int set_block_boundary(DBlock *block, unsigned long n);
int set_data_format_version(DBlock *block, DFVersion version);
int set_no_general_block(DBlock *block);

// Keys and ids.
// "General", "Image.Psd", "Image.Error", "Image.Psd.<n>", "Image.Error.<n>".
char *default_chain_key(char *buffer, size_t buflen, int DataChain);
// The chain key of a memory number in an open file; buffer of at least 65
// characters. 0, or -1 for a bad stream or an entry without general block.
int find_chainkey(int stream, int DataChain, char *buffer, size_t buflen);
// The image number in decimal, "All" for memory 0; 0 or -1 (no room).
int find_blockkey(int DataChain, long DataNumber, char *buffer, size_t buflen);
// "<BlockKey>.<ChainKey>" in a static buffer overwritten by the next call;
// NULL for no block.
const char *block_id(const DBlock *block);
// "OH:%6lu:%6u:%6u" with blanks as "0", in a static buffer.
const char *header_id(unsigned long sequence_number);
// Copies id (at most buflen characters, buffer of buflen + 1) and splits it
// at its first ".". 0, or -1 for a missing argument.
int split_block_id(char *buffer, size_t buflen, const char *id, char **pBlockKey,
                   char **pChainKey);

// Versions. str2version: 0, or -1 (message on stderr) for a text without a number.
int compare_versions(DFVersion a, DFVersion b);
int str2version(const char *text, DFVersion *version);
char *version2str(char *buffer, size_t buflen, DFVersion version);

void print_file_error(FILE *out, DFile *file, unsigned long position, const char *text);
void print_file_warning(FILE *out, DFile *file, unsigned long position, const char *text);

// ---------------------------------------------------------------------------
// Opening files and locating blocks (omxio_open.cpp)
// ---------------------------------------------------------------------------
int data_file_type(const char *fname, int *pErrorValue, int *pstatus);
// Opens fname in mode "read", "old", "new", "any" or "temp": the stream, or
// -1 with an error value and status 100 (the entry is released again).
int open_as_omx_file(const char *fname, const char *mode, int *pErrorValue, int *pstatus);

// Records the system's reason of a failed open for omx_open_failure_reason
// (the BSL opener's failed read of its header file).
void record_open_failure(const char *reason);
int new_general_block(DFile *file);
int read_general_block(DFile *file);
// 0 located, 1 end of file, 2 stopped at a block that cannot be read (the
// file's ScanStopped and ScanStopPos are set), -1 failure. A block whose
// header is intact but whose binary size gives no place for the next block
// (negative, or beyond any file position) is located all the same, with the
// rest of the file as its binary section, and the result is 2.
int locate_block(DFile *file, DBlock **pblock);
// 0 found (stream behind "\r\n}\n"), -1 not found, -2 positioning failed.
int search_end(FILE *channel, unsigned long start, unsigned long block_boundary);

// ---------------------------------------------------------------------------
// Block arrays and format keys (omxio_block_array.cpp)
// ---------------------------------------------------------------------------
// A new dimension array of the block, or NULL (none, no memory, bad value):
// the block's own keys Dim_1, Dim_2, ... when it has Dim_1, else the general
// block's, never a mixture.
long *get_data_dim(DBlock *block);
int get_data_type(DBlock *block);
int get_byte_order(DBlock *block);
long get_raster_configuration(DBlock *block);
long get_data_value_offset(DBlock *block);
int get_compression(DBlock *block);
// Whether the block's stored array of data_len bytes (element count x size
// of its data type) can come from its binary section, checked before
// anything is allocated: stored as it is, at most the bytes of the section
// that the file holds; gzip- or zlib-compressed, at most what those bytes can
// inflate to. A block in memory only passes. 0, or -1 (message on stderr).
int check_stored_array(DBlock *block, size_t data_len);
// Reads the block's array as stored into memory, after the checks of its
// format keys and of check_stored_array; 0 or -1 (message on stderr).
int get_binary_array(DBlock *block, void *buffer, size_t buflen, int must_use_buffer);
int read_data_array(DBlock *block, void *buffer, size_t buflen, int must_use_buffer, long *dim,
                    int *pErrorValue, int *pstatus);
// read_data_array_as reads an array in pieces of OmxReadPieceBytes when the
// stored and the converted array together take at least
// OmxPieceReadMinBytes.
constexpr size_t OmxReadPieceBytes = 512 * 1024;
constexpr size_t OmxPieceReadMinBytes = 24 * 1024 * 1024;
// For tests of the piece boundaries and of arrays of any size, with the same
// values whatever they are set to; each gives the previous value: the piece
// size (at first and at most OmxReadPieceBytes, at least one element), and
// the size from which arrays are read in pieces (at first
// OmxPieceReadMinBytes).
size_t omx_read_piece_bytes(size_t bytes);
size_t omx_piece_read_min_bytes(size_t bytes);
// read_data_array (must_use_buffer 0) for a reader that wants the array as
// machine type mtype: a large uncompressed array in the normal raster that
// needs a conversion is read and converted in one pass, in pieces, into the
// memory renorm_data_array would use, and the block is left as
// renorm_data_array leaves it (*pconverted = 1, the same values bit for
// bit); any other array is read as stored (*pconverted = 0) and still needs
// renorm_data_array. 0 or -1 with error value and status as read_data_array.
int read_data_array_as(DBlock *block, void *buffer, size_t buflen, long *dim, int mtype,
                       int *pconverted, int *pErrorValue, int *pstatus);
// Converts the block's array as read into machine type mtype, host byte
// order, raster configuration 1, value offset added.
int renorm_data_array(DBlock *block, void *buffer, size_t buflen, int mtype, int *pErrorValue,
                      int *pstatus);

// ---------------------------------------------------------------------------
// Block writing (omxio_block_write.cpp)
// ---------------------------------------------------------------------------
// 0 found (active, header loaded), 1 not there (CouldNotFindHeader), -1 failure.
int open_read_block(int stream, long DataNumber, int DataChain, DBlock **pblock,
                    int *pErrorValue);
// The block made active for writing, created when missing; a block whose
// header is in the file has its header loaded first. 0, or -1 (a block whose
// write failed is refused with WriteDataError).
int open_write_block(int stream, long DataNumber, int DataChain, DBlock **pblock,
                     int *pErrorValue);
int close_write_block(DBlock *block, int *pErrorValue);
// Writes the block when changed and releases its keys and array; 0 or -1.
int disk_write_block(DBlock *block, int *pErrorValue);
// Lets go of the header and array that a block holds in memory (not those of
// the general block or of memory-only blocks), so that its next access loads
// them from the file. -1 when its header keys could not be freed.
int release_block_contents(DBlock *block);
int put_compressed_block(DBlock *block, int *pErrorValue);
int put_data_block(DBlock *block);
int sync_data_block(DBlock *block);
unsigned long netto_header_length(DBlock *block);
// The longest header the writer writes: its padding goes out in one piece of
// int length.
constexpr unsigned long MAX_HEADER_LENGTH = 2147483647UL;
// The length of a header with netto bytes of text in a file of the given
// block boundary: max(netto, minimum) rounded up to a multiple of boundary.
// False when that is longer than MAX_HEADER_LENGTH (*length is not set).
bool header_length(unsigned long netto, unsigned long minimum, unsigned long boundary,
                   unsigned long *length);
// header_length for the file's boundary and the minimum header size set, or
// -1 with the message naming routine and the file when the header would be
// too long: nothing may be written then.
int file_header_length(const DFile *file, unsigned long netto, const char *routine,
                       unsigned long *length);
int flush_data_block(DBlock *block);
int get_block_pos(DBlock *block, unsigned long *ptext_pos);
int update_general(DBlock *block);
int rewrite_symbol(const SElement *symbol);

// ---------------------------------------------------------------------------
// Key order (omxio_block_keyorder.cpp)
// ---------------------------------------------------------------------------
extern const char *keyorder_DefaultTable[];
// The table in use: the one set last, else the default table.
const char **keyorder_table(void);
void keyorder_setkeyordertable(const char **table);
int keyorder_wildcmp(const char *key, const char *pattern);
char *keyorder_strcolup(char *buffer, unsigned long buflen, const char *string);
int keyorder_compare(const char *key, const char *criterion);
int keyorder_clear_symbol_readflags(DBlock *block, unsigned long *ptablelen);
int keyorder_copy_formatsymbols(DBlock *block, SElement ***ptable);
int keyorder_next_symbol_wild(DBlock *block, const char *keyorder, SElement **symbol);
int keyorder_next_symbol(DBlock *block, SElement **symbol);
