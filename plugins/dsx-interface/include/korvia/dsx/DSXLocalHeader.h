// A header whose instance is a DICOM file on this machine: it can name that file.
#pragma once

#include <string>

#include "korvia/dsx/DSXHeader.h"

class DSXLocalHeader : public DSXHeader {
public:
    virtual std::string GetFilePath() const = 0;

protected:
    DSXLocalHeader() = default;
    ~DSXLocalHeader() = default;
};
