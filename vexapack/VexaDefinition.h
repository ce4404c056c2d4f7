// Types and constants of the image-sequence framework: the value records that
// hold an option or header value with its set flag, the option descriptor,
// the command block (CmdBlk), the image block (ImgBlk) and the image header
// block (ImgHeadBlk), open-mode bits, option indices and the header keywords
// by which the framework describes an image. Plain structures: the blocks live
// in a program's main (command and image blocks) or in the image loop (header
// blocks) for the whole run.
#pragma once

#include <cstddef>
#include <cstdio>

#include "VexaError.h"
#include "omxpack/num/numio.h"
#include "omxpack/num/reference.h"

// Version text of this header, with the framework release.
const char *VexaDefinitionVersion(void);  // "VexaDefinition V2.31 2009-10-02 (V2.461)"

// ---------------------------------------------------------------------------
// Value records. Set flag I of option values: 0 not given (V the default),
// +1 / -1 given as an option with a leading "+" / "-", 1 given as positional
// argument, at the prompt, or defaulted by a positional reader. In header
// blocks: 0 unset, 1 read from the file or defaulted, -1 set by an option.
// ---------------------------------------------------------------------------
inline constexpr int IO_len = 1024;     // text records hold at most 1023 characters
inline constexpr int IO_CodeLen = 5;    // option codes hold at most 4 characters

typedef struct { char V[IO_len]; int I; } IO_line;   // text
typedef struct { char V[IO_len]; int I; } IO_lvexp;  // long-valued expression text
typedef struct { long V; int I; } IO_long;
typedef struct { char V[IO_len]; int I; } IO_flexp;  // float-valued expression text
typedef struct { float V; int I; } IO_float;
typedef struct { NumProg *V; int I; } IO_prog;       // compiled program (header blocks)

// Special words of the command line and the dialogue.
constexpr const char *WildCard = "=";            // keep the current value, mark it set
constexpr const char *DummyFileName = "/dev/null";  // a dummy stream: no file
constexpr const char *VexaHistoryKey = "i0";     // history of this run's command line

// ---------------------------------------------------------------------------
// Option descriptors and tables
// ---------------------------------------------------------------------------
enum OptionType {
  IO_tpnone = 0, IO_tpflag = 1, IO_tpline = 2, IO_tplong = 3, IO_tplvexp = 4,
  IO_tpfloat = 5, IO_tpflexp = 6, IO_tpmode = 7, IO_tprsys = 8, IO_tppro = 9, IO_tpaxis = 10
};

typedef struct OptionDescriptor {
  char code[IO_CodeLen];  // option name, lower case; empty: free pool entry
  int ptyp;               // parameter type (OptionType)
  int npar;               // number of command-line words after the name
} OptDsc;

// Command option table indices.
enum CmdOptions {
  NEmpty = 0,
  NTestBit, NHelp, NPrompt, NShift, NRSys, NUSys, NGeneralBlock, NPassHeader,
  NCreateVariance, NAntiAliased, NVarianceWeight, NOutputDataType, NOutputDataValueOffset,
  NOutputCompression, NBslInputByteOrder, NAdd, NIPMin, NMaxLineWidth, NMinHeaderSize,
  NCommonOrientation,  // 20
  NArgFst = 21, NArgLst = 50,
  NFlexpFst = 51, NFlexpLst = 80,
  NNumFst = 81, NNumLst = 90,
  NLvexpFst = 91, NLvexpLst = 100,
  NLinFst = 101, NLinLst = 110,
  NFlgFst = 111, NFlgLst = 120,
  NCmdLast = 121,
  IO_CmdOptLen = 122
};

// Image option table indices.
enum ImgOptions {
  NOpenMode = 1, NName, NMemory, NFirst, NLast, NInc, NMinClip, NMaxClip, NConst, NFactor,
  NVal, NErrVal, NBin, NAve, NGnaw, NTitle, NTime, NDim, NDummy, NDDummy, NOffset, NCenter,
  NBinSiz, NPixSiz, NSampleDistance, NWaveLength, NDetRot, NOrientation, NProjection,
  NAxisType,  // 30
  NImgLast = 31,
  IO_ImgOptLen = 32
};

// Pool sizes of program-defined options.
inline constexpr int IO_MaxFloatOpt = 30;
inline constexpr int IO_MaxFlexpOpt = 30;
inline constexpr int IO_MaxIntOpt = 10;
inline constexpr int IO_MaxLvexpOpt = 10;
inline constexpr int IO_MaxLineOpt = 10;
inline constexpr int IO_MaxFlagOpt = 10;

