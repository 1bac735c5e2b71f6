"""The module's classes, VeltoAPI's life cycle and the current-project holder."""
import gc
import shutil
import subprocess
import sys

import pytest
import velto_runtime
from velto_runtime import testing

import veltopy

SCALAR_MODEL = [{"kind": "parameter", "name": "x", "data": 1.5}]


def test_classes_are_registered_in_order():
    names = [n for n in vars(veltopy) if not n.startswith("__")]
    order = ["int_vector", "set_mappings", "all_model_identifiers_map", "identifier_info", "mappings", "VeltoAPI"]
    assert [n for n in names if n in order] == order
    assert {"KeysView", "ValuesView", "ItemsView"} <= set(names)


@pytest.mark.smoke
def test_the_package_depends_on_the_pyarrow_major_it_runs_with():
    # The core links that major's Arrow C++ (importing it would fail with any
    # other); the dependency is written when the wheel is built.
    import importlib.metadata

    import pyarrow
    from packaging.requirements import Requirement

    requires = [Requirement(r) for r in importlib.metadata.requires("veltopy") or []]
    major = int(pyarrow.__version__.split(".")[0])
    assert [str(r.specifier) for r in requires if r.name == "pyarrow"] == [f"<{major + 1},>={major}"]


def test_current_project_before_any_construction():
    code = (
        "import veltopy\n"
        "try:\n"
        "    veltopy.VeltoAPI.get_current_velto_api()\n"
        "except TypeError:\n"
        "    print('TypeError')\n"
    )
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert done.stdout == "TypeError\n", done.stderr


def test_current_project_during_and_after(write_model):
    path = write_model(SCALAR_MODEL)
    project = object.__new__(type("P", (), {}))
    api = veltopy.VeltoAPI(str(velto_runtime.LIB_DIR), str(path), project, False)
    assert veltopy.VeltoAPI.get_current_velto_api() is project
    del api
    gc.collect()
    assert veltopy.VeltoAPI.get_current_velto_api() is None


def test_current_project_is_not_kept_alive(write_model):
    path = write_model(SCALAR_MODEL)

    class Project:
        pass

    project = Project()
    api = veltopy.VeltoAPI(str(velto_runtime.LIB_DIR), str(path), project, False)
    del project
    gc.collect()
    # The holder does not own the project: once gone it reads as None, never as a
    # dangling object.
    assert veltopy.VeltoAPI.get_current_velto_api() is None
    del api


def test_construction_opens_and_destruction_closes_the_project(write_model, capfd):
    path = write_model(SCALAR_MODEL)
    api = veltopy.VeltoAPI(str(velto_runtime.LIB_DIR), str(path), None, False)
    assert testing.call_count("VeltoProjectOpenW") == 1
    api.walk_model(0)
    api.get_identifier_info("x")  # opens a catalogue handle, deleted by the destructor
    del api
    gc.collect()
    assert testing.call_count("VeltoProjectClose") == 1
    assert testing.call_count("VeltoIdentifierHandleDelete") == 1
    assert capfd.readouterr().err == ""


def test_runtime_in_the_lead_is_neither_opened_nor_closed(write_model):
    path = write_model(SCALAR_MODEL)
    handle = testing.open_project(path)
    try:
        testing.reset()
        api = veltopy.VeltoAPI("", "ignored", None, False)
        api.walk_model(0)
        assert api.get_value("x", veltopy.int_vector()) == 1.5
        api.get_identifier_info("x")
        del api
        gc.collect()
        assert testing.call_count("VeltoProjectOpenW") == 0
        assert testing.call_count("VeltoProjectClose") == 0
        assert testing.call_count("VeltoIdentifierHandleDelete") == 1, "catalogue handles are still deleted"
    finally:
        testing.close_project(handle)


def test_failed_open_raises_the_runtime_error(tmp_path):
    before = veltopy.VeltoAPI.get_current_velto_api() if _holder_set() else None
    with pytest.raises(RuntimeError, match=r"^Error code: -?\d+, message: .*missing\.json"):
        veltopy.VeltoAPI(str(velto_runtime.LIB_DIR), str(tmp_path / "missing.json"), object(), False)
    if before is not None:
        assert veltopy.VeltoAPI.get_current_velto_api() is before


def _holder_set():
    try:
        veltopy.VeltoAPI.get_current_velto_api()
        return True
    except TypeError:
        return False


@pytest.mark.parametrize("library, message", [
    (None, "the folder '{folder}' holds no runtime library (libvelto3.so)"),
    (b"not a shared library", "the runtime library was found at {folder}/libvelto3.so but could not be loaded: "),
], ids=["missing", "not-loadable"])
def test_a_runtime_folder_without_a_usable_runtime(tmp_path, library, message):
    if library is not None:
        (tmp_path / "libvelto3.so").write_bytes(library)
    # In a fresh process: here the runtime is already loaded and would be found.
    code = (
        "import veltopy, sys\n"
        "try:\n"
        f"    veltopy.VeltoAPI({str(tmp_path)!r}, 'model', None, False)\n"
        "except RuntimeError as e:\n"
        "    print(e)\n"
    )
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert done.stdout.startswith(message.format(folder=tmp_path))


