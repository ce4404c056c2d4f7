// The image module: image header blocks (the image one image block holds in
// memory, with its geometry and conditioning settings), reading and writing
// of header keywords, opening, reading and writing of images with the
// framework's header keywords, history, variance and corner mark,
// conditioning (clip, gnaw, rebin, orientation, value programs, factor and
// constant), and the image loop that drives a program's per-image routine.
// Every routine records its context under the module name "VexaImage" and
// attaches the data-file library's error values with ReportVexaImageError.
#pragma once

#include <cstddef>

#include "VexaDefinition.h"
#include "vx.h"

constexpr const char *ModuleName = "VexaImage";

char *VexaImageVersion(void);

// Error-text function of the image module for data-file library errors.
char *ReportVexaImageError(int ExternalError);

// ---------------------------------------------------------------------------
// Header blocks and images
// ---------------------------------------------------------------------------
ImgHeadBlk *vexa_new_all_images(int imax);
void vexa_free_all_images(CmdBlk *pcb, ImgHeadBlk *ihb);
void init_header_block(ImgHeadBlk *ihb, int blkno);
void geo_header_copy(ImgHeadBlk *pin, ImgHeadBlk *pout);
void GeoHeaderCopy(ImgHeadBlk *ihb, int blkin, int blkout);
void template_header_block(long ImageNumber, long LoopCount, long ActualLoopCount,
                           size_t ImgByteLen, long *Dim, float *Data, ImgHeadBlk *pin,
                           ImgHeadBlk *pout);
void balance_header_block(CmdBlk *pcb, int blkno, long *num, ImgBlk *ib, ImgHeadBlk *ihb,
                          int *pstatus);
void BalanceHeaderBlock(CmdBlk *pcb, ImgBlk *ib, int blkno, long *num, ImgHeadBlk *ihb,
                        int *pstatus);
void new_image_header(CmdBlk *pcb, ImgBlk *ib, int blkno, long *num, ImgHeadBlk *ihb,
                      ImgHeadBlk *templ, ImageLoopFunction InitFunction, int *pstatus);
void NewImageHeader(CmdBlk *pcb, ImgBlk *ib, int blkno, long *num, ImgHeadBlk *ihb,
                    ImgHeadBlk *templ, ImageLoopFunction InitFunction, int *pstatus);
void NewImage(CmdBlk *pcb, ImgBlk *ib, int blkno, long *num, ImgHeadBlk *ihb,
              ImgHeadBlk *templ, ImageLoopFunction InitFunction, int *pstatus);
void alloc_image_memory(CmdBlk *pcb, long *Dim, ImgHeadBlk *pihb, float initdval,
                        int initdflag, int var, float initvval, int initvflag, int *pstatus);
void free_image_memory(ImgHeadBlk *pihb);
void FreeImage(CmdBlk *pcb, int blkno, ImgHeadBlk *ihb);
void DoNotScaleWith(ImgHeadBlk *ihb, int blk);
void PrintImageHeaderBlock(ImgHeadBlk *pihb);

// Header keywords of the current image of a block (1 found, 0 not).
int ReadHeaderLong(CmdBlk *pcb, int blkno, ImgHeadBlk *ihb, char *keyword, long *Value,
                   int *pstatus);
int ReadHeaderFloat(CmdBlk *pcb, int blkno, ImgHeadBlk *ihb, char *keyword, float *Value,
                    int *pstatus);
int ReadHeaderLine(CmdBlk *pcb, int blkno, ImgHeadBlk *ihb, char *keyword, char *Value,
                   int *pstatus);
void WriteHeader(CmdBlk *pcb, int blkno, ImgHeadBlk *ihb, const char *header_key, int *pstatus);
void WriteHeaderFloat(CmdBlk *pcb, int blkno, ImgHeadBlk *ihb, char *keyword, float Value,
                      int *pstatus);
void WriteHeaderUnit(CmdBlk *pcb, int blkno, ImgHeadBlk *ihb, const char *keyword, float Value,
                     const char *unit, int *pstatus);
void WriteHeaderLong(CmdBlk *pcb, int blkno, ImgHeadBlk *ihb, char *keyword, long Value,
                     int *pstatus);
void WriteHeaderLine(CmdBlk *pcb, int blkno, ImgHeadBlk *ihb, char *keyword, char *Value,
                     int *pstatus);

// ---------------------------------------------------------------------------
// Opening, reading and writing images
// ---------------------------------------------------------------------------
void OpenImageFile(CmdBlk *pcb, ImgBlk *ib, int blkno, const char *fname, long FileNumber,
                   long OpenMode, int *pstatus);
int reopen_image_file(const char *fname_full, const char *mode, int *pstatus);
void CloseImageFile(CmdBlk *pcb, ImgBlk *ib, int blkno, int *pstatus);
int StreamCanBeClosed(CmdBlk *pcb, ImgBlk *ib, int blkno, int *pstatus);
int read_vexa_image(CmdBlk *pcb, ImgBlk *ib, int blkno, long *num, ImgHeadBlk *ihb,
                    int DontRead, int *pstatus);
