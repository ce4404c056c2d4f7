// Detector geometry: the record of how a two-dimensional detector image sits
// in the experiment (array dimensions, orientation, offsets, binning, raster
// region, pixel sizes, projection and axis types, point of normal incidence
// with distance and rotations, beam centre with distance and tilts), every
// value with a set flag; its creation, copying, printing and reading from
// texts; and its transformation, with the image's data and variance arrays,
// between raster orientations. Module state: the debug flags and the text
// buffer of vx_usage2str.
//
// Routines that can fail report VX_ error values through int *perrval
// (which may be NULL) and return NULL or -1. Angles are radians, pixel sizes
// and distances metres, centres and offsets pixels.
#pragma once

#include <cstddef>
#include <cstdio>

#include "reference.h"  // projection and axis types

// A value with its set flag: I == 0 means unset (V holds the default).
typedef struct { int V; int I; } VXI;
typedef struct { long V; int I; } VXL;
typedef struct { double V; int I; } VXD;

// The record; the member order is the column order of the text form.
typedef struct vx_params {
  VXI pro;              // projection type (IO_ProVexa, IO_ProWaxs); 1
  VXL ori;              // raster orientation number (1-16, 3 axes); 1
  VXI axis1, axis2;     // axis types; 1
  VXL dim1, dim2;       // dimensions [pixels]; 0 and 1
  VXD off1, off2;       // offsets of the array coordinates [pixels]; 0
  VXD bis1, bis2;       // binning sizes; 1
  VXD ras1, ras2;       // raster regions (extent of the unbinned raster) [pixels]; 0
  VXD pix1, pix2;       // pixel sizes [m]; 1
  VXD cen1, cen2;       // point of normal incidence (PONI) [pixels]; 0
  VXD dis;              // distance sample-PONI [m]; 1
  VXD rot1, rot2, rot3; // detector rotations [rad]; 0
  VXD wvl;              // wavelength [m]; 1
  VXD bcen1, bcen2;     // beam centre [pixels]; 0
  VXD bdis;             // distance sample-beam centre [m]; 1
  VXD tilt1, tilt2, tilt3;  // detector tilts [rad]; 0
} VXParams;

// Column header of the line form.
#define VXPARAMS                                                                              \
  "#pro ori axis1 axis2 dim1 dim2 off1 off2 bis1 bis2 ras1 ras2 pix1 pix2 cen1 cen2 dis rot1 " \
  "rot2 rot3 wvl bcen1 bcen2 bdis tilt1 tilt2 tilt3"

// Error values (texts: vx_errval2str).
enum {
  VX_SUCCESS = 0,
  VX_NULL_POINTER = 1,
  VX_INVALID_PROJECTION = 2,
  VX_INVALID_ORIENTATION = 3,
  VX_INVALID_AXISTYPE = 4,
  VX_MEMORY_ALLOCATION_ERROR = 5,
  VX_ORDER_CALCULATION_ERROR = 6,
  VX_MATRIX_CALCULATION_ERROR = 7,
  VX_ANGLE_CALCULATION_ERROR = 8,
  VX_BEAMCENTER_CALCULATION_ERROR = 9,
  VX_BEAMDISTANCE_CALCULATION_ERROR = 10,
  VX_CENTER_CALCULATION_ERROR = 11,
  VX_DISTANCE_CALCULATION_ERROR = 12,
  VX_COPY_ERROR = 13,
  VX_ARRAY_TOOSMALL = 14,
  VX_RASTER_ERROR = 15,  // vx_tf_img adds the raster module's error value
};

// Debug flags.
enum {
  VX_VERBOSE = 0x1,
  VX_LEVEL = 0x6,  // verbosity level (flags & 0x6) >> 1
  VX_SHOWDATA = 0x8,
  VX_SHOWTEMP = 0x10,
  VX_DEBUG = 0x20,
  VX_RASTER_DEBUG = 0x40,
};

// Size of the module's text buffer.
inline constexpr size_t VXBUFLEN = 1024;

// The constant version text (module name, V1.09, 2011-12-14).
const char *vx_version(void);

// The current verbosity level (0 to 3) and debug flags.
int vx_level(void);
int vx_debug(void);

// Stores the flags, sets the level, switches the raster module's traces with
// bit 0x40 and, with VX_DEBUG, prints fprint_debug on standard output.
// Returns 0.
int vx_debug_set(int debug);

// Seven lines: the flags in hexadecimal, then each switch as 0 or 1 and the
// level. Returns 0.
int fprint_debug(FILE *out);

// "verbose:0x1,level:0x6,showdata:0x8,showtemp:0x10,vxdebug:0x20,vxraster:0x40",
// formatted into the module buffer (overwritten by each call).
const char *vx_usage2str(void);

// Copies the text of errval into buffer, at most buflen - 1 characters,
// always terminated; returns buffer, NULL for a NULL buffer or buflen 0.
char *vx_errval2str(char *buffer, size_t buflen, int errval);

// Sets every field to its default and clears every flag; returns params.
VXParams *vx_init_params(VXParams *params);

// vx_init_params on a caller's record; NULL for NULL.
VXParams *vx_init(VXParams *params);

// Initialises params, or a record allocated here when params is NULL
// (release it with vx_free); NULL when the allocation fails.
VXParams *vx_new(VXParams *params);

// Releases a record made by vx_new(NULL) (NULL allowed); returns NULL.
VXParams *vx_free(VXParams *params);

// Copies values and flags; returns params_out, NULL (nothing copied) when a
// pointer is NULL.
VXParams *vx_cp_params(VXParams *params_out, const VXParams *params_in);

// The record as a table, one line per field; nothing for a NULL pointer.
// Returns 0.
int vx_pr_params(FILE *out, const VXParams *params);

// The record as one line of values ("-" for unset fields, no newline), after
// the column header when head > 0; nothing for a NULL pointer. Returns 0.
int vx_pr_params_line(FILE *out, const VXParams *params, int head);

// Reads a record from texts in column order, up to the first NULL entry and
// at most 27; a skip marker ("...", "-", ".") leaves a field unset. The
// caller's texts are not modified. params_out (or a record allocated here)
// is reset first. Returns the record; NULL with *perrval 0 for a NULL argv or
// a failed allocation; NULL with the conversion's error value (expression or
// raster text error) at the first text that does not convert, which includes
// text left over after the value. A record allocated here is then released;
// a caller's record keeps the fields already read.
VXParams *vx_rd_params(VXParams *params_out, char **argv, int *perrval);

// Transforms params_in to orientation ori (0: the input's own, negative: the
// inverse orientation), completing rotations, tilts, beam centre, PONI and
// distances on the way. rot non-zero lets a given beam distance or beam
// centre make the detector orientation count as given. The result goes into
// params_out (previous content replaced) or into a record allocated here.
// Returns the result; NULL with the error in *perrval on failure, when
// params_out is left unchanged. A NULL params_in gives NULL with error 0.
VXParams *vx_tf_params(VXParams *params_out, const VXParams *params_in, long ori, int rot,
                       int *perrval);

// vx_tf_params into params_out (required), then reorders the data array (when
// data_in and data_out are given) and the variance array (when both variance
// pointers are given), each of at least item_number items of item_size
// bytes, from the input orientation into the output orientation, moving the
// data the same way as the record. Output and input may be the same record
// and the same arrays. Returns 0, or -1 with the error in *perrval; a failure
// leaves params_out and the arrays unchanged.
int vx_tf_img(VXParams *params_out, void *data_out, void *variance_out, size_t item_number,
              const VXParams *params_in, const void *data_in, const void *variance_in,
              size_t item_size, long ori, int rot, int *perrval);
