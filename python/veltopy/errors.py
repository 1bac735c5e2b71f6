"""The errors veltopy raises for the runtime's failures.

Every failure the runtime reports is a :class:`VeltoError`, a :class:`RuntimeError`
that carries the runtime's ``code`` and ``message``; its text stays
``"Error code: <code>, message: <message>"``, so code that catches
``RuntimeError`` keeps working. Failures a program commonly branches on have
subclasses of their own.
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


class UnknownIdentifierError(VeltoError):
    """The model has no identifier, procedure or node of the name given (code 120)."""


class UnknownElementError(VeltoError):
    """An element that is not in the set it was looked up in (code 124)."""


_BY_CODE: dict[int, type[VeltoError]] = {120: UnknownIdentifierError, 124: UnknownElementError}


def error_for(code: int) -> type[VeltoError]:
    """The error class for a runtime error code."""
    return _BY_CODE.get(code, VeltoError)
