// The in-memory model of an open project: the node tree, the identifiers with
// their data, procedures, open handles, and the operations that keep sets,
// subsets and the values indexed over them consistent.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <type_traits>
#include <variant>
#include <vector>

#include "calendar.h"
#include "codes.h"
#include "errors.h"
#include "value_store.h"

namespace velto {

constexpr int kMaxProcedureArguments = 256;

struct WideHash {
  using is_transparent = void;
  size_t operator()(std::wstring_view s) const { return std::hash<std::wstring_view>{}(s); }
};
template <class T>
using NameMap = std::unordered_map<std::wstring, T, WideHash, std::equal_to<>>;

struct Node;
struct Set;
struct DataIdentifier;

enum class IdentifierKind { Set, Index, Data };

struct Identifier {
  IdentifierKind kind;
  std::wstring name;  // name relative to root 0 ("prefix::name" inside a library)
  Node* node = nullptr;
  uint64_t version = 1;  // data version, see Project::touch
  explicit Identifier(IdentifierKind k) : kind(k) {}
  virtual ~Identifier() = default;
  virtual int type() const = 0;
  virtual int storage() const = 0;
  virtual int dimension() const = 0;
};

// Names of every element a root set ever had; numbers are 1, 2, 3 ... in order
// of creation and are never reused. Every name passed in goes through the
// element-name rule (element_name() in text.h), so stored names are normal and
// lookups of any spelling the rule maps to them find them.
//
// Layout, so that a set of millions of elements (a calendar's time slots) costs
// no allocation per element: the names' characters in a few blocks that never
// move (each twice the size of the one before, up to kMaxBlock), one {text,
// length, hash} entry per element, and an open-addressing index (linear
// probing, backward-shift deletion, load at most 0.7) of 8-byte slots holding
// an element number and its name's 32-bit hash, so that probing reads no text
// but that of a name with the same hash.
class ElementSpace {
 public:
  size_t size() const { return entries_.size(); }
  bool known(int64_t e) const { return e >= 1 && e <= static_cast<int64_t>(entries_.size()); }
  // The name of element e (known); valid until the element is renamed.
  std::wstring_view name(uint32_t e) const {
    const Entry& entry = entries_[e - 1];
    return {entry.text, entry.length};
  }
  // Number of the element the name denotes; 0 when there is none, which is
  // always the case for a name the rule refuses.
  uint32_t find(std::wstring_view name) const;
  // Number of a new element; fails with kInvalidElementName when the rule
  // refuses the name. The normalised name must be new.
  uint32_t create(std::wstring_view name);
  // For a name the rule leaves as it is: the number of a new element of that
  // name, or 0 when an element has it already.
  uint32_t add_normal(std::wstring_view name);
  // Gives element e (known) the name; false when it already has it. Fails with
  // kInvalidElementName when the rule refuses the name or another element has it.
  bool rename(uint32_t e, std::wstring_view name);

  // Many new elements at once (a calendar's time slots): append() each name
  // (one the rule leaves as it is), then index_appended() before any other
  // call. Inserting millions of names into the index one by one costs a cache
  // and TLB miss each; index_appended() inserts them one region of the index
  // after another.
  void reserve(size_t elements, size_t chars);  // room for that many in all
  uint32_t append(std::wstring_view name);      // the new element's number
  // The first appended element (lowest number) whose name an element of a
  // lower number has, or 0. When there is one, the space is left unusable: it
  // is meant for a model that is then refused.
  uint32_t index_appended();

 private:
  struct Entry {
    const wchar_t* text;
    uint32_t length;
    uint32_t hash;
  };
  struct Slot {
    uint32_t element;  // 0: empty
    uint32_t hash;
  };
  static constexpr size_t kFirstBlock = 256;  // characters
  static constexpr size_t kMaxBlock = size_t{1} << 20;

  static uint32_t hash_of(std::wstring_view name);
  // The slot holding the name (hash given), or the empty slot ending its probe.
  size_t probe(std::wstring_view name, uint32_t hash) const;
  // Puts the element into the index; false when its name is there already.
  bool index(Slot s);
  const wchar_t* store_text(std::wstring_view name);
  void grow_index(size_t elements);
  void unindex(size_t slot);
  // Copies the names into one block when renames have left more dead text than live.
  void compact();

  std::vector<Entry> entries_;  // element e at e - 1
  size_t indexed_ = 0;          // elements 1 .. indexed_ are in the index
  std::vector<Slot> slots_;     // a power of two in size, or empty
  std::vector<std::unique_ptr<wchar_t[]>> blocks_;
  size_t block_size_ = 0, block_used_ = 0;  // of the last block
  size_t live_chars_ = 0, dead_chars_ = 0;
};

struct Set final : Identifier {
  Set* parent = nullptr;  // the set this one is a subset of
  Set* root = this;
  std::vector<Set*> subsets;
  std::unique_ptr<ElementSpace> space;  // root sets only
  std::unique_ptr<Calendar> calendar;   // root calendars only
  // Identifiers with a domain position ranging over this set, or (element
  // parameters) taking values in it: emptied in step with the set.
  std::vector<DataIdentifier*> users;

  Set() : Identifier(IdentifierKind::Set) {}
  int type() const override { return parent ? kTypeSubset : kTypeRootSet; }
  int storage() const override { return kStorageBinary; }
  int dimension() const override { return 1; }

