"""Two-way element-name tables kept by Python code."""
import pytest

import veltopy


def test_overwrites_keep_the_old_partner():
    m = veltopy.mappings()
    m.add(5, "a")
    m.add(7, "a")
    assert (m.get_element("a"), m.get_name(5), m.get_name(7)) == (7, "a", "a")
    m.add(7, "b")
    assert (m.get_name(7), m.get_element("a"), m.get_element("b")) == ("b", 7, 7)


def test_to_string_and_missing_entries():
    m = veltopy.mappings()
    assert m.to_string() == ""
    m.add(-3, "ü")
    assert m.to_string() == "ü : -3\n"
    with pytest.raises(IndexError):
        m.get_name(4)
    with pytest.raises(IndexError):
        m.get_element("nope")


def test_changes_through_a_set_mappings_map_stay():
    sm = veltopy.set_mappings()
    sm["S"] = veltopy.mappings()
    sm["S"].add(1, "x")
    assert sm["S"].get_element("x") == 1 and "S" in sm and 3 not in sm and len(sm) == 1
