// Texts of the command-line framework as the user sees them, written out from
// the framework's tables, for the option module's tests and the whole-process
// tests of its driver.
#pragma once

#include <string>

namespace vexa_option_texts {

inline const std::string kModeList =
    "Use -omod with one of the following modes : \n"
    "     n+fp,     n+ip,        n\n"
    "     o+fp,     o+ip,        o\n"
    "     a+fp,     a+ip,        a\n";

inline const std::string kSysList =
    "\nUse -rsys and -usys with one of the following reference systems : \n"
    "    array,    image,   center,   region,     real,   normal,  tangens,     vexa\n";

inline const std::string kAxisList =
    "\nUse -axis with one of the following axis types : \n"
    " Distance,    Angle, Numerator\n";

inline const std::string kProList =
    "\nUse -pro with one of the following projection types : \n"
    "     Vexa,     Waxs\n";

// ShowDataTypes: the heading line and the data types that have a machine
// type, " %15s (%5lu bytes) = %15s (%5lu bytes)".
inline const std::string kDataTypes =
    "\nConversion of file data types to internal data types\n"
    "    UnsignedByte (    1 bytes) =   unsigned char (    1 bytes)\n"
    "      SignedByte (    1 bytes) =            char (    1 bytes)\n"
    "   UnsignedShort (    2 bytes) =  unsigned short (    2 bytes)\n"
    "     SignedShort (    2 bytes) =           short (    2 bytes)\n"
    " UnsignedInteger (    4 bytes) =    unsigned int (    4 bytes)\n"
    "   SignedInteger (    4 bytes) =             int (    4 bytes)\n"
    "      Unsigned64 (    8 bytes) =   unsigned long (    8 bytes)\n"
    "        Signed64 (    8 bytes) =            long (    8 bytes)\n"
    "      FloatValue (    4 bytes) =           float (    4 bytes)\n"
    "     DoubleValue (    8 bytes) =          double (    8 bytes)\n";

// ShowReplaceKeys: a line end, the heading and the bracket-key help.
inline const std::string kReplaceKeys =
    "\nThe following keys in square brackets are replaced by parameters:\n"
    "    Header keys (case insensitive)\n"
    "     [<key>] or [<key>,<blkno>] or [<key>,<blkno>,<npar>]\n"
    "    Special keys (case sensitive)\n"
    "     Key    Description\n"
    "     FNUM   file number, e.g. value of %%%% in name%%%%.omx\n"
    "     MNUM   memory number (positiv image data, negativ variance data, default 1)\n"
    "     INUM   image number\n"
    "     LNUM   loop number\n"
    "     FNAME  file name\n"
    "     FPATH  file path (extracted from file name)\n"
    "     CYCLES number of cycles before output image is written\n";

// A text right-aligned in ten columns, as "%10s" prints it.
inline std::string right10(const std::string &s) {
  return s.size() < 10 ? std::string(10 - s.size(), ' ') + s : s;
}

}  // namespace vexa_option_texts
