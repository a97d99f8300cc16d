// The VOI choices an image header offers: its VOI LUT items and its windows.
#pragma once

#include <string>
#include <vector>

class CLUTInfo {
public:
    CLUTInfo(const std::string& explanation, const std::string& idName, int dataIndex)
        : m_explanation(explanation), m_idName(idName), m_dataIndex(dataIndex) {}
    CLUTInfo(const std::string& explanation, const std::string& idName, float width, float centre)
        : m_explanation(explanation), m_idName(idName), m_windowWidth(width), m_windowCentre(centre) {}
    CLUTInfo(const std::string& explanation, const std::string& idName, float width, float centre,
             int dataIndex)
        : m_explanation(explanation), m_idName(idName), m_windowWidth(width), m_windowCentre(centre),
          m_dataIndex(dataIndex) {}
    virtual ~CLUTInfo() = default;
    CLUTInfo(const CLUTInfo&) = default;
    CLUTInfo& operator=(const CLUTInfo&) = default;

    std::string m_explanation;
    std::string m_idName;
    float m_windowWidth = 0.0f;
    float m_windowCentre = 0.0f;
    int m_dataIndex = -1;  // position in the VOI LUT Sequence; -1 for a window choice
};

class CVOILUTModule {
public:
    std::vector<CLUTInfo> m_entries;
    int m_currentIndex = 0;
};
