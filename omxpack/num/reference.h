// The pixel-coordinate model shared by the numerics library, the framework
// and the programs: codes of the reference systems, projection and axis types,
// and the conversions between array indices and the world coordinates of each
// reference system, W = (I + Off) * Ps. The conversions are macros, so that
// float arguments are computed in float and double arguments in double,
// exactly as written.
#pragma once

// Reference systems.
inline constexpr long IO_NoRSys = 0;
inline constexpr long IO_Array = 1;
inline constexpr long IO_Image = 2;
inline constexpr long IO_Center = 3;
inline constexpr long IO_Region = 4;
inline constexpr long IO_Real = 5;
inline constexpr long IO_Normal = 6;
inline constexpr long IO_Tangens = 7;
inline constexpr long IO_Vexa = 8;

// Projection types.
inline constexpr int IO_NoPro = 0;
inline constexpr int IO_ProVexa = 1;  // small-angle
inline constexpr int IO_ProWaxs = 2;  // wide-angle

// Axis types.
inline constexpr int IO_NoAxisType = 0;
inline constexpr int IO_AxisTypeDistance = 1;
inline constexpr int IO_AxisTypeAngle = 2;
inline constexpr int IO_AxisTypeNumerator = 3;

// Index conventions: pixel i covers index coordinates i - 0.5 .. i + 0.5; its
// array coordinate is i + DAI.
#define INDEXSTART 0
#define NUMBERSTART 1
#define ARRAYSTART 0.5
#define LOWERBORDER (-0.5)
#define DAI 0.5
#define WaveLength0 1e-9
#define WAVENUMBER(W) (WaveLength0 / (W))

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#define ABS(A) ((A) < 0 ? -(A) : (A))
#define MAX2(A, B) ((A) > (B) ? (A) : (B))
#define MIN2(A, B) ((A) < (B) ? (A) : (B))
#define MAX3(A, B, C) MAX2(MAX2(A, B), C)
#define MIN3(A, B, C) MIN2(MIN2(A, B), C)
#define MAX4(A, B, C, D) MAX2(MAX3(A, B, C), D)
#define MIN4(A, B, C, D) MIN2(MIN3(A, B, C), D)

// World coordinate of index coordinate I, and back.
#define WORLD(I, Off, Ps) (((I) + (Off)) * (Ps))
#define INDEX(W, Off, Ps) ((W) / (Ps) - (Off))

// Offset and pixel size of a reference system from the header values
// O (offset), Z (centre), P (pixel size), S (sample distance), W (wavelength).
#define ARRAYREF(Off, Ps) { (Off) = DAI; (Ps) = 1.0; }
#define IMAGEREF(Off, Ps, O) { (Off) = (O) + DAI; (Ps) = 1.0; }
#define CENTERREF(Off, Ps, O, Z) { (Off) = (O) - (Z) + DAI; (Ps) = 1.0; }
#define REALREF(Off, Ps, O, P) { (Off) = (O) + DAI; (Ps) = (P); }
#define NORMALREF(Off, Ps, O, P, Z) { (Off) = (O) - (Z) + DAI; (Ps) = (P); }
#define TANGENSREF(Off, Ps, O, P, Z, S) { (Off) = (O) - (Z) + DAI; (Ps) = (P) / (S); }
#define VEXAREF(Off, Ps, O, P, Z, S, W) \
  { (Off) = (O) - (Z) + DAI; (Ps) = ((P) / (S)) * WAVENUMBER(W); }

// Coordinate of a system to index.
#define A2INDEX(I) ((I) - DAI)
#define I2INDEX(I, O) ((I) - (O) - DAI)
#define C2INDEX(I, O, Z) I2INDEX(I, (O) - (Z))
#define R2INDEX(I, O, P) ((I) / (P) - (O) - DAI)
#define N2INDEX(I, O, P, Z) R2INDEX(I, (O) - (Z), P)
#define T2INDEX(I, O, P, Z, S) N2INDEX(I, O, (P) / (S), Z)
#define V2INDEX(I, O, P, Z, S, W) N2INDEX(I, O, ((P) / (S)) * WAVENUMBER(W), Z)

