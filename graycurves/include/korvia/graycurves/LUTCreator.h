// Parses the curve definitions document and chooses, for one image, the curve of each stage
// whose filters match the image header.
#pragma once

#include "korvia/dsx/DSXHeader.h"
#include "korvia/graycurves/LookupTable.h"
#include "korvia/graycurves/XmlUtil.h"

#include <memory>
#include <string>
#include <vector>

namespace graycurves {
struct StageTexts;
}

enum LUT_TYPE { LUT_MODALITY = 0, LUT_VOI = 1, LUT_PRESENTATION = 2 };

class CLUTCreator {
public:
    // installDir: where data curve files are looked for. The header is not owned.
    CLUTCreator(const std::u16string& document, const std::string& installDir, DSXHeader* header);
    virtual ~CLUTCreator();
    // A copy shares the parsed document and starts without stages.
    CLUTCreator(const CLUTCreator& other);
    CLUTCreator& operator=(const CLUTCreator& other);

    // Appends the names of every curve of that stage; returns how many were found.
    int GetLUTNames(LUT_TYPE type, std::vector<std::string>& names);

    // The selections return the stage they chose (owned by this object) or null.
    CLookupTable* GetModalityLUT(int voiFunction, int srcMax, int dstMax, const char* curveName);
    CLookupTable* GetVOILUT(int voiFunction, int srcMax, int dstMax, const char* curveName);
    CLookupTable* GetPresentationLUT(int voiFunction, int srcMax, int dstMax, const char* curveName);
    CLookupTable* CreateVOILUT(int voiLutIndex, int srcMax, int dstMax);

protected:
    std::unique_ptr<CLookupTable> m_modality;
    std::unique_ptr<CLookupTable> m_voi;
    std::unique_ptr<CLookupTable> m_postVoiWindow;
    std::unique_ptr<CLookupTable> m_presentation;
    std::unique_ptr<CLookupTable> m_output;
    DSXHeader* m_header;

private:
    bool IsImageMatch(int count, const xmlutil::NodeList& filters);
    std::unique_ptr<CLookupTable> SelectStage(const graycurves::StageTexts& texts, int voiFunction, int srcMax,
                                              int dstMax);

    xmlutil::Node m_root;
    std::shared_ptr<const xmlutil::Document> m_document;
    xmlutil::Node m_documentNode;
    std::string m_installDir;
};
