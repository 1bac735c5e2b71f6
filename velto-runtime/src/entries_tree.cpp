// Project open/close and the model tree: roots, children, names, node types
// and the attribute table. Node handles are stable: a node always has the same
// handle for the life of its project, so walking the tree allocates nothing.
#include <algorithm>
#include <cstring>

#include "loader.h"
#include "runtime.h"
#include "text.h"

namespace velto {
namespace {

// Pairs a numeric code with its public name, for lookups in either direction.
struct Named {
  int code;
  const wchar_t* name;
};

// Node types known to VeltoMeTypeFromName and VeltoMeTypeNameW; any other code or name fails as
// unavailable.
constexpr Named kNodeTypes[] = {
    {kNodeSet, L"set"},
    {kNodeSection, L"section"},
    {kNodeModel, L"model"},
    {kNodeIndex, L"index"},
    {kNodeLibrary, L"library"},
    {kNodeParameter, L"parameter"},
    {kNodeElementParameter, L"element_parameter"},
    {kNodeStringParameter, L"string_parameter"},
    {kNodeVariable, L"variable"},
    {kNodeProcedure, L"procedure"},
};

// Attribute names known to the name lookups; a node carries only the attributes present in its own
// map.
constexpr Named kAttributes[] = {
    {kAttrText, L"text"},       {kAttrComment, L"comment"}, {kAttrSubsetOf, L"subset_of"},
    {kAttrIndex, L"index"},     {kAttrDomain, L"domain"},   {kAttrStorage, L"storage"},
    {kAttrDefault, L"default"}, {kAttrBegin, L"begin"},     {kAttrEnd, L"end"},
    {kAttrUnit, L"unit"},       {kAttrFormat, L"format"},   {kAttrArguments, L"arguments"},
    {kAttrRange, L"range"},
};

template <size_t N>
const wchar_t* name_of(const Named (&table)[N], int code) {
  // Linear search: the first matching code wins, and an unknown code gives nullptr for the caller
  // to report.
  for (const Named& n : table)
    if (n.code == code) return n.name;
  return nullptr;
}

// Code of a name in the table; an unknown name fails with `error`.
template <size_t N>
int code_of(const Named (&table)[N], const wchar_t* name, int error, const wchar_t* what) {
  const std::wstring_view n = read_name(name, what);
  // Names must match exactly, case included.
  for (const Named& entry : table)
    if (n == entry.name) return entry.code;
  fail(error, std::wstring(L"no ") + what + L" named '" + std::wstring(n) + L"'");
}

// 0 stands for no node in the handle outputs of the tree entry points.
int handle_or_zero(const Node* n) { return n ? n->handle : 0; }

// A name is looked up inside the scope node's library first.
Node* find_in_scope(Project& p, std::wstring_view name, int scope) {
  // A scope of 0 searches global names only. Otherwise a name x in a scope whose prefix is lib is
  // tried first as lib::x, so library names shadow global ones.
  if (scope != 0) {
    Node& s = p.node(scope);
    if (!s.prefix.empty())
      if (Node* n = p.find_node(s.prefix + L"::" + std::wstring(name))) return n;
  }
  return p.find_node(name);
}

// Returns a reference into the node's own map, so VeltoMeSetAttributeW writes in place.
std::wstring& attribute_of(Node& node, int attribute) {
  auto it = node.attributes.find(attribute);
  if (it == node.attributes.end()) {
    const wchar_t* name = name_of(kAttributes, attribute);
    // The message names the attribute when its code is known and gives the bare number otherwise.
    fail(kUnknownAttribute, name
                                ? L"node '" + node.full_name + L"' has no attribute '" + name + L"'"
                                : L"unknown attribute " + std::to_wstring(attribute));
  }
  return it->second;
}

}  // namespace
}  // namespace velto

using namespace velto;

