// The matching engine's interface (ProtocolMatcher, class HPEngineImpl), created by class id:
//   ComPtr<IKorviaHpEngine2> engine;
//   CoCreateInstance(CLSID_HPEngineImpl, IID_IKorviaHpEngine2, (void**)engine.Put());
// Documents cross as XmlDocument objects behind IUnknown; the engine fills the caller's protocol
// list document in place. One thread per object, as an apartment-threaded object.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvia/protocols/Com.h"

namespace korvia::protocols {

inline constexpr Guid CLSID_HPEngineImpl{0x6C06D237, 0xFCBF, 0x45C8, {0xB9, 0x7E, 0x9F, 0xFA, 0x05, 0x87, 0x23, 0x02}};
inline constexpr Guid IID_IKorviaHpEngine{0x171AB5E3, 0xD829, 0x4363, {0x92, 0x17, 0x57, 0xD4, 0x1C, 0x2F, 0x2A, 0xB9}};
inline constexpr Guid IID_IKorviaHpEngine2{0x305E384D, 0x6A94, 0x4120, {0xB8, 0x6B, 0x10, 0xA7, 0x56, 0xCF, 0xAF, 0xAB}};
inline constexpr Guid IID_IKorviaHpEngine3{
    0x5B1E7C42, 0x93D0, 0x4F6A, {0x8C, 0x27, 0xE4, 0x1A, 0x6D, 0x90, 0x3B, 0x58}};
inline constexpr Guid LIBID_HPEngine{0x3032A10C, 0xE8A6, 0x49AF, {0xA9, 0x95, 0x21, 0xCC, 0x6E, 0x3D, 0x59, 0xEC}};
inline constexpr const char* kHpEngineProgId = "ProtocolMatcher.kvHpEngine.2";
inline constexpr const char* kHpEngineIndependentProgId = "ProtocolMatcher.kvHpEngine";

// One answer of SelectImageSets: the study that supplies a time-based image set, and the text of
// that set's Number.
struct IMAGE_SET_INFO {
    std::u16string bstrStudyUID;
    std::u16string bstrImgSetNr;
};

// What matching reads of one ImageSet of the images information, as a table: the set's
// ImageSetNumber, and per image (the series' images in order) the value of each attribute of its
// element, every image having the same attributes.
struct IMAGE_SET_TABLE {
    std::optional<std::string> number;
    std::vector<std::string> attributes;
    std::vector<std::size_t> seriesEnds;  // each series' end among the images
    std::string text;                     // the values end to end, image by image
    std::vector<std::uint32_t> ends;      // each value's end in `text`: images x attributes

    std::size_t Images() const { return attributes.empty() ? 0 : ends.size() / attributes.size(); }
    std::string_view Value(std::size_t image, std::size_t attribute) const {
        const std::size_t at = image * attributes.size() + attribute;
        const std::size_t begin = at == 0 ? 0 : ends[at - 1];
        return std::string_view(text).substr(begin, ends[at] - begin);
    }
};

class IKorviaHpEngine : public IUnknown {
public:
    virtual HRESULT SetProtocols(IUnknown* pProtocolsXml) = 0;
    // Picks the protocol named `protocolName` (exact) and chooses the study of each of its
    // time-based image sets. The records go to *pImageSets (the caller's), their count to
    // *pImageSetsSize.
    virtual HRESULT SelectImageSets(IUnknown* pStudiesXml, short* pImageSetsSize,
                                    std::vector<IMAGE_SET_INFO>* pImageSets, const char16_t* protocolName) = 0;
    virtual HRESULT SetImagesInfo(IUnknown* pImagesXml) = 0;
    // Fills the selected protocol; *ppOutput gets its element (an XmlNodeRef).
    virtual HRESULT Match(IUnknown** ppOutput) = 0;
};

class IKorviaHpEngine2 : public IKorviaHpEngine {
public:
    // Null empties the alias table.
    virtual HRESULT SetAliasTable(IUnknown* pAliasTableXml) = 0;
};

class IKorviaHpEngine3 : public IKorviaHpEngine2 {
public:
    // The images information as documents of one image set each (root ImageSet), read in their
    // order as the ImageSetList of SetImagesInfo would be: the caller can make them apart.
    virtual HRESULT SetImageSets(const std::vector<IUnknown*>& imageSets) = 0;
    // The same as tables, which the engine keeps; none of them is changed.
    virtual HRESULT SetImageTables(std::shared_ptr<const std::vector<IMAGE_SET_TABLE>> imageSets) = 0;
};

}  // namespace korvia::protocols
