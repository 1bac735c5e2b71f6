// Reads a JSON model file into a Project. Every problem is reported as an
// ApiError naming the file and either the line and column (JSON syntax) or the
// node concerned; README.md describes the format.
#include "loader.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <unordered_map>

#include "runtime.h"
#include "text.h"

namespace velto {
namespace {

using json = nlohmann::json;

// One entry of the kind table: the NodeKind stored on the node, the type number it reports, the
// JSON fields a declaration of this kind may carry, and the attributes set_texts gives it as empty
// entries until a later phase fills them.
struct KindInfo {
  const char* name;
  NodeKind kind;
  int type;
  std::initializer_list<const char*> fields;  // besides kind, name, text, comment
  std::initializer_list<int> attributes;      // besides text and comment
};

// Looked up by the "kind" field of each child declaration. A calendar reports the same type number
// as a set, so only its NodeKind tells the two apart. A section's only field of its own is
// "nodes".
const KindInfo kKinds[] = {
    {"section", NodeKind::Section, kNodeSection, {"nodes"}, {}},
    {"set",
     NodeKind::Set,
     kNodeSet,
     {"subset_of", "index", "elements"},
     {kAttrSubsetOf, kAttrIndex}},
    {"calendar",
     NodeKind::Calendar,
     kNodeSet,
     {"begin", "end", "unit", "format", "index"},
     {kAttrIndex, kAttrBegin, kAttrEnd, kAttrUnit, kAttrFormat}},
    {"index", NodeKind::Index, kNodeIndex, {"range"}, {kAttrRange}},
    {"parameter",
     NodeKind::Parameter,
     kNodeParameter,
     {"domain", "storage", "default", "data"},
     {kAttrDomain, kAttrStorage, kAttrDefault}},
    {"element_parameter",
     NodeKind::ElementParameter,
     kNodeElementParameter,
     {"domain", "range", "data"},
     {kAttrDomain, kAttrRange}},
    {"string_parameter",
     NodeKind::StringParameter,
     kNodeStringParameter,
     {"domain", "default", "data"},
     {kAttrDomain, kAttrDefault}},
    {"variable",
     NodeKind::Variable,
     kNodeVariable,
     {"domain", "default", "data"},
     {kAttrDomain, kAttrDefault}},
    {"procedure", NodeKind::Procedure, kNodeProcedure, {"arguments", "action"}, {kAttrArguments}},
};

// Linear search by exact name; returns nullptr for any name not in the table, including the empty
// string add_declared passes when "kind" is not a JSON string.
const KindInfo* kind_info(std::string_view name) {
  for (const KindInfo& k : kKinds)
    if (name == k.name) return &k;
  return nullptr;
}

// Puts kListSeparator between parts, never before the first or after the last: {"a", "b"} gives
// "a", the separator, then "b"; an empty vector gives an empty string.
std::wstring join(const std::vector<std::wstring>& parts) {
  std::wstring out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += kListSeparator;
    out += parts[i];
  }
  return out;
}

// Why a node name or library prefix is refused; empty when it is accepted.
// `declared`: given in the file, rather than taken from the file's name (which
// only the model's root carries, and no list ever holds).
std::wstring node_name_problem(std::wstring_view name, bool declared = true) {
  // An empty name is refused even when it comes from the file name.
  if (name.empty()) return L"it is empty";
  // Checked for every name, declared or not, since full names are built as prefix, "::", name and
  // must stay unambiguous.
  if (name.find(L"::") != std::wstring_view::npos)
    return L"it contains \"::\", which joins a library prefix to a name";
  // Only declared names go through name_problem; a root name taken from the file stem skips it.
  return declared ? name_problem(name) : std::wstring();
}

// Builds the project in two stages. load walks the JSON tree once, creating a Node for every
// declaration and remembering each child declaration in pending_. It then runs resolution passes
// over pending_, each of which needs identifiers created by the passes before it.
class Loader {
 public:
  // Keeps a reference to the project, which must outlive the loader.
  Loader(Project& p, std::wstring file) : p_(p), file_(std::move(file)) {}

  // The pass order is required: sets before indices (an index's range is a Set identifier),
  // indices before data identifiers (a domain needs Index identifiers that have a range), data
  // identifiers before procedures (record and empty targets must already have identifiers), and
  // siblings last, once every child, including the index nodes made for sets, exists.
  void load(const json& doc) {
    // Every later access treats the document as an object.
    if (!doc.is_object()) fail_at(nullptr, L"the model must be a JSON object");
    check_fields(nullptr, doc, {"name", "nodes", "libraries", "text", "comment"});
    // A name taken from the file name is never joined into a list: only a
    // declared one has to follow the name rule.
    const bool declared = doc.contains("name");
    // "model.json" without a "name" field gives the model the name "model".
    std::wstring model_name = declared ? text(nullptr, doc["name"], "name") : stem();
    // A root has no parent and an empty prefix, so its full name is just its name.
    Node& model =
        add_node(nullptr, NodeKind::Model, kNodeModel, model_name, nullptr, L"", declared);
    set_texts(model, doc, {});
    // The model is the first root; add_library compares each new prefix against every root already
    // listed.
    p_.roots.push_back(&model);
    // Depth 0: the model itself is not a section.
    if (const json* nodes = member(doc, "nodes")) add_children(model, *nodes, 0);
    if (const json* libs = member(doc, "libraries")) {
      if (!libs->is_array()) fail_at(nullptr, L"\"libraries\" must be a list");
      for (const json& lib : *libs) add_library(lib);
    }
    resolve_sets();
    resolve_indices();
    resolve_data_identifiers();
    resolve_procedures();
    link_siblings();
  }

 private:
  // One child declaration awaiting resolution. decl points into the parsed document, so that
  // document must stay alive until load returns.
  struct Pending {
    Node* node;
    const json* decl;
  };

  // ---- errors -------------------------------------------------------------

  [[noreturn]] void fail_at(const Node* node, const std::wstring& what) const {
    // Messages read like "model.json: node 'Demand': unknown field "x""; without a node only the
    // file is named.
    std::wstring where = file_ + L": ";
    if (node) where += L"node '" + node->full_name + L"': ";
    // Every model problem uses kModelError; only JSON syntax uses kModelSyntax, raised outside the
    // loader.
    fail(kModelError, where + what);
  }