extern "C" {

int VeltoProjectOpenW(const wchar_t* commandline, int* handle) {
  return guarded(Entry::VeltoProjectOpenW, [&] {
    const std::wstring_view path = read_name(commandline, L"the command line");
    int& out = out_ref(handle, L"handle");
    // Only one project can be open at a time.
    if (current_project()) fail(kProjectOpen, L"a project is already open; close it first");
    std::unique_ptr<Project> p = load_project(path);
    // Project handles come from the same counter as the other handles.
    p->handle = next_handle();
    out = p->handle;
    // set_project runs only after load_project has returned and the handle is assigned.
    set_project(std::move(p));
    return 1;
  });
}

// The second argument is ignored; the handle must match the current project.
int VeltoProjectClose(int handle, int) {
  return guarded(Entry::VeltoProjectClose, [&] {
    if (project().handle != handle)
      fail(kInvalidProjectHandle, L"invalid project handle " + std::to_wstring(handle));
    set_project(nullptr);
    return 1;
  });
}

int VeltoMeRootCount(int* count) {
  return guarded(Entry::VeltoMeRootCount, [&] {
    out_ref(count, L"count") = static_cast<int>(project().roots.size());
    return 1;
  });
}

int VeltoMeOpenRoot(int pos, int* node) {
  return guarded(Entry::VeltoMeOpenRoot, [&] {
    Project& p = project();
    int& out = out_ref(node, L"node");
    // Roots are numbered from 0.
    if (pos < 0 || static_cast<size_t>(pos) >= p.roots.size())
      fail(kInvalidNode, L"there is no root " + std::to_wstring(pos));
    out = p.roots[static_cast<size_t>(pos)]->handle;
    return 1;
  });
}

int VeltoMeOpenNodeW(const wchar_t* name, int scope, int* node) {
  return guarded(Entry::VeltoMeOpenNodeW, [&] {
    Project& p = project();
    const std::wstring_view n = read_name(name, L"the node name");
    int& out = out_ref(node, L"node");
    Node* found = find_in_scope(p, n, scope);
    if (found == nullptr) fail(kUnknownIdentifier, L"no node named '" + std::wstring(n) + L"'");
    out = found->handle;
    return 1;
  });
}

int VeltoMeNodeExistsW(const wchar_t* name, int scope, int* exists) {
  return guarded(Entry::VeltoMeNodeExistsW, [&] {
    Project& p = project();
    const std::wstring_view n = read_name(name, L"the node name");
    out_ref(exists, L"exists") = find_in_scope(p, n, scope) ? 1 : 0;
    return 1;
  });
}

// Closing only validates the handle; nothing is released.
int VeltoMeCloseNode(int node) {
  return guarded(Entry::VeltoMeCloseNode, [&] {
    project().node(node);  // node handles stay valid until the project closes
    return 1;
  });
}

int VeltoMeNameW(int node, VeltoStringType* name) {
  return guarded(Entry::VeltoMeNameW, [&] {
    write_text(name, project().node(node).name);
    return 1;
  });
}

int VeltoMeRelativeNameW(int node, int relative_to, VeltoStringType* name) {
  return guarded(Entry::VeltoMeRelativeNameW, [&] {
    Project& p = project();
    Node& n = p.node(node);
    // The short name is used only when both nodes sit in the same library and the node is not that
    // library itself; relative_to 0 always gives the full name.
    const Node* lib = relative_to == 0 ? nullptr : p.node(relative_to).library;
    write_text(name, lib != nullptr && lib == n.library && &n != lib ? n.name : n.full_name);
    return 1;
  });
}

int VeltoMeType(int node, int* type) {
  return guarded(Entry::VeltoMeType, [&] {
    out_ref(type, L"type") = project().node(node).type;
    return 1;
  });
}

int VeltoMeTypeFromName(const wchar_t* name) {
  // The code is the return value of the call, not an output.
  return guarded(Entry::VeltoMeTypeFromName,
                 [&] { return code_of(kNodeTypes, name, kNodeTypeUnavailable, L"node type"); });
}

int VeltoMeAttrFromName(const wchar_t* name) {
  return guarded(Entry::VeltoMeAttrFromName,
                 [&] { return code_of(kAttributes, name, kUnknownAttribute, L"attribute"); });
}

int VeltoMeTypeNameW(int type, VeltoStringType* name) {
  return guarded(Entry::VeltoMeTypeNameW, [&] {
    const wchar_t* n = name_of(kNodeTypes, type);
    if (n == nullptr)
      fail(kNodeTypeUnavailable, L"node type " + std::to_wstring(type) + L" is not available");
    write_text(name, n);
    return 1;
  });
}

int VeltoMeAttributeNameW(int attribute, VeltoStringType* name) {
  return guarded(Entry::VeltoMeAttributeNameW, [&] {
    const wchar_t* n = name_of(kAttributes, attribute);
    if (n == nullptr) fail(kUnknownAttribute, L"unknown attribute " + std::to_wstring(attribute));
    write_text(name, n);
    return 1;
  });
}

int VeltoMeGetAttributeW(int node, int attribute, VeltoStringType* text) {
  return guarded(Entry::VeltoMeGetAttributeW, [&] {
    write_text(text, attribute_of(project().node(node), attribute));
    return 1;
  });
}

int VeltoMeSetAttributeW(int node, int attribute, const wchar_t* text) {
  return guarded(Entry::VeltoMeSetAttributeW, [&] {
    Node& n = project().node(node);
    // The attribute must exist on the node before the text is read. Only text and comment can then
    // be changed; any other attribute fails as read-only.
    std::wstring& value = attribute_of(n, attribute);
    const std::wstring_view t = read_name(text, L"the attribute text");
    if (attribute != kAttrText && attribute != kAttrComment)
      fail(kReadOnlyAttribute, L"attribute '" + std::wstring(name_of(kAttributes, attribute)) +
                                   L"' of node '" + n.full_name + L"' is fixed by the model file");
    value.assign(t);
    return 1;
  });
}

int VeltoMeAttributes(int node, int* attributes, int capacity, int* count) {
  return guarded(Entry::VeltoMeAttributes, [&] {
    Node& n = project().node(node);
    int& out = out_ref(count, L"count");
    if (capacity < 0) fail(kInvalidArgument, L"negative capacity");
    if (capacity > 0 && attributes == nullptr)
      fail(kInvalidArgument, L"null pointer passed for the attributes");
    int i = 0;
    // At most capacity codes are written, but count always gets the total, so a caller can pass
    // capacity 0 to learn the size and then call again.
    for (const auto& [id, text] : n.attributes)
      if (i < capacity) attributes[i++] = id;
    out = static_cast<int>(n.attributes.size());
    return 1;
  });
}

int VeltoMeParent(int node, int* parent) {
  return guarded(Entry::VeltoMeParent, [&] {
    out_ref(parent, L"parent") = handle_or_zero(project().node(node).parent);
    return 1;
  });
}

int VeltoMeFirst(int node, int* first) {
  return guarded(Entry::VeltoMeFirst, [&] {
    Node& n = project().node(node);
    // Gives 0 when the node has no children; VeltoMeNext then walks the siblings until it returns
    // 0.
    out_ref(first, L"first") = n.children.empty() ? 0 : n.children.front()->handle;
    return 1;
  });
}

int VeltoMeNext(int node, int* next) {
  return guarded(Entry::VeltoMeNext, [&] {
    out_ref(next, L"next") = handle_or_zero(project().node(node).next_sibling);
    return 1;
  });
}

}  // extern "C"
