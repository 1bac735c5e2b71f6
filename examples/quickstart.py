"""A first session with veltopy on the embedded runtime: open the transport
model, read and write whole identifiers as dictionaries and data frames, single
values, and run a procedure."""
import pandas as pd
import velto_runtime

import veltopy
from veltopy import int_vector

MODEL = velto_runtime.EXAMPLES_DIR / "models" / "transport.json"


class TransportProject:
    """The Python side of the project; VeltoAPI.get_current_velto_api() hands it back."""

    def __init__(self):
        self.api = veltopy.VeltoAPI(str(velto_runtime.LIB_DIR), str(MODEL), self, False)
        self.api.walk_model(0)


def main():
    project = TransportProject()
    api = project.api
    assert veltopy.VeltoAPI.get_current_velto_api() is project
    print(f"Opened {MODEL.name} from the runtime in {velto_runtime.LIB_DIR}")

    print(f"Plants:  {api.get_set_values('Plants')}\nMarkets: {api.get_set_values('Markets')}")
    print(f"Supply:  {api.get_values('Supply')}")

    # A whole identifier as a pandas data frame (through an Arrow table) ...
    cost = api.get_values_dataframe_arrow("UnitCost", []).to_pandas()
    print(f"UnitCost:\n{cost}")

    # ... and back: ship along the cheapest route of every market. New elements
    # (a market not in the model yet) join their sets on the way in.
    cheapest = cost.loc[cost.groupby("m")["UnitCost"].idxmin(), ["p", "m"]]
    plan = cheapest.assign(Shipment=[api.get_values("Demand")[m] for m in cheapest["m"]])
    plan = pd.concat([plan, pd.DataFrame({"p": ["Seattle"], "m": ["Boston"], "Shipment": [50.0]})])
    api.add_values_dataframe_arrow("Shipment", plan, {})
    print(f"Shipment: {api.get_values('Shipment')}")
    print(f"Markets now: {api.get_set_values('Markets')}")

    # Single values address a tuple of element numbers; a scalar takes the empty tuple.
    total = sum(api.get_values("Shipment").values())
    status = api.run_procedure("RecordPlan", total=total, scenario="cheapest routes")
    print(f"RecordPlan returned {status}; PlannedTotal = {api.get_value('PlannedTotal', int_vector())}, "
          f"ScenarioName = {api.get_value('ScenarioName', int_vector())!r}")


if __name__ == "__main__":
    main()
