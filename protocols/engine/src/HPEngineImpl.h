// The engine object: the four documents the caller hands over, and the two operations on them.
#pragma once

#include <atomic>
#include <vector>

#include "korvia/protocols/HpEngine.h"
#include "korvia/protocols/Xml.h"

namespace korvia::protocols::engine {

// Live objects and server locks, for DllCanUnloadNow.
extern std::atomic<long> gModuleLocks;

class HPEngineImpl final : public IKorviaHpEngine3, public ISupportErrorInfo, public IProvideClassInfo {
public:
    HPEngineImpl();

    HRESULT QueryInterface(const Guid& iid, void** object) override;
    std::uint32_t AddRef() override { return ++refs_; }
    std::uint32_t Release() override;

    HRESULT SetProtocols(IUnknown* pProtocolsXml) override;
    HRESULT SelectImageSets(IUnknown* pStudiesXml, short* pImageSetsSize, std::vector<IMAGE_SET_INFO>* pImageSets,
                            const char16_t* protocolName) override;
    HRESULT SetImagesInfo(IUnknown* pImagesXml) override;
    HRESULT Match(IUnknown** ppOutput) override;
    HRESULT SetAliasTable(IUnknown* pAliasTableXml) override;
    HRESULT SetImageSets(const std::vector<IUnknown*>& imageSets) override;
    HRESULT SetImageTables(std::shared_ptr<const std::vector<IMAGE_SET_TABLE>> imageSets) override;

    HRESULT InterfaceSupportsErrorInfo(const Guid& iid) override;
    HRESULT GetClassInfo(ClassInfo* info) override;

private:
    ~HPEngineImpl() override;
    static HRESULT SetDocument(IUnknown* source, ComPtr<XmlDocument>& field);
    void UseImageSets(std::vector<ComPtr<XmlDocument>> documents,
                      std::shared_ptr<const std::vector<IMAGE_SET_TABLE>> tables);

    std::uint32_t refs_ = 0;
    ComPtr<XmlDocument> imagesInfo_;
    // Instead of imagesInfo_ when given: the image sets' documents, or their tables.
    std::vector<ComPtr<XmlDocument>> imageSets_;
    std::shared_ptr<const std::vector<IMAGE_SET_TABLE>> tables_;
    bool byImageSet_ = false;
    ComPtr<XmlNodeRef> selectedProtocol_;
    ComPtr<XmlDocument> protocolList_;
    ComPtr<XmlDocument> aliasTable_;
};

}  // namespace korvia::protocols::engine