  // Strips everything up to the last '/' and then the last extension: "dir/a.b.json" gives "a.b".
  // A name whose only dot leads, such as ".model", is kept whole; a backslash is not treated as a
  // separator.
  std::wstring stem() const {
    const size_t slash = file_.find_last_of(L'/');
    std::wstring base = file_.substr(slash == std::wstring::npos ? 0 : slash + 1);
    const size_t dot = base.rfind(L'.');
    return dot == std::wstring::npos || dot == 0 ? base : base.substr(0, dot);
  }

  // ---- JSON access ----------------------------------------------------------

  static const json* member(const json& obj, const char* key) {
    // For a value that is not an object, nlohmann's find returns end(), so the result is nullptr.
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
  }

  // Fails on the first key not in allowed. nlohmann::json keeps object keys sorted, so when
  // several are unknown, the alphabetically first is reported.
  void check_fields(const Node* node, const json& obj, std::initializer_list<const char*> allowed) {
    for (auto it = obj.begin(); it != obj.end(); ++it) {
      const bool ok =
          std::any_of(allowed.begin(), allowed.end(), [&](const char* f) { return it.key() == f; });
      if (!ok) fail_at(node, L"unknown field \"" + widen(it.key()) + L"\"");
    }
  }

  std::wstring text(const Node* node, const json& v, const char* what) {
    // The error names the field, as in ""text" must be a string".
    if (!v.is_string()) fail_at(node, L"\"" + widen(what) + L"\" must be a string");
    return widen(v.get_ref<const std::string&>());
  }

  // Reads a list of strings; a lone string is accepted only where single_allowed is set, as for a
  // set's "index". An empty list yields an empty vector.
  std::vector<std::wstring> names(const Node* node, const json& v, const char* what,
                                  bool single_allowed) {
    std::vector<std::wstring> out;
    if (single_allowed && v.is_string()) {
      out.push_back(text(node, v, what));
      return out;
    }
    if (!v.is_array()) fail_at(node, L"\"" + widen(what) + L"\" must be a list of names");
    for (const json& item : v) out.push_back(text(node, item, what));
    return out;
  }

  // ---- nodes ---------------------------------------------------------------

  Node& add_node(Node* parent, NodeKind kind, int type, const std::wstring& name, Node* library,
                 const std::wstring& prefix, bool declared = true) {
    // parent is used here only to place the error; for a root it is null and the message names the
    // file alone.
    const std::wstring problem = node_name_problem(name, declared);
    if (!problem.empty())
      fail_at(parent, L"invalid node name " + quote_name(name) + L": " + problem);
    auto node = std::make_unique<Node>();
    node->kind = kind;
    node->type = type;
    node->name = name;
    node->library = library;
    node->prefix = prefix;
    const bool is_root = parent == nullptr;
    // Library descendants get "prefix::name", so a node "x" under a library with prefix "u"
    // becomes "u::x". A root keeps its bare name even when it has a prefix.
    node->full_name = prefix.empty() || is_root ? name : prefix + L"::" + name;
    node->parent = parent;
    // Handles are node_base plus the node's position in p_.nodes; load_project reserves these
    // numbers once loading succeeds.
    node->handle = p_.node_base + static_cast<int>(p_.nodes.size());
    // Full names are unique across the model and all libraries. The check runs before the node is
    // stored, so a refused duplicate is freed with its unique_ptr.
    if (!p_.by_name.emplace(node->full_name, node.get()).second)
      fail_at(parent, L"duplicate name '" + node->full_name + L"'");
    // Children keep declaration order, which link_siblings turns into the sibling chain.
    if (parent) parent->children.push_back(node.get());
    p_.nodes.push_back(std::move(node));
    return *p_.nodes.back();
  }

  // Text and comment always get an entry, empty when absent. Each attribute listed for the kind is
  // touched so that it has an entry, empty until a later pass fills it.
  void set_texts(Node& node, const json& decl, std::initializer_list<int> attributes) {
    node.attributes[kAttrText] = decl.contains("text") ? text(&node, decl["text"], "text") : L"";
    node.attributes[kAttrComment] =
        decl.contains("comment") ? text(&node, decl["comment"], "comment") : L"";
    for (int a : attributes) node.attributes[a];
  }

  void add_library(const json& lib) {
    // Each library becomes one more root, after the model.
    if (!lib.is_object()) fail_at(nullptr, L"a library must be an object");
    check_fields(nullptr, lib, {"name", "prefix", "nodes", "text", "comment"});
    // Both are needed: the name names the root node and the prefix qualifies every node below it.
    if (!lib.contains("name") || !lib.contains("prefix"))
      fail_at(nullptr, L"a library needs a \"name\" and a \"prefix\"");
    const std::wstring name = text(nullptr, lib["name"], "name");
    const std::wstring prefix = text(nullptr, lib["prefix"], "prefix");
    // The prefix follows the node-name rule, so it can be neither empty nor contain "::".
    if (const std::wstring problem = node_name_problem(prefix); !problem.empty())
      fail_at(nullptr, L"library " + quote_name(name) + L" has an invalid prefix " +
                           quote_name(prefix) + L": " + problem);
    // The model's empty prefix can never match, since an empty prefix is refused above.
    for (Node* root : p_.roots)
      if (root->prefix == prefix)
        fail_at(nullptr, L"two libraries use the prefix '" + prefix + L"'");
    Node& root = add_node(nullptr, NodeKind::Library, kNodeLibrary, name, nullptr, prefix);
    // A library root is its own library; add_declared copies parent.library, so every descendant
    // points at this root.
    root.library = &root;
    set_texts(root, lib, {});
    p_.roots.push_back(&root);
    if (const json* nodes = member(lib, "nodes")) add_children(root, *nodes, 0);
  }

  // `depth`: the number of sections enclosing the children, the parent included.
  void add_children(Node& parent, const json& list, int depth) {
    if (!list.is_array()) fail_at(&parent, L"\"nodes\" must be a list");
    for (const json& decl : list) add_declared(parent, decl, depth);
  }