// Index to coordinate of a system.
#define INDEX2A(I) ((I) + DAI)
#define INDEX2I(I, O) ((I) + (O) + DAI)
#define INDEX2C(I, O, Z) INDEX2I(I, (O) - (Z))
#define INDEX2R(I, O, P) (((I) + (O) + DAI) * (P))
#define INDEX2N(I, O, P, Z) INDEX2R(I, (O) - (Z), P)
#define INDEX2T(I, O, P, Z, S) INDEX2N(I, O, (P) / (S), Z)
#define INDEX2V(I, O, P, Z, S, W) INDEX2N(I, O, ((P) / (S)) * WAVENUMBER(W), Z)

// Between the reference system and the user system.
#define REF2USER(RW, ROff, RPs, UOff, UPs) WORLD(INDEX(RW, ROff, RPs), UOff, UPs)
#define USER2REF(UW, ROff, RPs, UOff, UPs) WORLD(INDEX(UW, UOff, UPs), ROff, RPs)
#define DREF2DUSER(DRW, RPs, UPs) ((DRW) * ((UPs) / (RPs)))
#define DUSER2DREF(DUW, RPs, UPs) ((DUW) * ((RPs) / (UPs)))

// Geometry of an image binned by Bin (at least 1): offset O, bin size B,
// pixel size P and centre Z change in place.
#define AREBIN(O, B, P, Z, Bin)                                              \
  {                                                                          \
    double areb_b_ = MAX2(1.0, (double)(Bin));                               \
    (O) = ((ARRAYSTART + LOWERBORDER) * (1.0 - areb_b_) + (O)) / areb_b_;    \
    (B) = (B) * areb_b_;                                                     \
    (P) = (P) * areb_b_;                                                     \
    (Z) = (Z) / areb_b_;                                                     \
  }

// Offset of the lower array edge at coordinate I.
#define I2OFFSET(I) ((I) - (ARRAYSTART + LOWERBORDER))
#define C2OFFSET(I, Z) ((I) + (Z) - (ARRAYSTART + LOWERBORDER))
#define R2OFFSET(I, P) ((I) / (P) - (ARRAYSTART + LOWERBORDER))
#define N2OFFSET(I, P, Z) ((I) / (P) + (Z) - (ARRAYSTART + LOWERBORDER))
#define T2OFFSET(I, P, Z, S) (((I) / (P)) * (S) + (Z) - (ARRAYSTART + LOWERBORDER))
#define V2OFFSET(I, P, Z, S, W) \
  (((I) / (P)) * (S) / WAVENUMBER(W) + (Z) - (ARRAYSTART + LOWERBORDER))

// Steps and pixel sizes.
#define R2PSIZE(D) (D)
#define N2PSIZE(D) (D)
#define T2PSIZE(D, S) ((D) * (S))
#define V2PSIZE(D, S, W) ((D) * (S) / WAVENUMBER(W))
#define PSIZE2R(P) (P)
#define PSIZE2N(P) (P)
#define PSIZE2T(P, S) ((P) / (S))
#define PSIZE2V(P, S, W) (((P) / (S)) * WAVENUMBER(W))

// Centre.
#define R2CENTER(I, P) ((I) / (P))
#define CENTER2R(I, P) ((I) * (P))

// Raster region of D pixels of bin size B.
#define RASREG(B, D) INDEX2R(INDEXSTART + LOWERBORDER + (D), 0, B)

// Mirroring an axis: new offset, new centre.
#define OSWAP2(R, B, O, D) ((R) / (B) - ((O) + (D)))
#define CSWAP2(OO, Z, O, D) ((OO) + (O) + (D) - (Z))
#define CSWAP(Z, O, D) CSWAP2(O, Z, O, D)

// Normal and small-angle coordinates.
#define N2V(I, S, W) (((I) / (S)) * WAVENUMBER(W))
#define V2N(I, S, W) ((I) * (S) / WAVENUMBER(W))

// Array coordinate of the middle of D pixels.
#define SETCTRDEF(D) (((D) - 1) * 0.5 + ARRAYSTART)

// Version text of this header: "reference V2.34 2011-05-14".
inline const char *reference_version(void) { return "reference V2.34 2011-05-14"; }
