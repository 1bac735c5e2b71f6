// Model files: JSON in, a fully resolved Project out (see README.md for the format).
#pragma once

#include <memory>
#include <string_view>

#include "model.h"

namespace velto {

// Fails with kFileError, kModelSyntax (naming line and column) or kModelError
// (naming the node).
std::unique_ptr<Project> load_project(std::wstring_view path);

}  // namespace velto