  // The node is created before its fields are checked, so an unknown-field error can name it. Its
  // library and prefix are inherited from the parent.
  void add_declared(Node& parent, const json& decl, int depth) {
    if (!decl.is_object() || !decl.contains("kind") || !decl.contains("name"))
      fail_at(&parent, L"every child node must be an object with \"kind\" and \"name\"");
    const std::wstring name = text(&parent, decl["name"], "name");
    // A non-string kind becomes "", which kind_info never matches, so it is reported as an unknown
    // kind.
    const std::string kind_name = decl["kind"].is_string() ? decl["kind"].get<std::string>() : "";
    const KindInfo* info = kind_info(kind_name);
    if (info == nullptr)
      fail_at(&parent, L"node '" + name + L"' has unknown kind \"" + widen(kind_name) + L"\"");
    Node& node = add_node(&parent, info->kind, info->type, name, parent.library, parent.prefix);
    // Allowed keys are the four common ones plus the kind's own fields from the table.
    for (auto it = decl.begin(); it != decl.end(); ++it) {
      const std::string& key = it.key();
      const bool common = key == "kind" || key == "name" || key == "text" || key == "comment";
      const bool own = std::any_of(info->fields.begin(), info->fields.end(),
                                   [&](const char* f) { return key == f; });
      if (!common && !own) fail_at(&node, L"unknown field \"" + widen(key) + L"\"");
    }
    set_texts(node, decl, info->attributes);
    // pending_ ends up in preorder: a section's entry precedes its children's. Every resolution
    // pass, and so the order in which errors are found, follows it.
    pending_.push_back({&node, &decl});
    if (info->kind == NodeKind::Section) {
      // Checked before descending: the walk recurses once per level.
      if (depth + 1 > kMaxSectionDepth)
        fail_at(&node,
                L"section nesting deeper than " + std::to_wstring(kMaxSectionDepth) + L" levels");
      if (const json* nodes = member(decl, "nodes")) add_children(node, *nodes, depth + 1);
    }
    // A set's "index" creates index child nodes directly. They are kept in set_indices_ rather
    // than pending_, so resolve_indices gives them identifiers ranging over this set.
    if (info->kind == NodeKind::Set || info->kind == NodeKind::Calendar) {
      if (const json* index = member(decl, "index")) {
        std::vector<std::wstring> full_names;
        for (const auto& n : names(&node, *index, "index", true)) {
          Node& index_node =
              add_node(&node, NodeKind::Index, kNodeIndex, n, node.library, node.prefix);
          full_names.push_back(index_node.full_name);
          // An empty object gives the generated index empty text and comment.
          set_texts(index_node, json::object(), {kAttrRange});
          // The range attribute holds the set's full name, the same form resolve_indices writes
          // for standalone indices.
          index_node.attributes[kAttrRange] = node.full_name;
          set_indices_.push_back({&index_node, &node});
        }
        // The set lists its indices by full name, joined with the list separator.
        node.attributes[kAttrIndex] = join(full_names);
      }
    }
  }

  // Each child points to the one declared after it; the last child's next_sibling is not set here.
  void link_siblings() {
    for (auto& n : p_.nodes)
      for (size_t i = 0; i + 1 < n->children.size(); ++i)
        n->children[i]->next_sibling = n->children[i + 1];
  }

  // A reference from inside a library prefers the library's own node.
  Node* resolve(const Node& from, const std::wstring& ref) const {
    if (!from.prefix.empty())
      if (Node* n = p_.find_node(from.prefix + L"::" + ref)) return n;
    return p_.find_node(ref);
  }

  // Names the identifier after its node's full name and links node and identifier both ways.
  // Ownership moves into p_.identifiers; the returned pointer stays valid because the object
  // itself does not move.
  template <class T>
  T* own(std::unique_ptr<T> ident, Node& node) {
    ident->name = node.full_name;
    ident->node = &node;
    node.identifier = ident.get();
    T* raw = ident.get();
    p_.identifiers.push_back(std::move(ident));
    return raw;
  }

  // Accepts set and calendar nodes only. The cast is valid because resolve_sets gives every set
  // and calendar node a Set before any reference is resolved.
  Set* resolve_set(const Node& from, const std::wstring& ref, const wchar_t* role) {
    Node* n = resolve(from, ref);
    if (n == nullptr || (n->kind != NodeKind::Set && n->kind != NodeKind::Calendar))
      fail_at(&from, std::wstring(L"unknown ") + role + L" '" + ref + L"'");
    return static_cast<Set*>(n->identifier);
  }

  // ---- sets ------------------------------------------------------------------

