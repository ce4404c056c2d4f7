// The routine module: reference systems of header blocks (offset and pixel
// size per axis), scaling of an output geometry to its inputs, output ranges
// and common rectangles, the public float-array steps of the conditioning,
// angular and s^2 factors, projections, the affine resampling of one header
// block into another, and the dialogue of input and output block arguments.
#pragma once

#include "VexaDefinition.h"

char *VexaRoutineVersion(void);

// Public twins of the conditioning steps.
void RebinFloat2d(float *dataIn, float *dataOut, long *dim_1, long *dim_2, float dummy,
                  float ddummy, long bin_1, long bin_2, long ave);
void ClipFloat2d(float *data, long dim_1, long dim_2, float dummy, float ddummy, float minclip,
                 int minclipI, float maxclip, int maxclipI);
void TransformFloat2d(float *data, long dim_1, long dim_2, float dummy, float ddummy,
                      float factor, float constant);
void GnawFloat2d(float *data, float *vardat, long dim_1, long dim_2, float dummy, float ddummy,
                 long gnaw_1, long gnaw_2, int *pstatus);

// ---------------------------------------------------------------------------
// Reference systems and ranges
// ---------------------------------------------------------------------------
void GetReferenceC(long RSys, ImgHeadBlk *ihb, int coordinate, int blockno, float *Off,
                   float *Ps, int *pstatus);
void GetReference(long RSys, int blockno, ImgHeadBlk *ihb, float *Off_1, float *Off_2,
                  float *Ps_1, float *Ps_2, int *pstatus);
void GetReferenceParametersC(long RSys, CmdBlk *pcb, ImgHeadBlk *ihb, int coordinate,
                             int MinImage, int MaxImage, float *Off, float *Ps, int *pstatus);
void GetReferenceParameters(CmdBlk *pcb, ImgHeadBlk *ihb, int MinImage, int MaxImage,
                            float *Off_1, float *Off_2, float *Ps_1, float *Ps_2, int *pstatus);
void UpdateLinearParameters(CmdBlk *pcb, ImgHeadBlk *ihb, int OutCoordinate, int InCoordinate,
                            int OutImage, int MinImage, int MaxImage, float *Off_1,
                            float *Off_2, float *Ps_1, float *Ps_2, int *pstatus);
void UpdateImageParameters(CmdBlk *pcb, ImgHeadBlk *ihb, int MinImage, int MaxImage,
                           float *Off_1, float *Off_2, float *Ps_1, float *Ps_2, int *pstatus);
void GetSmallRectangle(CmdBlk *pcb, ImgHeadBlk *ihb, int OutCoordinate, int InCoordinate,
                       int OutImage, int MinImage, int MaxImage, float *Off_1, float *Ps_1,
                       float *Off_2, float *Ps_2, float *W1, float *W3);
void GetLargeRectangle(CmdBlk *pcb, ImgHeadBlk *ihb, int OutCoordinate, int InCoordinate,
                       int OutImage, int MinImage, int MaxImage, float *Off_1, float *Ps_1,
                       float *Off_2, float *Ps_2, float *W1, float *W3);
void GetLinearRange(CmdBlk *pcb, ImgHeadBlk *ihb, int OutCoordinate, int InCoordinate,
                    int OutImage, int MinImage, int MaxImage, int W1InI, float W1In,
                    int W3InI, float W3In, float *Off_1, float *Ps_1, float *Off_2,
                    float *Ps_2, float *f1, float *f3, float *Df, int *Imin, int *Imax,
                    float *Wmin, float *Wmax, float *DW, int mode);
void GetImageRange(CmdBlk *pcb, ImgHeadBlk *ihb, int MinImage, int MaxImage, float *Off_1,
                   float *Off_2, float *Ps_1, float *Ps_2, float *f1_1, float *f3_1,
                   float *Df_1, float *f1_2, float *f3_2, float *Df_2, int *Imin_1,
                   int *Imax_1, int *Imin_2, int *Imax_2, float *Wmin_1, float *Wmax_1,
                   float *DW_1, float *Wmin_2, float *Wmax_2, float *DW_2, int mode);
void arc_lfactor(float *Data, float *EData, int Dim_1, int Dim_2, float Offset_1, float PSize_1,
                 float Center_1, float Offset_2, float PSize_2, float Center_2,
                 float SampleDistance, float WaveLength, float Dummy, float DDummy,
                 float sangle, int rsys, int csym, int s2, int testbit, int *pstatus);
// Projections of a region onto a line: project_1 and project_2 (project.h)
// with a debug level.
void Projection_1(float *line, float *varline, int dim, int imin, int imax, float initvalue,
                  float factor, float *data, float *vardat, int dim_1, int dim_2, float f1_1,
                  float f3_1, float Df_1, float f1_2, float f3_2, float dummy, float ddummy,
                  int ave, int testbit);
void Projection_2(float *line, float *varline, int dim, int imin, int imax, float initvalue,
                  float factor, float *data, float *vardat, int dim_1, int dim_2, float f1_1,
                  float f3_1, float f1_2, float f3_2, float Df_2, float dummy, float ddummy,
                  int ave, int testbit);

// ---------------------------------------------------------------------------
// Affine resampling: t[0], t[1] the columns of A, t[2] the shift B.
// ---------------------------------------------------------------------------
void copy_amat(double t[3][2], double p[3][2]);
int invert_amat(double t[3][2], double p[3][2]);
void AffineFloat2d(float *data, float *vardat, long dim_1, long dim_2, float dummy,
                   float ddummy, float *out, float *varout, long odim_1, long odim_2,
                   float odummy, float oddummy, double t[3][2], int isw, int initialize,
                   int *pstatus);
void Affine(CmdBlk *pcb, ImgHeadBlk *ihb, int InputBlock, int OutputBlock, double t[3][2],
            int initialize, int *pstatus);

// ---------------------------------------------------------------------------
// Input and output block arguments
// ---------------------------------------------------------------------------
void ArgvBlocks(CmdBlk *pcb, ImgBlk *ib, ImgHeadBlk *ihb, ImageLoopFunction InitFunction,
                const char *Extension, int block_1st, int block_lst, int *pstatus);
void ArgvFilenames(CmdBlk *pcb, ImgBlk *ib, ImgHeadBlk *ihb, int block_1st, int block_lst,
                   int *pstatus);
