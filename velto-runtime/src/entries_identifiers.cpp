// Identifier handles and identifier attributes: type, storage, dimension,
// domains (as new handles the caller owns), flags, default, data version.
#include "runtime.h"
#include "text.h"

namespace velto {
namespace {

// Every entry resolves its handle through the current project. identifier_arg then follows the
// handle to the identifier it was opened on.
IdentifierHandle& handle_arg(int handle) { return project().identifier_handle(handle); }
Identifier& identifier_arg(int handle) { return *handle_arg(handle).identifier; }

// Declaration gives the domain's own sets or indices; Root replaces each with the root set it
// ultimately belongs to.
enum class DomainKind { Declaration, Root };

// One new handle per domain position: the domain's indices (declaration) or
// the root sets of their ranges (root). A set's domain is the set itself, an
// index's is its range.
int write_domain(int handle, int* domain, DomainKind kind) {
  Project& p = project();
  Identifier& id = identifier_arg(handle);
  int* out = &out_ref(domain, L"domain");
  std::vector<Identifier*> sets;
  // A data identifier has one domain position per index. Other identifiers have a single position,
  // filled by their set.
  if (id.kind == IdentifierKind::Data) {
    for (Index* index : static_cast<DataIdentifier&>(id).domain)
      sets.push_back(kind == DomainKind::Root ? static_cast<Identifier*>(index->range->root)
                                              : index);
  } else {
    Set& set = set_of(id);
    sets.push_back(kind == DomainKind::Root ? set.root : &set);
  }
  // Writes one new handle for each position, opened with flags 0. A two-dimensional parameter
  // therefore fills domain[0] and domain[1] with two fresh handles, each of which the caller must
  // delete.
  for (size_t i = 0; i < sets.size(); ++i) out[i] = p.open_handle(*sets[i], 0);
  return 1;
}

// A handle restricted to a sub-domain or sliced to fixed elements is a feature
// this runtime does not offer; all-zero arrays ask for neither.
void require_unrestricted(const int* array, int dim, const wchar_t* what) {
  // A null array asks for no restriction, just like an all-zero one.
  if (array == nullptr) return;
  for (int i = 0; i < dim; ++i)
    if (array[i] != 0)
      fail(kNotSupported, std::wstring(what) + L" is not supported by this runtime");
}

}  // namespace
}  // namespace velto

using namespace velto;

