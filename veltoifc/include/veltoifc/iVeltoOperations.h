// The runtime's operations, declared once.
//
// VELTO_API_ENTRIES(E) lists every entry point of the runtime in the order of its
// index in the entry table: E(Name, "ExportedSymbol"). The enumeration
// ALL_VELTO_API_FUNCTIONS (FCN_<Name>), the table of symbol names and the size of
// the entry table are all generated from it. FCN_AttributeFlags has no operation;
// its entry is never looked up.
//
// VELTO_API_OPERATIONS_1(X) and VELTO_API_OPERATIONS_2(X) list the interface
// operations in slot order (before and after the five local operations):
// X(Result, Operation, FCN_index, (parameter types), FORWARD|SPECIAL).
// The parameter list holds types only (the names are comments); the interface
// declares its pure virtual operations from it, and a forwarding implementation
// names the parameters and passes them on with VELTO_NAMED_PARAMETERS and
// VELTO_PARAMETER_NAMES, so that no signature is written twice. FORWARD
// operations pass their arguments unchanged to their entry point; the SPECIAL
// ones are written by hand in the implementation. The N and S forms of a value
// operation share one entry. Parameter types are written for iVeltoT<CharType>.
// A test checks every entry against the embedded runtime's own list, by
// exported name and by function type.
#pragma once

// VELTO_NAMED_PARAMETERS(int, String*) gives `int a1, String* a2`, and
// VELTO_PARAMETER_NAMES(int, String*) gives `a1, a2`: up to eight parameters.
#define VELTO_PP_COUNT(...) VELTO_PP_COUNT_(__VA_ARGS__ __VA_OPT__(, ) 8, 7, 6, 5, 4, 3, 2, 1, 0)
#define VELTO_PP_COUNT_(t1, t2, t3, t4, t5, t6, t7, t8, n, ...) n
#define VELTO_PP_CAT(a, b) VELTO_PP_CAT_(a, b)
#define VELTO_PP_CAT_(a, b) a##b
#define VELTO_NAMED_PARAMETERS(...) VELTO_PP_CAT(VELTO_NAMED_, VELTO_PP_COUNT(__VA_ARGS__))(__VA_ARGS__)
#define VELTO_PARAMETER_NAMES(...) VELTO_PP_CAT(VELTO_NAMES_, VELTO_PP_COUNT(__VA_ARGS__))(__VA_ARGS__)
#define VELTO_NAMED_0()
#define VELTO_NAMED_1(t1) t1 a1
#define VELTO_NAMED_2(t1, t2) VELTO_NAMED_1(t1), t2 a2
#define VELTO_NAMED_3(t1, t2, t3) VELTO_NAMED_2(t1, t2), t3 a3
#define VELTO_NAMED_4(t1, t2, t3, t4) VELTO_NAMED_3(t1, t2, t3), t4 a4
#define VELTO_NAMED_5(t1, t2, t3, t4, t5) VELTO_NAMED_4(t1, t2, t3, t4), t5 a5
#define VELTO_NAMED_6(t1, t2, t3, t4, t5, t6) VELTO_NAMED_5(t1, t2, t3, t4, t5), t6 a6
#define VELTO_NAMED_7(t1, t2, t3, t4, t5, t6, t7) VELTO_NAMED_6(t1, t2, t3, t4, t5, t6), t7 a7
#define VELTO_NAMED_8(t1, t2, t3, t4, t5, t6, t7, t8) VELTO_NAMED_7(t1, t2, t3, t4, t5, t6, t7), t8 a8
#define VELTO_NAMES_0()
#define VELTO_NAMES_1(t1) a1
#define VELTO_NAMES_2(t1, t2) a1, a2
#define VELTO_NAMES_3(t1, t2, t3) a1, a2, a3
#define VELTO_NAMES_4(t1, t2, t3, t4) a1, a2, a3, a4
#define VELTO_NAMES_5(t1, t2, t3, t4, t5) a1, a2, a3, a4, a5
#define VELTO_NAMES_6(t1, t2, t3, t4, t5, t6) a1, a2, a3, a4, a5, a6
#define VELTO_NAMES_7(t1, t2, t3, t4, t5, t6, t7) a1, a2, a3, a4, a5, a6, a7
#define VELTO_NAMES_8(t1, t2, t3, t4, t5, t6, t7, t8) a1, a2, a3, a4, a5, a6, a7, a8