  bool is_calendar() const { return root->calendar != nullptr; }
  bool contains(int64_t e) const {
    const auto u = static_cast<uint64_t>(e);
    return e > 0 && (u >> 6) < bits_.size() && (bits_[u >> 6] >> (u & 63) & 1);
  }
  // Whether e may be a member: known to the root, and in the parent for a subset.
  bool admits(int64_t e) const { return parent ? parent->contains(e) : space->known(e); }
  size_t size() const { return members_.size(); }
  bool insert(uint32_t e);  // returns whether e was new
  // Removes the members whose bit is set in `bits`; returns whether any was.
  bool erase_marked(const std::vector<uint64_t>& bits);
  // Members in ascending element order (sorted lazily after out-of-order inserts).
  const std::vector<uint32_t>& ordered();
  const std::vector<uint64_t>& bits() const { return bits_; }
  uint64_t layout() const { return layout_; }

 private:
  std::vector<uint64_t> bits_;
  std::vector<uint32_t> members_;
  bool sorted_ = true;
  uint64_t layout_ = 0;
};

struct Index final : Identifier {
  Set* range = nullptr;
  Index() : Identifier(IdentifierKind::Index) {}
  int type() const override { return kTypeIndex; }
  int storage() const override { return kStorageInteger; }
  int dimension() const override { return 1; }
};

using Store = std::variant<ValueStore<double>, ValueStore<int32_t>, ValueStore<std::wstring>>;

struct DataIdentifier final : Identifier {
  int identifier_type;
  int storage_code;
  std::vector<Index*> domain;
  std::vector<Set*> domain_sets;  // the domain indices' ranges
  Set* range = nullptr;           // element parameters
  double default_double = 0;
  int32_t default_int = 0;
  std::wstring default_text;
  Store store;

  DataIdentifier(int type, int storage, std::vector<Index*> dom, Set* element_range);
  int type() const override { return identifier_type; }
  int storage() const override { return storage_code; }
  int dimension() const override { return static_cast<int>(domain.size()); }
  // The default value of the store whose values are V.
  template <class V>
  const V& default_of() const {
    if constexpr (std::is_same_v<V, double>)
      return default_double;
    else if constexpr (std::is_same_v<V, int32_t>)
      return default_int;
    else
      return default_text;
  }
};

enum class NodeKind {
  Model,
  Library,
  Section,
  Set,
  Calendar,
  Index,
  Parameter,
  ElementParameter,
  StringParameter,
  Variable,
  Procedure
};

struct Procedure;

struct Node {
  int handle = 0;
  NodeKind kind = NodeKind::Section;
  int type = kNodeSection;
  std::wstring name;       // as declared
  std::wstring full_name;  // relative to root 0
  Node* parent = nullptr;
  Node* library = nullptr;  // the library root this node belongs to, if any
  std::wstring prefix;      // that library's prefix
  std::vector<Node*> children;
  Node* next_sibling = nullptr;
  std::map<int, std::wstring> attributes;  // every attribute the node kind has
  Identifier* identifier = nullptr;
  Procedure* procedure = nullptr;
};

struct ProcedureArgument {
  std::wstring name;
  int kind;  // kStorageDouble, kStorageInteger or kStorageString
  int mode;  // 0 none, kArgumentInput, kArgumentOutput or kArgumentInout
  bool optional;
  int code() const { return kind | mode | (optional ? kArgumentOptional : 0); }
};

struct Procedure {
  enum class Action { Record, Fail, Empty };
  std::wstring name;
  std::vector<ProcedureArgument> arguments;
  Action action = Action::Record;
  std::vector<Identifier*> targets;  // record: one scalar per leading argument; empty: identifiers
  int fail_code = 0;
  std::wstring fail_message;
  int result = 0;
};

// Iteration position of one identifier handle: the last tuple delivered, and
// its rank while the identifier's layout has not changed since.
struct Cursor {
  bool started = false;
  uint64_t layout = 0;
  size_t rank = 0;
  uint32_t last[kMaxDimension] = {};
};

struct IdentifierHandle {
  Identifier* identifier;
  int flags;
  Cursor cursor;
};

class Project {
 public:
  int handle = 0;
  std::string path;

  std::vector<std::unique_ptr<Node>> nodes;  // node i has handle node_base + i
  int node_base = 0;
  std::vector<Node*> roots;
  NameMap<Node*> by_name;  // every node by its name relative to root 0
  std::vector<std::unique_ptr<Identifier>> identifiers;
  std::vector<std::unique_ptr<Procedure>> procedures;
  std::unordered_map<int, IdentifierHandle> identifier_handles;
  std::unordered_map<int, Procedure*> procedure_handles;

  Node& node(int handle);
  Node* find_node(std::wstring_view name) const;
  // The node of that name; fails with kUnknownIdentifier ("no <what> named ...").
  Node& named_node(std::wstring_view name, const wchar_t* what) const;
  IdentifierHandle& identifier_handle(int handle);
  Procedure& procedure_handle(int handle);
  void delete_identifier_handle(int handle);
  void delete_procedure_handle(int handle);
  // Opens a new identifier handle (the caller owns it).
  int open_handle(Identifier& identifier, int flags);

  // Records a change of the identifier's data: its version becomes the next
  // number of the project's version counter.
  void touch(Identifier& identifier);
  uint64_t changes() const { return version_counter_; }

  // Set membership with everything that depends on it.
  void add_members(Set& set, const uint32_t* elements, size_t n, bool recursive);
  // Removes the marked elements from the set, its subsets, and every value
  // stored at a tuple (or, for element parameters, with a value) using them.
  void remove_members(Set& set, const std::vector<uint64_t>& marked);
  void empty(Identifier& identifier);

 private:
  // Removes the values of the set's users at (or, for element parameters,
  // with) the marked elements.
  void remove_values(Set& set, const std::vector<uint64_t>& marked);

  uint64_t version_counter_ = 1;
};

// The set an element operation acts on: the set itself, or an index's range.
Set& set_of(Identifier& identifier);
std::wstring describe(const Identifier& identifier);  // "set 'Plants'" and the like

}  // namespace velto
