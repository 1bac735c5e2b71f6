// Model files: JSON in, a fully resolved Project out (see README.md for the format).
#pragma once

#include <memory>
#include <string_view>

#include "model.h"

namespace velto {

// Sections nest at most this deep (a section inside 256 others is refused), so
// that the loader, which recurses once per level, and anything else walking the
// tree recursively (the module's catalogue does) need only a small stack. The
// JSON itself may nest deeper: the parser and the value destructor of the JSON
// library do not recurse, and nothing else here recurses over a JSON value.
constexpr int kMaxSectionDepth = 256;

// Fails with kFileError (also for a directory), kModelSyntax (naming line and
// column) or kModelError (naming the node).
std::unique_ptr<Project> load_project(std::wstring_view path);

}  // namespace velto
