// The runtime's numeric codes: identifier and node types, storage kinds,
// attribute ids and procedure argument-type codes (error codes are in
// errors.h). The binding keeps its own copy of the codes it uses; a test checks
// the two against each other.
#pragma once

namespace velto {

// Identifier type codes (AttributeType) and storage codes (AttributeStorage).
enum IdentifierType : int {
  kTypeRootSet = 1,
  kTypeSubset = 2,
  kTypeParameter = 30,
  kTypeElementParameter = 31,
  kTypeStringParameter = 32,
  kTypeVariable = 40,
  kTypeIndex = 60,
};
enum StorageCode : int {
  kStorageDouble = 1,
  kStorageInteger = 2,
  kStorageBinary = 3,
  kStorageString = 4
};

// Node type codes (MeType).
enum NodeType : int {
  kNodeSet = 1,  // sets and calendars
  kNodeSection = 2,
  kNodeModel = 3,
  kNodeIndex = 4,
  kNodeLibrary = 5,
  kNodeParameter = 10,
  kNodeElementParameter = 11,
  kNodeStringParameter = 12,
  kNodeVariable = 20,
  kNodeProcedure = 100,
};

// Attribute ids (MeGetAttribute, MeSetAttribute, MeAttributes).
enum AttributeId : int {
  kAttrText = 1,
  kAttrComment = 2,
  kAttrSubsetOf = 10,
  kAttrIndex = 11,
  kAttrDomain = 20,
  kAttrStorage = 21,
  kAttrDefault = 22,
  kAttrBegin = 30,
  kAttrEnd = 31,
  kAttrUnit = 32,
  kAttrFormat = 33,
  kAttrArguments = 40,
  kAttrRange = 60,
};

// Procedure argument-type codes: the value kind (a storage code) in the low
// four bits, the mode and whether the argument may be left out in the next four.
enum ArgumentCode : int {
  kArgumentKindMask = 0x0f,
  kArgumentInput = 0x10,
  kArgumentOutput = 0x20,
  kArgumentInout = 0x30,
  kArgumentOptional = 0x80,
};

}  // namespace velto