  void resolve_sets() {
    std::vector<Pending> sets;
    for (const Pending& pd : pending_)
      if (pd.node->kind == NodeKind::Set || pd.node->kind == NodeKind::Calendar) {
        // All Set identifiers exist before any "subset_of" is read, so a set may name a parent
        // declared after it.
        own(std::make_unique<Set>(), *pd.node);
        sets.push_back(pd);
      }
    for (const Pending& pd : sets) {
      auto* set = static_cast<Set*>(pd.node->identifier);
      if (const json* parent = member(*pd.decl, "subset_of")) {
        const std::wstring ref = text(pd.node, *parent, "subset_of");
        set->parent = resolve_set(*pd.node, ref, L"set");
        // The attribute takes the parent's full name even when the reference was written short
        // within a library.
        pd.node->attributes[kAttrSubsetOf] = set->parent->name;
        // A parent lists its subsets in declaration order.
        set->parent->subsets.push_back(set);
      }
    }
    // Each set's root and depth, in one walk up from each set that stops at
    // the first set already placed: every set is placed once. A walk that
    // comes back to a set of its own path has met a cycle; it is reported for
    // the first set in declaration order whose walk does.
    constexpr size_t kOnPath = SIZE_MAX;
    // kOnPath marks a set on the current walk that has no depth yet; any other value is a placed
    // set's depth.
    std::unordered_map<const Set*, size_t> depth_of;
    std::vector<Set*> path;
    size_t max_depth = 0;
    for (const Pending& pd : sets) {
      path.clear();
      Set* above = static_cast<Set*>(pd.node->identifier);
      for (; above != nullptr; above = above->parent) {
        // Declared C (subset of B), B (subset of A), A: the walk from C marks C, B and A, ends at
        // A's null parent, and places A at 0, B at 1 and C at 2. The walks from B and A stop at
        // once. For X subset of Y and Y subset of X, the walk from X meets X again while it is
        // still marked kOnPath.
        const auto [it, added] = depth_of.try_emplace(above, kOnPath);
        if (!added) {
          if (it->second == kOnPath) fail_at(pd.node, L"subsets form a cycle");
          break;
        }
        path.push_back(above);
      }
      // `above`: a set placed before, or none when the path ends at a root.
      Set* const root = above ? above->root : path.back();
      // When the walk stopped at a placed set, numbering continues one below it; otherwise the top
      // of the path is a root at depth 0.
      size_t depth = above ? depth_of[above] + 1 : 0;
      // Walks the path from its top down, so each set's depth is one more than its parent's.
      for (auto it = path.rbegin(); it != path.rend(); ++it, ++depth) {
        (*it)->root = root;
        depth_of[*it] = depth;
        max_depth = std::max(max_depth, depth);
      }
    }
    // Sets above their subsets, each level in declaration order (a counting
    // sort by depth), so that a subset's elements are checked against a set
    // that has its own.
    auto depth = [&](const Pending& pd) {
      return depth_of[static_cast<Set*>(pd.node->identifier)];
    };
    // Declared depths 1, 0, 1: the counts go one slot up, giving [0, 1, 2], and the running sums
    // give starts [0, 1, 3]. Placing in declaration order yields second, first, third, keeping
    // declaration order within each depth.
    std::vector<size_t> first_at(max_depth + 2, 0);
    for (const Pending& pd : sets) ++first_at[depth(pd) + 1];
    for (size_t d = 1; d < first_at.size(); ++d) first_at[d] += first_at[d - 1];
    std::vector<Pending> by_depth(sets.size());
    for (const Pending& pd : sets) by_depth[first_at[depth(pd)]++] = pd;
    // Roots are filled first, so a subset always finds its root's element space, and its parent's
    // elements, already in place.
    for (const Pending& pd : by_depth) {
      auto* set = static_cast<Set*>(pd.node->identifier);
      if (pd.node->kind == NodeKind::Calendar)
        make_calendar(*set, *pd.node, *pd.decl);
      else
        add_elements(*set, *pd.node, *pd.decl);
    }
  }

  // A root set owns a new element space even with no elements, so its subsets and the values read
  // later always find one. A subset adds no names: it looks up numbers in its root's space and
  // takes only elements its parent holds.
  void add_elements(Set& set, Node& node, const json& decl) {
    if (set.parent == nullptr) set.space = std::make_unique<ElementSpace>();
    const json* elements = member(decl, "elements");
    if (elements == nullptr) return;
    for (const std::wstring& given : names(&node, *elements, "elements", false)) {
      std::wstring scratch;
      // scratch is declared per element and outlives every use of checked.name in this iteration.
      ElementName checked = element_name(given, scratch);
      if (!checked.valid()) fail_at(&node, checked.problem);
      const std::wstring_view name = checked.name;
      uint32_t e = 0;
      if (set.parent == nullptr) {
        e = set.space->add_normal(name);
      } else {
        e = set.root->space->find(name);
        if (!set.parent->contains(e))
          fail_at(&node,
                  L"element '" + std::wstring(name) + L"' is not in " + describe(*set.parent));
      }
      // An element number of 0, or an insert the set refuses because it already holds the element,
      // is reported as a repeated name.
      if (e == 0 || !set.insert(e))
        fail_at(&node, L"element '" + std::wstring(name) + L"' appears twice");
    }
  }

  // Needs "begin", "end" and "unit"; "format" defaults by unit. Slot names become the set's
  // elements in slot order, each checked by the element-name rule. A std::invalid_argument from
  // the calendar becomes a model error.
  void make_calendar(Set& set, Node& node, const json& decl) {
    auto required = [&](const char* key) -> std::string {
      const json* v = member(decl, key);
      if (v == nullptr) fail_at(&node, L"a calendar needs \"" + widen(key) + L"\"");
      // Dates and units are parsed from narrow strings.
      return narrow(text(&node, *v, key));
    };
    const std::string begin_text = required("begin"), end_text = required("end"),
                      unit_text = required("unit");
    const auto begin = parse_datetime(begin_text), end = parse_datetime(end_text);
    if (!begin || !end)
      fail_at(&node, L"\"begin\" and \"end\" must be dates like 2024-01-31 or 2024-01-31 06:00:00");
    const auto unit = parse_unit(unit_text);
    if (!unit) fail_at(&node, L"unknown unit \"" + widen(unit_text) + L"\"");
    const std::wstring format = decl.contains("format") ? text(&node, decl["format"], "format")
                                                        : std::wstring(default_format(*unit));
    try {
      set.calendar = std::make_unique<Calendar>(*begin, *end, *unit, format);
      set.space = std::make_unique<ElementSpace>();
      const size_t slots = set.calendar->size();
      std::wstring formatted, scratch, refused;
      // Sizes the reservation from the first name: 365 slots with 10-character names reserve 365
      // entries and 4015 characters.
      set.calendar->name(0, formatted);  // names of one format have about one length
      set.space->reserve(slots, slots * (formatted.size() + 1));
      for (size_t i = 0; i < slots; ++i) {
        set.calendar->name(i, formatted);
        ElementName checked = element_name(formatted, scratch);
        // The first refused name stops the fill; it is reported only after the check for repeated
        // names.
        if (!checked.valid()) {
          refused = std::move(checked.problem);
          break;
        }
        // Each slot's name is appended to the space and its number inserted into the set, so the
        // set holds every slot up to any refused one.
        set.insert(set.space->append(checked.name));
      }
      // Slot by slot: two slots of one name before a refused one are reported first.
      if (const uint32_t e = set.space->index_appended())
        fail_at(&node, L"format \"" + format + L"\" gives two time slots the name '" +
                           std::wstring(set.space->name(e)) + L"'");
      if (!refused.empty())
        fail_at(&node,
                L"format \"" + format + L"\" gives a time slot a name that is refused: " + refused);
    } catch (const std::invalid_argument& e) {
      fail_at(&node, widen(e.what()));
    }
    // Attributes keep the texts as written, not re-formatted from the parsed dates.
    node.attributes[kAttrBegin] = widen(begin_text);
    node.attributes[kAttrEnd] = widen(end_text);
    node.attributes[kAttrUnit] = widen(unit_text);
    node.attributes[kAttrFormat] = format;
  }