// clang-format off
#define VELTO_API_ENTRIES(E) \
  E(AttributeName, "VeltoAttributeNameW") \
  E(AttributeType, "VeltoAttributeType") \
  E(AttributeStorage, "VeltoAttributeStorage") \
  E(AttributeDefault, "VeltoAttributeDefaultW") \
  E(AttributeDimension, "VeltoAttributeDimension") \
  E(AttributeRootDomain, "VeltoAttributeRootDomain") \
  E(AttributeDeclarationDomain, "VeltoAttributeDeclarationDomain") \
  E(AttributeCallDomain, "VeltoAttributeCallDomain") \
  E(AttributeRestriction, "VeltoAttributeRestriction") \
  E(AttributeSlicing, "VeltoAttributeSlicing") \
  E(AttributePermutation, "VeltoAttributePermutation") \
  E(AttributeFlagsSet, "VeltoAttributeFlagsSet") \
  E(AttributeFlagsGet, "VeltoAttributeFlagsGet") \
  E(AttributeFlags, "VeltoAttributeFlags") \
  E(AttributeElementRange, "VeltoAttributeElementRange") \
  E(AttributeCompoundDimension, "VeltoAttributeCompoundDimension") \
  E(AttributeCompoundDomain, "VeltoAttributeCompoundDomain") \
  E(AttributeSetUnit, "VeltoAttributeSetUnitW") \
  E(AttributeGetUnit, "VeltoAttributeGetUnitW") \
  E(AttributeSubsetOf, "VeltoAttributeSubsetOf") \
  E(IdentifierHandleCreate, "VeltoIdentifierHandleCreateW") \
  E(IdentifierHandleCreatePermuted, "VeltoIdentifierHandleCreatePermutedW") \
  E(IdentifierHandleDelete, "VeltoIdentifierHandleDelete") \
  E(IdentifierEmpty, "VeltoIdentifierEmpty") \
  E(IdentifierCleanup, "VeltoIdentifierCleanup") \
  E(IdentifierUpdate, "VeltoIdentifierUpdate") \
  E(IdentifierDataVersion, "VeltoIdentifierDataVersion") \
  E(IdentifierSetUnit, "VeltoIdentifierSetUnitW") \
  E(IdentifierGetUnit, "VeltoIdentifierGetUnitW") \
  E(ValueCard, "VeltoValueCard") \
  E(ValueResetHandle, "VeltoValueResetHandle") \
  E(ValueSearch, "VeltoValueSearchW") \
  E(ValueNext, "VeltoValueNextW") \
  E(ValueNextMulti, "VeltoValueNextMultiW") \
  E(ValueRetrieve, "VeltoValueRetrieveW") \
  E(ValueAssign, "VeltoValueAssignW") \
  E(ValueAssignMulti, "VeltoValueAssignMultiW") \
  E(ValueDoubleToMapval, "VeltoValueDoubleToMapval") \
  E(ValueMapvalToDouble, "VeltoValueMapvalToDouble") \
  E(SetElementNumber, "VeltoSetElementNumberW") \
  E(SetAddElement, "VeltoSetAddElementW") \
  E(SetAddElementMulti, "VeltoSetAddElementMulti") \
  E(SetAddElementRecursive, "VeltoSetAddElementRecursiveW") \
  E(SetAddElementRecursiveMulti, "VeltoSetAddElementRecursiveMulti") \
  E(SetDeleteElement, "VeltoSetDeleteElement") \
  E(SetDeleteElementMulti, "VeltoSetDeleteElementMulti") \
  E(SetRenameElement, "VeltoSetRenameElementW") \
  E(SetElementToOrdinal, "VeltoSetElementToOrdinal") \
  E(SetElementToName, "VeltoSetElementToNameW") \
  E(SetOrdinalToElement, "VeltoSetOrdinalToElement") \
  E(SetOrdinalToName, "VeltoSetOrdinalToNameW") \
  E(SetNameToElement, "VeltoSetNameToElementW") \
  E(SetNameToOrdinal, "VeltoSetNameToOrdinalW") \
  E(SetCompoundToTuple, "VeltoSetCompoundToTuple") \
  E(SetTupleToCompound, "VeltoSetTupleToCompound") \
  E(SetAddTupleToCompound, "VeltoSetAddTupleToCompound") \
  E(SetAddTupleToCompoundRecursive, "VeltoSetAddTupleToCompoundRecursive") \
  E(SetIsCalendar, "VeltoSetIsCalendar") \
  E(SetElementToDate, "VeltoSetElementToDate") \
  E(SetDateToElement, "VeltoSetDateToElement") \
  E(ProcedureHandleCreate, "VeltoProcedureHandleCreateW") \
  E(ProcedureHandleDelete, "VeltoProcedureHandleDelete") \
  E(ProcedureArgumentHandleCreate, "VeltoProcedureArgumentHandleCreate") \
  E(ProcedureRun, "VeltoProcedureRunW") \
  E(ProcedureAsyncRunCreate, "VeltoProcedureAsyncRunCreateW") \
  E(ProcedureAsyncRunDelete, "VeltoProcedureAsyncRunDelete") \
  E(ProcedureAsyncRunStatus, "VeltoProcedureAsyncRunStatus") \
  E(APIPassMessage, "VeltoAPIPassMessageW") \
  E(APIStatus, "VeltoAPIStatus") \
  E(APILastError, "VeltoAPILastErrorW") \
  E(ProjectOpen, "VeltoProjectOpenW") \
  E(ServerProjectOpen, "VeltoServerProjectOpenW") \
  E(ProjectClose, "VeltoProjectClose") \
  E(ProjectSwitch, "VeltoProjectSwitchW") \
  E(ProjectWindow, "VeltoProjectWindow") \
  E(ProjectInterface, "VeltoProjectInterface") \
  E(ControlGet, "VeltoControlGet") \
  E(ControlRelease, "VeltoControlRelease") \
  E(get_control, "veltoapi_get_control") \
  E(release_control, "velto_release_control") \
  E(has_control, "velto_has_control") \
  E(InterruptCallbackInstall, "VeltoInterruptCallbackInstall") \
  E(InterruptPending, "VeltoInterruptPending") \
  E(ThreadAttach, "VeltoThreadAttach") \
  E(ThreadDetach, "VeltoThreadDetach") \
  E(ErrorStatus, "VeltoErrorStatus") \
  E(ErrorCount, "VeltoErrorCount") \
  E(ErrorMessage, "VeltoErrorMessageW") \
  E(ErrorSeverity, "VeltoErrorSeverity") \
  E(ErrorCode, "VeltoErrorCodeW") \
  E(ErrorCategory, "VeltoErrorCategoryW") \
  E(ErrorNumberOfLocations, "VeltoErrorNumberOfLocations") \
  E(ErrorFilename, "VeltoErrorFilenameW") \
  E(ErrorNode, "VeltoErrorNodeW") \
  E(ErrorAttributeName, "VeltoErrorAttributeNameW") \
  E(ErrorLine, "VeltoErrorLine") \
  E(ErrorColumn, "VeltoErrorColumn") \
  E(ErrorDelete, "VeltoErrorDelete") \
  E(ErrorClear, "VeltoErrorClear") \
  E(ErrorRaise, "VeltoErrorRaiseW") \
  E(AddVirtualDataManagerFileSystem, "AddVirtualDataFileSystem") \
  E(RemoveVirtualDataManagerFileSystem, "RemoveVirtualDataFileSystem") \
  E(NewCasesUse64Bit, "NewCasesUse64Bit") \
  E(VeltoGetMsgHub, "VeltoGetMsgHub") \
  E(VeltoGetDLLMsgHub, "DLLGetMsgHub") \
  E(VeltoVersion, "VeltoGetVersionNumber") \
  E(MeRootCount, "VeltoMeRootCount") \
  E(MeOpenRoot, "VeltoMeOpenRoot") \
  E(MeCreateRuntimeLibrary, "VeltoMeCreateRuntimeLibraryW") \
  E(MeOpenNode, "VeltoMeOpenNodeW") \
  E(MeNodeExists, "VeltoMeNodeExistsW") \
  E(MeCreateNode, "VeltoMeCreateNodeW") \
  E(MeCloseNode, "VeltoMeCloseNode") \
  E(MeDestroyNode, "VeltoMeDestroyNode") \
  E(MeName, "VeltoMeNameW") \
  E(MeRelativeName, "VeltoMeRelativeNameW") \
  E(MeType, "VeltoMeType") \
  E(MeTypeFromVeltoType, "VeltoMeTypeFromVeltoType") \
  E(MeTypeFromName, "VeltoMeTypeFromName") \
  E(MeAttrFromVeltoAttr, "VeltoMeAttrFromVeltoAttr") \
  E(MeAttrFromName, "VeltoMeAttrFromName") \
  E(MeTypeName, "VeltoMeTypeNameW") \
  E(MeAllowedChildTypes, "VeltoMeAllowedChildTypes") \
  E(MeGetAttribute, "VeltoMeGetAttributeW") \
  E(MeSetAttribute, "VeltoMeSetAttributeW") \
  E(MeAttributes, "VeltoMeAttributes") \
  E(MeAttributeName, "VeltoMeAttributeNameW") \
  E(MeNodeRename, "VeltoMeNodeRenameW") \
  E(MeNodeMove, "VeltoMeNodeMoves") \
  E(MeNodeChangeType, "VeltoMeNodeChangeType") \
  E(MeNodeAllowedTypes, "VeltoMeNodeAllowedTypes") \
  E(MeParent, "VeltoMeParent") \
  E(MeFirst, "VeltoMeFirst") \
  E(MeNext, "VeltoMeNext") \
  E(MeImportNode, "VeltoMeImportNodeW") \
  E(MeExportNode, "VeltoMeExportNodeW") \
  E(MeCompile, "VeltoMeCompile") \
  E(MeCompileIgnoreWarnings, "VeltoMeCompileIgnoreWarnings") \
  E(MeIsRunnable, "VeltoMeIsRunnable") \
  E(MeIsReadOnly, "VeltoMeIsReadOnly") \
  E(MeSetAnnotation, "VeltoMeSetAnnotationW") \
  E(ExecutionInterrupt, "VeltoExecutionInterrupt") \
  E(AttributeSetCalendarConvention, "VeltoAttributeSetCalendarConventionW") \
  E(LoggerInitWriteToConsole, "VeltoLoggerInitWriteToConsole") \
  E(LoggerInitFromConfigfile, "VeltLoggerInitFromConfigfileW") \
  E(InstallDataChangeListener, "_Z32velto_install_DataChangeListenerP23VeltoDataChangeListener") \
  E(UninstallDataChangeListener, "_Z34velto_uninstall_DataChangeListenerP23VeltoDataChangeListener") \

