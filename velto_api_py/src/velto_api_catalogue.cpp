// The model tree, the identifier catalogue and the thin node and attribute calls.
#include <algorithm>
#include <exception>
#include <iostream>

#include "velto-api-wrapper/VeltoDomain.h"
#include "velto-api-wrapper/VeltoFactory.h"
#include "velto_api_py/velto_api.h"
#include "velto_api_py/velto_exception.h"

using namespace veltoifc_2_21;  // node types, attribute ids, flags and error codes

// The counter is raised only after handle_error succeeds, so a failed create never counts a
// handle. With m_with_index_restriction the restriction flag is added to OpenFlags.
int VeltoAPI::create_identifier_handle(const std::wstring& name) {
    int handle = 0;
    const int flags = m_with_index_restriction ? OpenFlags | IndexRestrictionFlag : OpenFlags;
    handle_error(velto->IdentifierHandleCreate(name.c_str(), nullptr, nullptr, flags, &handle));
    ++data_handles_count;
    return handle;
}

// Counterpart of create_identifier_handle: the counter drops only when the runtime accepts the
// delete.
void VeltoAPI::delete_handle(int identifier_handle) {
    handle_error(velto->IdentifierHandleDelete(identifier_handle));
    --data_handles_count;
}

// Sets attribute name on node meh, using idtype as the attribute's id.
void VeltoAPI::add_attribute(int meh, const std::wstring& name, int idtype) {
    handle_error(velto->MeSetAttribute(meh, idtype, name.c_str()));
}

// read_text supplies the text buffer that the runtime call fills; any failure status raises
// through handle_error.
std::wstring VeltoAPI::get_attribute(int meh, int attr_id) {
    return read_text([&](auto* text) { handle_error(velto->MeGetAttribute(meh, attr_id, text)); });
}

// One runtime call with an int out-parameter, its status checked.
#define VELTO_INT_QUERY(call) \
    int result = 0;           \
    handle_error(call);       \
    return result

// Each query starts its result at 0 and returns it only after the status check has passed.
int VeltoAPI::get_model_root_count() { VELTO_INT_QUERY(velto->MeRootCount(&result)); }
int VeltoAPI::get_model_node_root(int pos) { VELTO_INT_QUERY(velto->MeOpenRoot(pos, &result)); }
int VeltoAPI::get_model_node_child(int pmeh) { VELTO_INT_QUERY(velto->MeFirst(pmeh, &result)); }
int VeltoAPI::get_model_node_next(int pmeh) { VELTO_INT_QUERY(velto->MeNext(pmeh, &result)); }
int VeltoAPI::get_model_node(int nmeh, const std::wstring& name) {
    VELTO_INT_QUERY(velto->MeOpenNode(name.c_str(), nmeh, &result));
}
int VeltoAPI::get_model_node_type(int meh) { VELTO_INT_QUERY(velto->MeType(meh, &result)); }
int VeltoAPI::get_identifier_size(int identifier_handle) {
    VELTO_INT_QUERY(velto->ValueCard(identifier_handle, &result));
}
int VeltoAPI::get_identifier_type(int identifier_handle) {
    VELTO_INT_QUERY(velto->AttributeType(identifier_handle, &result));
}
int VeltoAPI::get_identifier_flags(int identifier_handle) {
    VELTO_INT_QUERY(velto->AttributeFlagsGet(identifier_handle, &result));
}
int VeltoAPI::identifier_storage_type(int identifier_handle) {
    VELTO_INT_QUERY(velto->AttributeStorage(identifier_handle, &result));
}
#undef VELTO_INT_QUERY

std::wstring VeltoAPI::get_model_node_name(int meh) {
    return read_text([&](auto* text) { handle_error(velto->MeName(meh, text)); });
}
std::wstring VeltoAPI::get_model_relative_name(int meh, int rMEH) {
    return read_text([&](auto* text) { handle_error(velto->MeRelativeName(meh, rMEH, text)); });
}
std::wstring VeltoAPI::get_model_node_attribute_name(int attr_id) {
    return read_text([&](auto* text) { handle_error(velto->MeAttributeName(attr_id, text)); });
}
std::wstring VeltoAPI::get_model_node_type_name(int type) {
    return read_text([&](auto* text) { handle_error(velto->MeTypeName(type, text)); });
}
std::wstring VeltoAPI::get_identifier_name(int identifier_handle) {
    return read_text([&](auto* text) { handle_error(velto->AttributeName(identifier_handle, text)); });
}

