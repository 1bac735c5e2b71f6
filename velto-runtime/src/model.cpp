/*
 * Implements the model's element name space, its membership sets and the Project operations that
 * change them. ElementSpace interns names in pooled wide-character blocks and indexes them in an
 * open-addressing hash table with linear probing, numbering elements from 1 so that 0 can mean
 * "none". Single names enter through create; a bulk load calls reserve, then append for each name,
 * then index_appended once. Set keeps a membership bitmap beside a list of members. Removing
 * members cascades to subsets and to the data values keyed or valued by the removed elements, and
 * each change calls touch to stamp a new version.
 */
#include "model.h"

#include <algorithm>
#include <bit>
#include <cwchar>
#include <utility>

#include "runtime.h"
#include "text.h"

namespace velto {

namespace {
// The normalised name, or a failure with the rule's reason.
std::wstring_view valid_element_name(std::wstring_view given, std::wstring& scratch) {
  ElementName n = element_name(given, scratch);
  if (!n.valid()) fail(kInvalidElementName, std::move(n.problem));
  return n.name;
}
}  // namespace

// Folds the library hash to 32 bits by xoring its high half into its low half. The stored hash
// both picks the home slot through the mask and lets a probe skip name comparisons.
uint32_t ElementSpace::hash_of(std::wstring_view name) {
  const size_t h = std::hash<std::wstring_view>{}(name);
  return static_cast<uint32_t>(h ^ (h >> 32));
}

// Linear probing over a power-of-two table, so the mask wraps the position. Returns the slot
// holding the name, or else the first empty slot. The loop ends because the load is kept at or
// below 70%, which leaves an empty slot. Requires a non-empty table.
size_t ElementSpace::probe(std::wstring_view name, uint32_t hash) const {
  const size_t mask = slots_.size() - 1;
  for (size_t p = hash & mask;; p = (p + 1) & mask) {
    const Slot s = slots_[p];
    if (s.element == 0) return p;
    if (s.hash == hash) {
      const Entry& entry = entries_[s.element - 1];
      if (entry.length == name.size() && std::wmemcmp(entry.text, name.data(), name.size()) == 0)
        return p;
    }
  }
}

// Returns false and leaves the table unchanged when an element with the same name is already
// indexed.
bool ElementSpace::index(Slot s) {
  // The entry's text is read only when a slot of the same hash is met.
  const size_t mask = slots_.size() - 1;
  size_t p = s.hash & mask;
  for (; slots_[p].element != 0; p = (p + 1) & mask)
    if (slots_[p].hash == s.hash && name(slots_[p].element) == name(s.element)) return false;
  slots_[p] = s;
  return true;
}

uint32_t ElementSpace::find(std::wstring_view name) const {
  if (slots_.empty()) return 0;
  std::wstring scratch;
  // Lookups normalise first, so they match names in the form in which they were stored; an invalid
  // name gives 0 instead of failing.
  const ElementName n = element_name(name, scratch);
  if (!n.valid()) return 0;
  return slots_[probe(n.name, hash_of(n.name))].element;
}

uint32_t ElementSpace::create(std::wstring_view name) {
  std::wstring scratch;
  return add_normal(valid_element_name(name, scratch));
}

uint32_t ElementSpace::add_normal(std::wstring_view name) {
  // Keeps the load at or below 0.7. With 16 slots and 11 entries, adding a 12th gives 120 > 112,
  // so the table grows to 32 slots.
  if ((entries_.size() + 1) * 10 > slots_.size() * 7) grow_index(entries_.size() + 1);
  const uint32_t hash = hash_of(name);
  Slot& slot = slots_[probe(name, hash)];
  // A duplicate name returns 0 before any text is stored.
  if (slot.element != 0) return 0;
  entries_.push_back({store_text(name), static_cast<uint32_t>(name.size()), hash});
  indexed_ = entries_.size();
  slot = {static_cast<uint32_t>(indexed_), hash};
  return slot.element;
}

// Returns false when e already has this name, and fails when another element holds it.
bool ElementSpace::rename(uint32_t e, std::wstring_view name) {
  std::wstring scratch;
  const std::wstring_view n = valid_element_name(name, scratch);
  const uint32_t hash = hash_of(n);
  const uint32_t other = slots_[probe(n, hash)].element;
  if (other == e) return false;
  if (other != 0)
    fail(kInvalidElementName,
         L"'" + std::wstring(n) + L"' already names element " + std::to_wstring(other));
  Entry& entry = entries_[e - 1];
  // The old slot is found through the old text, which stays readable because store_text below only
  // appends.
  unindex(probe({entry.text, entry.length}, entry.hash));
  live_chars_ -= entry.length;
  dead_chars_ += entry.length;
  entry = {store_text(n), static_cast<uint32_t>(n.size()), hash};
  index({e, hash});
  // The old characters stay in their block as dead text until compaction, which waits until they
  // outweigh the live text and exceed kMaxBlock.
  if (dead_chars_ > live_chars_ && dead_chars_ > kMaxBlock) compact();
  return true;
}

void ElementSpace::reserve(size_t elements, size_t chars) {
  entries_.reserve(elements);
  if (elements * 10 > slots_.size() * 7) grow_index(elements);
  // Starts a fresh block of exactly chars when the current one lacks room, so a bulk load whose
  // total is chars fits one block.
  if (block_size_ - block_used_ < chars) {
    blocks_.push_back(std::make_unique_for_overwrite<wchar_t[]>(chars));
    block_size_ = chars;
    block_used_ = 0;
  }
}

uint32_t ElementSpace::append(std::wstring_view name) {
  // Stores the name without checking for duplicates and leaves it out of the index until
  // index_appended runs.
  entries_.push_back({store_text(name), static_cast<uint32_t>(name.size()), hash_of(name)});
  return static_cast<uint32_t>(entries_.size());
}

// Returns the smallest element of this batch whose name was already indexed, or 0. A rejected
// element stays in entries_ but is not indexed.
uint32_t ElementSpace::index_appended() {
  const size_t first = indexed_ + 1, last = entries_.size();
  indexed_ = last;
  if (first > last) return 0;
  if (last * 10 > slots_.size() * 7) grow_index(last);
  // The elements ordered by the region of the index their home slot lies in (a
  // stable counting sort, so that names of one hash keep ascending numbers).
  // Filling one region after the other, the index is written where it is
  // cached. Regions of 32768 slots (256 KiB).
  const size_t mask = slots_.size() - 1;
  // The shift caps the number of regions at 32768. Below 32768 slots it is 0, one counter per
  // slot. With 2^20 slots it is 5, so each region spans 32 slots.
  const int shift = std::max(std::countr_zero(slots_.size()) - 15, 0);
  // The extra leading counter makes each count land one place ahead, so the prefix sum turns
  // counts into starting offsets.
  std::vector<size_t> start((slots_.size() >> shift) + 1, 0);
  for (size_t e = first; e <= last; ++e) ++start[((entries_[e - 1].hash & mask) >> shift) + 1];
  for (size_t r = 1; r < start.size(); ++r) start[r] += start[r - 1];
  std::vector<Slot> order(last - first + 1);
  for (size_t e = first; e <= last; ++e) {
    const uint32_t hash = entries_[e - 1].hash;
    order[start[(hash & mask) >> shift]++] = {static_cast<uint32_t>(e), hash};
  }
  uint32_t duplicate = 0;
  // Equal names share a hash and so a region, and the stable order indexes the lower number first,
  // so the later one is the one rejected.
  for (const Slot s : order)
    if (!index(s) && (duplicate == 0 || s.element < duplicate)) duplicate = s.element;
  return duplicate;
}

const wchar_t* ElementSpace::store_text(std::wstring_view name) {
  if (block_size_ - block_used_ < name.size()) {
    // Block sizes double, clamped between kFirstBlock and kMaxBlock, but a block is never smaller
    // than the name. Texts carry no terminator; Entry holds the length.
    block_size_ = std::max(name.size(), std::clamp(2 * block_size_, kFirstBlock, kMaxBlock));
    blocks_.push_back(std::make_unique_for_overwrite<wchar_t[]>(block_size_));
    block_used_ = 0;
  }
  wchar_t* text = blocks_.back().get() + block_used_;
  std::wmemcpy(text, name.data(), name.size());
  block_used_ += name.size();
  live_chars_ += name.size();
  return text;
}

void ElementSpace::grow_index(size_t elements) {
  // Capacity stays a power of two, doubling from at least 16 until the load is at most 0.7. For
  // 100 elements: 640 and 896 are too small, so 256 slots. Reinsertion compares no names because
  // the old table held no duplicates.
  size_t capacity = std::max<size_t>(slots_.size(), 16);
  while (elements * 10 > capacity * 7) capacity *= 2;
  std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(capacity, Slot{0, 0}));
  const size_t mask = capacity - 1;
  for (const Slot s : old) {
    if (s.element == 0) continue;
    size_t p = s.hash & mask;
    while (slots_[p].element != 0) p = (p + 1) & mask;
    slots_[p] = s;
  }
}

