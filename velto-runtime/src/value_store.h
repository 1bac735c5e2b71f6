// Sparse store of one identifier's stored (non-default) values, keyed by the
// tuple of element numbers, built for bulk writes and ordered reads.
//
// - Keys: a tuple is packed into 64-bit words so that comparing the words
//   compares the tuples position by position. One or two positions take 32
//   bits each in one word. Three or more share one word when their elements
//   fit (each position's field is as wide as its largest element needs, plus
//   an even share of the spare bits; a larger element re-sizes the fields and
//   repacks every key); otherwise they take 32 bits each, two to a word.
// - The run: keys in ascending order and their values, in two columns. A value
//   erased from it is marked dead in a bitmap and dropped when the run is next
//   rewritten. Every 8th key is copied into a fence, searched without
//   branches, then one cache line of keys.
// - The tail: tuples the run lacks, written one at a time (single assignments,
//   batches small beside the store, and a batch's few new tuples), in
//   insertion order. It is merged into the run before a large batch and on
//   the first ordered access after it changed.
// - One hash index (open addressing, linear probing, backward-shift deletion,
//   load at most 0.7) of 8-byte slots {tail or run position, 32-bit hash}
//   holds every tail position, and the run's positions once the run has been
//   searched for single values 1/64 as many times as it holds values since it
//   last moved (about when the searches have cost what indexing it does): a
//   single value then costs one probe.
// - A batch of at least 1/64 as many values as the store holds is sorted once
//   (an LSD radix sort over the key bits that differ, 11 bits a pass; a
//   comparison sort for keys of several words), its last value per tuple
//   kept and written in place where the run or a segment has the tuple (found
//   by walking each forward). Its new tuples go to the tail when they are
//   fewer than 1/64 of the run, are merged into the run when they are at
//   least a quarter of it (the run's stretches between them move whole, from
//   the back), and otherwise become a sorted segment: segments are merged like
//   a binary counter (the last two while the last is at least half the one
//   before, and into the run once half its size), so a long series of batches
//   moves each value O(log) times, not once per batch. Anything but another
//   batch merges the segments into the run first.
// Ordered access reads the run itself, so it sorts nothing after a batch (at
// most it merges the pending segments). The run's columns of plain numbers
// grow with realloc: a large one is remapped, not copied. Assignment,
// retrieval and iteration allocate nothing per value (strings are
// `std::wstring`s); a batch allocates its sort buffers once.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace velto {

// Most positions (indices) a tuple has.
constexpr int kMaxDimension = 32;

// Where each position of a tuple lives in its packed key: bits [shift, shift +
// width) of word `word`, word 0 the most significant.
struct KeyPlan {
  static constexpr int kMaxWords = (kMaxDimension + 1) / 2;
  int dim = 0;
  int words = 1;
  bool compact = false;  // several positions share one word, fields sized to the data
  uint8_t word[kMaxDimension] = {};
  uint8_t shift[kMaxDimension] = {};
  uint32_t limit[kMaxDimension] = {};  // the largest element a field holds

  // 32 bits a position, two to a word.
  static KeyPlan natural(int dim) {
    KeyPlan plan;
    plan.dim = dim;
    plan.words = std::max(1, (dim + 1) / 2);
    for (int p = 0; p < dim; ++p) {
      plan.word[p] = static_cast<uint8_t>(p / 2);
      plan.shift[p] = p % 2 == 0 ? 32 : 0;
      plan.limit[p] = 0xFFFFFFFFu;
    }
    return plan;
  }

  // One word, `bits[p]` bits for position p (at most 64 in all), first position highest.
  static KeyPlan compact_of(int dim, const int* bits) {
    KeyPlan plan;
    plan.dim = dim;
    plan.compact = true;
    int shift = 0;
    for (int p = dim - 1; p >= 0; --p) {
      plan.shift[p] = static_cast<uint8_t>(shift);
      plan.limit[p] = bits[p] >= 32 ? 0xFFFFFFFFu : (uint32_t{1} << bits[p]) - 1;
      shift += bits[p];
    }
    return plan;
  }

  // The plan for keys whose position p needs `needed[p]` bits: one word when
  // they fit, the spare bits shared out evenly; 32 bits a position otherwise.
  static KeyPlan for_bits(int dim, const int* needed) {
    if (dim <= 2) return natural(dim);
    int total = 0;
    for (int p = 0; p < dim; ++p) total += needed[p];
    if (total > 64) return natural(dim);
    int bits[kMaxDimension];
    const int spare = 64 - total;
    for (int p = 0; p < dim; ++p)
      bits[p] = std::min(32, needed[p] + spare / dim + (p < spare % dim ? 1 : 0));
    return compact_of(dim, bits);
  }

  bool fits(const uint32_t* tuple) const {
    if (!compact) return true;  // 32 bits a position hold every element
    for (int p = 0; p < dim; ++p)
      if (tuple[p] > limit[p]) return false;
    return true;
  }

  // pack_word(), and whether every element fits its field.
  bool pack_word_fits(const uint32_t* tuple, uint64_t& key) const {
    if (!compact) {
      key = pack_word(tuple);
      return true;
    }
    uint64_t k = 0;
    bool over = false;
    for (int p = 0; p < dim; ++p) {
      over |= tuple[p] > limit[p];
      k |= uint64_t{tuple[p]} << shift[p];
    }
    key = k;
    return !over;
  }

  // pack() for a plan of one word.
  uint64_t pack_word(const uint32_t* tuple) const {
    if (!compact)
      return dim == 2   ? uint64_t{tuple[0]} << 32 | tuple[1]
             : dim == 1 ? uint64_t{tuple[0]} << 32
                        : 0;
    uint64_t key = 0;
    for (int p = 0; p < dim; ++p) key |= uint64_t{tuple[p]} << shift[p];
    return key;
  }

  void pack(const uint32_t* tuple, uint64_t* key) const {
    std::fill_n(key, words, uint64_t{0});
    for (int p = 0; p < dim; ++p) key[word[p]] |= uint64_t{tuple[p]} << shift[p];
  }

  void unpack(const uint64_t* key, uint32_t* tuple) const {
    for (int p = 0; p < dim; ++p)
      tuple[p] = static_cast<uint32_t>(key[word[p]] >> shift[p]) & limit[p];
  }

