// Operations on the entries of a folder that the standard library does not offer
// (the snapshot files use them). They touch no runtime state.
#pragma once

#include <string>

// Swaps the entries `first` and `second` of the folder open as `folder` in one
// step (renameat2 with RENAME_EXCHANGE). False where the system or its file
// system has no such exchange; any other failure raises OSError naming
// `second`.
bool exchange_entries(int folder, const std::string& first, const std::string& second);
