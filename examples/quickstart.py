"""A first session with veltopy on the embedded runtime: open the transport
model, look at its catalogue, read and write single values and run a procedure."""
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

    plants = api.get_set_values("Plants")
    markets = api.get_set_values("Markets")
    print(f"Plants:  {plants}\nMarkets: {markets}")

    # A tuple is an int_vector of element numbers. The embedded runtime numbers the
    # elements of a root set 1, 2, 3 ... in order of creation; a mappings object
    # keeps names and numbers side by side.
    plant_no, market_no = veltopy.mappings(), veltopy.mappings()
    for table, names in ((plant_no, plants), (market_no, markets)):
        for number, name in enumerate(names, start=1):
            table.add(number, name)
    plant_no = {p: plant_no.get_element(p) for p in plants}
    market_no = {m: market_no.get_element(m) for m in markets}
    for p in plants:
        costs = {m: api.get_value("UnitCost", int_vector([plant_no[p], market_no[m]])) for m in markets}
        print(f"UnitCost[{p}] = {costs}")

    api.add_value("Shipment", int_vector([plant_no["Seattle"], market_no["Chicago"]]), 300.0, {})
    api.add_value("Shipment", int_vector([plant_no["San-Diego"], market_no["Topeka"]]), 275.0, {"update": True})
    shipped = api.get_value("Shipment", int_vector([plant_no["Seattle"], market_no["Chicago"]]))
    print(f"Shipment[Seattle, Chicago] = {shipped}")

    status = api.run_procedure("RecordPlan", total=575.0, scenario="two routes")
    print(f"RecordPlan returned {status}; PlannedTotal = {api.get_value('PlannedTotal', int_vector())}, "
          f"ScenarioName = {api.get_value('ScenarioName', int_vector())!r}")


if __name__ == "__main__":
    main()
