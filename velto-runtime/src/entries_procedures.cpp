// Procedure handles and runs. A procedure's action records its arguments in
// scalar identifiers, fails with a fixed code and message, or empties
// identifiers; a run reads exactly one value per declared argument.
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
  double d = 0;
  int32_t i = 0;
  std::wstring_view text;
};

Recorded convert(const ProcedureArgument& arg, const DataIdentifier& target, const VeltoValueType& in,
                 size_t position) {
  Recorded r;
  if (arg.kind == kStorageString) {
    r.text = read_text(in.String);
    return r;
  }
  const double value = arg.kind == kStorageDouble ? in.Double : static_cast<double>(in.Int);
  switch (target.storage_code) {
    case kStorageDouble: r.d = value; return r;
    case kStorageBinary:
      if (value == 0 || value == 1) {
        r.i = static_cast<int32_t>(value);
        return r;
      }
      break;
    default:
      if (std::trunc(value) == value && value >= INT32_MIN && value <= INT32_MAX) {
        r.i = static_cast<int32_t>(value);
        return r;
      }
  }
  fail(kValueOutOfRange, L"argument " + std::to_wstring(position + 1) + L" ('" + arg.name +
                             L"') does not fit the storage of " + describe(target));
}

bool store_scalar(DataIdentifier& target, const Recorded& r) {
  return std::visit(
      [&](auto& store) {
        using V = std::decay_t<decltype(store.value_at_rank(0))>;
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
        using V = std::decay_t<decltype(store.value_at_rank(0))>;
        const V* v = store.find(nullptr);
        if constexpr (std::is_same_v<V, std::wstring>) {
          write_text(&out.String, v ? *v : target.default_text);
        } else {
          const double d = v ? static_cast<double>(*v)
                             : std::is_same_v<V, double> ? target.default_double : target.default_int;
          if (arg.kind == kStorageDouble) {
            out.Double = d;
          } else {
            const int64_t wide = static_cast<int32_t>(d);
            std::memcpy(&out, &wide, sizeof wide);
          }
        }
      },
      target.store);
}

void record(Project& p, const Procedure& proc, VeltoValueType* args) {
  std::vector<Recorded> values;
  for (size_t i = 0; i < proc.targets.size(); ++i) {
    const auto& target = static_cast<const DataIdentifier&>(*proc.targets[i]);
    values.push_back(proc.arguments[i].mode == 0x20 ? Recorded{}
                                                    : convert(proc.arguments[i], target, args[i], i));
  }
  for (size_t i = 0; i < proc.targets.size(); ++i) {
    auto& target = static_cast<DataIdentifier&>(*proc.targets[i]);
    if (proc.arguments[i].mode != 0x20 && store_scalar(target, values[i])) p.touch(target);
  }
  for (size_t i = 0; i < proc.targets.size(); ++i)
    if (proc.arguments[i].mode & 0x20)
      write_back(proc.arguments[i], static_cast<const DataIdentifier&>(*proc.targets[i]), args[i]);
}

}  // namespace
}  // namespace velto

using namespace velto;

extern "C" {

int VeltoProcedureHandleCreateW(const wchar_t* procedure, int* handle, int* nargs, int* argtype) {
  return guarded(Entry::VeltoProcedureHandleCreateW, [&] {
    Project& p = project();
    const std::wstring_view name = read_name(procedure, L"the procedure name");
    int& out = out_ref(handle, L"handle");
    Procedure* found = p.named_node(name, L"procedure").procedure;
    if (found == nullptr) fail(kWrongIdentifierType, L"'" + std::wstring(name) + L"' is not a procedure");
    const Procedure& proc = *found;
    if (nargs) *nargs = static_cast<int>(proc.arguments.size());
    if (argtype)
      for (size_t i = 0; i < proc.arguments.size(); ++i) argtype[i] = proc.arguments[i].code();
    out = next_handle();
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

int VeltoProcedureRunW(int handle, int* argtype, VeltoValueType* arglist, int* result) {
  return guarded(Entry::VeltoProcedureRunW, [&] {
    Project& p = project();
    const Procedure& proc = p.procedure_handle(handle);
    const size_t n = proc.arguments.size();
    if (n > 0 && arglist == nullptr) fail(kInvalidArgument, L"null pointer passed for the arguments");
    if (argtype)
      for (size_t i = 0; i < n; ++i)
        if ((argtype[i] & 0xf) != proc.arguments[i].kind)
          fail(kWrongStorage, L"argument " + std::to_wstring(i + 1) + L" of procedure '" + proc.name +
                                  L"' is " + kind_name(proc.arguments[i].kind) + L", not of type code " +
                                  std::to_wstring(argtype[i]));
    switch (proc.action) {
      case Procedure::Action::Record: record(p, proc, arglist); break;
      case Procedure::Action::Fail: fail(proc.fail_code, proc.fail_message);
      case Procedure::Action::Empty:
        for (Identifier* id : proc.targets) p.empty(*id);
        break;
    }
    if (result) *result = proc.result;
    return 1;
  });
}

}  // extern "C"