  // ---- indices and data ------------------------------------------------------

  void resolve_indices() {
    for (const auto& [index_node, set_node] : set_indices_)
      own(std::make_unique<Index>(), *index_node)->range = static_cast<Set*>(set_node->identifier);
    for (const Pending& pd : pending_) {
      if (pd.node->kind != NodeKind::Index) continue;
      const json* range = member(*pd.decl, "range");
      // Such an index keeps a null identifier, which resolve_data_identifiers refuses in any
      // domain.
      if (range == nullptr) continue;  // an index without a range has no data
      Set* set = resolve_set(*pd.node, text(pd.node, *range, "range"), L"range");
      own(std::make_unique<Index>(), *pd.node)->range = set;
      // Stored as the set's full name, whatever form the reference had.
      pd.node->attributes[kAttrRange] = set->name;
    }
  }

  // Storage defaults by kind: double for parameters and variables, integer for element parameters
  // (element numbers), string for string parameters. Only a parameter may declare "storage" under
  // the field table, so the others keep their default.
  void resolve_data_identifiers() {
    for (const Pending& pd : pending_) {
      Node& node = *pd.node;
      const json& decl = *pd.decl;
      int type = 0, storage = kStorageDouble;
      switch (node.kind) {
        case NodeKind::Parameter: type = kTypeParameter; break;
        case NodeKind::ElementParameter:
          type = kTypeElementParameter;
          storage = kStorageInteger;
          break;
        case NodeKind::StringParameter:
          type = kTypeStringParameter;
          storage = kStorageString;
          break;
        case NodeKind::Variable: type = kTypeVariable; break;
        default: continue;
      }
      // Accepted names are "double", "integer" and "binary"; "string" is not among them.
      if (const json* s = member(decl, "storage")) {
        const std::wstring st = text(&node, *s, "storage");
        if (st == L"double")
          storage = kStorageDouble;
        else if (st == L"integer")
          storage = kStorageInteger;
        else if (st == L"binary")
          storage = kStorageBinary;
        else
          fail_at(&node, L"unknown storage \"" + st + L"\"");
        node.attributes[kAttrStorage] = st;
      } else if (node.kind == NodeKind::Parameter) {
        // An undeclared storage still shows as "double" on a parameter.
        node.attributes[kAttrStorage] = L"double";
      }
      std::vector<Index*> domain;
      std::vector<std::wstring> domain_names;
      if (const json* d = member(decl, "domain")) {
        // Domain references resolve like any other; each must be an index whose range is known.
        for (const std::wstring& ref : names(&node, *d, "domain", false)) {
          Node* n = resolve(node, ref);
          if (n == nullptr || n->kind != NodeKind::Index)
            fail_at(&node, L"unknown index '" + ref + L"'");
          if (n->identifier == nullptr) fail_at(&node, L"index '" + ref + L"' has no range");
          domain.push_back(static_cast<Index*>(n->identifier));
          domain_names.push_back(n->full_name);
        }
        if (domain.size() > kMaxDimension) fail_at(&node, L"more than 32 indices");
        // Lists the domain by full names, in the declared order.
        node.attributes[kAttrDomain] = join(domain_names);
      }
      Set* range = nullptr;
      if (node.kind == NodeKind::ElementParameter) {
        const json* r = member(decl, "range");
        // An element parameter must have a range: its values are element numbers of that set.
        if (r == nullptr) fail_at(&node, L"an element parameter needs a \"range\"");
        range = resolve_set(node, text(&node, *r, "range"), L"range");
        node.attributes[kAttrRange] = range->name;
      }
      // domain_sets, read just below, holds one set per domain position; load_data reads it the
      // same way.
      auto* ident =
          own(std::make_unique<DataIdentifier>(type, storage, std::move(domain), range), node);
      // Once per set: the identifier, if it is there already, is the last user
      // added (without a search, which would make many users quadratic).
      auto use = [ident](Set* s) {
        if (s->users.empty() || s->users.back() != ident) s->users.push_back(ident);
      };
      for (Set* s : ident->domain_sets) use(s);
      if (range) use(range);
      // The default is set before the data is read, so values equal to it are never stored.
      if (const json* def = member(decl, "default")) {
        set_default(*ident, *def);
        // A string default is kept as written; any other is shown as nlohmann prints it, such as
        // "2.5" or "true".
        node.attributes[kAttrDefault] =
            def->is_string() ? text(&node, *def, "default") : widen(def->dump());
      }
      if (const json* data = member(decl, "data")) load_data(*ident, *data);
    }
  }

  // Converts a JSON value for the identifier's storage; fails naming `where`.
  template <class V>
  V value_of(DataIdentifier& id, const json& v, const std::wstring& where) {
    const Node* node = id.node;
    if constexpr (std::is_same_v<V, std::wstring>) {
      if (!v.is_string()) fail_at(node, where + L"a string is expected");
      return widen(v.get_ref<const std::string&>());
    } else if constexpr (std::is_same_v<V, double>) {
      if (!v.is_number()) fail_at(node, where + L"a number is expected");
      return v.get<double>();
    } else {
      // For an element parameter the value is an element name, looked up in its range's root space
      // and required to be in the range itself; the element number is returned.
      if (id.range) {
        if (!v.is_string()) fail_at(node, where + L"an element name is expected");
        const std::wstring name = widen(v.get_ref<const std::string&>());
        const uint32_t e = id.range->root->space->find(name);
        if (!id.range->contains(e))
          fail_at(node, where + L"element '" + name + L"' is not in " + describe(*id.range));
        return static_cast<int32_t>(e);
      }
      // A boolean is accepted only for binary storage: true gives 1 and false 0.
      if (v.is_boolean() && id.storage_code == kStorageBinary) return v.get<bool>() ? 1 : 0;
      // Only a number is quoted back: dump() recurses, and a value may nest deeply.
      if (!v.is_number()) fail_at(node, where + L"a number is expected");
      const double d = v.get<double>();
      // Binary takes 0 or 1. Integer takes whole numbers in the int32 range: 3.0 gives 3, while
      // 2.5 and 2147483648 fail.
      const bool fits = id.storage_code == kStorageBinary
                            ? (d == 0 || d == 1)
                            : (std::trunc(d) == d && d >= INT32_MIN && d <= INT32_MAX);
      if (!fits)
        fail_at(node, where + L"value " + widen(v.dump()) + L" does not fit " +
                          (id.storage_code == kStorageBinary ? L"binary" : L"integer") +
                          L" storage");
      return static_cast<int32_t>(d);
    }
  }

