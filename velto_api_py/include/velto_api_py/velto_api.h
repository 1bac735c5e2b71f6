// VeltoAPI: the one object through which Python reaches the runtime. It loads the
// runtime, opens the project (unless the runtime already leads the process), keeps
// the identifier catalogue, and turns every runtime status into an exception in
// handle_error.
#pragma once

#include <arrow/table.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "velto_api_py/ColumnMapping.h"
#include "velto_api_py/call_locks.h"
#include "velto_api_py/identifier_info.h"
#include "velto_api_py/set_mappings.h"
#include "veltoifc/iVelto.h"

class velto_exception;

// The options of a write, from the caller's dictionary: "update" keeps the
// values an identifier holds (a merge; without it the write replaces them),
// "checking" refuses element names the sets do not have, "unique" refuses a
// table (or stream) with two rows for one tuple (without it the later row's
// value wins). Another key raises ValueError naming it and the known ones; a
// value that is no truth value (bool, None or a number) raises TypeError.
struct TransferOptions {
    bool update = false;
    bool checking = false;
    bool unique = false;
    static TransferOptions from(const pybind11::dict& options);
};

// The columns of a transfer: one ColumnMapping per column, and the positions of
// the index columns and of the identifier columns among them.
struct TransferColumns {
    std::vector<std::wstring> indexNames;
    std::vector<ColumnMapping> colMap;
    std::vector<int> indexMap;
    std::vector<int> idMap;
};

// The columns of a table being built: the identifier's domain indices first,
// then the names given.
std::vector<std::wstring> with_domain_first(std::vector<std::wstring> names,
                                            const std::vector<std::wstring>& indexNames);

class VeltoAPI {
public:
    // The runtime serves one call at a time: every bound method holds the runtime
    // lock for its call (call_locks.h), and the bulk transfers release the
    // interpreter lock while they work on C++ data, so that other Python threads
    // run meanwhile.
    using CallLock = ::CallLock;

    // velto_bin_path: the runtime directory; empty when the runtime already runs
    // this process (it then leads: no project is opened or closed here).
    // project_command: passed to the runtime's ProjectOpen unchanged.
    // velto_project_self: the Python object standing for the project, handed back
    // by get_current_velto_api().
    VeltoAPI(const std::string& velto_bin_path, const std::wstring& project_command,
             pybind11::object velto_project_self, bool with_idex_restriction);
    ~VeltoAPI();
    VeltoAPI(const VeltoAPI&) = delete;
    VeltoAPI& operator=(const VeltoAPI&) = delete;
    VeltoAPI(VeltoAPI&&) = delete;
    VeltoAPI& operator=(VeltoAPI&&) = delete;

    // Loads the runtime and publishes its interface in VeltoFactory::instance.
    void init_velto(const std::string& velto_bin_path);
    void open_project(const std::wstring& command);
    // Never raises for a failed close: the reason goes to standard error and the
    // project is remembered, to be closed by the next object before it opens its
    // own. The handle becomes 0 in every case.
    void close_project();

    // Closes the project now, whatever else still holds this object: the
    // catalogue's handles are deleted and the project closed (unless the
    // runtime leads); every later call raises. A project the runtime cannot
    // close raises VeltoError (and is closed by the next object before it opens
    // its own). A second close does nothing. Takes the runtime lock, so a
    // transfer of another thread finishes first.
    void close();
    bool closed() const { return m_closed; }
    // Whether close() was called, as a flag a call that waited reads again.
    const bool* closed_flag() const { return &m_closed; }
    // How long (seconds) a call waits for identifiers a transfer of another
    // thread holds before it raises RuntimeError (RuntimeLock::Holding).
    double busy_timeout() const { return m_busy_timeout; }
    void set_busy_timeout(double seconds);
    // Raises RuntimeError once the object is closed, and in a child process of
    // fork(), whose runtime is a copy of the parent's: an object opened before
    // the fork is used in the process that opened it only.
    void check_open() const;

    // The project object of the latest construction; None once any VeltoAPI was
    // destroyed or once that object is gone. TypeError before any construction.
    static pybind11::object get_current_velto_api();

    // Raises velto_exception with the runtime's code and message unless ret is 1.
    void handle_error(int ret);

