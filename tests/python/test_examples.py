"""The shipped examples run to completion on the embedded runtime."""
import pathlib
import subprocess
import sys

import pytest

pytestmark = pytest.mark.smoke

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"


@pytest.mark.parametrize("script, expected", [
    ("quickstart.py", "RecordPlan returned 0; PlannedTotal = 900.0, ScenarioName = 'least freight cost'"),
    ("runtime_ctypes.py", "UnitCost[2]: Seattle, New-York = 0.225"),
    ("pandas_roundtrip.py", "Freight cost of the plan: 159.300"),
    ("polars_lazy.py", "Shipped 900.0 cases over 6 routes; freight cost 159.027"),
    ("duckdb_query.py", "Freight cost of the plan: 153.675"),
    ("procedures.py", "RecordPlan returned 0; PlannedTotal = 900.0, ScenarioName = 'by keyword'"),
    ("scenarios.py", "demand 105%: 945.0 cases shipped, freight cost 161.359"),
])
def test_example_runs(script, expected):
    done = subprocess.run([sys.executable, str(EXAMPLES / script)], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert expected in done.stdout


def test_readme_snippet_runs():
    readme = (EXAMPLES.parent / "README.md").read_text()
    snippet = readme.split("```python\n", 1)[1].split("```", 1)[0]
    done = subprocess.run([sys.executable, "-c", snippet], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
