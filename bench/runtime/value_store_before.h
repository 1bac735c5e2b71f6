// The runtime's value store as it was before the store built for bulk writes
// (dense arrays in insertion order, an open-addressing hash index, the order as
// a permutation rebuilt on the first ordered access after a change), kept only
// so that bench_runtime_value_store measures the two side by side in one run.
//
// Sparse store of one identifier's stored (non-default) values, keyed by the
// tuple of element numbers.
//
// Layout, chosen so that assignment, retrieval and ordered iteration allocate
// nothing per value:
// - dense arrays in insertion order: `keys_` (dim words per value) and `values_`;
// - an open-addressing index (linear probing, backward-shift deletion, load at
//   most 0.7) of 8-byte slots {dense position, 32-bit hash}; a slot's home is
//   its hash masked by the capacity, so growing and deleting never re-read keys;
// - the ascending tuple order as a permutation `order_` of dense positions,
//   built on the first ordered access after a change (a radix sort of the keys
//   packed into 64 bits when their elements fit, which covers every key of up
//   to two dimensions; a comparison sort otherwise) and kept while values are
//   only overwritten or appended in ascending order.
// For one to two dimensions this costs 16 (double) or 12 (integer) bytes of
// dense data, 8/0.7..8/0.35 bytes of index and 4 bytes of order per value.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace velto::before {

template <class V>
class ValueStore {
 public:
  explicit ValueStore(int dim) : dim_(dim) {}

  int dim() const { return dim_; }
  size_t size() const { return values_.size(); }
  bool empty() const { return values_.empty(); }

  // Position counter: changes whenever a value is inserted or removed, so that
  // iteration cursors know when their rank may have moved.
  uint64_t layout() const { return layout_; }

  const V* find(const uint32_t* key) const {
    if (values_.empty()) return nullptr;
    const uint32_t fp = fingerprint(key);
    for (size_t p = fp & mask_;; p = (p + 1) & mask_) {
      const Slot s = slots_[p];
      if (s.idx == kEmpty) return nullptr;
      if (s.fp == fp && equal(key_ptr(s.idx), key)) return &values_[s.idx];
    }
  }

