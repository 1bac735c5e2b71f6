// Running model procedures with keyword arguments taken in the order written.
#include "velto-api-wrapper/VeltoFactory.h"
#include "velto_api_py/python_cells.h"
#include "velto_api_py/velto_api.h"

namespace py = pybind11;

namespace {
using namespace veltoifc_2_21;  // the argument-type codes
// The three argument kinds a type code can carry; kind_name and matches know only these, so any
// other kind reads as Unknown and never matches.
constexpr int KindDouble = ArgumentDouble;
constexpr int KindInt = ArgumentInteger;
constexpr int KindString = ArgumentText;
constexpr int OutputTextCapacity = 65536;  // room for a text an output argument receives

const char* kind_name(int kind) {
    switch (kind) {
    case KindDouble: return "Double";
    case KindInt: return "Int";
    case KindString: return "String";
    default: return "Unknown";
    }
}

// Checks a Python value strictly against a declared kind: an int is refused where a Double is
// declared, and a bool passes as an Int because Python's bool is an int.
bool matches(py::handle value, int kind) {
    switch (kind) {
    case KindDouble: return PyFloat_Check(value.ptr());
    case KindInt: return PyLong_Check(value.ptr());
    case KindString: return PyUnicode_Check(value.ptr());
    default: return false;
    }
}
}  // namespace

// Asks the runtime for a handle and the type codes of the procedure's arguments, then trims the
// list to the reported count, clamped to 0..MaxNumbOfProcArg. A count of 3 keeps codes 0 to 2, and
// a negative count leaves the list empty.
std::pair<int, std::vector<int>> VeltoAPI::create_procedure_handle(const std::wstring& name) {
    int procedure_handle = 0, args = 0;
    std::vector<int> types(veltoifc_2_21::MaxNumbOfProcArg, 0);
    handle_error(velto->ProcedureHandleCreate(name.c_str(), &procedure_handle, &args, types.data()));
    // Counts the handles alive; delete_handle_procedure takes one off again.
    ++procedure_handles_count;
    types.resize(static_cast<size_t>(std::clamp(args, 0, static_cast<int>(veltoifc_2_21::MaxNumbOfProcArg))));
    return {procedure_handle, types};
}

void VeltoAPI::delete_handle_procedure(int procedure_handle) {
    handle_error(velto->ProcedureHandleDelete(procedure_handle));
    --procedure_handles_count;
}

// The runtime reads one value per declared argument, so the list passed always has
// the declared length: arguments left out at the end (optional ones) are passed
// zero-valued, texts as the empty text.
int VeltoAPI::run_procedure(const std::wstring& name, py::kwargs& args) {
    RuntimeLock::instance().check_procedure();
    identifier_info& info = get_identifier_info(name);
    const std::vector<int>& types = info.procedure_args_types;
    const size_t declared = types.size();
    const size_t given = args.size();
    size_t required = 0;
    // An argument is required when its code, with the kind bits masked off, is below
    // ArgumentOptional; the rest may be left out at the end.
    for (int type : types) required += (type & ~ArgumentKindMask) < ArgumentOptional ? 1 : 0;

    // The number of keywords given must lie between the required count and the declared count;
    // their names are never compared with the procedure's.
    if (given < required)
        throw std::runtime_error("Not enough arguments provided for procedure " + VeltoFactory::___convert(name) +
                                 ". Expected at least " + std::to_string(required) + " arguments.");
    if (given > declared)
        throw std::runtime_error("Too many arguments provided for procedure " + VeltoFactory::___convert(name) +
                                 ". Expected at most " + std::to_string(declared) + " arguments.");

    size_t pos = 0;
    // Keywords are matched to declared arguments by position, the i-th given against the i-th
    // declared, so they must be written in the procedure's order.
    for (auto [key, value] : args) {
        int kind = types[pos] & 0xf;
        if (!matches(value, kind))
            throw std::runtime_error("Invalid argument type for procedure " + VeltoFactory::___convert(name) +
                                     " at pos " + std::to_string(pos + 1) + ". Expected type: " + kind_name(kind) +
                                     " but got " + cell_type_name(value));
        ++pos;
    }

    std::vector<veltoifc_2_21::VeltoValueType<wchar_t>> arg_values(declared);
    std::vector<std::wstring> string_pool;
    // Each loop adds at most one text per position, so the pool never holds more than declared
    // texts and this reservation is enough.
    string_pool.reserve(declared);  // no text moves while arg_values points into it
    pos = 0;
    for (auto [key, value] : args) {
        auto& record = arg_values[pos++];
        if (PyUnicode_Check(value.ptr())) {
            std::wstring& text = string_pool.emplace_back(value.cast<std::wstring>());
            refuse_nul(text, VeltoFactory::___convert(name) + "() argument " + py::str(key).cast<std::string>());
            // The length passed counts the terminating NUL, so "ab" is passed with length 3.
            if (text.empty() || text.back() != L'\0') text.push_back(L'\0');
            record.String = {static_cast<int>(text.size()), text.data()};
        } else if (PyLong_Check(value.ptr())) {
            record.Int = value.cast<int>();
        } else if (PyFloat_Check(value.ptr())) {
            record.Double = value.cast<double>();
        } else {
            throw std::runtime_error(
                "An argument in the kwargs is incorrect expect: name=value where value should be a string, int or "
                "double");
        }
    }
    // pos now equals the number of keywords given; every position after it is a left-out optional
    // argument.
    for (; pos < declared; ++pos) {
        if ((types[pos] & ArgumentKindMask) == KindString) {
            std::wstring& text = string_pool.emplace_back(1, L'\0');
            arg_values[pos].String = {1, text.data()};
        }
    }

    int result = 0;
    handle_error(velto->ProcedureRun(info.procedure_handle, static_cast<int>(declared), const_cast<int*>(types.data()),
                                     arg_values.data(), &result));
    return result;
}

