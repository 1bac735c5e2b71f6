// The runtime's numeric codes, each declared once with its meaning: identifier
// and node types, storage kinds, attribute ids, handle flags, procedure
// argument-type codes and error codes. The wrapper and the bridge use these
// names; the embedded runtime keeps a copy of its own (a production runtime is
// a separate library), which a test checks against this one.
#pragma once

namespace veltoifc_2_21 {

// Identifier types, as AttributeType reports them.
enum IdentifierType : int {
    RootSetType = 1,            // a set that is a subset of no other; it numbers its elements
    SubsetType = 2,             // a subset of another set, sharing its root's numbers
    NumericParameterType = 30,  // a parameter of numbers (double, integer or binary storage)
    ElementParameterType = 31,  // a parameter whose values are elements of its range set
    StringParameterType = 32,   // a parameter of texts
    VariableType = 40,          // a variable: numbers the solver may change
    IndexType = 60,             // an index: runs over the elements of its range set
};

// Node types of the model tree, as MeType reports them.
enum NodeType : int {
    SetNode = 1,  // sets and calendars
    SectionNode = 2,
    ModelNode = 3,
    IndexNode = 4,
    LibraryNode = 5,
    ParameterNode = 10,
    ElementParameterNode = 11,
    StringParameterNode = 12,
    VariableNode = 20,
    ProcedureNode = 100,
};

// How an identifier stores its values, as AttributeStorage reports them; Handle
// (0) is no storage: an identifier not (yet) opened.
enum class VeltoStorageType : int { Handle = 0, Double = 1, Int = 2, Binary = 3, String = 4 };

// Attribute ids of model nodes (MeGetAttribute, MeSetAttribute, MeAttributes).
enum AttributeId : int {
    TextAttribute = 1,
    CommentAttribute = 2,
    SubsetOfAttribute = 10,
    IndexAttribute = 11,
    DomainAttribute = 20,
    StorageAttribute = 21,
    DefaultAttribute = 22,
    BeginAttribute = 30,  // a calendar's first moment
    EndAttribute = 31,    // a calendar's last moment
    UnitAttribute = 32,   // a calendar's step
    FormatAttribute = 33,
    ArgumentsAttribute = 40,
    RangeAttribute = 60,  // an index's or element parameter's range set
};

// Flags of identifier handles (IdentifierHandleCreate, AttributeFlagsSet/Get).
// The bits' effects inside a production runtime are its own; the bridge only
// sets them.
enum HandleFlag : int {
    DomainSetFlag = 0x04,           // set on every domain set handle a domain query hands out
    OpenFlags = 0x08 | 0x40,        // always set when the bridge opens an identifier
    IndexRestrictionFlag = 0x2000,  // added when the project object asks for index restriction
};

// Procedure argument-type codes (ProcedureHandleCreate): a value kind in the
// low four bits, a mode and whether the argument may be left out in the next four.
enum ArgumentCode : int {
    ArgumentKindMask = 0x0f,
    ArgumentDouble = 1,
    ArgumentInteger = 2,
    ArgumentText = 4,
    ArgumentModeMask = 0x30,
    ArgumentInput = 0x10,
    ArgumentOutput = 0x20,
    ArgumentInout = 0x30,
    ArgumentOptional = 0x80,
    ArgumentLeftOut = 0,  // the code passed for an optional argument that is not given
};

// The runtime's error codes (APILastError) that the bridge tells apart.
enum ErrorCode : int {
    InvalidArgumentError = 100,    // null pointer, negative count, bad capacity
    NoProjectError = 101,          // no project is open
    ModelError = 105,              // the model file's content is invalid
    InvalidHandleError = 110,      // not an open identifier handle (its project may be closed)
    UnknownIdentifierError = 120,  // no identifier, node or procedure of that name
    WrongIdentifierTypeError = 121,
    WrongStorageError = 122,
    ElementNotFoundError = 124,  // element not in the set or the identifier's domain
    ValueOutOfRangeError = 125,
    InvalidElementNameError = 126,  // empty, too long, or already another element's name
    InvalidDateError = 128,         // date fields out of range
    NoFurtherValueError = 145,      // iteration past the last value
    NotSupportedError = 150,
    OutsideDomainError = 164,  // assignment at a tuple outside the identifier's domain
    NodeTypeUnavailableError = 202,
};

}  // namespace veltoifc_2_21