// Open-mode bits of image blocks.
inline constexpr long IO_New = 0x1;
inline constexpr long IO_Old = 0x2;
inline constexpr long IO_FileProtect = 0x4;
inline constexpr long IO_ImageProtect = 0x8;
inline constexpr long IO_DontReadData = 0x10;
inline constexpr long IO_DontReadWrite = 0x20;
inline constexpr long IO_DontOpen = 0x40;
inline constexpr long IO_Dummy = 0x80;
inline constexpr long IO_NoAccess = IO_DontReadWrite | IO_Dummy;  // no header or data access
inline constexpr long IO_NoStream = IO_DontOpen | IO_Dummy;       // no stream

// ---------------------------------------------------------------------------
// Image block: one per image sequence, 0 the output, 1.. the inputs.
// ---------------------------------------------------------------------------
typedef struct ImageBlock {
  int blkno;              // block number (0 output, 1.. inputs)
  int Stream;             // stream of the open data file, -1 none
  long StreamOpenMode;    // open-mode bits with which the stream was opened
  long FileNumber;        // current file number (bracket key FNUM)
  long LoopNumber;        // current loop number (bracket key LNUM)
  char FileName[IO_len];  // name of the file currently open (pattern filled in)
  IO_line Name;           // "nam": file name, maybe with a "%" pattern and parameters
  IO_long FFirst, FLast, FInc;  // file numbers (from the name's parameters)
  IO_long OpenMode;       // "mod"
  IO_long Memory;         // "mem": 1 image data, -1 its variance
  IO_long First, Last, Inc;     // "fst", "lst", "inc": image numbers
  IO_flexp MinClip, MaxClip;    // "min", "max"
  IO_flexp Const, Factor;       // "con", "fac"
  IO_flexp Val, ErrVal;         // "val", "err"
  IO_lvexp Bin[3];              // "bin": element 0 the count as text
  IO_long Ave;                  // "ave"
  IO_lvexp Gnaw[3];             // "gna"
  IO_line Title, Time;          // "tit", "time"
  IO_lvexp Dim[3];              // "dim"
  IO_flexp Dummy, DDummy;       // "dum", "ddum"
  IO_flexp Offset[3], Center[3], BinSiz[3], PixSiz[3];  // "off", "cen", "bis", "pix"
  IO_flexp SampleDistance, WaveLength;                  // "dis", "wvl"
  IO_flexp DetRot[4];           // "rot": three rotations
  IO_lvexp Orientation;         // "ori"
  IO_long Projection;           // "pro"
  IO_long AxisType[3];          // "axis": element 0 holds 0
} ImgBlk;

// ---------------------------------------------------------------------------
// Command block: the program's whole command-line configuration.
// ---------------------------------------------------------------------------
typedef struct CommandBlock {
  char *MainName;           // program name; ReadOptions sets it to argv[0] when null
  const char *MainVersion;  // program version text
  const char *MainHelp;     // usage text (positional arguments)
  void *MainData;           // program data, kept, not used
  int argc;                 // number of command-line words
  char **argv;              // the command-line words
  int *parg_no;             // index of the last word consumed
  FILE *infile;             // stream of console answers
  OptDsc *co;               // command option table (IO_CmdOptLen entries)
  OptDsc *io;               // image option table (IO_ImgOptLen entries); null once released
  ImgBlk *ib;               // the image blocks
  int ImgBlkLen;            // number of image blocks
  int RejectNum;            // non-zero: a sign followed by a digit is a number
  long Cycles;              // loop cycles before the output image is written
  int TestBit;              // debug level ("test")
  IO_long Help;             // "h"
  IO_long Prompt;           // "p"
  IO_long RSys;             // "rsys": reference system of the computation
  IO_long USys;             // "usys": reference system of positional coordinates
  IO_long GeneralBlock;     // "gblk"
  IO_long PassHeader;       // "pass"
  IO_long CreateVariance;   // "var"
  IO_long AntiAliased;      // "aa"
  IO_long VarianceWeight;   // "vw"
  IO_long OutputDataType;   // "type"
  IO_long OutputDataValueOffset;  // "dvo"
  IO_long OutputCompression;      // "cmpr"
  IO_long BslInputByteOrder;      // "bibo"
  IO_long MaxLineWidth;     // "mlw"
  IO_long MinHeaderSize;    // "mhs"
  IO_long CommonOrientation;  // "cori"
  IO_long Add;              // "add"
  IO_float IPMin;           // "pmin"
  IO_long Ave;              // declared, not used
  IO_flexp Shift[3];        // "shft"
  IO_float Arg[IO_MaxFloatOpt];     // program float options (entries 21-50)
  IO_flexp Flexp[IO_MaxFlexpOpt];   // program float-expression options (51-80)
  IO_long Num[IO_MaxIntOpt];        // program long options (81-90)
  IO_lvexp Lvexp[IO_MaxLvexpOpt];   // program long-expression options (91-100)
  IO_line Lin[IO_MaxLineOpt];       // program text options (101-110)
  IO_long Flg[IO_MaxFlagOpt];       // program flag options (111-120)
} CmdBlk;

