"""SQL over the model with DuckDB: identifiers read as Arrow tables are queried
in place, and a query's result is written back to an identifier without
passing through Python rows."""
import duckdb
import velto_runtime

import veltopy

MODEL = velto_runtime.EXAMPLES_DIR / "models" / "transport.json"


def main() -> None:
    with veltopy.open(MODEL) as model:
        unit_cost = model["UnitCost"].to_arrow()       # DuckDB finds these tables by their variable names
        demand = model["Demand"].to_arrow()
        supply = model["Supply"].to_arrow()

        cheapest = duckdb.sql("""
            SELECT p, m, Demand AS Shipment
            FROM unit_cost JOIN demand USING (m)
            QUALIFY row_number() OVER (PARTITION BY m ORDER BY UnitCost, p) = 1
        """)
        model["Shipment"].assign(cheapest)             # a DuckDB relation is a table like any other

        plan = model.to_arrow(["UnitCost", "Shipment"])   # every route; Shipment null where nothing is shipped
        shipped = duckdb.sql("SELECT * FROM plan WHERE Shipment > 0")
        assert shipped is not None  # a query always gives a relation
        for plant, market, cost, cases in shipped.fetchall():
            print(f"{plant} -> {market}: {cases:.0f} cases at {cost}")
        usage = duckdb.sql("""
            SELECT p, coalesce(sum(Shipment), 0) AS shipped, any_value(Supply) AS supply
            FROM plan JOIN supply USING (p)
            GROUP BY p ORDER BY p
        """)
        assert usage is not None
        for plant, sent, capacity in usage.fetchall():
            print(f"{plant}: ships {sent:.0f} of {capacity:.0f} cases")
        cost_query = duckdb.sql("SELECT sum(UnitCost * Shipment) FROM plan")
        assert cost_query is not None
        [(total,)] = cost_query.fetchall()
        print(f"Freight cost of the plan: {total:.3f}")


if __name__ == "__main__":
    main()