    // --- Model tree and identifier catalogue (velto_api_catalogue.cpp) ---------
    // Catalogues every node under `root` (0: root 0), then roots 1 and up.
    void walk_model(int root);
    // The nodes the latest walk met below the roots, in model order (depth
    // first; a procedure's own nodes are not walked): each node's name relative
    // to root 0 and its node type (0 where the runtime does not say).
    std::vector<std::pair<std::wstring, int>> get_model_nodes();
    // The name of root 0: the model's own name.
    std::wstring get_model_name();
    // The catalogue entry of `name`, resolving its handles on first use.
    identifier_info& get_identifier_info(const std::wstring& name);
    // Names of the identifiers in a set, in ordinal order.
    std::vector<std::wstring> get_exposed_identifiers(const std::wstring& set_name);
    int create_identifier_handle(const std::wstring& name);
    void add_attribute(int meh, const std::wstring& name, int idtype);
    std::wstring get_attribute(int meh, int attr_id);

    int get_model_root_count();
    int get_model_node_root(int pos);
    int get_model_node_child(int pmeh);
    int get_model_node_next(int pmeh);
    int get_model_node_type(int meh);
    std::wstring get_model_relative_name(int meh, int rMEH);
    std::wstring get_identifier_name(int identifier_handle);
    int get_identifier_size(int identifier_handle);
    int get_identifier_type(int identifier_handle);
    int get_identifier_flags(int identifier_handle);
    int identifier_storage_type(int identifier_handle);
    void delete_handle(int identifier_handle);

    // Handles of the index sets of an identifier's domain, opened by the runtime
    // through `domain_function(data_handle, buffer)` and counted as this object's.
    template <class F>
    std::vector<int> get_domain_handles(int data_handle, F&& domain_function) {
        int dimension = 0, sliced = 0;
        handle_error(velto->AttributeDimension(data_handle, &dimension, &sliced));
        if (dimension <= 0) return {};
        std::vector<int> domain(dimension, 0);
        handle_error(domain_function(data_handle, domain.data()));
        data_handles_count += dimension;
        return domain;
    }
    std::vector<int> get_declaration_domain(int data_handle);
    // The index names of the identifier's declaration domain, in order, read
    // from the runtime's domain handles (empty for sets, indices and scalars).
    std::vector<std::wstring> get_domain(const std::wstring& name);
    // The names of the given domain handles, which are then deleted (also when a
    // name cannot be read).
    std::vector<std::wstring> get_domain_names(const std::vector<int>& domain);

    // --- Single values and set elements (velto_api_values.cpp) -----------------
    using value_variant = std::variant<std::wstring, double, int>;
    value_variant get_value(const std::wstring& current_identifier_name, std::vector<int>& tuple);
    void add_value(const std::wstring& current_identifier_name, std::vector<int>& tuple, value_variant value,
                   pybind11::dict& options);
    pybind11::list get_set_values(const std::wstring& current_identifier_name);
    // Makes the set hold exactly `data` (with `update`: adds `data` to what it
    // holds); the elements' numbers.
    std::vector<int> add_set_values(const std::wstring& current_identifier_name, const std::vector<std::wstring>& data,
                                    bool update = false);
    // Removes the elements named in `data` that the set holds (with every value
    // stored at them); names it does not hold are passed over.
    void remove_set_values(const std::wstring& current_identifier_name, const std::vector<std::wstring>& data);
    // The start of the time slot of the calendar `set_name` (or an index over
    // one) that holds `moment` (a datetime or date); None when none does.
    pybind11::object calendar_slot(const std::wstring& set_name, const pybind11::handle& moment);
    int data_version(const std::wstring& current_identifier_name);
    void identifier_empty(int identifier_handle);
    int get_identifier_cardinality(int identifier_handle);