  // Hint that `key` will be looked up soon: batch operations call this a few
  // values ahead so that the index's cache misses overlap.
  void prefetch(const uint32_t* key) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[fingerprint(key) & mask_]);
  }

  // Inserts or overwrites; returns whether the store changed.
  template <class U>
  bool put(const uint32_t* key, const U& value) {
    if ((values_.size() + 1) * 10 > slots_.size() * 7) grow();
    const uint32_t fp = fingerprint(key);
    size_t p = fp & mask_;
    for (;; p = (p + 1) & mask_) {
      const Slot s = slots_[p];
      if (s.idx == kEmpty) break;
      if (s.fp == fp && equal(key_ptr(s.idx), key)) {
        V& current = values_[s.idx];
        if (current == value) return false;
        current = value;
        return true;
      }
    }
    const auto idx = static_cast<uint32_t>(values_.size());
    // Appending in ascending order keeps a valid order; anything else drops it.
    if (order_valid_) {
      if (order_.empty() || compare(key_ptr(order_.back()), key) < 0)
        order_.push_back(idx);
      else
        drop_order();
    }
    const size_t at = keys_.size();
    keys_.resize(at + static_cast<size_t>(dim_));
    std::copy_n(key, dim_, keys_.begin() + static_cast<ptrdiff_t>(at));
    values_.emplace_back(value);
    slots_[p] = Slot{idx, fp};
    ++layout_;
    return true;
  }

  bool erase(const uint32_t* key) {
    if (values_.empty()) return false;
    const uint32_t fp = fingerprint(key);
    size_t p = fp & mask_;
    for (;; p = (p + 1) & mask_) {
      const Slot s = slots_[p];
      if (s.idx == kEmpty) return false;
      if (s.fp == fp && equal(key_ptr(s.idx), key)) break;
    }
    const uint32_t idx = slots_[p].idx;
    remove_slot(p);
    const auto last = static_cast<uint32_t>(values_.size() - 1);
    if (idx != last) {  // move the last value into the hole
      const uint32_t last_fp = fingerprint(key_ptr(last));
      size_t q = last_fp & mask_;
      while (slots_[q].idx != last) q = (q + 1) & mask_;
      slots_[q].idx = idx;
      std::copy_n(key_ptr(last), dim_, keys_.begin() + static_cast<ptrdiff_t>(idx) * dim_);
      values_[idx] = std::move(values_[last]);
    }
    keys_.resize(keys_.size() - static_cast<size_t>(dim_));
    values_.pop_back();
    drop_order();
    ++layout_;
    return true;
  }

  // Removes every value for which pred(key, value) holds; returns how many.
  template <class Pred>
  size_t erase_if(Pred pred) {
    size_t kept = 0;
    const size_t n = values_.size();
    for (size_t i = 0; i < n; ++i) {
      if (pred(key_ptr(static_cast<uint32_t>(i)), values_[i])) continue;
      if (kept != i) {
        std::copy_n(key_ptr(static_cast<uint32_t>(i)), dim_,
                    keys_.begin() + static_cast<ptrdiff_t>(kept) * dim_);
        values_[kept] = std::move(values_[i]);
      }
      ++kept;
    }
    if (kept == n) return 0;
    keys_.resize(kept * static_cast<size_t>(dim_));
    values_.resize(kept);
    rebuild_index();
    drop_order();
    ++layout_;
    return n - kept;
  }

  void clear() {
    const uint64_t layout = layout_ + 1;
    ValueStore fresh(dim_);
    std::swap(*this, fresh);  // releases the memory, not just the contents
    layout_ = layout;
  }

  // Ascending order: rank r -> dense position. Builds the order when stale.
  void ensure_order() {
    if (!order_valid_) build_order();
  }
  const uint32_t* key_at_rank(size_t r) const { return key_ptr(order_[r]); }
  const V& value_at_rank(size_t r) const { return values_[order_[r]]; }

  // First rank whose key is >= key (lower) or > key (upper); needs ensure_order().
  size_t lower_bound(const uint32_t* key) const { return bound(key, false); }
  size_t upper_bound(const uint32_t* key) const { return bound(key, true); }

  int compare(const uint32_t* a, const uint32_t* b) const {
    for (int i = 0; i < dim_; ++i)
      if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
  }

  // Bytes held by the store (capacities), for the benchmark's accounting.
  size_t bytes() const {
    size_t b = keys_.capacity() * sizeof(uint32_t) + values_.capacity() * sizeof(V) +
               slots_.capacity() * sizeof(Slot) + order_.capacity() * sizeof(uint32_t);
    if constexpr (std::is_same_v<V, std::wstring>)
      for (const auto& s : values_)
        if (s.capacity() > std::wstring().capacity()) b += (s.capacity() + 1) * sizeof(wchar_t);
    return b;
  }

 private:
  struct Slot {
    uint32_t idx;
    uint32_t fp;
  };
  static constexpr uint32_t kEmpty = 0xFFFFFFFFu;

  const uint32_t* key_ptr(uint32_t idx) const {
    return keys_.data() + static_cast<size_t>(idx) * static_cast<size_t>(dim_);
  }

  bool equal(const uint32_t* a, const uint32_t* b) const {
    if (dim_ == 2) return a[0] == b[0] && a[1] == b[1];
    for (int i = 0; i < dim_; ++i)
      if (a[i] != b[i]) return false;
    return true;
  }

  static uint64_t mix(uint64_t x) {  // 64-bit finaliser of MurmurHash3
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
  }

  uint32_t fingerprint(const uint32_t* key) const {
    uint64_t h = static_cast<uint64_t>(dim_) * 0x9E3779B97F4A7C15ULL;
    int i = 0;
    for (; i + 1 < dim_; i += 2) h = mix(h ^ ((uint64_t{key[i]} << 32) | key[i + 1]));
    if (i < dim_) h = mix(h ^ key[i]);
    return static_cast<uint32_t>(h);
  }

  void grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    const size_t cap = old.empty() ? 16 : old.size() * 2;
    slots_.assign(cap, Slot{kEmpty, 0});
    mask_ = cap - 1;
    for (const Slot& s : old)
      if (s.idx != kEmpty) place(s);
  }

  void place(Slot s) {
    size_t p = s.fp & mask_;
    while (slots_[p].idx != kEmpty) p = (p + 1) & mask_;
    slots_[p] = s;
  }

  void rebuild_index() {
    std::fill(slots_.begin(), slots_.end(), Slot{kEmpty, 0});
    for (size_t i = 0; i < values_.size(); ++i) {
      const auto idx = static_cast<uint32_t>(i);
      place(Slot{idx, fingerprint(key_ptr(idx))});
    }
  }

  // Backward-shift deletion: later slots of the probe run move up unless their
  // home lies cyclically after the hole.
  void remove_slot(size_t hole) {
    for (size_t j = hole;;) {
      j = (j + 1) & mask_;
      if (slots_[j].idx == kEmpty) break;
      const size_t home = slots_[j].fp & mask_;
      const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
      if (stays) continue;
      slots_[hole] = slots_[j];
      hole = j;
    }
    slots_[hole] = Slot{kEmpty, 0};
  }

  void drop_order() {
    order_valid_ = false;
    order_.clear();
  }

  void build_order() {
    const size_t n = values_.size();
    order_.resize(n);
    std::iota(order_.begin(), order_.end(), uint32_t{0});
    if (n > 1) {
      if (plan_packing())
        radix_order();
      else
        std::sort(order_.begin(), order_.end(),
                  [this](uint32_t a, uint32_t b) { return compare(key_ptr(a), key_ptr(b)) < 0; });
    }
    order_valid_ = true;
  }

  // Chooses, per tuple position, the shift that packs every stored key into 64
  // bits in tuple order (each position as wide as its largest element needs);
  // false when the widths add up to more than 64 bits. Always true for up to
  // two dimensions.
  bool plan_packing() {
    uint32_t largest[32] = {};
    for (size_t i = 0, n = values_.size(); i < n; ++i) {
      const uint32_t* k = key_ptr(static_cast<uint32_t>(i));
      for (int p = 0; p < dim_; ++p) largest[p] = std::max(largest[p], k[p]);
    }
    int total = 0;
    for (int p = 0; p < dim_; ++p) total += std::bit_width(largest[p]);
    if (total > 64) return false;
    for (int p = 0; p < dim_; ++p) {
      total -= std::bit_width(largest[p]);
      shift_[p] = total;
    }
    return true;
  }

  uint64_t packed(uint32_t idx) const {
    const uint32_t* k = key_ptr(idx);
    uint64_t key = 0;
    for (int p = 0; p < dim_; ++p)
      if (shift_[p] < 64) key |= uint64_t{k[p]} << shift_[p];  // a wider shift only meets element 0
    return key;
  }

  // LSD radix sort of the packed keys in 11-bit digits; digits that are the same
  // for every key (the high bits of small element numbers) cost no pass.
  void radix_order() {
    constexpr int kBits = 11, kDigits = 6;
    constexpr size_t kRadix = size_t{1} << kBits;
    const size_t n = values_.size();
    std::vector<uint64_t> keys(n), keys2(n);
    std::vector<uint32_t> order2(n);
    std::vector<uint32_t> hist(kDigits * kRadix, 0);
    for (size_t i = 0; i < n; ++i) {
      const uint64_t k = packed(static_cast<uint32_t>(i));
      keys[i] = k;
      for (int d = 0; d < kDigits; ++d) ++hist[d * kRadix + ((k >> (d * kBits)) & (kRadix - 1))];
    }
    for (int d = 0; d < kDigits; ++d) {
      uint32_t* h = hist.data() + d * kRadix;
      const uint64_t first = (keys[0] >> (d * kBits)) & (kRadix - 1);
      if (h[first] == n) continue;
      uint32_t sum = 0;
      for (size_t b = 0; b < kRadix; ++b) sum += std::exchange(h[b], sum);
      for (size_t i = 0; i < n; ++i) {
        const uint32_t pos = h[(keys[i] >> (d * kBits)) & (kRadix - 1)]++;
        keys2[pos] = keys[i];
        order2[pos] = order_[i];
      }
      keys.swap(keys2);
      order_.swap(order2);
    }
  }

  size_t bound(const uint32_t* key, bool upper) const {
    size_t lo = 0, hi = order_.size();
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      const int c = compare(key_ptr(order_[mid]), key);
      if (c < 0 || (upper && c == 0))
        lo = mid + 1;
      else
        hi = mid;
    }
    return lo;
  }

  int dim_;
  std::vector<uint32_t> keys_;
  std::vector<V> values_;
  std::vector<Slot> slots_;
  size_t mask_ = 0;
  std::vector<uint32_t> order_;
  bool order_valid_ = true;
  int shift_[32] = {};  // per tuple position, for packing keys while ordering
  uint64_t layout_ = 0;
};

}  // namespace velto::before
