// Data-file library: the omx keyed-header image format and BSL input. This
// header gathers the library's public interface by topic.
#pragma once

#include "omxio_errors.h"
#include "omxio_files.h"
#include "omxio_header.h"
#include "omxio_history.h"
#include "omxio_ops.h"
#include "omxio_types.h"
