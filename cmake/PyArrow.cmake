# Locates the Arrow C++ libraries bundled with the installed pyarrow wheel and
# exposes them as imported targets:
#   PyArrow::arrow          libarrow
#   PyArrow::arrow_compute  libarrow_compute (casts and other kernels)
#   PyArrow::arrow_python   libarrow_python (wrapping/unwrapping pyarrow objects)
# The wheel ships only versioned files (libarrow.so.NNNN), so the targets point at
# those files directly; DT_NEEDED then carries the versioned name, which is what the
# loader finds next to pyarrow at run time.
# Sets PYARROW_LIB_DIR and PYARROW_VERSION.

execute_process(
  COMMAND "${Python_EXECUTABLE}" -c
    "import pyarrow as pa; print(pa.__version__); print(pa.get_include()); print(pa.get_library_dirs()[0])"
  OUTPUT_VARIABLE _pyarrow_out
  RESULT_VARIABLE _pyarrow_rc
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT _pyarrow_rc EQUAL 0)
  message(FATAL_ERROR "pyarrow is not importable by ${Python_EXECUTABLE}; install the pinned requirements first")
endif()
string(REPLACE "\n" ";" _pyarrow_out "${_pyarrow_out}")
list(GET _pyarrow_out 0 PYARROW_VERSION)
list(GET _pyarrow_out 1 PYARROW_INCLUDE_DIR)
list(GET _pyarrow_out 2 PYARROW_LIB_DIR)

function(_pyarrow_import target libname)
  file(GLOB _candidates "${PYARROW_LIB_DIR}/lib${libname}.so.[0-9]*")
  # Prefer the soname file (libarrow.so.2200) over the fully versioned one.
  list(SORT _candidates COMPARE NATURAL)
  list(LENGTH _candidates _n)
  if(_n EQUAL 0)
    message(FATAL_ERROR "lib${libname}.so.* not found in ${PYARROW_LIB_DIR}")
  endif()
  list(GET _candidates 0 _lib)
  add_library(${target} SHARED IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION "${_lib}"
    INTERFACE_INCLUDE_DIRECTORIES "${PYARROW_INCLUDE_DIR}")
endfunction()

_pyarrow_import(PyArrow::arrow arrow)
_pyarrow_import(PyArrow::arrow_compute arrow_compute)
_pyarrow_import(PyArrow::arrow_python arrow_python)
set_property(TARGET PyArrow::arrow_python APPEND PROPERTY INTERFACE_LINK_LIBRARIES PyArrow::arrow)
set_property(TARGET PyArrow::arrow_compute APPEND PROPERTY INTERFACE_LINK_LIBRARIES PyArrow::arrow)
message(STATUS "pyarrow ${PYARROW_VERSION}: Arrow C++ in ${PYARROW_LIB_DIR}")
