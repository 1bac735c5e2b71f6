// Implemented by a caller that wants to hear about data changes in the runtime.
#pragma once

class VeltoDataChangeListener {
public:
    virtual ~VeltoDataChangeListener() = default;
    virtual void OnDataChange() = 0;
    virtual bool NewStyleListener() { return true; }
};
