// Process-wide settings and debug flags of the data-file library, shared by
// its topics. Defined in omxio_errors.cpp.
#pragma once

struct OmxSettings {
  int write_general_block = 0;
  int write_headersize = 1;
  unsigned long minimum_headersize_out = 8192;
  int data_type_out = 0;
  int data_compression_out = 0;
  long data_value_offset_out = 0;
  int bsl_input_byteorder = 0;
  unsigned long max_line_width = 0;
};

// The one settings record of the process.
OmxSettings &omx_settings();

// Debug flags, 0 at start.
extern int OMXIO_debug;      // the library
extern int HIST_debug;       // history lines
extern int HEADER_debug;     // header lists
extern int keyorder_Debug;   // key order