// ---------------------------------------------------------------------------
// Image header block: the image one image block holds in memory.
// ---------------------------------------------------------------------------
typedef struct ImageHeaderBlock {
  int blkno;               // block number (0 output, 1.. inputs)
  int I;                   // 1 when the block holds an image
  long ImNum;              // image number
  int Stream;              // stream of the file, -1 none
  long StreamOpenMode;     // open-mode bits of the block's stream
  long LoopCount;          // image cycles since read or created
  long ActualLoopCount;    // cycles in which the image went to the per-image routine
  size_t ImgByteLen;       // byte length of Data
  long Dim[4];             // dimension array: Dim[0] = 2, Dim[1], Dim[2]
  float *Data;             // Dim[1]*Dim[2] values, Dim[1] fastest (owned)
  float *VarDat;           // variance array of the same shape, or null (owned)
  int DoNotScale;          // 1: range calculations ignore this block
  IO_line Header;          // name of the passed header list ("i<blkno>")
  long rori;               // relative orientation (orientation option)
  IO_float MinClip, MaxClip, Const, Factor;
  IO_prog Val, ErrVal;     // compiled value and variance programs (owned)
  IO_long Bin[3];          // count 2, factors
  IO_long Gnaw[3];         // count 2, radii
  IO_float Shift[3];       // count 2.0, shifts
  IO_float Dummy, DDummy;
  IO_float Offset[3], Center[3], BinSiz[3], PixSiz[3];  // elements 1 and 2
  IO_float SampleDistance, WaveLength;
  IO_float DetRot[4];      // elements 1 to 3, radians
  IO_line Title, Time;
  IO_long Orientation;     // raster orientation number, 1 to 16
  IO_long Projection;      // IO_ProVexa or IO_ProWaxs
  IO_long AxisType[3];     // elements 1 and 2
} ImgHeadBlk;

// The per-image routine of a program, and the optional initialisation and
// termination routines of the image loop.
typedef void (*ImageLoopFunction)(CmdBlk *pcb, long *num, ImgHeadBlk *ihb, int *pstatus);

// ---------------------------------------------------------------------------
// Header keywords of the framework, in the order they are written.
// ---------------------------------------------------------------------------
constexpr const char *VEXADATAVERSION = "2.40";
constexpr const char *KVexaDataVersion = "VexaDataVersion";
constexpr const char *KDummy = "Dummy";
constexpr const char *KDDummy = "DDummy";
constexpr const char *KOffset_1 = "Offset_1";
constexpr const char *KOffset_2 = "Offset_2";
constexpr const char *KCenter_1 = "Center_1";
constexpr const char *KCenter_2 = "Center_2";
constexpr const char *KBinSiz_1 = "BSize_1";
constexpr const char *KBinSiz_2 = "BSize_2";
constexpr const char *KPixSiz_1 = "PSize_1";
constexpr const char *KPixSiz_2 = "PSize_2";
constexpr const char *KSampleDistance = "SampleDistance";
constexpr const char *KWaveLength = "WaveLength";
constexpr const char *KDetRot_1 = "DetectorRotation_1";
constexpr const char *KDetRot_2 = "DetectorRotation_2";
constexpr const char *KDetRot_3 = "DetectorRotation_3";
constexpr const char *KTitle = "Title";
constexpr const char *KTime = "Time";
constexpr const char *KOrientation = "RasterOrientation";
constexpr const char *KProjection = "ProjectionType";
constexpr const char *KAxisType_1 = "AxisType_1";
constexpr const char *KAxisType_2 = "AxisType_2";
