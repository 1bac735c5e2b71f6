// Procedure handles and runs. A procedure's action records its arguments in
// scalar identifiers, fails with a fixed code and message, or empties
// identifiers; a run reads one value per declared argument, except optional
// ones the caller marks as left out.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "runtime.h"
#include "text.h"

namespace velto {
namespace {

const wchar_t* kind_name(int kind) {
  return kind == kStorageDouble ? L"double" : kind == kStorageInteger ? L"integer" : L"string";
}

// The value an argument records into a scalar of the given storage; fails
// without effect when it does not fit.
struct Recorded {
  // Only the member matching the target's storage is read by store_scalar: d for double stores, i
  // for integer and binary stores, text for string stores.
  double d = 0;
  int32_t i = 0;
  // A non-owning view returned by read_text; store_scalar uses it within the same record call.
  std::wstring_view text;
};

// Turns one argument into the value its target scalar will hold, taking the number from Double or
// Int according to the argument's declared kind.
Recorded convert(const ProcedureArgument& arg, const DataIdentifier& target,
                 const VeltoValueType& in, size_t position) {
  Recorded r;
  // String arguments are taken as text with no fit check.
  if (arg.kind == kStorageString) {
    r.text = read_text(in.String);
    return r;
  }
  // Both numeric kinds become a double first, so one set of fit tests serves both: an integer 3
  // and a double 3.0 both become 3 for an integer scalar.
  const double value = arg.kind == kStorageDouble ? in.Double : static_cast<double>(in.Int);
  switch (target.storage_code) {
    case kStorageDouble: r.d = value; return r;
    // Binary storage takes only 0 or 1; a 2 or a 0.5 falls through to the failure below.
    case kStorageBinary:
      if (value == 0 || value == 1) {
        r.i = static_cast<int32_t>(value);
        return r;
      }
      break;
    default:
      // Other storage needs a whole number within the 32-bit range: 2.5 fails the trunc test and
      // 3e9 fails the upper bound.
      if (std::trunc(value) == value && value >= INT32_MIN && value <= INT32_MAX) {
        r.i = static_cast<int32_t>(value);
        return r;
      }
  }
  fail(kValueOutOfRange, L"argument " + std::to_wstring(position + 1) + L" ('" + arg.name +
                             L"') does not fit the storage of " + describe(target));
}

// A value equal to the target's default is erased rather than put, so a scalar at its default
// holds no entry; the bool from erase or put decides whether record touches the target.
bool store_scalar(DataIdentifier& target, const Recorded& r) {
  return std::visit(
      [&](auto& store) {
        using V = typename std::decay_t<decltype(store)>::value_type;
        // The branch follows the target store's value type, not the argument's kind.
        if constexpr (std::is_same_v<V, std::wstring>)
          return r.text == target.default_text ? store.erase(nullptr) : store.put(nullptr, r.text);
        else if constexpr (std::is_same_v<V, double>)
          return r.d == target.default_double ? store.erase(nullptr) : store.put(nullptr, r.d);
        else
          return r.i == target.default_int ? store.erase(nullptr) : store.put(nullptr, r.i);
      },
      target.store);
}

// Writes a scalar's current value back into an output argument.
void write_back(const ProcedureArgument& arg, const DataIdentifier& target, VeltoValueType& out) {
  std::visit(
      [&](const auto& store) {
        using V = typename std::decay_t<decltype(store)>::value_type;
        // No entry means the scalar is at its default, which matches how store_scalar erases
        // default values.
        const V* v = store.find(nullptr);
        if constexpr (std::is_same_v<V, std::wstring>) {
          write_text(&out.String, v ? *v : target.default_text);
        } else {
          // Every numeric store is read as a double first, then shaped to the argument's declared
          // kind.
          const double d = v                           ? static_cast<double>(*v)
                           : std::is_same_v<V, double> ? target.default_double
                                                       : target.default_int;
          if (arg.kind == kStorageDouble) {
            out.Double = d;
          } else {
            // Integer arguments get the value converted toward zero to 32 bits, sign-extended to
            // 64 and copied over the whole value, so 2.0 from a double scalar comes back as 2.
            const int64_t wide = static_cast<int32_t>(d);
            std::memcpy(&out, &wide, sizeof wide);
          }
        }
      },
      target.store);
}

// Records the given arguments; one that was left out (`given` false) is
// neither read nor recorded nor written back.
void record(Project& p, const Procedure& proc, const std::vector<bool>& given,
            VeltoValueType* args) {
  // Input and input-output arguments are recorded; pure output ones are only written back.
  // Arguments and targets pair up by index.
  auto recorded = [&](size_t i) { return given[i] && proc.arguments[i].mode != kArgumentOutput; };
  std::vector<Recorded> values(proc.targets.size());
  // Every argument is converted before any is stored, so a value that does not fit fails the run
  // with all targets unchanged.
  for (size_t i = 0; i < proc.targets.size(); ++i)
    if (recorded(i))
      values[i] = convert(proc.arguments[i], static_cast<const DataIdentifier&>(*proc.targets[i]),
                          args[i], i);
  for (size_t i = 0; i < proc.targets.size(); ++i) {
    auto& target = static_cast<DataIdentifier&>(*proc.targets[i]);
    // Only targets whose stored value changed are touched.
    if (recorded(i) && store_scalar(target, values[i])) p.touch(target);
  }
  // Write-back comes after storing, so an input-output argument returns the value its scalar now
  // holds, or the default if that value was erased.
  for (size_t i = 0; i < proc.targets.size(); ++i)
    if (given[i] && (proc.arguments[i].mode & kArgumentOutput))
      write_back(proc.arguments[i], static_cast<const DataIdentifier&>(*proc.targets[i]), args[i]);
}

// Which arguments the caller passes: all of them, unless `argtype` marks an
// optional one with code 0 (left out). Given codes must be of the declared kind.
std::vector<bool> given_arguments(const Procedure& proc, const int* argtype) {
  const size_t n = proc.arguments.size();
  std::vector<bool> given(n, true);
  // Without type codes every declared argument counts as given, optional or not.
  if (argtype == nullptr) return given;
  for (size_t i = 0; i < n; ++i) {
    const ProcedureArgument& arg = proc.arguments[i];
    const std::wstring which = L"argument " + std::to_wstring(i + 1) + L" ('" + arg.name +
                               L"') of procedure '" + proc.name + L"'";
    if (argtype[i] == 0 && !arg.optional) fail(kWrongStorage, which + L" is required");
    // Only the bits under kArgumentKindMask are compared with the declared kind; a double argument
    // given an integer-kind code fails.
    if (argtype[i] != 0 && (argtype[i] & kArgumentKindMask) != arg.kind)
      fail(kWrongStorage, which + L" is " + kind_name(arg.kind) + L", not of type code " +
                              std::to_wstring(argtype[i]));
    given[i] = argtype[i] != 0;
  }
  return given;
}

}  // namespace
}  // namespace velto

