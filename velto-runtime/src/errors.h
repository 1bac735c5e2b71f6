// Error codes of the runtime and the exception that carries one out of an
// operation. Entry points never let it escape: the entry guard (guarded() in runtime.h)
// turns it into status 0 plus the thread's last error. README.md lists the codes.
#pragma once

#include <string>
#include <utility>

namespace velto {

enum ErrorCode : int {
  kNoError = 0,
  kInvalidArgument = 100,  // null pointer, negative count, bad capacity
  kNoProject = 101,        // no project is open
  kProjectOpen = 102,      // a project is already open
  kFileError = 103,        // model file cannot be read
  kModelSyntax = 104,      // model file is not valid JSON
  kModelError = 105,       // model content is invalid
  kInvalidHandle = 110,    // not an open identifier handle
  kInvalidProcedureHandle = 111,
  kInvalidNode = 112,  // not a node handle of the open project
  kInvalidProjectHandle = 113,
  kUnknownIdentifier = 120,    // no identifier (or node, procedure) of that name
  kWrongIdentifierType = 121,  // operation does not apply to this kind of identifier
  kWrongStorage = 122,         // value or argument of the wrong storage kind
  kElementNotFound = 124,      // element not in the set or the identifier's domain
  kValueOutOfRange = 125,      // value does not fit the storage
  kInvalidElementName = 126,   // empty name, or name already used by another element
  kCalendarFixed = 127,        // calendars do not gain, lose or rename elements
  kInvalidDate = 128,          // date fields out of range
  kUnknownAttribute = 130,     // attribute id unknown or not applicable to the node
  kReadOnlyAttribute = 131,
  kNotSupported = 150,         // feature of the interface this runtime does not offer
  kNoFurtherValue = 145,       // iteration past the last value
  kOutsideDomain = 164,        // assignment at a tuple outside the identifier's domain
  kNodeTypeUnavailable = 202,  // unknown node type number
  kOutOfMemory = 900,
  kInternal = 901,
};

struct ApiError {
  int code;
  std::wstring message;
  ApiError(int c, std::wstring m) : code(c), message(std::move(m)) {}
};

[[noreturn]] inline void fail(int code, std::wstring message) {
  throw ApiError(code, std::move(message));
}

}  // namespace velto