  // Integer and binary storage, element parameters included, keep their default in default_int.
  void set_default(DataIdentifier& id, const json& v) {
    const std::wstring where = L"\"default\": ";
    switch (id.storage_code) {
      case kStorageDouble: id.default_double = value_of<double>(id, v, where); break;
      case kStorageString: id.default_text = value_of<std::wstring>(id, v, where); break;
      default: id.default_int = value_of<int32_t>(id, v, where); break;
    }
  }

  // Visits the store variant, so V is the value type actually stored. Values equal to the default
  // are never put, which keeps the store sparse.
  void load_data(DataIdentifier& id, const json& data) {
    std::visit(
        [&](auto& store) {
          using V = typename std::decay_t<decltype(store)>::value_type;
          const V& def = id.template default_of<V>();
          const size_t dim = id.domain.size();
          // A scalar's "data" is one value, stored under a null key.
          if (dim == 0) {
            V v = value_of<V>(id, data, L"\"data\": ");
            if (!(v == def)) store.put(nullptr, v);
            return;
          }
          // Each row lists one element name per domain index, then the value: for domain (i, j),
          // ["a", "b", 3.5].
          if (!data.is_array()) fail_at(id.node, L"\"data\" must be a list of rows");
          // dim never exceeds kMaxDimension, which resolve_data_identifiers enforces, so key has
          // room.
          uint32_t key[kMaxDimension];
          size_t row_no = 0;
          for (const json& row : data) {
            // Rows are counted from 1 in messages.
            const std::wstring where = L"data row " + std::to_wstring(++row_no) + L": ";
            if (!row.is_array() || row.size() != dim + 1)
              fail_at(id.node,
                      where + L"expected " + std::to_wstring(dim) + L" element names and a value");
            for (size_t i = 0; i < dim; ++i) {
              if (!row[i].is_string()) fail_at(id.node, where + L"element names must be strings");
              const std::wstring name = widen(row[i].get_ref<const std::string&>());
              Set* set = id.domain_sets[i];
              // Names are looked up in the root's space, then checked against the set the domain
              // index ranges over.
              key[i] = set->root->space->find(name);
              if (!set->contains(key[i]))
                fail_at(id.node, where + L"element '" + name + L"' is not in " + describe(*set));
            }
            // Compares with the values stored so far; rows equal to the default were not stored.
            if (store.find(key))
              fail_at(id.node, where + L"a value for this tuple was given before");
            V v = value_of<V>(id, row[dim], where);
            if (!(v == def)) store.put(key, v);
          }
        },
        id.store);
  }

  // ---- procedures --------------------------------------------------------------

  void resolve_procedures() {
    for (const Pending& pd : pending_) {
      if (pd.node->kind != NodeKind::Procedure) continue;
      Node& node = *pd.node;
      auto proc = std::make_unique<Procedure>();
      proc->name = node.full_name;
      if (const json* args = member(*pd.decl, "arguments")) read_arguments(node, *proc, *args);
      const json* action = member(*pd.decl, "action");
      if (action == nullptr || !action->is_object())
        fail_at(&node, L"a procedure needs an \"action\" object");
      read_action(node, *proc, *action);
      // The node points at the procedure; ownership goes to p_.procedures.
      node.procedure = proc.get();
      p_.procedures.push_back(std::move(proc));
    }
  }

  // Besides reading each argument, builds the arguments attribute. {"name": "x", "type":
  // "integer", "mode": "inout", "optional": true} gives "x", the type separator, then "integer
  // inout optional"; input mode adds nothing.
  void read_arguments(Node& node, Procedure& proc, const json& args) {
    if (!args.is_array()) fail_at(&node, L"\"arguments\" must be a list");
    if (args.size() > kMaxProcedureArguments) fail_at(&node, L"more than 256 arguments");
    std::vector<std::wstring> described;
    for (const json& a : args) {
      if (!a.is_object() || !a.contains("name") || !a.contains("type"))
        fail_at(&node, L"every argument needs a \"name\" and a \"type\"");
      // Checked after the name and type test, so a missing one gets that message first.
      check_fields(&node, a, {"name", "type", "mode", "optional"});
      ProcedureArgument arg;
      arg.name = text(&node, a["name"], "name");
      if (const std::wstring problem = argument_name_problem(arg.name); !problem.empty())
        fail_at(&node, L"invalid argument name " + quote_name(arg.name) + L": " + problem);
      const std::wstring type = text(&node, a["type"], "type");
      if (type == L"double")
        arg.kind = kStorageDouble;
      else if (type == L"integer")
        arg.kind = kStorageInteger;
      else if (type == L"string")
        arg.kind = kStorageString;
      else
        fail_at(&node, L"argument '" + arg.name + L"' has unknown type \"" + type + L"\"");
      // "none" is accepted and gives mode 0.
      const std::wstring mode = a.contains("mode") ? text(&node, a["mode"], "mode") : L"input";
      if (mode == L"input")
        arg.mode = kArgumentInput;
      else if (mode == L"output")
        arg.mode = kArgumentOutput;
      else if (mode == L"inout")
        arg.mode = kArgumentInout;
      else if (mode == L"none")
        arg.mode = 0;
      else
        fail_at(&node, L"argument '" + arg.name + L"' has unknown mode \"" + mode + L"\"");
      // A non-boolean is refused here, before value() could read it.
      if (a.contains("optional") && !a["optional"].is_boolean())
        fail_at(&node, L"\"optional\" must be true or false");
      arg.optional = a.value("optional", false);
      described.push_back(arg.name + std::wstring(kArgumentTypeSeparator) + type +
                          (mode == L"input" ? L"" : L" " + mode) +
                          (arg.optional ? L" optional" : L""));
      proc.arguments.push_back(std::move(arg));
    }
    node.attributes[kAttrArguments] = join(described);
  }

