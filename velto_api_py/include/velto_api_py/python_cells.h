// Python objects as the cells of a transfer or a single value: moments read as
// broken-down times, element starts made datetimes, and any object made plain
// before the runtime lock is taken.
#pragma once

#include <pybind11/pybind11.h>

#include <ctime>
#include <string>

#include "velto-api-wrapper/VeltoIOHandler.h"

// Makes the datetime C interface available (once).
void import_datetime();
// A datetime.datetime or datetime.date made plain (plain_cell: one with a time
// zone is its UTC instant by then; calendars hold UTC wall-clock times) as a
// broken-down time (full year, month 1 to 12), read without running any code
// of the caller's. False for any other object.
bool date_of(pybind11::handle given, tm& date);
// The start of calendar element `element` of `calendar` as datetime.datetime;
// None when the element has no date.
pybind11::object datetime_of(VeltoIOHandler<>& calendar, int element);
// An object as one of the builtins exactly (subclasses copied, without running
// their code), so that reading it later, or its repr in an error text, runs no
// code of the caller's under the runtime lock: None, str, bytes, bool, int,
// float, datetime, date, and tuples of them. Anything else becomes a stand-in
// that keeps the object's type name and repr (taken here) and is refused as it
// is read.
pybind11::object exact_cell(pybind11::handle cell);
// A key's element or a value made plain (exact_cell): an aware datetime as its
// naive UTC instant, a numpy datetime64 as a datetime, and any other number
// through __index__ or __float__.
pybind11::object plain_cell(pybind11::handle cell);
// Whether `value` is pandas' marker of a missing value, NA or NaT (NaT is a
// datetime of its own), known by its class without importing pandas.
bool pandas_missing(pybind11::handle value);
// `number` (an int, or an object with __index__) as a 32-bit integer, as an
// element number is: TypeError for anything else, OverflowError naming the
// number beyond that range.
int int32_of(pybind11::handle number);
// The type name and the repr of a cell made plain (a stand-in's: those of the
// object it stands for), for error texts; no code of the caller's runs.
std::string cell_type_name(pybind11::handle cell);
std::string cell_repr(pybind11::handle cell);