#define VELTO_API_OPERATIONS_1(X) \
  X(int, AttributeName, FCN_AttributeName, (int /*handle*/, String* /*name*/), FORWARD) \
  X(int, AttributeType, FCN_AttributeType, (int /*handle*/, int* /*type*/), FORWARD) \
  X(int, AttributeStorage, FCN_AttributeStorage, (int /*handle*/, int* /*storage*/), FORWARD) \
  X(int, AttributeDefaultN, FCN_AttributeDefault, (int /*handle*/, Value* /*value*/), FORWARD) \
  X(int, AttributeDefaultS, FCN_AttributeDefault, (int /*handle*/, Value* /*value*/), FORWARD) \
  X(int, AttributeDimension, FCN_AttributeDimension, (int /*handle*/, int* /*full*/, int* /*sliced*/), FORWARD) \
  X(int, AttributeRootDomain, FCN_AttributeRootDomain, (int /*handle*/, int* /*domain*/), FORWARD) \
  X(int, AttributeDeclarationDomain, FCN_AttributeDeclarationDomain, (int /*handle*/, int* /*domain*/), FORWARD) \
  X(int, AttributeCallDomain, FCN_AttributeCallDomain, (int /*handle*/, int* /*domain*/), FORWARD) \
  X(int, AttributeRestriction, FCN_AttributeRestriction, (int /*handle*/, int* /*domainhandle*/), FORWARD) \
  X(int, AttributeSlicing, FCN_AttributeSlicing, (int /*handle*/, int* /*slicing*/), FORWARD) \
  X(int, AttributePermutation, FCN_AttributePermutation, (int /*handle*/, int* /*permutation*/), FORWARD) \
  X(int, AttributeFlagsSet, FCN_AttributeFlagsSet, (int /*handle*/, int /*flags*/), FORWARD) \
  X(int, AttributeFlagsGet, FCN_AttributeFlagsGet, (int /*handle*/, int* /*flags*/), FORWARD) \
  X(int, AttributeElementRange, FCN_AttributeElementRange, (int /*handle*/, int* /*sethandle*/), FORWARD) \
  X(int, AttributeCompoundDimension, FCN_AttributeCompoundDimension, (int /*handle*/, int* /*dim*/), FORWARD) \
  X(int, AttributeCompoundDomain, FCN_AttributeCompoundDomain, (int /*handle*/, int* /*domain*/), FORWARD) \
  X(int, AttributeSetUnit, FCN_AttributeSetUnit, (int /*handle*/, const CharType* /*unit*/, const CharType* /*convention*/), FORWARD) \
  X(int, AttributeGetUnit, FCN_AttributeGetUnit, (int /*handle*/, String* /*unitName*/), FORWARD) \
  X(int, AttributeSubsetOf, FCN_AttributeSubsetOf, (int /*handle*/, int* /*domain*/), FORWARD) \
  X(int, IdentifierHandleCreate, FCN_IdentifierHandleCreate, (const CharType* /*name*/, int* /*domain*/, int* /*slicing*/, int /*flags*/, int* /*handle*/), FORWARD) \
  X(int, IdentifierHandleCreatePermuted, FCN_IdentifierHandleCreatePermuted, (const CharType* /*name*/, int* /*domain*/, int* /*slicing*/, int* /*permutation*/, int /*flags*/, int* /*handle*/), FORWARD) \
  X(int, IdentifierHandleDelete, FCN_IdentifierHandleDelete, (int /*handle*/), FORWARD) \
  X(int, IdentifierEmpty, FCN_IdentifierEmpty, (int /*handle*/), FORWARD) \
  X(int, IdentifierCleanup, FCN_IdentifierCleanup, (int /*handle*/), FORWARD) \
  X(int, IdentifierUpdate, FCN_IdentifierUpdate, (int /*handle*/), FORWARD) \
  X(int, IdentifierDataVersion, FCN_IdentifierDataVersion, (int /*handle*/, int* /*version*/), FORWARD) \
  X(int, IdentifierSetUnit, FCN_IdentifierSetUnit, (int /*handle*/, const CharType* /*unitname*/, const CharType* /*convention*/), FORWARD) \
  X(int, IdentifierGetUnit, FCN_IdentifierGetUnit, (int /*handle*/, String* /*unitname*/), FORWARD) \
  X(int, ValueCard, FCN_ValueCard, (int /*handle*/, int* /*card*/), FORWARD) \
  X(int, ValueResetHandle, FCN_ValueResetHandle, (int /*handle*/), FORWARD) \
  X(int, ValueSearchN, FCN_ValueSearch, (int /*handle*/, int* /*tuple*/, Value* /*value*/), FORWARD) \
  X(int, ValueNextN, FCN_ValueNext, (int /*handle*/, int* /*tuple*/, Value* /*value*/), FORWARD) \
  X(int, ValueNextMultiN, FCN_ValueNextMulti, (int /*handle*/, int* /*n*/, int* /*tuple*/, Value* /*value*/), FORWARD) \
  X(int, ValueRetrieveN, FCN_ValueRetrieve, (int /*handle*/, int* /*tuple*/, Value* /*value*/), FORWARD) \
  X(int, ValueAssignN, FCN_ValueAssign, (int /*handle*/, int* /*tuple*/, Value* /*value*/), FORWARD) \
  X(int, ValueAssignMultiN, FCN_ValueAssignMulti, (int /*handle*/, int /*n*/, int* /*tuple*/, Value* /*value*/), FORWARD) \
  X(int, ValueSearchS, FCN_ValueSearch, (int /*handle*/, int* /*tuple*/, Value* /*value*/), FORWARD) \
  X(int, ValueNextS, FCN_ValueNext, (int /*handle*/, int* /*tuple*/, Value* /*value*/), FORWARD) \
  X(int, ValueNextMultiS, FCN_ValueNextMulti, (int /*handle*/, int* /*n*/, int* /*tuple*/, Value* /*value*/), FORWARD) \
  X(int, ValueRetrieveS, FCN_ValueRetrieve, (int /*handle*/, int* /*tuple*/, Value* /*value*/), FORWARD) \
  X(int, ValueAssignS, FCN_ValueAssign, (int /*handle*/, int* /*tuple*/, Value* /*value*/), FORWARD) \
  X(int, ValueAssignMultiS, FCN_ValueAssignMulti, (int /*handle*/, int /*n*/, int* /*tuple*/, Value* /*value*/), FORWARD) \
  X(int, ValueDoubleToMapval, FCN_ValueDoubleToMapval, (double /*value*/, int* /*mapval*/), FORWARD) \
  X(int, ValueMapvalToDouble, FCN_ValueMapvalToDouble, (int /*mapval*/, double* /*value*/), FORWARD) \
  X(int, SetElementNumber, FCN_SetElementNumber, (int /*handle*/, const CharType* /*name*/, int /*allowCreate*/, int* /*elementNumber*/, int* /*isCreated*/), FORWARD) \
  X(int, SetAddElement, FCN_SetAddElement, (int /*handle*/, const CharType* /*name*/, int* /*element*/), FORWARD) \
  X(int, SetAddElementMulti, FCN_SetAddElementMulti, (int /*handle*/, int /*n*/, int* /*elementNumbers*/), FORWARD) \
  X(int, SetAddElementRecursive, FCN_SetAddElementRecursive, (int /*handle*/, const CharType* /*name*/, int* /*element*/), FORWARD) \
  X(int, SetAddElementRecursiveMulti, FCN_SetAddElementRecursiveMulti, (int /*handle*/, int /*n*/, int* /*elementNumbers*/), FORWARD) \
  X(int, SetDeleteElement, FCN_SetDeleteElement, (int /*handle*/, int /*element*/), FORWARD) \
  X(int, SetDeleteElementMulti, FCN_SetDeleteElementMulti, (int /*handle*/, int /*n*/, int* /*elementNumbers*/), FORWARD) \
  X(int, SetRenameElement, FCN_SetRenameElement, (int /*handle*/, int /*element*/, const CharType* /*name*/), FORWARD) \
  X(int, SetElementToOrdinal, FCN_SetElementToOrdinal, (int /*handle*/, int /*element*/, int* /*ordinal*/), FORWARD) \
  X(int, SetElementToName, FCN_SetElementToName, (int /*handle*/, int /*element*/, String* /*name*/), FORWARD) \
  X(int, SetOrdinalToElement, FCN_SetOrdinalToElement, (int /*handle*/, int /*ordinal*/, int* /*element*/), FORWARD) \
  X(int, SetOrdinalToName, FCN_SetOrdinalToName, (int /*handle*/, int /*ordinal*/, String* /*name*/), FORWARD) \
  X(int, SetNameToElement, FCN_SetNameToElement, (int /*handle*/, const CharType* /*name*/, int* /*element*/), FORWARD) \
  X(int, SetNameToOrdinal, FCN_SetNameToOrdinal, (int /*handle*/, const CharType* /*name*/, int* /*ordinal*/), FORWARD) \
  X(int, SetCompoundToTuple, FCN_SetCompoundToTuple, (int /*handle*/, int /*compound*/, int* /*tuple*/), FORWARD) \
  X(int, SetTupleToCompound, FCN_SetTupleToCompound, (int /*handle*/, int* /*tuple*/, int* /*compound*/), FORWARD) \
  X(int, SetAddTupleToCompound, FCN_SetAddTupleToCompound, (int /*handle*/, int* /*tuple*/, int* /*compound*/), FORWARD) \
  X(int, SetAddTupleToCompoundRecursive, FCN_SetAddTupleToCompoundRecursive, (int /*handle*/, int* /*tuple*/, int* /*compound*/), FORWARD) \
  X(int, SetIsCalendar, FCN_SetIsCalendar, (int /*calendarHandle*/), FORWARD) \
  X(int, SetElementToDate, FCN_SetElementToDate, (int /*calendarHandle*/, int /*element*/, int* /*year*/, int* /*month*/, int* /*day*/, int* /*hour*/, int* /*minute*/, int* /*second*/), FORWARD) \
  X(int, SetDateToElement, FCN_SetDateToElement, (int /*calendarHandle*/, int /*year*/, int /*month*/, int /*day*/, int /*hour*/, int /*minute*/, int /*second*/, int* /*element*/), FORWARD) \
  X(int, ProcedureHandleCreate, FCN_ProcedureHandleCreate, (const CharType* /*procedure*/, int* /*handle*/, int* /*nargs*/, int* /*argtype*/), FORWARD) \
  X(int, ProcedureHandleDelete, FCN_ProcedureHandleDelete, (int /*handle*/), FORWARD) \
  X(int, ProcedureArgumentHandleCreate, FCN_ProcedureArgumentHandleCreate, (int /*prochandle*/, int /*argnumber*/, int* /*arghandle*/), FORWARD) \
  X(int, ProcedureRun, FCN_ProcedureRun, (int /*handle*/, int /*numArgs*/, int* /*argtype*/, Value* /*arglist*/, int* /*result*/), SPECIAL) \
  X(int, ProcedureAsyncRunCreate, FCN_ProcedureAsyncRunCreate, (int /*handle*/, int /*numArgs*/, int* /*argtype*/, Value* /*arglist*/, int* /*request*/), SPECIAL) \
  X(int, ProcedureAsyncRunDelete, FCN_ProcedureAsyncRunDelete, (int /*request*/), FORWARD) \
  X(int, ProcedureAsyncRunStatus, FCN_ProcedureAsyncRunStatus, (int /*request*/, int* /*status*/, int* /*result*/), FORWARD) \
  X(int, APIPassMessage, FCN_APIPassMessage, (int /*severity*/, const CharType* /*message*/), FORWARD) \
  X(int, APIStatus, FCN_APIStatus, (int* /*status*/), FORWARD) \
  X(int, APILastError, FCN_APILastError, (int* /*code*/, CharType* /*message*/, int /*messageSize*/), SPECIAL) \
  X(int, ProjectOpen, FCN_ProjectOpen, (const CharType* /*commandline*/, int* /*handle*/), FORWARD) \
  X(int, ServerProjectOpen, FCN_ServerProjectOpen, (const CharType* /*commandline*/, int* /*handle*/), FORWARD) \
  X(int, ProjectClose, FCN_ProjectClose, (int /*handle*/, int /*interactive*/), FORWARD) \
  X(int, ProjectSwitch, FCN_ProjectSwitch, (const CharType* /*prjName*/, int /*interactive*/), FORWARD) \
  X(int, ProjectWindow, FCN_ProjectWindow, (void* /*window*/), FORWARD) \
  X(int, ProjectInterface, FCN_ProjectInterface, (void** /*ifc*/), FORWARD) \
  X(int, ControlGet, FCN_ControlGet, (int /*timeout*/), FORWARD) \
  X(int, ControlRelease, FCN_ControlRelease, (), FORWARD) \
  X(int, get_control, FCN_get_control, (int /*timeout*/), FORWARD) \
  X(int, release_control, FCN_release_control, (), FORWARD) \
  X(bool, has_control, FCN_has_control, (), FORWARD) \
  X(int, InterruptCallbackInstall, FCN_InterruptCallbackInstall, (VeltoInterruptCallback /*cbFcn*/), FORWARD) \
  X(int, InterruptPending, FCN_InterruptPending, (), FORWARD) \
  X(int, ThreadAttach, FCN_ThreadAttach, (), FORWARD) \
  X(int, ThreadDetach, FCN_ThreadDetach, (), FORWARD) \
  X(int, ErrorStatus, FCN_ErrorStatus, (), FORWARD) \
  X(int, ErrorCount, FCN_ErrorCount, (), FORWARD) \
  X(const CharType*, ErrorMessage, FCN_ErrorMessage, (int /*errNo*/), FORWARD) \
  X(int, ErrorSeverity, FCN_ErrorSeverity, (int /*errNo*/), FORWARD) \
  X(const CharType*, ErrorCode, FCN_ErrorCode, (int /*errNo*/), FORWARD) \
  X(const CharType*, ErrorCategory, FCN_ErrorCategory, (int /*errNo*/), FORWARD) \
  X(int, ErrorNumberOfLocations, FCN_ErrorNumberOfLocations, (int /*errNo*/), FORWARD) \
  X(const CharType*, ErrorFilename, FCN_ErrorFilename, (int /*errNo*/), FORWARD) \
  X(const CharType*, ErrorNode, FCN_ErrorNode, (int /*errNo*/, int /*pos*/), FORWARD) \
  X(const CharType*, ErrorAttributeName, FCN_ErrorAttributeName, (int /*errNo*/, int /*pos*/), FORWARD) \
  X(int, ErrorLine, FCN_ErrorLine, (int /*errNo*/, int /*pos*/), FORWARD) \
  X(int, ErrorColumn, FCN_ErrorColumn, (int /*errNo*/), FORWARD) \
  X(int, ErrorDelete, FCN_ErrorDelete, (int /*errNo*/), FORWARD) \
  X(int, ErrorClear, FCN_ErrorClear, (), FORWARD) \
  X(int, ErrorRaise, FCN_ErrorRaise, (int /*severity*/, const CharType* /*message*/, const CharType* /*code*/), FORWARD) \

