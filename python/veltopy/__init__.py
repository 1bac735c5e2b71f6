"""veltopy: drive the Velto modelling runtime from Python.

``veltopy.open(path)`` opens a model and gives a :class:`Model`, whose sets,
parameters, variables and procedures read and write by element name and move
whole identifiers to and from pyarrow, pandas, polars and DuckDB.
``model.snapshot()`` and ``model.restore()`` keep and put back a model's data
(:class:`Snapshot`); :mod:`veltopy.scenarios` runs many variants of a model's
data on worker processes or Ray actors.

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
from veltopy.model import (  # noqa: F401
    ElementParameter, Model, Parameter, Procedure, Set, StringParameter, Variable, open)
from veltopy.snapshot import Snapshot  # noqa: F401
from veltopy import scenarios  # noqa: F401  (veltopy.scenarios.run, .iterate)

# The views the bound containers hand out.
KeysView = getattr(_core, "KeysView")
ValuesView = getattr(_core, "ValuesView")
ItemsView = getattr(_core, "ItemsView")

__all__ = ["int_vector", "set_mappings", "all_model_identifiers_map", "identifier_info", "mappings", "VeltoAPI",
           "VeltoError", "UnknownIdentifierError", "UnknownElementError",
           "open", "Model", "Set", "Parameter", "StringParameter", "ElementParameter", "Variable", "Procedure",
           "Snapshot", "scenarios"]
