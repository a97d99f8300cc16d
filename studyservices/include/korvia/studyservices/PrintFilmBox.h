// The film box and image boxes of the print client: one film of a film session (N-CREATE,
// N-ACTION, N-DELETE), the image boxes the printer made for it filled with preformatted
// grayscale images (N-SET). All run on the association of their film session.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dicora/dicora.h"

namespace korvia::studyservices {

class CBasicFilmBox {
public:
    CBasicFilmBox(int applicationID, int associationID)
        : m_associationID(associationID), m_applicationID(applicationID) {}
    virtual ~CBasicFilmBox() = default;

    static int GetUID(std::string& uid);

    // The image boxes of the N-CREATE responses, in sequence order; element i is position i + 1.
    std::vector<std::string> ImageBoxSOPInstanceUIDs;

    void SetBasicFilmSessionSOPInstanceUID(const std::string& uid);
    const std::string& GetBasicFilmSessionSOPInstanceUID() const { return m_filmSessionUID; }
    const std::string& GetSOPInstanceUID() const { return m_sopInstanceUID; }
    void SetImageDisplayFormat(const std::string& text);
    const std::string& GetImageDisplayFormat() const { return m_imageDisplayFormat; }
    void SetAnnotationDisplayFormatID(const std::string& text);
    const std::string& GetAnnotationDisplayFormatID() const { return m_annotationDisplayFormatID; }
    void SetFilmOrientation(const std::string& text);
    const std::string& GetFilmOrientation() const { return m_filmOrientation; }
    void SetFilmSizeID(const std::string& text);
    const std::string& GetFilmSizeID() const { return m_filmSizeID; }
    void SetMagnificationType(const std::string& text);
    const std::string& GetMagnificationType() const { return m_magnificationType; }
    void SetSmoothingType(const std::string& text);
    const std::string& GetSmoothingType() const { return m_smoothingType; }
    void SetBorderDensity(const std::string& text);
    const std::string& GetBorderDensity() const { return m_borderDensity; }
    void SetEmptyImageDensity(const std::string& text);
    const std::string& GetEmptyImageDensity() const { return m_emptyImageDensity; }
    // 65535 leaves the density out of the request.
    void SetMinDensity(std::uint16_t value) { m_minDensity = value; }
    const std::uint16_t& GetMinDensity() const { return m_minDensity; }
    void SetMaxDensity(std::uint16_t value) { m_maxDensity = value; }
    const std::uint16_t& GetMaxDensity() const { return m_maxDensity; }
    void SetTrim(const std::string& text);
    const std::string& GetTrim() const { return m_trim; }
    void SetConfigurationInformation(const std::string& text);
    const std::string& GetConfigurationInformation() const { return m_configurationInformation; }

    void SetExceptionOnWarning() { m_exceptionLevel = 1; }
    void SetExceptionOnFailure() { m_exceptionLevel = 2; }
    std::string GetErrorMessage() const { return m_lastError; }
    void SetAssociationID(int id) { m_associationID = id; }
    const int& GetAssociationID() const { return m_associationID; }
    void SetApplicationID(int id) { m_applicationID = id; }

    int NCreate();
    int NSet() { return 1; }
    int NAction();
    // 0 (no exception) when the response has no Status or cannot be freed.
    int NDelete();

private:
    std::string m_filmSessionUID;
    std::string m_sopInstanceUID;
    std::string m_imageDisplayFormat = "STANDARD\\1,1";
    std::string m_annotationDisplayFormatID;
    std::string m_filmOrientation = "PORTRAIT";
    std::string m_filmSizeID = "14INX17IN";
    std::string m_magnificationType;
    std::string m_smoothingType;
    std::string m_borderDensity;
    std::string m_emptyImageDensity;
    std::uint16_t m_minDensity = 65535;
    std::uint16_t m_maxDensity = 65535;
    std::string m_trim;
    std::string m_configurationInformation;
    int m_exceptionLevel = 1;
    std::string m_lastError;
    int m_associationID;
    int m_applicationID;
};

// The pixel description and buffer of one preformatted grayscale image. The buffer stays the
// caller's and must live until the image box's NSet has returned.
class CPreformattedGrayscaleImage {
public:
    CPreformattedGrayscaleImage() = default;
    virtual ~CPreformattedGrayscaleImage() = default;

