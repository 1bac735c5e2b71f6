// The binding's operation list and the embedded runtime's entry list are written
// separately (a production runtime is a library of its own); this keeps them in
// agreement: every entry the runtime exports is one the binding knows, and the
// binding calls it with exactly the runtime's function type.
#include <gtest/gtest.h>

#include "entry_types.h"

TEST(EntryAgreement, EveryRuntimeEntryIsCalledWithItsOwnFunctionType) {
    const BindingEntries binding = binding_entries();
    const EntryTypes runtime = runtime_entries();
    ASSERT_FALSE(runtime.empty());
    for (const auto& [symbol, type] : runtime) {
        if (binding.special.count(symbol)) continue;  // adapted by hand, tested through its callers
        auto found = binding.forwarded.find(symbol);
        ASSERT_NE(found, binding.forwarded.end()) << symbol << " is exported by the runtime but unknown to the binding";
        EXPECT_EQ(found->second, type) << symbol;
    }
}

TEST(EntryAgreement, TypesAreComparedByShape) {
    // The comparison itself: names of parameters do not matter, types and order do.
    EXPECT_EQ((TypeText<int(int handle, const wchar_t* name)>::get()), (TypeText<int(int, const wchar_t*)>::get()));
    EXPECT_NE((TypeText<int(int, int*)>::get()), (TypeText<int(int*, int)>::get()));
    EXPECT_NE((TypeText<int(const wchar_t*)>::get()), (TypeText<int(wchar_t*)>::get()));
}
