"""Procedures: called with their arguments (by name, or by position in declared
order) to run them."""
from __future__ import annotations

import difflib
import numbers
from collections.abc import Mapping, Sequence
from dataclasses import dataclass
from functools import cached_property
from typing import Any, NamedTuple

from .identifiers import ARGUMENTS, Identifier

__all__ = ["Argument", "ProcedureRun", "Procedure"]

_ARGUMENT_TYPE = {1: "double", 2: "integer", 4: "string"}
_ARGUMENT_MODE = {0x00: "none", 0x10: "input", 0x20: "output", 0x30: "inout"}
_INT32 = range(-(2 ** 31), 2 ** 31)


@dataclass(frozen=True)
class Argument:
    """A procedure argument: its name (None when the runtime does not report
    names), type ("double", "integer", "string"), mode ("input", "output",
    "inout", "none") and whether it may be left out."""

    name: str | None
    type: str
    mode: str
    optional: bool

    def __str__(self) -> str:
        extra = "".join(f" {w}" for w in ((self.mode,) if self.mode != "input" else ()) +
                        (("optional",) if self.optional else ()))
        return f"{self.name or '?'}: {self.type}{extra}"


class ProcedureRun(NamedTuple):
    """What a run of a procedure gave: its result, and the value every output
    and inout argument received, by argument name (by position, from 0, when
    the runtime reports no names)."""

    result: int
    outputs: dict[str | int, Any]


class Procedure(Identifier):
    """A procedure of the model: call it with its arguments (by name, or by
    position in declared order) to run it; the call returns its result, and
    :meth:`run` also what its output and inout arguments received.

    Output arguments take no value. An optional argument that is left out is
    not passed at all: the procedure neither records nor changes it. Without
    argument names from the runtime, values are passed in the order given."""

    kind = "procedure"

    @cached_property
    def arguments(self) -> tuple[Argument, ...]:
        """The declared arguments, in order."""
        codes = list(self._info.procedure_args_types)
        try:
            text = self._attribute(ARGUMENTS)
            names: list[str | None] = [entry.split(": ", 1)[0] for entry in text.split(", ")] if text else []
        except RuntimeError:
            names = []
        if len(names) != len(codes):
            names = [None] * len(codes)
        return tuple(Argument(name, _ARGUMENT_TYPE.get(code & 0x0F, "double"), _ARGUMENT_MODE[code & 0x30],
                              bool(code & 0x80)) for name, code in zip(names, codes))

    def _summary(self) -> str:
        return f"({', '.join(map(str, self.arguments))})"

    def __len__(self) -> int:
        return len(self.arguments)

    def __call__(self, *args: Any, **kwargs: Any) -> int:
        """Run the procedure; returns its result."""
        return self.run(*args, **kwargs).result

    def run(self, *args: Any, **kwargs: Any) -> ProcedureRun:
        """Run the procedure; its result and what its output and inout arguments received."""
        api = self._api  # a closed model says so before anything else
        arguments = self.arguments
        slots = self._slots(args, kwargs)
        result, values = api.run_procedure_arguments(self._name, slots)
        outputs: dict[str | int, Any] = {
            (a.name if a.name is not None else k): v
            for k, (a, v) in enumerate(zip(arguments, values)) if a.mode in ("output", "inout")}
        return ProcedureRun(int(result), outputs)

    def _slots(self, args: Sequence[Any], kwargs: Mapping[str, Any]) -> list[Any]:
        """The values bound to the declared arguments, in order and converted
        (None where none is passed); TypeError or OverflowError naming what
        does not bind. Nothing runs."""
        arguments = self.arguments
        slots: list[Any]
        if any(a.name is None for a in arguments):  # names unknown: values by position only
            if kwargs:
                raise TypeError(f"{self._name}(): the runtime reports no argument names, so values cannot be "
                                f"bound by name ({', '.join(map(repr, kwargs))}): pass them by position")
            in_order = list(args)
            if len(in_order) > len(arguments):
                raise TypeError(f"{self._name}() takes {len(arguments)} argument(s) ({len(in_order)} given)")
            slots = [self._convert(a, v) for a, v in zip(arguments, in_order)]
        else:
            given = self._bind(arguments, args, kwargs)
            missing = [a.name for a in arguments if a.name not in given and a.mode != "output" and not a.optional]
            if missing:
                raise TypeError(f"{self._name}() missing required argument(s): {', '.join(map(repr, missing))}")
            slots = [self._convert(a, given[a.name]) if a.name in given else None for a in arguments]
        return slots

    def _bind(self, arguments: Sequence[Argument], args: Sequence[Any], kwargs: Mapping[str, Any]) -> dict[str, Any]:
        inputs = [a for a in arguments if a.mode != "output"]
        if len(args) > len(inputs):
            raise TypeError(f"{self._name}() takes {len(inputs)} argument(s) ({len(args)} given)")
        given = {a.name: v for a, v in zip(inputs, args)}
        by_name = {a.name: a for a in arguments}
        for name, value in kwargs.items():
            if name not in by_name:
                close = difflib.get_close_matches(name, [str(a.name) for a in inputs], n=1)
                hint = f"; did you mean {close[0]!r}?" if close else ""
                raise TypeError(f"{self._name}() got an unexpected keyword argument {name!r}{hint}")
            if by_name[name].mode == "output":
                raise TypeError(f"{self._name}(): {name!r} is an output argument and takes no value")
            if name in given:
                raise TypeError(f"{self._name}() got multiple values for argument {name!r}")
            given[name] = value
        return given  # type: ignore[return-value]

    def _convert(self, argument: Argument, value: Any) -> float | int | str:
        wanted = {"double": "a number", "integer": "an integer", "string": "a string"}[argument.type]
        if argument.type == "double" and isinstance(value, numbers.Real):
            return float(value)
        if argument.type == "integer" and isinstance(value, numbers.Integral):
            if int(value) not in _INT32:
                raise OverflowError(f"{self._name}(): argument {argument.name!r} = {int(value)} does not fit "
                                    "32 bits")
            return int(value)
        if argument.type == "string" and isinstance(value, str):
            return str(value)
        raise TypeError(f"{self._name}(): argument {argument.name!r} takes {wanted}, "
                        f"got {type(value).__name__} {value!r}")

