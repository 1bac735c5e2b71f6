// The embedded Velto runtime's exported interface: value and text layouts, and
// every entry point, declared once in VELTO_RUNTIME_ENTRIES.
//
// The list is the single place where an entry point's name and signature live:
// the runtime declares its definitions from it (a definition that drifts from
// its declaration does not compile, C linkage forbids overloads), the call
// counters and test controls take their entry names from it, and the tests
// resolve every entry by name with dlsym into pointers of exactly these types.
#ifndef VELTO_RUNTIME_VELTO_RUNTIME_H
#define VELTO_RUNTIME_VELTO_RUNTIME_H

#include <wchar.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#if defined(VELTO_RUNTIME_BUILDING)
#define VELTO_RUNTIME_EXPORT __attribute__((visibility("default")))
#else
#define VELTO_RUNTIME_EXPORT
#endif

// Text passed out: Length is the capacity of buf on input; on return it is the
// text's length plus one (the terminator), whatever was written.
typedef struct VeltoStringType {
  int Length;
  wchar_t* buf;
} VeltoStringType;

// One value: Double for double storage, Int for integer, binary and element
// storage (written as a sign-extended 64-bit integer over the first 8 bytes),
// String for string storage.
typedef union VeltoValueType {
  double Double;
  int Int;
  VeltoStringType String;
} VeltoValueType;

typedef int (*VeltoInterruptCallback)(int);

#ifdef __cplusplus
static_assert(sizeof(VeltoStringType) == 16 && sizeof(VeltoValueType) == 16,
              "value layout must match the runtime interface");

// Implemented by a host that wants to hear about data changes. The slot order
// (destructor, OnDataChange, NewStyleListener) is part of the interface.
class VeltoDataChangeListener {
 public:
  virtual ~VeltoDataChangeListener() = default;
  virtual void OnDataChange() = 0;
  virtual bool NewStyleListener() = 0;
};
#endif