    void SetSamplesPerPixel(std::uint16_t v) { m_samplesPerPixel = v; }
    std::uint16_t GetSamplesPerPixel() const { return m_samplesPerPixel; }
    void SetPhotometricInterpretation(const std::string& v) { m_photometricInterpretation = v; }
    const std::string& GetPhotometricInterpretation() const { return m_photometricInterpretation; }
    void SetRows(std::uint16_t v) { m_rows = v; }
    std::uint16_t GetRows() const { return m_rows; }
    void SetColumns(std::uint16_t v) { m_columns = v; }
    std::uint16_t GetColumns() const { return m_columns; }
    void SetPixelAspectRatio(const std::string& v) { m_pixelAspectRatio = v; }
    const std::string& GetPixelAspectRatio() const { return m_pixelAspectRatio; }
    void SetBitsAllocated(std::uint16_t v) { m_bitsAllocated = v; }
    std::uint16_t GetBitsAllocated() const { return m_bitsAllocated; }
    void SetBitsStored(std::uint16_t v) { m_bitsStored = v; }
    std::uint16_t GetBitsStored() const { return m_bitsStored; }
    void SetHighBit(std::uint16_t v) { m_highBit = v; }
    std::uint16_t GetHighBit() const { return m_highBit; }
    void SetPixelRepresentation(std::uint16_t v) { m_pixelRepresentation = v; }
    std::uint16_t GetPixelRepresentation() const { return m_pixelRepresentation; }
    void SetPixelData(const unsigned char* data, std::uint32_t length) {
        m_pixelData = data;
        m_pixelDataLength = length;
    }
    const unsigned char* GetPixelData() const { return m_pixelData; }
    std::uint32_t GetPixelDataLength() const { return m_pixelDataLength; }

    // Writes the image into the item; the status of the last step run.
    DK_STATUS BuildMessage(int itemID);

private:
    std::uint16_t m_samplesPerPixel = 0;
    std::string m_photometricInterpretation;
    std::uint16_t m_rows = 0;
    std::uint16_t m_columns = 0;
    std::string m_pixelAspectRatio;
    std::uint16_t m_bitsAllocated = 0;
    std::uint16_t m_bitsStored = 0;
    std::uint16_t m_highBit = 0;
    std::uint16_t m_pixelRepresentation = 0;
    const unsigned char* m_pixelData = nullptr;
    std::uint32_t m_pixelDataLength = 0;
};

class CBasicGrayscaleImageBox {
public:
    explicit CBasicGrayscaleImageBox(int associationID) : m_associationID(associationID) {}
    virtual ~CBasicGrayscaleImageBox() = default;

    static int GetUID(std::string& uid);

    void SetPreformattedGrayscaleImageSequence(std::uint16_t samplesPerPixel, const std::string& photometric,
                                               std::uint16_t rows, std::uint16_t columns,
                                               const std::string& pixelAspectRatio, std::uint16_t bitsAllocated,
                                               std::uint16_t bitsStored, std::uint16_t highBit,
                                               std::uint16_t pixelRepresentation, const unsigned char* pixelData,
                                               std::uint32_t length);
    CPreformattedGrayscaleImage& GetPreformattedGrayscaleImage() { return m_image; }

    void SetSOPInstanceUID(const std::string& uid);
    const std::string& GetSOPInstanceUID() const { return m_sopInstanceUID; }
    void SetImagePosition(std::uint16_t position) { m_imagePosition = position; }
    const std::uint16_t& GetImagePosition() const { return m_imagePosition; }
    void SetPolarity(const std::string& text);
    const std::string& GetPolarity() const { return m_polarity; }
    void SetMagnificationType(const std::string& text);
    const std::string& GetMagnificationType() const { return m_magnificationType; }
    void SetSmoothingType(const std::string& text);
    const std::string& GetSmoothingType() const { return m_smoothingType; }
    void SetRequestedImageSize(const std::string& text);
    const std::string& GetRequestedImageSize() const { return m_requestedImageSize; }
    void SetRequestedDecimateCropBehaviour(const std::string& text);
    const std::string& GetRequestedDecimateCropBehaviour() const { return m_requestedDecimateCropBehaviour; }

    void SetExceptionOnWarning() { m_exceptionLevel = 1; }
    void SetExceptionOnFailure() { m_exceptionLevel = 2; }
    std::string GetErrorMessage() const { return m_lastError; }

    int NSet();

private:
    CPreformattedGrayscaleImage m_image;
    std::string m_sopInstanceUID;
    std::uint16_t m_imagePosition = 0;
    std::string m_polarity;
    std::string m_magnificationType;
    std::string m_smoothingType;
    std::string m_requestedImageSize;
    std::string m_requestedDecimateCropBehaviour;
    int m_exceptionLevel = 1;
    std::string m_lastError;
    int m_associationID;
};

}  // namespace korvia::studyservices