int ReadImage(CmdBlk *pcb, ImgBlk *ib, int blkno, long *num, ImgHeadBlk *ihb, int *pstatus);
int ReadImageHeader(CmdBlk *pcb, ImgBlk *ib, int blkno, long *num, ImgHeadBlk *ihb,
                    int *pstatus);
int ReadImageDimension(CmdBlk *pcb, int blkno, ImgHeadBlk *ihb, long *pDim_1, long *pDim_2,
                       int *pstatus);
int SearchMinMaxImage(CmdBlk *pcb, ImgBlk *ib, int blkno, long *pMinImage, long *pMaxImage,
                      int *pstatus);
void WriteImage(CmdBlk *pcb, ImgBlk *ib, int blkno, ImgHeadBlk *ihb, int *pstatus);
void write_image_header(int stream, int ImageChain, ImgHeadBlk *pihb, int *pErrorValue,
                        int *pstatus);
void set_output_header_defaults(ImgHeadBlk *ihb);
void mark_float_2d(float *array, long dim_1, long dim_2, float dummy, float ddummy);

// ---------------------------------------------------------------------------
// Conditioning
// ---------------------------------------------------------------------------
void condition_2d(ImgHeadBlk *pihb, IO_float MinClip, IO_float MaxClip, IO_long Gnaw_1,
                  IO_long Gnaw_2, IO_long Bin_1, IO_long Bin_2, IO_prog Val, IO_prog ErrVal,
                  IO_float Factor, IO_float Const, IO_long Ave, long Orientation, int Simulate,
                  int TestBit, int *pstatus);
void clip_data_2d(float *data, float *vardat, long dim_1, long dim_2, float dummy, float ddummy,
                  float minclip, int minclipI, float maxclip, int maxclipI);
void gnaw_data_2d(float *data, float *vardat, long dim_1, long dim_2, float dummy, float ddummy,
                  long gnaw_1, long gnaw_2, int *pstatus);
void rebin_data_2d(float *dataIn, float *dataOut, float *vardatIn, float *vardatOut,
                   long *dim_1, long *dim_2, float dummy, float ddummy, long bin_1, long bin_2,
                   long ave);
void rebin_float_2d(float *dataIn, float *dataOut, long *dim_1, long *dim_2, float dummy,
                    float ddummy, long bin_1, long bin_2, long ave);
void orientation_float_2d(float *dataIn, float *dataOut, long dim_1, long dim_2,
                          long relative_orientation, int *pstatus);
long orientation_header_2d(ImgHeadBlk *pihb, long relative_orientation);
void prog_data_2d(float *data, float *vardat, long dim_1, long dim_2, float dummy, float ddummy,
                  NumProg *prog, int *pstatus);
void prog_vardat_2d(float *data, float *vardat, long dim_1, long dim_2, float dummy,
                    float ddummy, NumProg *prog, int *pstatus);
void transform_float_2d(float *data, long dim_1, long dim_2, float dummy, float ddummy,
                        float factor, float constant);

// ---------------------------------------------------------------------------
// Image loop
// ---------------------------------------------------------------------------
void ImageLoop(CmdBlk *pcb, ImgBlk *ib, ImageLoopFunction Function,
               ImageLoopFunction InitFunction, ImageLoopFunction TermFunction, int allneeded,
               int *pstatus);
#define IMAGELOOP(PCB, IB, FC, IFC, TFC, A, PST) ImageLoop(PCB, IB, FC, IFC, TFC, A, PST)
void vexa_image_loop(CmdBlk *pcb, ImgBlk *ib, long *FNum, ImageLoopFunction Function,
                     ImageLoopFunction InitFunction, ImageLoopFunction TermFunction,
                     int allneeded, ImgHeadBlk *ihb, long floop, long floopmax, int *pstatus);
int vexa_open_all_images(CmdBlk *pcb, ImgBlk *ib, long *FNum, ImgHeadBlk *ihb, int allneeded,
                         int *pstatus);
int vexa_read_all_images(CmdBlk *pcb, ImgBlk *ib, long *FNum, long *Num, ImgHeadBlk *ihb,
                         int allneeded, int *pstatus);
void vexa_close_all_images(CmdBlk *pcb, ImgBlk *ib, int *pstatus);
int AlreadyOpened(CmdBlk *pcb, ImgBlk *ib, int blkno, const char *fname, long FileNumber,
                  int *pstatus);
int single2multi(CmdBlk *pcb, ImgBlk *ib);
int multi2single(CmdBlk *pcb, ImgBlk *ib);
int Single2Multi(void);
int Multi2Single(void);
int ImageIsNew(int blkno, ImgHeadBlk *ihb);
int ImageIsFirst(CmdBlk *pcb, int blkno, ImgHeadBlk *ihb);
int ImageIsLast(CmdBlk *pcb, int blkno, ImgHeadBlk *ihb);
int image_to_write(CmdBlk *pcb, ImgBlk *ib, int blkno, ImgHeadBlk *ihb, long floop,
                   long floopmax, long loop, long loopmax);
void vexa_tf_all_images(CmdBlk *pcb, ImgBlk *ib, ImgHeadBlk *ihb, long ori, int *pstatus);
void vexa_header2params(const ImgHeadBlk *pihb, VXParams *params, int *pstatus);
void vexa_params2header(ImgHeadBlk *pihb, const VXParams *params, int *pstatus);
