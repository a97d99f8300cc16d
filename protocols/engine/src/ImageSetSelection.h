// The choice of the study behind every time-based image set of a protocol: the primary study, the
// newest related study that passes the image set's selectors ("CURRENT"), or its first, second or
// third prior older than the primary study.
#pragma once

#include <optional>
#include <vector>

#include "korvia/protocols/HpEngine.h"
#include "korvia/protocols/Xml.h"

namespace korvia::protocols::engine {

class ImageSetSelection {
public:
    // Writes the records and their count, or throws KorviaException (the texts of the engine).
    void Select(XmlDocument* studies, short* count, std::vector<IMAGE_SET_INFO>* records, XmlDocument* aliases,
                xmlNodePtr protocol);

    // A study's date and time in seconds on one scale; nullopt when undated.
    static std::optional<long long> StudyDateTime(xmlNodePtr study);
    // Newest first, undated last.
    static bool StudyIsNewer(const std::optional<long long>& a, const std::optional<long long>& b);

    struct Candidate {
        xmlNodePtr study;
        std::optional<long long> when;
    };
    // The Nth candidate strictly older than the primary study (N from 1), or null.
    static xmlNodePtr NthPrior(const std::optional<long long>& primary, const std::vector<Candidate>& sorted, int n);
};

}  // namespace korvia::protocols::engine
