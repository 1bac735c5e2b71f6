"""The errors veltopy raises for the runtime's failures.

Every failure the runtime reports is a :class:`VeltoError`, a :class:`RuntimeError`
that carries the runtime's ``code`` and ``message``; its text stays
``"Error code: <code>, message: <message>"`` for the runtime's own failures, so
code that catches ``RuntimeError`` keeps working. Failures a program commonly
branches on have subclasses of their own: an unknown name is both a
:class:`VeltoError` and a :class:`KeyError`, wherever it is met (``model[name]``,
``p[key]``, the core's calls), so one ``except KeyError`` or one ``except
VeltoError`` catches it.
"""
from __future__ import annotations


class VeltoError(RuntimeError):
    """A failure the runtime reported: ``code`` is its error code, ``message`` its text."""

    code: int
    message: str

    def __init__(self, text: str, code: int = 0, message: str = "") -> None:
        super().__init__(text)
        self.code = code
        self.message = message

    def __str__(self) -> str:  # as written, also where KeyError would quote it
        return str(self.args[0]) if self.args else ""


class UnknownIdentifierError(VeltoError, KeyError):
    """The model has no identifier, procedure or node of the name given (code 120)."""


class UnknownElementError(VeltoError, KeyError):
    """An element that is not in the set it was looked up in (code 124)."""


UNKNOWN_IDENTIFIER = 120
UNKNOWN_ELEMENT = 124
_BY_CODE: dict[int, type[VeltoError]] = {UNKNOWN_IDENTIFIER: UnknownIdentifierError,
                                         UNKNOWN_ELEMENT: UnknownElementError}


def error_for(code: int) -> type[VeltoError]:
    """The error class for a runtime error code."""
    return _BY_CODE.get(code, VeltoError)