  void read_action(Node& node, Procedure& proc, const json& action) {
    check_fields(&node, action, {"record", "fail", "empty", "result"});
    // Counts booleans: exactly one of the three must be present; "result" may accompany any of
    // them.
    const int kinds =
        action.contains("record") + action.contains("fail") + action.contains("empty");
    if (kinds != 1)
      fail_at(&node, L"the action must be exactly one of \"record\", \"fail\" or \"empty\"");
    // Without "result" it is the argument count: 0 for a procedure with no arguments.
    proc.result = static_cast<int>(proc.arguments.size());
    if (const json* r = member(action, "result")) {
      // Refuses non-integers and integers outside int32 before the narrowing get<int>.
      if (!r->is_number_integer() || r->get<int64_t>() < INT32_MIN || r->get<int64_t>() > INT32_MAX)
        fail_at(&node, L"\"result\" must be an integer");
      proc.result = r->get<int>();
    }
    if (const json* rec = member(action, "record")) {
      proc.action = Procedure::Action::Record;
      // The i-th target records the i-th argument, so there can be no more targets than arguments.
      const auto targets = names(&node, *rec, "record", false);
      if (targets.size() > proc.arguments.size())
        fail_at(&node, L"records more identifiers than it has arguments");
      for (size_t i = 0; i < targets.size(); ++i) {
        Node* t = resolve(node, targets[i]);
        auto* id = t && t->identifier && t->identifier->kind == IdentifierKind::Data
                       ? static_cast<DataIdentifier*>(t->identifier)
                       : nullptr;
        // Targets must be scalar data identifiers without a range, which excludes element
        // parameters.
        if (id == nullptr || id->dimension() != 0 || id->range != nullptr)
          fail_at(&node,
                  L"'" + targets[i] + L"' is not a scalar parameter, string parameter or variable");
        // A string argument goes only into string storage, and a numeric one only into numeric
        // storage.
        const bool text_arg = proc.arguments[i].kind == kStorageString;
        if (text_arg != (id->storage_code == kStorageString))
          fail_at(&node, L"argument '" + proc.arguments[i].name + L"' cannot be recorded in " +
                             describe(*id));
        proc.targets.push_back(id);
      }
    } else if (const json* f = member(action, "fail")) {
      proc.action = Procedure::Action::Fail;
      // "code" must be an integer, tested before the field check.
      if (!f->is_object() || !f->contains("code") || !(*f)["code"].is_number_integer())
        fail_at(&node, L"\"fail\" needs an integer \"code\"");
      check_fields(&node, *f, {"code", "message"});
      proc.fail_code = (*f)["code"].get<int>();
      // A code of 0 is refused.
      if (proc.fail_code == 0) fail_at(&node, L"\"fail\" needs a non-zero code");
      proc.fail_message = f->contains("message") ? text(&node, (*f)["message"], "message") : L"";
    } else {
      proc.action = Procedure::Action::Empty;
      // Any identifier may be emptied except a calendar set; for non-data identifiers, set_of
      // gives the set whose calendar is tested.
      for (const std::wstring& ref : names(&node, action["empty"], "empty", false)) {
        Node* t = resolve(node, ref);
        if (t == nullptr || t->identifier == nullptr)
          fail_at(&node, L"unknown identifier '" + ref + L"'");
        if (t->identifier->kind != IdentifierKind::Data && set_of(*t->identifier).calendar)
          fail_at(&node, L"cannot empty calendar '" + ref + L"'");
        proc.targets.push_back(t->identifier);
      }
    }
  }

