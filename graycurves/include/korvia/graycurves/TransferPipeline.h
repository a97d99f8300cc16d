// The parameter record of a grayscale pipeline: read with GetPipeline, edited, handed back to
// UpdatePipeline. It holds no stages.
#pragma once

class CTransferPipeline {
public:
    CTransferPipeline() = default;
    ~CTransferPipeline() = default;
    CTransferPipeline(const CTransferPipeline&) = default;
    CTransferPipeline& operator=(const CTransferPipeline&) = default;

    int m_modalityKind = -1;            // 0 once the modality stage reads back as a rescale
    double m_rescaleSlope = 1.0;
    double m_rescaleIntercept = 0.0;
    bool m_modalityIsData = false;      // the modality stage is a header data table
    int m_voiFunction = -1;             // 0 linear window, 1 sigmoid window, 2 misometric
    int m_windowWidth = 1;
    int m_windowCentre = 0;
    double m_alpha = 4.0;               // sigmoid shape
    double m_reserved = 0.0;
    int m_voiLutIndex = -1;             // header VOI LUT item in use; -1 for a window
    bool m_presentationIsData = false;
    bool m_presentationIsIdentity = true;
    int m_outputMax = 255;
    bool m_invert = false;
    bool m_gammaOutput = false;
    double m_gamma = 1.0;
    int m_gammaMax = 65535;
    int m_valueBias = 0;
    int m_inputMax = 0;
};