  // Packs a tuple to search for. When an element exceeds its field, every key
  // with the tuple's earlier elements is below the tuple: that field and the
  // later ones are filled with ones, and the result is false (search above the
  // key, not at it).
  bool pack_probe(const uint32_t* tuple, uint64_t* key) const {
    std::fill_n(key, words, uint64_t{0});
    for (int p = 0; p < dim; ++p) {
      if (tuple[p] > limit[p]) {
        for (int q = p; q < dim; ++q) key[word[q]] |= uint64_t{limit[q]} << shift[q];
        return false;
      }
      key[word[p]] |= uint64_t{tuple[p]} << shift[p];
    }
    return true;
  }
};

// A vector of trivially copyable values that grows with realloc, for the run's
// columns: a large block is extended in place or remapped, not copied, and its
// pages are not touched again. Grown elements are left unset (the caller
// writes them).
template <class T>
class PodVector {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  PodVector() = default;
  PodVector(const PodVector&) = delete;
  PodVector& operator=(const PodVector&) = delete;
  PodVector(PodVector&& other) noexcept { swap(other); }
  PodVector& operator=(PodVector&& other) noexcept {
    PodVector(std::move(other)).swap(*this);
    return *this;
  }
  ~PodVector() { std::free(data_); }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_t capacity() const { return capacity_; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T* begin() { return data_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }

  void reserve(size_t n) {
    if (n <= capacity_) return;
    void* grown = std::realloc(data_, n * sizeof(T));
    if (grown == nullptr) throw std::bad_alloc();
    data_ = static_cast<T*>(grown);
    capacity_ = n;
  }
  void resize(size_t n) {
    reserve(n);
    size_ = n;
  }
  template <class... Args>
  void emplace_back(Args&&... args) {
    if (size_ == capacity_) reserve(capacity_ < 8 ? 8 : capacity_ * 2);
    data_[size_++] = T(std::forward<Args>(args)...);
  }
  void swap(PodVector& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }

 private:
  T* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// The run's column of T: a PodVector where T allows it.
template <class T>
using RunColumn = std::conditional_t<std::is_trivially_copyable_v<T>, PodVector<T>, std::vector<T>>;

// Sorts `keys` ascending and moves `tags` along, keeping the order of equal
// keys: an LSD radix sort over the bits in which the keys differ, at most 11
// bits a pass (two passes for two positions of up to 2,048 elements).
inline void radix_sort(PodVector<uint64_t>& keys, PodVector<uint32_t>& tags) {
  const size_t n = keys.size();
  uint64_t differ = 0;
  for (size_t i = 1; i < n; ++i) differ |= keys[i] ^ keys[0];
  if (differ == 0) return;
  if (n < 64) {  // insertion sort
    for (size_t i = 1; i < n; ++i) {
      const uint64_t k = keys[i];
      const uint32_t t = tags[i];
      size_t j = i;
      for (; j > 0 && keys[j - 1] > k; --j) {
        keys[j] = keys[j - 1];
        tags[j] = tags[j - 1];
      }
      keys[j] = k;
      tags[j] = t;
    }
    return;
  }
  constexpr int kBits = 11;
  constexpr size_t kRadix = size_t{1} << kBits;
  int shifts[8], passes = 0;
  for (int b = 0; b < 64 && (differ >> b) != 0; b += kBits) {
    b += std::countr_zero(differ >> b);
    shifts[passes++] = b;
  }
  std::vector<uint32_t> counts(static_cast<size_t>(passes) * kRadix, 0);
  for (size_t i = 0; i < n; ++i)
    for (int d = 0; d < passes; ++d) ++counts[d * kRadix + ((keys[i] >> shifts[d]) & (kRadix - 1))];
  PodVector<uint64_t> keys2;
  PodVector<uint32_t> tags2;
  keys2.resize(n);
  tags2.resize(n);
  for (int d = 0; d < passes; ++d) {
    uint32_t* c = counts.data() + d * kRadix;
    uint32_t sum = 0;
    for (size_t b = 0; b < kRadix; ++b) sum += std::exchange(c[b], sum);
    const int s = shifts[d];
    for (size_t i = 0; i < n; ++i) {
      const uint32_t to = c[(keys[i] >> s) & (kRadix - 1)]++;
      keys2[to] = keys[i];
      tags2[to] = tags[i];
    }
    keys.swap(keys2);
    tags.swap(tags2);
  }
}

template <class V>
class ValueStore {
 public:
  using value_type = V;

  explicit ValueStore(int dim) : dim_(dim) { plan_ = initial_plan(dim); }

  int dim() const { return dim_; }
  size_t size() const { return run_values_.size() - dead_count_ + tail_values_.size() + pending_; }
  bool empty() const { return size() == 0; }

  // Position counter: changes whenever a value is inserted or removed, so that
  // iteration cursors know when their rank may have moved.
  uint64_t layout() const { return layout_; }

  // ---- single values ----

  const V* find(const uint32_t* tuple) const {
    if (!plan_.fits(tuple)) return nullptr;
    return with_key(tuple, [&]<int W>(const uint64_t* key) -> const V* {
      const uint32_t at = lookup<W>(key);
      if (at == kNone) return find_pending<W>(key);
      if (at & kInTail) return &tail_values_[at & ~kInTail];
      return is_dead(at) ? nullptr : &run_values_[at];
    });
  }

  // Inserts or overwrites; returns whether the store changed.
  template <class U>
  bool put(const uint32_t* tuple, const U& value) {
    collapse();
    if (!plan_.fits(tuple)) make_room(tuple, 1);
    return with_key(tuple, [&]<int W>(const uint64_t* key) { return put_key<W>(key, value); });
  }

  bool erase(const uint32_t* tuple) {
    if (empty() || !plan_.fits(tuple)) return false;
    collapse();
    return with_key(tuple, [&]<int W>(const uint64_t* key) { return erase_key<W>(key); });
  }

  // ---- batches ----
  //
  // A multi-value assignment: begin_batch with the rows' tuples (dim elements a
  // row, valid until end_batch), then put_row or erase_row for each row to
  // write, in order (a later row for the same tuple wins), then end_batch,
  // which returns whether the store changed. A batch small beside the store is
  // written value by value as it comes.

  void begin_batch(const uint32_t* tuples, size_t rows) {
    batch_tuples_ = tuples;
    batch_rows_ = rows;
    batch_changed_ = false;
    unfit_ = false;
    bulk_ = rows * kBatchShare >= size();
    if (!bulk_) collapse();
    if (bulk_) {
      staged_keys_.reserve(rows * plan_.words);
      staged_tags_.reserve(rows);
      staged_values_.reserve(rows);
    } else if (!run_indexed_ && run_size() >= kFenceMin &&
               (searches_ + rows) * kIndexAfter >= run_size()) {
      by_width([&]<int W>() { index_run<W>(); });  // the batch would search the run as often
    }
  }

  template <class U>
  void put_row(size_t row, const U& value) {
    if (!bulk_) {
      prefetch_row(row + kAhead);
      batch_changed_ |= put(row_tuple(row), value);
      return;
    }
    stage(row, 0);
    staged_values_.emplace_back(value);
  }

  void erase_row(size_t row) {
    if (!bulk_) {
      prefetch_row(row + kAhead);
      batch_changed_ |= erase(row_tuple(row));
      return;
    }
    stage(row, kErased);
    staged_values_.emplace_back();
  }

  bool end_batch() {
    if (bulk_ && !staged_tags_.empty()) {
      if (unfit_) {  // a row's element outgrew its field: new fields, and the rows packed again
        uint32_t largest[kMaxDimension] = {};
        for (size_t s = 0; s < staged_tags_.size(); ++s) {
          const uint32_t* t = row_tuple(staged_tags_[s] & ~kErased);
          for (int p = 0; p < dim_; ++p) largest[p] = std::max(largest[p], t[p]);
        }
        make_room(largest, 1);
        staged_keys_.resize(staged_tags_.size() * plan_.words);
        for (size_t s = 0; s < staged_tags_.size(); ++s)
          plan_.pack(row_tuple(staged_tags_[s] & ~kErased), &staged_keys_[s * plan_.words]);
      }
      batch_changed_ = by_width([&]<int W>() { return write_staged<W>(); });
    }
    PodVector<uint64_t>().swap(staged_keys_);
    PodVector<uint32_t>().swap(staged_tags_);
    RunColumn<V>().swap(staged_values_);
    batch_tuples_ = nullptr;
    return batch_changed_;
  }

  // ---- everything at once ----

  // Removes every value for which pred(tuple, value) holds; returns how many.
  template <class Pred>
  size_t erase_if(Pred pred) {
    ensure_order();
    const size_t n = run_size();
    const int w = plan_.words;
    size_t kept = 0;
    uint32_t tuple[kMaxDimension];
    for (size_t i = 0; i < n; ++i) {
      plan_.unpack(run_key(i), tuple);
      if (pred(static_cast<const uint32_t*>(tuple), std::as_const(run_values_[i]))) continue;
      if (kept != i) {
        std::copy_n(run_key(i), w, run_key(kept));
        run_values_[kept] = std::move(run_values_[i]);
      }
      ++kept;
    }
    if (kept == n) return 0;
    run_keys_.resize(kept * w);
    run_values_.resize(kept);
    run_moved();
    ++layout_;
    return n - kept;
  }

  void clear() {
    const uint64_t layout = layout_ + 1;
    ValueStore fresh(dim_);
    std::swap(*this, fresh);  // releases the memory, not just the contents
    layout_ = layout;
  }

  // ---- ordered access ----

  // Brings every value into the run in ascending order; ranks are then run
  // positions, valid until the next insertion or removal.
  void ensure_order() {
    collapse();
    by_width([&]<int W>() { settle<W>(); });
  }
  void key_at_rank(size_t r, uint32_t* tuple) const { plan_.unpack(run_key(r), tuple); }
  const V& value_at_rank(size_t r) const { return run_values_[r]; }

  // First rank whose tuple is >= tuple (lower) or > tuple (upper); needs ensure_order().
  size_t lower_bound(const uint32_t* tuple) const { return bound(tuple, false); }
  size_t upper_bound(const uint32_t* tuple) const { return bound(tuple, true); }

  // Bytes held by the store (capacities), for the benchmark's accounting.
  size_t bytes() const {
    size_t b =
        (run_keys_.capacity() + tail_keys_.capacity() + fence_.capacity() + dead_.capacity()) *
            sizeof(uint64_t) +
        (run_values_.capacity() + tail_values_.capacity()) * sizeof(V) +
        slots_.capacity() * sizeof(Slot);
    for (const Segment& segment : segments_)
      b += segment.keys.capacity() * sizeof(uint64_t) + segment.values.capacity() * sizeof(V);
    if constexpr (std::is_same_v<V, std::wstring>) {
      for (const auto* column : {&run_values_, &tail_values_})
        for (const auto& s : *column)
          if (s.capacity() > std::wstring().capacity()) b += (s.capacity() + 1) * sizeof(wchar_t);
      for (const Segment& segment : segments_)
        for (const auto& s : segment.values)
          if (s.capacity() > std::wstring().capacity()) b += (s.capacity() + 1) * sizeof(wchar_t);
    }
    return b;
  }

 private:
  struct Slot {
    uint32_t idx;
    uint32_t fp;
  };
  struct Segment {
    RunColumn<uint64_t> keys;
    RunColumn<V> values;
  };
  static constexpr uint32_t kNone = 0xFFFFFFFFu;
  static constexpr uint32_t kErased = 0x80000000u;  // in a staged tag: the row erases its tuple
  // In a slot: a tail position, not a run position.
  static constexpr uint32_t kInTail = 0x80000000u;
  static constexpr size_t kAhead = 16;  // rows of a batch whose index slot is fetched ahead of use
  // A batch of at least 1/kBatchShare as many values as the store holds is
  // sorted and walks the run; its new tuples are merged into the run when they
  // are at least 1/kBatchShare as many as the run holds (the tail takes fewer).
  static constexpr size_t kBatchShare = 64;
  // A batch's new tuples at least 1/kJoinRun of the run are merged into it at
  // once (fewer become a segment): a table written in a few slices ends in the
  // run, not in segments its next reader would merge.
  static constexpr size_t kJoinRun = 4;
  static constexpr size_t kFenceStep = 8;   // run keys per fence entry
  static constexpr size_t kFenceMin = 256;  // smaller runs are searched directly
  // The run joins the index once it has been searched for single values
  // 1/kIndexAfter as many times as it holds values since it last moved: about
  // when the searches have cost what indexing it does.
  static constexpr size_t kIndexAfter = 64;

  static KeyPlan initial_plan(int dim) {
    int bits[kMaxDimension];
    std::fill_n(bits, kMaxDimension, 0);
    return KeyPlan::for_bits(dim, bits);
  }

  // Calls f.template operator()<W>() with W = 1 for one-word keys, W = 0 (the
  // plan's width) otherwise.
  template <class F>
  decltype(auto) by_width(F&& f) const {
    if (plan_.words == 1) return f.template operator()<1>();
    return f.template operator()<0>();
  }

  // Calls f.template operator()<W>(key) with the tuple's packed key.
  template <class F>
  decltype(auto) with_key(const uint32_t* tuple, F&& f) const {
    if (plan_.words == 1) {
      const uint64_t key = plan_.pack_word(tuple);
      return f.template operator()<1>(&key);
    }
    uint64_t key[KeyPlan::kMaxWords] = {};
    plan_.pack(tuple, key);
    return f.template operator()<0>(static_cast<const uint64_t*>(key));
  }

  template <int W>
  int width() const {
    return W != 0 ? W : plan_.words;
  }

  template <int W>
  bool equal(const uint64_t* a, const uint64_t* b) const {
    if constexpr (W == 1) return *a == *b;
    for (int i = 0; i < plan_.words; ++i)
      if (a[i] != b[i]) return false;
    return true;
  }

  template <int W>
  bool less(const uint64_t* a, const uint64_t* b) const {
    if constexpr (W == 1) return *a < *b;
    for (int i = 0; i < plan_.words; ++i)
      if (a[i] != b[i]) return a[i] < b[i];
    return false;
  }

  size_t run_size() const { return run_values_.size(); }
  const uint64_t* run_key(size_t pos) const { return run_keys_.data() + pos * plan_.words; }
  uint64_t* run_key(size_t pos) { return run_keys_.data() + pos * plan_.words; }
  template <int W>
  const uint64_t* run_key(size_t pos) const {
    return run_keys_.data() + pos * width<W>();
  }
  const uint32_t* row_tuple(size_t row) const {
    return batch_tuples_ + row * static_cast<size_t>(dim_);
  }

  // A row of the batch, its key packed now (again at the end if an element
  // does not fit its field).
  void stage(size_t row, uint32_t erased) {
    const uint32_t* tuple = row_tuple(row);
    if (plan_.words == 1) {
      uint64_t key;
      unfit_ |= !plan_.pack_word_fits(tuple, key);
      staged_keys_.emplace_back(key);
    } else {
      unfit_ |= !plan_.fits(tuple);
      const size_t at = staged_keys_.size();
      staged_keys_.resize(at + plan_.words);
      plan_.pack(tuple, &staged_keys_[at]);
    }
    staged_tags_.emplace_back(static_cast<uint32_t>(row) | erased);
  }

  bool is_dead(size_t pos) const { return dead_count_ != 0 && (dead_[pos >> 6] >> (pos & 63) & 1); }

  template <class U>
  static bool overwrite(V& current, const U& value) {
    if (current == value) return false;
    current = value;
    return true;
  }

  // ---- searching the run ----

  // First position in [lo, lo + count) of `keys` (stride w) whose key is >=
  // key, or lo + count.
  template <int W>
  size_t lower_in(const uint64_t* keys, size_t lo, size_t count, const uint64_t* key) const {
    if constexpr (W == 1) {  // without branches: the loads decide
      const uint64_t* base = keys + lo;
      const uint64_t k = *key;
      while (count > 1) {
        const size_t half = count / 2;
        base = base[half - 1] < k ? base + half : base;
        count -= half;
      }
      return static_cast<size_t>(base - keys) + (count == 1 && *base < k);
    } else {
      const int w = plan_.words;
      size_t hi = lo + count;
      while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (less<W>(keys + mid * w, key))
          lo = mid + 1;
        else
          hi = mid;
      }
      return lo;
    }
  }

  // First run position (dead values included) whose key is >= key: the fence,
  // then one stretch of kFenceStep keys.
  template <int W>
  size_t run_lower(const uint64_t* key) const {
    const size_t n = run_size();
    if (n < kFenceMin) return lower_in<W>(run_keys_.data(), 0, n, key);
    if (fence_stale_) build_fence();
    const size_t f = lower_in<W>(fence_.data(), 0, fence_.size() / width<W>(), key);
    if (f == 0) return 0;  // fence entry f - 1 < key <= entry f
    const size_t lo = (f - 1) * kFenceStep + 1;
    return lower_in<W>(run_keys_.data(), lo, std::min(n, f * kFenceStep) - lo, key);
  }

  // The first position of `keys` (n keys, ascending) whose key is >= key, for
  // a key above every key before `from`: a few steps forward, then galloping.
  template <int W>
  size_t lower_from(const uint64_t* keys, size_t n, const uint64_t* key, size_t from) const {
    const int w = width<W>();
    for (size_t stop = std::min(n, from + 16); from < stop; ++from)
      if (!less<W>(keys + from * w, key)) return from;
    if (from == n) return n;
    size_t step = 16;
    while (from + step < n && less<W>(keys + (from + step) * w, key)) {
      from += step + 1;
      step *= 2;
    }
    return lower_in<W>(keys, from, std::min(n, from + step + 1) - from, key);
  }
  template <int W>
  size_t run_lower_from(const uint64_t* key, size_t from) const {
    return lower_from<W>(run_keys_.data(), run_size(), key, from);
  }

  void build_fence() const {
    const int w = plan_.words;
    const size_t entries = (run_size() + kFenceStep - 1) / kFenceStep;
    fence_.resize(entries * w);
    for (size_t f = 0; f < entries; ++f)
      std::copy_n(run_key(f * kFenceStep), w, fence_.data() + f * w);
    fence_stale_ = false;
  }

  // The run's positions changed: its fence and its slots in the index are out of date.
  void run_moved() {
    fence_stale_ = true;
    searches_ = 0;
    if (run_indexed_) index_tail();
  }

  // ---- changing the run ----

  void mark_dead(size_t pos) {
    if (dead_.empty()) dead_.assign((run_size() + 63) / 64, 0);
    dead_[pos >> 6] |= uint64_t{1} << (pos & 63);
    ++dead_count_;
    if constexpr (std::is_same_v<V, std::wstring>) std::wstring().swap(run_values_[pos]);
  }

  void revive(size_t pos) {
    dead_[pos >> 6] &= ~(uint64_t{1} << (pos & 63));
    if (--dead_count_ == 0) std::vector<uint64_t>().swap(dead_);
  }

  // Drops the dead values from the run.
  void drop_dead() {
    if (dead_count_ == 0) return;
    const size_t n = run_size();
    const int w = plan_.words;
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
      if (dead_[i >> 6] >> (i & 63) & 1) continue;
      if (kept != i) {
        std::copy_n(run_key(i), w, run_key(kept));
        run_values_[kept] = std::move(run_values_[i]);
      }
      ++kept;
    }
    run_keys_.resize(kept * w);
    run_values_.resize(kept);
    std::vector<uint64_t>().swap(dead_);
    dead_count_ = 0;
    run_moved();
  }

