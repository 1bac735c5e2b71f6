"""veltopy: drive the Velto modelling runtime from Python.

The compiled core (``veltopy._core``) holds the runtime bridge: ``VeltoAPI`` and
its helper classes, re-exported here under the names and in the order programs
know them.
"""
from __future__ import annotations

from veltopy import _core
from veltopy._core import (  # noqa: F401  (the core's names, in their order)
    int_vector,
    set_mappings,
    all_model_identifiers_map,
    identifier_info,
    mappings,
    VeltoAPI,
)

from veltopy.errors import UnknownElementError, UnknownIdentifierError, VeltoError  # noqa: F401

# The views the bound containers hand out.
KeysView = _core.KeysView
ValuesView = _core.ValuesView
ItemsView = _core.ItemsView

__all__ = ["int_vector", "set_mappings", "all_model_identifiers_map", "identifier_info", "mappings", "VeltoAPI",
           "VeltoError", "UnknownIdentifierError", "UnknownElementError"]
