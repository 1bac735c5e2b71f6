from __future__ import annotations
import collections.abc
import typing
__all__: list[str] = ['VeltoAPI', 'all_model_identifiers_map', 'identifier_info', 'int_vector', 'mappings', 'set_mappings']
class int_vector:
    __hash__: typing.ClassVar[None] = None
    def __bool__(self) -> bool:
        """
        Check whether the list is nonempty
        """
    def __contains__(self, x: typing.SupportsInt | typing.SupportsIndex) -> bool:
        """
        Return true the container contains ``x``
        """
    @typing.overload
    def __delitem__(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> None:
        """
        Delete the list elements at index ``i``
        """
    @typing.overload
    def __delitem__(self, arg0: slice) -> None:
        """
        Delete list elements using a slice object
        """
    def __eq__(self, arg0: int_vector) -> bool:
        ...
    @typing.overload
    def __getitem__(self, s: slice) -> int_vector:
        """
        Retrieve list elements using a slice object
        """
    @typing.overload
    def __getitem__(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> int:
        ...
    @typing.overload
    def __init__(self, numbers: collections.abc.Iterable) -> None:
        ...
    @typing.overload
    def __init__(self) -> None:
        ...
    @typing.overload
    def __init__(self, arg0: int_vector) -> None:
        """
        Copy constructor
        """
    @typing.overload
    def __init__(self, arg0: collections.abc.Iterable) -> None:
        ...
    def __iter__(self) -> collections.abc.Iterator[int]:
        ...
    def __len__(self) -> int:
        ...
    def __ne__(self, arg0: int_vector) -> bool:
        ...
    def __repr__(self) -> str:
        """
        Return the canonical string representation of this list.
        """
    @typing.overload
    def __setitem__(self, arg0: typing.SupportsInt | typing.SupportsIndex, arg1: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    @typing.overload
    def __setitem__(self, arg0: slice, arg1: int_vector) -> None:
        """
        Assign list elements using a slice object
        """
    def append(self, x: typing.SupportsInt | typing.SupportsIndex) -> None:
        """
        Add an item to the end of the list
        """
    def clear(self) -> None:
        """
        Clear the contents
        """
    def count(self, x: typing.SupportsInt | typing.SupportsIndex) -> int:
        """
        Return the number of times ``x`` appears in the list
        """
    @typing.overload
    def extend(self, L: int_vector) -> None:
        """
        Extend the list by appending all the items in the given list
        """
    @typing.overload
    def extend(self, L: collections.abc.Iterable) -> None:
        """
        Extend the list by appending all the items in the given list
        """
    def insert(self, i: typing.SupportsInt | typing.SupportsIndex, x: typing.SupportsInt | typing.SupportsIndex) -> None:
        """
        Insert an item at a given position.
        """
    @typing.overload
    def pop(self) -> int:
        """
        Remove and return the last item
        """
    @typing.overload
    def pop(self, i: typing.SupportsInt | typing.SupportsIndex) -> int:
        """
        Remove and return the item at index ``i``
        """
    def remove(self, x: typing.SupportsInt | typing.SupportsIndex) -> None:
        """
        Remove the first item from the list whose value is x. It is an error if there is no such item.
        """
class set_mappings:
    def __bool__(self) -> bool:
        """
        Check whether the map is nonempty
        """
    @typing.overload
    def __contains__(self, arg0: str) -> bool:
        ...
    @typing.overload
    def __contains__(self, arg0: typing.Any) -> bool:
        ...
    def __delitem__(self, arg0: str) -> None:
        ...
    def __getitem__(self, arg0: str) -> mappings:
        ...
    def __init__(self) -> None:
        ...
    def __iter__(self) -> collections.abc.Iterator[str]:
        ...
    def __len__(self) -> int:
        ...
    def __setitem__(self, arg0: str, arg1: mappings) -> None:
        ...
    def items(self) -> typing.ItemsView:
        ...
    def keys(self) -> typing.KeysView:
        ...
    def values(self) -> typing.ValuesView:
        ...
class all_model_identifiers_map:
    def __bool__(self) -> bool:
        """
        Check whether the map is nonempty
        """
    @typing.overload
    def __contains__(self, arg0: str) -> bool:
        ...
    @typing.overload
    def __contains__(self, arg0: typing.Any) -> bool:
        ...
    def __delitem__(self, arg0: str) -> None:
        ...
    def __getitem__(self, arg0: str) -> identifier_info:
        ...
    def __init__(self) -> None:
        ...
    def __iter__(self) -> collections.abc.Iterator[str]:
        ...
    def __len__(self) -> int:
        ...
    def __setitem__(self, arg0: str, arg1: identifier_info) -> None:
        ...
    def items(self) -> typing.ItemsView:
        ...
    def keys(self) -> typing.KeysView:
        ...
    def values(self) -> typing.ValuesView:
        ...
class identifier_info:
    """
    A catalogue entry: the model node of an identifier or procedure and the runtime handles and attributes learnt when it is first used (read-only).
    """
    @property
    def data_handle(self) -> int:
        """
        Identifier handle for values; -1 until resolved.
        """
    @property
    def dimension(self) -> int:
        """
        As read when the entry was resolved.
        """
    @property
    def flags(self) -> int:
        """
        Handle flags.
        """
    @property
    def me_handle(self) -> int:
        """
        Model node handle.
        """
    @property
    def me_type(self) -> int:
        """
        Node type (MeType): 1 set, 4 index, 10-12 parameters, 20 variable, 100 procedure.
        """
    @property
    def procedure_args_types(self) -> int_vector:
        """
        Argument-type codes of a procedure, one per declared argument.
        """
    @property
    def procedure_handle(self) -> int:
        """
        Procedure handle; -1 if none.
        """
    @property
    def storage_type(self) -> int:
        """
        Storage: 1 double, 2 integer, 3 binary, 4 text.
        """
    @property
    def velto_type(self) -> int:
        """
        Identifier type code (AttributeType).
        """
class mappings:
    """
    A two-way table between the element names of one set and their numbers.
    """
    def __init__(self) -> None:
        ...
    def add(self, number: typing.SupportsInt | typing.SupportsIndex, name: str) -> None:
        """
        Records the pair in both directions.
        """
    def get_element(self, name: str) -> int:
        """
        The number of `name`; IndexError for a name never added.
        """
    def get_name(self, number: typing.SupportsInt | typing.SupportsIndex) -> str:
        """
        The name of `number`; IndexError for a number never added.
        """
    def to_string(self) -> str:
        """
        One line 'name : number' per name.
        """
class VeltoAPI:
    """
    The bridge to one runtime and its open project: the model catalogue, single values, procedures and whole identifiers to and from dictionaries and Arrow tables.
    """
    @staticmethod
    def get_current_velto_api() -> typing.Any:
        """
        The project object of the latest construction; None once it is gone.
        """
    def __init__(self, velto_bin_path: typing.Any, project_command: typing.Any, velto_project_self: typing.Any, with_idex_restriction: bool) -> None:
        """
        Loads the runtime from the folder `velto_bin_path` (empty: the runtime that already leads the process) and opens the project `project_command` (a model path). Paths may be str or os.PathLike. `velto_project_self` is the object get_current_velto_api() hands back.
        """
    def add_attribute(self, meh: typing.SupportsInt | typing.SupportsIndex, name: str, idtype: typing.SupportsInt | typing.SupportsIndex) -> None:
        """
        Sets attribute `idtype` of model node `meh` to the text `name`.
        """
    def add_set_values(self, current_identifier_name: str, data: collections.abc.Sequence[str], *, update: bool = False) -> int_vector:
        """
        Makes the set hold exactly the elements named in `data` (values over elements that stay are kept); with update=True adds them to the elements it holds. Their numbers.
        """
    def add_value(self, current_identifier_name: str, tuple: int_vector, value: str | typing.SupportsFloat | typing.SupportsIndex | typing.SupportsInt | typing.SupportsIndex, options: dict) -> None:
        """
        Writes one value at `tuple`. Without options['update'] the identifier then holds only this value (atomically); with it the value is merged in.
        """
    def add_values(self, current_identifier_name: str, data: dict, options: dict) -> None:
        """
        Writes a dict keyed as get_values returns it. Options: 'update', 'checking', 'unique'.
        """
    def add_values_dataframe_arrow(self, current_identifier_name: str, data: typing.Any, options: dict) -> None:
        """
        Writes every identifier column of `data`: a pyarrow.Table or any object exporting the Arrow stream interface, read whole and checked before anything changes; a pyarrow.RecordBatchReader is written batch by batch. A table of one column naming a set writes the set's elements. Options: 'update' (merge instead of replace), 'checking' (refuse unknown elements), 'unique' (refuse two rows for one tuple, naming both; without it the later row's value wins).
        """
    def add_values_several(self, items: list, options: dict, *, versions: bool = False) -> typing.Any:
        """
        Writes several identifiers as one: `items` is a list of (name, data) pairs, data a dict as add_values takes or a table as add_values_dataframe_arrow takes. Every one is checked before anything changes; without 'update', should the runtime refuse any of them, every one keeps its previous values. With versions=True, the data version of each identifier written, read before the write lets them go (no other call changes them in between), as a dict {name: version}; None otherwise.
        """
    def calendar_slot(self, set_name: str, moment: typing.Any) -> typing.Any:
        """
        The start of the time slot of calendar `set_name` that holds `moment` (a datetime or date); None when no slot does.
        """
    def close(self) -> None:
        """
        Closes the project now, whatever else holds this object; every later call raises RuntimeError. A transfer of another thread finishes first (close waits for it, as any call, for at most busy_timeout seconds). A second close does nothing. In a child process of fork() it touches no runtime state: the child's copy of the project is closed when a model is opened there.
        """
    def create_identifier(self, name: str) -> int:
        """
        Opens a new identifier handle on `name`.
        """
    def create_procedure(self, name: str) -> tuple[int, int_vector]:
        """
        Opens a procedure: (handle, argument-type codes).
        """
    def data_version(self, current_identifier_name: str) -> int:
        """
        The identifier's data version: it grows with every change of its values.
        """
    def get_attribute(self, meh: typing.SupportsInt | typing.SupportsIndex, attr_id: typing.SupportsInt | typing.SupportsIndex) -> str:
        """
        The text of attribute `attr_id` of model node `meh`, whole.
        """
    def get_domain(self, name: str) -> list[str]:
        """
        The index names of the identifier's domain, in order (empty for sets, indices and scalars).
        """
    def get_exposed_identifiers(self, set_name: str) -> list[str]:
        """
        The names of the elements of a set.
        """
    def get_identifier_cardinality(self, identifier_handle: typing.SupportsInt | typing.SupportsIndex) -> int:
        """
        The dimension of the identifier behind a handle.
        """
    def get_identifier_info(self, name: str) -> identifier_info:
        """
        The catalogue entry of `name`, resolved on first use.
        """
    def get_item(self, name: str, key: typing.Any) -> typing.Any:
        """
        The value of identifier `name` at `key`: element names (a tuple of them for several indices, one for one index, () for a scalar; datetimes or slot names for calendar indices). float, int (integer and binary storage), str, or an element parameter's element (its name; its start over a calendar; '' for none); the default where nothing is stored. UnknownElementError for an element not in its set; KeyError for a key of the wrong length.
        """
    def get_model_name(self) -> str:
        """
        The model's own name (that of root 0).
        """
    def get_model_nodes(self) -> list[tuple[str, int]]:
        """
        The nodes walk_model met below the roots, in model order: (name, node type) pairs.
        """
    def get_set_values(self, current_identifier_name: str) -> list:
        """
        The names of a set's elements, in order.
        """
    def get_value(self, current_identifier_name: str, tuple: int_vector) -> str | float | int:
        """
        The value at `tuple` (an int_vector of element numbers, empty for a scalar); the default when none is stored.
        """
    def get_values(self, current_identifier_name: str) -> dict:
        """
        Every value of an identifier as a dict keyed by element names (tuples of names for several indices, () for a scalar; calendar elements as datetimes).
        """
    def get_values_dataframe_arrow(self, current_identifier_name: str, column_mapping: collections.abc.Sequence[str], *, categorical: bool = False) -> typing.Any:
        """
        Every value of an identifier as a pyarrow.Table: one column per domain index, then the values. `column_mapping` is not used. With categorical=True the index columns are dictionary-encoded (the element names met, in the order met, as the dictionary).
        """
    def get_values_dataframe_arrow_multi(self, identifiers: collections.abc.Sequence[str], *, categorical: bool = False) -> typing.Any:
        """
        Several identifiers over one domain as one pyarrow.Table: the index columns, then one column per identifier; a row for every tuple where any of them has a value, in the runtime's tuple order, with nulls where one has none.
        """
    def has_item(self, name: str, key: typing.Any) -> bool:
        """
        Whether identifier `name` stores a value at `key` (False also for elements the sets lack).
        """
    def identifier_empty(self, identifier_handle: typing.SupportsInt | typing.SupportsIndex) -> None:
        """
        Removes every value of the identifier behind a handle.
        """
    def multi_add_values_dataframe_arrow(self, data: typing.Any, options: dict) -> None:
        """
        Writes every identifier column of `data`, as add_values_dataframe_arrow.
        """
    def pop_item(self, name: str, key: typing.Any) -> typing.Any:
        """
        Removes the value stored at `key` and returns it; KeyError when none is stored.
        """
    def remove_set_values(self, current_identifier_name: str, data: collections.abc.Sequence[str]) -> None:
        """
        Removes the elements named in `data` from the set (with every value stored at them); names it does not hold are passed over.
        """
    def run_procedure(self, name: str, **kwargs) -> int:
        """
        Runs procedure `name` with the keyword arguments given, in the order given; the procedure's result.
        """
    def run_procedure_arguments(self, name: str, values: list) -> tuple:
        """
        Runs procedure `name` with one value per declared argument in declared order (None leaves an optional argument out and stands for an output argument); (result, values the output and inout arguments received, None for the others).
        """
    def set_item(self, name: str, key: typing.Any, value: typing.Any) -> None:
        """
        Merges `value` in at `key`: checked first, then names the index sets (and an element parameter's range) lack are added, then it is stored. The default removes the stored value.
        """
    def value_count(self, name: str) -> int:
        """
        The number of values identifier `name` stores (the elements of a set).
        """
    def value_counts(self, names: collections.abc.Sequence[str]) -> list[int | None]:
        """
        The number of values of each identifier named (the elements of a set), read at once and never waiting for a transfer of another thread: None for one whose values a replace in progress is rewriting.
        """
    def walk_model(self, root: typing.SupportsInt | typing.SupportsIndex) -> None:
        """
        Catalogues every node under `root` (0: the model), then the libraries.
        """
    @property
    def busy_timeout(self) -> float:
        """
        Seconds (a float, 0 or more; 30 by default) a call waits for identifiers a transfer of another thread holds (a replace being read, anything being written, any transfer for a procedure) before it raises RuntimeError naming that transfer.
        """
    @busy_timeout.setter
    def busy_timeout(self, arg1: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def closed(self) -> bool:
        """
        Whether close() was called.
        """
def _exchange_entries(folder: typing.SupportsInt | typing.SupportsIndex, first: bytes, second: bytes) -> bool:
    """
    Swaps the entries `first` and `second` (bytes) of the folder open as the descriptor `folder` in one step; False where the system or its file system has no such exchange, OSError for any other failure.
    """
