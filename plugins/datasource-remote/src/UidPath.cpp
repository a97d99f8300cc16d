#include "UidPath.h"

namespace korvia::dsxnet {

bool IsUidComponent(const std::string& text) {
    if (text.empty() || text.size() > 64) return false;
    for (char c : text)
        if (!(c >= '0' && c <= '9') && c != '.') return false;
    return text != "." && text != "..";
}

std::optional<std::string> ImagePath(const std::string& storage, const std::string& study, const std::string& series,
                                     const std::string& sop) {
    if (!IsUidComponent(study) || !IsUidComponent(series) || !IsUidComponent(sop)) return std::nullopt;
    return storage + "/" + study + "/" + series + "/" + sop + ".dcm";
}

}  // namespace korvia::dsxnet