  // Where each of `count` ascending keys absent from the run goes: the run
  // position it comes before.
  template <int W, class KeyAt>
  std::vector<uint32_t> locate(const RunColumn<uint64_t>& keys, size_t n, size_t count,
                               KeyAt key_at) const {
    std::vector<uint32_t> at(count);
    size_t pos = 0;
    for (size_t j = 0; j < count; ++j)
      at[j] = static_cast<uint32_t>(pos = lower_from<W>(keys.data(), n, key_at(j), pos));
    return at;
  }
  template <int W, class KeyAt>
  std::vector<uint32_t> locate(size_t count, KeyAt key_at) const {
    return locate<W>(run_keys_, run_size(), count, key_at);
  }

  // Merges `count` entries, ascending and absent from the run (which has no
  // dead values), into it: key_at(j) is the j-th key, at[j] the run position
  // it comes before, take(j) gives its value to move. The run's stretches
  // between new entries move whole, from the back.
  template <int W, class KeyAt, class Take>
  void merge_in(size_t count, KeyAt key_at, const std::vector<uint32_t>& at, Take take) {
    merge_into<W>(run_keys_, run_values_, count, key_at, at, take);
    run_moved();
  }

  // merge_in into any sorted columns (keys, values).
  template <int W, class KeyAt, class Take>
  void merge_into(RunColumn<uint64_t>& keys, RunColumn<V>& values, size_t count, KeyAt key_at,
                  const std::vector<uint32_t>& at, Take take) {
    const int w = width<W>();
    const size_t n = values.size(), total = n + count;
    // Both columns are made large enough before anything moves: a failure to
    // allocate leaves them as they were.
    keys.reserve(total * w);
    values.reserve(total);
    keys.resize(total * w);
    values.resize(total);
    uint64_t* k = keys.data();
    size_t hi = n;  // positions [at[j], hi) move up by j + 1
    for (size_t j = count; j-- > 0;) {
      const size_t lo = at[j];
      if (lo < hi) {
        std::copy_backward(k + lo * w, k + hi * w, k + (hi + j + 1) * w);
        std::move_backward(values.begin() + lo, values.begin() + hi, values.begin() + hi + j + 1);
      }
      std::copy_n(key_at(j), w, k + (lo + j) * w);
      values[lo + j] = take(j);
      hi = lo;
    }
  }

