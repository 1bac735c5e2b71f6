"""Running the model's procedures: arguments by name in any order (or by
position), optional ones left out, and the result returned."""
import velto_runtime

import veltopy

MODEL = velto_runtime.EXAMPLES_DIR / "models" / "transport.json"


def main() -> None:
    with veltopy.open(MODEL) as model:
        for name in model:
            identifier = model[name]
            if identifier.kind == "procedure":
                print(f"{identifier!r}: {identifier.text or '(no description)'}")

        record = model["RecordPlan"]
        status = record(scenario="by keyword", total=900)    # reordered by name; an int for a double
        print(f"RecordPlan returned {status}; PlannedTotal = {model['PlannedTotal'][()]}, "
              f"ScenarioName = {model['ScenarioName'][()]!r}")

        record(950.0)              # positionally; the optional scenario left out reaches it as ''
        print(f"PlannedTotal = {model['PlannedTotal'][()]}, ScenarioName = {model['ScenarioName'][()]!r}")

        try:
            record(totl=1.0)
        except TypeError as error:
            print(f"TypeError: {error}")

        model["Shipment"]["Seattle", "Chicago"] = 300.0
        print(f"Shipment holds {len(model['Shipment'])} value(s); ClearShipments returned "
              f"{model['ClearShipments']()}; now {len(model['Shipment'])}")


if __name__ == "__main__":
    main()
