// Raster orientations of n-dimensional arrays: every orientation (which normal
// axis each stored axis runs along, and in which direction) has a number; the
// module converts numbers, axis orders, texts and orientation matrices into
// each other, composes and inverts orientations, and reorders arrays into the
// normal raster. Its only state is a debug flag.
//
// An order is an array of n+1 longs: order[0] = n, order[i] = +j or -j when
// stored axis i runs along normal axis j (backwards when negative). A valid
// order is a signed permutation of 1..n. A negative number -k denotes the
// inverse orientation of k. Dimension arrays hold n in element 0 and the
// sizes of the array in the normal raster in elements 1..n.
//
// Result arrays: where a function takes `buffer` and `nelem`, a NULL buffer
// makes it allocate the result with malloc (release with free); a given
// buffer holds nelem elements, and one too small gives NULL and
// "dimension mismatch" on stderr.
#pragma once

#include <cstddef>
#include <cstdio>

// At most this many axes take part in the numbering (2^9 * 9! numbers).
inline constexpr long MAX_RASTER_NUMBER_DIMENSION_32 = 9;
inline constexpr long MAX_RASTER_NUMBER_DIMENSION_64 = 16;  // not used
inline constexpr long MAX_RASTER_NUMBER_DIMENSION = MAX_RASTER_NUMBER_DIMENSION_32;

// Error values of the reordering functions (raster_order_normalization,
// raster_normalization).
enum RasterError {
  RasterSuccess = 0,
  RasterNoDimension = 1,         // n <= 0
  RasterBadConfiguration = 2,    // a number without an n-axis order
  RasterNoMemory = 3,            // the temporary copy cannot be allocated
  RasterTooManyDimensions = 4,   // n above MAX_RASTER_NUMBER_DIMENSION
  RasterBadSize = 5,             // a size below 1
  RasterSizeOverflow = 6,        // the array size overflows
  RasterBadOrder = 7,            // the order is not a signed permutation of n axes
};

// Error values of raster_str2order and raster_str2number.
enum RasterStrError {
  RasterStrSuccess = 0,
  RasterStrNoResultMemory = 1,   // the result array cannot be allocated
  RasterStrNoWorkMemory = 2,     // the work array cannot be allocated
  RasterStrAxisTwice = 3,        // an axis given twice
  RasterStrBadEntry = 4,         // entry 0 or above n that is no leading number
  RasterStrAxisUsed = 5,         // text ends early, a missing position's axis used
  RasterStrTooFewEntries = 6,    // fewer than n entries
  RasterStrTrailingText = 7,     // text follows a complete order (order returned)
  RasterStrBadNumber = 8,        // leading configuration number out of range
  RasterStrBufferTooSmall = 9,   // the caller's buffer holds n elements or fewer
  RasterStrExpression = 1000,    // + the integer evaluator's error value
};

// Error values of raster_order2str.
enum RasterTextError {
  RasterTextSuccess = 0,
  RasterTextNoMemory = 1,        // the text cannot be allocated
  RasterTextNoCapacity = 2,      // capacity 0 (or n <= 0 and no buffer)
  RasterTextTooLong = 3,         // the text does not fit the buffer
  RasterTextNoOrder = 4,         // the order is NULL
};

// 2^n * n! for 0 <= n <= 9 (1 for n = 0); 0 otherwise.
long raster_numbers(long n);

// The configuration number of an order; 1 when order[0] <= 0; 0 for NULL, for
// an order that is not a signed permutation, and for an order of more than 9
// axes whose axes 10..n are not in place.
long raster_order2number(const long *order);

// The n-axis order of a configuration number (buffer needs nelem >= n+1);
// NULL when the number is 0, out of range, or n < 0.
long *raster_number2order(long *buffer, size_t nelem, long n, long raster_number);

// The inverse order y[|x_i|] = sign(x_i) * i; an entry 0 or above n makes
// y[i] = 0. Buffer needs nelem > n; NULL for a NULL order.
long *raster_order_inversion(long *buffer, size_t nelem, const long *x_order);

// The product y = a * x with n = a_order[0]: y_i = sign(a_i) * x[|a_i|], 0 for
// an entry a_i that is 0 or above x_order[0]. NULL when an order is NULL or
// x_order[0] < n; buffer needs nelem > n. Reordering with x and then with a
// equals reordering with raster_order_multiplication(x, a).
long *raster_order_multiplication(long *buffer, size_t nelem, const long *a_order,
                                  const long *x_order);

// Number of the inverse orientation of x (on 9-axis orders); 0 when x is invalid.
long raster_inversion(long x);

// Number of the product of orientations a and x (on 9-axis orders); 0 when
// either is invalid.
long raster_multiplication(long a, long x);

// Determinant (+1 or -1) of the orientation matrix; 1 for n <= 0; 0 for a NULL
// order or when the work copy cannot be allocated.
long raster_order_determinante(const long *order);

// The n x n column-major orientation matrix (buffer needs nelem >= n*n):
// column c holds sign(order[c+1]) in row |order[c+1]|-1. NULL (with a
// message) for a NULL order or an entry 0 or above n.
double *raster_order2matrix(double *buffer, size_t nelem, const long *order);

// Out = A * B, column-major: A has N rows and M columns, B M rows and L
// columns, Out N rows and L columns (buffer needs nelem >= L*N). NULL for a
// NULL matrix or a negative size.
double *raster_matrix_product(double *buffer, size_t nelem, double *A, double *B, int L, int M,
                              int N);

// Prints a column-major matrix: the label as "%14s \n", each row as "%14g "
// per element, then an empty line. Returns 0.
int raster_fprint_matrix(FILE *out, size_t nrows, size_t ncols, double *M, const char *label);

// The order as text "e1,e2,...". nelem counts characters with the NUL.
// Errors (RasterTextError): 1 no memory, 2 capacity 0, 3 text does not fit
// (NULL, a given buffer is left empty), 4 NULL order. With a given buffer and
// n <= 0 the text is empty.
char *raster_order2str(char *buffer, size_t nelem, const long *order, int *perrval);

// Parses an order of n axes: n signed axes separated by commas or white
// space, or a single configuration number (negative: the inverse). Entries
// are integer expressions. Errors are RasterStrError values; on error 7 the
// complete order is returned and *tail points at the surplus text, on any
// other error NULL is returned and *tail = str.
long *raster_str2order(long *buffer, size_t nelem, long n, const char *str, const char **tail,
                       int *perrval);

// Parses like raster_str2order and returns the configuration number; 0 when
// *perrval is non-zero.
long raster_str2number(long n, const char *str, const char **tail, int *perrval);

// Copies src, stored in the orientation `order`, into dest in the normal
// raster (data_dim: normal sizes). dest and src may be the same or overlap.
// 0 on success, -1 with a RasterError value on error; refuses n < 1, n > 9,
// sizes below 1, an item size 0, sizes that overflow and orders that are no signed
// permutation of n axes before anything is allocated. A NULL pointer ends
// the program.
int raster_order_normalization(void *dest, const void *src, const long *data_dim,
                               const long *order, size_t item, int *perrval);

// The same for an orientation given by its number.
int raster_normalization(void *dest, const void *src, const long *data_dim, long raster_number,
                         size_t item, int *perrval);

// Sets the debug flag (traces on stdout when non-zero).
void raster_debug(int debug);

// The constant version text.
const char *raster_version(void);
