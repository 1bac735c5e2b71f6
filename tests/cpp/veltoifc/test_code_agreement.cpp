// The binding's codes and the embedded runtime's own copy agree, code by code.
#include <gtest/gtest.h>

#include "codes.h"   // the embedded runtime's
#include "errors.h"  // the embedded runtime's
#include "veltoifc/VeltoCodes.h"

namespace {

namespace b = veltoifc_2_21;
namespace r = velto;

// One row per shared constant: a readable name that labels a failure, the binding's value and the
// runtime's value.
struct Code {
    const char* name;
    int binding;
    int runtime;
};

// Some rows pair differently named constants. The argument kinds reuse the runtime's storage
// constants, so ArgumentDouble must equal kStorageDouble, and the binding's storage enum values
// are cast to int to fit the int fields.
const Code kCodes[] = {
    {"root set type", b::RootSetType, r::kTypeRootSet},
    {"subset type", b::SubsetType, r::kTypeSubset},
    {"numeric parameter type", b::NumericParameterType, r::kTypeParameter},
    {"element parameter type", b::ElementParameterType, r::kTypeElementParameter},
    {"string parameter type", b::StringParameterType, r::kTypeStringParameter},
    {"variable type", b::VariableType, r::kTypeVariable},
    {"index type", b::IndexType, r::kTypeIndex},
    {"set node", b::SetNode, r::kNodeSet},
    {"section node", b::SectionNode, r::kNodeSection},
    {"model node", b::ModelNode, r::kNodeModel},
    {"index node", b::IndexNode, r::kNodeIndex},
    {"library node", b::LibraryNode, r::kNodeLibrary},
    {"parameter node", b::ParameterNode, r::kNodeParameter},
    {"element parameter node", b::ElementParameterNode, r::kNodeElementParameter},
    {"string parameter node", b::StringParameterNode, r::kNodeStringParameter},
    {"variable node", b::VariableNode, r::kNodeVariable},
    {"procedure node", b::ProcedureNode, r::kNodeProcedure},
    {"double storage", static_cast<int>(b::VeltoStorageType::Double), r::kStorageDouble},
    {"integer storage", static_cast<int>(b::VeltoStorageType::Int), r::kStorageInteger},
    {"binary storage", static_cast<int>(b::VeltoStorageType::Binary), r::kStorageBinary},
    {"text storage", static_cast<int>(b::VeltoStorageType::String), r::kStorageString},
    {"text attribute", b::TextAttribute, r::kAttrText},
    {"comment attribute", b::CommentAttribute, r::kAttrComment},
    {"subset-of attribute", b::SubsetOfAttribute, r::kAttrSubsetOf},
    {"index attribute", b::IndexAttribute, r::kAttrIndex},
    {"domain attribute", b::DomainAttribute, r::kAttrDomain},
    {"storage attribute", b::StorageAttribute, r::kAttrStorage},
    {"default attribute", b::DefaultAttribute, r::kAttrDefault},
    {"begin attribute", b::BeginAttribute, r::kAttrBegin},
    {"end attribute", b::EndAttribute, r::kAttrEnd},
    {"unit attribute", b::UnitAttribute, r::kAttrUnit},
    {"format attribute", b::FormatAttribute, r::kAttrFormat},
    {"arguments attribute", b::ArgumentsAttribute, r::kAttrArguments},
    {"range attribute", b::RangeAttribute, r::kAttrRange},
    {"argument kind mask", b::ArgumentKindMask, r::kArgumentKindMask},
    {"double argument", b::ArgumentDouble, r::kStorageDouble},
    {"integer argument", b::ArgumentInteger, r::kStorageInteger},
    {"text argument", b::ArgumentText, r::kStorageString},
    {"input argument", b::ArgumentInput, r::kArgumentInput},
    {"output argument", b::ArgumentOutput, r::kArgumentOutput},
    {"inout argument", b::ArgumentInout, r::kArgumentInout},
    {"optional argument", b::ArgumentOptional, r::kArgumentOptional},
    {"invalid argument", b::InvalidArgumentError, r::kInvalidArgument},
    {"no project", b::NoProjectError, r::kNoProject},
    {"model error", b::ModelError, r::kModelError},
    {"invalid handle", b::InvalidHandleError, r::kInvalidHandle},
    {"unknown identifier", b::UnknownIdentifierError, r::kUnknownIdentifier},
    {"wrong identifier type", b::WrongIdentifierTypeError, r::kWrongIdentifierType},
    {"wrong storage", b::WrongStorageError, r::kWrongStorage},
    {"element not found", b::ElementNotFoundError, r::kElementNotFound},
    {"value out of range", b::ValueOutOfRangeError, r::kValueOutOfRange},
    {"invalid element name", b::InvalidElementNameError, r::kInvalidElementName},
    {"invalid date", b::InvalidDateError, r::kInvalidDate},
    {"no further value", b::NoFurtherValueError, r::kNoFurtherValue},
    {"not supported", b::NotSupportedError, r::kNotSupported},
    {"outside domain", b::OutsideDomainError, r::kOutsideDomain},
    {"node type unavailable", b::NodeTypeUnavailableError, r::kNodeTypeUnavailable},
};

TEST(CodeAgreement, TheBindingsCodesAreTheRuntimes) {
    // EXPECT_EQ keeps going after a mismatch, so one run reports every code that differs, each
    // tagged with its row's name.
    for (const Code& code : kCodes) EXPECT_EQ(code.binding, code.runtime) << code.name;
}

}  // namespace