// X(result type, entry name, parameter list)
#define VELTO_RUNTIME_ENTRIES(X)                                                                \
  /* identifier attributes */                                                                   \
  X(int, VeltoAttributeNameW, (int handle, VeltoStringType* name))                              \
  X(int, VeltoAttributeType, (int handle, int* type))                                           \
  X(int, VeltoAttributeStorage, (int handle, int* storage))                                     \
  X(int, VeltoAttributeDefaultW, (int handle, VeltoValueType* value))                           \
  X(int, VeltoAttributeDimension, (int handle, int* full, int* sliced))                         \
  X(int, VeltoAttributeRootDomain, (int handle, int* domain))                                   \
  X(int, VeltoAttributeDeclarationDomain, (int handle, int* domain))                            \
  X(int, VeltoAttributeCallDomain, (int handle, int* domain))                                   \
  X(int, VeltoAttributeSlicing, (int handle, int* slicing))                                     \
  X(int, VeltoAttributeFlagsSet, (int handle, int flags))                                       \
  X(int, VeltoAttributeFlagsGet, (int handle, int* flags))                                      \
  X(int, VeltoAttributeElementRange, (int handle, int* set_handle))                             \
  X(int, VeltoAttributeSubsetOf, (int handle, int* set_handle))                                 \
  /* identifier handles */                                                                      \
  X(int, VeltoIdentifierHandleCreateW,                                                          \
    (const wchar_t* name, int* domain, int* slicing, int flags, int* handle))                   \
  X(int, VeltoIdentifierHandleDelete, (int handle))                                             \
  X(int, VeltoIdentifierEmpty, (int handle))                                                    \
  X(int, VeltoIdentifierCleanup, (int handle))                                                  \
  X(int, VeltoIdentifierUpdate, (int handle))                                                   \
  X(int, VeltoIdentifierDataVersion, (int handle, int* version))                                \
  /* values */                                                                                  \
  X(int, VeltoValueCard, (int handle, int* card))                                               \
  X(int, VeltoValueResetHandle, (int handle))                                                   \
  X(int, VeltoValueSearchW, (int handle, int* tuple, VeltoValueType* value))                    \
  X(int, VeltoValueNextW, (int handle, int* tuple, VeltoValueType* value))                      \
  X(int, VeltoValueNextMultiW, (int handle, int* n, int* tuples, VeltoValueType* values))       \
  X(int, VeltoValueRetrieveW, (int handle, int* tuple, VeltoValueType* value))                  \
  X(int, VeltoValueAssignW, (int handle, int* tuple, VeltoValueType* value))                    \
  X(int, VeltoValueAssignMultiW, (int handle, int n, int* tuples, VeltoValueType* values))      \
  /* sets, elements and calendars */                                                            \
  X(int, VeltoSetElementNumberW,                                                                \
    (int handle, const wchar_t* name, int allow_create, int* element, int* is_created))         \
  X(int, VeltoSetAddElementW, (int handle, const wchar_t* name, int* element))                  \
  X(int, VeltoSetAddElementMulti, (int handle, int n, int* elements))                           \
  X(int, VeltoSetAddElementRecursiveW, (int handle, const wchar_t* name, int* element))         \
  X(int, VeltoSetAddElementRecursiveMulti, (int handle, int n, int* elements))                  \
  X(int, VeltoSetDeleteElement, (int handle, int element))                                      \
  X(int, VeltoSetDeleteElementMulti, (int handle, int n, int* elements))                        \
  X(int, VeltoSetRenameElementW, (int handle, int element, const wchar_t* name))                \
  X(int, VeltoSetElementToOrdinal, (int handle, int element, int* ordinal))                     \
  X(int, VeltoSetElementToNameW, (int handle, int element, VeltoStringType* name))              \
  X(int, VeltoSetOrdinalToElement, (int handle, int ordinal, int* element))                     \
  X(int, VeltoSetOrdinalToNameW, (int handle, int ordinal, VeltoStringType* name))              \
  X(int, VeltoSetNameToElementW, (int handle, const wchar_t* name, int* element))               \
  X(int, VeltoSetNameToOrdinalW, (int handle, const wchar_t* name, int* ordinal))               \
  X(int, VeltoSetIsCalendar, (int handle))                                                      \
  X(int, VeltoSetElementToDate,                                                                 \
    (int handle, int element, int* year, int* month, int* day, int* hour, int* minute,          \
     int* second))                                                                              \
  X(int, VeltoSetDateToElement,                                                                 \
    (int handle, int year, int month, int day, int hour, int minute, int second, int* element)) \
  /* procedures */                                                                              \
  X(int, VeltoProcedureHandleCreateW,                                                           \
    (const wchar_t* procedure, int* handle, int* nargs, int* argtype))                          \
  X(int, VeltoProcedureHandleDelete, (int handle))                                              \
  X(int, VeltoProcedureRunW, (int handle, int* argtype, VeltoValueType* arglist, int* result))  \
  /* errors, project, control and threads */                                                    \
  X(int, VeltoAPILastErrorW, (int* code, wchar_t* message))                                     \
  X(int, VeltoProjectOpenW, (const wchar_t* commandline, int* handle))                          \
  X(int, VeltoProjectClose, (int handle, int interactive))                                      \
  X(int, VeltoControlGet, (int timeout))                                                        \
  X(int, VeltoControlRelease, (void))                                                           \
  X(int, veltoapi_get_control, (int timeout))                                                   \
  X(int, velto_release_control, (void))                                                         \
  X(bool, velto_has_control, (void))                                                            \
  X(int, VeltoThreadAttach, (void))                                                             \
  X(int, VeltoThreadDetach, (void))                                                             \
  X(void, VeltoGetVersionNumber, (int* major, int* minor, int* patch, int* revision))           \
  /* model tree */                                                                              \
  X(int, VeltoMeRootCount, (int* count))                                                        \
  X(int, VeltoMeOpenRoot, (int pos, int* node))                                                 \
  X(int, VeltoMeOpenNodeW, (const wchar_t* name, int scope, int* node))                         \
  X(int, VeltoMeNodeExistsW, (const wchar_t* name, int scope, int* exists))                     \
  X(int, VeltoMeCloseNode, (int node))                                                          \
  X(int, VeltoMeNameW, (int node, VeltoStringType* name))                                       \
  X(int, VeltoMeRelativeNameW, (int node, int relative_to, VeltoStringType* name))              \
  X(int, VeltoMeType, (int node, int* type))                                                    \
  X(int, VeltoMeTypeFromName, (const wchar_t* name))                                            \
  X(int, VeltoMeAttrFromName, (const wchar_t* name))                                            \
  X(int, VeltoMeTypeNameW, (int type, VeltoStringType* name))                                   \
  X(int, VeltoMeGetAttributeW, (int node, int attribute, VeltoStringType* text))                \
  X(int, VeltoMeSetAttributeW, (int node, int attribute, const wchar_t* text))                  \
  X(int, VeltoMeAttributes, (int node, int* attributes, int capacity, int* count))              \
  X(int, VeltoMeAttributeNameW, (int attribute, VeltoStringType* name))                         \
  X(int, VeltoMeParent, (int node, int* parent))                                                \
  X(int, VeltoMeFirst, (int node, int* first))                                                  \
  X(int, VeltoMeNext, (int node, int* next))