void ElementSpace::unindex(size_t hole) {
  const size_t mask = slots_.size() - 1;
  // Backward-shift deletion: every later slot of the run whose home is not
  // between the hole and itself moves into the hole.
  for (size_t p = (hole + 1) & mask; slots_[p].element != 0; p = (p + 1) & mask) {
    const size_t home = slots_[p].hash & mask;
    // The entry moves when its distance from its home is at least its distance from the hole, so
    // it can never end up before its home. With mask 15 and a hole at 3, an entry at 5 with home 4
    // stays (1 < 2), while one with home 2 moves (3 >= 2).
    if (((p - home) & mask) >= ((p - hole) & mask)) {
      slots_[hole] = slots_[p];
      hole = p;
    }
  }
  slots_[hole] = {0, 0};
}

void ElementSpace::compact() {
  // Copies every entry's text, in entry order, into one block of live_chars_ characters. This
  // moves every text pointer. The new block is full, so the next store_text opens another.
  auto block = std::make_unique_for_overwrite<wchar_t[]>(live_chars_);
  size_t used = 0;
  for (Entry& entry : entries_) {
    std::wmemcpy(block.get() + used, entry.text, entry.length);
    entry.text = block.get() + used;
    used += entry.length;
  }
  blocks_.clear();
  blocks_.push_back(std::move(block));
  block_size_ = block_used_ = live_chars_;
  dead_chars_ = 0;
}

