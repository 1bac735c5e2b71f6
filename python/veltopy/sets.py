"""Sets: their elements in order, membership, and changes to them."""
from __future__ import annotations

import datetime as dt
from collections.abc import Iterable, Iterator
from functools import cached_property
from typing import Any, overload

import pyarrow as pa

from . import _tables
from ._elements import Element, Elements, element_name, moment
from .identifiers import INDEX_NAMES, SUBSET, SUBSET_OF, Identifier, TableConvertible

__all__ = ["Set"]

#: Elements to add or assign: a name (a moment for a calendar), several, or a
#: one-column table, Arrow array or Series of them.
type Elements_ = Element | Iterable[Element] | _tables.TableData


class Set(Identifier, TableConvertible):
    """A set (or a calendar, whose elements are the datetimes its time slots
    start at): its elements in order (``s[0]``, ``s[-1]``, iteration),
    membership (``in``), and changes to them (``add``, ``remove``, ``discard``,
    ``assign``, ``clear``)."""

    kind = "set"

    @property
    def dimension(self) -> int:
        return 1

    @cached_property
    def index(self) -> tuple[str, ...]:
        """The names of the indices that run over the set."""
        text = self._attribute(INDEX_NAMES)
        return tuple(text.split(", ")) if text else ()

    @cached_property
    def subset_of(self) -> str | None:
        """The set this one is a subset of; None for a root set."""
        return self._attribute(SUBSET_OF) or None if self._info.velto_type == SUBSET else None

    @property
    def calendar(self) -> bool:
        """Whether the elements are time slots (a calendar or a subset of one)."""
        return self._elements().calendar

    def _elements(self) -> Elements:
        return self._model._elements(self._name)

    def __iter__(self) -> Iterator[Element]:
        """The elements in order: names, or datetimes for a calendar."""
        return iter(list(self._elements()))

    def __len__(self) -> int:
        return len(self._elements())

    @overload
    def __getitem__(self, position: int) -> Element: ...

    @overload
    def __getitem__(self, position: slice) -> list[Element]: ...

    def __getitem__(self, position: int | slice) -> Element | list[Element]:
        """The element at ``position`` in set order (negative from the end), or a
        list of them for a slice."""
        elements = self._elements()
        if isinstance(position, slice):
            return list(elements)[position]
        if not isinstance(position, int):
            raise TypeError(f"set elements are indexed by position (int), got {type(position).__name__}: "
                            "test membership with 'in'")
        if not -len(elements) <= position < len(elements):
            raise IndexError(f"{self._name} has {len(elements)} elements; no position {position}")
        return elements[position]

    def __contains__(self, element: object) -> bool:
        """Whether ``element`` (a name; for a calendar also a datetime) is in the set."""
        return self._elements().key(element) is not None

    def _names_of(self, elements: Any) -> list[str]:
        names = []
        for element in _tables.element_list(elements):
            if isinstance(element, str):
                names.append(element)
                continue
            at = moment(element)
            if at is None:
                raise TypeError(f"set elements are names, got {type(element).__name__} {element!r}")
            root = self._name
            while (above := self._model.set(root).subset_of) is not None:
                root = above
            slots = self._model._elements(root)
            slot = slots.key(at)
            if not isinstance(slot, dt.datetime):
                raise ValueError(f"no time slot of {root} holds {at}")
            names.append(slots.name_of_moment[slot])
        return names

    def add(self, elements: Elements_) -> None:
        """Add elements (a name or several); those already in the set are left as
        they are, and so are the values over the set."""
        names = list(dict.fromkeys(element_name(n) for n in self._names_of(elements)))
        if names:  # one call: elements another thread adds meanwhile stay
            self._api.add_set_values(self._name, names, update=True)

    def remove(self, element: Element) -> None:
        """Remove one element (and every value stored at it); KeyError when the
        set does not hold it."""
        if element not in self:
            from .errors import UNKNOWN_ELEMENT, UnknownElementError

            raise UnknownElementError(f"{self._name} has no element {element!r}", UNKNOWN_ELEMENT)
        self.discard(element)

    def discard(self, element: Element) -> None:
        """Remove one element (and every value stored at it) if the set holds it."""
        key = self._elements().key(element)
        if key is None:
            return
        self._api.remove_set_values(self._name, self._names_of([key]))

    def assign(self, elements: Elements_) -> None:
        """Make ``elements`` the set's elements: the others are removed, with the
        values stored at them; values over elements that stay are kept."""
        self._api.add_set_values(self._name, self._names_of(elements))

    def clear(self) -> None:
        """Remove every element (and every value stored at one)."""
        self._api.identifier_empty(self._info.data_handle)

    def to_arrow(self, categorical: bool = False) -> pa.Table:
        """The elements as a one-column table named after the set (timestamps for
        a calendar); dictionary-encoded when ``categorical``."""
        elements = self._elements()
        column = pa.DictionaryArray.from_arrays(pa.array(range(len(elements.column)), pa.int32()),
                                                elements.column) if categorical else elements.column
        return pa.table({self._name: column})

    def _summary(self) -> str:
        return f"{' (calendar)' if self.calendar else ''}: {len(self)} elements"

    def _html_body(self) -> str:
        return _tables.html_table(self.to_arrow())