  // Merges the tail into the run and drops dead values: afterwards the run
  // holds every value, in order.
  template <int W>
  void settle() {
    drop_dead();
    if (tail_values_.empty()) return;
    std::vector<Slot>().swap(slots_);  // the tail is about to go, and the run to move
    mask_ = 0;
    run_indexed_ = false;
    const int w = width<W>();
    const size_t t = tail_values_.size();
    PodVector<uint32_t> order;
    order.resize(t);
    for (size_t i = 0; i < t; ++i) order[i] = static_cast<uint32_t>(i);
    PodVector<uint64_t> keys;
    if constexpr (W == 1) {
      keys.resize(t);
      std::copy_n(tail_keys_.data(), t, keys.data());
      radix_sort(keys, order);
    } else {
      std::sort(order.data(), order.data() + t, [&](uint32_t a, uint32_t b) {
        return less<W>(&tail_keys_[a * w], &tail_keys_[b * w]);
      });
    }
    auto key_at = [&](size_t j) -> const uint64_t* {
      if constexpr (W == 1)
        return &keys[j];
      else
        return &tail_keys_[order[j] * w];
    };
    merge_in<W>(t, key_at, locate<W>(t, key_at),
                [&](size_t j) { return std::move(tail_values_[order[j]]); });
    std::vector<uint64_t>().swap(tail_keys_);
    std::vector<V>().swap(tail_values_);
  }