bool Set::insert(uint32_t e) {
  if (contains(e)) return false;
  // Grows beyond the needed word by half the current size. From empty, element 200 needs word 3
  // and gets 4 words.
  if ((e >> 6) >= bits_.size()) bits_.resize((e >> 6) + 1 + bits_.size() / 2, 0);
  bits_[e >> 6] |= uint64_t{1} << (e & 63);
  // Stays sorted only while members arrive in ascending order.
  if (sorted_ && !members_.empty() && members_.back() > e) sorted_ = false;
  members_.push_back(e);
  // layout_ counts every change to the member list.
  ++layout_;
  return true;
}

bool Set::erase_marked(const std::vector<uint64_t>& marked) {
  auto is_marked = [&](uint32_t e) {
    return (e >> 6) < marked.size() && (marked[e >> 6] >> (e & 63) & 1);
  };
  // The membership bits of the removed elements are cleared first: after
  // remove_if the tail of members_ holds unspecified values, not those elements.
  bool any = false;
  for (uint32_t e : members_) {
    if (!is_marked(e)) continue;
    bits_[e >> 6] &= ~(uint64_t{1} << (e & 63));
    any = true;
  }
  if (!any) return false;
  members_.erase(std::remove_if(members_.begin(), members_.end(), is_marked), members_.end());
  ++layout_;
  return true;
}

