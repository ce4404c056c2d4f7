// The routine module: reference systems of header blocks (offset and pixel
// size per axis), scaling of an output geometry to its inputs, output ranges
// and common rectangles, the public float-array steps of the conditioning,
// angular and s^2 factors, projections, the affine resampling of one header
// block into another, and the dialogue of input and output block arguments.
#pragma once

#include "VexaDefinition.h"
#include "VexaShared.h"  // VexaRoutineVersion

// Public twins of the conditioning steps (VexaImage.h): RebinFloat2d is
// rebin_float_2d, ClipFloat2d clip_data_2d without a variance array,
// TransformFloat2d transform_float_2d, GnawFloat2d gnaw_data_2d.
void RebinFloat2d(float *dataIn, float *dataOut, long *dim_1, long *dim_2, float dummy,
                  float ddummy, long bin_1, long bin_2, long ave);
void ClipFloat2d(float *data, long dim_1, long dim_2, float dummy, float ddummy, float minclip,
                 int minclipI, float maxclip, int maxclipI);
void TransformFloat2d(float *data, long dim_1, long dim_2, float dummy, float ddummy,
                      float factor, float constant);
void GnawFloat2d(float *data, float *vardat, long dim_1, long dim_2, float dummy, float ddummy,
                 long gnaw_1, long gnaw_2, int *pstatus);

// ---------------------------------------------------------------------------
// Reference systems and ranges. A reference system maps index coordinate I
// to W = (I + Off)*Ps; Off and Ps arrays are indexed by block number.
// ---------------------------------------------------------------------------

// Off and Ps of axis `coordinate` (1 or 2) of block blockno in system RSys
// (IO_Array .. IO_Vexa). Failed with a message on stderr when a header value
// the system needs is not set or RSys is unknown; OutOfRange (with the value
// as detail in the error block) when a pixel size, bin size (Region), sample
// distance or wavelength it divides by, or the resulting pixel size, is 0 or
// not finite. Off and Ps change only on success.
void GetReferenceC(long RSys, ImgHeadBlk *ihb, int coordinate, int blockno, float *Off,
                   float *Ps, int *pstatus);
// Both axes of block blockno (axis 2 only when axis 1 succeeded).
void GetReference(long RSys, int blockno, ImgHeadBlk *ihb, float *Off_1, float *Off_2,
                  float *Ps_1, float *Ps_2, int *pstatus);
// One axis of blocks MinImage..MaxImage; with MinImage 0 the output's shift
// (when set) is subtracted from Off[0]. Records its context; the first failing
// block ends it with that block's status.
void GetReferenceParametersC(long RSys, CmdBlk *pcb, ImgHeadBlk *ihb, int coordinate,
                             int MinImage, int MaxImage, float *Off, float *Ps, int *pstatus);
// Both axes in the command block's system "rsys".
void GetReferenceParameters(CmdBlk *pcb, ImgHeadBlk *ihb, int MinImage, int MaxImage,
                            float *Off_1, float *Off_2, float *Ps_1, float *Ps_2, int *pstatus);
// Scales axis OutCoordinate of block OutImage by r = Ps[OutImage]/Ps[MinImage]
// (Region: pixel size and centre, Real: bin size and centre, others: bin
// size; values set by an option stay). OutOfRange when Ps[MinImage] or, where
// the centre is divided by it, r is 0 or not finite; DivByZero when it is
// below 1e-30. An undefined InCoordinate ends the process (exit -1).
void UpdateLinearParameters(CmdBlk *pcb, ImgHeadBlk *ihb, int OutCoordinate, int InCoordinate,
                            int OutImage, int MinImage, int MaxImage, float *Off_1,
                            float *Off_2, float *Ps_1, float *Ps_2, int *pstatus);
// Both axes of output block 0.
void UpdateImageParameters(CmdBlk *pcb, ImgHeadBlk *ihb, int MinImage, int MaxImage,
                           float *Off_1, float *Off_2, float *Ps_1, float *Ps_2, int *pstatus);
// The world interval [W1, W3] common to (small) or covered by (large) block
// OutImage (when >= 0) and the blocks MinImage..MaxImage without DoNotScale;
// W1 > W3 when there is no common area. Undefined coordinates end the process.
void GetSmallRectangle(CmdBlk *pcb, ImgHeadBlk *ihb, int OutCoordinate, int InCoordinate,
                       int OutImage, int MinImage, int MaxImage, float *Off_1, float *Ps_1,
                       float *Off_2, float *Ps_2, float *W1, float *W3);
void GetLargeRectangle(CmdBlk *pcb, ImgHeadBlk *ihb, int OutCoordinate, int InCoordinate,
                       int OutImage, int MinImage, int MaxImage, float *Off_1, float *Ps_1,
                       float *Off_2, float *Ps_2, float *W1, float *W3);
// The output pixels Imin..Imax of block OutImage covered in mode 1 (common
// area) or 2 (covering area), narrowed or widened by the user limits, with
// their world centres, the world step DW, and per block the index range f1,
// f3 and step Df feeding them. Imax < Imin for an empty range (also for
// non-finite offsets or pixel sizes). An undefined mode or coordinate ends the
// process (exit -1).
void GetLinearRange(CmdBlk *pcb, ImgHeadBlk *ihb, int OutCoordinate, int InCoordinate,
                    int OutImage, int MinImage, int MaxImage, int W1InI, float W1In,
                    int W3InI, float W3In, float *Off_1, float *Ps_1, float *Off_2,
                    float *Ps_2, float *f1, float *f3, float *Df, int *Imin, int *Imax,
                    float *Wmin, float *Wmax, float *DW, int mode);