    // --- Single values by element names (velto_api_items.cpp) ------------------
    // `key` holds one element per index of the identifier's domain (none for a
    // scalar), each made plain (plain_cell) before the runtime lock was taken:
    // a name (str), or for a calendar index a datetime or date (the slot that
    // holds it) or a slot's name. Names are looked up by the runtime in the
    // index's set (membership included), one call per index; no identifier is
    // read whole and no handle is opened per call.
    //
    // The value at `key`: float (double storage), int (integer and binary), str
    // (text), an element's name or, over a calendar, its start (element
    // parameters; "" for no element); the default where nothing is stored.
    // UnknownElementError for an element its set does not have; KeyError for a
    // key of the wrong length.
    pybind11::object get_item(const std::wstring& name, const pybind11::tuple& key);
    // Whether a value is stored at `key` (False also for elements the sets lack).
    bool has_item(const std::wstring& name, const pybind11::tuple& key);
    // Merges `value` in at `key`. The value is checked first (its kind, a binary
    // 0/1, an integer's range, U+0000 in texts, an element value's set); then
    // names the index sets (and an element parameter's range) lack are added,
    // and the value is assigned. A calendar takes no new elements (BadMoment).
    // Assigning the default removes the stored value.
    void set_item(const std::wstring& name, const pybind11::tuple& key, const pybind11::handle& value);
    // Removes the value stored at `key` and returns it; KeyError when none is.
    pybind11::object pop_item(const std::wstring& name, const pybind11::tuple& key);
    // The number of values stored (the elements of a set).
    int value_count(const std::wstring& name);
    // The number of values of each identifier as the catalogue shows it, never
    // waiting for a transfer: none for one whose values a replace in progress is
    // rewriting (a merge's count is that of the batches written so far).
    std::vector<std::optional<int>> value_counts(const std::vector<std::wstring>& names);

    // --- Tabular transfer (column_mapping.cpp, velto_api_transfer.cpp) --------
    // Whole identifiers between the runtime and Arrow tables whose columns are
    // named after identifiers: index columns carry elements of the shared index
    // domain, the other columns the identifiers' values, one row per tuple.
    // With `categorical`, the index columns are dictionary-encoded: the names
    // met, in the order met, as the dictionary, and an int32 index per row.
    pybind11::object get_values_dataframe_arrow(const std::wstring& current_identifier_name,
                                                const std::vector<std::wstring>& column_mapping,
                                                bool categorical = false);
    // Several identifiers over one domain as one table (see the binding).
    pybind11::object read_arrow(std::vector<std::wstring> identifierNames, bool categorical);
    void add_values_dataframe_arrow(const std::wstring& current_identifier_name, const pybind11::object& data,
                                    pybind11::dict& options);
    void multi_add_values_dataframe_arrow(const pybind11::object& data, pybind11::dict& options);
    // Several identifiers, each from its own data (a dict as add_values takes,
    // or a table as add_values_dataframe_arrow takes), as one write: every one
    // is checked before anything changes, and a replace the runtime refuses on
    // any of them restores them all.
    // With `versions`: the data version of each identifier written, read before
    // the write lets them go (no other call can change them in between), as a
    // dict; None otherwise.
    pybind11::object add_values_several(const pybind11::list& items, pybind11::dict& options, bool versions = false);
    // ... and Python dictionaries keyed by element names.
    void add_values(const std::wstring& current_identifier_name, pybind11::dict& data, pybind11::dict& options);
    pybind11::dict get_values(const std::wstring& current_identifier_name);

    void copyDataframeToVelto(const pybind11::object& data, const pybind11::dict& mapping,
                              const pybind11::dict& options);
    pybind11::object copyVeltoToDataframe(const pybind11::list& identifierList, const pybind11::dict& mapping,
                                          const pybind11::dict& options);

    // The index names the identifiers share (empty for sets, indices, scalars);
    // identifiers over different domains raise.
    void getSharedIndexDomain(const std::vector<std::wstring>& identifierNames, std::vector<std::wstring>& indexNames);
    // One ColumnMapping per column, with the column numbers of the index columns
    // and of the identifier columns, in column order.
    void createColumnMapping(const std::vector<std::wstring>& identifierNames, std::vector<std::wstring>& indexNames,
                             std::vector<ColumnMapping>& colMap, std::vector<int>& indexMap, std::vector<int>& idMap);

    // --- Procedures (velto_api_procedures.cpp) ---------------------------------
    std::pair<int, std::vector<int>> create_procedure_handle(const std::wstring& name);
    int run_procedure(const std::wstring& name, pybind11::kwargs& args);
    // Runs procedure `name` with one value per declared argument, in declared
    // order: None leaves an optional argument out (the runtime neither records
    // nor writes it) and stands for an output argument. Returns (result, values)
    // with the value each output and inout argument received, None elsewhere.
    pybind11::tuple run_procedure_arguments(const std::wstring& name, const pybind11::list& values);