// Sorts lazily on first request after an out-of-order insert.
const std::vector<uint32_t>& Set::ordered() {
  if (!sorted_) {
    std::sort(members_.begin(), members_.end());
    sorted_ = true;
  }
  return members_;
}

namespace {
Store make_store(int storage, int dim) {
  switch (storage) {
    case kStorageDouble: return ValueStore<double>(dim);
    case kStorageString: return ValueStore<std::wstring>(dim);
    // Storage codes other than double and string use int32, which is also how remove_values reads
    // element-valued data.
    default: return ValueStore<int32_t>(dim);
  }
}
}  // namespace

DataIdentifier::DataIdentifier(int type, int storage, std::vector<Index*> dom, Set* element_range)
    : Identifier(IdentifierKind::Data),
      identifier_type(type),
      storage_code(storage),
      domain(std::move(dom)),
      range(element_range),
      store(make_store(storage, static_cast<int>(domain.size()))) {
  // domain_sets runs parallel to domain, so position i of a key can be matched against a set in
  // remove_values.
  for (Index* index : domain) domain_sets.push_back(index->range);
}

Node& Project::node(int h) {
  // Handles are offset by node_base; 0 is always refused, and 64-bit arithmetic keeps the
  // subtraction from overflowing.
  const int64_t i = static_cast<int64_t>(h) - node_base;
  if (h == 0 || i < 0 || i >= static_cast<int64_t>(nodes.size()))
    fail(kInvalidNode, L"invalid node handle " + std::to_wstring(h));
  return *nodes[static_cast<size_t>(i)];
}

Node* Project::find_node(std::wstring_view name) const {
  auto it = by_name.find(name);
  return it == by_name.end() ? nullptr : it->second;
}

namespace {
// Handle tables: a handle that is not in the table fails with `code`.
template <class Map>
typename Map::iterator find_handle(Map& map, int h, int code, const wchar_t* what) {
  auto it = map.find(h);
  if (it == map.end())
    fail(code, std::wstring(L"invalid ") + what + L" handle " + std::to_wstring(h));
  return it;
}
}  // namespace

Node& Project::named_node(std::wstring_view name, const wchar_t* what) const {
  Node* n = find_node(name);
  if (n == nullptr)
    fail(kUnknownIdentifier, std::wstring(L"no ") + what + L" named '" + std::wstring(name) + L"'");
  return *n;
}

IdentifierHandle& Project::identifier_handle(int h) {
  return find_handle(identifier_handles, h, kInvalidHandle, L"identifier")->second;
}

Procedure& Project::procedure_handle(int h) {
  return *find_handle(procedure_handles, h, kInvalidProcedureHandle, L"procedure")->second;
}

void Project::delete_identifier_handle(int h) {
  identifier_handles.erase(find_handle(identifier_handles, h, kInvalidHandle, L"identifier"));
}

void Project::delete_procedure_handle(int h) {
  procedure_handles.erase(find_handle(procedure_handles, h, kInvalidProcedureHandle, L"procedure"));
}

int Project::open_handle(Identifier& identifier, int flags) {
  const int h = next_handle();
  identifier_handles.emplace(h, IdentifierHandle{&identifier, flags, {}});
  return h;
}

void Project::touch(Identifier& identifier) {
  // A shared counter gives each change a distinct, increasing version.
  identifier.version = ++version_counter_;
  note_data_change();
}

void Project::add_members(Set& set, const uint32_t* elements, size_t n, bool recursive) {
  // With recursive set, the elements are also added to every ancestor through the parent chain;
  // only sets that gained a member are touched.
  for (Set* s = &set; s != nullptr; s = recursive ? s->parent : nullptr) {
    bool changed = false;
    for (size_t i = 0; i < n; ++i) changed |= s->insert(elements[i]);
    if (changed) touch(*s);
  }
}