// A node with 300 attributes gives 256 ids and a count of 300; a negative count clamps to an empty
// list. The caller sees that the list was cut by comparing its size with the count.
std::tuple<std::vector<int>, int> VeltoAPI::get_model_node_attributes(int meh) {
    // The buffer holds the first 256 ids; the count tells how many the node has.
    std::vector<int> ids(256, 0);
    int count = 0;
    handle_error(velto->MeAttributes(meh, ids.data(), static_cast<int>(ids.size()), &count));
    ids.resize(static_cast<size_t>(std::clamp(count, 0, 256)));
    return {ids, count};
}

// The tuple is sized to the runtime's largest dimension and is not shrunk to the identifier's own
// dimension.
std::tuple<std::vector<int>, veltoifc_2_21::VeltoValueType<wchar_t>> VeltoAPI::next_identifier(int identifier_handle) {
    std::vector<int> tuple(veltoifc_2_21::MaxDimension, 0);
    veltoifc_2_21::VeltoValueType<wchar_t> value{};
    handle_error(velto->ValueNextN(identifier_handle, tuple.data(), &value));
    return {tuple, value};
}

// Rebuilds m_walked and adds to the catalogue. Root 0 stands for the first root, then roots 1 up
// to count-1 are walked too, so every root's tree is catalogued.
void VeltoAPI::walk_model(int root) {
    m_walked.clear();
    if (root == 0) root = get_model_node_root(0);
    walk_model_tree(root, all_model_identifiers_map);
    int count = get_model_root_count();
    for (int i = 1; i < count; ++i) walk_model_tree(get_model_node_root(i), all_model_identifiers_map);
}

// Keys each node by its name relative to node 0 and records its node handle and type. The root
// itself goes into the map but not into m_walked. The children of procedure nodes are not visited.
void VeltoAPI::walk_model_tree(int root, std::unordered_map<std::wstring, identifier_info>& nodes) {
    // An explicit stack of the nodes still to visit: a model of any depth is
    // walked in constant stack space, in the same order as a recursive walk.
    std::vector<int> pending{root};
    while (!pending.empty()) {
        const int node = pending.back();
        pending.pop_back();
        if (node == 0) continue;
        std::wstring name = get_model_relative_name(node, 0);
        identifier_info& entry = nodes[name];
        entry.me_handle = node;
        if (node != root) m_walked.push_back(std::move(name));
        try {
            int type = get_model_node_type(node);
            entry.me_type = type;
            if (type == ProcedureNode) continue;
        } catch (const velto_exception& e) {
            // A node whose type is unavailable keeps its previous me_type, and its children are
            // still walked.
            if (e.error_code() != NodeTypeUnavailableError) throw;
        }
        const size_t first = pending.size();
        for (int child = get_model_node_child(node); child != 0; child = get_model_node_next(child))
            pending.push_back(child);
        // Children A, B, C are pushed in that order and reversed to C, B, A, so A is popped next:
        // a depth-first preorder walk.
        std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first), pending.end());
    }
}

// Lists the walked nodes in walk order with their types. at() finds each name, because
// walk_model_tree inserts every name it records.
std::vector<std::pair<std::wstring, int>> VeltoAPI::get_model_nodes() {
    std::vector<std::pair<std::wstring, int>> result;
    result.reserve(m_walked.size());
    for (const std::wstring& name : m_walked) result.emplace_back(name, all_model_identifiers_map.at(name).me_type);
    return result;
}

std::wstring VeltoAPI::get_model_name() { return get_model_node_name(get_model_node_root(0)); }

