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
// X(Result, Operation, FCN_index, (parameters), (arguments), FORWARD|SPECIAL).
// FORWARD operations pass their arguments unchanged to their entry point; the
// SPECIAL ones are written by hand in the implementation. The N and S forms of a
// value operation share one entry. Parameter types are written for iVeltoT<CharType>.
#pragma once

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
  X(int, AttributeName, FCN_AttributeName, (int handle, String* name), (handle, name), FORWARD) \
  X(int, AttributeType, FCN_AttributeType, (int handle, int* type), (handle, type), FORWARD) \
  X(int, AttributeStorage, FCN_AttributeStorage, (int handle, int* storage), (handle, storage), FORWARD) \
  X(int, AttributeDefaultN, FCN_AttributeDefault, (int handle, Value* value), (handle, value), FORWARD) \
  X(int, AttributeDefaultS, FCN_AttributeDefault, (int handle, Value* value), (handle, value), FORWARD) \
  X(int, AttributeDimension, FCN_AttributeDimension, (int handle, int* full, int* sliced), (handle, full, sliced), FORWARD) \
  X(int, AttributeRootDomain, FCN_AttributeRootDomain, (int handle, int* domain), (handle, domain), FORWARD) \
  X(int, AttributeDeclarationDomain, FCN_AttributeDeclarationDomain, (int handle, int* domain), (handle, domain), FORWARD) \
  X(int, AttributeCallDomain, FCN_AttributeCallDomain, (int handle, int* domain), (handle, domain), FORWARD) \
  X(int, AttributeRestriction, FCN_AttributeRestriction, (int handle, int* domainhandle), (handle, domainhandle), FORWARD) \
  X(int, AttributeSlicing, FCN_AttributeSlicing, (int handle, int* slicing), (handle, slicing), FORWARD) \
  X(int, AttributePermutation, FCN_AttributePermutation, (int handle, int* permutation), (handle, permutation), FORWARD) \
  X(int, AttributeFlagsSet, FCN_AttributeFlagsSet, (int handle, int flags), (handle, flags), FORWARD) \
  X(int, AttributeFlagsGet, FCN_AttributeFlagsGet, (int handle, int* flags), (handle, flags), FORWARD) \
  X(int, AttributeElementRange, FCN_AttributeElementRange, (int handle, int* sethandle), (handle, sethandle), FORWARD) \
  X(int, AttributeCompoundDimension, FCN_AttributeCompoundDimension, (int handle, int* dim), (handle, dim), FORWARD) \
  X(int, AttributeCompoundDomain, FCN_AttributeCompoundDomain, (int handle, int* domain), (handle, domain), FORWARD) \
  X(int, AttributeSetUnit, FCN_AttributeSetUnit, (int handle, const CharType* unit, const CharType* convention), (handle, unit, convention), FORWARD) \
  X(int, AttributeGetUnit, FCN_AttributeGetUnit, (int handle, String* unitName), (handle, unitName), FORWARD) \
  X(int, AttributeSubsetOf, FCN_AttributeSubsetOf, (int handle, int* domain), (handle, domain), FORWARD) \
  X(int, IdentifierHandleCreate, FCN_IdentifierHandleCreate, (const CharType* name, int* domain, int* slicing, int flags, int* handle), (name, domain, slicing, flags, handle), FORWARD) \
  X(int, IdentifierHandleCreatePermuted, FCN_IdentifierHandleCreatePermuted, (const CharType* name, int* domain, int* slicing, int* permutation, int flags, int* handle), (name, domain, slicing, permutation, flags, handle), FORWARD) \
  X(int, IdentifierHandleDelete, FCN_IdentifierHandleDelete, (int handle), (handle), FORWARD) \
  X(int, IdentifierEmpty, FCN_IdentifierEmpty, (int handle), (handle), FORWARD) \
  X(int, IdentifierCleanup, FCN_IdentifierCleanup, (int handle), (handle), FORWARD) \
  X(int, IdentifierUpdate, FCN_IdentifierUpdate, (int handle), (handle), FORWARD) \
  X(int, IdentifierDataVersion, FCN_IdentifierDataVersion, (int handle, int* version), (handle, version), FORWARD) \
  X(int, IdentifierSetUnit, FCN_IdentifierSetUnit, (int handle, const CharType* unitname, const CharType* convention), (handle, unitname, convention), FORWARD) \
  X(int, IdentifierGetUnit, FCN_IdentifierGetUnit, (int handle, String* unitname), (handle, unitname), FORWARD) \
  X(int, ValueCard, FCN_ValueCard, (int handle, int* card), (handle, card), FORWARD) \
  X(int, ValueResetHandle, FCN_ValueResetHandle, (int handle), (handle), FORWARD) \
  X(int, ValueSearchN, FCN_ValueSearch, (int handle, int* tuple, Value* value), (handle, tuple, value), FORWARD) \
  X(int, ValueNextN, FCN_ValueNext, (int handle, int* tuple, Value* value), (handle, tuple, value), FORWARD) \
  X(int, ValueNextMultiN, FCN_ValueNextMulti, (int handle, int* n, int* tuple, Value* value), (handle, n, tuple, value), FORWARD) \
  X(int, ValueRetrieveN, FCN_ValueRetrieve, (int handle, int* tuple, Value* value), (handle, tuple, value), FORWARD) \
  X(int, ValueAssignN, FCN_ValueAssign, (int handle, int* tuple, Value* value), (handle, tuple, value), FORWARD) \
  X(int, ValueAssignMultiN, FCN_ValueAssignMulti, (int handle, int n, int* tuple, Value* value), (handle, n, tuple, value), FORWARD) \
  X(int, ValueSearchS, FCN_ValueSearch, (int handle, int* tuple, Value* value), (handle, tuple, value), FORWARD) \
  X(int, ValueNextS, FCN_ValueNext, (int handle, int* tuple, Value* value), (handle, tuple, value), FORWARD) \
  X(int, ValueNextMultiS, FCN_ValueNextMulti, (int handle, int* n, int* tuple, Value* value), (handle, n, tuple, value), FORWARD) \
  X(int, ValueRetrieveS, FCN_ValueRetrieve, (int handle, int* tuple, Value* value), (handle, tuple, value), FORWARD) \
  X(int, ValueAssignS, FCN_ValueAssign, (int handle, int* tuple, Value* value), (handle, tuple, value), FORWARD) \
  X(int, ValueAssignMultiS, FCN_ValueAssignMulti, (int handle, int n, int* tuple, Value* value), (handle, n, tuple, value), FORWARD) \
  X(int, ValueDoubleToMapval, FCN_ValueDoubleToMapval, (double value, int* mapval), (value, mapval), FORWARD) \
  X(int, ValueMapvalToDouble, FCN_ValueMapvalToDouble, (int mapval, double* value), (mapval, value), FORWARD) \
  X(int, SetElementNumber, FCN_SetElementNumber, (int handle, const CharType* name, int allowCreate, int* elementNumber, int* isCreated), (handle, name, allowCreate, elementNumber, isCreated), FORWARD) \
  X(int, SetAddElement, FCN_SetAddElement, (int handle, const CharType* name, int* element), (handle, name, element), FORWARD) \
  X(int, SetAddElementMulti, FCN_SetAddElementMulti, (int handle, int n, int* elementNumbers), (handle, n, elementNumbers), FORWARD) \
  X(int, SetAddElementRecursive, FCN_SetAddElementRecursive, (int handle, const CharType* name, int* element), (handle, name, element), FORWARD) \
  X(int, SetAddElementRecursiveMulti, FCN_SetAddElementRecursiveMulti, (int handle, int n, int* elementNumbers), (handle, n, elementNumbers), FORWARD) \
  X(int, SetDeleteElement, FCN_SetDeleteElement, (int handle, int element), (handle, element), FORWARD) \
  X(int, SetDeleteElementMulti, FCN_SetDeleteElementMulti, (int handle, int n, int* elementNumbers), (handle, n, elementNumbers), FORWARD) \
  X(int, SetRenameElement, FCN_SetRenameElement, (int handle, int element, const CharType* name), (handle, element, name), FORWARD) \
  X(int, SetElementToOrdinal, FCN_SetElementToOrdinal, (int handle, int element, int* ordinal), (handle, element, ordinal), FORWARD) \
  X(int, SetElementToName, FCN_SetElementToName, (int handle, int element, String* name), (handle, element, name), FORWARD) \
  X(int, SetOrdinalToElement, FCN_SetOrdinalToElement, (int handle, int ordinal, int* element), (handle, ordinal, element), FORWARD) \
  X(int, SetOrdinalToName, FCN_SetOrdinalToName, (int handle, int ordinal, String* name), (handle, ordinal, name), FORWARD) \
  X(int, SetNameToElement, FCN_SetNameToElement, (int handle, const CharType* name, int* element), (handle, name, element), FORWARD) \
  X(int, SetNameToOrdinal, FCN_SetNameToOrdinal, (int handle, const CharType* name, int* ordinal), (handle, name, ordinal), FORWARD) \
  X(int, SetCompoundToTuple, FCN_SetCompoundToTuple, (int handle, int compound, int* tuple), (handle, compound, tuple), FORWARD) \
  X(int, SetTupleToCompound, FCN_SetTupleToCompound, (int handle, int* tuple, int* compound), (handle, tuple, compound), FORWARD) \
  X(int, SetAddTupleToCompound, FCN_SetAddTupleToCompound, (int handle, int* tuple, int* compound), (handle, tuple, compound), FORWARD) \
  X(int, SetAddTupleToCompoundRecursive, FCN_SetAddTupleToCompoundRecursive, (int handle, int* tuple, int* compound), (handle, tuple, compound), FORWARD) \
  X(int, SetIsCalendar, FCN_SetIsCalendar, (int calendarHandle), (calendarHandle), FORWARD) \
  X(int, SetElementToDate, FCN_SetElementToDate, (int calendarHandle, int element, int* year, int* month, int* day, int* hour, int* minute, int* second), (calendarHandle, element, year, month, day, hour, minute, second), FORWARD) \
  X(int, SetDateToElement, FCN_SetDateToElement, (int calendarHandle, int year, int month, int day, int hour, int minute, int second, int* element), (calendarHandle, year, month, day, hour, minute, second, element), FORWARD) \
  X(int, ProcedureHandleCreate, FCN_ProcedureHandleCreate, (const CharType* procedure, int* handle, int* nargs, int* argtype), (procedure, handle, nargs, argtype), FORWARD) \
  X(int, ProcedureHandleDelete, FCN_ProcedureHandleDelete, (int handle), (handle), FORWARD) \
  X(int, ProcedureArgumentHandleCreate, FCN_ProcedureArgumentHandleCreate, (int prochandle, int argnumber, int* arghandle), (prochandle, argnumber, arghandle), FORWARD) \
  X(int, ProcedureRun, FCN_ProcedureRun, (int handle, int numArgs, int* argtype, Value* arglist, int* result), (handle, numArgs, argtype, arglist, result), SPECIAL) \
  X(int, ProcedureAsyncRunCreate, FCN_ProcedureAsyncRunCreate, (int handle, int numArgs, int* argtype, Value* arglist, int* request), (handle, numArgs, argtype, arglist, request), SPECIAL) \
  X(int, ProcedureAsyncRunDelete, FCN_ProcedureAsyncRunDelete, (int request), (request), FORWARD) \
  X(int, ProcedureAsyncRunStatus, FCN_ProcedureAsyncRunStatus, (int request, int* status, int* result), (request, status, result), FORWARD) \
  X(int, APIPassMessage, FCN_APIPassMessage, (int severity, const CharType* message), (severity, message), FORWARD) \
  X(int, APIStatus, FCN_APIStatus, (int* status), (status), FORWARD) \
  X(int, APILastError, FCN_APILastError, (int* code, CharType* message, int messageSize), (code, message, messageSize), SPECIAL) \
  X(int, ProjectOpen, FCN_ProjectOpen, (const CharType* commandline, int* handle), (commandline, handle), FORWARD) \
  X(int, ServerProjectOpen, FCN_ServerProjectOpen, (const CharType* commandline, int* handle), (commandline, handle), FORWARD) \
  X(int, ProjectClose, FCN_ProjectClose, (int handle, int interactive), (handle, interactive), FORWARD) \
  X(int, ProjectSwitch, FCN_ProjectSwitch, (const CharType* prjName, int interactive), (prjName, interactive), FORWARD) \
  X(int, ProjectWindow, FCN_ProjectWindow, (void* window), (window), FORWARD) \
  X(int, ProjectInterface, FCN_ProjectInterface, (void** ifc), (ifc), FORWARD) \
  X(int, ControlGet, FCN_ControlGet, (int timeout), (timeout), FORWARD) \
  X(int, ControlRelease, FCN_ControlRelease, (), (), FORWARD) \
  X(int, get_control, FCN_get_control, (int timeout), (timeout), FORWARD) \
  X(int, release_control, FCN_release_control, (), (), FORWARD) \
  X(bool, has_control, FCN_has_control, (), (), FORWARD) \
  X(int, InterruptCallbackInstall, FCN_InterruptCallbackInstall, (VeltoInterruptCallback cbFcn), (cbFcn), FORWARD) \
  X(int, InterruptPending, FCN_InterruptPending, (), (), FORWARD) \
  X(int, ThreadAttach, FCN_ThreadAttach, (), (), FORWARD) \
  X(int, ThreadDetach, FCN_ThreadDetach, (), (), FORWARD) \
  X(int, ErrorStatus, FCN_ErrorStatus, (), (), FORWARD) \
  X(int, ErrorCount, FCN_ErrorCount, (), (), FORWARD) \
  X(const CharType*, ErrorMessage, FCN_ErrorMessage, (int errNo), (errNo), FORWARD) \
  X(int, ErrorSeverity, FCN_ErrorSeverity, (int errNo), (errNo), FORWARD) \
  X(const CharType*, ErrorCode, FCN_ErrorCode, (int errNo), (errNo), FORWARD) \
  X(const CharType*, ErrorCategory, FCN_ErrorCategory, (int errNo), (errNo), FORWARD) \
  X(int, ErrorNumberOfLocations, FCN_ErrorNumberOfLocations, (int errNo), (errNo), FORWARD) \
  X(const CharType*, ErrorFilename, FCN_ErrorFilename, (int errNo), (errNo), FORWARD) \
  X(const CharType*, ErrorNode, FCN_ErrorNode, (int errNo, int pos), (errNo, pos), FORWARD) \
  X(const CharType*, ErrorAttributeName, FCN_ErrorAttributeName, (int errNo, int pos), (errNo, pos), FORWARD) \
  X(int, ErrorLine, FCN_ErrorLine, (int errNo, int pos), (errNo, pos), FORWARD) \
  X(int, ErrorColumn, FCN_ErrorColumn, (int errNo), (errNo), FORWARD) \
  X(int, ErrorDelete, FCN_ErrorDelete, (int errNo), (errNo), FORWARD) \
  X(int, ErrorClear, FCN_ErrorClear, (), (), FORWARD) \
  X(int, ErrorRaise, FCN_ErrorRaise, (int severity, const CharType* message, const CharType* code), (severity, message, code), FORWARD) \