  Project& p_;
  std::wstring file_;
  // One entry per declared child node in preorder; roots and the index nodes made from a set's
  // "index" have none.
  std::vector<Pending> pending_;
  // Filled by add_declared, read by resolve_indices.
  std::vector<std::pair<Node*, Node*>> set_indices_;  // index node, its set's node
};

// ---- the JSON document ---------------------------------------------------------

// A failure found while the file is read as JSON, at a byte of the file.
struct DocumentFailure {
  // Stays kNoError until the builder records a failure.
  int code = kNoError;
  // A byte offset into the file content.
  size_t offset = 0;
  std::wstring what;
};

// `<file>:<line>:<column>: <what>` for a byte of the file: lines counted from 1
// at each line feed, columns from 1 in characters (UTF-8 sequences).
[[noreturn]] void fail_in_file(const std::wstring& file, const std::string& content,
                               const DocumentFailure& f) {
  // The offset is clamped to the content, so a failure at the end still yields a position.
  const size_t end = std::min(f.offset, content.size());
  size_t line = 1, line_start = 0;
  for (size_t i = 0; i < end; ++i) {
    if (content[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  size_t column = 1;
  // Bytes of the form 10xxxxxx continue a UTF-8 sequence and are not counted, so "é" adds one
  // column. In the example above, the seven bytes before x give column 8.
  for (size_t i = line_start; i < end; ++i) column += (content[i] & 0xC0) != 0x80;
  fail(f.code,
       file + L":" + std::to_wstring(line) + L":" + std::to_wstring(column) + L": " + f.what);
}

// The bytes of the file, handed to the JSON parser one at a time; every copy
// records in `reached` how far the parser has read, so that the builder below
// can tell where an object key lies.
struct TrackedInput {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  // The current byte; every copy of the iterator shares reached.
  const char* at;
  const char** reached;

  reference operator*() const { return *at; }
  // Every advance, through any copy, stores the new position in the shared pointer.
  TrackedInput& operator++() {
    *reached = ++at;
    return *this;
  }
  TrackedInput operator++(int) {
    TrackedInput before = *this;
    ++*this;
    return before;
  }
  // Only positions are compared; reached plays no part in equality.
  bool operator==(const TrackedInput& other) const { return at == other.at; }
};

// Builds the document from the parser's events as the JSON library's own
// builder does (without recursion: values may nest deeply), and refuses what
// that builder lets through: a key given twice in one object, where the last
// one would silently win, and a number beyond the range of a double (the
// library reports it as an exception of another kind, with no position).
class DocumentBuilder {
 public:
  // reached refers to parse_document's pointer, which TrackedInput keeps current; content and
  // reached must outlive the builder.
  DocumentBuilder(json& root, const std::string& content, const char* const& reached)
      : root_(root), content_(content), reached_(reached) {}

  // Each SAX callback returns true to continue; false stops the parse and leaves the reason in
  // failure.
  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(json::number_integer_t v) { return put(v); }
  bool number_unsigned(json::number_unsigned_t v) { return put(v); }
  bool number_float(json::number_float_t v, const std::string&) { return put(v); }
  bool string(std::string& v) { return put(std::move(v)); }
  bool binary(json::binary_t& v) { return put(std::move(v)); }
  bool start_object(size_t) { return open(json::value_t::object); }
  bool start_array(size_t) { return open(json::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  // The parser reports keys only inside an open object, so open_.back() is that object. The key's
  // slot is created empty and the next value fills it.
  bool key(std::string& k) {
    auto [it, added] = open_.back()->get_ref<json::object_t&>().try_emplace(std::move(k));
    if (!added) {  // try_emplace leaves the key as it was
      // The position is the key's opening quote, so the error points at the second key.
      failure = {kModelError, key_start(),
                 L"key " + quote_name(widen(k)) + L" appears twice in one object"};
      return false;
    }
    member_ = &it->second;
    return true;
  }

  // `position`: the bytes read; `token`: the text of the token last read.
  bool parse_error(size_t position, const std::string& token, const json::exception& e) {
    // The token holds the number's text, so position minus its length is where the number starts;
    // it is clamped at 0.
    if (e.id == kNumberOverflow) {
      failure = {kModelError, position - std::min(position, token.size()),
                 L"number " + excerpt(widen(token)) + L" is beyond the range of a double"};
      return false;
    }
    std::string what = e.what();  // "[json.exception...] parse error at line 1, column 2: ..."
    // The library's prefix, with its own line and column, is dropped; fail_in_file computes them
    // from the offset.
    if (const size_t colon = what.find(": "); colon != std::string::npos)
      what = what.substr(colon + 2);
    // One byte back from the bytes read points at the byte where the parser stopped.
    failure = {kModelSyntax, position > 0 ? position - 1 : 0, widen(what)};
    return false;
  }

  // Read by parse_document after sax_parse returns false.
  DocumentFailure failure;

 private:
  static constexpr int kNumberOverflow = 406;  // the JSON library's out_of_range id

  // With nothing open the value becomes the root. Inside an array it is appended; inside an object
  // it fills the slot key() created. Returns the value's address so open() can track it.
  json* place(json&& v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    json& container = *open_.back();
    if (container.is_array()) {
      auto& items = container.get_ref<json::array_t&>();
      items.push_back(std::move(v));
      return &items.back();  // stays put: only the innermost open value grows
    }
    *member_ = std::move(v);
    // Object slots do not move when their object gains members, so member_ stays valid.
    return member_;
  }
  template <class V>
  bool put(V&& v) {
    place(json(std::forward<V>(v)));
    return true;
  }
  // The new empty array or object is placed, then becomes the innermost open value.
  bool open(json::value_t type) {
    open_.push_back(place(json(type)));
    return true;
  }
  // The parser pairs each end with a start, so the vector is never empty here.
  bool close() {
    open_.pop_back();
    return true;
  }

  // The opening quote of the key just read: the parser stops right after its
  // closing quote, and inside a JSON string every quote follows an odd number
  // of backslashes.
  size_t key_start() const {
    // Starts at the closing quote. For the key a\"b, the quote inside is preceded by one backslash
    // and skipped; the opening quote, preceded by none, is returned.
    size_t i = static_cast<size_t>(reached_ - content_.data()) - 1;
    while (i-- > 0) {
      if (content_[i] != '"') continue;
      size_t backslashes = 0;
      while (backslashes < i && content_[i - 1 - backslashes] == '\\') ++backslashes;
      if (backslashes % 2 == 0) return i;
    }
    // No unescaped quote before the key: the start of the file is used.
    return 0;
  }

  // root_ is the document being built, filled in place.
  json& root_;
  const std::string& content_;
  const char* const& reached_;
  // Pointers into the tree under construction; values already placed are not moved.
  std::vector<json*> open_;  // the open arrays and objects, innermost last
  // The value of the key last read; only meaningful while an object is innermost.
  json* member_ = nullptr;   // the value of the key last read
};

// Parses through the builder's callbacks and throws with file, line and column on the first
// failure.
json parse_document(const std::wstring& file, const std::string& content) {
  json doc;
  // reached starts at the first byte, so an error before any byte is read still has a position.
  const char* reached = content.data();
  DocumentBuilder builder(doc, content, reached);
  const TrackedInput first{content.data(), &reached},
      last{content.data() + content.size(), &reached};
  if (!json::sax_parse(first, last, &builder)) fail_in_file(file, content, builder.failure);
  return doc;
}

}  // namespace

// Reads the file whole as bytes, parses the JSON, then builds the project. On any failure an
// ApiError propagates and the partly built project is freed; node numbers are reserved only after
// success.
std::unique_ptr<Project> load_project(std::wstring_view path) {
  const std::wstring file(path);
  // The narrow path is used for the file system, the stream and the stored path.
  const std::string native = narrow(path);
  // A directory opens as a stream and reads as nothing, which would pass for an
  // empty (invalid) model: say what it is instead.
  std::error_code ec;
  // Errors from is_directory are ignored; such a path then fails, if at all, at the open below.
  if (std::filesystem::is_directory(native, ec))
    fail(kFileError, L"cannot read model file '" + file + L"': the path is a directory");
  std::ifstream in(native, std::ios::binary);
  if (!in)
    fail(kFileError, L"cannot read model file '" + file + L"': " + widen(std::strerror(errno)));
  std::stringstream buffer;
  // Reads the whole file at once; the parser and the error positions both work on this copy.
  buffer << in.rdbuf();
  const std::string content = buffer.str();

  const json doc = parse_document(file, content);
  auto project = std::make_unique<Project>();
  // The narrow path is stored.
  project->path = native;
  // The first node, the model root, gets this number.
  project->node_base = next_handle();
  Loader(*project, file).load(doc);
  // Node handles are node_base + position: reserve the numbers they use.
  for (size_t i = 1; i < project->nodes.size(); ++i) next_handle();
  return project;
}

}  // namespace velto
