"""A set's elements as the model objects keep them: one Arrow column read from
the core, and the Python objects made from it only when a use needs them."""
from __future__ import annotations

import datetime as dt
from collections.abc import Callable, Iterator
from dataclasses import dataclass
from functools import cached_property
from typing import cast

import pyarrow as pa

Element = str | dt.datetime


def element_name(name: str) -> str:
    """A name as the runtime stores it: control characters become blanks, then
    blanks and U+FEFF are trimmed."""
    return "".join(" " if ord(c) < 0x20 else c for c in name).strip(" \ufeff")


def moment(value: object) -> dt.datetime | None:
    """A moment as the runtime keeps it (naive, UTC wall-clock), or None."""
    if hasattr(value, "dtype") and str(getattr(value, "dtype", "")).startswith("datetime64"):
        value = value.astype("datetime64[us]").item()  # type: ignore[attr-defined]  # numpy datetime64
    if isinstance(value, dt.datetime):
        if value.tzinfo is not None:
            value = value.astimezone(dt.timezone.utc).replace(tzinfo=None)
        return value.to_pydatetime() if hasattr(value, "to_pydatetime") else value
    if isinstance(value, dt.date):
        return dt.datetime.combine(value, dt.time())
    return None


@dataclass
class Elements:
    """A set's elements as the core reads them: one Arrow column of names, or
    for a calendar (or a subset of one) of the slots' starts. What Python
    objects a use needs are made when it first needs them, so that a large
    calendar costs one read, not a Python object per slot."""

    set_name: str
    column: pa.Array
    #: Reads the slot names of a calendar's elements (in the column's order).
    slot_names: Callable[[], list[str]]
    #: The start of the calendar's slot that holds a moment; None outside it.
    slot_of: Callable[[dt.datetime], dt.datetime | None]
    #: Whether the set is the calendar itself: each slot of it is an element.
    every_slot: bool

    @property
    def calendar(self) -> bool:
        return bool(pa.types.is_timestamp(self.column.type))

    def __len__(self) -> int:
        return len(self.column)

    @cached_property
    def names(self) -> list[str]:
        return self.slot_names() if self.calendar else cast(list[str], self.column.to_pylist())

    @cached_property
    def moments(self) -> list[dt.datetime] | None:
        return cast(list[dt.datetime], self.column.to_pylist()) if self.calendar else None

    @cached_property
    def _lookup(self) -> dict[str, Element]:
        return dict(zip(self.names, self.moments)) if self.moments is not None else {n: n for n in self.names}

    @cached_property
    def _moment_set(self) -> frozenset[dt.datetime]:
        return frozenset(self.moments or ())

    @cached_property
    def name_of_moment(self) -> dict[dt.datetime, str]:
        """A calendar's slot names by the slots' starts."""
        return dict(zip(self.moments or (), self.names))

    def key(self, element: object) -> Element | None:
        """The element as the core's dictionaries key it (its name; a datetime for
        calendars), or None when it is not an element of the set. A moment
        inside a slot gives the slot's start, as a write there stores it."""
        if isinstance(element, str):
            return self._lookup.get(element_name(str(element)))
        if not self.calendar:
            return None
        at = moment(element)
        if at is None:
            return None
        slot = self.slot_of(at)
        return slot if slot is not None and (self.every_slot or slot in self._moment_set) else None

    def __getitem__(self, position: int) -> Element:
        return (self.moments if self.moments is not None else self.names)[position]

    def __iter__(self) -> Iterator[Element]:
        return iter(self.moments if self.moments is not None else self.names)