  // ---- a batch's pending segments ----

  // Merges the segments into the run.
  void collapse() {
    if (segments_.empty()) return;
    by_width([&]<int W>() {
      const int w = width<W>();
      Segment all = std::move(segments_.back());  // the segments merged, smallest first
      segments_.pop_back();
      while (!segments_.empty()) {
        Segment& next = segments_.back();
        const size_t n = next.values.size();
        auto key_at = [&](size_t j) -> const uint64_t* { return &next.keys[j * w]; };
        merge_into<W>(all.keys, all.values, n, key_at,
                      locate<W>(all.keys, all.values.size(), n, key_at),
                      [&](size_t j) { return std::move(next.values[j]); });
        segments_.pop_back();
      }
      pending_ = 0;
      add_segment<W>(std::move(all), true);
    });
  }

  // Adds `segment` (sorted, disjoint from everything held) to the run when
  // `into_run` or when it is at least half the run's size, else to the
  // segments, merging the last two while the last is at least half the one
  // before (a binary counter: a value is merged O(log) times).
  template <int W>
  void add_segment(Segment segment, bool into_run) {
    const int w = width<W>();
    for (;;) {
      const size_t count = segment.values.size();
      auto key_at = [&](size_t j) -> const uint64_t* { return &segment.keys[j * w]; };
      auto take = [&](size_t j) { return std::move(segment.values[j]); };
      if (into_run || count * 2 >= run_size()) {
        drop_dead();
        merge_in<W>(count, key_at, locate<W>(count, key_at), take);
        return;
      }
      if (segments_.empty() || count * 2 < segments_.back().values.size()) {
        pending_ += count;
        segments_.push_back(std::move(segment));
        return;
      }
      Segment& last = segments_.back();  // merged into the new one, which goes on
      const size_t n = last.values.size();
      auto last_key = [&](size_t j) -> const uint64_t* { return &last.keys[j * w]; };
      merge_into<W>(segment.keys, segment.values, n, last_key,
                    locate<W>(segment.keys, count, n, last_key),
                    [&](size_t j) { return std::move(last.values[j]); });
      pending_ -= n;
      segments_.pop_back();
    }
  }