// Looks a name up in the catalogue and opens its runtime handles the first time it is asked for,
// caching them in the entry. Once the entry counts as resolved, later calls return it unchanged.
identifier_info& VeltoAPI::get_identifier_info(const std::wstring& name) {
    auto it = all_model_identifiers_map.find(name);
    if (it == all_model_identifiers_map.end())  // the runtime's "no such identifier" (120), raised here
        throw velto_exception(UnknownIdentifierError, L"Identifier not found: " + name,
                              L"no identifier, procedure or node of that name");
    identifier_info& info = it->second;
    if (info.resolved()) return info;
    switch (info.me_type) {
    case SetNode:
    case ParameterNode:
    case ElementParameterNode:
    case StringParameterNode:
    case VariableNode: {
        // The entry is filled only once everything was read: a failure part-way
        // leaves it unresolved (and its handle released), so the next call asks again.
        identifier_info resolved = info;
        resolved.data_handle = create_identifier_handle(name);
        try {
            resolved.dimension = get_identifier_size(resolved.data_handle);
            resolved.flags = get_identifier_flags(resolved.data_handle);
            resolved.velto_type = get_identifier_type(resolved.data_handle);
            resolved.storage_type = identifier_storage_type(resolved.data_handle);
        } catch (...) {
            try {
                delete_handle(resolved.data_handle);
            } catch (const std::exception& e) {
                warn(PyExc_ResourceWarning, std::string("Error deleting handle: ") + e.what());
            }
            throw;
        }
        info = resolved;
        break;
    }
    case IndexNode:
        // An index node gets a data handle only when its range attribute is non-empty; otherwise
        // it stays unresolved and the attribute is read again on the next call.
        if (!get_attribute(info.me_handle, RangeAttribute).empty()) info.data_handle = create_identifier_handle(name);
        break;
    case ProcedureNode: {
        auto [handle, types] = create_procedure_handle(name);
        info.procedure_handle = handle;
        info.procedure_args_types = std::move(types);
        break;
    }
    default: break;
    }
    return info;
}

// Reads the set's elements by ordinal, from 1 to size. A size of 0 or less returns an empty list.
std::vector<std::wstring> VeltoAPI::get_exposed_identifiers(const std::wstring& set_name) {
    IdentifierHandles handle(this, {set_name});  // released however the reading ends
    const int size = get_identifier_size(handle[0]);
    std::vector<std::wstring> names;
    names.reserve(static_cast<size_t>(std::max(size, 0)));
    for (int ordinal = 1; ordinal <= size; ++ordinal)
        names.push_back(
            read_text([&](auto* text) { handle_error(velto->SetOrdinalToName(handle[0], ordinal, text)); }));
    return names;
}

// The declaration domain is read once per name and cached. Its set handles are deleted in
// release_handles.
VeltoAPI::IdentifierDomain& VeltoAPI::identifier_domain(const std::wstring& name, const identifier_info& info) {
    auto it = m_domains.find(name);
    if (it != m_domains.end()) return it->second;
    IdentifierDomain domain;
    domain.sets = get_declaration_domain(info.data_handle);
    return m_domains.emplace(name, std::move(domain)).first->second;
}

std::vector<int> VeltoAPI::get_declaration_domain(int data_handle) {
    return get_domain_handles(
        data_handle, [this](int handle, int* domain) { return velto->AttributeDeclarationDomain(handle, domain); });
}

// Names the handles of a domain in order. The names come before the releases, so a lookup failure
// part-way is raised again only after every handle has been released.
std::vector<std::wstring> VeltoAPI::get_domain_names(const std::vector<int>& domain) {
    std::vector<std::wstring> names;
    std::exception_ptr failure;
    try {
        for (int handle : domain) names.push_back(get_identifier_name(handle));
    } catch (...) {
        failure = std::current_exception();
    }
    // Every handle is released, also after a failed name lookup (one the runtime
    // refuses to delete is deleted later).
    for (int handle : domain) {
        ReleaseVeltoHandle(handle);
        --data_handles_count;
    }
    if (failure) std::rethrow_exception(failure);
    return names;
}

// The vector starts filled with zeros, so release skips slots whose handle was never created.
IdentifierHandles::IdentifierHandles(VeltoAPI* api, const std::vector<std::wstring>& names)
    : std::vector<int>(names.size(), 0), m_Api(api) {
    try {
        for (size_t i = 0; i < names.size(); ++i) (*this)[i] = m_Api->create_identifier_handle(names[i]);
    } catch (...) {
        release();  // the destructor of a half-built list does not run
        throw;
    }
}

IdentifierHandles::~IdentifierHandles() { release(); }

// noexcept because the destructor calls it. Each non-zero handle lowers the shared counter whether
// or not the runtime deletes it.
void IdentifierHandles::release() noexcept {
    for (int& handle : *this) {
        if (handle == 0) continue;
        ReleaseVeltoHandle(handle);  // one the runtime refuses to delete is deleted later
        --m_Api->data_handles_count;
    }
}
