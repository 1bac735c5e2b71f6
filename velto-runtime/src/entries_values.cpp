// Value entry points: retrieve, assign, iterate and count the values of an
// identifier. A set's (or an index's) values are its membership: 1 at each member.
#include <cstring>

#include "runtime.h"
#include "text.h"

namespace velto {
namespace {

// ---- values out -------------------------------------------------------------

void put_value(VeltoValueType& out, double d) { out.Double = d; }
void put_value(VeltoValueType& out, int32_t i) {
  const int64_t wide = i;  // Int holds the low half; the whole reads as a 64-bit integer
  std::memcpy(&out, &wide, sizeof wide);
}
void put_value(VeltoValueType& out, const std::wstring& s) { write_text(&out.String, s); }

// ---- ordered sequences: a store's values, or a set's members ----------------

template <class V>
struct StoreSequence {
  // Adapts a ValueStore to access by rank: ranks index the store's ordered entries, and layout
  // identifies the arrangement those ranks refer to.
  ValueStore<V>& store;
  int dim() const { return store.dim(); }
  size_t size() const { return store.size(); }
  uint64_t layout() const { return store.layout(); }
  void key(size_t r, uint32_t* tuple) const { store.key_at_rank(r, tuple); }
  void value(size_t r, VeltoValueType& out) const { put_value(out, store.value_at_rank(r)); }
  size_t lower_bound(const uint32_t* k) const { return store.lower_bound(k); }
  size_t upper_bound(const uint32_t* k) const { return store.upper_bound(k); }
};

// Presents a set as a one-dimensional sequence whose keys are its sorted members and whose every
// value is 1.
struct SetSequence {
  Set& set;
  // Borrowed from set.ordered(), so lower_bound and upper_bound can binary search it.
  const std::vector<uint32_t>& members;
  int dim() const { return 1; }
  size_t size() const { return members.size(); }
  uint64_t layout() const { return set.layout(); }
  void key(size_t r, uint32_t* tuple) const { *tuple = members[r]; }
  void value(size_t, VeltoValueType& out) const { put_value(out, int32_t{1}); }
  size_t lower_bound(const uint32_t* k) const {
    return static_cast<size_t>(std::lower_bound(members.begin(), members.end(), *k) -
                               members.begin());
  }
  size_t upper_bound(const uint32_t* k) const {
    return static_cast<size_t>(std::upper_bound(members.begin(), members.end(), *k) -
                               members.begin());
  }
};

// Calls f with the identifier's ordered sequence.
template <class F>
auto with_sequence(Identifier& id, F&& f) {
  if (id.kind == IdentifierKind::Data) {
    return std::visit(
        [&](auto& store) {
          // Data stores are put in order on demand before any rank is used; every iterating entry
          // point passes through here.
          store.ensure_order();
          return f(StoreSequence<typename std::decay_t<decltype(store)>::value_type>{store});
        },
        static_cast<DataIdentifier&>(id).store);
  }
  Set& set = set_of(id);
  return f(SetSequence{set, set.ordered()});
}

template <class Seq>
size_t resume_rank(const Seq& seq, const Cursor& c) {
  // A fresh cursor starts at rank 0. If the layout is unchanged, the stored rank still holds;
  // otherwise iteration resumes after the last delivered key, so entries added or removed in
  // between cause no repeats or skips.
  if (!c.started) return 0;
  return c.layout == seq.layout() ? c.rank : seq.upper_bound(c.last);
}

template <class Seq>
void remember(const Seq& seq, Cursor& c, size_t rank) {
  // Stores the rank after the delivered one, the layout it belongs to and the delivered key, which
  // is everything resume_rank needs.
  c.started = true;
  c.rank = rank + 1;
  c.layout = seq.layout();
  seq.key(rank, c.last);
}

template <class Seq>
void copy_tuple(const Seq& seq, size_t rank, int* tuple) {
  seq.key(rank, reinterpret_cast<uint32_t*>(tuple));  // element numbers are below 2^31
}

// Delivers the value at `rank` (145 past the end) and moves the cursor after it.
template <class Seq>
void deliver_one(const Seq& seq, IdentifierHandle& h, size_t rank, int* tuple,
                 VeltoValueType& out) {
  // Reaching the end fails and leaves the cursor where it was.
  if (rank >= seq.size()) fail(kNoFurtherValue, L"no further value of " + describe(*h.identifier));
  copy_tuple(seq, rank, tuple);
  seq.value(rank, out);
  remember(seq, h.cursor, rank);
}

int* tuple_arg(int* tuple, int dim) {
  // Scalars have dimension 0 and may pass a null tuple.
  if (dim > 0 && tuple == nullptr) fail(kInvalidArgument, L"null pointer passed for the tuple");
  return tuple;
}

// ---- domain checks ------------------------------------------------------------

// Position of the first tuple element outside the domain, or -1.
int outside_position(const DataIdentifier& id, const int* tuple) {
  // Each tuple position is checked in order against its domain set, and the first failing position
  // is returned.
  for (size_t p = 0; p < id.domain_sets.size(); ++p)
    if (!id.domain_sets[p]->contains(tuple[p])) return static_cast<int>(p);
  return -1;
}

std::wstring outside_message(const Identifier& id, const Set& domain, int position, int element) {
  return L"element " + std::to_wstring(element) + L" at position " + std::to_wstring(position + 1) +
         L" is not in " + describe(domain) + L", the domain of " + describe(id);
}

// ---- assignment -----------------------------------------------------------------

// Why a value cannot be written: 0, kOutsideDomain (at `position`) or kValueOutOfRange.
struct Refusal {
  int code = 0;
  int position = -1;
};

Refusal refusal(const DataIdentifier& id, const int* tuple, const VeltoValueType& in) {
  if (const int p = outside_position(id, tuple); p >= 0) return {kOutsideDomain, p};
  // Double and string values are never out of range; only their tuple can refuse them.
  if (id.storage_code == kStorageDouble || id.storage_code == kStorageString) return {};
  const int32_t v = in.Int;
  // With a range, 0 or a member of the range is accepted. Without one, binary storage takes 0 or 1
  // and other integer storage takes any value, so a binary identifier given 2 is refused.
  const bool valid = id.range ? (v == 0 || id.range->contains(v))
                              : (id.storage_code != kStorageBinary || v == 0 || v == 1);
  return valid ? Refusal{} : Refusal{kValueOutOfRange, -1};
}

// Writes one checked value as row `row` of the store's batch: the default erases.
template <class V>
void write_row(const DataIdentifier& id, ValueStore<V>& store, size_t row,
               const VeltoValueType& in) {
  // A value equal to the default erases the row, as it does for scalars.
  if constexpr (std::is_same_v<V, std::wstring>) {
    const std::wstring_view text = read_text(in.String);
    text == id.default_text ? store.erase_row(row) : store.put_row(row, text);
  } else if constexpr (std::is_same_v<V, double>) {
    in.Double == id.default_double ? store.erase_row(row) : store.put_row(row, in.Double);
  } else {
    const int32_t v = in.Int;
    v == id.default_int ? store.erase_row(row) : store.put_row(row, v);
  }
}

std::wstring value_message(const DataIdentifier& id, const VeltoValueType& in) {
  // Value refusals arise only from range or binary storage, so the message names one of the two.
  if (id.range)
    return L"value " + std::to_wstring(in.Int) + L" is not an element of " + describe(*id.range);
  return L"value " + std::to_wstring(in.Int) + L" does not fit the binary storage of " +
         describe(id);
}

// Assigns n values as one batch of the store; stores every valid one and fails
// with the first error.
void assign_data(Project& p, DataIdentifier& id, int n, const int* tuples,
                 const VeltoValueType* values) {
  const int dim = id.dimension();
  std::visit(
      [&](auto& store) {
        // Only the earliest refused row is remembered, and only it is reported.
        int first = -1;
        Refusal first_refusal;
        // Rows are checked positive (inside the domain) before the store reads them.
        store.begin_batch(reinterpret_cast<const uint32_t*>(tuples), static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
          const Refusal r = refusal(id, tuples + static_cast<ptrdiff_t>(i) * dim, values[i]);
          if (r.code == 0) {
            // Valid rows are written even when an earlier row was refused.
            write_row(id, store, static_cast<size_t>(i), values[i]);
          } else if (first < 0) {
            first = i;
            first_refusal = r;
          }
        }
        // The batch is closed and the identifier touched before failing, so the valid rows persist
        // despite the error.
        if (store.end_batch()) p.touch(id);
        if (first < 0) return;
        const int* t = tuples + static_cast<ptrdiff_t>(first) * dim;
        std::wstring msg = first_refusal.code == kOutsideDomain
                               ? outside_message(id, *id.domain_sets[first_refusal.position],
                                                 first_refusal.position, t[first_refusal.position])
                               : value_message(id, values[first]);
        // Batches prefix the failing row, counted from 1: a refusal of the second of three values
        // reads value 2 of 3.
        if (n > 1)
          msg = L"value " + std::to_wstring(first + 1) + L" of " + std::to_wstring(n) + L": " + msg;
        fail(first_refusal.code, msg);
      },
      id.store);
}

// Membership: 1 adds the element, 0 removes it (with everything using it).
void assign_set(Project& p, Identifier& id, int n, const int* tuples,
                const VeltoValueType* values) {
  Set& set = set_of(id);
  std::vector<uint32_t> added;
  std::vector<uint64_t> removed;
  int first = -1, first_code = 0;
  for (int i = 0; i < n; ++i) {
    const int e = tuples[i];
    int code = 0;
    // An element must be admitted. Then 1 adds it, 0 removes it and any other value is refused; 0
    // on a calendar is refused even for a non-member, while 0 on a non-member of another set does
    // nothing.
    if (!set.admits(e))
      code = kOutsideDomain;
    else if (values[i].Int == 1)
      added.push_back(static_cast<uint32_t>(e));
    else if (values[i].Int != 0)
      code = kValueOutOfRange;
    else if (set.calendar)
      code = kCalendarFixed;
    else if (set.contains(e)) {
      // Removals use the same bitmap of 64 bits per word as delete_numbers, tested against
      // membership as it was before the batch.
      if ((static_cast<size_t>(e) >> 6) >= removed.size())
        removed.resize((static_cast<size_t>(e) >> 6) + 1);
      removed[static_cast<size_t>(e) >> 6] |= uint64_t{1} << (e & 63);
    }
    if (code && first < 0) {
      first = i;
      first_code = code;
    }
  }
  // Additions are applied before removals, and both before any error is raised, so the valid rows
  // take effect.
  p.add_members(set, added.data(), added.size(), false);
  if (!removed.empty()) p.remove_members(set, removed);
  if (first < 0) return;
  const int e = tuples[first];
  std::wstring msg;
  if (first_code == kOutsideDomain)
    msg = set.parent ? outside_message(id, *set.parent, 0, e)
                     : L"element " + std::to_wstring(e) + L" does not exist in " + describe(set);
  else if (first_code == kCalendarFixed)
    msg = describe(set) + L" is a calendar; its time slots cannot be removed";
  else
    msg = L"value " + std::to_wstring(values[first].Int) + L" of " + describe(id) +
          L" must be 0 or 1";
  if (n > 1)
    msg = L"value " + std::to_wstring(first + 1) + L" of " + std::to_wstring(n) + L": " + msg;
  fail(first_code, msg);
}

void assign(int handle, int n, int* tuples, VeltoValueType* values) {
  Project& p = project();
  Identifier& id = *p.identifier_handle(handle).identifier;
  if (n < 0) fail(kInvalidArgument, L"negative number of values");
  // An empty batch returns before the pointers are checked, so null pointers are accepted when n
  // is 0.
  if (n == 0) return;
  tuple_arg(tuples, id.dimension());
  if (values == nullptr) fail(kInvalidArgument, L"null pointer passed for the values");
  if (id.kind == IdentifierKind::Data)
    assign_data(p, static_cast<DataIdentifier&>(id), n, tuples, values);
  else
    assign_set(p, id, n, tuples, values);
}

}  // namespace
}  // namespace velto

