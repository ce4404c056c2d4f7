// Scratch files of whole compressed files: the inflated copy of a compressed
// file that is read, and the uncompressed contents of a compressed file that
// is written until it is compressed at its close. They go to the directory
// that TMPDIR names (else /tmp) and have no name there, so that nothing of
// them is left behind however a run ends.
#pragma once

#include <cstdio>
#include <string>

// The directory of the scratch files: TMPDIR when it is set and not empty,
// else "/tmp".
std::string cmpr_scratch_dir();

// A new, empty scratch file opened for reading and writing ("w+b"), with no
// name in the directory. NULL on failure, with the reason in *reason (see
// cmpr_scratch_failure) when reason is not NULL.
FILE *cmpr_scratch_open(std::string *reason);

// The report of a scratch file that could not be made or written: "scratch
// file in DIR: " and the system's text of errnum.
std::string cmpr_scratch_failure(int errnum);