@pytest.mark.parametrize("folder, message", [
    ("copy", "a runtime from the folder '{loaded}' is already loaded in this process, which holds one runtime; "
             "the runtime in the folder '{folder}' cannot be loaded beside it"),
    ("missing", "the folder '{folder}' holds no runtime library (libvelto3.so): it does not exist"),
])
def test_one_runtime_per_process(tmp_path, write_model, folder, message):
    model = write_model([{"kind": "set", "name": "I"}])
    veltopy.VeltoAPI(velto_runtime.LIB_DIR, str(model), None, False)  # loaded here, then closed
    gc.collect()
    other = tmp_path / folder
    if folder == "copy":
        shutil.copytree(velto_runtime.LIB_DIR, other)
    with pytest.raises(RuntimeError) as raised:
        veltopy.open(model, runtime=other)
    assert str(raised.value) == message.format(loaded=velto_runtime.LIB_DIR, folder=other)
    with veltopy.open(model, runtime=velto_runtime.LIB_DIR) as again:  # the loaded one still serves
        assert list(again) == ["I"]


def test_destructor_reports_undeleted_handles(write_model, capfd):
    path = write_model(SCALAR_MODEL)
    api = veltopy.VeltoAPI(str(velto_runtime.LIB_DIR), str(path), None, False)
    api.walk_model(0)
    api.create_identifier("x")  # no bound deletion: stays counted
    with pytest.warns(ResourceWarning, match="^1 data handles were not deleted$"):
        del api
        gc.collect()
    assert capfd.readouterr().err == "", "the core writes nothing on standard error"


def test_destructor_reports_failed_deletion_and_counts_it(write_model, capfd):
    path = write_model(SCALAR_MODEL)
    api = veltopy.VeltoAPI(str(velto_runtime.LIB_DIR), str(path), None, False)
    api.walk_model(0)
    api.get_identifier_info("x")
    testing.fail_next("VeltoIdentifierHandleDelete", 77, "busy")
    with pytest.warns(ResourceWarning) as warned:
        del api
        gc.collect()
    assert [str(w.message) for w in warned] == ["Error deleting handle: Error code: 77, message: busy",
                                                "1 data handles were not deleted"]
    assert capfd.readouterr().err == ""


def test_destructor_reports_failed_close(write_model, capfd):
    path = write_model(SCALAR_MODEL)
    api = veltopy.VeltoAPI(str(velto_runtime.LIB_DIR), str(path), None, False)
    testing.fail_next("VeltoProjectClose", 5, "locked")
    with pytest.warns(ResourceWarning, match="^Could not close the project properly: Error code: 5, message: locked$"):
        del api
        gc.collect()
    assert capfd.readouterr().err == ""
    # The failure had no effect: the project is still open; close it.
    testing.close_project(testing.current_project())


def test_arguments_by_position_or_by_name(transport_api):
    transport_api.walk_model(root=0)
    by_name = transport_api.get_value(current_identifier_name="Supply", tuple=veltopy.int_vector([1]))
    assert by_name == transport_api.get_value("Supply", veltopy.int_vector([1]))
    # Any list or tuple of element numbers serves where an int_vector is asked for.
    assert by_name == transport_api.get_value("Supply", [1]) == transport_api.get_value("Supply", (1,))


@pytest.mark.parametrize(
    "call",
    [
        lambda api: api.get_value("x", ["a"]),  # element numbers, not names
        lambda api: api.create_identifier(1.0),
        lambda api: api.get_value(name="x", tuple=veltopy.int_vector()),
    ],
    ids=["names-for-int_vector", "float-for-str", "unknown-keyword"],
)
def test_arguments_are_typed(transport_api, call):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        call(transport_api)


def test_signatures_and_help_name_every_argument():
    doc = veltopy.VeltoAPI.add_value.__doc__
    assert "(self: veltopy._core.VeltoAPI, current_identifier_name: str, tuple: veltopy._core.int_vector" in doc
    for name in ("get_value", "add_values", "get_values_dataframe_arrow", "run_procedure", "walk_model"):
        assert getattr(veltopy.VeltoAPI, name).__doc__.strip().split("\n")[-1].strip(), name


def test_paths_may_be_path_objects(write_model):
    api = veltopy.VeltoAPI(velto_runtime.LIB_DIR, write_model(SCALAR_MODEL), None, False)
    api.walk_model(0)
    assert api.get_value("x", veltopy.int_vector()) == 1.5


def test_int_vector_behaves_like_a_list():
    v = veltopy.int_vector([3, 1, 2])
    v.append(5)
    v.extend([8])
    v.insert(0, 9)
    assert list(v) == [9, 3, 1, 2, 5, 8]
    assert repr(v) == "int_vector[9, 3, 1, 2, 5, 8]"
    assert v[1:3] == veltopy.int_vector([3, 1]) and 2 in v and v.count(2) == 1
    del v[0]
    assert v.pop() == 8 and len(v) == 4 and bool(v)
    v.remove(1)
    v[0] = 7
    assert v == veltopy.int_vector([7, 2, 5]) and v != veltopy.int_vector()
    assert veltopy.int_vector(v) == v and not veltopy.int_vector()
    with pytest.raises(TypeError):
        v.append("a")
