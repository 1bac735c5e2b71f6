/*
 * Keeps a two-way map between element numbers and names. add overwrites both directions, and
 * lookups throw std::out_of_range for unknown keys. to_string lists the name map as one "name :
 * number" line per entry.
 */
#include "velto_api_py/set_mappings.h"

#include <stdexcept>

void mappings::add(int number, std::string& name) {
    name_to_element_number.insert_or_assign(name, number);
    element_number_to_name.insert_or_assign(number, name);
}

const int& mappings::get_element(const std::string_view& name) const {
    auto it = name_to_element_number.find(name);
    if (it == name_to_element_number.end()) throw std::out_of_range("_Map_base::at");
    return it->second;
}

const std::string& mappings::get_name(int number) const { return element_number_to_name.at(number); }

std::string mappings::to_string() {
    std::string text;
    for (const auto& [name, number] : name_to_element_number) {
        text += name;
        text += " : ";
        text += std::to_string(number);
        text += '\n';
    }
    return text;
}