  // The pending value at key, or null.
  template <int W>
  const V* find_pending(const uint64_t* key) const {
    const int w = width<W>();
    for (const Segment& segment : segments_) {
      const size_t n = segment.values.size();
      const size_t pos = lower_in<W>(segment.keys.data(), 0, n, key);
      if (pos < n && equal<W>(&segment.keys[pos * w], key)) return &segment.values[pos];
    }
    return nullptr;
  }

  size_t bound(const uint32_t* tuple, bool upper) const {
    uint64_t key[KeyPlan::kMaxWords] = {};
    const bool exact = plan_.pack_probe(tuple, key);
    return by_width([&]<int W>() {
      size_t pos = run_lower<W>(key);
      if ((upper || !exact) && pos < run_size() && equal<W>(run_key(pos), key)) ++pos;
      return pos;
    });
  }

  // ---- single values by key ----

  template <int W, class U>
  bool put_key(const uint64_t* key, const U& value) {
    // Room first, so that the empty slot the probe ends at takes a new tuple.
    reserve_slots(tail_values_.size() + 1 + (run_indexed_ ? run_size() : 0));
    const uint32_t fp = fingerprint<W>(key);
    size_t p = fp & mask_;
    uint32_t at = kNone;
    for (;; p = (p + 1) & mask_) {
      const Slot s = slots_[p];
      if (s.idx == kNone) break;
      if (s.fp == fp && equal<W>(slot_key(s.idx), key)) {
        at = s.idx;
        break;
      }
    }
    if (at == kNone && !run_indexed_ && run_size() > 0) {
      at = run_search<W>(key);
      if (at == kNone && run_indexed_) {  // the search indexed the run: the slot moved
        tail_insert<W>(key, value);
        ++layout_;
        return true;
      }
    }
    if (at == kNone) {
      const auto idx = static_cast<uint32_t>(tail_values_.size());
      tail_keys_.insert(tail_keys_.end(), key, key + width<W>());
      tail_values_.emplace_back(value);
      slots_[p] = Slot{idx | kInTail, fp};
      ++layout_;
      return true;
    }
    if (at & kInTail) return overwrite(tail_values_[at & ~kInTail], value);
    if (!is_dead(at)) return overwrite(run_values_[at], value);
    run_values_[at] = value;
    revive(at);
    ++layout_;
    return true;
  }

  template <int W>
  bool erase_key(const uint64_t* key) {
    uint32_t at = kNone;
    if (const size_t p = slot_of<W>(key, fingerprint<W>(key)); p != kNone) {
      at = slots_[p].idx;
      if (at & kInTail) {
        tail_erase<W>(p);
        ++layout_;
        return true;
      }
    } else if (!run_indexed_ && run_size() > 0) {
      at = run_search<W>(key);
    }
    if (at == kNone || is_dead(at)) return false;
    mark_dead(at);
    ++layout_;
    if (dead_count_ * 2 > run_size()) drop_dead();
    return true;
  }

  // ---- a batch ----