using namespace velto;

extern "C" {

// Looks up a procedure by name and registers a new handle for it; nargs and argtype may be null,
// and argtype needs room for one code per declared argument.
int VeltoProcedureHandleCreateW(const wchar_t* procedure, int* handle, int* nargs, int* argtype) {
  return guarded(Entry::VeltoProcedureHandleCreateW, [&] {
    Project& p = project();
    const std::wstring_view name = read_name(procedure, L"the procedure name");
    int& out = out_ref(handle, L"handle");
    Procedure* found = p.named_node(name, L"procedure").procedure;
    if (found == nullptr)
      fail(kWrongIdentifierType, L"'" + std::wstring(name) + L"' is not a procedure");
    const Procedure& proc = *found;
    // A null handle pointer or an unknown name fails before the count or any code is written.
    if (nargs) *nargs = static_cast<int>(proc.arguments.size());
    if (argtype)
      for (size_t i = 0; i < proc.arguments.size(); ++i) argtype[i] = proc.arguments[i].code();
    out = next_handle();
    // The handle maps to the procedure itself; VeltoProcedureRunW finds it again through
    // procedure_handle.
    p.procedure_handles.emplace(out, found);
    return 1;
  });
}

int VeltoProcedureHandleDelete(int handle) {
  return guarded(Entry::VeltoProcedureHandleDelete, [&] {
    project().delete_procedure_handle(handle);
    return 1;
  });
}

// Runs the handle's procedure. argtype is validated first, so a malformed one fails even when the
// procedure only fails or empties.
int VeltoProcedureRunW(int handle, int* argtype, VeltoValueType* arglist, int* result) {
  return guarded(Entry::VeltoProcedureRunW, [&] {
    Project& p = project();
    const Procedure& proc = p.procedure_handle(handle);
    const std::vector<bool> given = given_arguments(proc, argtype);
    // A null argument list is accepted only when no argument is given, as for a procedure with
    // none declared or with all left out.
    if (arglist == nullptr && std::find(given.begin(), given.end(), true) != given.end())
      fail(kInvalidArgument, L"null pointer passed for the arguments");
    switch (proc.action) {
      case Procedure::Action::Record: record(p, proc, given, arglist); break;
      // The procedure's fixed code and message are raised, and result is not written.
      case Procedure::Action::Fail: fail(proc.fail_code, proc.fail_message);
      case Procedure::Action::Empty:
        // Empty clears every target and uses no argument values.
        for (Identifier* id : proc.targets) p.empty(*id);
        break;
    }
    // result may be null; it receives the procedure's fixed result, the same on every run.
    if (result) *result = proc.result;
    return 1;
  });
}

}  // extern "C"
