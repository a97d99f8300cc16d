// The one entry of every run-time plug-in: CreateObjectFactory returns a factory whose virtual
// operations create the plug-in's objects. The host owns the factory and deletes it before it
// unloads the plug-in's shared object, so the factory's code is still mapped when it runs.
#pragma once

#include <string>

class CObjectFactory {
public:
    virtual ~CObjectFactory() = default;
    // A data source answers its source identifier, a GUID text in braces; other families a name.
    virtual std::string GetIdentifier() = 0;

protected:
    CObjectFactory() = default;
    CObjectFactory(const CObjectFactory&) = default;
    CObjectFactory& operator=(const CObjectFactory&) = default;
};

// The exported entry, looked up by this name with C linkage. Null when the plug-in cannot start.
using CreateObjectFactoryFunction = CObjectFactory* (*)();
inline constexpr const char* kCreateObjectFactoryExport = "CreateObjectFactory";
