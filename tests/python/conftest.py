"""Shared fixtures: small models written per test and VeltoAPI objects on the
embedded runtime."""
import gc
import json

import pytest
import velto_runtime
from velto_runtime import testing

import veltopy


class Project:
    """Stands for a project on the Python side (the object handed back by
    VeltoAPI.get_current_velto_api)."""


@pytest.fixture(autouse=True)
def fresh_runtime():
    """Counters at zero, no pending failure, and no project left open by an
    earlier test that failed while holding one. (Checked before the test: the
    objects of a test are released only after its fixtures are torn down.)"""
    gc.collect()
    if testing.current_project():
        testing.close_project(testing.current_project())
    testing.reset()
    yield
    testing.reset()


@pytest.fixture
def write_model(tmp_path):
    """write_model(nodes, libraries=None, name="model") -> path of a model file."""

    def write(nodes, libraries=None, name="model"):
        model = {"name": name, "nodes": nodes}
        if libraries is not None:
            model["libraries"] = libraries
        path = tmp_path / f"{name}.json"
        path.write_text(json.dumps(model))
        return path

    return write


@pytest.fixture
def open_api():
    """open_api(model_path, restriction=False) -> (VeltoAPI, project object).
    Every object opened this way is destroyed at the end of the test, closing its
    project."""
    opened = []

    def open_(model_path, restriction=False, walk=True):
        project = Project()
        api = veltopy.VeltoAPI(str(velto_runtime.LIB_DIR), str(model_path), project, restriction)
        if walk:
            api.walk_model(0)
        opened.append(api)
        return api, project

    yield open_
    opened.clear()
    gc.collect()


@pytest.fixture
def transport_api(open_api):
    api, _ = open_api(velto_runtime.EXAMPLES_DIR / "models" / "transport.json")
    return api