using namespace velto;

extern "C" {

int VeltoValueCard(int handle, int* card) {
  return guarded(Entry::VeltoValueCard, [&] {
    Identifier& id = *project().identifier_handle(handle).identifier;
    // Data identifiers count their stored entries, which leaves out default values; sets count
    // their members.
    const size_t n =
        id.kind == IdentifierKind::Data
            ? std::visit([](auto& s) { return s.size(); }, static_cast<DataIdentifier&>(id).store)
            : set_of(id).size();
    out_ref(card, L"card") = static_cast<int>(n);
    return 1;
  });
}

int VeltoValueResetHandle(int handle) {
  return guarded(Entry::VeltoValueResetHandle, [&] {
    // A fresh cursor makes the next VeltoValueNextW start at rank 0.
    project().identifier_handle(handle).cursor = Cursor{};
    return 1;
  });
}

int VeltoValueRetrieveW(int handle, int* tuple, VeltoValueType* value) {
  return guarded(Entry::VeltoValueRetrieveW, [&] {
    Identifier& id = *project().identifier_handle(handle).identifier;
    tuple_arg(tuple, id.dimension());
    VeltoValueType& out = out_ref(value, L"value");
    if (id.kind != IdentifierKind::Data) {
      Set& set = set_of(id);
      // A set's tuple has one element, which must be admitted; the value is then 1 for a member
      // and 0 otherwise.
      if (!set.admits(tuple[0]))
        fail(kElementNotFound, set.parent ? outside_message(id, *set.parent, 0, tuple[0])
                                          : L"element " + std::to_wstring(tuple[0]) +
                                                L" does not exist in " + describe(set));
      put_value(out, int32_t{set.contains(tuple[0]) ? 1 : 0});
      return 1;
    }
    auto& data = static_cast<DataIdentifier&>(id);
    // A tuple outside the domain fails here with kElementNotFound, whereas assignment reports
    // kOutsideDomain.
    if (const int p = outside_position(data, tuple); p >= 0)
      fail(kElementNotFound, outside_message(id, *data.domain_sets[p], p, tuple[p]));
    std::visit(
        [&](auto& store) {
          using V = typename std::decay_t<decltype(store)>::value_type;
          const V* v = store.find(reinterpret_cast<const uint32_t*>(tuple));
          // An absent entry reads as the identifier's default.
          put_value(out, v ? *v : data.template default_of<V>());
        },
        data.store);
    return 1;
  });
}

int VeltoValueAssignW(int handle, int* tuple, VeltoValueType* value) {
  return guarded(Entry::VeltoValueAssignW, [&] {
    // The single tuple and value take the same batch path as VeltoValueAssignMultiW with n set to
    // 1.
    assign(handle, 1, tuple, value);
    return 1;
  });
}

int VeltoValueAssignMultiW(int handle, int n, int* tuples, VeltoValueType* values) {
  return guarded(Entry::VeltoValueAssignMultiW, [&] {
    assign(handle, n, tuples, values);
    return 1;
  });
}

int VeltoValueNextW(int handle, int* tuple, VeltoValueType* value) {
  return guarded(Entry::VeltoValueNextW, [&] {
    IdentifierHandle& h = project().identifier_handle(handle);
    tuple_arg(tuple, h.identifier->dimension());
    VeltoValueType& out = out_ref(value, L"value");
    with_sequence(*h.identifier, [&](const auto& seq) {
      deliver_one(seq, h, resume_rank(seq, h.cursor), tuple, out);
    });
    return 1;
  });
}

int VeltoValueNextMultiW(int handle, int* n, int* tuples, VeltoValueType* values) {
  return guarded(Entry::VeltoValueNextMultiW, [&] {
    IdentifierHandle& h = project().identifier_handle(handle);
    // count is the capacity going in and the number delivered coming out.
    int& count = out_ref(n, L"the number of values");
    if (count < 0) fail(kInvalidArgument, L"negative number of values");
    if (count == 0) return 1;
    tuple_arg(tuples, h.identifier->dimension());
    if (values == nullptr) fail(kInvalidArgument, L"null pointer passed for the values");
    with_sequence(*h.identifier, [&](const auto& seq) {
      const size_t first = resume_rank(seq, h.cursor);
      // Reaching the end is not an error here: with 5 values left and count 10, 5 are delivered
      // and count becomes 5, and the next call delivers 0.
      const size_t end = std::min(seq.size(), first + static_cast<size_t>(count));
      const int dim = seq.dim();
      for (size_t r = first; r < end; ++r) {
        copy_tuple(seq, r, tuples + static_cast<ptrdiff_t>(r - first) * dim);
        seq.value(r, values[r - first]);
      }
      // The cursor moves past the last delivered value only when something was delivered.
      if (end > first) remember(seq, h.cursor, end - 1);
      count = static_cast<int>(end > first ? end - first : 0);
    });
    return 1;
  });
}

int VeltoValueSearchW(int handle, int* tuple, VeltoValueType* value) {
  return guarded(Entry::VeltoValueSearchW, [&] {
    IdentifierHandle& h = project().identifier_handle(handle);
    tuple_arg(tuple, h.identifier->dimension());
    VeltoValueType& out = out_ref(value, L"value");
    with_sequence(*h.identifier, [&](const auto& seq) {
      uint32_t from[kMaxDimension];
      // Negative entries are clamped to 0, so lower_bound finds the first key at or after the
      // tuple; a tuple of -1 starts a set at its smallest member.
      for (int i = 0; i < seq.dim(); ++i)
        from[i] = tuple[i] < 0 ? 0 : static_cast<uint32_t>(tuple[i]);
      // The value found is delivered and the cursor placed after it, so VeltoValueNextW continues
      // from there; if no key is at or after the tuple, the call fails as no further value.
      deliver_one(seq, h, seq.lower_bound(from), tuple, out);
    });
    return 1;
  });
}

}  // extern "C"