  // Writes the staged rows: sorted by key, the last row of each key kept,
  // written in place where the run has the key, the rest merged in.
  template <int W>
  bool write_staged() {
    settle<W>();  // the batch meets one sorted run without dead values
    const int w = width<W>();
    const size_t m = staged_tags_.size();
    // Keys sorted with their tags {staging position | kErased}.
    PodVector<uint64_t> keys;
    PodVector<uint32_t> tags;
    keys.swap(staged_keys_);
    tags.swap(staged_tags_);
    for (size_t s = 0; s < m; ++s) tags[s] = static_cast<uint32_t>(s) | (tags[s] & kErased);
    if constexpr (W == 1) {
      radix_sort(keys, tags);
    } else {
      PodVector<uint32_t> order;
      order.resize(m);
      for (size_t s = 0; s < m; ++s) order[s] = static_cast<uint32_t>(s);
      std::stable_sort(order.data(), order.data() + m,
                       [&](uint32_t a, uint32_t b) { return less<W>(&keys[a * w], &keys[b * w]); });
      PodVector<uint64_t> sorted_keys;
      PodVector<uint32_t> sorted_tags;
      sorted_keys.resize(m * w);
      sorted_tags.resize(m);
      for (size_t j = 0; j < m; ++j) {
        std::copy_n(&keys[order[j] * w], w, &sorted_keys[j * w]);
        sorted_tags[j] = tags[order[j]];
      }
      keys.swap(sorted_keys);
      tags.swap(sorted_tags);
    }
    // The values in key order, so that the walk below reads them in turn.
    RunColumn<V> values;
    values.resize(m);
    for (size_t j = 0; j < m; ++j) values[j] = std::move(staged_values_[tags[j] & ~kErased]);
    RunColumn<V>().swap(staged_values_);
    // New keys gather at the front, with the run position each comes before.
    std::vector<uint32_t> at;
    if (run_size() > 0) at.reserve(m);
    std::vector<size_t> seg_pos(segments_.size(), 0);
    std::vector<std::vector<size_t>> seg_erased(segments_.size());
    bool changed = false, moved = false;
    size_t pos = 0, fresh = 0;
    for (size_t j = 0; j < m; ++j) {
      const uint64_t* key = &keys[j * w];
      if (j + 1 < m && equal<W>(key, key + w)) continue;  // a later row wins
      const bool erased = tags[j] & kErased;
      pos = run_lower_from<W>(key, pos);
      V* held = nullptr;                                         // the value the tuple has, if any
      if (pos < run_size() && equal<W>(run_key<W>(pos), key)) {  // alive: settled above
        if (erased) {
          mark_dead(pos);
          changed = moved = true;
          continue;
        }
        held = &run_values_[pos];
      } else {
        for (size_t i = 0; i < segments_.size() && held == nullptr; ++i) {
          Segment& segment = segments_[i];
          const size_t n = segment.values.size();
          seg_pos[i] = lower_from<W>(segment.keys.data(), n, key, seg_pos[i]);
          if (seg_pos[i] == n || !equal<W>(&segment.keys[seg_pos[i] * w], key)) continue;
          if (erased) {
            seg_erased[i].push_back(seg_pos[i]);
            changed = moved = true;
            break;
          }
          held = &segment.values[seg_pos[i]];
        }
        if (held == nullptr && erased) continue;
      }
      if (held != nullptr) {
        if (!(*held == values[j])) {
          *held = std::move(values[j]);
          changed = true;
        }
        continue;
      }
      if (fresh != j) {
        std::copy_n(key, w, &keys[fresh * w]);
        values[fresh] = std::move(values[j]);
      }
      ++fresh;
      at.push_back(static_cast<uint32_t>(pos));
    }
    for (size_t i = 0; i < segments_.size(); ++i)
      if (!seg_erased[i].empty()) remove_from_segment<W>(segments_[i], seg_erased[i]);
    if (fresh > 0) {
      changed = moved = true;
      auto key_at = [&](size_t j) -> const uint64_t* { return &keys[j * w]; };
      keys.resize(fresh * w);
      values.resize(fresh);
      if (run_size() == 0 && segments_.empty()) {  // the batch becomes the run
        run_keys_.swap(keys);
        run_values_.swap(values);
        run_moved();
      } else if (segments_.empty() && fresh * kBatchShare < run_size()) {  // few: to the tail
        for (size_t j = 0; j < fresh; ++j) tail_insert<W>(key_at(j), std::move(values[j]));
      } else if (fresh * kJoinRun >= run_size()) {
        if (dead_count_ > 0) {  // dropping the erased values moves the positions found
          drop_dead();
          at = locate<W>(fresh, key_at);
        }
        merge_in<W>(fresh, key_at, at, [&](size_t j) { return std::move(values[j]); });
      } else {
        add_segment<W>(Segment{std::move(keys), std::move(values)}, false);
      }
    }
    // Segments emptied by erasures leave.
    for (size_t i = segments_.size(); i-- > 0;)
      if (segments_[i].values.size() == 0)
        segments_.erase(segments_.begin() + static_cast<ptrdiff_t>(i));
    if (dead_count_ * 2 > run_size()) drop_dead();
    if (moved) ++layout_;
    return changed;
  }

  // Removes the entries at `positions` (ascending) from a segment.
  template <int W>
  void remove_from_segment(Segment& segment, const std::vector<size_t>& positions) {
    const int w = width<W>();
    const size_t n = segment.values.size();
    size_t kept = positions.front(), next = 0;
    for (size_t i = positions.front(); i < n; ++i) {
      if (next < positions.size() && positions[next] == i) {
        ++next;
        continue;
      }
      std::copy_n(&segment.keys[i * w], w, &segment.keys[kept * w]);
      segment.values[kept] = std::move(segment.values[i]);
      ++kept;
    }
    segment.keys.resize(kept * w);
    segment.values.resize(kept);
    pending_ -= n - kept;
  }

  // ---- hashing keys ----

  static uint64_t mix(uint64_t x) {  // 64-bit finaliser of MurmurHash3
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
  }

  template <int W>
  uint32_t fingerprint(const uint64_t* key) const {
    uint64_t h = 0x9E3779B97F4A7C15ULL;
    for (int i = 0; i < width<W>(); ++i) h = mix(h ^ key[i]);
    return static_cast<uint32_t>(h);
  }

  // ---- the index: every tail entry; the run's too once it has been searched enough ----

  const uint64_t* tail_key(uint32_t idx) const {
    return tail_keys_.data() + size_t{idx} * plan_.words;
  }
  const uint64_t* slot_key(uint32_t idx) const {
    return idx & kInTail ? tail_key(idx & ~kInTail) : run_key(idx);
  }

  // The slot holding key, or kNone.
  template <int W>
  size_t slot_of(const uint64_t* key, uint32_t fp) const {
    if (slots_.empty()) return kNone;
    for (size_t p = fp & mask_;; p = (p + 1) & mask_) {
      const Slot s = slots_[p];
      if (s.idx == kNone) return kNone;
      if (s.fp == fp && equal<W>(slot_key(s.idx), key)) return p;
    }
  }

  // Where key is: a tail position | kInTail, a run position (of a live or
  // dead value), or kNone.
  template <int W>
  uint32_t lookup(const uint64_t* key) const {
    if (const size_t p = slot_of<W>(key, fingerprint<W>(key)); p != kNone) return slots_[p].idx;
    if (run_indexed_ || run_size() == 0) return kNone;
    return run_search<W>(key);
  }

  // The run position holding key, found without the index, which it builds
  // once the searches since the run last moved have cost about as much.
  template <int W>
  [[gnu::noinline]] uint32_t run_search(const uint64_t* key) const {
    const size_t n = run_size();
    if (n >= kFenceMin && ++searches_ * kIndexAfter >= n) {
      index_run<W>();
      const size_t p = slot_of<W>(key, fingerprint<W>(key));
      return p == kNone ? kNone : slots_[p].idx;
    }
    const size_t pos = run_lower<W>(key);
    return pos < n && equal<W>(run_key(pos), key) ? static_cast<uint32_t>(pos) : kNone;
  }

  // Adds every run position to the index.
  template <int W>
  void index_run() const {
    reserve_slots(tail_values_.size() + run_size());
    for (size_t i = 0; i < run_size(); ++i)
      place(Slot{static_cast<uint32_t>(i), fingerprint<W>(run_key(i))});
    run_indexed_ = true;
  }

  // The index of the tail alone (hashing every tail key again).
  void index_tail() const {
    std::vector<Slot>().swap(slots_);
    mask_ = 0;
    run_indexed_ = false;
    if (tail_values_.empty()) return;
    reserve_slots(tail_values_.size());
    by_width([&]<int W>() {
      for (size_t i = 0; i < tail_values_.size(); ++i) {
        const auto idx = static_cast<uint32_t>(i);
        place(Slot{idx | kInTail, fingerprint<W>(tail_key(idx))});
      }
    });
  }

