// The manual page doc/man/vexa_aff.1 against the program: every option
// of "vexa_aff +h" in the page with its values, and the page rendered
// without warnings.
#include <gtest/gtest.h>

#include "manpage_program_util.h"

TEST(VexaAffManPage, ShowsEveryOptionOfTheHelpListing) {
  mantest::ExpectHelpListingInPage("vexa_aff.1");
}

TEST(VexaAffManPage, RendersWithoutWarnings) { mantest::ExpectPageRendersClean("vexa_aff.1"); }
