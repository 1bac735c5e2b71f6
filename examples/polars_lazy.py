"""A polars lazy query as the source of a write: every market's demand is split
between the plants in proportion to their supply, computed lazily and written
straight from the LazyFrame."""
import polars as pl
import velto_runtime

import veltopy

MODEL = velto_runtime.EXAMPLES_DIR / "models" / "transport.json"


def main() -> None:
    with veltopy.open(MODEL) as model:
        supply = model["Supply"].to_polars().lazy()
        demand = model["Demand"].to_polars().lazy()
        share = supply.with_columns(share=pl.col("Supply") / pl.col("Supply").sum())
        plan = (share.join(demand, how="cross")
                .select("p", "m", Shipment=(pl.col("share") * pl.col("Demand")).round(1)))
        model["Shipment"].assign(plan)            # the LazyFrame is collected on the way in

        table = model.to_polars(["UnitCost", "Shipment"])
        print(f"UnitCost and Shipment:\n{table}\n")
        cost = table.select((pl.col("UnitCost") * pl.col("Shipment")).sum()).item()
        print(f"Shipped {model['Shipment'].to_polars()['Shipment'].sum():.1f} cases "
              f"over {len(model['Shipment'])} routes; freight cost {cost:.3f}")


if __name__ == "__main__":
    main()