void Project::remove_members(Set& top, const std::vector<uint64_t>& marked) {
  // A walk with its own stack: a chain of subsets is as long as the model
  // makes it, and one stack frame per level could exhaust a host thread's stack.
  std::vector<Set*> pending{&top};
  while (!pending.empty()) {
    Set& set = *pending.back();
    pending.pop_back();
    if (!set.erase_marked(marked)) continue;  // subsets hold no element the set lacks
    touch(set);
    // Subsets are visited only after their parent actually lost members.
    pending.insert(pending.end(), set.subsets.begin(), set.subsets.end());
    remove_values(set, marked);
  }
}

void Project::remove_values(Set& set, const std::vector<uint64_t>& marked) {
  auto is_marked = [&](uint32_t e) {
    return (e >> 6) < marked.size() && (marked[e >> 6] >> (e & 63) & 1);
  };
  // Erases each value whose key holds a marked element at a position whose domain is this set. For
  // int32 stores whose range is this set, it also erases values naming a marked element; 0 means
  // no element and is kept.
  for (DataIdentifier* user : set.users) {
    std::vector<int> positions;
    for (size_t i = 0; i < user->domain_sets.size(); ++i)
      if (user->domain_sets[i] == &set) positions.push_back(static_cast<int>(i));
    const bool by_value = user->range == &set;
    const size_t removed = std::visit(
        [&](auto& store) {
          return store.erase_if([&](const uint32_t* key, const auto& value) {
            for (int p : positions)
              if (is_marked(key[p])) return true;
            if constexpr (std::is_same_v<std::decay_t<decltype(value)>, int32_t>)
              return by_value && value > 0 && is_marked(static_cast<uint32_t>(value));
            return false;
          });
        },
        user->store);
    if (removed) touch(*user);
  }
}

void Project::empty(Identifier& identifier) {
  if (identifier.kind == IdentifierKind::Data) {
    auto& data = static_cast<DataIdentifier&>(identifier);
    // Only a store that had values gets a new version.
    const bool had_values = std::visit([](auto& s) { return !s.empty(); }, data.store);
    std::visit([](auto& s) { s.clear(); }, data.store);
    if (had_values) touch(data);
    return;
  }
  Set& set = set_of(identifier);
  if (set.calendar)
    fail(kCalendarFixed, describe(set) + L" is a calendar; its time slots cannot be removed");
  // A copy, because erase_marked clears bits_ while reading the marked bitmap.
  std::vector<uint64_t> marked = set.bits();
  remove_members(set, marked);
}

Set& set_of(Identifier& identifier) {
  if (identifier.kind == IdentifierKind::Set) return static_cast<Set&>(identifier);
  // An index stands for its range set.
  if (identifier.kind == IdentifierKind::Index) return *static_cast<Index&>(identifier).range;
  fail(kWrongIdentifierType, describe(identifier) + L" is not a set or an index");
}

std::wstring describe(const Identifier& identifier) {
  const wchar_t* what = L"identifier";
  // Root sets flagged as calendars are called "calendar"; types not listed fall back to
  // "identifier".
  switch (identifier.type()) {
    case kTypeRootSet:
      what = static_cast<const Set&>(identifier).calendar ? L"calendar" : L"set";
      break;
    case kTypeSubset: what = L"set"; break;
    case kTypeIndex: what = L"index"; break;
    case kTypeParameter: what = L"parameter"; break;
    case kTypeElementParameter: what = L"element parameter"; break;
    case kTypeStringParameter: what = L"string parameter"; break;
    case kTypeVariable: what = L"variable"; break;
  }
  return std::wstring(what) + L" '" + identifier.name + L"'";
}

}  // namespace velto
