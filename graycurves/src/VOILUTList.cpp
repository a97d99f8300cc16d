// The header's VOI choices and the curve description the viewer shows.
#include "korvia/graycurves/GrayscalePipeline.h"

#include "korvia/graycurves/DataLUTs.h"
#include "korvia/graycurves/FormulaLUTs.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr DSXTag kVoiLutSequence = DSXMakeTag(0x0028, 0x3010);
constexpr DSXTag kLutExplanation = DSXMakeTag(0x0028, 0x3003);

// Splits a multi-valued text at its backslashes and drops empty parts: 40\400 gives two parts, an
// empty text none. The loop also runs when start equals the size; that last pass finds end equal
// to start and adds nothing.
std::vector<std::string> SplitNonEmpty(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\\', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

template <typename... Args>
std::string Format(const char* format, Args... args) {
    // snprintf cuts the result to 511 characters plus the terminator, so a longer text comes back
    // shortened. Strings have to be passed as c_str(), since the arguments go straight to a printf
    // format.
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, format, args...);
    return buffer;
}

// The casts to unsigned char matter: tolower is undefined for negative values, which bytes above
// 127 become where char is signed.
bool EqualNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string Trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    // For a text of spaces alone b has reached e, which is still the size, and substr at the size
    // is legal and gives an empty string.
    return s.substr(b, e - b);
}

}  // namespace

// Appends the data tables of the sequence first, then the header's window pairs. The position in
// this list is the index that the other VOI methods take, so the order of the two parts is part of
// their contract.
void CGrayscalePipeline::RetrieveVOILUTModule() {
    if (!m_header) return;
    std::vector<CLUTInfo>& list = m_voiLuts.m_entries;

    // One counter numbers both unnamed and repeated explanations. Two items without a text become
    // DataLUT0 and DataLUT1; three items called Lung become Lung, Lung0 and Lung1.
    int counter = 0;
    int item = 0;
    int dataIndex = 0;
    for (int status = m_header->GetFirstSequenceItem(kVoiLutSequence, &item); status == 0;
         status = m_header->GetNextSequenceItem(kVoiLutSequence, &item), ++dataIndex) {
        std::string explanation;
        if (m_header->GetItemTagToString(item, kLutExplanation, explanation) != 0) explanation.clear();
        if (explanation.empty()) explanation = Format("DataLUT%d", counter++);
        // Window entries, whose m_dataIndex is -1, are left out of the comparison; their ID starts
        // with WL: and so cannot equal a Data: one. After a rename the scan restarts, because the
        // new name may itself be taken.
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (list[i].m_dataIndex != -1 && list[i].m_explanation == explanation) {
                explanation = Format("%s%d", explanation.c_str(), counter++);
                i = static_cast<std::size_t>(-1);  // compare again from the first entry
            }
        }
        list.emplace_back(explanation, "Data:" + explanation, dataIndex);
    }

    std::string centres, widths, explanations;
    if (m_header->GetTagToString(0x0028, 0x1050, centres) != 0) centres.clear();
    if (m_header->GetTagToString(0x0028, 0x1051, widths) != 0) widths.clear();
    if (m_header->GetTagToString(0x0028, 0x1055, explanations) != 0) explanations.clear();
    std::vector<std::string> c = SplitNonEmpty(centres), w = SplitNonEmpty(widths);
    std::vector<std::string> e = SplitNonEmpty(explanations);
    // A centre without a width, or the reverse, makes no entry: three centres and two widths give
    // two windows.
    std::size_t n = c.size() < w.size() ? c.size() : w.size();
    for (std::size_t i = 0; i < n; ++i) {
        float width = static_cast<float>(std::strtod(w[i].c_str(), nullptr));
        float centre = static_cast<float>(std::strtod(c[i].c_str(), nullptr));
        // Without an explanation the window describes itself, so 400 and 40 give the text W:400
        // L:40 and the ID WL:W:400 L:40. GetCurveDescription relies on the W: to recognise this
        // form.
        std::string text = i < e.size() ? e[i]
                                        : Format("W:%d L:%d", static_cast<int>(width), static_cast<int>(centre));
        list.emplace_back(text, "WL:" + text, width, centre);
    }
}

// Ignores case and returns the first match, so of two windows with the same ID the later one
// cannot be reached by name.
int CGrayscalePipeline::GetVOILUTIndex(const std::string& idName) const {
    if (idName.empty()) return -1;
    for (std::size_t i = 0; i < m_voiLuts.m_entries.size(); ++i)
        if (EqualNoCase(m_voiLuts.m_entries[i].m_idName, idName)) return static_cast<int>(i);
    return -1;
}

std::string CGrayscalePipeline::GetVOILUTExplanation(int index) const {
    if (index < 0 || index >= GetVOILUTNum()) return {};
    return m_voiLuts.m_entries[index].m_explanation;
}

