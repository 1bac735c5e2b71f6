// Owns one handle of the dynamic loader.
#pragma once

namespace veltoifc_Common {

class DynamicLib {
public:
    // Opens szFileName (when not null) with RTLD_NOW | RTLD_GLOBAL; a failure
    // leaves the handle null. The loader's error text is not fetched.
    explicit DynamicLib(const char* szFileName = nullptr);
    virtual ~DynamicLib();
    DynamicLib(const DynamicLib&) = delete;
    DynamicLib& operator=(const DynamicLib&) = delete;

    // A handle held before is not closed.
    virtual bool Open(const char* szFileName);
    virtual void Close();
    virtual void* GetProcAddress(const char* szProcName);
    virtual bool Valid();

private:
    void* m_hModule = nullptr;
};

}  // namespace veltoifc_Common
