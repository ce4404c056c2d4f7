// Header lists, internal to the data-file library: what the history topic
// needs of a list beyond the public routines.
#pragma once

#include <string>
#include <vector>

// The keys of every element of the list header_key, in list order, without
// touching the list's iteration position. 0, or -1 when the list does not
// exist or memory is lacking.
int header_list_keys(const char *header_key, std::vector<std::string> *keys);
