// Compression of the data-file library: gzip and zlib streams through zlib,
// memory to memory, file to memory and file to file, and the compression of a
// whole file decided from its name's extension. No state apart from the debug
// flag; each call makes and ends its own zlib stream.
//
// Methods are the library's compression codes: 1 uncompressed, 2 a gzip
// stream, 3 a zlib stream; the stream routines accept only 2 and 3.
// Stream routines return 0 on success and -1 on failure. They set *pconverted
// (bytes written to the output) and *perrval (0 or a zlib return code: -1 read
// or write error, unknown method, output buffer too short; -2 stream error;
// -3 data error, also for a stream that does not end; -4 out of memory;
// -5 buffer error; -6 version mismatch) when those pointers are not NULL, and
// write one line on standard error on failure.
#pragma once

#include <cstddef>
#include <cstdio>

// Sets the debug flag (traces on standard output).
void cmpr_debug(int debug);

// "cmpr V1.5 2012-12-29 -- zlib : " followed by the zlib version.
const char *cmpr_version(void);

// The text of an error value; the empty text for 0, -5 and unknown values.
const char *cmpr_errval2string(int errval);

// 3 when extension begins with "Z" or "z"; else 2 when its first two
// characters are "gz" in any case; else 1 (also for NULL).
int cmpr_checkextension(const char *extension);

// cmpr_checkextension of the extension of the file name's last component.
int cmpr_checkfiletype(const char *filename);

// buffer receives filename with its compression extension replaced by that
// of cmpr (".gz" for 2, ".Z" for 3, none otherwise). Returns buffer, or NULL
// when filename is NULL or the result does not fit into buflen - 1 characters.
// A NULL buffer allocates the result with malloc (the caller frees it).
char *cmpr_filename(char *buffer, size_t buflen, const char *filename, int cmpr);

// The largest size that cmpr_deflate can produce from inplen bytes with the
// method; an output buffer of this size never is too short. 0 for an unknown
// method or when the size cannot be represented.
size_t cmpr_deflatebound(size_t inplen, int cmpr_method);

// Compresses inplen bytes at inp into out (capacity outlen). Empty input
// succeeds with 0 bytes; an output buffer too short fails with -1.
int cmpr_deflate(void *out, size_t outlen, const void *inp, size_t inplen, int cmpr_method,
                 size_t *pconverted, int *perrval);

// Decompresses one stream of at most inplen bytes at inp into out (capacity
// outlen). Bytes behind the end of the stream are ignored. Output that does
// not fit fails with -1, input that ends before the stream with -3.
int cmpr_inflate(void *out, size_t outlen, const void *inp, size_t inplen, int cmpr_method,
                 size_t *pconverted, int *perrval);

// As cmpr_inflate, reading at most inplen bytes from the current position of
// inp in pieces of 16384 bytes; the file is left behind the bytes read.
int cmpr_frinflate(void *out, size_t outlen, FILE *inp, size_t inplen, int cmpr_method,
                   size_t *pconverted, int *perrval);

// Compresses everything from the current position of inp to its end into
// outp as one stream.
int cmpr_deflatefile(FILE *outp, FILE *inp, int cmpr_method, size_t *pconverted, int *perrval);

// Decompresses everything from the current position of inp to its end into
// outp. Concatenated streams (a gzip file of several members) are read whole;
// zero bytes behind the last stream are ignored. A stream that ends before
// its end fails with -3, as does other data behind it. On success *perrval
// is 1, zlib's Z_STREAM_END.
int cmpr_inflatefile(FILE *outp, FILE *inp, int cmpr_method, size_t *pconverted, int *perrval);
