// Texts several framework modules need from the start: the version texts of
// the definitions header, the image module and the routine module (the long
// help shows them), and the image module's error-text function for
// data-file library errors.
#include "VexaShared.h"

#include <cstdio>
#include <memory>
#include <new>

#include "VexaDefinition.h"
#include "omxpack/num/bounded.h"
#include "omxpack/omxio/omxio_errors.h"

namespace {

constexpr const char *kDefinitionVersion = "VexaDefinition V2.31 2009-10-02 (V2.461)";
constexpr const char *kImageVersionFormat = "VexaImage V2.50 2013-01-25 (SDV = %s, GDV = %s)";
char kRoutineVersion[] = "VexaRoutine V1.49 2011-07-24";

// The image module's version text, made anew by every call.
std::unique_ptr<char[]> image_version;

}  // namespace

const char *VexaDefinitionVersion(void) { return kDefinitionVersion; }

char *VexaImageVersion(void) {
  image_version.reset();
  const char *gdv = omx_dataformat_version();
  int n = std::snprintf(nullptr, 0, kImageVersionFormat, VEXADATAVERSION, gdv);
  if (n < 0) return nullptr;
  image_version.reset(new (std::nothrow) char[n + 1]);
  if (!image_version) return nullptr;
  format_bounded(image_version.get(), n + 1, kImageVersionFormat, VEXADATAVERSION, gdv);
  return image_version.get();
}

char *VexaRoutineVersion(void) { return kRoutineVersion; }

char *ReportVexaImageError(int ExternalError) { return omx_report_data_error(ExternalError); }
