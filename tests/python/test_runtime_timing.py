"""The entry timing of the runtime's test controls, as velto_runtime.testing offers it."""
import pytest
from velto_runtime import testing

import veltopy

MODEL = [{"kind": "set", "name": "S", "index": "s", "elements": ["a", "b"]},
         {"kind": "parameter", "name": "p", "domain": ["s"], "data": [["a", 1.5]]}]


def test_runtime_time_covers_the_calls_of_its_block_only(write_model, open_api):
    api, _ = open_api(write_model(MODEL))
    api.get_values("p")
    assert testing.runtime_seconds() == 0.0, "timing is off unless asked for"
    testing.reset()

    with testing.runtime_time() as spent:
        assert api.get_values("p") == {"a": 1.5}
    called = testing.calls()
    assert called
    assert all(testing.runtime_seconds(entry) > 0 for entry in called), called
    assert spent.seconds == pytest.approx(testing.runtime_seconds())
    assert spent.seconds == pytest.approx(sum(testing.runtime_seconds(entry) for entry in called))

    api.get_values("p")
    assert testing.runtime_seconds() == pytest.approx(spent.seconds), "off again after the block"
    testing.reset()
    assert testing.runtime_seconds() == 0.0


def test_runtime_time_restores_the_previous_setting_and_times_one_entry(write_model, open_api):
    api, _ = open_api(write_model(MODEL))
    assert testing.timing(True) is False
    try:
        with testing.runtime_time("VeltoProcedureRunW") as run:
            api.add_values("p", {"b": 2.0}, {"update": True})
        assert testing.timing(True) is True, "still on after a block started with timing on"
    finally:
        testing.timing(False)
    assert run.seconds == testing.runtime_seconds("VeltoProcedureRunW") == 0.0, "an entry not called"
    assert testing.runtime_seconds() > 0


@pytest.mark.parametrize("entry", ["NoSuchEntry", "veltoProcedureRunW"])
def test_unknown_entries_are_refused(entry):
    with pytest.raises(ValueError, match=entry):
        testing.runtime_seconds(entry)