#define VELTO_API_OPERATIONS_2(X) \
  X(bool, AddVirtualDataManagerFileSystem, FCN_AddVirtualDataManagerFileSystem, (void* ptr, bool deleteOnExit), (ptr, deleteOnExit), FORWARD) \
  X(bool, RemoveVirtualDataManagerFileSystem, FCN_RemoveVirtualDataManagerFileSystem, (void* ptr), (ptr), FORWARD) \
  X(bool, NewCasesUse64Bit, FCN_NewCasesUse64Bit, (), (), FORWARD) \
  X(MsgHub*, VeltoGetMsgHub, FCN_VeltoGetMsgHub, (), (), FORWARD) \
  X(DLLMsgHub*, VeltoGetDLLMsgHub, FCN_VeltoGetDLLMsgHub, (), (), FORWARD) \
  X(void, VeltoVersion, FCN_VeltoVersion, (int* major, int* minor, int* patch, int* revision), (major, minor, patch, revision), FORWARD) \
  X(int, MeRootCount, FCN_MeRootCount, (int* count), (count), FORWARD) \
  X(int, MeOpenRoot, FCN_MeOpenRoot, (int pos, int* MEH), (pos, MEH), FORWARD) \
  X(int, MeCreateRuntimeLibrary, FCN_MeCreateRuntimeLibrary, (const CharType* name, const CharType* prefix, int* MEH), (name, prefix, MEH), FORWARD) \
  X(int, MeOpenNode, FCN_MeOpenNode, (const CharType* name, int nMEH, int* MEH), (name, nMEH, MEH), FORWARD) \
  X(int, MeNodeExists, FCN_MeNodeExists, (const CharType* name, int nMEH, int* exists), (name, nMEH, exists), FORWARD) \
  X(int, MeCreateNode, FCN_MeCreateNode, (const CharType* name, int idtype, int pMEH, int pos, int* MEH), (name, idtype, pMEH, pos, MEH), FORWARD) \
  X(int, MeCloseNode, FCN_MeCloseNode, (int MEH), (MEH), FORWARD) \
  X(int, MeDestroyNode, FCN_MeDestroyNode, (int MEH), (MEH), FORWARD) \
  X(int, MeName, FCN_MeName, (int MEH, String* name), (MEH, name), FORWARD) \
  X(int, MeRelativeName, FCN_MeRelativeName, (int MEH, int rMEH, String* rName), (MEH, rMEH, rName), FORWARD) \
  X(int, MeType, FCN_MeType, (int MEH, int* meType), (MEH, meType), FORWARD) \
  X(int, MeTypeFromVeltoType, FCN_MeTypeFromVeltoType, (short int type), (type), FORWARD) \
  X(int, MeTypeFromName, FCN_MeTypeFromName, (const CharType* name), (name), FORWARD) \
  X(int, MeAttrFromVeltoAttr, FCN_MeAttrFromVeltoAttr, (int attr), (attr), FORWARD) \
  X(int, MeAttrFromName, FCN_MeAttrFromName, (const CharType* name), (name), FORWARD) \
  X(int, MeTypeName, FCN_MeTypeName, (int typeNo, String* tName), (typeNo, tName), FORWARD) \
  X(int, MeAllowedChildTypes, FCN_MeAllowedChildTypes, (int MEH, int* typeBuf, int typeBufsize, int* maxTypes), (MEH, typeBuf, typeBufsize, maxTypes), FORWARD) \
  X(int, MeGetAttribute, FCN_MeGetAttribute, (int MEH, int attr, String* text), (MEH, attr, text), FORWARD) \
  X(int, MeSetAttribute, FCN_MeSetAttribute, (int MEH, int attr, const CharType* txt), (MEH, attr, txt), FORWARD) \
  X(int, MeAttributes, FCN_MeAttributes, (int MEH, int* attrsBuf, int attrBufSize, int* maxNoAttrs), (MEH, attrsBuf, attrBufSize, maxNoAttrs), FORWARD) \
  X(int, MeAttributeName, FCN_MeAttributeName, (int attr, String* name), (attr, name), FORWARD) \
  X(int, MeNodeRename, FCN_MeNodeRename, (int MEH, const CharType* newName), (MEH, newName), FORWARD) \
  X(int, MeNodeMove, FCN_MeNodeMove, (int MEH, int pMEH, int pos), (MEH, pMEH, pos), FORWARD) \
  X(int, MeNodeChangeType, FCN_MeNodeChangeType, (int MEH, int newType), (MEH, newType), FORWARD) \
  X(int, MeNodeAllowedTypes, FCN_MeNodeAllowedTypes, (int MEH, int* typeBuf, int typeBufsize, int* maxNoTypes), (MEH, typeBuf, typeBufsize, maxNoTypes), FORWARD) \
  X(int, MeParent, FCN_MeParent, (int MEH, int* pMEH), (MEH, pMEH), FORWARD) \
  X(int, MeFirst, FCN_MeFirst, (int MEH, int* fMEH), (MEH, fMEH), FORWARD) \
  X(int, MeNext, FCN_MeNext, (int MEH, int* nMEH), (MEH, nMEH), FORWARD) \
  X(int, MeImportNode, FCN_MeImportNode, (int MEH, const CharType* fn, const CharType* pwd), (MEH, fn, pwd), FORWARD) \
  X(int, MeExportNode, FCN_MeExportNode, (int MEH, const CharType* fn, const CharType* pwd), (MEH, fn, pwd), FORWARD) \
  X(int, MeCompile, FCN_MeCompile, (int MEH), (MEH), FORWARD) \
  X(int, MeCompileIgnoreWarnings, FCN_MeCompileIgnoreWarnings, (int MEH, int ignoreWarnings), (MEH, ignoreWarnings), FORWARD) \
  X(int, MeIsRunnable, FCN_MeIsRunnable, (int MEH, int* r), (MEH, r), FORWARD) \
  X(int, MeIsReadOnly, FCN_MeIsReadOnly, (int MEH, int* r), (MEH, r), FORWARD) \
  X(int, MeSetAnnotation, FCN_MeSetAnnotation, (int MEH, const CharType* key, const CharType* txt), (MEH, key, txt), FORWARD) \
  X(int, ExecutionInterrupt, FCN_ExecutionInterrupt, (), (), FORWARD) \
  X(int, AttributeSetCalendarConvention, FCN_AttributeSetCalendarConvention, (int handle, CharType* convention), (handle, convention), FORWARD) \
  X(void, LoggerInitWriteToConsole, FCN_LoggerInitWriteToConsole, (), (), FORWARD) \
  X(void, LoggerInitFromConfigfile, FCN_LoggerInitFromConfigfile, (const CharType* logger_config_filename), (logger_config_filename), FORWARD) \
  X(void, InstallDataChangeListener, FCN_InstallDataChangeListener, (VeltoDataChangeListener* listener), (listener), FORWARD) \
  X(void, UninstallDataChangeListener, FCN_UninstallDataChangeListener, (VeltoDataChangeListener* listener), (listener), FORWARD) \