    // --- Published, and called by nothing in this project --------------------
    // Part of this class's documented C++ interface, kept for its callers; the
    // bridge itself and the Python module use none of them.
    int get_model_node(int nmeh, const std::wstring& name);
    std::wstring get_model_node_name(int meh);
    std::wstring get_model_node_attribute_name(int attr_id);
    std::wstring get_model_node_type_name(int type);
    std::tuple<std::vector<int>, int> get_model_node_attributes(int meh);
    std::tuple<std::vector<int>, veltoifc_2_21::VeltoValueType<wchar_t>> next_identifier(int identifier_handle);
    void reset_identifier(int identifier_handle);
    int get_setelement_number(int meh, const std::wstring& name);
    pybind11::object copyDictToDataFrame(const std::wstring& current_identifier_name, const pybind11::dict& data,
                                         const pybind11::dict& mapping, const pybind11::dict& options);
    pybind11::dict copyDataFrametoDict(const std::wstring& current_identifier_name, const pybind11::object& data,
                                       const pybind11::dict& mapping, const pybind11::dict& options);
    void delete_handle_procedure(int procedure_handle);

    std::shared_ptr<veltoifc_2_21::iVeltoT<wchar_t>> velto;
    int velto_project_handle = 0;
    // Documented member, read by nothing in this project (kept for its callers).
    std::unordered_map<std::wstring, mappings, wstring_hash, std::equal_to<>> set_mappings;
    std::unordered_map<std::wstring, identifier_info> all_model_identifiers_map;
    int data_handles_count = 0;
    int procedure_handles_count = 0;
    bool m_with_index_restriction = false;
    bool velto_in_the_lead = false;

private:
    // Deletes the catalogue's handles, reporting failures on standard error.
    void release_handles();
    bool m_closed = false;
    double m_busy_timeout = 30.0;
    // The process that opened the project.
    long m_process = 0;
    // In a child of fork(): closes the object without a runtime call (its
    // handles are the parent's). The child's copy of the project is closed by
    // the next object opened in the child, before it opens its own.
    void let_go();
    // A table naming a set alone: the set's elements (replace or merge).
    bool write_set_table(const pybind11::object& data, const TransferOptions& options, const std::wstring* required);
    // Writes `data` (a table, a data frame or a stream, see TableWrite), its
    // columns renamed through `mapping`; `required`: a column that must be there.
    void write_arrow(const pybind11::object& data, const pybind11::dict& mapping, const TransferOptions& options,
                     const std::wstring* required);
    // The table copyDictToDataFrame wraps: the identifier's domain indices, then
    // the identifier, one row per entry of `data`.
    std::shared_ptr<arrow::Table> dict_to_table(const std::wstring& current_identifier_name, const pybind11::dict& data,
                                                const TransferOptions& options);

    // Reads a text the runtime writes through `call(String*)`: first into a
    // buffer of kTextCapacity characters, and when the runtime reports a longer
    // text, once more whole into a buffer of the reported size. Never cut: every
    // text read from the runtime goes through here.
    template <class Call>
    std::wstring read_text(Call&& call);
    // Room for a name (at most 255 characters) and its terminator: most texts
    // are read in one call.
    static constexpr int kTextCapacity = 256;

    // The sets of an identifier's declaration domain, kept open for the single
    // value calls, which check their tuples against them.
    struct IdentifierDomain {
        std::vector<int> sets;
    };
    IdentifierDomain& identifier_domain(const std::wstring& name, const identifier_info& info);
    // Raises ValueError naming the identifier, its dimension and the tuple when
    // the tuple's length is not the dimension or a number names no element.
    // Raises UnknownElementError naming the first of `names` (numbered
    // `elements`) that the parent of the subset `subset` lacks; `refusal`, the
    // runtime's refusal by element number, when it finds none.
    [[noreturn]] void refuse_outside_parent(const std::wstring& subset, const identifier_info& info,
                                            const std::vector<std::wstring>& names, const std::vector<int>& elements,
                                            const velto_exception& refusal);
    void check_tuple(const std::wstring& name, const identifier_info& info, const std::vector<int>& tuple);
    std::unordered_map<std::wstring, IdentifierDomain> m_domains;