std::string CGrayscalePipeline::GetVOILUTIDName(int index) const {
    if (index < 0 || index >= GetVOILUTNum()) return {};
    return m_voiLuts.m_entries[index].m_idName;
}

bool CGrayscalePipeline::IsVOIDataLUT(int index) const {
    // Index -1 asks about the VOI stage now in the pipeline instead of an entry of the list.
    if (index == -1) return dynamic_cast<CDataLUT*>(m_voi.get()) != nullptr;
    if (index < 0 || index >= GetVOILUTNum()) return false;
    return m_voiLuts.m_entries[index].m_dataIndex != -1;
}

bool CGrayscalePipeline::SetVOILUTIndex(int index) {
    // The index is stored before the range check, so after an index outside the list
    // GetCurveDescription finds no explanation and shows the curve's numbers alone.
    m_voiLuts.m_currentIndex = index;
    if (index < 0 || index >= GetVOILUTNum()) return false;
    const CLUTInfo& choice = m_voiLuts.m_entries[index];
    CTransferPipeline record;
    // Start from the present settings, so that UpdatePipeline receives the fields not chosen here
    // unchanged.
    GetPipeline(record);
    if (choice.m_dataIndex == -1) {
        // -1 deselects a data table so that the window applies; its real numbers are truncated,
        // 1500.9 to 1500.
        record.m_voiLutIndex = -1;
        record.m_windowWidth = static_cast<int>(choice.m_windowWidth);
        record.m_windowCentre = static_cast<int>(choice.m_windowCentre);
    } else {
        record.m_voiLutIndex = choice.m_dataIndex;
    }
    UpdatePipeline(record);
    if (m_voi) m_voi->SetName("DCM");
    return true;
}

std::string CGrayscalePipeline::GetCurveDescription() const {
    if (!m_modality || !m_voi || !m_presentation) return {};
    std::string text = m_modality->GetType() + ":" + m_modality->GetName() + " / " + m_voi->GetType() +
                       ":" + m_voi->GetName() + " / " + m_presentation->GetType() + ":" +
                       m_presentation->GetName() + "\n";

    bool data = dynamic_cast<CDataLUT*>(m_voi.get()) != nullptr;
    std::string e = GetVOILUTExplanation(m_voiLuts.m_currentIndex);
    // A generated text such as W:400 L:40 would repeat the numbers added below, so it is cut from
    // W: onward. What remains here is empty, and Trim later removes the space the format leaves in
    // front.
    if (!data) {
        std::size_t cut = e.find("W:");
        if (cut != std::string::npos) e.resize(cut);
    }
    // At least 1, because the percentages below divide by it.
    const int inputMax = m_record.m_inputMax > 0 ? m_record.m_inputMax : 1;
    std::string line;
    // After a data table the window acts on the table's output, so it is shown relative to the
    // input maximum. With 4095, a width of 2000 gives 48% (48.8 truncated) and a centre of 1000
    // gives 24% (24.4 rounded).
    if (data && dynamic_cast<CLinearLUT*>(m_postVoiWindow.get())) {
        auto* w = static_cast<CLinearLUT*>(m_postVoiWindow.get());
        line = Format("%s W:%d%%  L:%d%%", e.c_str(),
                      static_cast<int>(w->GetWindowWidth() * 100.0 / inputMax),
                      static_cast<int>(w->GetWindowCentre() * 100.0 / inputMax + 0.5));
    } else if (data && dynamic_cast<CSigmoidLUT*>(m_postVoiWindow.get())) {
        auto* w = static_cast<CSigmoidLUT*>(m_postVoiWindow.get());
        line = Format("%s W:%d%%  L:%d%%  A:%.2f", e.c_str(),
                      static_cast<int>(w->GetWindowWidth() * 100.0 / inputMax),
                      static_cast<int>(w->GetWindowCentre() * 100.0 / inputMax + 0.5), w->GetAlpha());
    } else if (auto* sig = dynamic_cast<CSigmoidLUT*>(m_voi.get())) {
        line = Format("%s W:%d  L:%d  A:%.2f", e.c_str(), sig->GetWindowWidth(), sig->GetWindowCentre(),
                      sig->GetAlpha());
    } else if (auto* miso = dynamic_cast<CAsymmetricLUT*>(m_voi.get())) {
        line = Format("%s W:%d  L:%d  A:%.2f  B:%.2f", e.c_str(), miso->GetWindowWidth(),
                      miso->GetWindowCentre(), miso->GetAlpha(), miso->GetBeta());
    } else if (auto* lin = dynamic_cast<CLinearLUT*>(m_voi.get())) {
        line = Format("%s W:%d  L:%d", e.c_str(), lin->GetWindowWidth(), lin->GetWindowCentre());
    } else {
        line = e;  // a data table without a window after it: the explanation alone
    }
    return text + Trim(line);
}