extern "C" {

int VeltoIdentifierHandleCreateW(const wchar_t* name, int* domain, int* slicing, int flags,
                                 int* handle) {
  return guarded(Entry::VeltoIdentifierHandleCreateW, [&] {
    Project& p = project();
    // The name is resolved as a model node. Nodes such as sections or procedures have no
    // identifier and are refused below.
    const std::wstring_view n = read_name(name, L"the identifier name");
    int& out = out_ref(handle, L"handle");
    Identifier* id = p.named_node(n, L"identifier").identifier;
    if (id == nullptr)
      fail(kWrongIdentifierType,
           L"'" + std::wstring(n) + L"' is a node without data, not an identifier");
    // Both arrays are checked over the identifier's dimension before any handle opens, so a
    // refusal leaves no handle behind.
    require_unrestricted(domain, id->dimension(), L"a domain restriction");
    require_unrestricted(slicing, id->dimension(), L"slicing");
    out = p.open_handle(*id, flags);
    return 1;
  });
}

int VeltoIdentifierHandleDelete(int handle) {
  return guarded(Entry::VeltoIdentifierHandleDelete, [&] {
    project().delete_identifier_handle(handle);
    return 1;
  });
}

int VeltoIdentifierEmpty(int handle) {
  return guarded(Entry::VeltoIdentifierEmpty, [&] {
    project().empty(identifier_arg(handle));
    return 1;
  });
}

int VeltoIdentifierCleanup(int handle) {
  return guarded(Entry::VeltoIdentifierCleanup, [&] {
    // The handle is still resolved, in the same way as every other entry here.
    identifier_arg(handle);  // nothing to clean: removed elements leave nothing behind
    return 1;
  });
}

int VeltoIdentifierUpdate(int handle) {
  return guarded(Entry::VeltoIdentifierUpdate, [&] {
    identifier_arg(handle);  // values are never derived, so always up to date
    return 1;
  });
}

int VeltoIdentifierDataVersion(int handle, int* version) {
  return guarded(Entry::VeltoIdentifierDataVersion, [&] {
    Identifier& id = identifier_arg(handle);
    // An index has no data of its own, so it reports the version of its set.
    const Identifier& source = id.kind == IdentifierKind::Index ? set_of(id) : id;
    // Masking keeps the result non-negative as an int: a version of 0x80000001 reports 1.
    out_ref(version, L"version") = static_cast<int>(source.version & 0x7fffffff);
    return 1;
  });
}

int VeltoAttributeNameW(int handle, VeltoStringType* name) {
  return guarded(Entry::VeltoAttributeNameW, [&] {
    write_text(name, identifier_arg(handle).name);
    return 1;
  });
}

int VeltoAttributeType(int handle, int* type) {
  return guarded(Entry::VeltoAttributeType, [&] {
    out_ref(type, L"type") = identifier_arg(handle).type();
    return 1;
  });
}

int VeltoAttributeStorage(int handle, int* storage) {
  return guarded(Entry::VeltoAttributeStorage, [&] {
    out_ref(storage, L"storage") = identifier_arg(handle).storage();
    return 1;
  });
}

int VeltoAttributeDefaultW(int handle, VeltoValueType* value) {
  return guarded(Entry::VeltoAttributeDefaultW, [&] {
    Identifier& id = identifier_arg(handle);
    VeltoValueType& out = out_ref(value, L"value");
    if (id.kind != IdentifierKind::Data) {
      // Writing Double zeroes the first eight bytes, so an Int read also sees 0.
      out.Double = 0;  // membership and element values default to 0
      return 1;
    }
    auto& data = static_cast<DataIdentifier&>(id);
    switch (data.storage_code) {
      case kStorageDouble: out.Double = data.default_double; break;
      case kStorageString: write_text(&out.String, data.default_text); break;
      default: {
        const int64_t wide = data.default_int;
        // Copies all eight bytes, as the interface's value layout requires. A default of -1 sets
        // every byte, so Int still reads -1.
        std::memcpy(&out, &wide, sizeof wide);
      }
    }
    return 1;
  });
}

int VeltoAttributeDimension(int handle, int* full, int* sliced) {
  return guarded(Entry::VeltoAttributeDimension, [&] {
    const int dim = identifier_arg(handle).dimension();
    int& f = out_ref(full, L"full dimension");
    int& s = out_ref(sliced, L"sliced dimension");
    f = dim;
    // The sliced dimension always equals the full one, because handles cannot be sliced.
    s = dim;
    return 1;
  });
}

int VeltoAttributeDeclarationDomain(int handle, int* domain) {
  return guarded(Entry::VeltoAttributeDeclarationDomain,
                 [&] { return write_domain(handle, domain, DomainKind::Declaration); });
}

int VeltoAttributeCallDomain(int handle, int* domain) {
  // Identical to the declaration domain: handles cannot carry a domain restriction, so the domain
  // a call uses never narrows.
  return guarded(Entry::VeltoAttributeCallDomain,
                 [&] { return write_domain(handle, domain, DomainKind::Declaration); });
}

int VeltoAttributeRootDomain(int handle, int* domain) {
  return guarded(Entry::VeltoAttributeRootDomain,
                 [&] { return write_domain(handle, domain, DomainKind::Root); });
}

int VeltoAttributeSlicing(int handle, int* slicing) {
  return guarded(Entry::VeltoAttributeSlicing, [&] {
    const int dim = identifier_arg(handle).dimension();
    int* out = &out_ref(slicing, L"slicing");
    // Writes exactly dim zeros, one per domain position. A scalar writes nothing.
    std::fill_n(out, dim, 0);  // handles are never sliced
    return 1;
  });
}

int VeltoAttributeFlagsSet(int handle, int flags) {
  return guarded(Entry::VeltoAttributeFlagsSet, [&] {
    handle_arg(handle).flags = flags;
    return 1;
  });
}

int VeltoAttributeFlagsGet(int handle, int* flags) {
  return guarded(Entry::VeltoAttributeFlagsGet, [&] {
    out_ref(flags, L"flags") = handle_arg(handle).flags;
    return 1;
  });
}

int VeltoAttributeElementRange(int handle, int* set_handle) {
  return guarded(Entry::VeltoAttributeElementRange, [&] {
    Project& p = project();
    Identifier& id = identifier_arg(handle);
    int& out = out_ref(set_handle, L"set handle");
    // Only data identifiers can carry a range, and a data identifier without one fails as well.
    Set* range = id.kind == IdentifierKind::Data ? static_cast<DataIdentifier&>(id).range : nullptr;
    if (range == nullptr) fail(kWrongIdentifierType, describe(id) + L" has no element range");
    out = p.open_handle(*range, 0);
    return 1;
  });
}

int VeltoAttributeSubsetOf(int handle, int* set_handle) {
  return guarded(Entry::VeltoAttributeSubsetOf, [&] {
    Project& p = project();
    Set& set = set_of(identifier_arg(handle));
    int& out = out_ref(set_handle, L"set handle");
    // A set with no parent, such as a root set, yields 0 instead of a handle.
    out = set.parent ? p.open_handle(*set.parent, 0) : 0;
    return 1;
  });
}

}  // extern "C"