    // What the single-value calls keep per identifier for the project's life:
    // the columns of its domain and its values (their sets' handlers), and its
    // default.
    struct ItemTarget {
        std::wstring name;
        TransferColumns columns;  // the domain's index columns, then the identifier's
        int handle = 0;           // the catalogue's identifier handle
        veltoifc_2_21::VeltoStorageType storage{};
        bool element_valued = false;  // an element parameter: values are elements of its range
        // The default (read from the model once): a number, or a text.
        double default_number = 0.0;
        std::wstring default_text;
        // Whether `value`, as item_value reads it, is stored (differs from the default).
        bool stored(const pybind11::object& value) const;
        ColumnMapping& values() { return columns.colMap[static_cast<size_t>(columns.idMap.front())]; }
        ColumnMapping& index(size_t k) { return columns.colMap[static_cast<size_t>(columns.indexMap[k])]; }
    };
    ItemTarget& item_target(const std::wstring& name);
    // The element numbers `key` names, into `tuple`, and -1. Without `add`, the
    // position of the first element its set lacks (the dimension for a key of
    // the wrong length). With `add`, names the sets lack are added (after every
    // cell was checked) and a key of the wrong length raises KeyError.
    int item_tuple(ItemTarget& target, const pybind11::tuple& key, bool add, int* tuple);
    pybind11::object item_value(ItemTarget& target, int* tuple);
    std::unordered_map<std::wstring, std::unique_ptr<ItemTarget>> m_items;
    // The set each index runs over (its range), read once, for messages.
    std::unordered_map<std::wstring, std::wstring> m_indexRanges;

    // Catalogues `node` and everything below it, depth first, without recursing;
    // the nodes below `node` are added to m_walked in that order.
    void walk_model_tree(int node, std::unordered_map<std::wstring, identifier_info>& nodes);
    std::vector<std::wstring> m_walked;

    // The project object is referred to without keeping it alive, so that it and
    // its VeltoAPI never keep each other alive: through a weak reference where the
    // object supports one (a dead one reads as None), otherwise by a plain reference
    // (such objects cannot refer back to the VeltoAPI). A raw owned pointer that is
    // never released at process exit, when the interpreter may already be gone.
    static void set_current_project(pybind11::handle project);
    // A project whose close failed, closed by the next object before it opens its own.
    static inline int unclosed_project = 0;
    static inline PyObject* current_project = nullptr;
};

// One identifier handle per name, opened through the VeltoAPI (and counted there)
// and deleted when the list goes out of scope. A deletion failure is reported on
// standard error and never escapes the destructor.
class IdentifierHandles : public std::vector<int> {
public:
    IdentifierHandles(VeltoAPI* api, const std::vector<std::wstring>& names);
    ~IdentifierHandles();
    IdentifierHandles(const IdentifierHandles&) = delete;
    IdentifierHandles& operator=(const IdentifierHandles&) = delete;

private:
    void release() noexcept;
    VeltoAPI* m_Api;
};

// `number` as a value of the integer identifier `identifier`, rounded to the
// nearest integer, halves away from zero (the rule of every path). A value that
// is not finite or does not fit 32 bits raises ValueError naming the
// identifier and the value.
int integer_value(double number, const std::wstring& identifier);
// Texts cross to the runtime up to their first U+0000: a text holding one
// raises ValueError naming `what` (the identifier or argument it was meant
// for) and the text, never to be cut.
void refuse_nul(std::wstring_view text, const std::string& what);

// `number` as a value of the binary identifier `identifier`: 0 or 1 (False or
// True); anything else raises ValueError naming the identifier and the value.
int binary_value(double number, const std::wstring& identifier);

template <class Call>
std::wstring VeltoAPI::read_text(Call&& call) {
    int capacity = kTextCapacity;
    std::wstring buffer(static_cast<size_t>(capacity), L'\0');
    veltoifc_2_21::VeltoStringType<wchar_t> text{capacity, buffer.data()};
    call(&text);
    if (text.Length > capacity) {
        capacity = text.Length;
        buffer.assign(static_cast<size_t>(capacity), L'\0');
        text = {capacity, buffer.data()};
        call(&text);
    }
    // The runtime reports the full length plus one; it wrote at most capacity - 1.
    int length = std::max(0, std::min(text.Length, capacity) - 1);
    buffer.resize(static_cast<size_t>(length));
    return buffer;
}