  // Room for `entries` at a load of at most 0.7 (the slots hold their hash:
  // growing reads no key).
  void reserve_slots(size_t entries) const {
    if (entries * 10 <= slots_.size() * 7) return;
    size_t cap = std::max<size_t>(16, slots_.size());
    while (entries * 10 > cap * 7) cap *= 2;
    std::vector<Slot> old(cap, Slot{kNone, 0});
    old.swap(slots_);
    mask_ = cap - 1;
    for (const Slot& s : old)
      if (s.idx != kNone) place(s);
  }

  void prefetch_row(size_t row) const {
    if (row >= batch_rows_ || slots_.empty()) return;
    with_key(row_tuple(row), [&]<int W>(const uint64_t* key) {
      __builtin_prefetch(&slots_[fingerprint<W>(key) & mask_]);
    });
  }

  template <int W, class U>
  void tail_insert(const uint64_t* key, U&& value) {
    reserve_slots(tail_values_.size() + 1 + (run_indexed_ ? run_size() : 0));
    const auto idx = static_cast<uint32_t>(tail_values_.size());
    tail_keys_.insert(tail_keys_.end(), key, key + width<W>());
    tail_values_.emplace_back(std::forward<U>(value));
    place(Slot{idx | kInTail, fingerprint<W>(key)});
  }

  // Removes the tail entry of slot p: the last entry moves into its place.
  template <int W>
  void tail_erase(size_t p) {
    const uint32_t idx = slots_[p].idx & ~kInTail;
    remove_slot(p);
    const auto last = static_cast<uint32_t>(tail_values_.size() - 1);
    const int w = width<W>();
    if (idx != last) {
      size_t q = fingerprint<W>(tail_key(last)) & mask_;
      while (slots_[q].idx != (last | kInTail)) q = (q + 1) & mask_;
      slots_[q].idx = idx | kInTail;
      std::copy_n(tail_key(last), w, tail_keys_.data() + size_t{idx} * w);
      tail_values_[idx] = std::move(tail_values_[last]);
    }
    tail_keys_.resize(tail_keys_.size() - w);
    tail_values_.pop_back();
  }

  void place(Slot s) const {
    size_t p = s.fp & mask_;
    while (slots_[p].idx != kNone) p = (p + 1) & mask_;
    slots_[p] = s;
  }

  // Backward-shift deletion: later slots of the probe run move up unless their
  // home lies cyclically after the hole.
  void remove_slot(size_t hole) {
    for (size_t j = hole;;) {
      j = (j + 1) & mask_;
      if (slots_[j].idx == kNone) break;
      const size_t home = slots_[j].fp & mask_;
      const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
      if (stays) continue;
      slots_[hole] = slots_[j];
      hole = j;
    }
    slots_[hole] = Slot{kNone, 0};
  }

  // ---- the plan ----

  // Re-plans the keys so that `count` more tuples (dim elements each) fit, and
  // repacks every key held.
  void make_room(const uint32_t* tuples, size_t count) {
    collapse();  // one run and a tail to repack
    uint32_t largest[kMaxDimension] = {};
    for (size_t i = 0; i < count; ++i)
      for (int p = 0; p < dim_; ++p) largest[p] = std::max(largest[p], tuples[i * dim_ + p]);
    uint32_t tuple[kMaxDimension];
    auto note = [&](const uint64_t* key) {
      plan_.unpack(key, tuple);
      for (int p = 0; p < dim_; ++p) largest[p] = std::max(largest[p], tuple[p]);
    };
    for (size_t i = 0; i < run_size(); ++i) note(run_key(i));
    for (size_t i = 0; i < tail_values_.size(); ++i) note(tail_key(static_cast<uint32_t>(i)));
    int needed[kMaxDimension];
    for (int p = 0; p < dim_; ++p) needed[p] = std::bit_width(largest[p]);
    const KeyPlan next = KeyPlan::for_bits(dim_, needed);
    auto repack = [&](const auto& keys, auto& out) {
      const size_t n = keys.size() / plan_.words;
      out.resize(n * next.words);
      for (size_t i = 0; i < n; ++i) {
        plan_.unpack(keys.data() + i * plan_.words, tuple);
        next.pack(tuple, out.data() + i * next.words);
      }
    };
    RunColumn<uint64_t> run;
    std::vector<uint64_t> tail;
    repack(run_keys_, run);
    repack(tail_keys_, tail);
    run_keys_.swap(run);
    tail_keys_.swap(tail);
    plan_ = next;
    run_moved();
    index_tail();  // every hash changed
  }

  int dim_;
  KeyPlan plan_;
  // The run: ascending keys (plan_.words words each) and their values.
  RunColumn<uint64_t> run_keys_;
  RunColumn<V> run_values_;
  std::vector<uint64_t> dead_;  // bit per run position; empty when nothing is dead
  size_t dead_count_ = 0;
  mutable std::vector<uint64_t> fence_;  // the key of every kFenceStep-th run position
  mutable bool fence_stale_ = true;
  std::vector<Segment> segments_;  // batches' new tuples not yet in the run, each sorted,
                                   // disjoint from everything else, each less than half
                                   // the one before; anything but a batch merges them in
  size_t pending_ = 0;             // values in segments_
  // The tail: keys absent from the run, in insertion order.
  std::vector<uint64_t> tail_keys_;
  std::vector<V> tail_values_;
  // The index {tail position | kInTail or run position, hash}.
  mutable std::vector<Slot> slots_;
  mutable size_t mask_ = 0;
  mutable bool run_indexed_ = false;
  mutable size_t searches_ = 0;  // single-value searches of the run since it last moved
  // The batch being written.
  const uint32_t* batch_tuples_ = nullptr;
  size_t batch_rows_ = 0;
  bool bulk_ = false;
  bool batch_changed_ = false;
  bool unfit_ = false;               // a staged row's element exceeds its field
  PodVector<uint64_t> staged_keys_;  // plan_.words words a row
  PodVector<uint32_t> staged_tags_;  // row | kErased
  RunColumn<V> staged_values_;
  uint64_t layout_ = 0;
};

}  // namespace velto
