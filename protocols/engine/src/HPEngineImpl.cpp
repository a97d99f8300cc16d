/*
 * Puts the matching engine behind a reference-counted COM interface: callers set the protocols,
 * the images and optionally an alias table, name a protocol through SelectImageSets, then call
 * Match to fill its display sets. The images are held as one document, a document per image set or
 * tables, and a form that is taken replaces the one before. Match works on the protocol node that
 * an earlier SelectImageSets kept. Errors thrown while selecting or matching become result codes.
 */
#include "HPEngineImpl.h"

#include <algorithm>
#include <new>

#include "DisplaySetMatcher.h"
#include "EngineText.h"
#include "ImageSetSelection.h"
#include "korvia/protocols/HpDocument.h"

namespace korvia::protocols::engine {

// Every HPEngineImpl holds one count while it lives; atomic, as objects may come and go on
// different threads.
std::atomic<long> gModuleLocks{0};

namespace {

// No exception leaves an interface method: a failed XML call gives its code, a KorviaException
// its code with the message as the thread's error information.
template <class Work>
HRESULT Boundary(Work&& work) {
    try {
        return work();
    } catch (const ComError& e) {
        return e.Error();
    } catch (const KorviaException& e) {
        SetErrorInfo(ErrorInfo{IID_IKorviaHpEngine, Utf8ToUtf16(kHpEngineProgId), Utf8ToUtf16(e.GetMessage())});
        // Code 0 would read as success to the caller, so an exception without a code gets one.
        return e.GetCode() != 0 ? e.GetCode() : DISP_E_EXCEPTION;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

}  // namespace

HPEngineImpl::HPEngineImpl() { ++gModuleLocks; }

HPEngineImpl::~HPEngineImpl() { --gModuleLocks; }

std::uint32_t HPEngineImpl::Release() {
    std::uint32_t left = --refs_;
    if (left == 0) delete this;
    return left;
}

HRESULT HPEngineImpl::QueryInterface(const Guid& iid, void** object) {
    if (!object) return E_POINTER;
    // COM wants the same IUnknown pointer from each query, so it is answered through one fixed
    // base. The casts matter: each base may lie at its own offset in the object.
    if (iid == IID_IUnknown || iid == IID_IKorviaHpEngine || iid == IID_IKorviaHpEngine2 ||
        iid == IID_IKorviaHpEngine3) {
        *object = static_cast<IKorviaHpEngine3*>(this);
    } else if (iid == IID_ISupportErrorInfo) {
        *object = static_cast<ISupportErrorInfo*>(this);
    } else if (iid == IID_IProvideClassInfo) {
        *object = static_cast<IProvideClassInfo*>(this);
    } else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

HRESULT HPEngineImpl::SetDocument(IUnknown* source, ComPtr<XmlDocument>& field) {
    if (!source) return E_POINTER;
    // The old document goes before the query, so a source that is no XmlDocument costs the old one
    // too, while a null source leaves it as it was.
    field.Reset();
    return source->QueryInterface(IID_XmlDocument, reinterpret_cast<void**>(field.Put()));
}

// A protocol selected before still belongs to the earlier list, so SelectImageSets has to run
// again before Match.
HRESULT HPEngineImpl::SetProtocols(IUnknown* pProtocolsXml) { return SetDocument(pProtocolsXml, protocolList_); }

HRESULT HPEngineImpl::SetImagesInfo(IUnknown* pImagesXml) {
    byImageSet_ = false;
    imageSets_.clear();
    tables_.reset();
    return SetDocument(pImagesXml, imagesInfo_);
}

// The images come apart by image set, as documents or as tables; the other forms are let go.
void HPEngineImpl::UseImageSets(std::vector<ComPtr<XmlDocument>> documents,
                                std::shared_ptr<const std::vector<IMAGE_SET_TABLE>> tables) {
    imagesInfo_.Reset();
    imageSets_ = std::move(documents);
    tables_ = std::move(tables);
    // Tells an empty list of image sets, which is accepted, from the one-document form; it is set
    // for tables too, so Match asks for tables_ first.
    byImageSet_ = true;
}

HRESULT HPEngineImpl::SetImageSets(const std::vector<IUnknown*>& imageSets) {
    // Gathered apart, so a null or foreign entry midway leaves the images set before untouched.
    std::vector<ComPtr<XmlDocument>> documents(imageSets.size());
    for (std::size_t i = 0; i < imageSets.size(); ++i) {
        if (!imageSets[i]) return E_POINTER;
        if (HRESULT hr = imageSets[i]->QueryInterface(IID_XmlDocument, reinterpret_cast<void**>(documents[i].Put()));
            Failed(hr))
            return hr;
    }
    UseImageSets(std::move(documents), nullptr);
    return S_OK;
}

HRESULT HPEngineImpl::SetImageTables(std::shared_ptr<const std::vector<IMAGE_SET_TABLE>> imageSets) {
    if (!imageSets) return E_POINTER;
    // Both offset lists must ascend, so checking the last entry against the text size or the image
    // count bounds all the earlier ones. With 2 attributes, 6 ends divide evenly while 5 give
    // E_INVALIDARG; without attributes there may be no ends, and the division by zero is not
    // reached.
    for (const IMAGE_SET_TABLE& table : *imageSets) {
        // every image with a value of each attribute, the series within the images
        if ((table.attributes.empty() ? !table.ends.empty() : table.ends.size() % table.attributes.size() != 0) ||
            (!table.ends.empty() && table.ends.back() > table.text.size()) ||
            !std::is_sorted(table.ends.begin(), table.ends.end()) ||
            !std::is_sorted(table.seriesEnds.begin(), table.seriesEnds.end()) ||
            (!table.seriesEnds.empty() && table.seriesEnds.back() > table.Images()))
            return E_INVALIDARG;
    }
    // The tables are shared and not copied: they must stay unchanged for the checks above to hold.
    UseImageSets({}, std::move(imageSets));
    return S_OK;
}

HRESULT HPEngineImpl::SetAliasTable(IUnknown* pAliasTableXml) {
    if (!pAliasTableXml) {
        // Null is allowed here and turns aliases off: EQUALS then compares the texts alone.
        aliasTable_.Reset();
        return S_OK;
    }
    return SetDocument(pAliasTableXml, aliasTable_);
}

HRESULT HPEngineImpl::SelectImageSets(IUnknown* pStudiesXml, short* pImageSetsSize,
                                      std::vector<IMAGE_SET_INFO>* pImageSets, const char16_t* protocolName) {
    if (!pStudiesXml || !pImageSetsSize || !pImageSets || !protocolName) return E_POINTER;
    ComPtr<XmlDocument> studies;
    HRESULT hr = pStudiesXml->QueryInterface(IID_XmlDocument, reinterpret_cast<void**>(studies.Put()));
    if (Failed(hr)) return E_NOINTERFACE;
    if (!protocolList_) return E_POINTER;
    return Boundary([&]() -> HRESULT {
        std::string name = Utf16ToUtf8(protocolName);
        xmlNodePtr root = protocolList_->Root();
        // The name is bound as a value, never pasted into the expression.
        xmlNodePtr protocol = root ? SelectSingleNode(root, hp::kProtocolByName, {{"name", name}}) : nullptr;
        if (!protocol) throw KorviaException(EngineText(130) + name + EngineText(131), E_FAIL);
        // Set before the image sets are chosen; an unknown name has thrown above and leaves the
        // earlier selection in place.
        selectedProtocol_ = XmlNodeRef::Create(protocolList_, protocol);
        ImageSetSelection().Select(studies.Get(), pImageSetsSize, pImageSets, aliasTable_.Get(), protocol);
        return S_OK;
    });
}

HRESULT HPEngineImpl::Match(IUnknown** ppOutput) {
    if (!ppOutput) return E_POINTER;
    *ppOutput = nullptr;
    if (!selectedProtocol_) {
        SetErrorInfo(ErrorInfo{IID_IKorviaHpEngine, Utf8ToUtf16(kHpEngineProgId),
                               u"Set the the protocol first and check for failure."});
        return E_FAIL;
    }
    return Boundary([&]() -> HRESULT {
        if (tables_) {
            std::vector<TableImageSet> sets(tables_->begin(), tables_->end());
            std::vector<const ImageSetReader*> readers;
            // The readers point into sets, so that vector is filled completely first; growing it
            // later could move its elements.
            for (const TableImageSet& set : sets) readers.push_back(&set);
            DisplaySetMatcher().Match(selectedProtocol_->Node(), readers, protocolList_.Get(), aliasTable_.Get());
        } else if (byImageSet_) {
            std::vector<xmlNodePtr> sets;
            for (const ComPtr<XmlDocument>& document : imageSets_)
                if (xmlNodePtr set = ImageSetOf(document.Get())) sets.push_back(set);
            DisplaySetMatcher().Match(selectedProtocol_->Node(), sets, protocolList_.Get(), aliasTable_.Get());
        } else {
            DisplaySetMatcher().Match(selectedProtocol_->Node(), imagesInfo_.Get(), protocolList_.Get(),
                                      aliasTable_.Get());
        }
        return selectedProtocol_->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ppOutput));
    });
}

HRESULT HPEngineImpl::InterfaceSupportsErrorInfo(const Guid& iid) {
    // S_FALSE counts as success too, so callers must compare with S_OK.
    return iid == IID_IKorviaHpEngine || iid == IID_IKorviaHpEngine2 || iid == IID_IKorviaHpEngine3 ? S_OK : S_FALSE;
}

HRESULT HPEngineImpl::GetClassInfo(ClassInfo* info) {
    if (!info) return E_POINTER;
    *info = ClassInfo{CLSID_HPEngineImpl, LIBID_HPEngine, "kvHpEngine Class"};
    return S_OK;
}

}  // namespace korvia::protocols::engine
