// Two-way tables between the element names of one set (UTF-8) and the runtime's
// element numbers, for Python code that keeps names and numbers side by side, and
// the transparent string hashes they use.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

// Hashes narrow text; const char*, string_view and string of the same characters
// hash alike, so maps can be searched without building a std::string.
struct string_hash {
    using is_transparent = void;
    size_t operator()(const char* s) const { return std::hash<std::string_view>{}(s); }
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    size_t operator()(const std::string& s) const { return std::hash<std::string_view>{}(s); }
};

struct wstring_hash {
    using is_transparent = void;
    size_t operator()(const wchar_t* s) const { return std::hash<std::wstring_view>{}(s); }
    size_t operator()(std::wstring_view s) const { return std::hash<std::wstring_view>{}(s); }
    size_t operator()(const std::wstring& s) const { return std::hash<std::wstring_view>{}(s); }
};

class mappings {
public:
    // Records the pair in both directions, overwriting what either key held; the
    // previous partners keep pointing at the new ones.
    void add(int number, std::string& name);
    // Throw std::out_of_range for a name or number never added.
    const int& get_element(const std::string_view& name) const;
    const std::string& get_name(int number) const;
    // "name : number\n" per name, in the table's iteration order.
    std::string to_string();

    std::unordered_map<std::string, int, string_hash, std::equal_to<>> name_to_element_number;
    std::unordered_map<int, std::string> element_number_to_name;
};