#define VELTO_API_OPERATIONS_2(X) \
  X(bool, AddVirtualDataManagerFileSystem, FCN_AddVirtualDataManagerFileSystem, (void* /*ptr*/, bool /*deleteOnExit*/), FORWARD) \
  X(bool, RemoveVirtualDataManagerFileSystem, FCN_RemoveVirtualDataManagerFileSystem, (void* /*ptr*/), FORWARD) \
  X(bool, NewCasesUse64Bit, FCN_NewCasesUse64Bit, (), FORWARD) \
  X(MsgHub*, VeltoGetMsgHub, FCN_VeltoGetMsgHub, (), FORWARD) \
  X(DLLMsgHub*, VeltoGetDLLMsgHub, FCN_VeltoGetDLLMsgHub, (), FORWARD) \
  X(void, VeltoVersion, FCN_VeltoVersion, (int* /*major*/, int* /*minor*/, int* /*patch*/, int* /*revision*/), FORWARD) \
  X(int, MeRootCount, FCN_MeRootCount, (int* /*count*/), FORWARD) \
  X(int, MeOpenRoot, FCN_MeOpenRoot, (int /*pos*/, int* /*MEH*/), FORWARD) \
  X(int, MeCreateRuntimeLibrary, FCN_MeCreateRuntimeLibrary, (const CharType* /*name*/, const CharType* /*prefix*/, int* /*MEH*/), FORWARD) \
  X(int, MeOpenNode, FCN_MeOpenNode, (const CharType* /*name*/, int /*nMEH*/, int* /*MEH*/), FORWARD) \
  X(int, MeNodeExists, FCN_MeNodeExists, (const CharType* /*name*/, int /*nMEH*/, int* /*exists*/), FORWARD) \
  X(int, MeCreateNode, FCN_MeCreateNode, (const CharType* /*name*/, int /*idtype*/, int /*pMEH*/, int /*pos*/, int* /*MEH*/), FORWARD) \
  X(int, MeCloseNode, FCN_MeCloseNode, (int /*MEH*/), FORWARD) \
  X(int, MeDestroyNode, FCN_MeDestroyNode, (int /*MEH*/), FORWARD) \
  X(int, MeName, FCN_MeName, (int /*MEH*/, String* /*name*/), FORWARD) \
  X(int, MeRelativeName, FCN_MeRelativeName, (int /*MEH*/, int /*rMEH*/, String* /*rName*/), FORWARD) \
  X(int, MeType, FCN_MeType, (int /*MEH*/, int* /*meType*/), FORWARD) \
  X(int, MeTypeFromVeltoType, FCN_MeTypeFromVeltoType, (short int /*type*/), FORWARD) \
  X(int, MeTypeFromName, FCN_MeTypeFromName, (const CharType* /*name*/), FORWARD) \
  X(int, MeAttrFromVeltoAttr, FCN_MeAttrFromVeltoAttr, (int /*attr*/), FORWARD) \
  X(int, MeAttrFromName, FCN_MeAttrFromName, (const CharType* /*name*/), FORWARD) \
  X(int, MeTypeName, FCN_MeTypeName, (int /*typeNo*/, String* /*tName*/), FORWARD) \
  X(int, MeAllowedChildTypes, FCN_MeAllowedChildTypes, (int /*MEH*/, int* /*typeBuf*/, int /*typeBufsize*/, int* /*maxTypes*/), FORWARD) \
  X(int, MeGetAttribute, FCN_MeGetAttribute, (int /*MEH*/, int /*attr*/, String* /*text*/), FORWARD) \
  X(int, MeSetAttribute, FCN_MeSetAttribute, (int /*MEH*/, int /*attr*/, const CharType* /*txt*/), FORWARD) \
  X(int, MeAttributes, FCN_MeAttributes, (int /*MEH*/, int* /*attrsBuf*/, int /*attrBufSize*/, int* /*maxNoAttrs*/), FORWARD) \
  X(int, MeAttributeName, FCN_MeAttributeName, (int /*attr*/, String* /*name*/), FORWARD) \
  X(int, MeNodeRename, FCN_MeNodeRename, (int /*MEH*/, const CharType* /*newName*/), FORWARD) \
  X(int, MeNodeMove, FCN_MeNodeMove, (int /*MEH*/, int /*pMEH*/, int /*pos*/), FORWARD) \
  X(int, MeNodeChangeType, FCN_MeNodeChangeType, (int /*MEH*/, int /*newType*/), FORWARD) \
  X(int, MeNodeAllowedTypes, FCN_MeNodeAllowedTypes, (int /*MEH*/, int* /*typeBuf*/, int /*typeBufsize*/, int* /*maxNoTypes*/), FORWARD) \
  X(int, MeParent, FCN_MeParent, (int /*MEH*/, int* /*pMEH*/), FORWARD) \
  X(int, MeFirst, FCN_MeFirst, (int /*MEH*/, int* /*fMEH*/), FORWARD) \
  X(int, MeNext, FCN_MeNext, (int /*MEH*/, int* /*nMEH*/), FORWARD) \
  X(int, MeImportNode, FCN_MeImportNode, (int /*MEH*/, const CharType* /*fn*/, const CharType* /*pwd*/), FORWARD) \
  X(int, MeExportNode, FCN_MeExportNode, (int /*MEH*/, const CharType* /*fn*/, const CharType* /*pwd*/), FORWARD) \
  X(int, MeCompile, FCN_MeCompile, (int /*MEH*/), FORWARD) \
  X(int, MeCompileIgnoreWarnings, FCN_MeCompileIgnoreWarnings, (int /*MEH*/, int /*ignoreWarnings*/), FORWARD) \
  X(int, MeIsRunnable, FCN_MeIsRunnable, (int /*MEH*/, int* /*r*/), FORWARD) \
  X(int, MeIsReadOnly, FCN_MeIsReadOnly, (int /*MEH*/, int* /*r*/), FORWARD) \
  X(int, MeSetAnnotation, FCN_MeSetAnnotation, (int /*MEH*/, const CharType* /*key*/, const CharType* /*txt*/), FORWARD) \
  X(int, ExecutionInterrupt, FCN_ExecutionInterrupt, (), FORWARD) \
  X(int, AttributeSetCalendarConvention, FCN_AttributeSetCalendarConvention, (int /*handle*/, CharType* /*convention*/), FORWARD) \
  X(void, LoggerInitWriteToConsole, FCN_LoggerInitWriteToConsole, (), FORWARD) \
  X(void, LoggerInitFromConfigfile, FCN_LoggerInitFromConfigfile, (const CharType* /*logger_config_filename*/), FORWARD) \
  X(void, InstallDataChangeListener, FCN_InstallDataChangeListener, (VeltoDataChangeListener* /*listener*/), FORWARD) \
  X(void, UninstallDataChangeListener, FCN_UninstallDataChangeListener, (VeltoDataChangeListener* /*listener*/), FORWARD)

// clang-format on