// Here the arguments come as a list in declared order, and output and inout arguments are read
// back after the run.
py::tuple VeltoAPI::run_procedure_arguments(const std::wstring& name, const py::list& values) {
    RuntimeLock::instance().check_procedure();
    identifier_info& info = get_identifier_info(name);
    if (info.procedure_handle == -1)
        throw py::type_error("'" + VeltoFactory::___convert(name) + "' is not a procedure");
    // A copy, because a left-out argument's code is rewritten for this call only, and the outputs
    // loop below reads the rewritten codes.
    std::vector<int> types = info.procedure_args_types;  // a left-out argument's code becomes 0
    const size_t declared = types.size();
    if (values.size() > declared)
        throw py::type_error(VeltoFactory::___convert(name) + "() takes " + std::to_string(declared) + " arguments (" +
                             std::to_string(values.size()) + " given)");
    std::vector<veltoifc_2_21::VeltoValueType<wchar_t>> arg_values(declared);
    std::vector<std::wstring> texts(declared);  // each stays where it is: arg_values point into them
    for (size_t i = 0; i < declared; ++i) {
        const int kind = types[i] & ArgumentKindMask, mode = types[i] & ArgumentModeMask;
        const bool output = mode == ArgumentOutput || mode == ArgumentInout;
        // Entries past the end of the given list count as None.
        py::object value = i < values.size() ? py::reinterpret_borrow<py::object>(values[i]) : py::none();
        const std::string argument = "argument " + std::to_string(i + 1) + " of " + VeltoFactory::___convert(name);
        // None leaves out an optional input or inout argument and raises on a required one; a pure
        // output argument given None still gets a zero value or an empty buffer.
        if (value.is_none() && mode != ArgumentOutput) {
            if ((types[i] & ArgumentOptional) == 0) throw py::type_error("missing " + argument);
            types[i] = ArgumentLeftOut;
            continue;
        }
        auto& record = arg_values[i];
        if (kind == KindString) {
            if (!value.is_none() && !PyUnicode_Check(value.ptr()))
                throw py::type_error(argument + " takes a str, got " + cell_type_name(value));
            std::wstring& text = texts[i];
            if (!value.is_none()) text = value.cast<std::wstring>();
            refuse_nul(text, VeltoFactory::___convert(name) + "() argument " + std::to_string(i + 1));
            // An output text buffer holds OutputTextCapacity characters, or the input plus its NUL
            // if that is longer. For example, "abc" as an inout argument becomes 65536 characters,
            // "abc" followed by NULs, and the whole size is passed as the length.
            if (output)
                text.resize(std::max<size_t>(text.size() + 1, OutputTextCapacity), L'\0');
            else
                text.push_back(L'\0');
            record.String = {static_cast<int>(text.size()), text.data()};
        } else if (kind == KindInt) {
            // bool is refused here even though Python counts it as an int; a float argument,
            // below, also accepts an int.
            if (!value.is_none() && (!PyLong_Check(value.ptr()) || PyBool_Check(value.ptr())))
                throw py::type_error(argument + " takes an int, got " + cell_type_name(value));
            record.Int = value.is_none() ? 0 : value.cast<int>();
        } else {
            if (!value.is_none() && !PyFloat_Check(value.ptr()) && !PyLong_Check(value.ptr()))
                throw py::type_error(argument + " takes a float, got " + cell_type_name(value));
            record.Double = value.is_none() ? 0.0 : value.cast<double>();
        }
    }
    int result = 0;
    handle_error(velto->ProcedureRun(info.procedure_handle, static_cast<int>(declared), types.data(), arg_values.data(),
                                     &result));
    py::list outputs;
    for (size_t i = 0; i < declared; ++i) {
        const int mode = types[i] & ArgumentModeMask;
        // The list has one entry per declared argument, with None for inputs and left-out ones, so
        // its positions line up with the list given.
        if (types[i] == ArgumentLeftOut || (mode != ArgumentOutput && mode != ArgumentInout)) {
            outputs.append(py::none());
            continue;
        }
        switch (types[i] & 0xf) {
        case KindString: {
            // The runtime's length counts the NUL and is capped at the buffer size: a reported 4
            // gives 3 characters, and a reported 0 or less gives an empty text.
            const int length =
                std::max(0, std::min(arg_values[i].String.Length, static_cast<int>(texts[i].size())) - 1);
            outputs.append(py::cast(std::wstring_view(texts[i].data(), static_cast<size_t>(length))));
            break;
        }
        case KindInt: outputs.append(arg_values[i].Int); break;
        default: outputs.append(arg_values[i].Double); break;
        }
    }
    // Returns the runtime's result together with the outputs list.
    return py::make_tuple(result, outputs);
}