// GetLinearRange of both axes of output block 0, without user limits.
void GetImageRange(CmdBlk *pcb, ImgHeadBlk *ihb, int MinImage, int MaxImage, float *Off_1,
                   float *Off_2, float *Ps_1, float *Ps_2, float *f1_1, float *f3_1,
                   float *Df_1, float *f1_2, float *f3_2, float *Df_2, int *Imin_1,
                   int *Imax_1, int *Imin_2, int *Imax_2, float *Wmin_1, float *Wmax_1,
                   float *DW_1, float *Wmin_2, float *Wmax_2, float *DW_2, int mode);
// Multiplies every valid pixel by |sin(azimuth - sangle)|*pi/2 (csym) and/or
// r^2 (s2) in the system rsys (Center, Normal, Tangens or Vexa), EData by the
// square of that factor. Failed with the list of systems on stderr for another
// system; OutOfRange for a zero or non-finite pixel size, distance or
// wavelength the system needs.
void arc_lfactor(float *Data, float *EData, int Dim_1, int Dim_2, float Offset_1, float PSize_1,
                 float Center_1, float Offset_2, float PSize_2, float Center_2,
                 float SampleDistance, float WaveLength, float Dummy, float DDummy,
                 float sangle, int rsys, int csym, int s2, int testbit, int *pstatus);
// Projections of a region onto a line: project_1 and project_2 (project.h)
// with a debug level (a trace line when non-zero).
void Projection_1(float *line, float *varline, int dim, int imin, int imax, float initvalue,
                  float factor, float *data, float *vardat, int dim_1, int dim_2, float f1_1,
                  float f3_1, float Df_1, float f1_2, float f3_2, float dummy, float ddummy,
                  int ave, int testbit);
void Projection_2(float *line, float *varline, int dim, int imin, int imax, float initvalue,
                  float factor, float *data, float *vardat, int dim_1, int dim_2, float f1_1,
                  float f3_1, float f1_2, float f3_2, float Df_2, float dummy, float ddummy,
                  int ave, int testbit);

// ---------------------------------------------------------------------------
// Affine resampling: t[0], t[1] the columns of A, t[2] the shift B, so that
// W'_k = t[0][k]*W_1 + t[1][k]*W_2 + t[2][k].
// ---------------------------------------------------------------------------
void copy_amat(double t[3][2], double p[3][2]);
// p = the inverse map of t (p may be t). -1, p unchanged, when the
// determinant is below 1e-6 in magnitude, NaN or infinite; else 0.
int invert_amat(double t[3][2], double p[3][2]);
// Fills out (odim_1 x odim_2) from data: t maps output indices to input index
// coordinates (isw >= 1), or input to output indices (isw < 1; t is then
// inverted in place). Without varout each output pixel interpolates the
// input (Ipol2ld) at its mapped centre; with varout it integrates the unit
// square centred there (Isum2ldwE) and carries the variance. A dummy output
// pixel takes the value, a valid one gets it added (initialize non-zero
// first fills out with odummy, or 0 when it defines no dummy, and varout
// with -1). FloatingPointError when t
// cannot be inverted (nothing changes); OutOfRange for dimensions beyond int.
void AffineFloat2d(float *data, float *vardat, long dim_1, long dim_2, float dummy,
                   float ddummy, float *out, float *varout, long odim_1, long odim_2,
                   float odummy, float oddummy, double t[3][2], int isw, int initialize,
                   int *pstatus);
// Resamples block InputBlock into block OutputBlock under W' = A*W + B in the
// command block's reference system, and carries the output's bin size, pixel
// size and centre along where the system does not fix them.
// NotEnoughMemoryAvailable, Failed (fewer than two blocks, with a message on
// stderr; a missing reference value) or FloatingPointError (the index matrix
// or its inverse is singular).
void Affine(CmdBlk *pcb, ImgHeadBlk *ihb, int InputBlock, int OutputBlock, double t[3][2],
            int initialize, int *pstatus);

// ---------------------------------------------------------------------------
// Input and output block arguments
// ---------------------------------------------------------------------------
// The dialogue of the image sequences through the positional readers, for
// the inputs max(1, block_1st) to block_lst and, when block_1st <= 0, the
// output: input names (each opened, its bracket keys replaced as the loop
// does, to take its lowest and highest image numbers as defaults), the
// output name (default: input 1's name without directory and extension
// followed by Extension, or "output.omx" without an Extension), first, last
// and increment image of input 1 (whose header is read into ihb[1]), the
// first image of further inputs, and the output dummy and dimensions, asked
// with the values of the output header built into ihb[0] (InitFunction
// completes it; may be null). The input files are closed again. The first
// failing reader or file routine ends it with its status (FileNotFound for a
// missing input file).
void ArgvBlocks(CmdBlk *pcb, ImgBlk *ib, ImgHeadBlk *ihb, ImageLoopFunction InitFunction,
                const char *Extension, int block_1st, int block_lst, int *pstatus);
// ArgvBlocks without initialisation routine and extension.
void ArgvFilenames(CmdBlk *pcb, ImgBlk *ib, ImgHeadBlk *ihb, int block_1st, int block_lst,
                   int *pstatus);
