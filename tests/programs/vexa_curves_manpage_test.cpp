// The manual page doc/man/vexa_curves.1 against the program: every option
// of "vexa_curves +h" in the page with its values, and the page rendered
// without warnings.
#include <gtest/gtest.h>

#include "manpage_program_util.h"

TEST(VexaCurvesManPage, ShowsEveryOptionOfTheHelpListing) {
  mantest::ExpectHelpListingInPage("vexa_curves.1");
}

TEST(VexaCurvesManPage, RendersWithoutWarnings) { mantest::ExpectPageRendersClean("vexa_curves.1"); }