// The two listener entries are C++ functions: their exported names are the
// mangled ones below, which is also how the test controls name them.
#define VELTO_RUNTIME_INSTALL_LISTENER_SYMBOL \
  "_Z32velto_install_DataChangeListenerP23VeltoDataChangeListener"
#define VELTO_RUNTIME_UNINSTALL_LISTENER_SYMBOL \
  "_Z34velto_uninstall_DataChangeListenerP23VeltoDataChangeListener"

#ifdef __cplusplus
extern "C" {
#endif

#define VELTO_RUNTIME_DECLARE(result, name, params) VELTO_RUNTIME_EXPORT result name params;
VELTO_RUNTIME_ENTRIES(VELTO_RUNTIME_DECLARE)
#undef VELTO_RUNTIME_DECLARE

// Test controls: not part of the runtime interface. Entry names are the
// exported names above. VeltoTestFailNext returns 1 when the entry exists.
VELTO_RUNTIME_EXPORT int VeltoTestFailNext(const char* entry, int skip, int count, int code,
                                           const wchar_t* message);
VELTO_RUNTIME_EXPORT long long VeltoTestCallCount(const char* entry);
VELTO_RUNTIME_EXPORT void VeltoTestReset(void);
// Entry timing, off by default: while on, the wall time of every entry call
// (with the runtime's lock held) adds up per entry. VeltoTestTiming returns
// the previous setting; VeltoTestEntryNanoseconds gives one entry's time, the
// total for NULL or "", and -1 for an unknown entry. VeltoTestReset clears them.
VELTO_RUNTIME_EXPORT int VeltoTestTiming(int on);
VELTO_RUNTIME_EXPORT long long VeltoTestEntryNanoseconds(const char* entry);
// The handle of the open project, 0 when none is open.
VELTO_RUNTIME_EXPORT int VeltoTestCurrentProject(void);
// The identifier and procedure handles open in the current project (0 when none is open).
VELTO_RUNTIME_EXPORT int VeltoTestOpenHandles(void);
// The exported name of entry point `index` (0, 1, ...); null past the last.
VELTO_RUNTIME_EXPORT const char* VeltoTestEntryName(int index);

#ifdef __cplusplus
}  // extern "C"

VELTO_RUNTIME_EXPORT void velto_install_DataChangeListener(VeltoDataChangeListener* listener);
VELTO_RUNTIME_EXPORT void velto_uninstall_DataChangeListener(VeltoDataChangeListener* listener);
#endif

#endif  // VELTO_RUNTIME_VELTO_RUNTIME_H
