"""Identifiers to pandas and back: read the freight costs as a data frame, ship
every market's demand along its cheapest route, write the plan as one frame and
read costs and plan side by side."""
import velto_runtime

import veltopy

MODEL = velto_runtime.EXAMPLES_DIR / "models" / "transport.json"


def main() -> None:
    with veltopy.open(MODEL) as model:
        # Index columns stay columns; as categoricals they list every element of
        # their set in the set's order, also those without a value.
        cost = model["UnitCost"].to_pandas(categorical=True)
        print(f"UnitCost ({len(cost)} routes):\n{cost}\n")

        model["Demand"]["New-York"] = 350.0       # one value by element name, merged in
        # A Series indexed by market: its index level names the index column.
        demand = model["Demand"].to_pandas().set_index("m")["Demand"]
        cheapest = cost.loc[cost.groupby("m", observed=True)["UnitCost"].idxmin(), ["p", "m"]]
        plan = cheapest.assign(Shipment=cheapest["m"].map(demand).astype(float))
        model["Shipment"].assign(plan)            # replaces every value of Shipment
        # San-Diego takes over what Seattle cannot ship.
        model["Shipment"]["San-Diego", "New-York"] = 350.0
        model["Shipment"]["Seattle", "New-York"] = 0.0   # the default: removes the value

        both = model.to_pandas(["UnitCost", "Shipment"])   # one row per route, NaN where no shipment
        print(f"UnitCost and Shipment:\n{both}\n")
        total = (both["UnitCost"] * both["Shipment"].fillna(0)).sum()
        shipped = both.groupby("p", sort=False)["Shipment"].sum()
        supply = model["Supply"].to_pandas().set_index("p")["Supply"]
        for plant, cases in shipped.items():
            over = " (over capacity)" if cases > supply[plant] else ""
            print(f"{plant}: ships {cases:.0f} of {supply[plant]:.0f} cases{over}")
        print(f"Freight cost of the plan: {total:.3f}")


if __name__ == "__main__":
    main()
