// Texts the framework's modules share from the start, defined in the option
// module so that its long help and its key replacement reach them without
// including the image or routine modules: the version texts of the image and
// routine modules, and the image module's error-text function for the
// data-file library's errors. VexaImage.h and VexaRoutine.h include this
// header, so their users find them there too.
#pragma once

// The image module's version text ("VexaImage V2.50 2013-01-25 (SDV = ...,
// GDV = ...)"), made in a buffer that each call allocates anew after
// releasing the previous one; null when the allocation fails.
char *VexaImageVersion(void);

// The routine module's static version text ("VexaRoutine V1.49 2011-07-24").
char *VexaRoutineVersion(void);

// Error-text function of the image module for data-file library errors:
// omx_report_data_error(ExternalError), a newly allocated text.
char *ReportVexaImageError(int ExternalError);
